#!/usr/bin/env python3
"""A console made for qvxfer.exe alone, under Wine: run in a pseudo-terminal,
Wine gives a program started directly a console of its own, as Explorer
does for a double-click or a drop, and a program started by cmd shares
cmd's. In its own console the tool ends with its lines and waits for Enter;
started by cmd it ends as it always has.

usage: windows_console_test.py WINE QVXFER_EXE (in a folder holding sample.fil)
"""
import os
import pty
import re
import select
import sys
import time

wine, exe = sys.argv[1], sys.argv[2]
PROMPT = b"Press Enter to close this window."
EXPLANATION = b"qvxfer is a command-line tool: to open a command prompt in a folder, type cmd in Explorer's address bar."


def shown(raw):
    """The console's text: escape sequences, CRs and the terminal's own
    wrapping at 80 columns (a line break and a space) left out."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", raw).replace(b"\r", b"")
    return text.replace(b"in\n Explorer", b"in Explorer")


def run(argv, press_enter):
    """Runs argv in a pseudo-terminal; presses Enter once the prompt shows,
    after checking that the tool waits for it. Returns (console, status,
    waited)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    raw, waited, status = b"", False, None
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                raw += os.read(fd, 4096)
            except OSError:
                pass
        done, wait_status = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(wait_status)
            break
        if press_enter and not waited and PROMPT in raw:
            # Still there a while after its prompt: it waits for the key.
            time.sleep(2)
            if os.waitpid(pid, os.WNOHANG)[0]:
                sys.exit(f"{argv}: ended without waiting for Enter")
            waited = True
            os.write(fd, b"\r")
    else:
        os.kill(pid, 9)
        sys.exit(f"{argv}: still running after 90 s; console so far: {shown(raw)!r}")
    try:
        while select.select([fd], [], [], 0.2)[0]:
            raw += os.read(fd, 4096)
    except OSError:
        pass
    os.close(fd)
    return shown(raw), status, waited


help_end = b"qvxfer input.fil output.fil\n\n"
need_output = b"\nNeed to specify output filename.\nafter input filename.\n\n"
# what, the command line, whether it waits, the text its console ends with
cases = [
    ("a double-click: its own console, nothing named", [wine, exe], True,
     help_end + b"\n" + EXPLANATION + b"\n\n" + PROMPT),
    ("an outline dropped on it: its own console", [wine, exe, "sample.fil"], True,
     need_output + b"\n" + PROMPT),
    ("started by cmd, nothing named", [wine, "cmd", "/c", exe], False, help_end),
    ("started by cmd, an outline named", [wine, "cmd", "/c", exe, "sample.fil"], False, need_output),
]
failures = 0
for what, argv, waits, ending in cases:
    console, status, waited = run(argv, waits)
    console = console.rstrip(b"\n") if waits else console
    problems = []
    if status != 1:
        problems.append(f"exit status {status}, not 1")
    if waited != waits:
        problems.append("waited for Enter" if waited else "did not wait for Enter")
    if not console.endswith(ending):
        problems.append(f"console ends {console[-300:]!r}, not {ending!r}")
    if not waits and (PROMPT in console or EXPLANATION in console):
        problems.append("spoke of the console although cmd started it")
    for problem in problems:
        print(f"FAIL: {what}: {problem}", file=sys.stderr)
    failures += bool(problems)
if failures:
    sys.exit(1)
print(f"{len(cases)} starts: its own console waits for Enter after its lines, cmd's does not")

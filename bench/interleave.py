#!/usr/bin/env python3
"""Times commands in turn, round after round, and writes each one's wall,
user and system times as JSON.

Taking the commands in turn, rather than all runs of one and then all runs
of the next, spreads the drift of a shared machine over all of them alike,
so that the ratio of their medians keeps still. Standard output goes to
/dev/null, as with the tool's preview in a script.

A command may have a step of its own that runs before each of its runs,
off the clock (clearing the last run's output, say): `--before NAME=COMMAND`
among the commands; it must succeed, as the command must.

usage: interleave.py RUNS WARMUP JSON_OUT [--before NAME=COMMAND] NAME=COMMAND...
"""
import json
import os
import shlex
import sys
import time


def run(argv, devnull):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.dup2(devnull, 1)
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{shlex.join(argv)} failed")
    return wall, usage.ru_utime, usage.ru_stime


def main():
    runs, warmup, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    commands, before = [], {}
    arguments = iter(sys.argv[4:])
    for argument in arguments:
        if argument == "--before":
            name, command = next(arguments).split("=", 1)
            before[name] = shlex.split(command)
        else:
            commands.append(argument.split("=", 1))
    devnull = os.open(os.devnull, os.O_WRONLY)
    times = {name: {"wall": [], "user": [], "system": []} for name, _ in commands}
    for round_ in range(warmup + runs):
        for name, command in commands:
            if name in before:
                run(before[name], devnull)
            wall, user, system = run(shlex.split(command), devnull)
            if round_ >= warmup:
                for key, value in zip(("wall", "user", "system"), (wall, user, system)):
                    times[name][key].append(value)
    with open(out, "w") as f:
        json.dump(times, f)


if __name__ == "__main__":
    main()

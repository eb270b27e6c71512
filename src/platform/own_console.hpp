// Whether the console the tool prints to was made for it alone, as when
// Explorer starts it (a double-click, or files dropped on its icon), and
// the wait for Enter that keeps such a console open until its last lines
// are read: Windows closes a console with the last process attached to it.
// A terminal on POSIX belongs to the shell that started the tool and
// outlives it: there is no such console there.
#pragma once

namespace qvxfer::platform {

struct console_facts {
  // The processes attached to the process's console (GetConsoleProcessList):
  // 1 when it was made for this process alone; 0 without a console, and
  // always on POSIX.
  unsigned processes = 0;
  bool reads_keys = false;    // standard input is that console
  bool shows_output = false;  // standard output is that console
};

// The console's facts, as they are now. Fails to nothing: what cannot be
// learnt is reported as false or 0.
[[nodiscard]] console_facts examine_console() noexcept;

// Returns once a line (Enter) has been typed on the console of standard
// input, or its input has ended or failed. Keys typed before the call are
// dropped first. Does nothing on POSIX.
void wait_for_enter() noexcept;

}  // namespace qvxfer::platform

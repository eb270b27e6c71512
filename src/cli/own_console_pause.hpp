// The last lines of a run in a console made for the tool alone (started
// from Explorer: a double-click, or outlines dropped on it), which would
// otherwise close before its messages could be read: a line saying how to
// close it, and a wait for Enter; with nothing named (the help text shown),
// first a line saying that this is a command-line tool and how to open a
// command prompt. A run started from a command prompt or a script, whose
// console outlives it, ends as it always has.
#pragma once

#include "own_console.hpp"

namespace qvxfer {

struct console_pause {
  bool wait = false;     // say how to close the window, and wait for Enter
  bool explain = false;  // first, say what the tool is and where to run it
};

// The choice, from the console's facts and whether anything was named on
// the command line: a wait only where the console is the process's alone
// and both shows the output and can take the Enter; the explanation only
// with that wait, when nothing was named.
[[nodiscard]] console_pause plan_console_pause(const platform::console_facts& console, bool named);

// Looks at the console and, as plan_console_pause chooses, prints the
// lines on standard output and waits. Called last, once every message of
// the run is out. Never fails: a line that cannot be printed is left out.
void pause_if_own_console(bool named) noexcept;

}  // namespace qvxfer

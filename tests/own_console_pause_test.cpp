// When a run holds its console open for Enter: only in a console that is
// the process's alone and both shows its lines and takes the key; the line
// on what the tool is only when nothing was named.
#include <gtest/gtest.h>

#include "own_console_pause.hpp"

namespace {

using qvxfer::plan_console_pause;
using qvxfer::platform::console_facts;

TEST(own_console_pause, waits_only_in_a_console_of_its_own) {
  struct pause_case {
    const char* what;
    console_facts console;
    bool named;
    bool wait;
    bool explain;
  };
  const pause_case cases[] = {
      {"a double-click: its own console, nothing named", {1, true, true}, false, true, true},
      {"outlines dropped on it: its own console, names", {1, true, true}, true, true, false},
      {"from a command prompt, which shares the console", {2, true, true}, true, false, false},
      {"from a command prompt, nothing named", {2, true, true}, false, false, false},
      {"from a script run by a command prompt", {3, true, true}, true, false, false},
      {"no console at all (POSIX, or a detached process)", {0, false, false}, false, false, false},
      {"its own console, output redirected to a file", {1, true, false}, true, false, false},
      {"its own console, input from a file or pipe", {1, false, true}, false, false, false},
      {"no console, both streams said to be one", {0, true, true}, false, false, false},
  };
  for (const pause_case& c : cases) {
    const qvxfer::console_pause pause = plan_console_pause(c.console, c.named);
    EXPECT_EQ(pause.wait, c.wait) << c.what;
    EXPECT_EQ(pause.explain, c.explain) << c.what;
  }
}

}  // namespace

// Holding open a console made for the tool alone until its lines are read.
#include "own_console_pause.hpp"

#include "messages.hpp"
#include "platform.hpp"

namespace qvxfer {

console_pause plan_console_pause(const platform::console_facts& console, bool named) {
  console_pause pause;
  // A count of 1 means that no other process, such as a shell, holds the console open once this
  // one ends; with 2, wait stays false and the run ends at once.
  pause.wait = console.processes == 1 && console.reads_keys && console.shows_output;
  pause.explain = pause.wait && !named;
  return pause;
}

void pause_if_own_console(bool named) noexcept {
  const console_pause pause = plan_console_pause(platform::examine_console(), named);
  if (!pause.wait) return;
  if (pause.explain) {
    static_cast<void>(platform::write_all(platform::console_fd, messages::command_line_tool.data(),
                                          messages::command_line_tool.size()));
  }
  // The prompt goes out before the wait, or the user would face a silent window; a failed write is
  // ignored, so the wait still follows.
  static_cast<void>(
      platform::write_all(platform::console_fd, messages::press_enter.data(), messages::press_enter.size()));
  platform::wait_for_enter();
}

}  // namespace qvxfer

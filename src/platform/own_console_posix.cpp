// POSIX: a terminal outlives the tool that prints to it (own_console.hpp),
// so the tool never holds it open.
#include "own_console.hpp"

namespace qvxfer::platform {

console_facts examine_console() noexcept { return {}; }

void wait_for_enter() noexcept {}

}  // namespace qvxfer::platform

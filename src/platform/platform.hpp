// The few operating-system calls the tool needs, behind one small interface.
// Each platform implements them in its own file (platform_posix.cpp,
// platform_windows.cpp); nothing else in the tool touches the system directly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvxfer::platform {

// The console: standard output, in the platform's ordinary text handling.
constexpr int console_fd = 1;

// Makes the process safe to run with an odd console: a closed standard stream
// must not be handed out again as one of our files, and a console that goes
// away (a pipe whose reader has ended) must not kill the process.
void prepare_process();

// The arguments after the program's name, each the name of a file as the
// tool opens and prints it: on POSIX the bytes as given; on Windows the
// wide (UTF-16) command line in WTF-8, so that every name Windows can hold
// is reached, whatever the ANSI code page, and prints as UTF-8.
[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);

// Whether `argument` asks for the help text by this platform's custom:
// "--help" and "-h" everywhere, "/?" on Windows too.
[[nodiscard]] bool is_help_option(std::string_view argument);

// Opens `name` for binary reading. Returns a descriptor, or -1 when the file
// cannot be opened or is not something that can be read as a file (a
// directory). Reports nothing.
[[nodiscard]] int open_input(const char* name);

// Whether reads of the open descriptor return without waiting for another
// party: true for a regular file or a disk, false for a terminal, pipe,
// socket or other device, whose next bytes may be long in coming.
[[nodiscard]] bool reads_promptly(int fd);

// Opens `name` for binary writing, creating it if need be and emptying it if
// it is a regular file. Refuses (returns -1, having changed nothing) when it is
// the same file as the one open as `input_fd`, whatever path leads to it, so
// that the input is never destroyed before it is read. Reports nothing.
[[nodiscard]] int open_output(const char* name, int input_fd);

// Reads at most `size` bytes. Returns the count read, 0 at the end of the
// input, or -1 on failure. Interrupted calls are retried.
[[nodiscard]] std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size);

// Writes all `size` bytes, retrying short and interrupted writes. Returns
// false on failure.
[[nodiscard]] bool write_all(int fd, const char* data, std::size_t size);

// Closes the descriptor. Returns false when the system reports that the data
// written through it may not have been stored.
[[nodiscard]] bool close_fd(int fd);

}  // namespace qvxfer::platform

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
// Standard error: only for the few refusals that must not touch the console
// because it is the input or the output file.
constexpr int error_fd = 2;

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

// Where the conversion is written. Where a rename can serve, a new
// temporary file in the output's own folder, named "." + the output's name
// + "." + a unique suffix, which replace_output() renames over the output
// once the conversion is complete: until then the output keeps exactly
// what it held, or stays absent. Where it cannot (the output is not a
// regular file, has more than one hard link, or no file can be created in
// its folder), the output itself, written in place.
struct output_file {
  int fd = -1;
  std::string temporary;  // empty when the output is written in place
  std::string target;     // the file a temporary replaces: the output's name, its symbolic links followed
};

enum class output_opening {
  opened,
  refused,           // cannot be opened, or is the input file
  console_in_place,  // would be written in place, and is the console's own file
};

// Opens the output named `name` as above, and in binary mode, refusing
// (output_opening::refused, with nothing changed) when it is the same file
// as the one open as `input_fd`, whatever path leads to it and whatever kind
// of file it is. An output written in place that is the console's file
// (console_shares()) is refused too, before it is emptied. A temporary file
// gets the mode of the file it replaces, and its owner and group where the
// process may give them; until it is renamed or removed, SIGINT, SIGTERM
// and SIGHUP (Ctrl-C, Ctrl-Break and closing the console on Windows)
// remove it before they end the process as they would have. A regular
// file written in place is emptied. Reports nothing.
[[nodiscard]] output_opening open_output(const char* name, int input_fd, output_file& file);

// Renames the closed temporary file, if any, over its target. Returns false
// when that failed; the temporary file is then still there.
[[nodiscard]] bool replace_output(const output_file& file);

// Removes the temporary file, if any, and stops guarding it against signals.
void remove_temporary(output_file& file);

// Whether the console is the file open as `fd` and keeps or passes on what
// is written to it (a file, pipe or disk; not a terminal or the null
// device), so that the console's messages and preview would land in it.
[[nodiscard]] bool console_shares(int fd);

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

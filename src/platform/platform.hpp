// The few operating-system calls the tool needs, behind one small interface.
// Each platform implements them in its own file (platform_posix.cpp,
// platform_windows.cpp); nothing else in the tool touches the system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "regular_input.hpp"

namespace qvxfer::platform {

// Standard input: what "-" reads as the input.
constexpr int input_fd = 0;
// The console: standard output, in the platform's ordinary text handling.
constexpr int console_fd = 1;
// Standard error: the messages of a run whose standard output carries the
// import file, a batch's progress line on a terminal, and the refusals that
// must not touch the console because it is the input or the output file.
constexpr int error_fd = 2;

// Makes the process safe to run with an odd console: a closed standard stream
// must not be handed out again as one of our files, and a console that goes
// away (a pipe whose reader has ended) must not kill the process. Notes
// which standard streams were closed, before anything fills them, so that
// "-" does not take the filler for the stream (open_standard_input).
void prepare_process();

// How many more descriptors the process may open, its limit (on POSIX
// RLIMIT_NOFILE, ulimit -n) less those open below it, counted only up to
// `enough`: where at least so many are free, `enough`.
[[nodiscard]] std::size_t free_descriptors(std::size_t enough);

// How many cores the process may run on: those its CPU affinity allows (as
// taskset, a container's set of cores or Windows' start /affinity leave
// it), else every core the system has; at least 1.
[[nodiscard]] unsigned usable_cores();

// Why the last failed call of this thread failed, as the system said it:
// errno on POSIX, GetLastError() on Windows. Read it at once, before a
// clean-up can change it; the platform's calls below that fail leave it so.
[[nodiscard]] int last_error();

// The code last_error() would give for a lack of memory: ENOMEM, or
// ERROR_NOT_ENOUGH_MEMORY on Windows.
[[nodiscard]] int out_of_memory_error();
// The code last_error() would give for a name that holds a file already:
// EEXIST, or ERROR_FILE_EXISTS on Windows.
[[nodiscard]] int file_exists_error();
// The system's words for `error` (from last_error()): strerror on POSIX,
// FormatMessageW on Windows in UTF-8, without a final period or line break.
// Empty for 0.
[[nodiscard]] std::string error_text(int error);
// Whether `error` says only that the call was interrupted (EINTR, or an I/O
// cancelled on Windows), as an interrupt noted since defer_interrupts()
// makes a call that waits give up.
[[nodiscard]] bool is_interruption(int error);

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

// What an open input is, learnt in one call: whether it reads promptly (as
// reads_promptly says), and the size of a regular file; none for anything
// else (a pipe, a terminal, a device), whose size says nothing of what it
// will give.
struct input_facts {
  bool prompt = false;
  std::optional<std::uint64_t> size;
  bool console = false;  // it is the console's own file, as console_shares says
  std::optional<input_stamp> stamp;  // a regular file's, as stamp_of says
};
[[nodiscard]] input_facts examine_input(int fd);
// open_input and examine_input in one: the descriptor, or -1 as open_input
// says, with `facts` filled from the same look at the file (on POSIX one
// fstat of it serves the three, where each made its own).
[[nodiscard]] int open_input(const char* name, input_facts& facts);

// A folder held open (on POSIX, by a descriptor that serves only to name
// files in it), so that what is examined, made and renamed there stays in
// that folder whatever links are swapped meanwhile. Copies share the one
// descriptor, closed when the last is dropped (a batch's outputs of one
// folder share it); none on Windows.
class held_folder {
 public:
  held_folder() = default;
  // Takes the descriptor `fd` (-1: none).
  explicit held_folder(int fd);

  [[nodiscard]] int fd() const { return descriptor_ ? descriptor_->fd : -1; }

 private:
  struct descriptor {
    int fd;
    ~descriptor();
  };
  std::shared_ptr<const descriptor> descriptor_;
};

// Which file a file is, whatever path led to it: its device and inode (on
// Windows, its volume and file ID).
using file_identity = std::pair<std::uint64_t, std::uint64_t>;

// Where the conversion is written (file_io.cpp decides which): a new
// temporary file in the output's own folder, named "." + the output's name
// + "." + a unique suffix, which replace_output() renames over the output
// once the conversion is complete; or the output itself, written in place.
struct output_file {
  int fd = -1;
  std::string temporary;  // empty when the output is written in place
  std::string target;     // the file a temporary replaces: the output's name, its symbolic links followed
  void* live = nullptr;   // the platform's record of the temporary among those a signal removes
  held_folder folder;     // POSIX: the folder of `target`, where the temporary is made and renamed
};

enum class output_opening {
  opened,
  refused,           // cannot be opened, or is the input file
  console_in_place,  // would be written in place, and is the console's own file
  written_already,   // is a file this run has written already (written_outputs)
};

// What the output's name leads to, as far as the choice between a
// temporary file and writing in place needs to know. Examines, changes
// nothing.
struct output_target {
  // The name, its symbolic links followed (on Windows, the name). On POSIX
  // a link is followed only where the kernel would follow it with
  // fs.protected_symlinks set, whatever the system's setting: not a link
  // in a sticky folder that everyone may write, unless its owner is the
  // user or the folder's; such a link makes the output unexaminable
  // (EACCES). A link of /proc that leads to an open file rather than to a
  // name (/dev/fd/N, /proc/PID/fd/N, /dev/stdout) is not followed: its
  // text ("pipe:[7]", "/x (deleted)") names no file, so the path ends at
  // it, and the output is written in place through it.
  std::string path;
  held_folder folder;          // POSIX: the folder of `path`, held (none where it could not be opened)
  bool ends_at_open_file = false;  // POSIX: `path` ends at such a link of /proc
  bool same_as_input = false;  // an existing file that is the one open as the input
  // A rename can put a new file in its place: there is no file there yet,
  // or a regular file with one link (on Windows also not a link, read-only
  // or a device), and a file could be named so; and, on POSIX, the folder
  // will take the rename: not a folder that keeps every name it is given
  // (append-only, chattr +a), where a temporary could be neither renamed
  // nor removed, and not an existing file of another user's in a sticky
  // folder of another user's, which only its owner (or the superuser) may
  // replace.
  bool replaceable = false;
  // The file found there, whose mode, owner and group a replacement keeps
  // (on POSIX; on Windows the replacement keeps its security itself).
  struct file_owner {
    unsigned mode;
    unsigned owner;
    unsigned group;
  };
  std::optional<file_owner> existing;
  // An existing file that the user may not open for writing (read-only to
  // them): why, as last_error() would say it; 0 when it may be written.
  // Such a file is not replaced by a rename either.
  int write_refused = 0;
  // Why the path could not be examined, for a reason other than there
  // being no file there (on POSIX; on Windows always 0); 0 when it could.
  // Such an output is neither replaced nor written in place. EBADF for a
  // name that leads to a standard stream closed at the start (/dev/stdout).
  int unexaminable = 0;
};
[[nodiscard]] output_target examine_output(const char* name, int input_fd);

// Creates the temporary file beside `target.path`, in binary mode, with the
// mode of the file it replaces (its owner and group too where the process
// may give them; on Windows the folder's inherited permissions), and
// guards it until it is renamed or removed: SIGINT, SIGTERM and SIGHUP
// (Ctrl-C, Ctrl-Break and closing the console on Windows), and on POSIX
// the other signals that end a process by default (SIGQUIT, SIGALRM,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF) unless ignored at the
// start, remove it before they end the process as they would have;
// every temporary of every
// thread is on one list, which a signal that ends the process sweeps. A
// name too long for the folder's file system with the temporary's extra
// bytes is shortened so that the temporary's fits. Returns its descriptor,
// with file.temporary set, or -1 with nothing left behind and last_error()
// telling why.
[[nodiscard]] int create_temporary(const output_target& target, output_file& file);

// Gives the temporary open as `fd`, just made by create_temporary for an
// existing `target`, the extended attributes of the file it replaces, as
// `cp -a` keeps them: its access control list (on Linux the
// `system.posix_acl_access` attribute, and any other of the `system.`
// names, where file systems keep their lists), a security label and the
// `user.` attributes. An attribute that protects the file (`system.`) is
// kept or the call fails, so that a replacement never grants what the
// file refused: one that cannot be read or set, or an access list that
// the temporary took from its folder's default and the file had not.
// Any other that cannot be read or set (`security.` and `trusted.` ones
// that an unprivileged user may not set, a full attribute space) is left
// out. Call it after the temporary has its owner and mode. Returns 0, or
// why a protecting attribute could not be kept (an errno). On Windows,
// where ReplaceFileW keeps the replaced file's security descriptor,
// attributes and streams itself, it does nothing and returns 0.
[[nodiscard]] int keep_attributes(const output_target& target, int fd);

// Whether `error`, from a failed create_temporary, says that the folder
// refuses a new file for lack of permission (EACCES or EPERM; Windows'
// access denied): the only failure after which the output is written in
// place instead.
[[nodiscard]] bool refuses_new_files(int error);

// Opens the output `target` examined (examine_output) for binary writing
// in place, creating it if need be, without emptying it: on POSIX through
// its held folder, an existing file opened as it is (so that a file of
// another user's in a sticky folder, which fs.protected_regular refuses to
// an open that may create, is reached), and its name not followed where
// it is a link but for one of /proc (ends_at_open_file): the examination
// followed every link it allowed, so a link found there now was put there
// since (ELOOP). Returns a descriptor, or -1.
[[nodiscard]] int open_in_place(const output_target& target);

// Whether the file open as `fd` is the one open as `input_fd`, whatever
// path led to each and whatever kind of file it is. On POSIX an output
// that cannot be examined at all counts as the same, so that it is
// refused; on Windows, where a device such as NUL has no file ID, a file
// that cannot be identified is not the input.
[[nodiscard]] bool same_file(int fd, int input_fd);

// Empties a file opened in place that keeps what is written to it (a
// regular file), as a replaced output would have started empty; leaves a
// device or a pipe alone. Returns false when that failed.
[[nodiscard]] bool empty_in_place(int fd);

// Renames the closed temporary file, if any, over its target (on Windows
// written through to the disk before it returns). Returns false when that
// failed; the temporary file is then still there. The rename reaches the
// disk on POSIX only with flush_folders. After a rename,
// the caller forgets `file` rather than remove it: its place on the list of
// live temporaries may already be another's.
[[nodiscard]] bool replace_output(const output_file& file);

// replace_output for an output that had no file at its name when it was
// examined: renames the temporary there only where the name is still
// free, atomically (RENAME_NOREPLACE; on Windows a move that replaces
// nothing). Returns false when it was not renamed: name_taken(last_error())
// then says that a file has the name now, or that the system cannot tell,
// and the caller may look, and replace it with replace_output.
[[nodiscard]] bool put_new_output(const output_file& file);
[[nodiscard]] bool name_taken(int error);
// Makes the data written through `fd`, an output about to be closed, reach
// the disk with what is needed to read it back (fdatasync; FlushFileBuffers
// on Windows), so that a power cut after the rename that puts it in place
// cannot leave an empty or partial file there. A device that takes no
// flush (a terminal, /dev/null) has nothing to flush. Returns false when
// the flush failed.
[[nodiscard]] bool flush_file(int fd);

// Whether flush_written makes closed files reach the disk in groups (on
// Linux), so that a batch needs no flush_file of each before it closes
// it: false on Windows, which has no flush of a whole file system for a
// user, where each output is flushed before it is closed.
[[nodiscard]] bool flushes_file_systems();

// For a group of closed temporaries, named by `files`: makes their bytes
// reach the disk. For many,
// one flush of each file system that holds them (syncfs), however many it
// holds; for a few, an fdatasync of each, which waits for no other file
// being written. Where flushes_file_systems() is false, each was flushed
// as it was closed, and this does nothing. Returns, for each file, 0 or
// why it could not be flushed (an errno).
[[nodiscard]] std::vector<int> flush_written(const std::vector<std::string>& files);

// For a group of outputs renamed into place: makes each folder's entries
// (the renames made into it) reach the disk, one flush for each folder
// however many outputs it holds (fsync of the folder; on Windows the
// renames were written through, and this does nothing). Returns, for each
// target, 0 or why its folder could not be flushed.
[[nodiscard]] std::vector<int> flush_folders(const std::vector<std::string>& targets);

// Removes the temporary file, if any, and stops guarding it against signals.
void remove_temporary(output_file& file);

// Which file is open as `fd`; none where it cannot be examined.
[[nodiscard]] std::optional<file_identity> identity_of(int fd);
// Which file the output's name holds at this moment (on POSIX, its entry in
// the held folder, not followed further); none where there is none. For a
// run that must not replace a file it has just written.
[[nodiscard]] std::optional<file_identity> identity_at_target(const output_file& file);

// Whether the folder `folder` (or, where it is not there yet, the nearest
// folder above it, whose file system a new one would share) takes two
// names that differ only in the case of their letters for one file, as
// FAT, exFAT, an ext4 folder with case folding or a Windows share do. On
// POSIX a probe file is made there (guarded against signals as a
// temporary is) and looked for by the same name in the other case, then
// removed. Returns 0 with `folds` set, or why the folder could not be
// probed (it could not be made there, or the folder keeps every name it
// is given, append-only, and would keep it: EPERM). On Windows every
// folder folds.
[[nodiscard]] int probe_case_folding(const std::string& folder, bool& folds);

// Whether the console (or `stream`, another standard stream) is the file
// open as `fd` and keeps or passes on what is written to it (a file, pipe
// or disk; not a terminal or the null device), so that the console's
// messages and preview would land in it.
[[nodiscard]] bool console_shares(int fd, int stream = console_fd);

// Descriptors of standard input and standard output of their own, which
// the caller closes like any file's, for "-" as the input or the output;
// their bytes pass unchanged (binary mode on Windows).
// Returns -1 when the stream is closed, or was closed when the process
// started (prepare_process filled it).
[[nodiscard]] int open_standard_input();
[[nodiscard]] int open_standard_output();

// Whether the standard stream `stream` (0 to 2) was closed when the
// process started (prepare_process noted it, and filled it on POSIX).
[[nodiscard]] bool stream_closed_at_start(int stream);

// Whether `fd` is a terminal, which a progress line may redraw.
[[nodiscard]] bool is_terminal(int fd);

// What a path leads to, its symbolic links followed. The identity says
// which file it is, whatever path led to it (none for a missing one).
enum class path_kind { missing, file, folder, other };
struct path_facts {
  path_kind kind = path_kind::missing;
  std::uint64_t size = 0;  // of a file
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
};
[[nodiscard]] path_facts examine_path(const std::string& path);

// One entry of a folder: its name, and what examine_path would say of it,
// but that its kind is a file only for a file to read (a regular file, or
// a link to one) and a folder only for a folder of its own (never a link
// to one, so that a walk cannot loop). Where the entry could not be
// examined, or is a link that leads nowhere (broken, or a loop), `error`
// says why (an errno, or a Windows error code) and the kind is what the
// folder's listing said of it, if anything.
struct folder_entry {
  std::string name;
  path_facts facts;
  int error = 0;
};

// A folder being walked. On POSIX it is opened relative to a folder above
// it that is held open, by a path of a few names at most (every eighth
// level is held), so that no path the walk uses grows with the depth of
// the tree, and the descriptors held grow by one every eight levels only;
// on Windows it is its path.
class walked_folder {
 public:
  // The folder `path`.
  explicit walked_folder(const std::string& path);
  // The folder `name` found in `parent` (an entry of its whose kind is a
  // folder), which must outlive it.
  walked_folder(const walked_folder& parent, const std::string& name);
  walked_folder(const walked_folder&) = delete;
  walked_folder& operator=(const walked_folder&) = delete;
  ~walked_folder();

  // The folder's entries but "." and "..", in no set order; none when the
  // folder cannot be opened or listed, with `error()` saying why. Called
  // once. Where `kinds_only`, on POSIX, an entry that the listing itself
  // says is a regular file or a folder is not looked at one by one: its
  // kind is the listing's, its size 0 and its identity unknown; in a
  // folder that cannot be searched, each is looked at as otherwise, to
  // learn why it is out of reach.
  [[nodiscard]] std::optional<std::vector<folder_entry>> entries(bool kinds_only = false);
  // Why the folder could not be opened or listed (an errno, or a Windows
  // error code), or 0.
  [[nodiscard]] int error() const { return error_; }

 private:
  std::string path_;                     // Windows: the folder's; POSIX: from the folder held above
  const walked_folder* held_ = nullptr;  // POSIX: the folder held above; none for one held itself
  int depth_ = 0;                        // POSIX: its levels below the folder held
  void* listing_ = nullptr;              // POSIX: a folder held, open (a DIR)
  int error_ = 0;
};

// Creates the folder `path` and its missing parents. Returns 0 when it is
// a folder afterwards, else why not (an errno, or a Windows error code).
// Adds each folder this call created to `made`, outermost first, so that
// a run can take back those that nothing went into. Safe to call from
// several threads at once.
[[nodiscard]] int make_folders(const std::string& path, std::vector<std::string>& made);

// Removes the folder `path` if it is empty (never what is in it). Returns
// whether it was removed.
bool remove_empty_folder(const std::string& path);

// The last component of `path` as a user gave it, trailing separators left
// out ("notes" of "a/notes/"), after any drive prefix on Windows ("b.fil"
// of "C:b.fil"). The separators are this platform's: "/" on POSIX, where
// ":" and "\\" are a name's own bytes; "\\" and "/" on Windows.
[[nodiscard]] std::string_view last_component(std::string_view path);

// The identity of standard output (or `stream`, another standard stream),
// as path_facts gives identities, where it keeps or passes on what is
// written to it as console_shares says (a file, pipe or disk), so that a
// batch can check its names against it without a call for each name; none
// for a terminal, the null device, or a closed stream.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> console_identity(int stream = console_fd);

// The character that joins a folder to a name in the paths the tool
// makes, and whether `c` separates folders in a path a user gave.
[[nodiscard]] char path_separator();
[[nodiscard]] bool is_path_separator(char c);

// A path as this platform's usual file systems compare it: two paths with
// one key name one file. The bytes on POSIX; on Windows, whose file
// systems ignore case, with ASCII letters in lower case.
[[nodiscard]] std::string name_key(std::string_view path);

// The arguments a shell would have given for `args`: on Windows, whose
// command prompt passes `*` and `?` on as they are, each argument that
// holds one is replaced by the names it matches, sorted, with its folder
// kept (one that matches nothing is kept as it is, to fail as an input);
// elsewhere the shell has done it, and `args` is returned as it is.
[[nodiscard]] std::vector<std::string> expand_wildcards(std::vector<std::string> args);

// From now on the first of SIGINT, SIGTERM and SIGHUP (Ctrl-C and
// Ctrl-Break on Windows) ends nothing: it is noted, for a run that stops
// its conversions itself and cleans up after them. A second signal removes
// every live temporary and ends the run as it would have, as the first of
// the other signals that end a process (SIGQUIT, say) does at once, and on
// Windows closing the console (and logging off or shutting down, where the
// system tells a console program of them), after which the system ends the
// process whatever it is doing. Once one is noted, a call that waits
// (read_some, write_all, the opening of a FIFO) gives up as interrupted
// when a signal reaches its thread.
void defer_interrupts();
// After defer_interrupts(), for a run that must stop at once without a
// signal (its report ran out of memory): noted as a first signal is, so
// that every wait gives up as interrupted once stop_waiting() reaches its
// thread and no new outline is begun. A signal after it is a second one.
void stop_run();
// For a thread started after defer_interrupts(), at its start: the
// interrupting signals go to the other threads (the one that reports),
// where a wait of the report's, on a stalled console, is ended by them;
// so do the other signals that create_temporary guards against. They stay
// held off in the thread, so that create_temporary needs no call
// there to hold them off around each temporary it makes.
void leave_interrupts_to_other_threads();
// For a thread that writes many outputs one after another (a batch's
// worker), at its start: the folder of the outputs it examines is held,
// and looked at, once for a run of outputs in it rather than once for
// each; the last one stays held until the thread ends or another takes
// its place. Every output of the run then goes into the folder first
// found by that name, whatever is swapped in there meanwhile.
void hold_output_folders_in_this_thread();
// While one lives, on the thread that starts threads after
// defer_interrupts(), the signals that leave_interrupts_to_other_threads
// holds off are held off there too (those that come meanwhile wait for
// its end), so that each thread started meanwhile holds them off from its
// first instruction: a signal that reached a new thread before its call of
// leave_interrupts_to_other_threads would be taken there, where an ending
// signal's sweep of the temporaries would leave the report going on until
// the process ended, telling outlines whose temporaries it had removed.
// Nothing on Windows, whose signals come on a thread of their own.
class interrupts_held_while_starting_threads {
 public:
  interrupts_held_while_starting_threads();
  interrupts_held_while_starting_threads(const interrupts_held_while_starting_threads&) = delete;
  interrupts_held_while_starting_threads& operator=(const interrupts_held_while_starting_threads&) = delete;
  ~interrupts_held_while_starting_threads();
};
// Ends a wait of `worker` (started after defer_interrupts()) in a call
// that no read will end: opening a FIFO nobody writes to, reading a pipe
// or writing a stalled one. The call fails as interrupted. For a run that
// has noted an interrupt; call it again until the worker has stopped,
// since a call it was about to make is not reached.
void stop_waiting(std::thread& worker);
// The interrupting signal noted since defer_interrupts(), or 0.
[[nodiscard]] int interruption();
// Ends the process as `signal_number` would have, for a run that was
// interrupted and has cleaned up; `fallback` is the exit status where the
// platform has no such signal.
[[noreturn]] void end_as_interrupted(int signal_number, int fallback);

// Reads at most `size` bytes. Returns the count read, 0 at the end of the
// input, or -1 on failure. Interrupted calls are retried, but for one that
// was interrupted after an interrupt was noted (defer_interrupts).
[[nodiscard]] std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size);

// Writes all `size` bytes, retrying short and interrupted writes (but for
// one interrupted after an interrupt was noted). Returns false on failure.
[[nodiscard]] bool write_all(int fd, const char* data, std::size_t size);

// Writes some of `size` (> 0) bytes, in one call but for interrupted ones,
// which are retried as read_some's are. Returns the count written, or -1.
[[nodiscard]] std::ptrdiff_t write_some(int fd, const char* data, std::size_t size);

// Writes as much of `size` bytes as goes without a long wait, for the last
// words of an interrupted run on a console that may be stalled: each piece
// waits a moment at most. Returns the count written.
[[nodiscard]] std::size_t write_promptly(int fd, const char* data, std::size_t size);

// Closes the descriptor. Returns false when the system reports that the data
// written through it may not have been stored.
[[nodiscard]] bool close_fd(int fd);

}  // namespace qvxfer::platform

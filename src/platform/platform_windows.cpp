// Windows implementation of the system calls the tool needs, on the C
// runtime's descriptors: the facts and calls that the output's policy
// (file_io.cpp) rests on, the temporary file's cleanup on console events
// among them. Names come from the wide command line and are opened through
// the wide calls, so that any name is reached. Files are
// opened in binary mode; the console keeps the runtime's text mode, so its
// line breaks come out as CR LF.

// windows.h first: shellapi.h relies on its macros.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <pthread.h>
#include <signal.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "live_temporaries.hpp"
#include "platform.hpp"
#include "windows_file_id.hpp"
#include "windows_text.hpp"

namespace qvxfer::platform {

namespace {

std::wstring wide_name(const char* name) {
  const std::u16string utf16 = windows::to_utf16(name);
  return {utf16.begin(), utf16.end()};
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Whether standard input and standard output had no handle when the process
// started (a stream closed by the parent).
bool input_closed_at_start = false;
bool output_closed_at_start = false;
bool error_closed_at_start = false;

bool handle_missing(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  // A handle that names nothing (what Wine hands for a closed descriptor).
  SetLastError(NO_ERROR);
  return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

// A file on a disk, as opposed to a console, pipe or other device.
bool is_disk_file(int fd) { return GetFileType(handle_of(fd)) == FILE_TYPE_DISK; }

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv + std::min(argc, 1), argv + argc};
  std::vector<std::string> names;
  for (int i = 1; i < count; ++i) {
    const std::wstring_view arg = wide[i];
    names.push_back(windows::to_wtf8({reinterpret_cast<const char16_t*>(arg.data()), arg.size()}));
  }
  LocalFree(wide);
  return names;
}

void prepare_process() {
  // The runtime keeps descriptors 0 to 2 reserved even when their handles
  // are missing, and a vanished pipe reader is a failed write here, never
  // a signal: only the closed streams are noted.
  input_closed_at_start = handle_missing(STD_INPUT_HANDLE);
  output_closed_at_start = handle_missing(STD_OUTPUT_HANDLE);
  error_closed_at_start = handle_missing(STD_ERROR_HANDLE);
}

// The C runtime's descriptors take no limit that a batch reaches: its
// table grows as they are opened.
std::size_t free_descriptors(std::size_t enough) { return enough; }

unsigned usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

int last_error() { return static_cast<int>(GetLastError()); }

int out_of_memory_error() { return ERROR_NOT_ENOUGH_MEMORY; }

int file_exists_error() { return ERROR_FILE_EXISTS; }

std::string error_text(int error) {
  if (error == 0) return {};
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0,
      nullptr);
  std::u16string words;
  if (length != 0 && text != nullptr) words.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == u'\r' || words.back() == u'\n' || words.back() == u' ' ||
                            words.back() == u'.')) {
    words.pop_back();
  }
  if (words.empty()) return "Windows error " + std::to_string(error);
  return windows::to_wtf8(words);
}

bool is_interruption(int error) { return error == ERROR_OPERATION_ABORTED; }

bool is_help_option(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "/?";
}

int open_input(const char* name) {
  int fd = _wopen(wide_name(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd == -1) return -1;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    SetLastError(ERROR_ACCESS_DENIED);  // as opening a folder for reading fails here
    return -1;
  }
  return fd;
}

bool reads_promptly(int fd) { return is_disk_file(fd); }

int open_input(const char* name, input_facts& facts) {
  const int fd = open_input(name);
  if (fd != -1) facts = examine_input(fd);
  return fd;
}

input_facts examine_input(int fd) {
  input_facts facts;
  facts.prompt = is_disk_file(fd);
  facts.console = console_shares(fd);
  struct _stat64 st;
  if (_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) facts.size = static_cast<std::uint64_t>(st.st_size);
  if (facts.size) facts.stamp = stamp_of(fd);
  return facts;
}

namespace {

// Every temporary in progress, of every thread, for the console's handler,
// which runs on a thread of its own. Each file is open with
// FILE_SHARE_DELETE, so it can be removed while it is being written.
live_temporaries<wchar_t> temporaries;

// Once a run defers interrupts, the first event is only noted, for the run
// to act on (as SIGINT, whose number the C runtime gives it too).
std::atomic<bool> deferring{false};
std::atomic<int> noted_event{0};

// The one handler of the console's events: where the run defers them, the
// first Ctrl-C or Ctrl-Break is noted; any other removes every live
// temporary, and the default handler then ends the process, as the event
// would have. Closing the console ends the process once the handler
// returns, whatever it returns, and so do logging off and shutting down
// where the system tells a console program of them (not once user32 is
// loaded, as shell32 loads it here): those are never only noted, since
// the run would not get to remove its temporaries.
BOOL WINAPI on_console_event(DWORD event) {
  const bool may_wait = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  int none = 0;
  if (may_wait && deferring.load() && noted_event.compare_exchange_strong(none, SIGINT)) return TRUE;
  temporaries.remove_all([](const wchar_t* name) { DeleteFileW(name); });
  return FALSE;
}

void install_handler() {
  static const bool handler_set = SetConsoleCtrlHandler(on_console_event, TRUE);
  static_cast<void>(handler_set);
}

std::string narrow_name(std::wstring_view wide) {
  return windows::to_wtf8({reinterpret_cast<const char16_t*>(wide.data()), wide.size()});
}

std::wstring full_path(const std::wstring& name) {
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0) return name;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return name;
  full.resize(written);
  return full;
}

// Whether `name` matches a command prompt's pattern of `*` and `?`, ASCII
// letters in either case. FindFirstFileW also matches the short 8.3 names,
// so that "*.fil" would find "notes.filx" by its short name NOTES~1.FIL:
// each name it finds is matched again here, by its long name.
bool matches(std::wstring_view pattern, std::wstring_view name) {
  auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  std::size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

bool is_device_name(const std::wstring& name) {
  // NUL, CON, COM1 and their kin name devices in every folder: the full
  // path shows them as \\.\NAME.
  wchar_t full[16];
  const DWORD length = GetFullPathNameW(name.c_str(), 16, full, nullptr);
  return length >= 4 && length < 16 && std::wstring_view(full, 4) == L"\\\\.\\";
}

// Whether the output may be replaced by a rename: an existing file on a
// disk, with one link, and neither a link itself nor read-only; or no file
// yet. Sets `same_as_input` when it is the input.
bool replaceable(const std::wstring& name, int input_fd, bool& same_as_input) {
  // A name with no file part names no file a rename could make.
  if (name.empty() || name.back() == L'\\' || name.back() == L'/' || name.back() == L':') return false;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return GetLastError() == ERROR_FILE_NOT_FOUND && !is_device_name(name);
  }
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  HANDLE existing = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  same_as_input = windows::same_file(existing, handle_of(input_fd));
  const bool single = GetFileType(existing) == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &info) &&
                      info.nNumberOfLinks == 1;
  CloseHandle(existing);
  return single;
}

// Why the user may not open the existing file `name` for writing (it is
// read-only, or its permissions deny it), or 0.
int write_refusal(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) || is_device_name(name)) {
    return 0;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  HANDLE probe = CreateFileW(name.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : 0;
  CloseHandle(probe);
  return 0;
}

// A name for the temporary file, unique enough for CREATE_NEW to settle it.
// The copied part of the output's name is cut, not inside a surrogate pair,
// so that the temporary's name fits the 255 UTF-16 units that NTFS, exFAT
// and FAT allow with its 8 extra ones.
std::wstring temporary_name(const std::wstring& target, unsigned attempt) {
  const std::size_t slash = target.find_last_of(L"\\/:") + 1;  // npos + 1 == 0
  static std::atomic<unsigned long long> count{0};
  unsigned long long mix = GetTickCount64() * 6364136223846793005ull + GetCurrentProcessId() * 1442695040888963407ull +
                           (attempt + count.fetch_add(1)) * 0x9E3779B97F4A7C15ull;
  std::wstring suffix;
  for (int i = 0; i < 6; ++i, mix /= 36) suffix += L"0123456789abcdefghijklmnopqrstuvwxyz"[mix % 36];
  constexpr std::size_t most_part = 255 - 8;
  std::size_t part_end = std::min(target.size(), slash + most_part);
  if (part_end < target.size() && part_end > slash && target[part_end - 1] >= 0xD800 && target[part_end - 1] < 0xDC00) {
    --part_end;
  }
  return target.substr(0, slash) + L"." + target.substr(slash, part_end - slash) + L"." + suffix;
}

// Makes the temporary, its name published before the file exists, during
// a creation. Returns -1 with the last error set on failure, leaving
// nothing.
int make_temporary(const std::wstring& target, output_file& file) {
  constexpr unsigned attempts = 100;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    const std::wstring name = temporary_name(target, attempt);
    // Taken before the file is made, so that running out of memory for it
    // leaves nothing behind.
    std::string narrow = narrow_name(name);
    auto* live = temporaries.publish(name);
    if (live == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return -1;
    }
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD why = GetLastError();
      live_temporaries<wchar_t>::withdraw(live);
      if (why == ERROR_FILE_EXISTS) continue;
      SetLastError(why);
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
      CloseHandle(handle);
      DeleteFileW(name.c_str());
      live_temporaries<wchar_t>::withdraw(live);
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return -1;
    }
    file.temporary = std::move(narrow);
    file.live = live;
    return fd;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return -1;
}

int create_temporary_file(const std::wstring& target, output_file& file) {
  install_handler();
  if (!temporaries.begin_creation()) {
    SetLastError(ERROR_OPERATION_ABORTED);  // the process is ending
    return -1;
  }
  int fd = -1;
  DWORD why = ERROR_NOT_ENOUGH_MEMORY;
  try {
    fd = make_temporary(target, file);
    why = GetLastError();
  } catch (const std::bad_alloc&) {
    // For a name, before any file was made.
  }
  temporaries.end_creation();
  SetLastError(why);
  return fd;
}

}  // namespace

output_target examine_output(const char* name, int input_fd) {
  output_target target;
  target.path = name;
  const std::wstring wide = wide_name(name);
  target.replaceable = replaceable(wide, input_fd, target.same_as_input);
  target.write_refused = write_refusal(wide);
  return target;
}

int create_temporary(const output_target& target, output_file& file) {
  return create_temporary_file(wide_name(target.path.c_str()), file);
}

bool refuses_new_files(int error) { return error == ERROR_ACCESS_DENIED; }

int open_in_place(const output_target& target) {
  return _wopen(wide_name(target.path.c_str()).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool same_file(int fd, int input_fd) { return windows::same_file(handle_of(fd), handle_of(input_fd)); }

bool empty_in_place(int fd) { return !is_disk_file(fd) || _chsize(fd, 0) == 0; }

int keep_attributes(const output_target&, int) { return 0; }

namespace {

// Flushes the file `name` to the disk, with its entry. Returns false, with
// the last error set, when it could not be opened or flushed.
bool flush_named(const std::wstring& name) {
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(handle) != 0;
  const DWORD why = GetLastError();
  CloseHandle(handle);
  SetLastError(why);
  return flushed;
}

}  // namespace

bool flush_file(int fd) {
  // A console or a pipe takes no flush.
  return !is_disk_file(fd) || FlushFileBuffers(handle_of(fd)) != 0;
}

bool flushes_file_systems() { return false; }

std::vector<int> flush_written(const std::vector<std::string>& files) { return std::vector<int>(files.size(), 0); }

std::vector<int> flush_folders(const std::vector<std::string>& targets) {
  return std::vector<int>(targets.size(), 0);
}

bool replace_output(const output_file& file) {
  if (file.temporary.empty()) return true;
  // An existing output is replaced with ReplaceFileW, which keeps its
  // security descriptor, attributes, creation time and streams, as a
  // replaced file keeps its mode and owner on POSIX; a rename would give
  // it the temporary file's. It wants full paths (Wine's fails with
  // relative ones). A new output is the temporary file renamed.
  const std::wstring temporary = full_path(wide_name(file.temporary.c_str()));
  const std::wstring target = full_path(wide_name(file.target.c_str()));
  const bool exists = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  // A move is written through: it returns once the new name is on the
  // disk. ReplaceFileW has no such flag; the file under its new name is
  // flushed after it, which on NTFS commits the log that holds the change.
  bool replaced = exists ? ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                        nullptr, nullptr) != 0 && flush_named(target)
                         : MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  // ReplaceFileW can fail after the old output has left its name, leaving
  // the new one under the temporary's: renamed into place, it is not lost
  // with the temporary.
  const DWORD why = replaced ? ERROR_SUCCESS : GetLastError();
  if ((why == ERROR_UNABLE_TO_MOVE_REPLACEMENT || why == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) &&
      GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    replaced = MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!replaced) return false;
  live_temporaries<wchar_t>::withdraw(static_cast<live_temporaries<wchar_t>::entry*>(file.live));
  return true;
}

bool put_new_output(const output_file& file) {
  if (file.temporary.empty()) return true;
  const std::wstring temporary = full_path(wide_name(file.temporary.c_str()));
  const std::wstring target = full_path(wide_name(file.target.c_str()));
  if (MoveFileExW(temporary.c_str(), target.c_str(), 0) == 0) return false;
  live_temporaries<wchar_t>::withdraw(static_cast<live_temporaries<wchar_t>::entry*>(file.live));
  return true;
}

bool name_taken(int error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

void remove_temporary(output_file& file) {
  if (file.temporary.empty()) return;
  const DWORD saved = GetLastError();
  // By the wide name the list holds: no memory is needed here, where the
  // file's destructor may be cleaning up after running out of it.
  auto* live = static_cast<live_temporaries<wchar_t>::entry*>(file.live);
  if (const wchar_t* name = live == nullptr ? nullptr : live->name.load()) DeleteFileW(name);
  live_temporaries<wchar_t>::withdraw(live);
  file.live = nullptr;
  file.temporary.clear();
  SetLastError(saved);
}

bool console_shares(int fd, int stream) {
  return is_disk_file(stream) && windows::same_file(handle_of(stream), handle_of(fd));
}

namespace {

// A copy of `fd` in binary mode: the C library opens the standard streams
// in text mode, which would turn the outline's CR LF into LF and end it at
// its first 0x1A, and give the import file's LF a CR of its own. The mode
// is the copy's alone: the console's messages keep their CR LF.
int open_standard_stream(int fd, bool closed_at_start) {
  if (closed_at_start) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const int copy = _dup(fd);
  if (copy != -1 && _setmode(copy, _O_BINARY) == -1) {
    _close(copy);
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return copy;
}

}  // namespace

bool stream_closed_at_start(int stream) {
  return stream == 0 ? input_closed_at_start : stream == 1 ? output_closed_at_start
                                             : stream == 2 && error_closed_at_start;
}

int open_standard_input() { return open_standard_stream(0, input_closed_at_start); }
int open_standard_output() { return open_standard_stream(1, output_closed_at_start); }

bool is_terminal(int fd) { return _isatty(fd) != 0; }

path_facts examine_path(const std::string& path) {
  path_facts facts;
  const std::wstring name = wide_name(path.c_str());
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return facts;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    facts.kind = folder ? path_kind::folder : disk ? path_kind::file : path_kind::other;
    facts.size = folder ? 0 : (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    facts.identity = std::pair<std::uint64_t, std::uint64_t>(
        info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  } else {
    facts.kind = path_kind::other;
  }
  CloseHandle(handle);
  return facts;
}

std::optional<file_identity> identity_of(int fd) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(fd), &info)) return std::nullopt;
  return file_identity(info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

std::optional<file_identity> identity_at_target(const output_file& file) { return examine_path(file.target).identity; }

// Windows' file systems ignore case: the plan's name keys (name_key)
// fold it already.
int probe_case_folding(const std::string&, bool& folds) {
  folds = true;
  return 0;
}

held_folder::held_folder(int fd) : descriptor_(fd == -1 ? nullptr : std::make_shared<const descriptor>(fd)) {}
held_folder::descriptor::~descriptor() = default;

void hold_output_folders_in_this_thread() {}

walked_folder::walked_folder(const std::string& path) : path_(path) {}

walked_folder::walked_folder(const walked_folder& parent, const std::string& name) : path_(parent.path_) {
  if (path_.empty() || (path_.back() != '\\' && path_.back() != '/')) path_ += '\\';
  path_ += name;
}

walked_folder::~walked_folder() = default;

// Each file is looked at, whatever `kinds_only` says: a file the listing
// shows may still be one that cannot be opened, which is no outline here.
std::optional<std::vector<folder_entry>> walked_folder::entries(bool /*kinds_only*/) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((wide_name(path_.c_str()) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error_ = static_cast<int>(GetLastError());
    return std::nullopt;
  }
  std::vector<folder_entry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD attributes = found.dwFileAttributes;
    folder_entry entry{narrow_name(name), {}};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A link or junction to a folder is not followed.
      entry.facts.kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? path_kind::other : path_kind::folder;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
      entry.facts.kind = path_kind::other;
    } else {
      // The file's identity is learnt from the file itself, for the check
      // that no output is an input. One that cannot be opened to learn it
      // (a link that leads nowhere) is out of reach, and says why.
      entry.facts = examine_path(path_ + "\\" + entry.name);
      if (entry.facts.kind == path_kind::missing) entry.error = static_cast<int>(GetLastError());
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  const DWORD last = GetLastError();
  FindClose(search);
  if (last != ERROR_NO_MORE_FILES) {
    error_ = static_cast<int>(last);
    return std::nullopt;
  }
  return entries;
}

int make_folders(const std::string& path, std::vector<std::string>& made) {
  const std::wstring name = wide_name(path.c_str());
  // Each folder on the way is made where it is missing. A drive ("C:"), a
  // server's share (\\server\share) or a folder that another worker
  // makes at the same moment fails to be made and is passed over: whether
  // the whole path is a folder at the end is all that counts, and the last
  // failure says why it is not.
  DWORD error = ERROR_PATH_NOT_FOUND;
  for (std::size_t end = name.find_first_of(L"\\/", 1);; end = name.find_first_of(L"\\/", end + 1)) {
    const std::wstring part = name.substr(0, end);
    if (!part.empty() && part.back() != L':') {
      if (CreateDirectoryW(part.c_str(), nullptr)) {
        made.push_back(narrow_name(part));
      } else {
        error = GetLastError();
      }
    }
    if (end == std::wstring::npos) break;
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(error);
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : ERROR_DIRECTORY;
}

bool remove_empty_folder(const std::string& path) { return RemoveDirectoryW(wide_name(path.c_str()).c_str()) != 0; }

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  // A drive prefix ("C:") ends a component as a separator does.
  const std::size_t end = path.size() > 1 ? path.find_last_of("\\/:") : std::string_view::npos;
  return end == std::string_view::npos ? path : path.substr(end + 1);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> console_identity(int stream) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!is_disk_file(stream) || !GetFileInformationByHandle(handle_of(stream), &info)) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(info.dwVolumeSerialNumber,
                                                 (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

char path_separator() { return '\\'; }
bool is_path_separator(char c) { return c == '\\' || c == '/'; }

std::string name_key(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return key;
}

std::vector<std::string> expand_wildcards(std::vector<std::string> args) {
  std::vector<std::string> expanded;
  for (std::string& arg : args) {
    if (arg.find_first_of("*?") == std::string::npos) {
      expanded.push_back(std::move(arg));
      continue;
    }
    const std::wstring pattern = wide_name(arg.c_str());
    const std::size_t folder_end = pattern.find_last_of(L"\\/:") + 1;  // npos + 1 == 0
    const std::wstring_view name_pattern = std::wstring_view(pattern).substr(folder_end);
    const std::string folder = arg.substr(0, arg.find_last_of("\\/:") + 1);  // as typed
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L".." || !matches(name_pattern, name)) continue;
        names.push_back(folder + narrow_name(name));
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    if (names.empty()) {
      expanded.push_back(std::move(arg));
      continue;
    }
    std::sort(names.begin(), names.end());
    for (std::string& name : names) expanded.push_back(std::move(name));
  }
  return expanded;
}

void defer_interrupts() {
  deferring.store(true);
  install_handler();
}

// The console's events come on a thread of their own: there is nothing
// to hold off.
void leave_interrupts_to_other_threads() {}

interrupts_held_while_starting_threads::interrupts_held_while_starting_threads() = default;
interrupts_held_while_starting_threads::~interrupts_held_while_starting_threads() = default;

void stop_waiting(std::thread& worker) {
  if (!worker.joinable()) return;
  static_cast<void>(CancelSynchronousIo(static_cast<HANDLE>(pthread_gethandle(worker.native_handle()))));
}

void stop_run() {
  int none = 0;
  noted_event.compare_exchange_strong(none, SIGINT);
}

int interruption() { return noted_event.load(); }

void end_as_interrupted(int, int fallback) { std::exit(fallback); }

std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    int put = _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    if (put == 0) SetLastError(ERROR_WRITE_FAULT);  // a write that moves nothing says no reason of its own
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
    if (size != 0 && noted_event.load() != 0) {
      SetLastError(ERROR_OPERATION_ABORTED);  // cut short by the interrupt: the rest would wait
      return false;
    }
  }
  return true;
}

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

// A console's pipe has no wait with a limit here: written as any file.
std::size_t write_promptly(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const std::ptrdiff_t put = write_some(fd, data + written, size - written);
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  return written;
}

bool close_fd(int fd) { return _close(fd) == 0; }

}  // namespace qvxfer::platform

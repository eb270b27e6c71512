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
  // Nothing to do: the runtime keeps descriptors 0 to 2 reserved even when
  // their handles are missing, and a vanished pipe reader is a failed write
  // here, never a signal.
}

unsigned usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

bool is_help_option(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "/?";
}

int open_input(const char* name) {
  int fd = _wopen(wide_name(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd == -1) return -1;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return -1;
  }
  return fd;
}

bool reads_promptly(int fd) { return is_disk_file(fd); }

input_facts examine_input(int fd) {
  input_facts facts;
  facts.prompt = is_disk_file(fd);
  struct _stat64 st;
  if (_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) facts.size = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

namespace {

// The temporary file that a console event must remove, published for the
// handler, which runs on a thread of its own. The file is open with
// FILE_SHARE_DELETE, so it can be removed while it is being written.
std::atomic<const wchar_t*> guarded_name{nullptr};
std::wstring guarded_storage;  // owns the name while it is guarded

BOOL WINAPI remove_temporary_on_event(DWORD) {
  if (const wchar_t* name = guarded_name.load()) DeleteFileW(name);
  return FALSE;  // the default handler then ends the process, as the event would have
}

// Once a run defers interrupts, an event is only noted, for the run to act
// on (as SIGINT, whose number the C runtime gives it too).
std::atomic<bool> deferring{false};
std::atomic<int> noted_event{0};

BOOL WINAPI note_event(DWORD) {
  int none = 0;
  noted_event.compare_exchange_strong(none, SIGINT);
  return TRUE;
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

// A name for the temporary file, unique enough for CREATE_NEW to settle it.
std::wstring temporary_name(const std::wstring& target, unsigned attempt) {
  const std::size_t slash = target.find_last_of(L"\\/:") + 1;  // npos + 1 == 0
  unsigned long long mix = GetTickCount64() * 6364136223846793005ull + GetCurrentProcessId() * 1442695040888963407ull +
                           attempt * 0x9E3779B97F4A7C15ull;
  std::wstring suffix;
  for (int i = 0; i < 6; ++i, mix /= 36) suffix += L"0123456789abcdefghijklmnopqrstuvwxyz"[mix % 36];
  return target.substr(0, slash) + L"." + target.substr(slash) + L"." + suffix;
}

int create_temporary_file(const std::wstring& target, output_file& file) {
  constexpr unsigned attempts = 100;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    const std::wstring name = temporary_name(target, attempt);
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
      CloseHandle(handle);
      DeleteFileW(name.c_str());
      return -1;
    }
    file.temporary = narrow_name(name);
    if (!deferring.load()) {
      guarded_storage = name;
      guarded_name.store(guarded_storage.c_str());
      static const bool handler_set = SetConsoleCtrlHandler(remove_temporary_on_event, TRUE);
      static_cast<void>(handler_set);
    }
    return fd;
  }
  return -1;
}

}  // namespace

output_target examine_output(const char* name, int input_fd) {
  output_target target;
  target.path = name;
  target.replaceable = replaceable(wide_name(name), input_fd, target.same_as_input);
  return target;
}

int create_temporary(const output_target& target, output_file& file) {
  return create_temporary_file(wide_name(target.path.c_str()), file);
}

int open_in_place(const char* name) {
  return _wopen(wide_name(name).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool same_file(int fd, int input_fd) { return windows::same_file(handle_of(fd), handle_of(input_fd)); }

bool empty_in_place(int fd) { return !is_disk_file(fd) || _chsize(fd, 0) == 0; }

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
  const bool replaced = exists ? ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                               : MoveFileExW(temporary.c_str(), target.c_str(), 0) != 0;
  if (!replaced) return false;
  guarded_name.store(nullptr);
  return true;
}

void remove_temporary(output_file& file) {
  if (file.temporary.empty()) return;
  DeleteFileW(wide_name(file.temporary.c_str()).c_str());
  guarded_name.store(nullptr);
  file.temporary.clear();
}

bool console_shares(int fd) {
  return is_disk_file(console_fd) && windows::same_file(handle_of(console_fd), handle_of(fd));
}

int open_standard_input() { return _dup(0); }
int open_standard_output() { return _dup(1); }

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

std::optional<std::vector<folder_entry>> list_folder(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((wide_name(path.c_str()) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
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
      // that no output is an input.
      entry.facts = examine_path(path + "\\" + entry.name);
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

bool make_folders(const std::string& path) {
  const std::wstring name = wide_name(path.c_str());
  // Each folder on the way is made where it is missing. A drive ("C:"), a
  // server's share (\\server\share) or a folder that another worker
  // makes at the same moment fails to be made and is passed over: whether
  // the whole path is a folder at the end is all that counts.
  for (std::size_t end = name.find_first_of(L"\\/", 1);; end = name.find_first_of(L"\\/", end + 1)) {
    const std::wstring part = name.substr(0, end);
    if (!part.empty() && part.back() != L':') static_cast<void>(CreateDirectoryW(part.c_str(), nullptr));
    if (end == std::wstring::npos) break;
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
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
  static_cast<void>(SetConsoleCtrlHandler(note_event, TRUE));
}

int interruption() { return noted_event.load(); }

void end_as_interrupted(int, int fallback) { std::exit(fallback); }

std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    int put = _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool close_fd(int fd) { return _close(fd) == 0; }

}  // namespace qvxfer::platform

// POSIX implementation of reading a regular input in place: the mapping,
// its release behind the reader, the SIGBUS catch for a file cut short
// under it, and the file's stamp.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "regular_input.hpp"

namespace qvxfer::platform {

namespace {

// A live mapping, as the fault catch sees it: [begin, end) in whole pages,
// and whether a fault past the file's end has been caught in it. A slot
// is free while `taken` is clear; begin is set last and cleared first, so
// that the catch never sees half of one.
struct watched_mapping {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};

// One slot for each input a batch may read at once, with room to spare;
// where none is free, the input is read instead.
std::array<watched_mapping, 512> watched;

std::uintptr_t page_size = 4096;  // set before the catch is installed

std::uintptr_t round_up(std::uint64_t size) { return (static_cast<std::uintptr_t>(size) + page_size - 1) & ~(page_size - 1); }

// A fault inside a live mapping is a page past the end of a file cut short
// under it: from that page to the mapping's end, zeros take the file's
// place, so that the faulting load reads a zero when this returns, and the
// mapping is marked as cut. Any other SIGBUS (none that this tool causes)
// gets the default action back, which the fault, made again on return,
// then takes. Only atomics and system calls here.
extern "C" void on_bus_fault(int, siginfo_t* info, void*) {
  const int saved = errno;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (watched_mapping& slot : watched) {
    const std::uintptr_t begin = slot.begin.load();
    if (begin == 0 || at < begin || at >= slot.end.load()) continue;
    const std::uintptr_t page = at & ~(page_size - 1);
    void* zeros = mmap(reinterpret_cast<void*>(page), slot.end.load() - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      slot.cut.store(true);
      errno = saved;
      return;
    }
    break;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &fallback, nullptr);
  errno = saved;
}

void install_fault_catch() {
  static const bool installed = [] {
    page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_bus_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  static_cast<void>(installed);
}

watched_mapping* slot_of(const input_mapping& mapping) { return static_cast<watched_mapping*>(mapping.watch); }

}  // namespace

std::optional<input_stamp> stamp_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_from(st);
}

input_mapping map_input(int fd, std::uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return {};
  install_fault_catch();
  watched_mapping* slot = nullptr;
  for (watched_mapping& candidate : watched) {
    bool free = false;
    if (candidate.taken.compare_exchange_strong(free, true)) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return {};
  void* data = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    slot->taken.store(false);
    return {};
  }
  // Read once, from start to end: the system may read ahead and drop what
  // is behind.
  static_cast<void>(madvise(data, static_cast<std::size_t>(size), MADV_SEQUENTIAL));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  slot->cut.store(false);
  slot->end.store(begin + round_up(size));
  slot->begin.store(begin);
  return {static_cast<const char*>(data), size, slot};
}

void release_mapped(const input_mapping& mapping, std::uint64_t from, std::uint64_t to) {
  if (mapping.data == nullptr) return;
  const std::uintptr_t first = round_up(from);
  const std::uintptr_t last = static_cast<std::uintptr_t>(to) & ~(page_size - 1);
  if (first >= last) return;
  // A shared mapping's pages stay in the file's cache: dropping them here
  // only unmaps them from this process.
  static_cast<void>(madvise(const_cast<char*>(mapping.data) + first, last - first, MADV_DONTNEED));
}

void prefetch_mapped(const input_mapping& mapping, std::uint64_t from, std::uint64_t to) {
  if (mapping.data == nullptr) return;
  const std::uintptr_t first = static_cast<std::uintptr_t>(from) & ~(page_size - 1);
  const std::uintptr_t last = round_up(to);
  static_cast<void>(madvise(const_cast<char*>(mapping.data) + first, last - first, MADV_POPULATE_READ));
}

bool mapping_cut_short(const input_mapping& mapping) {
  return mapping.data != nullptr && slot_of(mapping)->cut.load();
}

void unmap_input(input_mapping& mapping) {
  if (mapping.data == nullptr) return;
  watched_mapping* slot = slot_of(mapping);
  slot->begin.store(0);
  munmap(const_cast<char*>(mapping.data), static_cast<std::size_t>(mapping.size));
  slot->end.store(0);
  slot->taken.store(false);
  mapping = {};
}

}  // namespace qvxfer::platform

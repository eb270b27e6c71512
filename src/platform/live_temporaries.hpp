// The temporary files in progress, of every thread, kept where a signal
// handler (on Windows, the console's handler thread) can reach them all and
// remove them before the process ends. Both platforms hold them so; only
// the character of a name and the call that removes one differ.
//
// The list is of entries that are never freed, each holding one name. The
// handler may run at any moment on any thread, so it reads nothing that is
// being changed: an entry's name is written only while a creation is under
// way, and the handler first stops new creations and waits for those under
// way to end (a thread that creates holds the signals off meanwhile, so the
// handler never waits for its own thread). Only atomics are touched, and
// nothing is allocated, in the handler.
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <string_view>

namespace qvxfer::platform {

template <class Char>
class live_temporaries {
 public:
  struct entry {
    std::atomic<entry*> next{nullptr};
    std::atomic<bool> taken{false};
    std::atomic<const Char*> name{nullptr};  // the live temporary's name, or none
    std::basic_string<Char> storage;         // written only while taken, during a creation
  };

  // Begins a creation: returns false, counting nothing, when the process is
  // ending, so that no new temporary appears after the handler's sweep.
  // On POSIX the caller holds the cleanup signals off until end_creation().
  [[nodiscard]] bool begin_creation() {
    creations_.fetch_add(1);
    if (ending_.load() == 0) return true;
    creations_.fetch_sub(1);
    return false;
  }
  void end_creation() { creations_.fetch_sub(1); }

  // Publishes `name` as live, between begin_creation() and end_creation(),
  // before the file is made: a signal meanwhile removes a name that is not
  // there yet, which is harmless. Returns its entry, or nullptr when no
  // memory could be had for one.
  [[nodiscard]] entry* publish(std::basic_string_view<Char> name) noexcept {
    try {
      entry* found = nullptr;
      for (entry* e = head_.load(); e != nullptr && found == nullptr; e = e->next.load()) {
        if (!e->taken.exchange(true)) found = e;
      }
      if (found == nullptr) {
        found = new entry;
        found->taken.store(true);
        entry* first = head_.load();
        do {
          found->next.store(first);
        } while (!head_.compare_exchange_weak(first, found));
      }
      try {
        found->storage.assign(name);
      } catch (const std::bad_alloc&) {
        found->taken.store(false);
        return nullptr;
      }
      found->name.store(found->storage.c_str());
      return found;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // The name is no longer live (renamed into place, or removed): its entry
  // is free for another temporary.
  static void withdraw(entry* e) {
    if (e == nullptr) return;
    e->name.store(nullptr);
    e->taken.store(false);
  }

  // For the handler that ends the process: stops new creations, waits for
  // those under way (on other threads), then calls remove(name) for every
  // live temporary. Never returns to creating: the process is to end.
  template <class Remove>
  void remove_all(Remove remove) {
    ending_.store(1);
    while (creations_.load() != 0) {
    }
    for (entry* e = head_.load(); e != nullptr; e = e->next.load()) {
      if (const Char* name = e->name.load()) remove(name);
    }
  }

 private:
  std::atomic<entry*> head_{nullptr};
  std::atomic<int> creations_{0};
  std::atomic<int> ending_{0};
};

}  // namespace qvxfer::platform

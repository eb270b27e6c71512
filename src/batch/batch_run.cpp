// The batch's pool and its ordered report. The workers take the plan's
// outlines a run at a time (the outlines of one output folder), each
// converting one outline at a time as the two-name form would
// (outline_job's steps, with the output's folder made once the input is
// open) but for the last: the converted outputs wait in a group
// (commit_group.hpp) that the report puts in place, durably, as it comes
// to them. The folders that nothing went into are taken back at the
// end; the main thread prints each outline's line once it and every one
// before it are done, a few at a time, and redraws the progress line
// meanwhile; what the plan settled without converting (a folder that
// cannot be read, one that holds no outline, a refusal) is told in its
// place. How many workers there are, and how many threads each
// conversion may take, is thread_plan.hpp's to say.
#include "batch_run.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_plan.hpp"
#include "commit_group.hpp"
#include "file_io.hpp"
#include "messages.hpp"
#include "outline_job.hpp"
#include "platform.hpp"
#include "progress_line.hpp"
#include "shown_name.hpp"
#include "thread_plan.hpp"
#include "written_outputs.hpp"

namespace qvxfer {

namespace {

// Where the runs of the plan's entries start, and (last) its end: each run
// is taken whole by one worker, and holds entries of one output folder, at
// most `most` of them. Two workers writing into one folder at once take
// turns at its lock for every file made and renamed there, and each makes
// the folder again as it comes to it; a worker to a folder makes it once,
// and meets no one.
std::vector<std::size_t> runs_of(const std::vector<plan_entry>& entries, std::size_t most) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (starts.empty() || i - starts.back() >= most ||
        entries[i].folder() != entries[starts.back()].folder()) {
      starts.push_back(i);
    }
  }
  starts.push_back(entries.size());
  return starts;
}

// What the workers share: the next run of entries to take, the outcomes,
// and the bytes read so far.
class batch_state final : public read_watch {
 public:
  // Runs of at most an eighth of a worker's share, so that the last ones
  // taken end close together.
  batch_state(const batch_plan& plan, unsigned workers, std::size_t folders_waiting)
      : plan_(plan),
        runs_(runs_of(plan.entries, std::max<std::size_t>(1, plan.entries.size() / (8 * std::max(workers, 1u))))),
        outcomes_(plan.entries.size()),
        group_(folders_waiting) {}

  // Takes run after run until none is left or the run is interrupted.
  // Where `commit_runs` (the report's own thread, where no worker could be
  // started, which reports only once it has converted every outline),
  // each run's outputs are put in place as it ends, not all at the end.
  void work(unsigned threads, bool commit_runs = false) {
    no_preview nowhere;
    for (;;) {
      const std::size_t run = next_run_.fetch_add(1);
      if (run + 1 >= runs_.size() || platform::interruption() != 0) break;
      // The folder is made once for the run, as the first of its outlines
      // whose input opens comes, so that an input that cannot be opened
      // leaves no folder behind.
      bool made = false;
      for (std::size_t i = runs_[run]; i < runs_[run + 1] && platform::interruption() == 0; ++i) {
        const plan_entry& task = plan_.entries[i];
        if (task.kind != entry_kind::outline) continue;  // told as it was planned
        outline_result outcome{outline_outcome::output_unopenable};
        try {
          // The job's steps, with the output's folder made between the
          // input and the output.
          outline_job job(&written_);
          outcome = job.open_input(task.input);
          if (outcome.outcome == outline_outcome::ready && !made) {
            std::vector<std::string> folders_made;
            const int error = platform::make_folders(std::string(task.folder()), folders_made);
            note_made(folders_made);
            if (error != 0) {
              outcome = {outline_outcome::output_unopenable, error};
            } else {
              made = true;
            }
          }
          if (outcome.outcome == outline_outcome::ready) outcome = job.open_output(task.output);
          if (outcome.outcome == outline_outcome::ready) {
            outcome = job.convert_for_group(echo_sink(nowhere), threads, this, [&](closed_output output) {
              return group_.add(i, std::move(output));
            });
            if (outcome.outcome == outline_outcome::ready && group_.crowded()) commit_waiting();
          }
        } catch (const std::bad_alloc&) {
          // No memory for a folder's name: this outline fails, as it would
          // for its buffers, and the others go on.
          outcome = {outline_outcome::conversion_failed};
        }
        bool awaited;
        {
          std::lock_guard lock(mutex_);
          // An output handed to the group may be committed already, by
          // the report, before its hand-over is noted here.
          if (!outcomes_[i]) outcomes_[i] = outcome;
          awaited = i == awaited_;
        }
        // Only the outline the report waits for wakes it: any other would
        // wake it for nothing, a switch of threads for every outline.
        if (awaited) done_.notify_one();
      }
      if (commit_runs) commit_waiting();
    }
    {
      std::lock_guard lock(mutex_);
      ++idle_workers_;
    }
    done_.notify_all();
  }

  [[nodiscard]] bool keep_reading(std::size_t bytes) override {
    bytes_read_.fetch_add(bytes, std::memory_order_relaxed);
    return platform::interruption() == 0;
  }

  // Waits, at most `wait`, for outline `i`; none while it is not done.
  // `finished` is set once every worker has stopped, so that outline `i`
  // will never be done if it is not now.
  [[nodiscard]] std::optional<outline_result> outcome(std::size_t i, std::chrono::milliseconds wait,
                                                      unsigned workers, bool& finished) {
    std::unique_lock lock(mutex_);
    awaited_ = i;
    done_.wait_for(lock, wait, [&] { return outcomes_[i].has_value() || idle_workers_ == workers; });
    awaited_ = nobody;
    finished = idle_workers_ == workers;
    return outcomes_[i];
  }

  // Waits `wait`, or until every worker has stopped, whatever is done
  // meanwhile. Returns whether every one has stopped.
  bool pause(std::chrono::milliseconds wait, unsigned workers) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, wait, [&] { return idle_workers_ == workers; });
  }

  // Puts every converted output waiting in the group in place, durably
  // (commit_group::commit), and notes each one's outcome: converted once
  // it is on the disk, so that no success is told before. After an
  // interrupt too: what was converted is kept.
  // A worker whose group is crowded commits it too: one commit at a time,
  // its outcomes noted before the next looks.
  void commit_waiting() {
    std::lock_guard one_at_a_time(committing_);
    std::vector<std::pair<std::size_t, outline_result>> results;
    try {
      results = group_.commit();
    } catch (const std::bad_alloc&) {
      // Each outline it held is told as failed, rather than left waiting
      // for a commit that will never come.
      {
        std::lock_guard lock(mutex_);
        group_.fail_in_flight([&](std::size_t id) {
          outcomes_[id] = outline_result{outline_outcome::conversion_failed, platform::out_of_memory_error()};
        });
      }
      done_.notify_one();
      return;
    }
    bool awaited = false;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, result] : results) {
        outcomes_[id] = result;
        awaited = awaited || id == awaited_;
      }
    }
    if (awaited) done_.notify_one();
  }

  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }

  // Notes folders this run made, for take_back_empty_folders.
  void note_made(std::vector<std::string>& folders) {
    if (folders.empty()) return;
    std::lock_guard lock(mutex_);
    for (std::string& folder : folders) made_folders_.push_back(std::move(folder));
  }

  // Removes, once every worker has stopped, each folder this run made that
  // nothing went into (an outline's output that failed), the deepest
  // first; a folder that holds anything stays.
  void take_back_empty_folders() {
    std::lock_guard lock(mutex_);
    std::sort(made_folders_.begin(), made_folders_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : made_folders_) platform::remove_empty_folder(folder);
    made_folders_.clear();
  }

 private:
  static constexpr std::size_t nobody = static_cast<std::size_t>(-1);

  const batch_plan& plan_;
  const std::vector<std::size_t> runs_;
  std::atomic<std::size_t> next_run_{0};
  std::atomic<std::uint64_t> bytes_read_{0};
  std::mutex mutex_;
  std::mutex committing_;  // held over a commit and the noting of its outcomes
  std::condition_variable done_;
  std::vector<std::optional<outline_result>> outcomes_;
  std::size_t awaited_ = nobody;  // the outline the report waits for, if it waits
  std::vector<std::string> made_folders_;
  unsigned idle_workers_ = 0;
  written_outputs written_;  // no two outputs on one file, whatever the folder's case rule
  // The converted outputs not yet in place (outcome ready).
  commit_group group_;
};

// How long the report lets outlines gather after it has printed some: at
// most so long late, and one wake-up for many outlines, not one each.
constexpr std::chrono::milliseconds report_gap{20};

// How often a run stopped without its report wakes the workers that have
// not stopped yet: one may have begun a wait after the last wake-up.
constexpr std::chrono::milliseconds stop_check{10};

// The line of an entry that is told as it was planned, not converted.
std::string planned_line(const plan_entry& entry) {
  switch (entry.kind) {
    case entry_kind::outline: break;
    case entry_kind::unreachable_outline:
      return messages::outline_line(outline_outcome::input_unopenable, false, entry.input, {},
                                    platform::error_text(entry.error));
    case entry_kind::unreadable_folder:
      return messages::unreadable_folder(entry.input, platform::error_text(entry.error));
    case entry_kind::no_outline: return messages::no_outline(entry.input);
  }
  return {};
}

// The text of what refuses the batch.
std::string refusal_text(const refusal& refused) {
  using messages::shown_name;
  switch (refused.kind) {
    case refusal_kind::standard_input: return std::string(messages::standard_input_in_batch);
    case refusal_kind::shared_output: return messages::clash(refused.input, refused.other, refused.output);
    case refusal_kind::output_is_input: return messages::output_is_input(refused.input, refused.output);
    case refusal_kind::output_is_folder:
      return messages::output_is_folder(refused.input, refused.output, refused.other);
    case refusal_kind::console_input: return messages::console_refusal("input", shown_name(refused.input));
    case refusal_kind::console_output: return messages::console_refusal("output", shown_name(refused.output));
  }
  return {};
}

}  // namespace

std::optional<int> batch_refusal_stream(const std::string& output_dir, const std::vector<std::string>& names) {
  const auto output = platform::console_identity(platform::console_fd);
  const auto error = platform::console_identity(platform::error_fd);
  if (!output && !error) return platform::console_fd;
  // With a stream's identity to compare, the walk learns every file's.
  const batch_plan plan =
      plan_batch(platform::expand_wildcards(names), output_dir, output ? output : error, false);
  if (!output || !plan_holds(plan, *output)) return platform::console_fd;
  if (!error || !plan_holds(plan, *error)) return platform::error_fd;
  return std::nullopt;
}

int run_batch(const batch_request& request) {
  using messages::say;
  console_writer console;
  const std::vector<std::string> inputs = platform::expand_wildcards(request.names);
  if (inputs.empty()) {
    say(console, messages::no_inputs);
    return 1;
  }
  // The inputs' sizes only for the progress line's total.
  const batch_plan plan =
      plan_batch(inputs, request.output_dir, platform::console_identity(), progress_line::wanted());
  // Standard output is a file of the batch's: nothing may go there, not
  // even the banner, and the refusal goes to standard error.
  std::string refused_on_error;
  std::string refused;
  for (const refusal& r : plan.refusals) (r.about_console() ? refused_on_error : refused) += refusal_text(r);
  if (!refused_on_error.empty()) {
    // Standard error may be a file of the batch's too: then the status
    // alone tells the refusal.
    const auto error_identity = platform::console_identity(platform::error_fd);
    if (error_identity && plan_holds(plan, *error_identity)) return 1;
    console_writer error_stream(platform::error_fd);
    say(error_stream, refused_on_error);
    return 1;
  }
  say(console, messages::banner());
  if (!refused.empty()) {
    say(console, refused + std::string(messages::nothing_converted));
    return 1;
  }
  std::size_t outlines = 0;
  std::size_t to_convert = 0;
  std::uint64_t total_bytes = 0;
  for (const plan_entry& entry : plan.entries) {
    outlines += entry.counted();
    to_convert += entry.kind == entry_kind::outline;
    total_bytes += entry.input_facts.size;
  }
  // The output folder mirrors the folders named: with nothing to convert
  // into it, it is not made.
  std::vector<std::string> output_folders_made;
  const int folder_error = to_convert != 0 ? platform::make_folders(request.output_dir, output_folders_made) : 0;
  if (folder_error != 0) {
    for (auto folder = output_folders_made.rbegin(); folder != output_folders_made.rend(); ++folder) {
      platform::remove_empty_folder(*folder);
    }
    say(console, messages::no_output_folder(request.output_dir, platform::error_text(folder_error)));
    return 1;
  }

  // Interrupts are the batch's to handle from here: each worker stops
  // where it reads next, and its outline is cleaned up as a failed one.
  platform::defer_interrupts();
  const thread_share share = share_threads(platform::usable_cores(), to_convert, request.jobs,
                                           platform::free_descriptors(descriptors_enough));
  if (share.lowered_from) say(console, messages::fewer_at_once(*share.lowered_from, share.workers));
  batch_state state(plan, share.workers, share.folders_waiting);
  state.note_made(output_folders_made);
  std::vector<std::thread> workers;
  // Out of memory in the report, or in starting the workers, leaves here
  // with workers at their outlines, where a thread left running would end
  // the process. The run is stopped as an interrupt stops it: each worker
  // is woken from any wait until every one has stopped, its outline
  // cleaned up as a failed one (the old output kept, no temporary left),
  // and the run then fails as running out of memory does anywhere else.
  struct stopped_at_exit {
    batch_state& state;
    std::vector<std::thread>& threads;
    ~stopped_at_exit() {
      if (std::none_of(threads.begin(), threads.end(), [](const std::thread& t) { return t.joinable(); })) return;
      platform::stop_run();
      do {
        for (std::thread& thread : threads) platform::stop_waiting(thread);
      } while (!state.pause(stop_check, static_cast<unsigned>(threads.size())));
      for (std::thread& thread : threads) thread.join();
    }
  } stop_workers{state, workers};
  // Started with the signals held off from their first instruction: a
  // worker that took an ending signal would leave this thread reporting
  // outlines whose temporaries its sweep had removed, until the process
  // ended.
  std::optional<platform::interrupts_held_while_starting_threads> held_while_starting(std::in_place);
  for (unsigned w = 0; w < share.workers; ++w) {
    try {
      workers.emplace_back([&state, &share] {
        // The signals go to this thread, whose report may wait on a
        // stalled console; a worker's wait is ended by stop_waiting.
        platform::leave_interrupts_to_other_threads();
        platform::hold_output_folders_in_this_thread();
        state.work(share.threads_per_outline);
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those started take every outline
    }
  }
  held_while_starting.reset();
  // Without a worker thread, this one is the only worker.
  if (workers.empty()) state.work(share.threads_per_outline, true);
  const unsigned worker_count = std::max<unsigned>(1, static_cast<unsigned>(workers.size()));

  progress_line progress(outlines, total_bytes);
  std::size_t converted = 0;
  std::size_t failed = 0;
  std::size_t reported = 0;
  const std::size_t entries = plan.entries.size();
  bool finished = false;
  while (reported < entries) {
    std::string lines;
    while (reported < entries) {
      const plan_entry& entry = plan.entries[reported];
      if (entry.kind != entry_kind::outline) {
        lines += planned_line(entry);
        failed += entry.counted();
        ++reported;
        continue;
      }
      const std::optional<outline_result> outcome =
          state.outcome(reported, lines.empty() ? progress_line::interval : std::chrono::milliseconds(0),
                        worker_count, finished);
      if (!outcome) break;
      // Converted, and waiting with the others done meanwhile for their
      // flush and rename: all of them are put in place at once.
      if (outcome->outcome == outline_outcome::ready) {
        state.commit_waiting();
        continue;
      }
      ++reported;
      (outcome->outcome == outline_outcome::converted ? converted : failed) += 1;
      lines += messages::outline_line(outcome->outcome, platform::interruption() != 0, entry.input, entry.output,
                                      outcome->error != 0 ? platform::error_text(outcome->error) : std::string());
    }
    // Every worker has stopped, and the next outline was never begun: the
    // run was interrupted.
    const bool stopped = finished && reported < entries;
    if (!lines.empty()) {
      progress.clear();
      say(console, lines);
      if (!stopped && reported < entries && platform::interruption() == 0) state.pause(report_gap, worker_count);
    }
    if (stopped) break;
    // After an interrupt, a worker waiting where no read will come (a FIFO
    // nobody writes to) is woken, at each turn until every one has stopped.
    if (platform::interruption() != 0) {
      for (std::thread& worker : workers) platform::stop_waiting(worker);
    }
    progress.show(converted + failed, state.bytes_read());
  }
  for (std::thread& worker : workers) worker.join();
  progress.clear();
  // Where every outline converted, every folder made holds an output;
  // otherwise the folders that nothing went into are not left behind.
  if (converted != to_convert) state.take_back_empty_folders();

  const int signal_number = platform::interruption();
  say(console, messages::summary(converted, failed, outlines - converted - failed, signal_number != 0));
  if (signal_number != 0) platform::end_as_interrupted(signal_number, 130);
  return failed == 0 ? 0 : 1;
}

}  // namespace qvxfer

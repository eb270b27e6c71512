// The batch's pool and its ordered report. The workers take the plan's
// outlines a run at a time (the outlines of one output folder), each
// converting one outline at a time as the two-name form would
// (convert_outline_file); the main thread prints each outline's line once
// it and every one before it are done, a few at a time, and redraws the
// progress line meanwhile. How many workers there are, and how many
// threads each conversion may take, is thread_plan.hpp's to say.
#include "batch_run.hpp"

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
#include "file_io.hpp"
#include "messages.hpp"
#include "outline_job.hpp"
#include "platform.hpp"
#include "progress_line.hpp"
#include "thread_plan.hpp"

namespace qvxfer {

namespace {

// The folder an outline's output goes into.
std::string_view output_folder(const outline_task& task) {
  return std::string_view(task.output).substr(0, task.folder_length);
}

// Where the runs of the plan's outlines start, and (last) its end: each run
// is taken whole by one worker, and holds outlines of one output folder, at
// most `most` of them. Two workers writing into one folder at once take
// turns at its lock for every file made and renamed there, and each makes
// the folder again as it comes to it; a worker to a folder makes it once,
// and meets no one.
std::vector<std::size_t> runs_of(const std::vector<outline_task>& tasks, std::size_t most) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (starts.empty() || i - starts.back() >= most || output_folder(tasks[i]) != output_folder(tasks[starts.back()])) {
      starts.push_back(i);
    }
  }
  starts.push_back(tasks.size());
  return starts;
}

// What the workers share: the next run of outlines to take, the outcomes,
// and the bytes read so far.
class batch_state final : public read_watch {
 public:
  // Runs of at most an eighth of a worker's share, so that the last ones
  // taken end close together.
  batch_state(const batch_plan& plan, unsigned workers)
      : plan_(plan), runs_(runs_of(plan.tasks, std::max<std::size_t>(1, plan.tasks.size() / (8 * workers)))),
        outcomes_(plan.tasks.size()) {}

  // Takes run after run until none is left or the run is interrupted.
  void work(unsigned threads) {
    no_preview nowhere;
    for (;;) {
      const std::size_t run = next_run_.fetch_add(1);
      if (run + 1 >= runs_.size() || platform::interruption() != 0) break;
      // The folder is made once for the run, as its first outline comes.
      bool made = false;
      for (std::size_t i = runs_[run]; i < runs_[run + 1] && platform::interruption() == 0; ++i) {
        const outline_task& task = plan_.tasks[i];
        outline_outcome outcome = outline_outcome::output_unopenable;
        try {
          made = made || platform::make_folders(std::string(output_folder(task)));
          if (made) outcome = convert_outline_file(task.input, task.output, echo_sink(nowhere), threads, this);
        } catch (const std::bad_alloc&) {
          // No memory for a folder's name: this outline fails, as it would
          // for its buffers, and the others go on.
          outcome = outline_outcome::conversion_failed;
        }
        bool awaited;
        {
          std::lock_guard lock(mutex_);
          outcomes_[i] = outcome;
          awaited = i == awaited_;
        }
        // Only the outline the report waits for wakes it: any other would
        // wake it for nothing, a switch of threads for every outline.
        if (awaited) done_.notify_one();
      }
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
  [[nodiscard]] std::optional<outline_outcome> outcome(std::size_t i, std::chrono::milliseconds wait,
                                                       unsigned workers, bool& finished) {
    std::unique_lock lock(mutex_);
    awaited_ = i;
    done_.wait_for(lock, wait, [&] { return outcomes_[i].has_value() || idle_workers_ == workers; });
    awaited_ = nobody;
    finished = idle_workers_ == workers;
    return outcomes_[i];
  }

  // Waits `wait`, or until every worker has stopped, whatever is done
  // meanwhile.
  void pause(std::chrono::milliseconds wait, unsigned workers) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, wait, [&] { return idle_workers_ == workers; });
  }

  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::size_t nobody = static_cast<std::size_t>(-1);

  const batch_plan& plan_;
  const std::vector<std::size_t> runs_;
  std::atomic<std::size_t> next_run_{0};
  std::atomic<std::uint64_t> bytes_read_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::optional<outline_outcome>> outcomes_;
  std::size_t awaited_ = nobody;  // the outline the report waits for, if it waits
  unsigned idle_workers_ = 0;
};

// How long the report lets outlines gather after it has printed some: at
// most so long late, and one wake-up for many outlines, not one each.
constexpr std::chrono::milliseconds report_gap{20};

}  // namespace

int run_batch(const batch_request& request) {
  using messages::say;
  console_writer console;
  const std::vector<std::string> inputs = platform::expand_wildcards(request.names);
  if (inputs.empty()) {
    say(console, messages::no_inputs);
    return 1;
  }
  say(console, messages::banner());
  const batch_plan plan = plan_batch(inputs, request.output_dir);
  if (!plan.refusals.empty()) {
    std::string text;
    for (const std::string& refusal : plan.refusals) text += refusal;
    say(console, text + std::string(messages::nothing_converted));
    return 1;
  }
  if (!platform::make_folders(request.output_dir)) {
    say(console, messages::no_output_folder(request.output_dir));
    return 1;
  }

  // Interrupts are the batch's to handle from here: each worker stops
  // where it reads next, and its outline is cleaned up as a failed one.
  platform::defer_interrupts();
  const thread_share share = share_threads(platform::usable_cores(), plan.tasks.size());
  batch_state state(plan, share.workers);
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < share.workers; ++w) {
    try {
      workers.emplace_back(&batch_state::work, &state, share.threads_per_outline);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those started take every outline
    }
  }
  // Without a worker thread, this one is the only worker.
  if (workers.empty()) state.work(share.threads_per_outline);
  const unsigned worker_count = std::max<unsigned>(1, static_cast<unsigned>(workers.size()));

  std::uint64_t total_bytes = 0;
  for (const outline_task& task : plan.tasks) total_bytes += task.input_facts.size;
  progress_line progress(plan.tasks.size(), total_bytes);
  std::size_t converted = 0;
  std::size_t failed = 0;
  std::size_t reported = 0;
  bool finished = false;
  while (reported < plan.tasks.size()) {
    std::string lines;
    while (reported < plan.tasks.size()) {
      const std::optional<outline_outcome> outcome =
          state.outcome(reported, lines.empty() ? progress_line::interval : std::chrono::milliseconds(0),
                        worker_count, finished);
      if (!outcome) break;
      const outline_task& task = plan.tasks[reported++];
      (*outcome == outline_outcome::converted ? converted : failed) += 1;
      lines += messages::outline_line(*outcome, platform::interruption() != 0, task.input, task.output);
    }
    // Every worker has stopped, and the next outline was never begun: the
    // run was interrupted.
    const bool stopped = finished && reported < plan.tasks.size();
    if (!lines.empty()) {
      progress.clear();
      say(console, lines);
      if (!stopped && reported < plan.tasks.size()) state.pause(report_gap, worker_count);
    }
    if (stopped) break;
    progress.show(reported, state.bytes_read());
  }
  for (std::thread& worker : workers) worker.join();
  progress.clear();

  const int signal_number = platform::interruption();
  say(console, messages::summary(converted, failed, plan.tasks.size() - reported, signal_number != 0));
  if (signal_number != 0) platform::end_as_interrupted(signal_number, 130);
  return failed == 0 ? 0 : 1;
}

}  // namespace qvxfer

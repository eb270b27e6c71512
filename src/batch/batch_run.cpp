// The batch's pool and its ordered report. The workers take the plan's
// outlines in turn, each converting one outline at a time as the two-name
// form would (convert_outline_file); the main thread prints each outline's
// line once it and every one before it are done, and redraws the progress
// line meanwhile. How many workers there are, and how many threads each
// conversion may take, is thread_plan.hpp's to say.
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

// What the workers share: the next outline to take, the outcomes, and the
// bytes read so far.
class batch_state final : public read_watch {
 public:
  explicit batch_state(const batch_plan& plan) : plan_(plan), outcomes_(plan.tasks.size()) {}

  // Takes outline after outline until none is left or the run is
  // interrupted.
  void work(unsigned threads) {
    no_preview nowhere;
    // The folder this worker made last: outlines of one folder come one
    // after another, and it is made once for them.
    std::string made;
    for (;;) {
      const std::size_t i = next_.fetch_add(1);
      if (i >= plan_.tasks.size() || platform::interruption() != 0) break;
      const outline_task& task = plan_.tasks[i];
      const std::string_view folder = std::string_view(task.output).substr(0, task.folder_length);
      outline_outcome outcome = outline_outcome::output_unopenable;
      try {
        if (folder == made || platform::make_folders(std::string(folder))) {
          made = folder;
          outcome = convert_outline_file(task.input, task.output, echo_sink(nowhere), threads, this);
        }
      } catch (const std::bad_alloc&) {
        // No memory for a folder's name: this outline fails, as it would
        // for its buffers, and the others go on.
        outcome = outline_outcome::conversion_failed;
      }
      {
        std::lock_guard lock(mutex_);
        outcomes_[i] = outcome;
      }
      done_.notify_all();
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
    done_.wait_for(lock, wait, [&] { return outcomes_[i].has_value() || idle_workers_ == workers; });
    finished = idle_workers_ == workers;
    return outcomes_[i];
  }

  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }

 private:
  const batch_plan& plan_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint64_t> bytes_read_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::optional<outline_outcome>> outcomes_;
  unsigned idle_workers_ = 0;
};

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
  batch_state state(plan);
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
    if (!lines.empty()) {
      progress.clear();
      say(console, lines);
    }
    // Every worker has stopped, and the next outline was never begun: the
    // run was interrupted.
    if (finished && reported < plan.tasks.size()) break;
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

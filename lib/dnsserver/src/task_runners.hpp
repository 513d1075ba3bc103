// Coroutines of one worker that run per-message tasks and are kept for the next task. A task
// that finishes without waiting (a table answer) then runs inside Run on a coroutine that already
// exists: no spawn and no trip through the scheduler. A task that waits keeps its runner until it
// is done; the next task finds another idle runner or starts a new one. The runners are few: once
// all of them wait, a task gets a coroutine of its own, as every task did before, so that tens of
// thousands of waiting lookups cost no frame more each.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

namespace dnsserver {

// `State` is what a task refers to (the decoded message, its reply channel): owned by the runner
// while the task runs and released as soon as it ends. Used by the worker's own thread only; the
// runners must be destroyed before their io_context.
template <typename State>
class TaskRunners {
 public:
  // Room for every runner's wait up front, so that going idle never allocates (and never fails).
  explicit TaskRunners(boost::asio::io_context& io) : io_(io) { idle_.reserve(kMaxRunners); }
  TaskRunners(const TaskRunners&) = delete;
  TaskRunners& operator=(const TaskRunners&) = delete;

  // Starts `task` at once, on the caller's stack: Run returns when the task has ended or waits.
  // What the task throws ends only the task.
  void Run(boost::asio::awaitable<void> task, State state) {
    if (idle_.empty()) {
      if (runners_ == kMaxRunners) {
        // The state goes with the spawned coroutine's completion; what the task throws comes to
        // it and is dropped there.
        boost::asio::co_spawn(io_, std::move(task),
                              [state = std::move(state)](const std::exception_ptr&) {});
        return;
      }
      ++runners_;
      boost::asio::co_spawn(io_, Loop(Job{std::move(task), std::move(state)}),
                            boost::asio::detached);
      return;
    }
    Wake wake = std::move(idle_.back());
    idle_.pop_back();
    next_ = Job{std::move(task), std::move(state)};
    wake();
  }

 private:
  using Wake = boost::asio::async_result<boost::asio::use_awaitable_t<>, void()>::handler_type;
  struct Job {
    boost::asio::awaitable<void> task;
    State state;
  };
  // Enough for the table answers of a batch while some lookups wait.
  static constexpr size_t kMaxRunners = 64;

  boost::asio::awaitable<void> Loop(Job job) {
    for (;;) {
      try {
        co_await std::move(job.task);
      } catch (...) {
        // Contained here: only this task ends.
      }
      job = Job{};
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
          [this](Wake wake) { idle_.push_back(std::move(wake)); }, boost::asio::use_awaitable);
      job = std::move(next_);
    }
  }

  boost::asio::io_context& io_;
  size_t runners_ = 0;
  std::vector<Wake> idle_;  // the waits of idle runners; the last one is woken first
  Job next_;                // handed from Run to the runner it wakes
};

}  // namespace dnsserver

// The worker's kept coroutines for per-message tasks: tasks that finish at once run inside Run,
// waiting tasks hold up nothing, failures stay inside their task, and every task's state is
// released when it ends or when the loop is torn down.
#include "task_runners.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dnsserver {
namespace {

namespace asio = boost::asio;

// Counts its releases, so a test sees when a task's state is let go.
struct Release {
  void operator()(int* released) const { ++*released; }
};
using State = std::unique_ptr<int, Release>;
using Runners = TaskRunners<State>;

asio::awaitable<void> Note(std::vector<std::string>& log, std::string text) {
  log.push_back(std::move(text));
  co_return;
}

asio::awaitable<void> Fail() {
  throw std::runtime_error("task failure");
  co_return;
}

// Waits until `timer` is cancelled, then notes `text`; throws afterwards when `fail` is set.
asio::awaitable<void> WaitThenNote(asio::steady_timer& timer, std::vector<std::string>& log,
                                   std::string text, bool fail = false) {
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  log.push_back(std::move(text));
  if (fail) throw std::runtime_error("late task failure");
}

// Runs `body` on the loop's own thread, as the serving loops call Run, then what it has queued
// (a cancelled wait's completion among them). An idle runner waits as work of the loop, as
// serving does until it is stopped, so the loop is stopped then.
void OnLoop(asio::io_context& io, std::function<void()> body) {
  asio::post(io, [&io, body = std::move(body)] {
    body();
    asio::post(io, [&io] { io.stop(); });
  });
  io.run();
  io.restart();
}

TEST(TaskRunners, TasksThatFinishAtOnceRunInsideRunAndReleaseTheirState) {
  asio::io_context io;
  Runners runners(io);
  std::vector<std::string> log;
  int released = 0;
  OnLoop(io, [&] {
    // The first starts a runner; the later ones reuse it. A failing task ends only itself.
    runners.Run(Note(log, "one"), State(&released));
    EXPECT_EQ(log, std::vector<std::string>{"one"});
    EXPECT_EQ(released, 1);
    runners.Run(Fail(), State(&released));
    EXPECT_EQ(released, 2);
    runners.Run(Note(log, "two"), State(&released));
    EXPECT_EQ(log, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(released, 3);
  });
  EXPECT_EQ(released, 3);
}

TEST(TaskRunners, WaitingTasksHoldUpNoOtherTask) {
  struct Case {
    const char* what;
    int waiting;
    bool fail_after_wait;
    // Past the runners, all of them waiting, a task gets a coroutine of its own: it still starts
    // at once, but its state goes with that coroutine's completion, later.
    int released_at_once;
  };
  for (const Case& c : {Case{"one waits", 1, false, 1}, Case{"one fails after waiting", 1, true, 1},
                        Case{"more wait than there are runners", 100, false, 0}}) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    Runners runners(io);
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    std::vector<std::string> log;
    int released = 0;
    OnLoop(io, [&] {
      for (int i = 0; i < c.waiting; ++i) {
        runners.Run(WaitThenNote(timer, log, "late", c.fail_after_wait), State(&released));
      }
      runners.Run(Note(log, "at once"), State(&released));
      EXPECT_EQ(log, std::vector<std::string>{"at once"});
      EXPECT_EQ(released, c.released_at_once);  // the waiting tasks keep theirs
      timer.cancel();
    });
    EXPECT_EQ(log.size(), static_cast<size_t>(c.waiting) + 1);
    EXPECT_EQ(released, c.waiting + 1);
    // The runners that waited are idle again: the next task runs inside Run on one of them.
    OnLoop(io, [&] {
      runners.Run(Note(log, "after"), State(&released));
      EXPECT_EQ(log.back(), "after");
      EXPECT_EQ(released, c.waiting + 2);
    });
  }
}

TEST(TaskRunners, TearingDownTheLoopReleasesWaitingTasks) {
  int released = 0;
  std::vector<std::string> log;
  {
    asio::io_context io;
    std::optional<Runners> runners(std::in_place, io);
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    OnLoop(io, [&] {
      runners->Run(WaitThenNote(timer, log, "late"), State(&released));
      runners->Run(Note(log, "at once"), State(&released));  // leaves a runner idle
      io.stop();
    });
    EXPECT_EQ(released, 1);
    runners.reset();  // before the loop, as a worker's are
  }
  EXPECT_EQ(released, 2);
  EXPECT_EQ(log, std::vector<std::string>{"at once"});
}

}  // namespace
}  // namespace dnsserver

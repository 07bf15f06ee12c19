/*
 * Checks the order, waiting, shutdown and coroutine hand-back of the job pool with real threads.
 * Several tests use a single worker and park it at a gate, so the queue behind it is settled
 * before the next job is picked. Awaited results come back through the main thread's queue, so
 * tests that spawn coroutines must pump that queue, while plain jobs are joined by id. The fixture
 * makes the test thread the main thread before each test and clears tasks and queue afterwards.
 */
#include "platform/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop.h"
#include "platform/task.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

// A door jobs wait at until the test opens it; `entered` tells that a job is inside.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(gate_mutex_);
    entered_ = true;
    // The test and the jobs share one condition variable, so both sides notify all and recheck
    // their own flag.
    changed_.notify_all();
    // Waiting releases the mutex, which lets open() in. The flag stays set, so a job arriving
    // after open() passes straight through.
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(gate_mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_entered() {
    std::unique_lock lock(gate_mutex_);
    return changed_.wait_for(lock, 5s, [&] { return entered_; });
  }

 private:
  std::mutex gate_mutex_;  // guards entered_ and open_
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Runs the main thread's queue until done() holds or five seconds pass.
bool pump_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    Loop::wait(10ms);
    Loop::run_pending();
  }
  // Asked once more, so a condition met in the last round before the deadline still counts.
  return done();
}

// Unlike pump_until, this never runs the main queue, so it suits only conditions that other
// threads bring about.
bool poll_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return done();
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Loop::set_main_thread();
    Loop::clear();
  }
  void TearDown() override {
    Tasks::cancel_all();
    Loop::clear();
  }
};

TEST_F(PoolTest, HighPriorityJobsOvertakeQueuedNormalOnes) {
  Pool pool(1);
  Gate gate;
  std::mutex order_mutex;  // guards order
  std::vector<std::string> order;
  auto note = [&](const std::string& name) {
    // The name is copied because the parameter refers to a temporary that is gone by the time the
    // job runs.
    return [&, name] {
      std::lock_guard lock(order_mutex);
      order.push_back(name);
    };
  };
  auto busy = pool.add([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_entered());
  // A braced list is evaluated left to right, so the jobs are queued in the order written, all
  // while the worker is held.
  std::vector<Pool::TaskId> ids{pool.add(note("n1")), pool.add(note("h1"), true), pool.add(note("n2")),
                                pool.add(note("h2"), true), pool.add(note("n3"))};
  gate.open();
  EXPECT_TRUE(pool.wait(busy));
  for (auto id : ids) EXPECT_TRUE(pool.wait(id));
  EXPECT_EQ(order, (std::vector<std::string>{"h1", "h2", "n1", "n2", "n3"}));
}

TEST_F(PoolTest, WaitJoinsRunningAndQueuedTasksOnceAndIsDoneFollows) {
  Pool pool(1);
  Gate gate;
  std::atomic<int> ran{0};
  auto running = pool.add([&] {
    gate.pass();
    ++ran;
  });
  auto queued = pool.add([&] { ran += 10; });
  ASSERT_TRUE(gate.wait_entered());
  EXPECT_FALSE(pool.is_done(running));
  EXPECT_FALSE(pool.is_done(queued));

  gate.open();
  EXPECT_TRUE(pool.wait(queued));  // waits through the running one, then the queued one
  EXPECT_EQ(ran.load(), 11);
  EXPECT_TRUE(poll_until([&] { return pool.is_done(running); }));
  // Asking is_done() does not forget a task; only the wait does, so this first wait still
  // succeeds.
  EXPECT_TRUE(pool.wait(running));

  // Forgotten after the wait: done, and a second wait has nothing to join.
  EXPECT_TRUE(pool.is_done(queued));
  EXPECT_FALSE(pool.wait(queued));
  EXPECT_FALSE(pool.wait(0));
  EXPECT_FALSE(pool.wait(987654));
}

TEST_F(PoolTest, JobsAddedFromManyThreadsEachRunOnce) {
  Pool pool(4);
  EXPECT_EQ(pool.size(), 4u);
  constexpr std::size_t kThreads = 4, kEach = 250;
  std::vector<std::atomic<int>> runs(kThreads * kEach);
  std::mutex ids_mutex;  // guards ids
  std::vector<Pool::TaskId> ids;
  std::vector<std::thread> adders;
  for (std::size_t t = 0; t < kThreads; ++t)
    adders.emplace_back([&, t] {
      for (std::size_t i = 0; i < kEach; ++i) {
        // Each job owns one slot: thread 2 with i = 10 gets n = 2 * 250 + 10 = 510. A slot left at
        // 0 is a lost job, and 2 is one run twice.
        auto id = pool.add([&runs, n = t * kEach + i] { ++runs[n]; }, i % 3 == 0);
        std::lock_guard lock(ids_mutex);
        ids.push_back(id);
      }
    });
  for (auto& a : adders) a.join();
  for (auto id : ids) ASSERT_TRUE(pool.wait(id));
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST_F(PoolTest, DefaultSizeIsTheHardwareThreadsAndAtLeastTwo) {
  Pool pool;
  // hardware_concurrency() may return 0 when the count is unknown; the expected size is then 2.
  EXPECT_EQ(pool.size(), std::max<std::size_t>(std::thread::hardware_concurrency(), 2));
  EXPECT_EQ(&Pool::shared(), &Pool::shared());
  EXPECT_GE(Pool::shared().size(), 2u);
}

Task<void> fetch_answer(int* got, bool* on_main, std::thread::id* ran_on) {
  int v = co_await Pool::result([ran_on] {
    *ran_on = std::this_thread::get_id();
    return 6 * 7;
  });
  *on_main = Loop::is_main_thread();
  *got = v;
}

Task<void> fetch_nothing_then_words(bool* on_main, std::vector<std::string>* out) {
  co_await Pool::result([] {});
  // Sampled between the two awaits, so that both resumptions are checked and not just the last.
  bool first = Loop::is_main_thread();
  auto words = co_await Pool::shared().run([] { return std::vector<std::string>{"a", "b"}; }, true);
  *on_main = first && Loop::is_main_thread();
  *out = std::move(words);
}

TEST_F(PoolTest, AwaitedResultResumesOnTheMainThread) {
  int got = 0;
  bool on_main = false;
  std::thread::id ran_on;
  spawn(fetch_answer(&got, &on_main, &ran_on));
  ASSERT_TRUE(pump_until([&] { return got != 0; }));
  EXPECT_EQ(got, 42);
  EXPECT_TRUE(on_main);
  EXPECT_NE(ran_on, std::this_thread::get_id());

  bool both_on_main = false;
  std::vector<std::string> words;
  spawn(fetch_nothing_then_words(&both_on_main, &words));
  ASSERT_TRUE(pump_until([&] { return !words.empty(); }));
  EXPECT_TRUE(both_on_main);
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Tasks::count(), 0u);
}

// Sets a flag when the frame holding it is destroyed.
struct Witness {
  bool* gone;
  explicit Witness(bool* g) : gone(g) {}
  ~Witness() { *gone = true; }
};

// The witness lives in the coroutine frame, so `gone` is set whether the body finishes or the
// frame is destroyed while suspended; `resumed` tells the two apart.
Task<void> await_on(Pool& pool, bool* resumed, bool* gone) {
  Witness w(gone);
  co_await pool.run([] { return 1; });
  *resumed = true;
}

TEST_F(PoolTest, StopDropsQueuedJobsRunsNoMoreAndEndsTheirWaiters) {
  Pool pool(1);
  Gate gate;
  std::atomic<bool> busy_ran{false}, queued_ran{false}, late_ran{false};
  auto busy = pool.add([&] {
    gate.pass();
    busy_ran = true;
  });
  ASSERT_TRUE(gate.wait_entered());
  auto queued = pool.add([&] { queued_ran = true; });
  bool resumed = false, gone = false;
  spawn(await_on(pool, &resumed, &gone));

  // Stopping is expected to last until the running job ends, so on this thread it would block
  // before the gate could be opened.
  std::thread stopper([&] { pool.stop(); });
  // The worker is held at the gate, so the queued task can only end by being dropped.
  EXPECT_TRUE(poll_until([&] { return pool.is_done(queued); }));
  EXPECT_FALSE(pool.is_done(busy));
  gate.open();
  stopper.join();

  EXPECT_TRUE(busy_ran);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(pool.wait(busy));
  // True here means the id was still known, not that the job ran.
  EXPECT_TRUE(pool.wait(queued));
  EXPECT_EQ(pool.add([&] { late_ran = true; }), 0u);

  // The dropped awaiter is destroyed from the queue, never resumed.
  EXPECT_TRUE(pump_until([&] { return gone; }));
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(Tasks::count(), 0u);
  pool.stop();  // a second stop is harmless
}

}  // namespace
}  // namespace kiv

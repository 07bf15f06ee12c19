// The content layer's cache and scheduling: single flight, live distances, the worker crew, the
// main-thread budget, the upload allowance, the quiet stop and the sweep. Headless, no store.
#include "assets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/loop.h"
#include "platform/node.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "support/fresh_assets.h"
#include "sweep.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = std::make_unique<SceneTree>();
    fresh_assets(tree.get());
  }
  void TearDown() override {
    Clock::reset_source();
    Assets::processors = 0;
    Assets::hurry = true;
    Assets::shut = false;
    Tasks::cancel_all();
    tree.reset();
    Assets::tree = nullptr;
    Loop::clear();
  }

  void fake_clock() {
    Clock::set_source([this] { return now.load(); });
  }
  // Frames until done() holds or a deadline passes; the queue runs at every frame's start.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Loop::wait(1ms);
      tree->frame(0.016);
    }
    return true;
  }

  std::unique_ptr<SceneTree> tree;
  std::atomic<std::uint64_t> now{1000000};
};

TEST_F(AssetsTest, OnceIsSingleFlightAndSharesTheValue) {
  auto [pending, release] = make_pending<void>();
  auto gate = std::make_shared<Pending<void>>(std::move(pending));
  int runs = 0;
  AskPtr seen;
  std::vector<std::shared_ptr<int>> got(10);
  auto make = [&](AskPtr t) -> Task<std::shared_ptr<int>> {
    ++runs;
    seen = t;
    co_await std::move(*gate);
    co_return std::make_shared<int>(42);
  };
  for (int i = 0; i < 10; ++i) {
    spawn([](auto make, std::shared_ptr<int>* out, double d) -> Task<void> {
      *out = co_await Assets::once<int>("mkey", make, d);
    }(make, &got[i], 100.0 - i));
  }
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(seen);
  // The later callers' smaller distances lowered the shared ticket.
  EXPECT_DOUBLE_EQ(seen->d.load(), 91.0);
  EXPECT_EQ(Assets::left(91.0), 1);
  EXPECT_EQ(Assets::left(90.0), 0);
  release.resolve();
  ASSERT_TRUE(frames_until([&] { return got[9] != nullptr; }));
  for (auto& g : got) {
    ASSERT_TRUE(g);
    EXPECT_EQ(g.get(), got[0].get());
  }
  EXPECT_TRUE(Assets::loaded.contains("mkey"));
  EXPECT_FALSE(Assets::waiting.contains("mkey"));
  // Cached: a later call does not load again.
  std::shared_ptr<int> again;
  spawn([](auto make, std::shared_ptr<int>* out) -> Task<void> {
    *out = co_await Assets::once<int>("mkey", make);
  }(make, &again));
  EXPECT_EQ(again.get(), got[0].get());
  EXPECT_EQ(runs, 1);
}

TEST_F(AssetsTest, AFailedLoadIsNotCachedAndTheNextCallerTriesAgain) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<nlohmann::json>()> value;
  };
  const std::vector<Case> cases = {
      {"null", [] { return std::shared_ptr<nlohmann::json>(); }},
      {"empty dictionary", [] { return std::make_shared<nlohmann::json>(nlohmann::json::object()); }},
      {"json null", [] { return std::make_shared<nlohmann::json>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("k") + c.name;
    int runs = 0;
    bool fail = true;
    auto make = [&](AskPtr) -> Task<std::shared_ptr<nlohmann::json>> {
      ++runs;
      if (fail) co_return c.value();
      co_return std::make_shared<nlohmann::json>(nlohmann::json{{"tracks", 1}});
    };
    std::shared_ptr<nlohmann::json> out = std::make_shared<nlohmann::json>(1);
    bool ran = false;
    // The key is chosen per case through a captured string.
    auto keyed = [&](auto m) {
      ran = false;
      spawn([](std::string k, auto m, std::shared_ptr<nlohmann::json>* o, bool* r) -> Task<void> {
        *o = co_await Assets::once<nlohmann::json>(k, m);
        *r = true;
      }(key, m, &out, &ran));
    };
    keyed(make);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(out);
    EXPECT_TRUE(Assets::lost.contains(key));
    EXPECT_FALSE(Assets::loaded.contains(key));
    fail = false;
    keyed(make);
    ASSERT_TRUE(ran);
    ASSERT_TRUE(out);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(Assets::lost.contains(key));
    EXPECT_TRUE(Assets::loaded.contains(key));
  }
}

TEST_F(AssetsTest, DistanceFromTheEyeDoublesFarBehindTheView) {
  Assets::eye = {0, 0, 0};
  Assets::ahead_ = {1, 0, 0};
  EXPECT_DOUBLE_EQ(Assets::from({-30, 0, 0}), 60.0);
  EXPECT_DOUBLE_EQ(Assets::from({-20, 0, 0}), 20.0);  // near: never doubled
  EXPECT_DOUBLE_EQ(Assets::from({0, 0, 30}), 30.0);   // beside the view
  EXPECT_DOUBLE_EQ(Assets::from({30, 0, 0}), 30.0);
  Assets::ahead_ = {};  // while the map is built nothing is behind
  EXPECT_DOUBLE_EQ(Assets::from({-30, 0, 0}), 30.0);
}

TEST_F(AssetsTest, CrewRoomAndAllowanceFollowTheLoadingPhase) {
  EXPECT_EQ(Assets::crew(8, true), 5);
  EXPECT_EQ(Assets::crew(8, false), 1);
  EXPECT_EQ(Assets::crew(2, true), 2);
  EXPECT_EQ(Assets::crew(2, false), 1);
  EXPECT_EQ(Assets::crew(24, false), 4);
  Assets::processors = 8;
  EXPECT_EQ(Assets::crew(), 5);
  Assets::hurry = false;
  EXPECT_EQ(Assets::crew(), 1);

  fake_clock();
  Assets::hurry = true;
  Assets::pump();
  EXPECT_EQ(Assets::room(), 40000);
  EXPECT_EQ(Assets::allowance(), 24 * Assets::MIB);
  Assets::hurry = false;
  EXPECT_EQ(Assets::allowance(), 6 * Assets::MIB);
  struct Case {
    std::uint64_t frame_us;
    std::int64_t room;
  };
  for (Case c : {Case{16667, 2000}, Case{50000, 4000}, Case{100000, 4000}, Case{40000, 3200}}) {
    SCOPED_TRACE(c.frame_us);
    now += c.frame_us;
    Assets::pump();
    EXPECT_EQ(Assets::room(), c.room);
  }
}

TEST_F(AssetsTest, TurnsRunNearestFirstAndDeferWhenTheBudgetIsSpent) {
  fake_clock();
  Assets::hurry = false;
  Assets::pump();
  now += 50000;  // a 20 fps frame: 4000 µs of room
  Assets::pump();
  ASSERT_EQ(Assets::room(), 4000);

  // Budget left and nobody waiting: the turn answers in the same frame.
  bool first = false;
  spawn([](bool* f, std::atomic<std::uint64_t>* n) -> Task<void> {
    std::uint64_t start = co_await Assets::turn();
    *f = true;
    *n += 4500;  // more than the whole frame's room
    Assets::took(start);
  }(&first, &now));
  EXPECT_TRUE(first);
  EXPECT_GE(Assets::used(), 4000);

  // Three more wait; their tickets' distances are changed while they wait.
  std::vector<std::string> order;
  auto near = std::make_shared<Ask>(300.0);
  auto mid = std::make_shared<Ask>(200.0);
  auto far = std::make_shared<Ask>(100.0);
  auto worker = [](std::string name, AskPtr t, std::vector<std::string>* o,
                   std::atomic<std::uint64_t>* n) -> Task<void> {
    std::uint64_t start = co_await Assets::turn(t);
    o->push_back(name);
    *n += 2500;
    Assets::took(start);
  };
  spawn(worker("far", far, &order, &now));
  spawn(worker("mid", mid, &order, &now));
  spawn(worker("near", near, &order, &now));
  EXPECT_TRUE(order.empty());
  near->d = 10;  // lowered live while waiting
  far->d = 350;

  now += 50000;
  Assets::pump();  // 4000 µs: the nearest two (2500 each; the second crosses the room)
  EXPECT_EQ(order, (std::vector<std::string>{"near", "mid"}));
  now += 50000;
  Assets::pump();
  EXPECT_EQ(order, (std::vector<std::string>{"near", "mid", "far"}));
}

// Headless frames come quickly while turns wait, but each still hands out only its own budget,
// and the quick pace ends with the work.
TEST_F(AssetsTest, WaitingTurnsAskForQuickFramesEachWithItsOwnBudget) {
  const EngineOptions saved = Engine::options();
  fake_clock();
  Assets::hurry = false;
  Assets::pump();
  now += 3000;
  Engine::set_options(saved);  // forgets any ask
  Assets::pump();
  EXPECT_FALSE(Engine::quick_asked()) << "nothing waits";
  int ran = 0;
  for (int i = 0; i < 5; ++i)
    spawn([](int* r, std::atomic<std::uint64_t>* n) -> Task<void> {
      const std::uint64_t start = co_await Assets::turn();
      ++*r;
      *n += 1500;
      Assets::took(start);
    }(&ran, &now));
  // The first two ran at once (the second crossed the 2000 µs room); three wait.
  EXPECT_EQ(ran, 2);
  std::vector<int> per_frame;
  std::vector<bool> asked;
  for (int frame = 0; frame < 3; ++frame) {
    Engine::set_options(saved);
    now += 3000;  // frames as quick as the work: 8% of them is below the least room
    const int before = ran;
    Assets::pump();
    EXPECT_EQ(Assets::room(), 2000);
    per_frame.push_back(ran - before);
    asked.push_back(Engine::quick_asked());
  }
  EXPECT_EQ(per_frame, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(asked, (std::vector<bool>{true, false, false}));
  Engine::set_options(saved);
}

TEST_F(AssetsTest, ATurnThatNeverChargesCannotHoldThePump) {
  fake_clock();
  Assets::hurry = false;
  Assets::pump();
  now += 16667;
  Assets::pump();
  // Fill this frame so the following turns queue.
  spawn([](std::atomic<std::uint64_t>* n) -> Task<void> {
    auto s = co_await Assets::turn();
    *n += 3000;
    Assets::took(s);
  }(&now));
  int ran = 0;
  for (int i = 0; i < 3; ++i)
    spawn([](int* r) -> Task<void> {
      co_await Assets::turn();
      ++*r;  // never calls took
    }(&ran));
  now += 16667;
  Assets::pump();
  EXPECT_EQ(ran, 3);
}

TEST_F(AssetsTest, PayDrawsOnThisFramesCreditAndMayOverdraw) {
  Assets::hurry = true;
  Assets::pump();
  const std::int64_t allowance = Assets::allowance();
  ASSERT_EQ(Assets::credit(), allowance);
  Assets::pay(allowance - 1);
  EXPECT_EQ(Assets::credit(), 1);
  Assets::pay(10 * Assets::MIB);  // one byte left: pays at once
  EXPECT_EQ(Assets::credit(), 1 - 10 * Assets::MIB);
  EXPECT_EQ(Assets::sent(), allowance - 1 + 10 * Assets::MIB);
  Assets::pump();
  EXPECT_EQ(Assets::credit(), allowance + 1 - 10 * Assets::MIB);
  EXPECT_EQ(Assets::sent(), 0);

  // Out of credit: a worker waits for the next frame's refill.
  Assets::pay(Assets::credit());
  ASSERT_EQ(Assets::credit(), 0);
  std::atomic<bool> paid{false};
  std::thread w([&] {
    Assets::pay(100);
    paid = true;
  });
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(paid);
  Assets::pump();
  w.join();
  EXPECT_TRUE(paid);

  // Leaving: nobody waits for credit any more.
  Assets::pay(Assets::credit());
  Assets::leaving = true;
  Assets::pay(1);
  Assets::leaving = false;
}

TEST_F(AssetsTest, WorkRunsOnWorkersNearestFirstAndResumesOnTheMainThread) {
  Assets::processors = 4;  // a crew of one after loading: jobs run strictly in order
  Assets::hurry = false;
  // Hold the single worker loop with a first job so the rest queue up.
  std::atomic<bool> let_go{false};
  std::atomic<bool> holding{false};
  std::vector<std::string> ran;
  std::mutex ran_mutex;
  const auto main_id = std::this_thread::get_id();
  bool off_main = true;
  int resumed = 0;
  spawn([](std::atomic<bool>* go, std::atomic<bool>* h, int* r) -> Task<void> {
    co_await Assets::work([go, h] {
      *h = true;
      while (!*go) std::this_thread::sleep_for(1ms);
    });
    ++*r;
  }(&let_go, &holding, &resumed));
  ASSERT_TRUE(frames_until([&] { return holding.load(); }));
  const auto runs_before = Assets::spent()["named"].first;
  auto a = std::make_shared<Ask>(50.0);
  auto b = std::make_shared<Ask>(60.0);
  auto c = std::make_shared<Ask>(70.0);
  for (auto [name, t] : {std::pair{"a", a}, {"b", b}, {"c", c}}) {
    std::function<void()> job = [label = std::string(name), out = &ran, m = &ran_mutex, main_id,
                                 off = &off_main] {
      std::lock_guard lock(*m);
      out->push_back(label);
      if (std::this_thread::get_id() == main_id) *off = false;
    };
    spawn([](std::function<void()> fn, AskPtr t, std::thread::id main, bool* off, int* r) -> Task<void> {
      co_await Assets::work(std::move(fn), t, nullptr, "named");
      if (std::this_thread::get_id() != main) *off = false;
      ++*r;
    }(std::move(job), t, main_id, &off_main, &resumed));
  }
  c->d = 1;  // pulled forward while queued
  let_go = true;
  ASSERT_TRUE(frames_until([&] { return resumed == 4; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_TRUE(off_main);
  EXPECT_EQ(Assets::spent()["named"].first - runs_before, 3);
}

// Jobs that come one by one, each as the last one's caller resumes or a little apart (around the
// moment a loop that found the queue empty gives up), all run, on workers, and resume once each.
TEST_F(AssetsTest, JobsQueuedOneByOneAroundAnIdleLoopAllRun) {
  Assets::processors = 12;  // a crew of two after loading
  Assets::hurry = false;
  const auto runs_before = Assets::spent()["chain"].first;
  int resumed = 0;
  std::atomic<int> ran{0};
  // A chain: every job is queued when the one before has resumed on the main thread.
  spawn([](std::atomic<int>* r, int* back) -> Task<void> {
    for (int k = 0; k < 100; ++k) {
      std::function<void()> job = [r] { ++*r; };
      co_await Assets::work(std::move(job), {}, nullptr, "chain");
      ++*back;
    }
  }(&ran, &resumed));
  // And single jobs queued from the main thread at gaps about the loops' wait.
  for (auto gap : {0us, 20us, 80us, 100us, 130us, 300us, 2000us}) {
    std::this_thread::sleep_for(gap);
    spawn([](std::atomic<int>* r, int* back) -> Task<void> {
      std::function<void()> job = [r] { ++*r; };
      co_await Assets::work(std::move(job), {}, nullptr, "chain");
      ++*back;
    }(&ran, &resumed));
  }
  ASSERT_TRUE(frames_until([&] { return resumed == 107; }));
  EXPECT_EQ(ran.load(), 107);
  EXPECT_EQ(Assets::spent()["chain"].first - runs_before, 107);
  for (int i = 0; i < 3; ++i) tree->frame(0.016);
  EXPECT_EQ(resumed, 107) << "a job resumed its caller twice";
}

TEST_F(AssetsTest, StillWaitsForBoundJobsAndDropsQueuedOnes) {
  Assets::processors = 4;
  Assets::hurry = false;
  Node node;
  std::atomic<bool> let_go{false};
  std::atomic<bool> running{false};
  bool first_back = false;
  bool second_back = false;
  std::atomic<bool> second_ran{false};
  spawn([](const Node* n, std::atomic<bool>* go, std::atomic<bool>* r, bool* back) -> Task<void> {
    co_await Assets::work(
        [go, r] {
          *r = true;
          while (!*go) std::this_thread::sleep_for(1ms);
        },
        {}, n);
    *back = true;
  }(&node, &let_go, &running, &first_back));
  ASSERT_TRUE(frames_until([&] { return running.load(); }));
  spawn([](const Node* n, std::atomic<bool>* ran, bool* back) -> Task<void> {
    co_await Assets::work([ran] { *ran = true; }, {}, n);
    *back = true;
  }(&node, &second_ran, &second_back));
  const std::size_t roots_before = Tasks::count();

  bool quiet = false;
  spawn([](bool* q) -> Task<void> {
    co_await Assets::still();
    *q = true;
  }(&quiet));
  EXPECT_TRUE(Assets::shut);
  for (int i = 0; i < 5; ++i) tree->frame(0.016);
  EXPECT_FALSE(quiet);  // a bound job still runs
  let_go = true;
  ASSERT_TRUE(frames_until([&] { return quiet; }));
  EXPECT_FALSE(second_ran);  // queued and bound while shut: dropped
  ASSERT_TRUE(frames_until([&] { return Tasks::count() < roots_before; }));
  EXPECT_FALSE(second_back);
}

TEST_F(AssetsTest, LeaveEmptiesTheCacheAndRunsTrimAfterTheSceneChange) {
  Assets::loaded["mx"] = {std::make_shared<int>(1), &typeid(int), true, false};
  Assets::flat.insert("mx");
  Assets::idle.insert("mx");
  Assets::lost.insert("my");
  Assets::hurry = false;
  const int session = Assets::session;
  std::atomic<int> trims{0};
  tree->set_scene([] { return std::make_unique<Node>(); });
  tree->frame(0.016);
  Assets::leave([&] { ++trims; });
  EXPECT_EQ(Assets::session, session + 1);
  EXPECT_TRUE(Assets::loaded.empty());
  EXPECT_TRUE(Assets::flat.empty());
  EXPECT_TRUE(Assets::idle.empty());
  EXPECT_TRUE(Assets::lost.contains("my"));
  EXPECT_TRUE(Assets::hurry);
  for (int i = 0; i < 3; ++i) tree->frame(0.016);
  EXPECT_EQ(trims, 0);
  tree->reload_scene();
  ASSERT_TRUE(frames_until([&] { return trims == 1; }));
  for (int i = 0; i < 3; ++i) tree->frame(0.016);
  EXPECT_EQ(trims, 1);
}

TEST_F(AssetsTest, SweepFreesOnlyWhatTwoPassesFoundIdle) {
  fake_clock();  // no step runs out of time: only the count of frees ends one
  auto hold = [](std::shared_ptr<void> p, bool resource = true) {
    return Assets::Held{std::move(p), &typeid(int), resource, false};
  };
  auto texture = std::make_shared<int>(1);
  auto drawn = std::make_shared<int>(2);
  std::shared_ptr<int> mesh_holds = drawn;  // a drawn mesh holds this texture
  Assets::loaded["tidle"] = hold(texture);
  texture.reset();
  Assets::loaded["tdrawn"] = hold(drawn);
  drawn.reset();
  Assets::loaded["tflat"] = hold(std::make_shared<int>(3));
  Assets::flat.insert("tflat");
  Assets::loaded["wmaterial_x"] = hold(std::make_shared<int>(4));
  Assets::loaded["kanim"] = hold(std::make_shared<int>(5), false);
  Assets::loaded["s1"] = hold(std::make_shared<int>(6));

  Sweep first;
  while (!first.step()) {
  }
  EXPECT_EQ(first.freed, 0);
  EXPECT_EQ(Assets::idle, (std::set<std::string>{"tidle"}));
  Sweep second;
  while (!second.step()) {
  }
  EXPECT_EQ(second.freed, 1);
  EXPECT_FALSE(Assets::loaded.contains("tidle"));
  for (const char* k : {"tdrawn", "tflat", "wmaterial_x", "kanim", "s1"})
    EXPECT_TRUE(Assets::loaded.contains(k)) << k;

  // A step frees at most eight entries; the pass goes on in the next steps.
  for (int i = 0; i < 20; ++i) Assets::loaded["m" + std::to_string(i)] = hold(std::make_shared<int>(i));
  Sweep mark;
  while (!mark.step()) {
  }
  Sweep sweep;
  EXPECT_FALSE(sweep.step());
  EXPECT_EQ(sweep.freed, 8);
  while (!sweep.step()) {
  }
  EXPECT_EQ(sweep.freed, 20);
}

TEST_F(AssetsTest, SweepPassesComeOnTheirSchedule) {
  fake_clock();
  auto idle_texture = [](const char* key) {
    Assets::loaded[key] = Assets::Held{std::make_shared<int>(1), &typeid(int), true, false};
  };
  idle_texture("tone");
  SweepClock clock;
  auto frames = [&](double from, double to) {
    for (double t = from; t <= to; t += 500) clock.frame(t, true);
  };
  frames(0, 59500);
  EXPECT_TRUE(Assets::idle.empty()) << "no pass before 60 s";
  frames(60000, 61000);  // the first pass finds it idle
  EXPECT_EQ(Assets::idle, (std::set<std::string>{"tone"}));
  EXPECT_TRUE(Assets::loaded.contains("tone"));
  // It found work: the next pass comes 15 s later, not 60, and frees the entry.
  frames(61500, 75000);
  EXPECT_TRUE(Assets::loaded.contains("tone"));
  frames(75500, 78000);
  EXPECT_FALSE(Assets::loaded.contains("tone"));
  EXPECT_EQ(clock.freed, 1);

  // While the place is busy nothing runs, however long it lasts.
  idle_texture("ttwo");
  for (double t = 80000; t < 400000; t += 500) clock.frame(t, false);
  EXPECT_TRUE(Assets::loaded.contains("ttwo"));
  EXPECT_FALSE(clock.running());
  // A map piece unloaded makes the next pass come soon.
  SweepClock fresh;
  fresh.frame(0, true);
  fresh.unloaded();
  fresh.frame(15000, true);
  EXPECT_TRUE(fresh.running());
}

}  // namespace
}  // namespace kiv

/*
 * Checks how queued download jobs are ordered and taken, and how failed downloads hold back the
 * next attempts. The first half fills a lane with small jobs and compares the names that come out,
 * so each test states an order across levels, distances and arrivals. The second half drives the
 * retry state with times passed in by hand, so no test sleeps. There a line asks whether it may
 * try, then reports failure, success or having nothing to take, and the answers to later asks
 * depend on that report.
 */
#include "lane.h"

#include <gtest/gtest.h>

#include <mutex>

#include "download_lines.h"
#include "platform/log.h"

namespace kiv {
namespace {

// A size of -1 stands for a job whose size is unknown, and a null ask leaves the job without a
// distance.
JobPtr job(std::string name, std::int64_t size, int level = 1, AskPtr ask = nullptr) {
  auto j = std::make_shared<Job>();
  j->name = std::move(name);
  j->size = size;
  j->level = level;
  j->set_ask(std::move(ask));
  return j;
}

std::vector<std::string> names(const std::vector<JobPtr>& jobs) {
  std::vector<std::string> out;
  for (auto& j : jobs) out.push_back(j->name);
  return out;
}

TEST(Lane, TakeFillsTheBudgetInOrderAndStopsAtTheFirstJobThatDoesNotFit) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, int>> jobs;  // size, level
    std::int64_t budget;
    std::size_t most;
    std::vector<std::string> taken;
  };
  // A job that lands exactly on the budget still fits: three unsized jobs make 90000 of 90000, and
  // the fourth would make 120000. In the case across levels, 50000 + 50000 passes 60000, so the
  // level 2 job of size 1 stays queued although it would fit.
  const std::vector<Case> cases = {
      {"the first job always goes, even over budget", {{200 << 10, 1}, {10 << 10, 1}}, 64 << 10, 100, {"0"}},
      {"unsized jobs count 30000 each", {{-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}}, 90000, 100, {"0", "1", "2"}},
      {"the stop holds across levels", {{50000, 0}, {50000, 1}, {1, 2}}, 60000, 100, {"0"}},
      {"levels go in order", {{10, 2}, {10, 0}, {10, 1}}, 1000, 100, {"1", "2", "0"}},
      {"at most `most` jobs", {{1, 1}, {1, 1}, {1, 1}}, 1000, 2, {"0", "1"}},
      {"a disk reader takes one", {{1, 1}, {1, 1}}, 0, 1, {"0"}},
  };
  for (const auto& c : cases) {
    Lane lane;
    for (std::size_t i = 0; i < c.jobs.size(); ++i)
      lane.add(job(std::to_string(i), c.jobs[i].first, c.jobs[i].second));
    auto taken = lane.take(c.budget, c.most);
    EXPECT_EQ(names(taken), c.taken) << c.what;
    EXPECT_EQ(lane.queued(), c.jobs.size() - taken.size()) << c.what;
  }
}

TEST(Lane, MarkedLevelsSortByDistanceWithUnticketedJobsFirst) {
  Lane lane;
  auto far = std::make_shared<Ask>(300.0);
  auto near = std::make_shared<Ask>(5.0);
  lane.add(job("far", 1, 1, far));
  lane.add(job("none", 1, 1));
  lane.add(job("near", 1, 1, near));
  EXPECT_EQ(names(lane.take(1 << 20, 100)), (std::vector<std::string>{"none", "near", "far"}));

  // Distances are read live: lowering a queued ticket pulls its job forward once the level is
  // marked again, as the static map does after re-measuring.
  lane.add(job("a", 1, 1, std::make_shared<Ask>(10.0)));
  auto b = std::make_shared<Ask>(20.0);
  lane.add(job("b", 1, 1, b));
  // Only "a" leaves, so "b" waits at 20 when "c" joins at 15. Sorting by those distances would
  // give c, b; the expected b, c therefore depends on the 1.0 written into the ticket afterwards.
  EXPECT_EQ(names(lane.take(1, 1)), (std::vector<std::string>{"a"}));
  lane.add(job("c", 1, 1, std::make_shared<Ask>(15.0)));
  b->d = 1.0;
  lane.nearer();
  EXPECT_EQ(names(lane.take(1 << 20, 100)), (std::vector<std::string>{"b", "c"}));
}

TEST(Lane, NearerNeverReordersTheUpkeepLevel) {
  Lane lane;
  lane.add(job("x", 1, 3));
  auto y = job("y", 1, 3);
  // The job is queued before it has a ticket, so adding it gives the lane no distance to sort by.
  lane.add(y);
  y->set_ask(std::make_shared<Ask>(-5.0));  // changed without marking: stays in arrival order
  lane.nearer();
  EXPECT_EQ(names(lane.take(1 << 20, 100)), (std::vector<std::string>{"x", "y"}));
}

TEST(Lane, RaiseMovesAQueuedJobToTheEndOfTheMoreUrgentLevel) {
  Lane lane;
  auto slow = job("slow", 1, 2);
  lane.add(job("first", 1, 0));
  lane.add(slow);
  EXPECT_TRUE(lane.raise(slow, 0));
  EXPECT_EQ(slow->level, 0);
  // A job that is not queued here is refused, and the order checked next shows that it was not
  // added either.
  EXPECT_FALSE(lane.raise(job("elsewhere", 1, 2), 0));
  EXPECT_EQ(names(lane.take(1 << 20, 100)), (std::vector<std::string>{"first", "slow"}));
}

TEST(Lane, BackPutsJobsAtTheFrontInTheirFormerOrder) {
  Lane lane;
  lane.add(job("later", 1, 1));
  auto a = job("a", 1, 1), b = job("b", 1, 1), z = job("z", 1, 0);
  // The list mixes levels: "z" returns to level 0 and so leads, while "a" and "b" go ahead of
  // "later" in level 1 without swapping places.
  lane.back({a, b, z});
  EXPECT_EQ(names(lane.take(1 << 20, 100)), (std::vector<std::string>{"z", "a", "b", "later"}));
  lane.add(job("q", 1, 1));
  EXPECT_EQ(lane.drain().size(), 1u);
  EXPECT_EQ(lane.queued(), 0u);
}

class BackoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    // Hooks still receive lines while the log is quiet, which is what lets the tests compare them.
    hook = log::add_hook([this](log::Level, std::string_view line) {
      std::lock_guard lock(lines_mutex);
      if (line.starts_with("DOWNLOAD")) lines.emplace_back(line);
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it has to be gone before the fixture's members are
    // destroyed.
    log::remove_hook(hook);
    log::set_quiet(false);
  }
  int hook = 0;
  std::mutex lines_mutex;  // guards lines
  std::vector<std::string> lines;
  DownloadLines state{DownloadLines::Hooks{}};
};

TEST_F(BackoffTest, NineFailuresInARowWaitLongerEachTimeAndTheNinthGivesUp) {
  std::int64_t now = 1000;
  std::vector<bool> gave_up;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(state.may_try(0, now)) << i;
    gave_up.push_back(state.failure("no connection", now));
    EXPECT_FALSE(state.may_try(0, state.hold() - 1)) << i;  // nobody tries before the hold ends
    // Time jumps straight to the end of the hold, the first moment a try is allowed: 1000, 1500,
    // 2500, 4500 and so on, reaching 181500 after the ninth failure.
    now = state.hold();
  }
  EXPECT_EQ(gave_up, (std::vector<bool>{false, false, false, false, false, false, false, false, true}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DOWNLOAD no connection, again in 0.5 s", "DOWNLOAD no connection, again in 1.0 s",
                       "DOWNLOAD no connection, again in 2.0 s", "DOWNLOAD no connection, again in 4.0 s",
                       "DOWNLOAD no connection, again in 8.0 s", "DOWNLOAD no connection, again in 15.0 s",
                       "DOWNLOAD no connection, again in 30.0 s", "DOWNLOAD no connection, again in 60.0 s",
                       "DOWNLOAD no connection, again in 60.0 s"}));
  // From then on one probe a minute, each failure giving up again; a success resets it all.
  ASSERT_TRUE(state.may_try(0, now));
  EXPECT_TRUE(state.failure("no connection", now));
  EXPECT_EQ(state.hold(), now + 60000);
  ASSERT_TRUE(state.may_try(0, state.hold()));
  state.success();
  EXPECT_EQ(state.fails(), 0);
  EXPECT_TRUE(state.may_try(3, 0));
}

TEST_F(BackoffTest, OneLineProbesAndFailuresDuringTheHoldChangeNothing) {
  ASSERT_TRUE(state.may_try(0, 0));
  ASSERT_TRUE(state.may_try(1, 0));  // nothing failed yet: every line may try
  state.failure("the line broke", 0);
  // At 100 the hold from the first failure still runs to 500, so this one is not counted, logged
  // or used to lengthen the wait. Otherwise several lines breaking together would climb several
  // steps at once.
  state.failure("the line broke", 100);  // another line that was in flight: still inside the hold
  EXPECT_EQ(state.fails(), 1);
  EXPECT_EQ(state.hold(), 500);
  EXPECT_EQ(lines.size(), 1u);

  EXPECT_TRUE(state.may_try(2, 500));   // line 2 becomes the prober
  EXPECT_FALSE(state.may_try(3, 600));  // so no other line tries meanwhile
  EXPECT_TRUE(state.may_try(2, 600));
  state.idle(2);  // the prober found nothing to take
  EXPECT_TRUE(state.may_try(3, 700));
}

}  // namespace
}  // namespace kiv

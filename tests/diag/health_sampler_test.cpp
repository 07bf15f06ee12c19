#include "diag/health_sampler.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv {
namespace {

TEST(HealthSampler, BucketsAreThirdsOfAnOctave) {
  struct Case {
    double ms;
    int bucket;
  } cases[] = {{0, 0},     {0.4, 0},   {1.0, 0},   {1.01, 1},  {16.0, 12}, {16.7, 13},
               {20.1, 13}, {20.2, 14}, {1024, 30}, {1100, 31}, {2000, 31}, {1e9, 31}};
  for (auto c : cases) EXPECT_EQ(HealthSampler::bucket(c.ms), c.bucket) << c.ms;
}

TEST(HealthSampler, QuantilesTakeTheUpperEdgeOfTheBucket) {
  std::array<std::uint32_t, HealthSampler::BUCKETS> h{};
  EXPECT_EQ(HealthSampler::quantile(h, 0.5), 0);
  h[13] = 100;
  for (double q : {0.5, 0.95, 0.99}) EXPECT_DOUBLE_EQ(HealthSampler::quantile(h, q), 20.2);
  // 90 fast frames and 10 slow ones: the median is fast, the 95th and 99th are the slow bucket.
  h = {};
  h[12] = 90;
  h[20] = 10;
  EXPECT_DOUBLE_EQ(HealthSampler::quantile(h, 0.5), 16.0);
  EXPECT_DOUBLE_EQ(HealthSampler::quantile(h, 0.95), 101.6);
  EXPECT_DOUBLE_EQ(HealthSampler::quantile(h, 0.99), 101.6);
}

// Runs `seconds` of frames of `dt`; answers the whole seconds of play at which a report fell due.
std::vector<int> run(HealthSampler& s, double seconds, double dt = 0.1,
                     std::vector<nlohmann::json>* reports = nullptr) {
  std::vector<int> at;
  for (int i = 0; i < int(seconds / dt + 0.5); ++i)
    if (s.step(dt, true, 60, 0, 0)) {
      at.push_back(int(s.since() + 1e-6));
      if (reports) reports->push_back(s.report_numbers());
      s.cleared();
    }
  return at;
}

TEST(HealthSampler, ReportsAt20And180ThenEvery300) {
  HealthSampler s;
  std::vector<nlohmann::json> reports;
  EXPECT_EQ(run(s, 800, 0.1, &reports), (std::vector<int>{20, 180, 480, 780}));
  ASSERT_EQ(reports.size(), 4u);
  // The first 8 s are skipped: the first report covers about 12 s of frames.
  EXPECT_NEAR(reports[0]["secs"].get<int>(), 12, 1);
  EXPECT_EQ(reports[0]["played"], 20);
  EXPECT_NEAR(reports[0]["fps"].get<double>(), 10.0, 0.2);
  EXPECT_NEAR(reports[1]["secs"].get<int>(), 160, 1);
  EXPECT_EQ(reports[0]["session"].get<std::string>().size(), 24u);
  EXPECT_EQ(reports[0]["session"], reports[3]["session"]);
}

TEST(HealthSampler, LeavingTheGameRestartsTheScheduleWithANewSession) {
  HealthSampler s;
  std::vector<nlohmann::json> reports;
  run(s, 100, 0.1, &reports);
  ASSERT_EQ(reports.size(), 1u);
  std::string first = reports[0]["session"];
  EXPECT_FALSE(s.step(0.1, false, 60, 0, 0));
  EXPECT_FALSE(s.started());
  reports.clear();
  EXPECT_EQ(run(s, 25, 0.1, &reports), std::vector<int>{20});
  EXPECT_NE(reports[0]["session"], first);
}

TEST(HealthSampler, StallsLowAndJoinTime) {
  HealthSampler s;
  EXPECT_FALSE(s.step(0.016, true, 60, 5000, 3500));            // the join request went out 1.5 s before
  for (int i = 0; i < 600; ++i) s.step(0.016, true, 50, 0, 0);  // past the warm-up
  s.step(0.120, true, 50, 0, 0);                                // one frame of 120 ms
  for (int i = 0; i < 100; ++i) s.step(0.016, true, 30, 0, 0);  // 1.6 s: at least one read
  auto r = s.report_numbers();
  EXPECT_EQ(r["stalls"], nlohmann::json({1, 1, 0}));
  EXPECT_EQ(r["join"], 1500);
  EXPECT_DOUBLE_EQ(r["low"].get<double>(), 30);
  // Before the first once-a-second read there is no lowest rate.
  HealthSampler fresh;
  fresh.step(0.016, true, 60, 0, 0);
  EXPECT_TRUE(fresh.report_numbers()["low"].is_null());
  EXPECT_EQ(fresh.report_numbers()["join"], 0);
}

}  // namespace
}  // namespace kiv

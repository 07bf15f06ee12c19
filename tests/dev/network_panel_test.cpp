// The Network panel's arithmetic on a fake clock: the 95th percentile and jitter of the pings,
// seconds scaled by their real length, the payload rows before the first second, the graphs'
// least tops and the silence that empties the server's figures.
#include <gtest/gtest.h>

#include "dev/net_chart.h"
#include "dev/network.h"
#include "platform/clock.h"

namespace kiv {
namespace {

using nlohmann::json;

struct FakeClock {
  FakeClock() {
    Clock::set_source([this] { return us; });
  }
  ~FakeClock() { Clock::reset_source(); }
  void ms(double n) { us += std::uint64_t(n * 1000); }
  std::uint64_t us = 5'000'000;
};

TEST(NetworkPanel, PercentileAndJitter) {
  struct Case {
    std::vector<double> values;
    double p95;
  };
  std::vector<double> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(i * 10);
  const std::vector<Case> cases = {
      {{}, -1},       {{42}, 42},
      {twenty, 190},  // the 19th smallest of 20
      {{5, 1, 3}, 5}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 20},
  };
  for (const Case& c : cases) EXPECT_EQ(NetworkPanel::p95(c.values), c.p95) << c.values.size();
  EXPECT_EQ(NetChart::ms_text(NetworkPanel::p95({})), "—");

  FakeClock clock;
  NetworkPanel panel;
  panel.start();
  panel.opened();
  EXPECT_EQ(panel.jitter(), -1);
  panel.pong(10, json::object());
  EXPECT_EQ(panel.jitter(), -1);
  panel.pong(30, json::object());
  panel.pong(20, json::object());
  EXPECT_DOUBLE_EQ(panel.jitter(), 15);
  // Only the last 60 samples are kept.
  for (int i = 0; i < 70; ++i) panel.pong(i, json::object());
  EXPECT_EQ(panel.samples.size(), NetworkPanel::WINDOW);
  EXPECT_EQ(panel.samples.front(), 10);
  panel.shut();
}

TEST(NetworkPanel, SecondsScaleByTheirLengthAndSilenceEmptiesTheServerFigures) {
  FakeClock clock;
  NetworkPanel panel;
  panel.start();
  panel.opened();
  panel.pong(12, {{"queue", 300}, {"tick", 16.7}});
  const NetChart* chart = nullptr;
  for (const auto& c : panel.box->children())
    if (auto* n = dynamic_cast<const NetChart*>(c.get())) chart = n;
  ASSERT_NE(chart, nullptr);
  // Before the first second: dashes; small pings and traffic keep the least tops.
  EXPECT_EQ(chart->view().payload[0].first, "—");
  EXPECT_EQ(chart->view().ping, "12.0 ms");
  EXPECT_EQ(chart->view().ping_top, 50);
  EXPECT_EQ(chart->view().traffic_top, 1000);
  EXPECT_EQ(DevType::bytes(std::int64_t(chart->view().traffic_top)), "1.0 KB");

  for (int i = 0; i < 10; ++i) panel.packet(0, 100);
  panel.packet(1, 50);
  panel.packet(7, 50);  // no such direction: ignored
  panel.tick(0.016);
  // A second stretched to 1.25 s by a slow frame scales its counts by 0.8.
  clock.ms(1250);
  panel.tick(1.25);
  ASSERT_EQ(panel.rates.size(), 3u);
  EXPECT_DOUBLE_EQ(panel.rates[0], 800);
  EXPECT_EQ(panel.frequency[0], 8);
  EXPECT_DOUBLE_EQ(panel.rates[1], 40);
  EXPECT_EQ(panel.frequency[2], 0);
  EXPECT_EQ(panel.history[0].size(), 1u);
  EXPECT_EQ(chart->view().payload[0].first, "800 B/s");
  EXPECT_EQ(chart->view().payload[0].second, "8");
  EXPECT_EQ(panel.server.value("queue", 0), 300);

  // No pong for more than 3.5 s: "No reply", and at the next second the server's figures go.
  clock.ms(2000);
  panel.tick(2);
  EXPECT_EQ(chart->view().ping, "12.0 ms");
  clock.ms(1600);
  panel.tick(1.6);
  EXPECT_EQ(chart->view().ping, "No reply");
  EXPECT_TRUE(panel.server.empty());
  EXPECT_EQ(chart->view().pairs[1][1].value, "—");
  panel.shut();
}

}  // namespace
}  // namespace kiv

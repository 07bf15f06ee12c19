// The client log ring: repeats merge, the ring trims in batches, printed lines take their level
// from the engine and their text, and the counters behave as the Console reads them.
#include "dev/log_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kiv {
namespace {

TEST(LogRing, RepeatsMergeBySourceAndTextKeepingTheFirstLevel) {
  LogRing ring;
  double t = 100;
  ring.set_clock([&] { return t; });
  ring.add("print", "hello");
  t = 105;
  ring.add("error", "hello");            // a repeat with another level merges and keeps "print"
  ring.add("print", "hello", "server");  // same text from another source: a new line
  const auto before = ring.copy();
  ring.add("print", "hello", "server", "", 3, 200);  // a pushed repeat with its own time
  const auto lines = ring.copy();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "print");
  EXPECT_EQ(lines[0].count, 2);
  EXPECT_EQ(lines[0].time, 105);
  EXPECT_EQ(lines[1].from, "server");
  EXPECT_EQ(lines[1].count, 4);
  EXPECT_EQ(lines[1].time, 200);
  EXPECT_EQ(before[1].count, 1) << "a copy changed after it was taken";
  EXPECT_EQ(ring.total(), 6u);
  EXPECT_EQ(ring.errors(), 1u);

  // A pushed line with time 0 takes the time of its arrival.
  t = 300;
  ring.add("warn", "pushed", "bridge", "", 1, 0);
  EXPECT_EQ(ring.newest()->time, 300);

  ring.clear();
  EXPECT_TRUE(ring.copy().empty());
  EXPECT_EQ(ring.total(), 7u);
  EXPECT_EQ(ring.errors(), 0u);
}

TEST(LogRing, TrimsToTheNewestMaxOnceTwoHundredPastIt) {
  LogRing ring;
  for (std::size_t i = 0; i < LogRing::MAX + LogRing::SLACK; ++i) ring.add("print", std::to_string(i));
  EXPECT_EQ(ring.copy().size(), LogRing::MAX + LogRing::SLACK);
  ring.add("print", "one more");
  const auto lines = ring.copy();
  ASSERT_EQ(lines.size(), LogRing::MAX);
  EXPECT_EQ(lines.back().text, "one more");
  EXPECT_EQ(lines.front().text, std::to_string(LogRing::SLACK + 1));
}

TEST(LogRing, EngineLinesTakeTheirLevelFromTheEngineAndTheirText) {
  struct Case {
    log::Level level;
    const char* line;
    const char* level_now;  // nullptr: dropped
    const char* text;
  };
  const Case cases[] = {
      {log::Level::print, "plain  \n", "print", "plain"},
      {log::Level::print, "  lead stays", "print", "  lead stays"},
      {log::Level::print, " \t\n", nullptr, ""},
      {log::Level::print, "DOWNLOAD asset/1: no such file", "warn", "DOWNLOAD asset/1: no such file"},
      {log::Level::print, "HITCH 300 ms", "warn", "HITCH 300 ms"},
      {log::Level::print, "scripts missing: Foo", "warn", "scripts missing: Foo"},
      {log::Level::warning, "careful", "warn", "careful"},
      {log::Level::error, "broken", "error", "broken"},
  };
  for (const Case& c : cases) {
    LogRing ring;
    ring.hear(c.level, c.line);
    const auto lines = ring.copy();
    if (!c.level_now) {
      EXPECT_TRUE(lines.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].level, c.level_now) << c.line;
    EXPECT_EQ(lines[0].text, c.text);
    EXPECT_EQ(lines[0].from, "client");
  }
}

TEST(LogRing, AsAHookItHearsEveryThreadUntilItGoes) {
  log::set_quiet(true);
  auto ring = std::make_unique<LogRing>();
  ring->hook();
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([k] {
      for (int i = 0; i < 100; ++i) log::print("line " + std::to_string(k) + " " + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ring->total(), 400u);
  ring.reset();
  log::print("after the ring went");  // must not reach the freed ring
  log::set_quiet(false);
}

}  // namespace
}  // namespace kiv

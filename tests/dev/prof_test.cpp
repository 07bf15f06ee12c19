// The MicroProfiler's recording without a game: frames and cuts, pausing, the trim, sums, the
// server clock's alignment, the summary and the saved page.
#include "dev/prof.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dev/dev_host.h"
#include "dev/prof_rec.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kiv {
namespace {

using nlohmann::json;

struct FakeClock {
  std::uint64_t t = 5'000'000;
  FakeClock() {
    Clock::set_source([this] { return t; });
  }
  ~FakeClock() { Clock::reset_source(); }
};

// A recorder's lane with one chunk of the given records.
void chunk(ProfRec& r, std::string_view lane, std::vector<std::string> labels,
           std::vector<std::int32_t> records, std::int64_t shift = 0) {
  ProfRec::Lane& l = r.lane(lane);
  for (auto& t : labels) l.id(t);
  l.take(std::move(records), shift);
}

TEST(ProfSums, OwnTimeSubtractsNestedSpansAndNeverGoesNegative) {
  FakeClock clock;
  ProfRec r;
  // J9 [0, 100) holds J14 [10, 40) which holds J25 [12, 20); then J15 [40, 100). A broken
  // child longer than its parent makes the parent's own time 0, not negative; an unknown
  // label stays out of the sums.
  chunk(r, "main thread", {"J9", "J14", "J25", "J15", "short"},
        {2, 12, 8, 2, 1, 10, 30, 1, 3, 40, 60, 1, 0, 0, 100, 0, 4, 200, 50, 1, 4, 200, 10, 0, 99, 0, 5, 0},
        1000);
  auto s = Prof::sums(r, 0);
  struct Want {
    const char* key;
    std::int64_t sum, own, most, n, at;
  } want[] = {{"main thread/J9", 100, 10, 100, 1, 1000},
              {"main thread/J14", 30, 22, 30, 1, 1010},
              {"main thread/J25", 8, 8, 8, 1, 1012},
              {"main thread/J15", 60, 60, 60, 1, 1040},
              {"main thread/short", 60, 50, 50, 2, 1200}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.key);
    ASSERT_TRUE(s.contains(w.key));
    const Prof::Total& t = s[w.key];
    EXPECT_EQ(t.sum, w.sum);
    EXPECT_EQ(t.own, w.own);
    EXPECT_EQ(t.most, w.most);
    EXPECT_EQ(t.n, w.n);
    EXPECT_EQ(t.at, w.at);
  }
  // "short" at depth 0 lasting 10 holds a depth-1 span of 50: own 0 for it.
  EXPECT_EQ(s.size(), 5u);
  // A later span of equal length wins "at"; chunks ending before `since` are left out.
  chunk(r, "physics", {"J10"}, {0, 5, 7, 0, 0, 9, 7, 0});
  s = Prof::sums(r, 0);
  EXPECT_EQ(s["physics/J10"].at, 9);
  EXPECT_TRUE(Prof::sums(r, 100000).empty());
}

TEST(ProfSums, ServerOffsetBecomesTheDriftOnlyBeyondHalfTheRoundTrip) {
  // Asked at 1,000 and answered at 11,000 (10 ms): half the round trip is 5 ms.
  const double unix = 1e15;
  const std::int64_t zero = 0;
  struct Case {
    double ahead_ms, want_ms;
  } cases[] = {{3, 0}, {-3, 0}, {8, 8}, {-8, -8}};
  for (const auto& c : cases) {
    const double now = unix + 6000 + c.ahead_ms * 1000;  // the midpoint is 6,000
    EXPECT_DOUBLE_EQ(Prof::offset(now, unix, zero, 1000, 11000), c.want_ms * 1000) << c.ahead_ms;
  }
}

TEST(ProfRecording, FramesCutTheLanesAndPausingThrowsLocalSpansAway) {
  FakeClock clock;
  Prof p;
  p.opened();  // no host: nothing traced, nothing hooked
  ASSERT_TRUE(p.rec);
  EXPECT_EQ(DevHost::rec, p.rec);
  for (int i = 0; i < 3; ++i) {
    p.frame_step();
    clock.t += 1000;
    p.rec->main->next("J14");
    clock.t += 1000;
    p.frame_end();
  }
  p.frame_step();
  ASSERT_EQ(p.frames.size(), 3u);
  EXPECT_EQ(p.frames[1].second, 2000);
  EXPECT_EQ(p.rec->main->chunks.size(), 3u);
  p.hold(true);
  p.rec->main->next("J14");
  clock.t += 1000;
  p.frame_step();
  EXPECT_EQ(p.frames.size(), 3u);
  EXPECT_TRUE(p.rec->main->raw.empty());
  // A one-frame summary has one value for the middle, the 95th and the longest.
  json s = p.summary();
  EXPECT_EQ(s["frames"], 3);
  EXPECT_DOUBLE_EQ(s["middle"].get<double>(), 2.0);
  ASSERT_TRUE(s["lanes"].contains("main thread"));
  EXPECT_NE(s["lanes"]["main thread"][0].get<std::string>().find("J"), std::string::npos);
  p.shut();
  EXPECT_FALSE(DevHost::rec);
  EXPECT_TRUE(p.frames.empty());
}

TEST(ProfRecording, The661stFrameDropsTheOldestSixty) {
  FakeClock clock;
  Prof p;
  p.opened();
  for (std::size_t i = 0; i <= Prof::N + Prof::TRIM + 1; ++i) {
    p.frame_step();
    p.rec->main->next("J14");
    clock.t += 100;
  }
  EXPECT_EQ(p.frames.size(), Prof::N + 1);
  EXPECT_GE(p.rec->main->chunks.front().end, p.frames.front().first);
  p.shut();
}

TEST(ProfRecording, PushesAreShapeChecked) {
  FakeClock clock;
  Prof p;
  p.opened();
  const double base = p.rec->unix;
  json push = {
      {"lanes",
       {{"server", {{"base", base}, {"spans", {0, 10, 5, 0, 1, 20, 5, 0}}, {"labels", {"recv ping"}}}},
        {"bad", {{"base", base}, {"spans", {0, "x", 5, 0}}, {"labels", {"a"}}}},
        {"no base", {{"spans", {0, 1, 2, 0}}}}}},
      {"first", true}};
  p.hear("server", push);
  ASSERT_EQ(p.rec->find("server")->chunks.size(), 1u);
  EXPECT_EQ(p.rec->find("server")->labels, (std::vector<std::string>{"recv ping"}));
  EXPECT_EQ(p.rec->find("bad"), nullptr);
  EXPECT_EQ(p.rec->find("no base"), nullptr);
  // A record naming a label never delivered reads "?" and is left out of the sums.
  EXPECT_EQ(p.rec->find("server")->text(1), "?");
  EXPECT_EQ(Prof::sums(*p.rec, 0).count("server/?"), 0u);
  p.shut();
}

TEST(ProfExport, ThePageEscapesEveryTextInItsScript) {
  json data = {{"lanes", json::array({{{"name", "server"},
                                       {"labels", {"</script><b>&", "line\u2028break\u2029"}},
                                       {"chunks", json::array({json::array({0, {0, 1, 2, 0}})})}}})}};
  const std::string page = Prof::page(data);
  const auto at = page.find("const DATA = ");
  ASSERT_NE(at, std::string::npos);
  const auto end = page.find(";\n", at);
  const std::string inserted = page.substr(at + 13, end - at - 13);
  EXPECT_EQ(inserted.find('<'), std::string::npos);
  EXPECT_EQ(inserted.find('>'), std::string::npos);
  EXPECT_EQ(inserted.find('&'), std::string::npos);
  EXPECT_EQ(inserted.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(inserted.find("\xE2\x80\xA9"), std::string::npos);
  // Parsed back, the texts are what they were.
  const json back = json::parse(inserted, nullptr, false);
  ASSERT_FALSE(back.is_discarded());
  EXPECT_EQ(back, data);
  // The script block is closed once only: by the page itself.
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
}

TEST(ProfExport, SaveWritesAParsablePageUnderTheFixedName) {
  FakeClock clock;
  Prof p;
  p.opened();
  p.frame_step();
  p.rec->main->next("J14");
  clock.t += 500;
  p.frame_step();
  const std::string path = p.save();
  ASSERT_FALSE(path.empty()) << p.made;
  const std::filesystem::path file(path);
  EXPECT_EQ(file.parent_path(), Files::user_dir() / "profiles");
  EXPECT_EQ(file.filename().string().rfind("micro-", 0), 0u);
  EXPECT_EQ(file.extension(), ".html");
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string page = ss.str();
  const auto at = page.find("const DATA = ");
  const json back = json::parse(page.substr(at + 13, page.find(";\n", at) - at - 13), nullptr, false);
  ASSERT_TRUE(back.is_object());
  std::vector<std::string> keys;
  for (auto it = back.begin(); it != back.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(back["frames"], json({p.frames[0].first, p.frames[0].second}));
  EXPECT_EQ(back["lanes"][0]["name"], "main thread");
  EXPECT_EQ(back["title"].get<std::string>().rfind("KIV ", 0), 0u);
  EXPECT_EQ(p.made, path);
  p.shut();
  // The folder stays bounded however often the tools save.
  for (std::size_t i = 0; i < Prof::MOST_FILES + 5; ++i)
    std::ofstream(Files::user_dir() / "profiles" / ("micro-x" + std::to_string(i) + ".html")) << "x";
  Prof::file("micro", "html");
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Files::user_dir() / "profiles"))
    ++n;
  EXPECT_LT(n, Prof::MOST_FILES);
}

}  // namespace
}  // namespace kiv

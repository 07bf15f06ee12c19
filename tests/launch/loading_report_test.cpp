// The loading log's text from a fixed record: the steps table, the job and host rules, the
// around lines, and the log lines on screen (newest 30, no stacks) and in the copy (all, with
// stacks), each masked.
#include "launch/loading_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

// Drops the red flag, so a test of the colour has to look at the LoadingLine itself.
std::vector<std::string> texts(const std::vector<LoadingLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Compares whole lines, so a match also covers spacing and units, but it says nothing about where
// the line stands.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Times are in milliseconds and keyed by step index, and the earliest start is the zero of the
// table. With now at 5000 the load has run 4.0 s. A step before the current one without an entry
// counts as skipped.
LoadingFacts base() {
  LoadingFacts x;
  x.build = "1.2.3";
  x.times = {{0, 1000}, {2, 3500}};  // Server, then Map; Files was passed over
  x.at = 2;
  x.now = 5000;
  x.far = {40, 100};
  x.server = "https://pat:pw@play.example:4443/game?x=1";
  x.place = 77;
  x.job = "a1-b2";
  x.socket = "open";
  x.ping = 41.6;
  x.received = 900;
  x.quic_received = 100;
  x.sent = 50;
  x.fps = 59.7;
  x.frame_ms = 16.75;
  x.memory = 321;
  x.people = {"Tess"};
  return x;
}

TEST(LoadingReport, TheHeadAndTheStepsTable) {
  auto lines = texts(LoadingReport::lines(base(), false));
  EXPECT_EQ(lines[0], "Kiv 1.2.3    Loading 4.0 s    F9 Close    Ctrl+C Copy all");
  // The user name, password, path and query of the server address must not reach the report;
  // scheme, host and port are all that remain.
  EXPECT_EQ(lines[1], "https://play.example:4443    Place 77    Job a1-b2");
  EXPECT_EQ(lines[3], "Step              Start      Time   Remaining");
  // A step lasts until the next one that has a start: Server runs from 1000 to 3500, which is 2.50
  // s.
  EXPECT_EQ(lines[4], "Server           0.00 s    2.50 s");
  EXPECT_EQ(lines[5], "Files          skipped");
  // The current step runs until now, 5000 - 3500 = 1.50 s, and what is left is the total less the
  // done part, 100 - 40 = 60.
  EXPECT_EQ(lines[6], "Map              2.50 s    1.50 s   60 cells left");
  EXPECT_EQ(lines[7], "Character      waiting");
  EXPECT_EQ(lines[8], "Surroundings   waiting");
  EXPECT_TRUE(has(lines, "WebSocket open   QUIC -   Ping 42 ms"));
  // received leaves the QUIC bytes out, so the line adds them: 900 + 100 = 1000.
  EXPECT_TRUE(has(lines, "Received 1000 B (100 QUIC)   Sent 50 B"));
  EXPECT_TRUE(has(lines, "60 FPS   Frame 16.8 ms   Memory 321 MiB"));
  EXPECT_TRUE(has(lines, "Assets   0 pending   - unpacking   - queued   0 lost   0 failed reads"));
  EXPECT_EQ(lines.back(), "Log    Newest first");
  // Without numbers the current step is "loading"; no ping yet and no place show "-".
  LoadingFacts x = base();
  x.far.clear();
  x.ping = 0;
  x.place = 0;
  x.server = "ws://127.0.0.1:9";
  lines = texts(LoadingReport::lines(x, true));
  // A WebSocket address is shown with the matching web scheme, so ws becomes http.
  EXPECT_EQ(lines[1], "http://127.0.0.1:9    Place -    Job a1-b2");
  EXPECT_EQ(lines[6], "Map              2.50 s    1.50 s   loading");
  EXPECT_TRUE(has(lines, "WebSocket open   QUIC -   Ping -"));
  EXPECT_EQ(lines.back(), "Log");
}

TEST(LoadingReport, AJobIdIsShownOnlyWhenItIsPlainAndNotPrivate) {
  struct Case {
    const char* job;
    const char* shown;
  } cases[] = {{"a1-b2", "a1-b2"}, {"0abc", "0abc"},  // "j" goes before it
               {"job.1", "-"},     {"job 1", "-"},   {"", "-"}, {"token-1", "-"}, {"x@y", "-"}, {"-", "-"}};
  // Letters, digits and hyphens are plain; a dot, a space or an @ is not. "token-1" passes that
  // rule but holds a private word, so it is hidden as well.
  for (const auto& c : cases) EXPECT_EQ(LoadingReport::job(c.job), c.shown) << c.job;
}

TEST(LoadingReport, TheSurroundingsStepAddsItsSettleTest) {
  LoadingFacts x = base();
  x.times[4] = 4500;
  x.at = 4;
  x.far = {7, 10};
  x.own = 1, x.cells = 2, x.near = 3, x.calm = 4;
  x.since = 2.25, x.still = 0.5, x.rough = 0.25;
  auto lines = texts(LoadingReport::lines(x, false));
  EXPECT_EQ(lines[6], "Map              2.50 s    1.00 s");  // until the next step that has a start
  EXPECT_EQ(lines[7], "Character      skipped");
  EXPECT_EQ(lines[8], "Surroundings     3.50 s    0.50 s   3 items left");
  // 2.25 lies exactly between two printed values and is rounded to the even digit, 2.2. In the
  // same way 0.25 gives 0.2 below, while 16.75 gives 16.8 in the head.
  EXPECT_EQ(lines[9], "Interface 1   Cells 2   Things 3   2.2 / 20.0 s");
  EXPECT_EQ(lines[10], "Still 0.5 / 3.0 s   Calm 4 / 5 frames   Rough 0.2 / 1.5 s");
}

TEST(LoadingReport, TheStoreLinesShowOnlyWithAStore) {
  LoadingFacts x = base();
  auto lines = texts(LoadingReport::lines(x, false));
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  for (const auto& l : lines) EXPECT_NE(l.rfind("Store", 0), 0u) << l;
  x.store = LoadingFacts::StoreFacts{
      3, 5, 1, 2, 4, {{"data/world.bin", 1500, -1, 2500000, 0.5}, {"asset/Tess-hat", 10, 20, 999, 1}}};
  lines = texts(LoadingReport::lines(x, false));
  EXPECT_TRUE(has(lines, "Store    0 active   5 queued   1 missing   2 damaged   4 retries"));
  // A total of -1 means the size is not known yet and prints as "?".
  EXPECT_TRUE(has(lines, "data/world.bin   1500 / ? B   2.5 MB/s   idle 0.5 s"));
  // Names are masked inside paths too, since an asset's name can hold a player's.
  EXPECT_TRUE(has(lines, "asset/[player]-hat   10 / 20 B   999 B/s   idle 1.0 s"));
}

TEST(LoadingReport, LogLinesOnScreenAndInTheCopyAreMasked) {
  LoadingFacts x = base();
  x.zone = 3600;
  // 00:00:10 UTC, shown an hour later.
  x.log = {{"info", "TESS joined", 1, 10, "client", "at main"},
           {"error", "the token was refused", 3, 11, "client", ""},
           {"info", "hello from the server", 1, 12, "server", ""},
           {"warn", "slow", 1, 13, "bridge", ""},
           {"info", "loaded", 1, 14, "scripts", "a secret place\nline 2"}};
  auto copy = LoadingReport::lines(x, true);
  auto all = texts(copy);
  // The log is the last part of the report, so its five rows are found from the end, whatever the
  // length of the head.
  const std::size_t at = all.size() - 5;
  EXPECT_EQ(all[at - 1], "Log");
  // "TESS" is masked although people holds "Tess", so names match in any case. The stack shares
  // its entry's row, after a line break.
  EXPECT_EQ(all[at], "01:00:10  info  [player] joined\nat main");
  EXPECT_EQ(all[at + 1], "01:00:11  error x3  [private]");
  EXPECT_TRUE(copy[at + 1].red);
  EXPECT_FALSE(copy[at].red);
  // The text itself is harmless here; the row is hidden because it comes from the server. The
  // bridge row below is hidden by its source too.
  EXPECT_EQ(all[at + 2], "01:00:12  info  [private]");
  EXPECT_EQ(all[at + 3], "01:00:13  warn  [private]");
  EXPECT_EQ(all[at + 4], "01:00:14  info  [private]");  // a private stack hides its line too
  // On screen: newest first, without stacks.
  auto shown = texts(LoadingReport::lines(x, false));
  // The same entry is readable on screen, because the stack that holds the private word is not
  // part of this view.
  EXPECT_EQ(shown[shown.size() - 5], "01:00:14  info  loaded");
  EXPECT_EQ(shown.back(), "01:00:10  info  [player] joined");
  // Only the newest 30 are shown; the copy keeps all of them.
  x.log.clear();
  for (int i = 0; i < 45; ++i) x.log.push_back({"info", "line " + std::to_string(i), 1, 0, "client", ""});
  shown = texts(LoadingReport::lines(x, false));
  all = texts(LoadingReport::lines(x, true));
  EXPECT_EQ(shown.back(), "01:00:00  info  line 15");
  EXPECT_EQ(all.back(), "01:00:00  info  line 44");
  EXPECT_EQ(all.size() - shown.size(), 15u);
}

TEST(LoadingReport, HostAndByteTexts) {
  EXPECT_EQ(LoadingReport::host("http://u@h:1/p"), "h:1");
  EXPECT_EQ(LoadingReport::host("h2#x"), "h2");
  // The user part ends at the last @, not the first; cutting at the first would leave "b@c" and
  // show part of a login.
  EXPECT_EQ(LoadingReport::host("https://a@b@c?q"), "c");
  EXPECT_EQ(LoadingReport::bytes(999), "999 B");
  // Units step by 1000, not 1024, and 1000 itself already takes the larger unit.
  EXPECT_EQ(LoadingReport::bytes(1000), "1.0 KB");
  EXPECT_EQ(LoadingReport::bytes(1.5e6), "1.5 MB");
}

}  // namespace
}  // namespace kiv

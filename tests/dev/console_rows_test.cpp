// The Console's row builders over small fixtures: grouping of the log, the sorted traffic table
// with its two fixed rows on top, server jobs without steps, missing API counted by repeats,
// failed downloads by their last reason, and pushed text kept plain and bounded.
#include "dev/console_rows.h"

#include <gtest/gtest.h>

#include "dev/tap.h"

namespace kiv {
namespace {

using nlohmann::json;

// Builds one log line. The time is in seconds, so 10 shows as 00:00:10 without a zone, and `n` is
// how often the line repeated.
ClientLogLine line(std::string level, std::string text, std::string from, double time, std::int64_t n = 1,
                   std::string stack = "") {
  ClientLogLine l;
  l.level = std::move(level);
  l.text = std::move(text);
  l.from = std::move(from);
  l.time = time;
  l.count = n;
  l.stack = std::move(stack);
  return l;
}

// The texts of one column, in row order. A row with too few cells gives "?", so it shows up as a
// mismatch instead of a read past the end.
std::vector<std::string> column(const std::vector<ConsoleRow>& rows, std::size_t c) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(c < r.cells.size() ? r.cells[c].text : "?");
  return out;
}

TEST(ConsoleRows, LogRowsSortFilterHideAndGroup) {
  const std::vector<ClientLogLine> lines = {
      line("info", "joined", "client", 30),
      line("error", "boom\nat line 3", "server", 10, 1, "stack here"),
      line("warn", "same text", "bridge", 20, 2),
      line("print", "same text", "client", 25, 3),
  };
  auto all = ConsoleRows::logs(lines, "", {}, false, 3600);
  // In time order; the time shifted by the zone; newlines shown as two spaces.
  EXPECT_EQ(column(all, 4),
            (std::vector<std::string>{"boom  at line 3", "same text", "same text", "joined"}));
  // 10 s plus the zone's 3600 s is 3610 s, hence 01:00:10.
  EXPECT_EQ(all[0].cells[0].text, "01:00:10");
  // Only the cell is flattened; the row's own text keeps its line breaks and has the stack
  // appended.
  EXPECT_EQ(all[0].text, "boom\nat line 3\nstack here");
  // The count is shown for repeats only: 2 gives "2", a single line gives an empty cell.
  EXPECT_EQ(all[1].cells[3].text, "2");
  EXPECT_EQ(all[3].cells[3].text, "");
  // The filter ignores case: "BOOM" finds "boom".
  EXPECT_EQ(ConsoleRows::logs(lines, "BOOM", {}, false, 0).size(), 1u);
  // One hidden set takes both sources and levels. Without "client" the server and bridge lines
  // remain; without "error" and "warn" the info and print lines do.
  EXPECT_EQ(ConsoleRows::logs(lines, "", {"client"}, false, 0).size(), 2u);
  EXPECT_EQ(ConsoleRows::logs(lines, "", {"error", "warn"}, false, 0).size(), 2u);
  // Grouping merges equal texts of different sources, summing their counts.
  auto grouped = ConsoleRows::logs(lines, "", {}, true, 0);
  ASSERT_EQ(grouped.size(), 3u);
  // The bridge's 2 and the client's 3 add up to 5, although one is a warning and the other a
  // print. The merged row stays second, after the line at 10 s.
  EXPECT_EQ(grouped[1].n, 5);
  EXPECT_EQ(grouped[1].cells[3].text, "5");
}

TEST(ConsoleRows, NetworkRowsPutPingAndGapsFirstUnderTheDefaultSort) {
  // Without a tap there are no rows, not even the two fixed ones.
  EXPECT_TRUE(ConsoleRows::network(nullptr, false, {}, 20, 18).empty());
  TrafficTap tap(0);
  for (int i = 0; i < 5; ++i) tap.take(nullptr, {{"t", "s"}}, 5000);
  tap.sent("inp", 30);
  tap.tick(1000);
  auto rows = ConsoleRows::network(&tap, false, json{{"net", {{"<s", {4, 900}}}}}, 20, 18);
  // Falling by column 3: 25000 for the incoming type and its total, then the bridge's 900, then 30
  // for what was sent. Ping and gaps stay above them all.
  ConsoleRows::sort(rows, 3, true);
  EXPECT_EQ(column(rows, 0), (std::vector<std::string>{"app ping", "gaps", "client <- server", "all in",
                                                       "bridge <- server", "client -> server", "all out"}));
  // Five messages of 5000 bytes make 25000 here, and 25000 / 5 gives the 5000 in the next column.
  EXPECT_EQ(rows[2].cells[3].text, "25000");
  EXPECT_EQ(rows[2].cells[4].text, "5000");
  EXPECT_EQ(rows[2].cells[6].text, "positions from the server");
  EXPECT_EQ(rows[4].cells[5].text, "");  // no third value: no ms/s
  EXPECT_EQ(rows[0].cells[6].text, "20.0 ms   clock best 18.0 ms");
  // Bridged, the client's lines lead to the bridge.
  EXPECT_EQ(ConsoleRows::network(&tap, true, {}, 0, 0)[0].cells[0].text, "client <- bridge");
}

TEST(ConsoleRows, JobsScriptsAndMemoryFromTheServersStatistics) {
  EXPECT_TRUE(ConsoleRows::jobs(json::object()).empty());
  const json server = {{"jobs",
                        {{"positions", {{"ms", 0}, {"hz", 0}, {"avg", 1}, {"max", 2}}},
                         {"tick", {{"ms", 120}, {"hz", 60}, {"avg", 2}, {"max", 4.5}}},
                         {"model", {{"ms", 60}, {"hz", 30}, {"avg", 2}, {"max", 3}}}}},
                       {"memory", {{"rss", 2000000}}},
                       {"cells", 6}};
  auto jobs = ConsoleRows::jobs(server);
  // The json object holds its keys alphabetically (model, positions, tick), so this order is the
  // builder's own.
  EXPECT_EQ(column(jobs, 0), (std::vector<std::string>{"Total tick", "DataModel", "Send positions"}));
  // 120 ms of work in a second is 12 percent of it. The fixture agrees with itself: 60 steps of 2
  // ms make 120 ms.
  EXPECT_EQ(column(jobs[0].cells.size() ? jobs : jobs, 1)[0], "12.00");
  // No steps: no per-step figures.
  EXPECT_EQ(jobs[2].cells[3].text, "—");
  EXPECT_EQ(jobs[2].cells[4].text, "—");

  const std::map<std::string, json> records = {{"server:Door", {{"name", "Door"}, {"side", "server"}}}};
  auto scripts = ConsoleRows::scripts(
      records, server, {line("error", "Door: oops", "server", 1, 2), line("error", "Door", "client", 1)});
  ASSERT_EQ(scripts.size(), 2u);
  // Only the server's error counts, with its 2 repeats. The client's line also names Door, but the
  // record is for the server side; counting it would give 3.
  EXPECT_EQ(scripts[0].cells[4].text, "2");
  EXPECT_EQ(scripts[0].cells[5].text, "the VM does not measure single scripts yet");
  EXPECT_EQ(scripts[1].cells[1].text, "DataModel step (scripts + engine)");
  // The average of the "model" job, which stands for all scripts together.
  EXPECT_EQ(scripts[1].cells[5].text, "2.00 ms/step, excluding replication");

  auto memory = ConsoleRows::memory(server, json::object());
  EXPECT_EQ(memory[0].cells[4].text, "unavailable in this build");
  // Megabytes are decimal here: 2000000 bytes are 2.0 MB, where units of 1048576 bytes would show
  // 1.9.
  EXPECT_EQ(memory[1].cells[2].text, "2.0 MB");
  EXPECT_EQ(memory.back().cells[1].text, "Cells");
  EXPECT_EQ(memory.back().cells[4].text, "pieces of the map that physics has loaded");
}

TEST(ConsoleRows, MissingApiAndFailedDownloadsFromTheLog) {
  const std::vector<ClientLogLine> lines = {
      line("warn", "missing: Workspace.Raycast x3", "scripts", 100, 2),
      line("warn", "missing: Players.Chat and missing: Workspace.Raycast", "scripts", 200),
      line("warn", "DOWNLOAD asset/mesh/123: 404, again in 5 s", "client", 1),
      line("warn", "DOWNLOAD asset/mesh/123: gone", "client", 2),
      line("warn", "DOWNLOAD asset/audio/9: slow, again in 2 s", "client", 3),
  };
  auto missing = ConsoleRows::missing(lines, 0);
  // One line can name several members, and a trailing "x3" is a count, not part of the name. The
  // member with 7 comes before the one with 1.
  EXPECT_EQ(column(missing, 0), (std::vector<std::string>{"Workspace.Raycast", "Players.Chat"}));
  EXPECT_EQ(missing[0].cells[1].text, "7");  // 3 × 2 repeats, then once more
  // The time of the first sighting, 100 s, not of the later one at 200 s.
  EXPECT_EQ(missing[0].cells[3].text, "00:01:40");
  auto assets = ConsoleRows::assets(lines);
  // Both mesh lines merge into one row that takes the later reason, "gone", so it counts as
  // failed. The audio file still has a retry ahead and is listed as "again".
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(column(assets, 0), (std::vector<std::string>{"failed", "again"}));
  EXPECT_EQ(assets[0].cells[1].text, "mesh");
  EXPECT_EQ(assets[0].cells[2].text, "123");
  EXPECT_EQ(assets[0].cells[4].text, "gone");
}

TEST(ConsoleRows, PushedTextStaysPlainAndBounded) {
  const std::string markup = "<font color=\"red\">x</font>\x1b[2J";
  const std::string shown = ConsoleRows::plain(json(markup + std::string(1000, 'a')));
  EXPECT_LE(shown.size(), ConsoleRows::CELL_MOST + 8);
  // The escape byte must not survive, or pushed text could carry terminal sequences.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(ConsoleRows::plain(json(42)), "42");
  // A row sorts by its key, not its text: "9" below "10".
  std::vector<ConsoleRow> rows(2);
  rows[0].cells = {"9"};
  rows[0].key = {{0, 9}};
  rows[1].cells = {"10"};
  rows[1].key = {{0, 10}};
  ConsoleRows::sort(rows, 0, false);
  EXPECT_EQ(rows[0].cells[0].text, "9");
}

}  // namespace
}  // namespace kiv

// The launcher's own logic without a network: the settle test under a fake clock, the project
// list's order, addresses of server rows, picture paths and the direct server's name.
#include "launch/launch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assets.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "place/place.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/log.h"

namespace kiv {
namespace {

using nlohmann::json;

// Drives Launch::settled() without a display, a network or real waiting. SetUp makes the fixture's
// own microsecond counter the source of Clock and answers launch.counting from the queue of
// counts; frame() then moves time on and runs one settle test. Both lambdas hold this fixture's
// pointer, so TearDown has to reset the global clock source before the fixture is destroyed.
class Settle : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::set_source([this] { return usec; });
    launch.counting = [this] { return counts.empty() ? Launch::Counts{} : counts.front(); };
    // Matches the start of the fake clock, so the first frame is measured as the milliseconds
    // given to it and not as a jump from zero to one second.
    launch.seen = usec;
  }
  void TearDown() override { Clock::reset_source(); }
  // One test after `ms` of fake time; the next queued count is used, the last one repeats.
  bool frame(double ms) {
    // The clock moves before settled() runs, so even the first call sees a frame of the asked
    // length: frame(16) adds 16000 microseconds.
    usec += static_cast<std::uint64_t>(ms * 1000);
    bool end = launch.settled();
    // Dropped only after the test, which reads the front entry. The last entry has to stay,
    // because an empty queue answers with zero counts and would look like a finished load.
    if (counts.size() > 1) counts.erase(counts.begin());
    return end;
  }
  std::uint64_t usec = 1'000'000;
  std::vector<Launch::Counts> counts;
  Launch launch;
};

TEST_F(Settle, FiveSmoothEmptyFramesAreHere) {
  int n = 0;
  while (!frame(16)) ++n;
  EXPECT_EQ(n, 4);  // the fifth ends it
  EXPECT_EQ(launch.ended, "here");
}

TEST_F(Settle, SlowEmptyFramesEndOnceTheyAddUpPastCalm) {
  double t = 0;
  while (!frame(100)) t += 0.1;
  EXPECT_EQ(launch.ended, "not smooth");
  // Frames of 100 ms are too slow to count as smooth, so time has to run past CALM instead. The
  // wait can overshoot by one frame of 0.1 s, and the bound of 0.15 leaves room for rounding.
  EXPECT_GT(launch.since, Launch::CALM);
  EXPECT_LT(launch.since, Launch::CALM + 0.15);
}

TEST_F(Settle, APendingCountThatDoesNotFallEndsAfterStill) {
  // A queue of one entry is never shortened by frame(), so three things stay pending on every
  // call.
  counts = {{0, 0, 3}};
  while (!frame(50)) {
  }
  EXPECT_EQ(launch.ended, "nothing more came");
  EXPECT_GT(launch.since, Launch::STILL);
  EXPECT_LT(launch.since, Launch::STILL + 0.2);
}

TEST_F(Settle, FallingCountsKeepItWaitingUntilTheLimit) {
  // A count that keeps falling and rising never stays still for STILL seconds and is never zero.
  for (int i = 0; i < 600; ++i) counts.push_back({i % 2 ? 1 : 2, 0, 0});
  // 600 counts at 50 ms a frame last 30 s. The queue has to outlast LIMIT: once it ran down, the
  // last count would repeat and the wait could end as "nothing more came".
  while (!frame(50)) {
  }
  EXPECT_EQ(launch.ended, "limit");
  EXPECT_GT(launch.since, Launch::LIMIT);
}

TEST_F(Settle, TheLineNamesThePendingCountsOnlyWhenSomethingWaits) {
  std::vector<std::string> lines;
  // Other log output is filtered out, since the check below expects exactly two lines.
  int hook = log::add_hook([&](log::Level, std::string_view l) {
    if (l.starts_with("LOADING")) lines.emplace_back(l);
  });
  counts = {{2, 0, 5}};
  while (!frame(50)) {
  }
  Launch quiet;
  // A second Launch with nothing pending gives the short form of the line. The fixture prepared
  // only its own launch, so this one needs its own counting and start time.
  quiet.counting = [] { return Launch::Counts{}; };
  quiet.seen = usec;
  // Here settled() runs before the clock moves, so the five calls see 0, 10, 20, 30 and 40 ms. The
  // fifth ends the wait, and 0.04 s prints as 0.0.
  for (int i = 0; i < 5 && !quiet.settled(); ++i) usec += 10000;
  // Removed before the checks: a failed ASSERT returns at once and would leave a hook that refers
  // to the destroyed vector.
  log::remove_hook(hook);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("LOADING around 3.")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(", nothing more came; not here: interface 2, cells 0, things 5"))
      << lines[0];
  EXPECT_EQ(lines[1], "LOADING around 0.0 s, here");
}

TEST_F(Settle, TheAroundBarCountsDownFromThePeak) {
  launch.at = 4;
  // The total rises from 4 to 6 before it falls to 2, so the bar's length has to come from the
  // highest count seen, not from the first or the latest.
  counts = {{0, 0, 4}, {0, 0, 6}, {0, 0, 2}};
  frame(16);
  frame(16);
  frame(16);
  auto f = launch.far();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], 4);  // peak 6, 2 left
  EXPECT_EQ(f[1], 6);
}

TEST(LaunchSteps, StepsOnlyMoveForwardAndAPassedStepHasNoTime) {
  Launch l;
  l.setup(nullptr);
  EXPECT_FALSE(l.loading_shows());
  l.step("map");  // a hidden screen opens at whichever step is asked for
  EXPECT_TRUE(l.loading_shows());
  EXPECT_FALSE(l.front_shows());
  EXPECT_EQ(l.at, 2);
  // "files" is step 1, behind "map" at 2, so asking for it changes nothing.
  l.step("files");
  EXPECT_EQ(l.at, 2);
  l.step("nonsense");
  EXPECT_EQ(l.at, 2);
  l.step("around");
  EXPECT_EQ(l.at, 4);
  // Going from 2 to 4 passes over step 3, which gets no entry in times. A missing entry is what
  // the loading report prints as "skipped".
  EXPECT_EQ(l.times.count(2), 1u);
  EXPECT_EQ(l.times.count(3), 0u);
  EXPECT_EQ(l.times.count(4), 1u);
  EXPECT_EQ(l.info()["loading"], "around");
  l.menu();
  EXPECT_EQ(l.at, -1);
  EXPECT_TRUE(l.front_shows());
  EXPECT_EQ(l.info()["loading"], "");
}

TEST(LaunchList, ThePrimaryProjectAndItsPublisherComeFirst) {
  Launch l;
  // Both levels are reordered: publisher b moves ahead of a because it holds "kiv", and inside b
  // "kiv" moves ahead of z.
  l.set_projects(json::parse(R"([
    {"id": "a", "name": "A", "projects": [{"id": "x"}, {"id": "y"}]},
    {"id": "b", "name": "B", "projects": [{"id": "z"}, {"id": "kiv"}]}])"));
  ASSERT_EQ(l.list.size(), 2u);
  EXPECT_EQ(l.list[0]["id"], "b");
  EXPECT_EQ(l.list[0]["projects"][0]["id"], "kiv");
  EXPECT_EQ(l.list[0]["projects"][1]["id"], "z");
  // Without it the hub's order stands; entries that are not objects are dropped.
  l.set_projects(json::parse(R"([{"id": "a", "projects": [{"id": "y"}, 7]}, "junk"])"));
  ASSERT_EQ(l.list.size(), 1u);
  EXPECT_EQ(l.list[0]["projects"].size(), 1u);
}

TEST(LaunchList, BestPrefersTheNotedJobAndSkipsFullServers) {
  Launch l;
  // 8 of 8 is full, 1 of 8 has room, and 50 with a max of 0 can still be chosen, because a max of
  // 0 sets no limit.
  json p = json::parse(R"({"servers": [{"job": "full", "players": 8, "max": 8},
                                       {"job": "one", "players": 1, "max": 8},
                                       {"job": "two", "players": 50, "max": 0}]})");
  // note is static and outlives any one Launch, so it is set before each group of lookups; a job
  // left over from elsewhere could otherwise decide the result.
  Launch::note = json::object();
  ASSERT_TRUE(l.best(&p));
  EXPECT_EQ((*l.best(&p))["job"], "one");
  Launch::note = {{"job", "two"}};
  EXPECT_EQ((*l.best(&p))["job"], "two");
  Launch::note = {{"job", "full"}};
  EXPECT_EQ((*l.best(&p))["job"], "one");
  Launch::note = json::object();
  json none = json::parse(R"({"servers": [{"job": "full", "players": 8, "max": 8}]})");
  EXPECT_EQ(l.best(&none), nullptr);
  // Numbers no integer holds count as absent (under the sanitizers a cast would fail the test).
  json huge = json::parse(R"({"servers": [{"job": "far", "players": 1e308, "max": -1e308},
                                          {"job": "odd", "players": 2.0, "max": 2.5}]})");
  // Casting a double outside the integer type's range is undefined behaviour in C++, so the range
  // has to be tested first. With players of 1e308 taken as absent, "far" has room even under a max
  // of 8.
  for (json max : {json(-1e308), json(8), json(1e19)}) {
    huge["servers"][0]["max"] = max;
    const json* b = l.best(&huge);
    ASSERT_NE(b, nullptr) << max;
    EXPECT_EQ((*b)["job"], "far") << max;
  }
}

TEST(LaunchList, ADeadProbeKeepsTheListButEmptiesItsServers) {
  Launch l;
  l.set_projects(
      json::parse(R"([{"id": "a", "projects": [{"id": "x", "players": 4, "servers": [{"job": "j"}]}]}])"));
  l.gone();
  EXPECT_EQ(l.state, "dead");
  EXPECT_EQ(l.list[0]["projects"][0]["players"], 0);
  EXPECT_TRUE(l.list[0]["projects"][0]["servers"].empty());
}

TEST(LaunchAddress, PortRowsUseTheHubsHostWithoutItsPort) {
  Launch l;
  struct Case {
    const char* hub;
    const char* at;
    const char* full;
  };
  for (const Case& c :
       std::vector<Case>{{"http://127.0.0.1:7800", ":7900/game", "http://127.0.0.1:7900/game"},
                         {"https://hub.example", ":443", "https://hub.example:443"},
                         {"http://[::1]:7800", ":7901", "http://[::1]:7901"},
                         {"http://[::1]", ":7901", "http://[::1]:7901"},
                         {"http://127.0.0.1:7800", "http://10.0.0.2:80", "http://10.0.0.2:80"}}) {
    l.hub = c.hub;
    EXPECT_EQ(l.reach(c.at), c.full) << c.hub << " " << c.at;
  }
}

TEST(LaunchAddress, ARefusedOrUnresolvableServerHasNoDelay) {
  EXPECT_EQ(Launch::connect_ms("http://127.0.0.1:1"), -1);  // nothing listens on port 1
  EXPECT_EQ(Launch::connect_ms("nonsense"), -1);
  // 99999 is above 65535, the highest TCP port. Squeezed into 16 bits it would become 34463 and
  // probe some other port.
  EXPECT_EQ(Launch::connect_ms("http://127.0.0.1:99999"), -1);
}

TEST(LaunchPictures, OnlyPlainPathsOfTheHubAreAskedFor) {
  for (const char* ok : {"/pictures/a.png", "/p/1/b.webp"}) EXPECT_TRUE(Launch::picture_path(ok)) << ok;
  // In URL syntax a leading // names another host, an @ can end a user name, and many parsers read
  // a backslash as a slash. A space or newline would break the HTTP request line.
  for (const char* bad :
       {"", "pictures/a.png", "//evil.example/a.png", "/a//b", "/x@evil.example", "/a\\b", "/a b", "/a\n"})
    EXPECT_FALSE(Launch::picture_path(bad)) << bad;
  EXPECT_EQ(Launch::md5_hex("/pictures/a.png").size(), 32u);
  EXPECT_EQ(Launch::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(LaunchDirect, TheMapNameIsCapitalisedWordByWord) {
  struct Case {
    const char* map;
    const char* name;
  };
  // A word starts after an underscore or where a capital follows a small letter, and the rest of
  // it is lowered. PvPArena splits only between v and P, so "PArena" becomes "Parena".
  for (const Case& c : std::vector<Case>{{"sample_town", "Sample Town"},
                                         {"PvPArena", "Pv Parena"},
                                         {"bigCITY_two", "Big City Two"},
                                         {"x", "X"}})
    EXPECT_EQ(Launch::capitalised(c.map), c.name) << c.map;
}

TEST(LaunchVersion, MismatchTexts) {
  // An empty id, or one equal to the client's own, gives the player no version to look for, so the
  // text names none.
  EXPECT_EQ(Launch::version_error("abc1234", ""), "Update Kiv to join this server.");
  EXPECT_EQ(Launch::version_error("abc1234", "abc1234"), "Update Kiv to join this server.");
  EXPECT_EQ(Launch::version_error("abc1234", "def5678"),
            "You have abc1234. Use client version def5678 to join this server.");
  // A server's build id is cut and loses control characters.
  std::string shown = Launch::version_error("abc1234", std::string(100, 'x') + "\n\x1b[2J");
  // The cut at 40 already drops the newline and the escape, so this case shows only the length;
  // "ab\ncd" below shows the removal.
  EXPECT_EQ(shown, "You have abc1234. Use client version " + std::string(40, 'x') + " to join this server.");
  EXPECT_EQ(Launch::version_error("abc1234", "ab\ncd"),
            "You have abc1234. Use client version abcd to join this server.");
}

// A join's frames wait for no display: each frame of the loading screen asks for the next one at
// once, the front page never does.
TEST(LaunchSteps, TheLoadingScreenAsksForQuickFramesOnlyWhileItShows) {
  const char* argv[] = {"kiv", "--headless"};
  Engine::set_options(Engine::parse(2, argv));
  Launch l;
  l.setup(nullptr);
  l.process(0.016);
  EXPECT_FALSE(Engine::quick_asked()) << "the front page";
  l.step("server");
  l.process(0.016);
  EXPECT_TRUE(Engine::quick_asked()) << "the loading screen";
  Engine::set_options(Engine::parse(2, argv));
  l.menu();
  l.process(0.016);
  EXPECT_FALSE(Engine::quick_asked()) << "back on the front page";
}

TEST(LaunchSteps, TheMapStepCountsStreamedPiecesAndAnEmptyQueueMovesOn) {
  Main m{{}};
  Launch l;
  l.setup(&m);
  m.vm = m.add<GameVm>();
  m.placed = true;
  m.hello = true;
  l.step("map");
  EXPECT_TRUE(l.far().empty()) << "no streamer yet: the step shows its seconds";
  Place* baked = m.vm->add<Place>();
  m.vm->baked = baked;
  baked->asked = 5;
  for (const char* name : {"b", "c", ""}) {  // two pieces and a snapshot still queued
    auto row = std::make_shared<Place::Row>();
    row->name = name;
    row->kind = *name ? Place::Row::PIECE : Place::Row::NOW;
    baked->list.push_back(row);
  }
  // far() leaves the snapshot row out: 5 asked less 2 queued pieces gives 3 done. counts() takes
  // every queued row, snapshot included, so its 3 means rows still waiting.
  EXPECT_EQ(l.far(), (std::vector<double>{3, 5}));
  EXPECT_EQ(l.counts().cells, 3);
  l.process(0.016);
  EXPECT_EQ(l.at, 2) << "the scripts have not started and pieces still wait";
  // Every piece loaded: the character step comes even before the scripts' first data model.
  baked->list.clear();
  EXPECT_EQ(l.far(), (std::vector<double>{5, 5}));
  l.process(0.016);
  EXPECT_EQ(l.at, 3);
  m.vm = nullptr;
}

}  // namespace
}  // namespace kiv

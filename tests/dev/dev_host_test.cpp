// The developer host over a bare main node: the key table and its chords, access gating and the
// typing guard, toasts on a fake clock, the sub-timers, the bearer line, the pushed script cap
// and the loading counters.
#include "dev/dev_host.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dev/binds.h"
#include "dev/control.h"
#include "dev/dev_type.h"
#include "dev/explorer.h"
#include "dev/field.h"
#include "dev/help.h"
#include "dev/panel_.h"
#include "dev/things.h"
#include "keys.h"
#include "main_node.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/ui_event.h"

namespace kiv {
namespace {

using nlohmann::json;

// Builds a keyboard event from a physical key number, as the platform would deliver it. The
// defaults make a plain press without modifiers; `repeat` keeps the default of UiEvent, so a test
// of key repeat sets it on the result.
UiEvent key(int physical, std::uint16_t mods = 0, bool pressed = true) {
  UiEvent e;
  e.kind = UiEvent::Kind::key;
  e.device = UiEvent::Device::keyboard;
  e.physical = physical;
  e.pressed = pressed;
  e.modifiers = mods;
  return e;
}

// Function keys are numbered in a row from F1 = 58, which the bare numbers in the tests below
// follow: 59 is F2, 62 is F5, 65 is F8 and 67 is F10.
constexpr int F1 = 58, F3 = 60, F9 = 66, E = 8, F = 9, P = 19, X = 27, W = 26;

// Replaces the process-wide clock source for as long as the object lives. The source holds this
// object's address, so a copy would not steer the clock; keep one instance in the test's scope,
// declared before the code that reads the time.
struct FakeClock {
  FakeClock() {
    Clock::set_source([this] { return us; });
  }
  // The source is global and its lambda points into this object, so leaving it installed would
  // make later tests read a dead object.
  ~FakeClock() { Clock::reset_source(); }
  // Takes milliseconds and moves the clock in microseconds: ms(4999) adds 4,999,000. Fractions of
  // a microsecond are dropped. Pass no negative number: the cast to an unsigned type cannot turn
  // time back.
  void ms(double n) { us += std::uint64_t(n * 1000); }
  std::uint64_t us = 1'000'000;
};

// Joins a real Main and DevHost without a server. `typing` and `unlocked` are static and outlive a
// test, so both ends of the fixture put shared state back; each test otherwise gets fresh objects.
class DevHostUnit : public ::testing::Test {
 protected:
  DevHostUnit() {
    dev.main = &main;
    // Input is refused until the welcome has been handled, so without this flag even an allowed
    // key would come back unhandled.
    main.hello = true;
    // The address that a grant is tied to; the bearer line test compares against exactly this
    // text.
    main.opt["server"] = "http://127.0.0.1:9";
    DevType::typing = 0;
  }
  ~DevHostUnit() override {
    DevType::typing = 0;
    DevHost::unlocked = false;
    dev.main = nullptr;
  }
  // Members are destroyed in reverse order, so the host goes first while its main node still
  // exists. The destructor has already cut the host's pointer by then.
  Main main{{}};
  DevHost dev;
};

// Splits each row's key text itself instead of relying on key_map(), then compares the two. "F3 |
// Ctrl+Shift+E" gives "F3" with the bar at 2, goes on at 5, and gives "Ctrl+Shift+E": two
// alternatives of one row.
TEST(DevBinds, EveryAlternativeOfEveryBindMapsToItsRowAndNoTwoShareAChord) {
  EXPECT_EQ(Binds::BINDS.size(), 41u);
  const auto map = Binds::key_map();
  std::size_t alternatives = 0, bound = 0;
  for (int row = 0; row < int(Binds::BINDS.size()); ++row) {
    const Bind& b = Binds::BINDS[std::size_t(row)];
    // Rows without an id fire nothing and have no chord to parse. They make up 13 of the 41 rows,
    // which leaves the 28 counted below.
    if (b.id.empty()) continue;
    ++bound;
    std::string_view keys = b.keys;
    for (std::size_t at = 0;;) {
      ++alternatives;
      const auto bar = keys.find(" | ", at);
      const auto alt = keys.substr(at, bar == std::string_view::npos ? bar : bar - at);
      const auto chord = Binds::chord(alt);
      ASSERT_TRUE(chord) << alt;
      EXPECT_EQ(map.at(*chord), row) << alt;
      // The loop has no condition of its own: the last alternative has no bar after it and ends
      // the loop here, after being counted and checked.
      if (bar == std::string_view::npos) break;
      at = bar + 3;
    }
  }
  EXPECT_EQ(bound, 28u);
  // A chord used twice would take one map entry but count as two alternatives, so the map would
  // come out smaller than the count.
  EXPECT_EQ(map.size(), alternatives) << "two binds share a chord";
}

TEST(DevBinds, KeyEventsMakeTheChordsOfTheirPhysicalKeysWithCommandAsCtrl) {
  const struct {
    int physical;
    std::uint16_t mods;
    const char* id;
  } cases[] = {
      {F3, 0, "explorer"},
      {E, kModCtrl | kModShift, "explorer"},
      {E, kModMeta | kModShift, "explorer"},
      {P, kModAlt, "perf"},
      {65, 0, "perf"},                     // F8
      {62, kModCtrl | kModShift, "perf"},  // F5
      {65, kModShift, "hold"},
      {P, kModAlt | kModShift, "snap"},
      {P, kModShift, "fly"},
      {F, 0, "focus"},
      {X, kModMeta | kModShift, "shut"},
      {F1, 0, "help"},
  };
  const auto map = Binds::key_map();
  for (const auto& c : cases) {
    // This overload makes the chord from an event, the one above from text. Both must yield the
    // same key for the same combination, or a bind in the table would never match a press.
    const auto it = map.find(Binds::chord(key(c.physical, c.mods)));
    ASSERT_NE(it, map.end()) << c.id;
    EXPECT_EQ(Binds::BINDS[std::size_t(it->second)].id, c.id);
  }
  // The letter alone is not the chord with modifiers.
  EXPECT_FALSE(map.contains(Binds::chord(key(E))));
  // An unknown modifier or key name gives an empty result instead of a chord of the parts that
  // were understood.
  EXPECT_FALSE(Binds::chord("Hyper+E"));
  EXPECT_FALSE(Binds::chord("Ctrl+F13"));
}

// The result of input() is what decides whether the game sees the key: false passes it on. A key
// whose tool the access does not allow must therefore return false, not be swallowed.
TEST_F(DevHostUnit, AccessDecidesWhichKeysFireAndTheRestReachTheGame) {
  const struct {
    const char* token;
    bool stats;
    int physical;
    std::uint16_t mods;
    bool handled;
  } cases[] = {
      // No access: nothing is looked at.
      {"", false, F1, 0, false},
      // Diagnostics alone: the local set; the Explorer is not among it.
      {"", true, F1, 0, true},
      {"", true, F3, 0, false},
      {"", true, E, kModCtrl | kModShift, false},
      // A token without the diagnostics flag turns diagnostics on.
      {"tok", false, F1, 0, true},
      // With full access the Explorer opens; tools this build has no panel for stay the game's.
      {"tok", false, F3, 0, true},
      {"tok", true, 67, 0, false},  // F10: snapshots are not in this build
      // The Console has a panel, but needs full access.
      {"tok", false, F9, 0, true},
      {"", true, F9, 0, false},
      // The Performance panel and the picture modes are.
      {"tok", true, P, kModAlt, true},
      {"", true, W, kModCtrl | kModShift, true},
      // "F" needs the Explorer open and a selection.
      {"tok", true, F, 0, false},
  };
  // Each row begins with a new grant and shuts its tools afterwards, so rows do not lean on each
  // other: an Explorer left open from the F3 row would change what the later "F" row tests.
  for (const auto& c : cases) {
    dev.session(c.token, c.stats);
    EXPECT_EQ(dev.input(key(c.physical, c.mods)), c.handled)
        << c.token << " " << c.stats << " " << c.physical;
    dev.shut("all");
  }
  // Nothing before the welcome was handled.
  dev.session("tok");
  main.hello = false;
  EXPECT_FALSE(dev.input(key(F1)));
  EXPECT_FALSE(dev.is_open("help"));
}

// The model is made on the first inspect() under full access and kept in `things`. A new session
// drops it even when the token is the same, so ask inspect() again after a session and do not hold
// the pointer across one.
TEST_F(DevHostUnit, TheInspectionModelComesWithFullAccessAndGoesWithANewGrant) {
  dev.session("", true);
  EXPECT_EQ(dev.inspect(), nullptr);
  EXPECT_EQ(dev.things, nullptr);
  dev.session("tok");
  Things* model = dev.inspect();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(dev.inspect(), model);  // one model, made once
  dev.session("tok");
  EXPECT_EQ(dev.things, nullptr);
}

// One key toggles: the first press opens the panel and the second shuts it, and working() follows
// since nothing else is active.
TEST_F(DevHostUnit, HelpOpensAndShutsByItsKeyAndAccessGatesOpen) {
  dev.session("", true);
  EXPECT_TRUE(dev.input(key(F1)));
  ASSERT_TRUE(dev.is_open("help"));
  EXPECT_TRUE(dev.working());
  EXPECT_TRUE(dev.input(key(F1)));
  EXPECT_FALSE(dev.is_open("help"));
  EXPECT_FALSE(dev.working());
  // A repeat does not fire.
  UiEvent again = key(F1);
  // A held key sends repeats; if they fired, the panel would flicker open and shut.
  again.repeat = true;
  EXPECT_FALSE(dev.input(again));
  // Not allowed, outside the tools, or not in this build: none.
  EXPECT_EQ(dev.open("explorer"), nullptr);
  EXPECT_EQ(dev.open("nonsense"), nullptr);
  EXPECT_EQ(dev.open("console"), nullptr);
  dev.session("tok");
  EXPECT_NE(dev.open("console"), nullptr);
  EXPECT_NE(dev.open("help"), nullptr);
}

// While `typing` is set, input() reports every key tried here as handled, but only function keys
// and Ctrl chords also act. Shift+P shows the difference: it returns true and yet no flight
// starts.
TEST_F(DevHostUnit, ADeveloperFieldKeepsKeysFromTheGameButNotFunctionKeysOrCtrlChords) {
  dev.session("tok");
  DevType::typing = 1;
  EXPECT_TRUE(dev.input(key(F1))) << "function keys fire while typing";
  EXPECT_TRUE(dev.is_open("help"));
  EXPECT_TRUE(dev.input(key(X, kModCtrl | kModShift))) << "Ctrl chords fire while typing";
  EXPECT_FALSE(dev.is_open("help"));
  EXPECT_FALSE(DevHost::flying());
  EXPECT_TRUE(dev.input(key(P, kModShift))) << "the key is the field's, not the game's";
  EXPECT_FALSE(DevHost::flying());
  EXPECT_TRUE(dev.input(key(W))) << "no key reaches the game while a field is typed in";
  EXPECT_TRUE(DevHost::keys());
  DevType::typing = 0;
  EXPECT_FALSE(dev.input(key(W)));
  EXPECT_FALSE(DevHost::keys());
  // Without the field, Shift+P flies, and a panel opened meanwhile frees the mouse for itself.
  EXPECT_TRUE(dev.input(key(P, kModShift)));
  ASSERT_TRUE(DevHost::flying());
  // grab(false) is true during the flight and turns false once a panel is open, while the flight
  // itself goes on until the closing chord.
  EXPECT_TRUE(DevHost::grab(false));
  dev.open("help");
  EXPECT_FALSE(DevHost::grab(false));
  EXPECT_TRUE(dev.input(key(X, kModCtrl | kModShift))) << "closing all tools ends the flight";
  EXPECT_FALSE(DevHost::flying());
}

TEST_F(DevHostUnit, TheExplorersKeysSearchAndFlyToTheSelection) {
  dev.session("tok");
  EXPECT_FALSE(dev.input(key(F, kModCtrl | kModShift))) << "the search key needs the Explorer open";
  ASSERT_TRUE(dev.input(key(F3)));
  // The Explorer is already open from F3; open() still returns the panel, and the cast gives
  // access to its search field.
  auto* x = dynamic_cast<Explorer*>(dev.open("explorer"));
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(dev.input(key(F, kModCtrl | kModShift)));
  EXPECT_TRUE(x->search->has_focus());
  x->search->release_focus();
  EXPECT_FALSE(dev.input(key(F))) << "F needs a selection";
  dev.select(Things::PEOPLE);
  // Handled and flying are separate results: with a selection the key belongs to the Explorer even
  // when there is no box to fly to.
  EXPECT_TRUE(dev.input(key(F)));
  EXPECT_FALSE(DevHost::flying()) << "nothing to fly to: the empty group has no box";
  // Hiding the Explorer lets go of the selection.
  ASSERT_TRUE(dev.input(key(F3)));
  // 0 stands for no selection.
  EXPECT_EQ(dev.selected, 0);
}

TEST_F(DevHostUnit, TheControllersOpenAndCloseStepsNeedFullAccess) {
  // The controller's steps find the host through the main node, so the fixture's one-way link is
  // not enough here.
  main.dev = &dev;
  dev.session("", true);
  // Stricter than the host itself: diagnostics alone lets F1 open the help, but a controller step
  // is refused and answers with a "why" instead of "ok".
  EXPECT_EQ(Control_::step(&main, {"open", "help"})["why"], "Developer access required");
  EXPECT_EQ(Control_::step(&main, {"close", "all"})["why"], "Developer access required");
  EXPECT_FALSE(dev.is_open("help"));
  dev.session("tok");
  EXPECT_EQ(Control_::step(&main, {"open", "help"})["ok"], true);
  EXPECT_TRUE(dev.is_open("help"));
  EXPECT_EQ(Control_::step(&main, {"close", "help"})["ok"], true);
  EXPECT_FALSE(dev.is_open("help"));
  // The host is destroyed before the main node, which must not be left with a pointer to it.
  main.dev = nullptr;
}

// Ctrl alone returns false, so the game sees it and may toggle its lock before the rest of the
// chord arrives. With `before` false, the lock becomes true in between and the chord sets it back
// to false. Both starting values run, since a fixed value would pass one of them.
TEST_F(DevHostUnit, ACtrlChordLeavesTheGamesMouseLockAsItWasBeforeCtrlWentDown) {
  dev.session("tok");
  for (bool before : {false, true}) {
    main.locked = before;
    EXPECT_FALSE(dev.input(key(Keys::LEFT_CTRL, kModCtrl)));
    main.locked = !before;  // the game's own Ctrl press toggled it
    EXPECT_TRUE(dev.input(key(X, kModCtrl | kModShift)));
    EXPECT_EQ(main.locked, before);
    // -1 means no lock state is being remembered; a leftover value could be restored by a later,
    // unrelated chord.
    EXPECT_EQ(dev.lock_was, -1);
  }
}

TEST_F(DevHostUnit, TheCursorActionFreesTheMouseAndToastsWhichWay) {
  dev.session("", true);
  EXPECT_TRUE(dev.input(key(59)));  // F2
  EXPECT_TRUE(DevHost::unlocked);
  EXPECT_EQ(dev.toast, "The mouse is free: F2 gives it back to the game");
  dev.act("cursor");
  EXPECT_FALSE(DevHost::unlocked);
  EXPECT_EQ(dev.toast, "The game has the mouse");
  // A toast is also written to the log, with "tools" as its source.
  EXPECT_EQ(dev.log_.copy().back().from, "tools");
  // The next session clears it, with the tools of the last one.
  dev.act("cursor");
  dev.open("help");
  // A session without arguments grants nothing, which is also how access is taken away.
  dev.session();
  EXPECT_FALSE(DevHost::unlocked);
  EXPECT_TRUE(dev.tools.empty());
  EXPECT_FALSE(dev.diagnostics);
}

TEST_F(DevHostUnit, AToastKeepsTheHostWorkingUntilItExpires) {
  // Must exist before say(), so that the toast's deadline is set in fake time.
  FakeClock clock;
  // say() shows a toast only while connected; the end of the test covers the other case.
  main.live = true;
  dev.session("", true);
  dev.open("help");
  dev.say("hello");
  dev.shut("help");
  EXPECT_TRUE(dev.working()) << "the toast still shows";
  EXPECT_EQ(dev.toast_text(), "hello");
  clock.ms(4999);
  // Expiry follows the clock, not the frame time passed in: the two frames add up to 0.032
  // seconds, while the clock stands at 4999 ms after the toast for the first and 5001 ms for the
  // second.
  dev.process(0.016);
  EXPECT_TRUE(dev.working());
  clock.ms(2);
  dev.process(0.016);
  EXPECT_FALSE(dev.working());
  EXPECT_EQ(dev.toast_until, 0);
  EXPECT_EQ(dev.toast_text(), "");
  // Not connected: the toast only reaches the log until something else wakes the host.
  main.live = false;
  dev.say("quiet");
  EXPECT_FALSE(dev.working());
  EXPECT_EQ(dev.log_.copy().back().text, "quiet");
}

TEST(DevPerf, WatchersCountFromZeroAndTotalsOnlyGrowWhileWatched) {
  // One removal too many stops at zero; a count of -1 would make the next watcher appear as none.
  DevHost::perf_watch(-1);
  EXPECT_EQ(DevHost::perf_watchers, 0);
  EXPECT_FALSE(DevHost::perf_on);
  DevHost::perf_add("ui", 50);
  // A snapshot holds all the keys even when nothing was counted, so readers can look them up
  // without a check.
  for (auto k : DevHost::PERF_KEYS) EXPECT_EQ(DevHost::perf_snap().at(std::string(k)), 0) << k;
  EXPECT_EQ(DevHost::perf_snap().size(), 15u);

  // Watchers are counted, so two panels can watch at once: counting goes on when the first leaves
  // and stops with the last, which also sets the totals back to zero.
  DevHost::perf_watch(1);
  DevHost::perf_watch(1);
  DevHost::perf_add("ui", 50);
  DevHost::perf_add("ui", -20);  // counts as nothing
  DevHost::perf_add("later", 7);
  auto snap = DevHost::perf_snap();
  EXPECT_EQ(snap["ui"], 50);
  EXPECT_EQ(snap["later"], 7);
  DevHost::perf_add("ui", 1);
  EXPECT_EQ(snap["ui"], 50) << "a snapshot is a copy";
  DevHost::perf_watch(-1);
  EXPECT_TRUE(DevHost::perf_on);
  DevHost::perf_watch(-1);
  EXPECT_FALSE(DevHost::perf_on);
  EXPECT_EQ(DevHost::perf_snap()["ui"], 0);
  EXPECT_EQ(DevHost::perf_snap()["later"], 0);
}

TEST_F(DevHostUnit, TheBearerLineGoesOnlyWithDevPathsToTheServerThatGrantedIt) {
  dev.session("s3cret");
  ASSERT_EQ(dev.headers.size(), 1u);
  EXPECT_EQ(dev.headers[0], "Authorization: Bearer s3cret");
  EXPECT_TRUE(dev.sends_headers("http://127.0.0.1:9", "/dev/parts.bin"));
  EXPECT_FALSE(dev.sends_headers("http://127.0.0.1:9", "/status"));
  // The slash after "dev" is part of the match, so a path that merely starts with the same letters
  // gets no bearer line.
  EXPECT_FALSE(dev.sends_headers("http://127.0.0.1:9", "/devx"));
  EXPECT_FALSE(dev.sends_headers("http://elsewhere:9", "/dev/parts.bin"));
  for (const auto& line : dev.log_.copy()) EXPECT_EQ(line.text.find("s3cret"), std::string::npos);
  // A new grant without a token removes the line at once, for the same server and path that
  // received it before.
  dev.session("", true);
  EXPECT_TRUE(dev.headers.empty());
  EXPECT_FALSE(dev.sends_headers("http://127.0.0.1:9", "/dev/parts.bin"));
}

// Entries are stored under source and name, such as "server:s1", the source being "server" when a
// push names none. New names beyond the cap are dropped and counted: of MOST_SCRIPTS + 10 names,
// the last 10.
TEST_F(DevHostUnit, PushedScriptListsAreCappedAndCounted) {
  json names = json::array();
  for (std::size_t i = 0; i < DevHost::MOST_SCRIPTS + 10; ++i)
    names.push_back({{"name", "s" + std::to_string(i)}});
  dev.hear({{"t", "dev"}, {"scripts", names}});
  EXPECT_EQ(dev.scripts.size(), DevHost::MOST_SCRIPTS);
  EXPECT_EQ(dev.scripts_dropped, 10u);
  // A known name still updates past the cap; the bridge's names are counted the same way.
  dev.hear({{"t", "dev"}, {"scripts", {{{"name", "s1"}, {"ms", 3}}}}});
  EXPECT_EQ(dev.scripts.at("server:s1")["ms"], 3);
  // The cap is shared by both sources: "b" is new and the table is full, so it raises the count
  // from 10 to 11. The update of "s1" before it did not.
  dev.hear({{"t", "dev"}, {"from", "bridge"}, {"scripts", {{{"name", "b"}}}}});
  EXPECT_FALSE(dev.scripts.contains("bridge:b"));
  EXPECT_EQ(dev.scripts_dropped, 11u);
}

// `loading` is both switch and storage: empty means off, and three zeros turn counting on. The
// first argument of packet() is the index, so 10 and 1 add up to 11 in the first counter, while 3
// and -1 lie outside and are ignored.
TEST_F(DevHostUnit, LoadingCountersCountOnlyWhileTheLoadingScreenHoldsThem) {
  dev.packet(0, 100);
  EXPECT_TRUE(dev.loading.empty());
  dev.loading.assign(3, 0);
  dev.packet(0, 10);
  dev.packet(1, 5);
  dev.packet(2, 7);
  dev.packet(0, 1);
  dev.packet(3, 99);
  dev.packet(-1, 99);
  EXPECT_EQ(dev.loading, (std::vector<std::uint64_t>{11, 5, 7}));
}

TEST_F(DevHostUnit, TheHelpListShowsWhatTheAccessAllowsUnderItsHeadings) {
  // Headings and binds come in one list: a heading has its text in `keys`, a bind its description
  // in `what`.
  auto texts = [](const std::vector<Help::Row>& rows, bool heading) {
    std::vector<std::string> out;
    for (const auto& r : rows)
      if (r.heading == heading) out.push_back(heading ? r.keys : r.what);
    return out;
  };
  dev.session("tok");
  auto full = Help::list(dev);
  EXPECT_EQ(texts(full, false).size(), 41u);
  EXPECT_EQ(texts(full, true), (std::vector<std::string>{"everywhere", "explorer", "free camera", "windows",
                                                         "data", "windows"}));
  // The index counts heading rows too. Key texts are indented by two spaces here.
  EXPECT_EQ(full[3].keys, "  F3 | Ctrl+Shift+E");

  dev.session("", true);
  auto local = Help::list(dev);
  // Diagnostics alone leaves 17 of the 41 rows, and headings with no rows left are omitted.
  EXPECT_EQ(texts(local, false).size(), 14u + 3u) << "the local ids and the three window rows";
  EXPECT_EQ(texts(local, true), (std::vector<std::string>{"everywhere", "windows"}));
}

}  // namespace
}  // namespace kiv

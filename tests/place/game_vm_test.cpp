// The script VM host against the scripted stand-in VM: boot and the first frame's order, the
// memory watchdog, the backlog's time slice, remote events, acts, capped passes and errors.
#include "place/game_vm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/words.h"
#include "main_node.h"
#include "place/place.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/log.h"
#include "scene/bodies.h"
#include "scene/tree_.h"
#include "support/stand_in_vm.h"
#include "wire.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {
namespace {

using json = nlohmann::json;

constexpr std::int64_t MIB = std::int64_t{1} << 20;

json part(std::int64_t id, double x = 0, std::int64_t parent = 1) {
  return json::array({"new", id, "Part", parent, {{"CFrame", {"cf", x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}}});
}
json cf(double x) { return json::array({"cf", x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
json parts(int n, std::int64_t from = 100) {
  json ops = json::array();
  for (int i = 0; i < n; ++i) ops.push_back(part(from + i));
  return ops;
}

// Collects log lines while it lives (from any thread that logs).
struct Lines {
  Lines() {
    id = log::add_hook([this](log::Level l, std::string_view s) {
      std::lock_guard lock(all_mutex);
      all.push_back({l, std::string(s)});
    });
  }
  ~Lines() { log::remove_hook(id); }
  bool has(log::Level l, std::string_view part) {
    std::lock_guard lock(all_mutex);
    for (auto& [lv, s] : all)
      if (lv == l && s.find(part) != std::string::npos) return true;
    return false;
  }
  int count(std::string_view part) {
    std::lock_guard lock(all_mutex);
    return int(std::count_if(all.begin(), all.end(),
                             [&](auto& l) { return l.second.find(part) != std::string::npos; }));
  }
  int id;
  std::mutex all_mutex;  // guards all
  std::vector<std::pair<log::Level, std::string>> all;
};

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KIV_VM_MB");
    log::set_clock({});  // the scripts' lines are rate-limited: each test starts with fresh windows
    Wire::up = false;
    Wire::first = nullptr;
    main.dm = &tree;
    tree.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()})}));
  }
  void TearDown() override { Wire::up = false; }

  // A host in `mode` over the main node, with a fake clock and the messages it sends kept.
  GameVm* open(std::string_view mode = "core") {
    GameVm* h = GameVm::open(&main, mode);
    if (!h) return nullptr;
    h->clock_us = [this] { return clock += tick; };
    h->physical_mib = [] { return std::int64_t{16384}; };
    h->loading = [this] { return loading; };
    h->to_server = [this](const json& m) { sent.push_back(m); };
    h->to_server_bin = [this](std::string_view kind, std::span<const std::uint8_t> b) {
      sent_bin.push_back({std::string(kind), std::vector<std::uint8_t>(b.begin(), b.end())});
    };
    return h;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (auto& m : sent) k.push_back(m["t"]);
    return k;
  }

  Tree_ tree;
  Main main{{}};
  double clock = 0, tick = 0;  // microseconds; every clock read advances it by `tick`
  bool loading = false;
  std::vector<json> sent;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent_bin;
};

TEST_F(Host, ModesAndPlaceErrors) {
  EXPECT_EQ(GameVm::open(&main, ""), nullptr);
  EXPECT_EQ(GameVm::open(&main, "off"), nullptr);

  // Without a VM class, mode "core" knows why from the start and says it at the join.
  GameVm* core = GameVm::open(&main, "core");
  ASSERT_NE(core, nullptr);
  EXPECT_NE(core->why.find("The library for client scripts is missing on this computer"), std::string::npos);
  EXPECT_EQ(GameVm::place_error(core), core->why);
  core->hear({{"t", "dm"}, {"ops", json::array()}});
  EXPECT_EQ(core->vm, nullptr);

  // Any other name is a remote host, which cannot run a place with scripts.
  GameVm* far = GameVm::open(&main, "remote");
  ASSERT_NE(far, nullptr);
  EXPECT_TRUE(far->why.empty());
  EXPECT_EQ(GameVm::place_error(far),
            "This map needs the built-in script engine. Start Kiv with --vm core or leave out --vm.");
  EXPECT_EQ(GameVm::place_error(nullptr), GameVm::place_error(far));

  // Where the class exists already, no library file is needed.
  InstalledStandIn vm;
  GameVm* ready = GameVm::open(&main, "core");
  EXPECT_TRUE(ready->why.empty());
  EXPECT_EQ(GameVm::place_error(ready), "");
}

TEST_F(Host, FirstDataModelMessageBootsAndTheFirstFrameRunsInOrder) {
  InstalledStandIn installed(KivVm::TIDY | KivVm::TYPED | KivVm::THRIFT);
  // A pad is connected and the display has a touch screen: the boot says so.
  Engine::input().push(PadConnection{7, true, "pad"});
  Engine::input().set_touch_screen(true);
  struct Unplug {
    ~Unplug() {
      Engine::input().push(PadConnection{7, false, {}});
      Engine::input().set_touch_screen(false);
      Engine::input().take();
    }
  } unplug;
  GameVm* h = open();
  h->keys.push_back(json::array({"pad", "connected", true}));  // before the boot
  json ops = json::array({part(10)});
  h->hear({{"t", "dm"}, {"ops", ops}});
  StandInVm& vm = *StandInVm::last();
  ASSERT_TRUE(h->on);

  // The boot: options with the devices, the memory limit (a quarter of 16 GiB, at most 2 GiB),
  // then the tuning numbers.
  ASSERT_GE(vm.calls.size(), 4u);
  EXPECT_EQ(vm.calls[0][0], "boot");
  EXPECT_EQ(vm.calls[0][1], "client");
  EXPECT_TRUE(vm.calls[0][3]["devices"]["keyboard"].get<bool>());
  EXPECT_TRUE(vm.calls[0][3]["devices"]["gamepad"].get<bool>());
  EXPECT_TRUE(vm.calls[0][3]["devices"]["touch"].get<bool>());
  EXPECT_TRUE(vm.calls[0][3]["devices"]["mouse"].get<bool>()) << "a touch screen alone is no touch device";
  EXPECT_EQ(vm.calls[1], json::array({"limits", 0, 0, 2048}));
  EXPECT_EQ(vm.calls[2], json::array({"typed", 7}));
  EXPECT_EQ(vm.calls[3], json::array({"thrift", 140}));
  EXPECT_EQ(h->room, 2048);

  // The boot's "input" (holding what came before it), "apply", "start"; then the frame's own
  // input batch, the three frame calls, the flush and the tidy step.
  h->keys.push_back(json::array({"key", "W", true, false}));
  vm.calls.clear();
  vm.names.clear();
  h->frame(1.0 / 60);
  std::vector<std::string> want = {"input", "apply", "start", "input", "render",
                                   "step",  "after", "flush", "tidy"};
  EXPECT_EQ(vm.names, want);
  // What came before the boot, then the boot's screen report.
  ASSERT_EQ(vm.calls[0][1].size(), 2u);
  EXPECT_EQ(vm.calls[0][1][0], json::array({"pad", "connected", true}));
  EXPECT_EQ(vm.calls[0][1][1][0], "size");
  EXPECT_EQ(vm.calls[0][1][1][3].size(), 12u);
  EXPECT_EQ(vm.calls[1][1], ops);
  EXPECT_EQ(vm.calls[3][1], json::array({json::array({"key", "W", true, false})}));
  EXPECT_EQ(vm.calls[8], json::array({"tidy", 2.0, 0.9}));
  EXPECT_TRUE(h->news.empty());
  EXPECT_TRUE(h->keys.empty());

  // A later "dm" queues only "apply".
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  ASSERT_EQ(h->news.size(), 1u);
  EXPECT_EQ(h->news[0][0], "apply");
}

TEST_F(Host, BootOptionsKeepTheirOwnKeysOverTheWelcomes) {
  InstalledStandIn installed;
  main.at = {{"devices", "from the server"}, {"place", "sample"}, {"job", 7}};
  GameVm* h = open();
  h->begin();
  const json& options = StandInVm::last()->calls.at(0).at(3);
  EXPECT_TRUE(options["devices"].is_object());
  EXPECT_EQ(options["place"], "sample");
  EXPECT_EQ(options["job"], 7);
  EXPECT_FALSE(options.contains("walk"));  // no server physics here
}

TEST_F(Host, ServerMessagesBecomeNews) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "rm"}, {"id", 5}, {"a", {1, 2}}});
  h->hear({{"t", "rf"}, {"id", 6}, {"n", 3}, {"a", json::array()}});
  h->hear({{"t", "rr"}, {"n", 4}, {"ok", true}, {"a", {"x"}}});
  h->hear({{"t", "an"}, {"a", {{"k", 1}}}});
  std::vector<std::uint8_t> frame = {68, 1, 9, 9};
  h->hear({{"t", "rm"}, {"bin", json::binary(frame)}, {"call", "remote"}});
  ASSERT_EQ(h->news.size(), 6u);  // after the boot's "input"
  EXPECT_EQ(h->news[1], json::array({"remote", 0, 5, {1, 2}}));
  EXPECT_EQ(h->news[2], json::array({"invoke", 0, 6, 3, json::array()}));
  EXPECT_EQ(h->news[3], json::array({"returned", 0, 4, true, {"x"}}));
  EXPECT_EQ(h->news[4], json::array({"tracks", {{"k", 1}}}));
  EXPECT_EQ(h->news[5][0], "@bin");
  EXPECT_EQ(h->news[5][1], "remote");
  // A wire news item runs as a wire body after its 2-byte head.
  h->on = true;
  h->frame(0.016);
  EXPECT_EQ(StandInVm::last()->of("run_bin").at(0), json::array({"remote", 4, 2}));
}

TEST(HostDrop, FreesAnyValueAndLeavesNull) {
  json values[] = {json(),
                   json(7),
                   json("text"),
                   json::array(),
                   json::object(),
                   json::binary({1, 2, 3}),
                   json::array({"new", 1, "Part", 1, {{"CFrame", {"cf", 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}}}),
                   json{{"ops", {{"a", {1, {2, {3}}}}}}, {"moves", json::object()}}};
  for (json& v : values) {
    GameVm::drop(v);
    EXPECT_TRUE(v.is_null());
  }
  // Far deeper than the depth the host takes apart itself: the library's destructor takes over.
  json deep = json::array();
  for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep), json::object({{"k", "v"}})});
  GameVm::drop(deep);
  EXPECT_TRUE(deep.is_null());
}

TEST_F(Host, FailedBootKeepsTheReasonAndAPlaceMessageFailsThePlace) {
  InstalledStandIn installed(0, [](StandInVm& vm) { vm.boot_answer = false; });
  GameVm* h = open();
  Lines lines;
  h->hear({{"t", "rm"}, {"id", 1}, {"a", json::array()}});
  EXPECT_EQ(h->vm, nullptr);
  EXPECT_EQ(h->why, "the runtime did not start");
  EXPECT_TRUE(lines.has(log::Level::error, "client scripts: the runtime did not start"));

  // A remote host fails a place message at once.
  GameVm* far = open("remote");
  far->hear({{"t", "place"}});
  EXPECT_EQ(far->why, GameVm::place_error(far));
}

TEST(HostRules, MemoryLimitAndSlice) {
  struct Case {
    std::int64_t mib, room;
  } cases[] = {{2048, 1024}, {6144, 1536}, {16384, 2048}, {512, 1024}, {std::int64_t{1} << 20, 2048}};
  for (auto c : cases) EXPECT_EQ(GameVm::default_room(c.mib), c.room) << c.mib;
  struct Slice {
    std::size_t n;
    double us;
  } slices[] = {{1, 1200}, {2, 1600}, {5, 2800}, {6, 3000}, {40, 3000}};
  for (auto s : slices) EXPECT_EQ(GameVm::slice_us(s.n), s.us) << s.n;
}

TEST_F(Host, MemoryLimitFromTheEnvironment) {
  InstalledStandIn installed;
  struct Case {
    const char* env;
    std::int64_t room;
  } cases[] = {{"3000", 3000}, {"512", 512}, {"0", 2048}, {"-4", 2048}, {"lots", 2048}, {"", 2048}};
  for (auto c : cases) {
    ::setenv("KIV_VM_MB", c.env, 1);
    GameVm* h = open();
    h->begin();
    EXPECT_EQ(h->room, c.room) << c.env;
    EXPECT_EQ(StandInVm::last()->of("limits").at(0), json::array({0, 0, c.room})) << c.env;
  }
  ::unsetenv("KIV_VM_MB");
}

TEST_F(Host, MemoryWatchdogIsSixtyFourBitAndResets) {
  InstalledStandIn installed;
  GameVm* h = open();
  Lines lines;
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();
  // 2047 MiB: past 2^31 bytes, at the limit.
  vm.bytes = 2048 * MIB - MIB;
  for (int i = 0; i < 23; ++i) h->frame(0.125);
  EXPECT_EQ(h->full, 2.875);
  vm.bytes = 100 * MIB;
  h->frame(0.125);
  EXPECT_EQ(h->full, 0);
  vm.bytes = 4 * 1024 * MIB;  // far over
  for (int i = 0; i < 24; ++i) h->frame(0.125);
  EXPECT_EQ(h->full, 3.0);  // 3 s exactly is not yet over
  EXPECT_TRUE(h->why.empty());
  vm.calls.clear();
  h->frame(0.125);
  EXPECT_EQ(h->why, "client scripts: memory full (2048 MB), stopped");
  EXPECT_TRUE(lines.has(log::Level::error, "memory full (2048 MB)"));
  EXPECT_TRUE(vm.calls.empty());  // stopped before the frame's calls
  h->frame(0.1);
  h->hear({{"t", "rm"}, {"id", 1}, {"a", json::array()}});
  EXPECT_TRUE(vm.calls.empty());
}

TEST_F(Host, SmallFlushAppliesAtOnceBigOneWaitsInSlices) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();

  vm.flushes.push_back({{"ops", parts(31, 100)}});
  h->frame(0.016);
  EXPECT_FALSE(h->lag());
  EXPECT_NE(tree.get(130), nullptr);

  // 32 ops: the backlog. Every clock read costs 300 µs, so the 1200 µs slice of one waiting
  // batch lets a few six-op steps through per frame.
  tick = 300;
  vm.flushes.push_back({{"ops", parts(32, 200)}, {"moves", {231, cf(7)}}});
  h->frame(0.016);
  ASSERT_TRUE(h->lag());
  int applied = 0;
  for (int i = 200; i < 232; ++i) applied += tree.get(i) != nullptr;
  EXPECT_GT(applied, 0);
  EXPECT_LT(applied, 32);
  EXPECT_EQ(applied % 6, 0);

  // A server "dm" meanwhile queues behind the scripts' ops, keeping their order.
  h->late(json::array({json::array({"del", 231})}), true);
  EXPECT_EQ(h->lag_entries(), 2u);
  for (int i = 0; i < 20 && h->lag(); ++i) h->frame(0.016);
  EXPECT_FALSE(h->lag());
  EXPECT_EQ(tree.get(231), nullptr);  // made by the scripts, then deleted by the server
  EXPECT_NE(tree.get(230), nullptr);
}

TEST_F(Host, LoadingAppliesTheBacklogAtOnce) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  tick = 1000;  // every step would be over the slice
  h->late(parts(100, 300), true);
  loading = true;
  h->catch_up();
  EXPECT_FALSE(h->lag());
  EXPECT_NE(tree.get(399), nullptr);
}

TEST_F(Host, MovesMissedDuringTheBacklogLandWhenItEmpties) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  tree.apply(json::array({part(50)}));
  h->late(parts(40, 500), true);
  // Part 539 does not exist yet; part 50 moves twice: the last pose wins.
  h->move(json::array({539, cf(3), 50, cf(1), 50, cf(2), "bad", cf(9), 51, json::array({"cf", 1})}));
  EXPECT_EQ(Tree_::cf(tree.get(50)->p["CFrame"]).origin.x, 2);
  loading = true;
  h->catch_up();
  ASSERT_NE(tree.get(539), nullptr);
  EXPECT_EQ(Tree_::cf(tree.get(539)->p["CFrame"]).origin.x, 3);
  EXPECT_EQ(Tree_::cf(tree.get(50)->p["CFrame"]).origin.x, 2);
}

TEST_F(Host, RemoteEventsGoInTheirOrderAndMalformedRowsStay) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();
  vm.flushes.push_back({{"rr", {{0, 7, true, {1}}}},
                        {"rf", {{0, 8, 2, json::array()}}},
                        {"rm", {{0, 9, {"a"}}, {0, "nine", {"a"}}, {0, 10}}},
                        {"an", {{"t", 1}}}});
  Lines lines;
  h->frame(0.016);
  std::vector<std::string> want = {"an", "rm", "rf", "rr"};
  EXPECT_EQ(kinds(), want);
  EXPECT_EQ(sent[1], json({{"t", "rm"}, {"id", 9}, {"a", {"a"}}}));
  EXPECT_EQ(sent[2], json({{"t", "rf"}, {"id", 8}, {"n", 2}, {"a", json::array()}}));
  EXPECT_EQ(sent[3], json({{"t", "rr"}, {"n", 7}, {"ok", true}, {"a", {1}}}));
  EXPECT_TRUE(lines.has(log::Level::warning, "2 malformed \"rm\""));
}

TEST_F(Host, BinaryUplinkSendsOnlyWellFormedFramesOfTheirKind) {
  InstalledStandIn installed(KivVm::FLUSH_BIN);
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  Wire::up = true;
  StandInVm& vm = *StandInVm::last();
  auto bin = [](std::vector<std::uint8_t> b) { return json::binary(std::move(b)); };
  vm.bin_flushes.push_back({{"an", bin({68, 4, 0})},
                            {"rm", {bin({68, 1, 1, 2}), bin({68, 1}), bin({68, 2, 0}), bin({69, 1, 0})}},
                            {"rr", {bin({68, 3, 5})}}});
  h->frame(0.016);
  ASSERT_EQ(vm.of("flush_bin").size(), 1u);
  ASSERT_EQ(sent_bin.size(), 3u);
  EXPECT_EQ(sent_bin[0].first, "an");
  EXPECT_EQ(sent_bin[1], (std::pair<std::string, std::vector<std::uint8_t>>{"rm", {68, 1, 1, 2}}));
  EXPECT_EQ(sent_bin[2].first, "rr");
  EXPECT_TRUE(sent.empty());
}

TEST(WireFrames, EnvelopeRules) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {{68, 0, 0}, true},  {{68, 4, 0}, true},    {{68, 0}, false},    {{68}, false},
      {{68, 5, 0}, false}, {{68, 255, 0}, false}, {{67, 0, 0}, false}, {{}, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(Wire::valid(c.bytes), c.ok)
        << c.bytes.size() << " " << int(c.bytes.size() > 1 ? c.bytes[1] : 0);
  EXPECT_EQ(Wire::kind_of(0), "dm");
  EXPECT_EQ(Wire::kind_of(4), "an");
  EXPECT_EQ(Wire::call_of(2), "invoke");
  EXPECT_EQ(Wire::kind_of(5), "");
}

TEST_F(Host, WireTakeDecodesThroughTheVmAndDropsBadFrames) {
  InstalledStandIn installed(KivVm::PEEK_BIN | KivVm::RUN_BIN);
  GameVm* h = open();
  main.vm = h;
  std::vector<std::uint8_t> two = {68, 0}, five = {68, 5, 1}, dm = {68, 0, 1, 2}, rr = {68, 3, 7};
  EXPECT_TRUE(Wire::take(main, two).empty());
  EXPECT_TRUE(Wire::take(main, five).empty());
  EXPECT_EQ(h->vm, nullptr);  // a dropped frame does not even boot the scripts

  json m = Wire::take(main, dm);
  ASSERT_NE(h->vm, nullptr);
  EXPECT_EQ(m["t"], "dm");
  EXPECT_EQ(m["call"], "apply");
  EXPECT_TRUE(m["ops"].is_array());
  EXPECT_EQ(StandInVm::last()->of("peek_bin").at(0), json::array({4, 2, true}));
  json r = Wire::take(main, rr);
  EXPECT_EQ(r["t"], "rr");
  EXPECT_EQ(r["call"], "returned");

  // A body that does not decode is logged through the host and not dispatched.
  StandInVm::last()->peeked = nullptr;
  Lines lines;
  EXPECT_TRUE(Wire::take(main, dm).empty());
  EXPECT_TRUE(lines.has(log::Level::error, "wire: bad body"));
  main.vm = nullptr;
}

TEST_F(Host, ActsReachTheirOwners) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();
  vm.during = [](StandInVm& v, const std::string& name, const json&) {
    if (name != "render") return;
    v.act("camera", {true});
    v.act("chatter");
    v.act("equip", {44});
    v.act("equip", {44, 3});
    v.act("equip", {"not an id"});
    v.act("activate", {45, true});
    v.act("reset");
    v.act("unseat");
    v.act("pedals", {0.5, -1});
    v.act("mouse", {"LockCenter", "", false});
    v.act("sits", {7, json::array({1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1})});
    v.act("no such act", {1});
    v.raise("act", json::array({42}));  // no name
  };
  h->frame(0.016);
  EXPECT_TRUE(h->leads);
  EXPECT_TRUE(h->chats);
  EXPECT_TRUE(h->turns());
  EXPECT_FALSE(h->shown);
  EXPECT_EQ(h->sits["7"].size(), 12u);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0], json({{"t", "equip"}, {"id", 44}}));
  EXPECT_EQ(sent[1], json({{"t", "equip"}, {"id", 44}, {"parent", 3}}));
  EXPECT_EQ(sent[2], json({{"t", "act"}, {"id", 45}, {"on", true}}));
  EXPECT_EQ(sent[3], json({{"t", "reset"}}));
  EXPECT_EQ(sent[4], json({{"t", "leave"}}));
  EXPECT_EQ(sent[5], json({{"t", "pedals"}, {"v", {0.5, -1}}}));
}

TEST(HostRules, NotificationRecord) {
  json n = GameVm::notice({{"title", "Hi"}, {"text", "There"}, {"time", 4}, {"buttons", {"Yes", "", "No"}}});
  EXPECT_EQ(n["Title"], "Hi");
  EXPECT_EQ(n["Text"], "There");
  EXPECT_EQ(n["Duration"], 4);
  EXPECT_TRUE(n["Icon"].is_null());
  EXPECT_EQ(n["Button1"], "Yes");
  EXPECT_FALSE(n.contains("Button2"));
  EXPECT_EQ(n["Button3"], "No");
}

TEST_F(Host, CallsThatQueueMoreCannotSpinAFrame) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();
  // Every "echo" queues two more at once.
  vm.during = [h](StandInVm&, const std::string& name, const json&) {
    if (name == "echo") {
      h->news.push_back(json::array({"echo"}));
      h->news.push_back(json::array({"echo"}));
    }
  };
  h->news.push_back(json::array({"echo"}));
  Lines lines;
  h->frame(0.016);
  EXPECT_EQ(vm.of("echo").size() + 3, GameVm::PASS);  // "input", "apply" and "start" ran first
  EXPECT_FALSE(h->news.empty());                      // the rest waits, none is lost
  EXPECT_EQ(vm.of("render").size(), 1u);
  EXPECT_TRUE(lines.has(log::Level::warning, "wait for the next frame"));
}

TEST_F(Host, ErrorsAndScriptLogsBecomeLogLines) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();
  // Read after each of "input", "apply" and "start", then once at the frame's end.
  vm.errors = {"input: attempt to index nil", "", "", "after: boom"};
  vm.during = [](StandInVm& v, const std::string& name, const json&) {
    if (name == "step") {
      v.raise("log", json::array({"missing", "Workspace.Gone"}));
      v.raise("log", json::array({"info", "hello from the scripts", "trace line"}));
      v.raise("log", json::array({1, 2}));  // not a line
    }
  };
  Lines lines;
  // Each line is read a window after the last, so that none is held back as a repeat.
  std::int64_t now = 0;
  log::set_clock([&] { return now += log::REPEAT_MS; });
  h->frame(0.016);
  log::set_clock({});
  EXPECT_TRUE(lines.has(log::Level::error, "SCRIPTS input: attempt to index nil"));
  EXPECT_TRUE(lines.has(log::Level::warning, "SCRIPTS missing: Workspace.Gone"));
  EXPECT_TRUE(lines.has(log::Level::print, "SCRIPTS hello from the scripts\\ntrace line"));  // one line
  EXPECT_TRUE(lines.has(log::Level::error, "SCRIPTS after: boom"));  // read once at the frame's end
  EXPECT_TRUE(h->why.empty());                                       // the frame goes on
}

// A place whose scripts print in a loop writes one line a window per level, each cut.
TEST_F(Host, AFloodOfScriptLinesIsHeldToALineAWindow) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();
  vm.during = [](StandInVm& v, const std::string& name, const json&) {
    if (name != "step") return;
    for (int i = 0; i < 1000; ++i) v.raise("log", json::array({"info", std::string(10000, 'x'), "trace"}));
  };
  Lines lines;
  std::int64_t now = 1000;
  log::set_clock([&] { return now; });
  h->frame(0.016);
  now += log::REPEAT_MS;
  log::flush_repeats();
  log::set_clock({});
  EXPECT_EQ(lines.count("SCRIPTS x"), 2);  // the first, and the count of the rest with the last
  EXPECT_EQ(lines.count("999 more like this: SCRIPTS x"), 1);
  std::lock_guard lock(lines.all_mutex);
  for (auto& [level, line] : lines.all) EXPECT_LE(line.size(), 2 * log::OUTSIDE_MOST);
}

TEST_F(Host, TimingsAreSmoothedAsAMeanFirst) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  tick = 1000;  // 1 ms per clock read
  h->frame(0.016);
  double first = h->took;
  EXPECT_GT(first, 0);
  h->frame(0.016);
  EXPECT_NEAR(h->took, first, 1e-9);  // the same frame twice: the mean stays
  EXPECT_EQ(h->frames, 2);
}

TEST_F(Host, LeavingClosesTheVm) {
  InstalledStandIn installed;
  auto* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  bool closed = false;
  StandInVm::last()->during = [&](StandInVm&, const std::string& name, const json&) {
    closed |= name == "close";
  };
  h->exit_tree();
  EXPECT_TRUE(closed);
  EXPECT_EQ(h->vm, nullptr);
}

TEST_F(Host, ClosingFromInsideACallOfTheVmIsSafe) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();
  // As when an act leaves the game during "render": the leave closes the VM at once.
  vm.during = [h](StandInVm&, const std::string& name, const json&) {
    if (name == "render") h->shut();
  };
  h->frame(0.016);
  EXPECT_EQ(h->vm, nullptr);
  std::vector<std::string> want = {"boot", "limits", "input", "apply", "start", "render", "close"};
  EXPECT_EQ(vm.names, want);  // still alive: freed at the next frame
  h->frame(0.016);
  h->hear({{"t", "rm"}, {"id", 1}, {"a", json::array()}});
  h->hear({{"t", "place"}});
  EXPECT_EQ(h->vm, nullptr);  // never boots again, and a late place message fails nothing
  EXPECT_TRUE(h->why.empty());
}

TEST_F(Host, AnimationIdsThatCouldLeaveTheFolderAreRefused) {
  InstalledStandIn installed;
  GameVm* h = open();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  Lines lines;
  for (const char* id : {"../../status", "a/b", "", "x?y=1", "%2e%2e"})
    h->act("animation", json::array({id}));
  h->act("animation", json::array({json::array({5})}));
  EXPECT_EQ(lines.count("malformed id"), 6);
}

TEST_F(Host, TheBootsInputTellsTheScreenAndTheSettingsBeforeAnyDataModel) {
  InstalledStandIn installed;
  const std::string lang = Words::lang;  // the settings choose a language; later tests keep theirs
  Files::remove(Settings::path());
  Settings::reset();
  Settings::open(&main, "", "", false);
  GameVm* h = open();
  main.vm = h;
  h->keys.push_back(json::array({"pad", "connected", true}));
  // Any message for the scripts boots them, maybe long before their first data model.
  h->hear({{"t", "rm"}, {"id", 3}, {"a", json::array()}});
  ASSERT_FALSE(h->news.empty());
  const json& boot = h->news[0];
  ASSERT_EQ(boot[0], "input");
  ASSERT_EQ(boot[1].size(), 2u + 9u);
  EXPECT_EQ(boot[1][0][0], "pad");
  EXPECT_EQ(boot[1][1][0], "size");
  for (std::size_t i = 2; i < boot[1].size(); ++i) EXPECT_EQ(boot[1][i][0], "setting") << i;
  // The first data-model message adds none again.
  h->news.clear();
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  for (const json& k : h->keys) EXPECT_NE(k[0], "setting");
  main.vm = nullptr;
  Settings::reset();
  Files::remove(Settings::path());
  Words::use(lang.empty() ? "en" : lang);
}

TEST_F(Host, AHiddenRowWhoseLiveCopyIsParkedStaysDrawnAndLeavesThePhysics) {
  InstalledStandIn installed(KivVm::PHYSICS);
  World world;
  world.batches = std::make_unique<Batches>(nullptr);
  main.world = &world;
  GameVm* h = open();
  h->begin();
  ASSERT_NE(Bodies::open(h, &main), nullptr);
  StandInVm& vm = *StandInVm::last();
  h->baked = h->add<Place>();  // the rows are the scripts' only while a place streams
  tree.park_rows[7] = 123;     // row 7's live copy is parked: its static copy must still show
  h->give({{"gui", json::array({json::array({"hide", 7}), json::array({"hide", 8}), json::array({"hide", -1}),
                                json::array({"hide", "8"})})}});
  EXPECT_FALSE(world.batches->is_hidden(7));
  EXPECT_TRUE(world.batches->is_hidden(8));
  // The physics' copy of the static map loses both rows all the same.
  std::vector<json> hidden = vm.of("hide");
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_EQ(hidden[0], json::array({7}));
  EXPECT_EQ(hidden[1], json::array({8}));
  h->give({{"gui", json::array({json::array({"show", 8})})}});
  EXPECT_FALSE(world.batches->is_hidden(8));
  main.world = nullptr;
  Bodies::it = nullptr;
}

}  // namespace
}  // namespace kiv

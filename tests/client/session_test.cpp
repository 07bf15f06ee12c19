// The session's logic on a main node that runs no scene: clock sync, the own stream, the close
// table, message dispatch and the text the socket carries.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "main_node.h"
#include "motion.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "scene/avatar.h"
#include "scene/car.h"
#include "wire.h"

namespace kiv {
namespace {

using nlohmann::json;

// Engine time in ms that the test moves by hand.
struct FakeClock {
  double t_ms = 100000;
  FakeClock() {
    Clock::set_source([this] { return std::uint64_t(t_ms * 1000); });
  }
  ~FakeClock() { Clock::reset_source(); }
};

// Collects log lines while alive.
struct LogLines {
  std::mutex lines_mutex;  // guards lines
  std::vector<std::string> lines;
  int hook;
  LogLines() {
    log::set_quiet(true);
    hook = log::add_hook([this](log::Level, std::string_view l) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(l);
    });
  }
  ~LogLines() {
    log::remove_hook(hook);
    log::set_quiet(false);
  }
  bool has(std::string_view part) {
    std::lock_guard lock(lines_mutex);
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

json state_at(double x, double z = 0) {
  json s = json::array();
  for (int i = 0; i < 17; ++i) s.push_back(0.0);
  s[0] = x;
  s[2] = z;
  s[6] = 1.0;
  return s;
}

TEST(SessionClock, PongsConvergeOnTheServerClock) {
  FakeClock clock;
  Main m({});
  const double skew = 5000;  // the server's clock runs this far ahead of ours
  m.offset = 4000;           // what the welcome said, a second off
  auto exchange = [&](double up, double down) {
    double c = Main::ms();
    clock.t_ms += up;
    double server_now = clock.t_ms + skew;
    clock.t_ms += down;
    m.on({{"t", "pong"}, {"c", c}, {"now", server_now}});
  };
  exchange(30, 30);  // the first round trip replaces rtt and best outright
  EXPECT_EQ(m.rtt, 60);
  EXPECT_EQ(m.best, 60);
  EXPECT_NEAR(m.offset, skew, 1e-6);  // symmetric: exact
  exchange(40, 40);                   // slower: rtt moves by a fifth, the offset stays
  EXPECT_DOUBLE_EQ(m.rtt, 60 + (80 - 60) * 0.2);
  EXPECT_NEAR(m.offset, skew, 1e-6);
  exchange(4, 2);  // below half of rtt: replaces it; faster than best: the offset follows
  EXPECT_EQ(m.rtt, 6);
  EXPECT_EQ(m.best, 6);
  EXPECT_NEAR(m.offset, skew + 1, 1e-6);  // off by half the asymmetry

  // After 60 pongs without a faster round trip, best has grown by 30 ms, so one 20 ms slower
  // than the old best resets the offset.
  for (int i = 0; i < 60; ++i) exchange(50, 50);
  EXPECT_NEAR(m.best, 6 + 30, 1e-9);
  double before = m.offset;
  exchange(13, 13);
  EXPECT_EQ(m.best, 26);
  EXPECT_NE(m.offset, before);
  EXPECT_NEAR(m.offset, skew, 1e-6);
  EXPECT_NEAR(m.now(), Main::ms() + skew, 1e-6);
}

TEST(SessionClock, OwnStreamLearnsItsOffsetAndResyncs) {
  FakeClock clock;
  Main m({});
  m.you = 3;
  m.on({{"t", "ent"}, {"e", {{"id", 30}, {"ctl", 3}, {"sim", 3}, {"st", state_at(0)}, {"ver", 1}}}});
  ASSERT_TRUE(m.ents.count(30));
  Ent& own = *m.ents[30];
  EXPECT_TRUE(std::isinf(m.own_off));
  auto send = [&](double ts, double x) { m.on({{"t", "o"}, {"ts", ts}, {"e", {{30, state_at(x)}}}}); };
  send(clock.t_ms - 20, 1);
  EXPECT_EQ(m.own_off, 20);
  clock.t_ms += 50;
  send(clock.t_ms - 25, 2);  // slower: the offset drifts up by 0.02 only
  EXPECT_DOUBLE_EQ(m.own_off, 20.02);
  EXPECT_EQ(own.buf.size(), 2u);
  EXPECT_EQ(m.gaps.back(), 50);
  clock.t_ms += 50;
  send(clock.t_ms - 470, 3);  // 450 ms later than learned: buffers emptied, offset learned anew
  EXPECT_DOUBLE_EQ(m.own_off, 470);
  EXPECT_EQ(own.buf.size(), 1u);
  // Rows of entities simulated elsewhere are not taken from the own stream.
  m.on({{"t", "ent"}, {"e", {{"id", 31}, {"ctl", 4}, {"sim", 4}, {"st", state_at(0)}}}});
  m.on({{"t", "o"}, {"ts", clock.t_ms}, {"e", {{31, state_at(9)}}}});
  EXPECT_TRUE(m.ents[31]->buf.empty());
}

TEST(SessionClose, EveryCodeHasItsOutcome) {
  using K = CloseOutcome::Kind;
  struct Case {
    int code;
    bool may_rejoin, woke;
    std::string out, reason;
    CloseOutcome want;
  };
  const Case cases[] = {
      {4000, true, true, "", "", {K::outdated, ""}},
      {4001, true, false, "", "", {K::rejoin, ""}},
      {1006, true, false, "", "", {K::rejoin, ""}},
      {1006, false, true, "", "", {K::return_, ""}},
      {-1, false, true, "", "", {K::return_, ""}},
      {1000, false, true, "", "", {K::return_, ""}},
      {1005, false, true, "", "", {K::return_, ""}},
      {1001, false, true, "", "", {K::error, "Connection to the server lost"}},
      {1006, false, false, "", "", {K::error, "Connection to the server lost"}},
      {4001, false, false, "", "", {K::error, "Connection to the server lost"}},
      {4002, false, false, "", "", {K::error, "You joined from somewhere else"}},
      {4003, false, false, "Banned for a day", "kicked", {K::error, "Banned for a day"}},
      {4003, false, false, "", "kicked", {K::error, "You were removed from the server"}},
      {4003, false, false, "", "", {K::error, "You were removed from the server"}},
      {4003, false, false, "", "AFK too long", {K::error, "AFK too long"}},
      {4004, false, true, "", "", {K::error, "The server did not let you in"}},
      {4005, false, false, "stored", "why", {K::error, "Connection to the server lost"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Main::closing(c.code, c.may_rejoin, c.woke, c.out, c.reason), c.want)
        << c.code << " " << c.may_rejoin << c.woke << " " << c.reason;
}

TEST(SessionMessages, DispatchKeepsTheEntityTable) {
  LogLines logs;
  FakeClock clock;
  Main m({});
  m.you = 1;
  m.players = {{1, 10, 0, "me", std::nullopt, 100}, {2, 20, 0, "ann", 77, 100}};
  m.cars = {{"van", {{"name", "van"}, {"seats", 2}}}};
  m.on({{"t", "ent"}, {"e", {{"id", 20}, {"ctl", 2}, {"sim", 2}, {"st", state_at(1)}, {"ver", 4}}}});
  m.on({{"t", "ent"},
        {"e",
         {{"id", 40},
          {"kind", "car"},
          {"model", "van"},
          {"st", state_at(5)},
          {"attrs", {{"lights", true}}}}}});
  ASSERT_EQ(m.ents.size(), 2u);
  Ent& ann = *m.ents[20];
  ASSERT_NE(ann.node, nullptr);
  EXPECT_EQ(ann.node->title, "ann");
  EXPECT_FALSE(ann.node->own);
  EXPECT_EQ(ann.ver, 4);
  Ent& van = *m.ents[40];
  ASSERT_NE(van.car, nullptr);
  EXPECT_EQ(van.car->definition["seats"], 2);
  EXPECT_TRUE(van.car->lights);

  // A grant for an unknown entity creates nothing; for a known one it adopts again.
  m.on({{"t", "grant"}, {"id", 99}, {"ctl", 1}, {"st", state_at(0)}});
  EXPECT_FALSE(m.ents.count(99));
  m.on({{"t", "grant"}, {"id", 40}, {"kind", "car"}, {"ctl", 2}, {"sim", 2}, {"st", state_at(6)}});
  EXPECT_EQ(van.ctl, 2);
  EXPECT_TRUE(van.car->lights);  // later records do not change the lights

  // "att": only "lights", only for a car.
  m.on({{"t", "att"}, {"id", 40}, {"k", "horn"}, {"v", false}});
  EXPECT_TRUE(van.car->lights);
  m.on({{"t", "att"}, {"id", 20}, {"k", "lights"}, {"v", true}});
  m.on({{"t", "att"}, {"id", 40}, {"k", "lights"}, {"v", false}});
  EXPECT_FALSE(van.car->lights);

  // Snapshots: unknown entities are logged and skipped, the rest is taken.
  m.offset = 0;
  m.on({{"t", "s"},
        {"ts", 1000.0},
        {"e", {{20, state_at(2), 990.0, 4}, {55, state_at(3)}, {40, state_at(7)}}}});
  EXPECT_EQ(ann.buf.size(), 1u);
  EXPECT_EQ(ann.buf.back().ts, 990);
  EXPECT_EQ(van.buf.back().ts, 1000);
  EXPECT_TRUE(logs.has("unknown entity 55"));
  // An older version is refused; a bad row is logged and its neighbours still count.
  m.on({{"t", "s"}, {"ts", 1100.0}, {"e", {{20, state_at(2), 1100.0, 3}, {40, {1, 2}}}}});
  EXPECT_EQ(ann.buf.size(), 1u);
  EXPECT_TRUE(logs.has("malformed state rows"));

  // A fix resets the motion.
  m.on({{"t", "fix"}, {"id", 20}, {"st", state_at(50)}, {"ver", 9}});
  EXPECT_TRUE(ann.buf.empty());
  EXPECT_EQ(ann.cur.v[0], 50);
  EXPECT_EQ(ann.ver, 9);

  // "gone" frees the drawn nodes with the entity (at the end of the frame; no frame runs here).
  Car* car = van.car;
  m.on({{"t", "gone"}, {"id", 40}});
  EXPECT_FALSE(m.ents.count(40));
  EXPECT_TRUE(car->queued_for_deletion());

  // Unknown kinds and kindless objects are logged and dropped.
  m.on({{"t", "nonsense"}});
  EXPECT_TRUE(logs.has("unknown kind \"nonsense\""));
  m.on({{"x", 1}});
  EXPECT_TRUE(logs.has("without a kind"));
  m.on({{"t", "out"}, {"m", "You were banned"}});
  EXPECT_EQ(m.out, "You were banned");
  m.on({{"t", "players"}, {"p", {{{"id", 1}, {"char", 10}, {"name", "me"}}, {{"id", 7}, {"hp", 40}}}}});
  ASSERT_EQ(m.players.size(), 2u);
  EXPECT_EQ(m.players[1].hp, 40);
  EXPECT_EQ(m.players[0].hp, 100);
}

TEST(SessionMessages, WelcomeTurnsOnOnlyWhatTheHelloOffered) {
  FakeClock clock;
  json w = {{"t", "welcome"},
            {"bin", 4},
            {"asm", 1},
            {"up", 1},
            {"you", 5},
            {"now", 900000.0},
            {"at", {{"place", "p"}}},
            {"cars", {"van", 3}},
            {"players", {{{"id", 5}, {"char", 50}, {"name", "me"}}}},
            {"ents", {{{"id", 50}, {"ctl", 5}, {"st", state_at(0)}}, {{"id", 51}, {"st", {1}}}}}};
  Main offered({});
  offered.motion_caps = Motion::capabilities("wss://x/ws", true);
  offered.on(w);
  EXPECT_TRUE(offered.hello);
  EXPECT_TRUE(offered.binary_motion);
  EXPECT_NE(offered.uplink, nullptr);
  EXPECT_NE(offered.assemblies, nullptr);
  EXPECT_EQ(offered.you, 5);
  EXPECT_EQ(offered.now(), 900000.0);
  EXPECT_EQ(offered.at["place"], "p");
  EXPECT_EQ(offered.car_names, std::vector<std::string>{"van"});
  EXPECT_EQ(offered.ents.size(), 1u);  // the record without a full state is dropped
  ASSERT_NE(offered.me(), nullptr);
  EXPECT_TRUE(offered.me()->node->own);

  Main plain({});  // the hello offered nothing: the welcome's formats stay off
  plain.on(w);
  EXPECT_TRUE(plain.hello);
  EXPECT_FALSE(plain.binary_motion);
  EXPECT_EQ(plain.uplink, nullptr);
  EXPECT_EQ(plain.assemblies, nullptr);
}

TEST(SessionMessages, RemoteWalkersAreOtherPlayersCharactersOnFoot) {
  Main m({});
  m.you = 1;
  Ent e;
  e.kind = "char";
  e.ctl = 2;
  EXPECT_TRUE(m.remote_walker(e));
  e.seat = 5;
  EXPECT_FALSE(m.remote_walker(e));
  e.seat = 0;
  e.owner = 1;  // this client simulates it
  EXPECT_FALSE(m.remote_walker(e));
  e.owner = 2;
  e.ctl = 1;
  EXPECT_FALSE(m.remote_walker(e));
  e.ctl = 2;
  e.kind = "car";
  EXPECT_FALSE(m.remote_walker(e));
}

TEST(SessionText, StandardJsonOnTheWire) {
  EXPECT_EQ(Main::text_of({{"t", "chat"}, {"m", "hi"}}), R"({"m":"hi","t":"chat"})");
  // A vertical tab goes as \u000b, and then every backslash as \u005c.
  EXPECT_EQ(Main::text_of({{"m", "a\vb\\c"}}), R"({"m":"a\u000bb\u005cc"})");
  // A backslash followed by v, with no vertical tab, is rewritten the same way.
  EXPECT_EQ(Main::text_of({{"m", "C:\\vm"}}), R"({"m":"C:\u005cvm"})");
  EXPECT_EQ(Main::text_of({{"m", "a\\b"}}), R"({"m":"a\\b"})");
  // What is rewritten still reads back as the same text.
  json back = json::parse(Main::text_of({{"m", "x\v\\v\"\\"}}));
  EXPECT_EQ(back["m"], "x\v\\v\"\\");
  // Full precision for numbers; invalid UTF-8 is replaced, never thrown.
  EXPECT_EQ(json::parse(Main::text_of({{"c", 123456.789012345}}))["c"].get<double>(), 123456.789012345);
  EXPECT_NO_THROW(Main::text_of({{"m", std::string("\xff\xfe")}}));
}

TEST(SessionJoin, UrlAndHello) {
  EXPECT_EQ(Main::session_url("http://127.0.0.1:8000"), "ws://127.0.0.1:8000/ws");
  EXPECT_EQ(Main::session_url("https://game.example/a"), "wss://game.example/a/ws");
  Main m({});
  m.opt = Main::defaults("");
  m.opt["name"] = "zed";
  m.opt["sim"] = "self";
  json h = m.hello_record(std::nullopt);
  EXPECT_EQ(h["t"], "hello");
  EXPECT_EQ(h["v"], 2);
  EXPECT_EQ(h["b"], std::string(Main::VERSION()));
  EXPECT_EQ(h["name"], "zed");
  EXPECT_EQ(h["os"], "Linux");
  EXPECT_EQ(h["sim"], "none");
  EXPECT_FALSE(h.contains("ticket"));
  EXPECT_FALSE(h.contains("near"));  // a desktop
  EXPECT_FALSE(h.contains("bin"));   // nothing offered until a secure URL connects
  EXPECT_FALSE(h.contains("dm"));    // no in-process VM
  m.motion_caps = Motion::capabilities("wss://x/ws", true);
  h = m.hello_record(std::string("T1"));
  EXPECT_EQ(h["ticket"], "T1");
  EXPECT_EQ(h["bin"], 4);
}

TEST(SessionInfo, DiagnosticsRecord) {
  Main m({});
  json none = m.info();
  EXPECT_TRUE(none["pos"].is_null());
  EXPECT_EQ(none["state"], "");
  EXPECT_EQ(none["gap_p50"], 0.0);
  EXPECT_TRUE(none["others"].empty());
  EXPECT_TRUE(none["car"].is_null());

  m.you = 1;
  m.players = {{1, 10, 0, "me", std::nullopt, 100}};
  json st = state_at(1.234, -5.678);
  st[7] = 3;
  st[9] = 4;
  st[8] = -2.04;
  st[15] = 5;
  m.on({{"t", "ent"}, {"e", {{"id", 10}, {"ctl", 1}, {"st", st}}}});
  m.on({{"t", "ent"}, {"e", {{"id", 11}, {"ctl", 2}, {"st", state_at(7.06)}}}});
  for (double g : {30.0, 10.0, 20.0, 50.0, 40.0}) m.gaps.push_back(g);
  m.rtt = 12.345;
  json i = m.info();
  EXPECT_EQ(i["pos"], json::array({1.23, 0.0, -5.68}));
  EXPECT_EQ(i["v"], 5.0);  // horizontal speed from x and z
  EXPECT_EQ(i["vy"], -2.0);
  EXPECT_EQ(i["state"], "crouch");
  EXPECT_EQ(i["rtt"], 12.3);
  EXPECT_EQ(i["gap_p50"], 30.0);  // the entry at half the count, rounded down
  EXPECT_EQ(i["gap_p95"], 50.0);
  EXPECT_EQ(i["gap_max"], 50.0);
  EXPECT_EQ(i["players"], 1);
  EXPECT_EQ(i["others"], json::array({json::array({11, 7.1, 0.0, 0.0})}));
}

TEST(SessionWire, NothingIsOfferedOrTakenWithoutTheInProcessVm) {
  Main m({});
  m.opt = Main::defaults("");
  m.opt["sim"] = "self";
  EXPECT_TRUE(Wire::caps(m).empty());
  EXPECT_FALSE(Wire::offered);
  Wire::welcome({{"dm", 1}, {"rmu", 1}});
  EXPECT_FALSE(Wire::on);  // not offered: the welcome cannot turn it on
  for (const std::vector<std::uint8_t>& frame :
       {std::vector<std::uint8_t>{68, 0}, std::vector<std::uint8_t>{68, 5, 1},
        std::vector<std::uint8_t>{68, 0, 1}})
    EXPECT_TRUE(Wire::take(m, frame).empty());
}

}  // namespace
}  // namespace kiv

// The session against kiv-testserver over real loopback sockets: join and welcome, bots that
// move smoothly along the server's path, a crowd of them spread over many snapshots a tick, input
// records at the server, bad input skipped, the close texts, the rejoin after 4001 and a server
// that never answers the hello.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../../tools/testserver/bot_path.h"
#include "assets.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "main_node.h"
#include "motion.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "scene/body.h"
#include "scene/car.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "support/test_server.h"
#include "wire.h"

namespace kiv {
namespace {

using nlohmann::json;
using testserver::BotPath;
using namespace std::chrono_literals;

// Collects log lines while alive.
struct LogLines {
  std::mutex lines_mutex;  // guards lines
  std::vector<std::string> lines;
  int hook;
  LogLines() {
    hook = log::add_hook([this](log::Level, std::string_view l) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(l);
    });
  }
  ~LogLines() { log::remove_hook(hook); }
  bool has(std::string_view part) {
    std::lock_guard lock(lines_mutex);
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

class SessionE2e : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    ::unsetenv("KIV_REJOINED");
  }
  void TearDown() override {
    Clock::reset_source();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("KIV_REJOINED");
    JoinedClient::TearDown();
    if (!cert.empty()) std::filesystem::remove(cert);
  }

  bool welcomed() { return main() && main()->hello; }

  // A test control of the game sessions (session_route.h).
  static HttpResponse control(const TestServer& server, const std::string& what, std::string body = {}) {
    return session_control(server, what, std::move(body));
  }

  std::string tls_cert() {
    cert = (std::filesystem::temp_directory_path() / ("kiv-session-" + std::to_string(::getpid()) + ".pem"))
               .string();
    return cert;
  }

  // The test server's arguments for a session over TLS (binary motion) or a plain WebSocket;
  // over TLS the client trusts the server's certificate once `trust` is called.
  std::vector<std::string> over(bool tls, std::vector<std::string> args) {
    if (tls) {
      args.push_back("--tls");
      args.push_back(tls_cert());
    }
    return args;
  }
  void trust(bool tls) {
    if (tls) ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  }

  std::string cert;
};

class SessionJoin : public SessionE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionJoin, WelcomeBotsInputAndBadInput) {
  const bool tls = GetParam();
  TestServer server(over(tls, {"--bots", "3"}));
  ASSERT_TRUE(server.started());
  trust(tls);
  LogLines logs;

  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s)) << "last error: " << Launch::note.dump();
  EXPECT_TRUE(server.wait_line("recv hello"));
  EXPECT_EQ(m->you, 1);
  EXPECT_EQ(m->ents.size(), 5u);  // the own character, the granted car and three bots
  EXPECT_EQ(m->players.size(), 4u);
  EXPECT_EQ(m->binary_motion, tls);  // binary formats only over TLS
  EXPECT_EQ(m->uplink != nullptr, tls);
  EXPECT_EQ(m->car_names, std::vector<std::string>{"van"});
  ASSERT_NE(m->me(), nullptr);
  EXPECT_TRUE(logs.has("SESSION welcome: player 1, 5 entities"));
  // The granted car fetches its model file from the server and builds its wheels.
  ASSERT_TRUE(frames_until(
      [&] {
        auto it = m->ents.find(3000 + m->you);
        return it != m->ents.end() && it->second->car && it->second->car->loaded;
      },
      10s));
  EXPECT_EQ(m->ents[3000 + m->you]->car->wheels.size(), 4u);

  // The bots' states stream in; once the buffers hold a few, what shows follows the path. A
  // loaded machine may deliver a snapshot late now and then, so a few frames may stray a little;
  // none may jump or stray far.
  frames_for(400ms);
  {
    std::map<int, std::pair<Vec3, double>> last;  // where each bot showed, and when
    int checked = 0, off = 0;
    double worst = 0;
    // 1.5 s of frames, and enough of them to check the path well however slowly this build draws.
    auto until = std::chrono::steady_clock::now() + 1500ms;
    frames_until([&] { return checked > 100 && std::chrono::steady_clock::now() >= until; }, 10s, [&] {
      for (int k = 0; k < 3; ++k) {
        auto it = m->ents.find(BotPath::FIRST_ENTITY + k);
        ASSERT_NE(it, m->ents.end());
        const Ent& e = *it->second;
        auto want = BotPath::state(k, e.shown);
        Vec3 at = e.cur.position();
        double d = std::hypot(at.x - want[0], at.y - want[1], at.z - want[2]);
        worst = std::max(worst, d);
        off += d > 0.1;
        EXPECT_LT(d, 1.0) << "bot " << k << " at server time " << e.shown;
        EXPECT_GE(e.delay, Main::INTERP);
        EXPECT_LE(e.delay, 350);
        if (last.count(k)) {
          // No further than the bot walked in the server time between the two frames.
          double walked = BotPath::SPEED * (e.shown - last[k].second) / 1000;
          EXPECT_LT(at.distance_to(last[k].first), walked + 0.2) << "bot " << k << " jumped";
        }
        last[k] = {at, e.shown};
        ++checked;
      }
    });
    EXPECT_GT(checked, 100);
    EXPECT_LE(off, checked / 20) << "worst distance from the path " << worst;
    std::printf("bots checked %d times, %d more than 0.1 off, worst %.4f\n", checked, off, worst);
  }

  // Input records reach the server: as JSON every tick, or as binary frames, where an unchanged
  // record goes again only every 500 ms.
  EXPECT_TRUE(server.wait_line("recv inp"));
  EXPECT_TRUE(server.wait_line("recv ping"));
  EXPECT_GT(m->rtt, 0);
  int inputs = 0;
  for (auto& l : server.lines()) inputs += l == "recv inp";
  if (tls)
    EXPECT_LE(inputs, 8);  // about 2 s of an unchanged record
  else
    EXPECT_GE(inputs, 60);

  // Chat goes up and comes back under the player's name.
  m->say({{"t", "chat"}, {"m", "hello there"}});
  ASSERT_TRUE(frames_until([&] { return logs.has("CHAT Tess: hello there"); }, 5s));

  // Bad input is logged and skipped; the session goes on.
  json bad_rows = {
      {"t", "s"},
      {"ts", m->now()},
      {"e", {{500, {1, 2, 3}}, {12345, json::array({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}}}};
  for (const std::string& text :
       {std::string("not json {"), std::string("[1, 2]"), std::string(R"({"t":"zzz"})"), bad_rows.dump()})
    ASSERT_EQ(control(server, "send", text).status, 200);
  std::string junk = "KIV";
  junk += char(4);
  junk += std::string(8, '\0');  // a snapshot head without a row: too short
  ASSERT_EQ(control(server, "send?binary=1", junk).status, 200);
  ASSERT_EQ(control(server, "send", R"({"t":"out","m":"still here"})").status, 200);
  ASSERT_TRUE(frames_until([&] { return m->out == "still here"; }, 5s));
  EXPECT_TRUE(logs.has("not a JSON object"));
  EXPECT_TRUE(logs.has("unknown kind \"zzz\""));
  EXPECT_TRUE(logs.has("malformed state rows"));
  EXPECT_TRUE(logs.has("unknown entity 12345"));
  EXPECT_TRUE(
      logs.has(tls ? "motion snapshot of 12 bytes was rejected" : "binary frame of 12 bytes was dropped"));
  EXPECT_TRUE(m->live);
  EXPECT_TRUE(m->hello);
  EXPECT_EQ(tree.scene(), m);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SessionJoin, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// A crowd of bots, more than one motion snapshot holds: every bot arrives as a character, and its
// states, spread over many snapshots a tick (or one JSON message), keep every bot on its path.
class CrowdJoin : public SessionE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(CrowdJoin, EveryBotOfACrowdArrivesAndWalksItsPath) {
  constexpr int kBots = 150;
  const bool tls = GetParam();
  TestServer server(over(tls, {"--bots", std::to_string(kBots)}));
  ASSERT_TRUE(server.started());
  trust(tls);
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s)) << "last error: " << Launch::note.dump();
  EXPECT_EQ(m->binary_motion, tls);
  EXPECT_EQ(m->ents.size(), std::size_t(kBots + 2));  // the bots, the own character and the car
  EXPECT_EQ(m->players.size(), std::size_t(kBots + 1));

  // Once every bot's buffer holds states from the last snapshots, each bot shows where its path
  // was at the time it is shown, and has moved since the first look.
  frames_for(400ms);
  std::vector<Vec3> first(kBots);
  std::vector<int> looked(kBots), near(kBots);
  // At least a second of walking and six looks, however slow the frames of this build are.
  const auto begun = std::chrono::steady_clock::now();
  const auto enough = [&] {
    return HasFatalFailure() || (std::chrono::steady_clock::now() - begun >= 1000ms && looked[0] > 5);
  };
  frames_until(enough, 30s, [&] {
    for (int k = 0; k < kBots; ++k) {
      auto it = m->ents.find(BotPath::entity(k));
      ASSERT_NE(it, m->ents.end()) << "bot " << k;
      const Ent& e = *it->second;
      ASSERT_NE(e.node, nullptr) << "bot " << k << " has no character";
      ASSERT_FALSE(e.buf.empty()) << "no state reached bot " << k;
      const auto want = BotPath::state(k, e.shown);
      const Vec3 at = e.cur.position();
      near[std::size_t(k)] += std::hypot(at.x - want[0], at.y - want[1], at.z - want[2]) < 1.0;
      if (looked[std::size_t(k)]++ == 0) first[std::size_t(k)] = at;
    }
  });
  if (HasFatalFailure()) return;
  for (int k = 0; k < kBots; ++k) {
    const auto i = std::size_t(k);
    ASSERT_GT(looked[i], 5);
    // A loaded machine may hand a snapshot over late now and then; nearly every look is on the path.
    EXPECT_GE(near[i], looked[i] * 9 / 10) << "bot " << k << " strayed from its path";
    const auto it = m->ents.find(BotPath::entity(k));
    EXPECT_GT(it->second->cur.position().distance_to(first[i]), 1.0) << "bot " << k << " stood still";
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, CrowdJoin, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// A message nested far too deeply (a property 100,000 arrays deep) is refused before it is
// parsed, logged, and skipped; the session and the tree go on with the next messages.
TEST_F(SessionE2e, ADeeplyNestedMessageIsSkippedAndTheSessionGoesOn) {
  TestServer server;
  ASSERT_TRUE(server.started());
  LogLines logs;
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s));

  constexpr int kDeep = 100000;
  std::string deep = R"({"t":"dm","ops":[["new",1,"Workspace",null,{}],["new",77,"Part",1,{"Deep":)";
  deep.append(kDeep, '[');
  deep.append(kDeep, ']');
  deep += "}]]}";
  ASSERT_EQ(control(server, "send", deep).status, 200);
  json fine = {{"t", "dm"}, {"ops", json::array({json::array({"new", 78, "Part", 1, {{"Name", "after"}}})})}};
  ASSERT_EQ(control(server, "send", fine.dump()).status, 200);
  ASSERT_TRUE(frames_until([&] { return m->dm->all.count(78) > 0; }, 5s));
  EXPECT_EQ(m->dm->all.count(77), 0u);
  EXPECT_TRUE(logs.has("SESSION a text frame was dropped: nested too deeply"));

  m->say({{"t", "chat"}, {"m", "still talking"}});
  ASSERT_TRUE(frames_until([&] { return logs.has("CHAT Tess: still talking"); }, 5s));
  EXPECT_TRUE(m->live);
  EXPECT_TRUE(m->hello);
}

// A server that floods the session with junk gets a few warning lines, and then the count of
// the rest, not a line per frame.
TEST_F(SessionE2e, JunkFramesAreLoggedAFewLinesASecond) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s));
  LogLines logs;
  ASSERT_EQ(control(server, "send?times=2000", "not json {").status, 200);
  ASSERT_EQ(control(server, "send", R"({"t":"out","m":"after the junk"})").status, 200);
  ASSERT_TRUE(frames_until([&] { return m->out == "after the junk"; }, 5s));
  frames_for(std::chrono::milliseconds(log::REPEAT_MS + 200));
  int dropped = 0;
  long counted = 0;
  {
    std::lock_guard lock(logs.lines_mutex);
    for (const auto& l : logs.lines) {
      if (l == "SESSION a text frame was dropped: not JSON") ++dropped;
      if (auto at = l.find(" more like this: SESSION a text frame was dropped"); at != std::string::npos)
        counted += std::stol(l.substr(4, at - 4));
    }
  }
  EXPECT_LE(dropped, 3);
  EXPECT_EQ(dropped + counted, 2000);
  EXPECT_TRUE(m->live);
}

// Chat lines and notes are the server's own text: control characters in them are escaped, so a
// line break cannot forge a log line and an escape sequence cannot reach the terminal; a flood
// of them is held to a few lines with the count of the rest, each line cut.
TEST_F(SessionE2e, ServerTextInTheLogIsEscapedCutAndLimited) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s));
  LogLines logs;
  json chat = {
      {"t", "chat"}, {"from", "Bo\x1b[2J"}, {"m", "hi\nERROR: Could not join: forged line\x1b]0;x\x07"}};
  json note = {{"t", "note"}, {"m", "left\r\nERROR: Could not join: forged note"}};
  ASSERT_EQ(control(server, "send", chat.dump()).status, 200);
  ASSERT_EQ(control(server, "send", note.dump()).status, 200);
  json flood = {{"t", "chat"}, {"from", "Spam"}, {"m", std::string(5000, 'z')}};
  ASSERT_EQ(control(server, "send?times=500", flood.dump()).status, 200);
  ASSERT_EQ(control(server, "send", R"({"t":"out","m":"after the flood"})").status, 200);
  ASSERT_TRUE(frames_until([&] { return m->out == "after the flood"; }, 10s));
  frames_for(std::chrono::milliseconds(log::REPEAT_MS + 200));
  int chats = 0;
  long counted = 0;
  {
    std::lock_guard lock(logs.lines_mutex);
    for (const auto& l : logs.lines) {
      EXPECT_FALSE(l.starts_with("ERROR: Could not join")) << l;
      for (char c : l) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << l;
      EXPECT_LE(l.size(), 2 * log::OUTSIDE_MOST) << l.substr(0, 80);
      if (l.starts_with("CHAT ")) ++chats;
      if (auto at = l.find(" more like this: CHAT "); at != std::string::npos)
        counted += std::stol(l.substr(4, at - 4));
    }
  }
  EXPECT_TRUE(logs.has("CHAT Bo\\x1b[2J: hi\\nERROR: Could not join: forged line\\x1b]0;x\\x07"));
  EXPECT_TRUE(logs.has("NOTE Report: left\\r\\nERROR: Could not join: forged note"));
  EXPECT_LE(chats, 4);
  EXPECT_EQ(chats + counted, 501);  // the first chat line and the flood, each told once
  EXPECT_TRUE(m->live);
}

TEST_F(SessionE2e, CloseWith4003ShowsTheServersOutText) {
  TestServer server({"--bots", "1"});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s));
  ASSERT_EQ(control(server, "send", R"({"t":"out","m":"Removed for testing"})").status, 200);
  ASSERT_TRUE(frames_until([&] { return main()->out == "Removed for testing"; }, 5s));
  ASSERT_EQ(control(server, "close?code=4003&reason=kicked").status, 200);
  EXPECT_TRUE(server.wait_line("close 4003"));
  ASSERT_TRUE(frames_until([&] { return Launch::note.value("text", "") != ""; }, 5s));
  EXPECT_EQ(Launch::note["text"], "Removed for testing");
  EXPECT_EQ(Launch::note["title"], "Disconnected");
  // The session went back to the launcher: the scene reloads and does not join by itself.
  ASSERT_TRUE(frames_until([&] { return tree.reloads() == 1; }, 5s));
  EXPECT_TRUE(Launch::stay);
  frames_for(300ms);
  EXPECT_FALSE(main()->live);
  EXPECT_FALSE(main()->joining);
}

// What came in with a close belongs to the session and is dispatched before the close is handled;
// nothing is dispatched after it. Each case sends its messages and the close without a frame in
// between, so they all arrive in one poll of the socket.
TEST_F(SessionE2e, MessagesThatCameWithACloseAreNotDispatchedAfterIt) {
  struct Case {
    const char* name;
    bool mute;            // the server does not answer the hello: the client waits for its welcome
    std::string message;  // sent `times` times just before the close
    int times;
    const char* close;
    const char* shown;
  };
  const std::string welcome = R"({"t":"welcome","you":1,"now":1000,"players":[],"ents":[]})";
  for (const Case& c : {Case{"two welcomes, then 4002", true, welcome, 2, "close?code=4002",
                             "You joined from somewhere else"},
                        Case{"an out text, then 4003", false, R"({"t":"out","m":"Out for a test"})", 1,
                             "close?code=4003&reason=kicked", "Out for a test"}}) {
    SCOPED_TRACE(c.name);
    TestServer server({"--bots", "1"});
    ASSERT_TRUE(server.started());
    if (c.mute) {
      ASSERT_EQ(control(server, "mute?on=1").status, 200);
    }
    Launch::note = json::object();
    Launch::stay = false;  // the case before went back to the launcher
    start(server);
    ASSERT_TRUE(frames_until([&] { return c.mute ? main()->live : welcomed(); }, 15s));
    ASSERT_TRUE(server.wait_line("recv hello"));
    std::string times = "send?times=" + std::to_string(c.times);
    ASSERT_EQ(control(server, times, c.message).status, 200);
    ASSERT_EQ(control(server, c.close).status, 200);
    ASSERT_TRUE(server.wait_line("close "));
    std::this_thread::sleep_for(300ms);  // the messages and the close wait in the socket's inbox
    Main* m = main();
    ASSERT_TRUE(frames_until([&] { return !m->live; }, 5s));
    EXPECT_FALSE(m->hello) << "a welcome was handled after the session had closed";
    EXPECT_EQ(m->ui->last_error, c.shown);
    frames_for(200ms);
    if (tree.reloads() == 0) {
      EXPECT_FALSE(main()->hello) << "a welcome was handled after the session had closed";
    }
    tree.set_scene({});
    frames_for(50ms);
  }
}

TEST_F(SessionE2e, LeavingForTheLauncherReleasesThePlacesAssets) {
  TestServer server({"--bots", "1"});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s));
  // A texture of the place that nothing else holds any more.
  Assets::loaded["tleft-behind"] = Assets::Held{std::make_shared<int>(1), &typeid(int), true, false};
  // The characters' outfit and head materials of this place.
  RenderServer* rs = Assets::render ? Assets::render : Engine::render();
  ASSERT_NE(rs, nullptr);
  Body::material(rs, "", "4242", "");
  Body::round_head(rs, {0.2f, 0.4f, 0.6f, 1}, "");
  ASSERT_GE(Body::looks_size(rs), 1u);
  ASSERT_GE(Body::skins_size(rs), 1u);
  Assets::hurry = false;
  spawn(main()->home(), main());
  ASSERT_TRUE(frames_until([&] { return tree.reloads() == 1; }, 5s));
  EXPECT_FALSE(Assets::loaded.contains("tleft-behind"));
  EXPECT_EQ(Body::looks_size(rs), 0u);
  EXPECT_EQ(Body::skins_size(rs), 0u);
  EXPECT_TRUE(Assets::hurry) << "the next place loads with the loading phase's budgets";
}

TEST_F(SessionE2e, SweepsRunInASession) {
  TestServer server({"--bots", "1"});
  ASSERT_TRUE(server.started());
  start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s));
  // Engine time jumps ahead by minutes: the sweeper's passes come due.
  std::atomic<std::uint64_t> ahead{0};
  auto t0 = std::chrono::steady_clock::now();
  Clock::set_source([&] {
    return std::uint64_t(
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                   .count()) +
           ahead.load() + 1000000;
  });
  Assets::loaded["tnobody"] = Assets::Held{std::make_shared<int>(1), &typeid(int), true, false};
  for (int i = 0; i < 4 && Assets::loaded.contains("tnobody"); ++i) {
    ahead += 61'000'000;
    frames_for(100ms);
  }
  EXPECT_FALSE(Assets::loaded.contains("tnobody")) << "two passes found it idle and freed it";
  EXPECT_GE(main()->sweeping.freed, 1);
}

TEST_F(SessionE2e, AServerThatNeverWelcomesTimesOut) {
  TestServer server;
  ASSERT_TRUE(server.started());
  ASSERT_EQ(control(server, "mute?on=1").status, 200);
  // Engine time runs with the wall clock, plus whatever the test adds.
  std::atomic<std::uint64_t> ahead{0};
  auto t0 = std::chrono::steady_clock::now();
  Clock::set_source([&] {
    return std::uint64_t(
               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                   .count()) +
           ahead.load() + 1000000;
  });
  start(server);
  ASSERT_TRUE(frames_until([&] { return main()->live; }, 15s));
  ASSERT_TRUE(server.wait_line("recv hello"));
  frames_for(100ms);
  EXPECT_TRUE(main()->live);
  EXPECT_TRUE(Launch::note.empty());
  ahead = std::uint64_t(Main::WELCOME_WAIT * 1000) + 1000;
  ASSERT_TRUE(frames_until([&] { return Launch::note.value("text", "") != ""; }, 5s));
  EXPECT_EQ(Launch::note["text"], "Connection to the server lost");
}

}  // namespace
}  // namespace kiv

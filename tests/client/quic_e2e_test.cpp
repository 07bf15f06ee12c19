// The datagram lane against kiv-testserver --quic over real loopback sockets (WSS and QUIC on
// the same port number): the hello offers the lane, the welcome opens it, the bots move from
// datagrams alone while the socket carries no motion, a lossy lane still keeps each entity's
// newest state, the socket's close ends the lane, and an origin that is not the configured one
// (or a receiver whose socket went) leaves the session on its socket alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../tools/testserver/bot_path.h"
#include "dev/dev_host.h"
#include "dev/network.h"
#include "launch/launch.h"
#include "main_node.h"
#include "native/kiv_quic.h"
#include "pilot.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/web_socket.h"
#include "quic_receiver.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using nlohmann::json;
using testserver::BotPath;
using namespace std::chrono_literals;

struct LaneLog {
  std::mutex lines_mutex;  // guards lines
  std::vector<std::string> lines;
  int hook;
  LaneLog() {
    hook = log::add_hook([this](log::Level, std::string_view l) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(l);
    });
  }
  ~LaneLog() { log::remove_hook(hook); }
  bool has(std::string_view part) {
    std::lock_guard lock(lines_mutex);
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

bool descriptor_left() {
  for (const auto& f : Files::list(Files::user_dir()))
    if (f.filename().string().starts_with("kiv_quic_")) return true;
  return false;
}

class QuicLaneE2e : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    cert = (std::filesystem::temp_directory_path() / ("kiv-quic-" + std::to_string(::getpid()) + ".pem"))
               .string();
    saved = Pilot::where();
    // The lane library lies in the application's folder, next to the core library's name.
    std::filesystem::path lib = KIV_QUIC_LIB;
    Pilot::where().app = lib.parent_path();
    Pilot::where().core = (lib.parent_path() / "libkiv.so").string();
    Pilot::where().motion.clear();
  }
  void TearDown() override {
    JoinedClient::TearDown();
    Pilot::where() = saved;
    Pilot::ORIGIN.clear();
    Pilot::URL.clear();
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove(cert);
  }
  std::vector<std::string> args(std::vector<std::string> more) {
    std::vector<std::string> a = {"--tls", cert, "--bots", "2"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // The lane is configured for this server; the client trusts its certificate.
  void configure(const TestServer& server, std::string origin = {}) {
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    Pilot::ORIGIN = origin.empty() ? server.url() : origin;
    Pilot::URL = server.ws_url();
  }
  bool welcomed() { return main() && main()->hello; }
  QuicReceiver* lane() { return main() ? QuicReceiver::of(*main()) : nullptr; }

  std::string cert;
  Pilot::Where saved;
};

TEST_F(QuicLaneE2e, MotionComesOverTheLaneAloneAndTheSocketsCloseEndsIt) {
  TestServer server(args({"--quic"}));
  ASSERT_TRUE(server.started());
  configure(server);
  LaneLog logs;
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s)) << Launch::note.dump();
  EXPECT_TRUE(m->motion_caps.contains("quic"));
  ASSERT_TRUE(server.wait_line("quic open", 5s));
  ASSERT_TRUE(frames_until([&] { return lane() && lane()->received; }, 5s));
  EXPECT_FALSE(descriptor_left());  // gone right after the load
  EXPECT_TRUE(KivQuic::available());
  {
    NetworkPanel panel;
    panel.dev = m->dev;
    EXPECT_EQ(panel.route(), "WSS + QUIC");
  }

  // From now on the socket carries no motion: a second of it brings only a few pongs, while
  // the bots keep moving on the lane's datagrams.
  ASSERT_NE(m->dev, nullptr);
  frames_for(300ms);
  m->dev->loading = {0, 0, 0};
  std::map<int, Vec3> first;
  for (int k = 0; k < 2; ++k) first[k] = m->ents.at(BotPath::FIRST_ENTITY + k)->cur.position();
  int off = 0, checked = 0;
  frames_for(1200ms, [&] {
    for (int k = 0; k < 2; ++k) {
      const Ent& e = *m->ents.at(BotPath::FIRST_ENTITY + k);
      auto want = BotPath::state(k, e.shown);
      Vec3 at = e.cur.position();
      off += std::hypot(at.x - want[0], at.y - want[1], at.z - want[2]) > 0.5;
      ++checked;
    }
  });
  ASSERT_EQ(m->dev->loading.size(), 3u);
  const auto socket_in = m->dev->loading[0], lane_in = m->dev->loading[2];
  m->dev->loading.clear();
  EXPECT_GT(lane_in, 2000u) << "the lane carried too little";
  EXPECT_LT(socket_in, 600u) << "the socket still carries motion";
  for (int k = 0; k < 2; ++k)
    EXPECT_GT(m->ents.at(BotPath::FIRST_ENTITY + k)->cur.position().distance_to(first[k]), 0.5)
        << "bot " << k;
  EXPECT_LE(off, checked / 10);
  EXPECT_TRUE(server.wait_line("quic sent ", 3s));

  // The socket's close ends the lane at the client and at the server.
  ASSERT_EQ(session_control(server, "close?code=4000&reason=bye").status, 200);
  EXPECT_TRUE(frames_until([&] { return logs.has("LANE ended with its socket"); }, 5s));
  EXPECT_TRUE(server.wait_line("quic closed with its session", 5s));
}

TEST_F(QuicLaneE2e, ALossyLaneKeepsEachEntitysNewestState) {
  TestServer server(args({"--quic-lossy"}));
  ASSERT_TRUE(server.started());
  configure(server);
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s)) << Launch::note.dump();
  ASSERT_TRUE(server.wait_line("quic open", 5s));
  ASSERT_TRUE(frames_until([&] { return lane() && lane()->received; }, 5s));
  // Dropped datagrams leave gaps and held-back ones arrive after newer ones: a buffer only ever
  // grows newer, and what shows stays on the path.
  std::map<int, double> newest;
  int grew = 0, checked = 0, off = 0;
  frames_for(1500ms, [&] {
    for (int k = 0; k < 2; ++k) {
      const Ent& e = *m->ents.at(BotPath::FIRST_ENTITY + k);
      for (std::size_t i = 1; i < e.buf.size(); ++i) ASSERT_LT(e.buf[i - 1].ts, e.buf[i].ts) << "bot " << k;
      if (!e.buf.empty()) {
        EXPECT_GE(e.buf.back().ts, newest[k]) << "bot " << k << " went back to an older state";
        grew += e.buf.back().ts > newest[k];
        newest[k] = e.buf.back().ts;
      }
      auto want = BotPath::state(k, e.shown);
      Vec3 at = e.cur.position();
      off += std::hypot(at.x - want[0], at.y - want[1], at.z - want[2]) > 0.5;
      ++checked;
    }
  });
  EXPECT_GT(grew, 20);  // the lane kept delivering
  EXPECT_LE(off, checked / 10);
  ASSERT_NE(lane(), nullptr);  // loss within the quiet time does not end the lane

  // A lane that ends before its session hands the motion back to the socket: the session goes on.
  lane()->peer.reset();
  ASSERT_TRUE(server.wait_line("quic lane ended; motion goes on the socket", 5s));
  const Ent& bot = *m->ents.at(BotPath::FIRST_ENTITY);
  const double shown = bot.buf.empty() ? 0 : bot.buf.back().ts;
  EXPECT_TRUE(frames_until([&] { return !bot.buf.empty() && bot.buf.back().ts > shown + 300; }, 5s));
  EXPECT_TRUE(m->live);
}

TEST_F(QuicLaneE2e, AnotherOriginLeavesTheSessionOnItsSocket) {
  TestServer server(args({"--quic"}));
  ASSERT_TRUE(server.started());
  // Only a trailing slash apart: not the configured origin.
  configure(server, server.url() + "/");
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return welcomed(); }, 15s)) << Launch::note.dump();
  frames_for(800ms);
  EXPECT_EQ(m->find(QuicReceiver::NAME), nullptr);
  EXPECT_FALSE(server.wait_line("quic open", 300ms));
  EXPECT_FALSE(descriptor_left());
  {
    NetworkPanel panel;
    panel.dev = m->dev;
    EXPECT_EQ(panel.route(), "WSS fallback");  // offered, not running
  }
  // The motion still comes, over the socket.
  const Ent& bot = *m->ents.at(BotPath::FIRST_ENTITY);
  Vec3 was = bot.cur.position();
  frames_for(600ms);
  EXPECT_GT(bot.cur.position().distance_to(was), 0.3);
  EXPECT_TRUE(m->live);
}

// A lane library stand-in for the receiver's timing: datagrams queued by the test.
class QueuedLane : public KivQuic {
 public:
  explicit QueuedLane(std::deque<std::vector<std::uint8_t>>* q) : q_(q) {}
  bool start_public(std::span<const std::uint8_t>, std::span<const std::uint8_t>, std::string_view) override {
    return true;
  }
  std::vector<std::uint8_t> packet() override {
    if (q_->empty()) return {};
    auto d = std::move(q_->front());
    q_->pop_front();
    return d;
  }

 private:
  std::deque<std::vector<std::uint8_t>>* q_;
};

// The receiver on a live socket (the server's echo endpoint) under a fake clock: its waits, its
// keep-alives, its share of datagrams per frame, and its end when the socket goes.
TEST(QuicReceiverLife, WaitsQuietTimesAndItsSocket) {
  TestServer server;
  ASSERT_TRUE(server.started());
  double t_ms = 50000;
  Clock::set_source([&] { return std::uint64_t(t_ms * 1000); });
  struct Reset {
    ~Reset() { Clock::reset_source(); }
  } reset;
  Main m({});
  m.live = true;
  m.ws = std::make_unique<WebSocket>();
  ASSERT_TRUE(m.ws->connect(server.ws_url("/test/echo")));
  for (int i = 0; i < 500 && m.ws->state() != WebSocket::State::open; ++i) {
    std::this_thread::sleep_for(10ms);
    m.ws->poll();
  }
  ASSERT_EQ(m.ws->state(), WebSocket::State::open);
  std::deque<std::vector<std::uint8_t>> q;
  auto make = [&] {
    return std::make_unique<QuicReceiver>(std::make_unique<QueuedLane>(&q), nullptr, &m, m.ws.get());
  };
  auto ended = [](const QuicReceiver& r) { return r.peer == nullptr && r.queued_for_deletion(); };

  // Nothing for 3 s after opening ends it.
  auto r = make();
  t_ms += 2999;
  r->process(0);
  EXPECT_FALSE(ended(*r));
  t_ms += 2;
  r->process(0);
  EXPECT_TRUE(ended(*r));
  EXPECT_FALSE(r->received);

  // Keep-alives keep it; 0.8 s after the last datagram it ends. At most 64 a frame are taken.
  r = make();
  t_ms += 2000;
  q.push_back({0});
  r->process(0);
  EXPECT_TRUE(r->received);
  for (int step = 0; step < 3; ++step) {
    t_ms += 700;
    q.push_back({0});
    r->process(0);
    EXPECT_FALSE(ended(*r)) << step;
  }
  for (int i = 0; i < 70; ++i) q.push_back({0});
  r->process(0);
  EXPECT_EQ(q.size(), 6u);
  t_ms += 799;
  q.clear();
  r->process(0);
  EXPECT_FALSE(ended(*r));
  t_ms += 2;
  r->process(0);
  EXPECT_TRUE(ended(*r));

  // A session that is no longer live, or a socket that took the old one's place (a rejoin),
  // ends the lane in its next frame, datagrams waiting or not.
  r = make();
  q.push_back({0});
  m.live = false;
  r->process(0);
  EXPECT_TRUE(ended(*r));
  m.live = true;
  r = make();
  auto old = std::move(m.ws);
  m.ws = std::make_unique<WebSocket>();
  r->process(0);
  EXPECT_TRUE(ended(*r));
  EXPECT_EQ(q.size(), 1u);  // nothing more was taken
}

}  // namespace
}  // namespace kiv

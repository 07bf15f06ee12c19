// WebSocket client against kiv-testserver over loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/tcp_listener.h"
#include "platform/web_socket.h"
#include "support/pump.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using State = WebSocket::State;

std::string as_text(const WebSocket::Packet& p) { return std::string(p.bytes.begin(), p.bytes.end()); }

// Polls the socket before each check of done, so the check sees whatever that poll brought in.
// Tests wait through this helper because a bare loop on state() or available() would never call
// poll().
bool poll_until(WebSocket& ws, const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  return pump_until(
      [&] {
        ws.poll();
        return done();
      },
      timeout);
}

// Waits for the state to leave connecting rather than to reach open, so a failed handshake ends
// the wait at once instead of using up the timeout. The second check then tells open from closed.
bool open(WebSocket& ws, const std::string& url) {
  if (!ws.connect(url)) return false;
  return poll_until(ws, [&] { return ws.state() != State::connecting; }) && ws.state() == State::open;
}

// A socket that was never connected is closed already and passes on the first check, so callers
// assert that connect() or open() succeeded before they rely on this.
bool closed(WebSocket& ws) {
  return poll_until(ws, [&] { return ws.state() == State::closed; });
}

class WebSocketTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a server that did
  // not start.
  void SetUp() override { ASSERT_TRUE(server.started()); }
  TestServer server;
};

TEST_F(WebSocketTest, TextAndBinaryMessagesComeBackInOrderAndKind) {
  WebSocket ws;
  EXPECT_EQ(ws.state(), State::closed);
  ASSERT_TRUE(open(ws, server.ws_url("/test/echo")));

  // Zero bytes at both ends and values above 0x7f would expose a payload handled as a C string or
  // as UTF-8 text.
  const std::vector<std::uint8_t> bin{0, 1, 2, 0xff, 0x80, 0};
  EXPECT_TRUE(ws.send_text("{\"t\":\"ping\",\"c\":1}"));
  EXPECT_TRUE(ws.send_binary(bin));
  // An empty message still counts as a packet, which is why the wait below is for three.
  EXPECT_TRUE(ws.send_text(""));
  ASSERT_TRUE(poll_until(ws, [&] { return ws.available() == 3; }));

  auto a = ws.take();
  EXPECT_TRUE(a.text);
  EXPECT_EQ(as_text(a), "{\"t\":\"ping\",\"c\":1}");
  auto b = ws.take();
  EXPECT_FALSE(b.text);
  EXPECT_EQ(b.bytes, bin);
  auto c = ws.take();
  EXPECT_TRUE(c.text);
  EXPECT_TRUE(c.bytes.empty());
  EXPECT_EQ(ws.available(), 0u);

  ws.close(4001, "bye");
  // close() changes the state at once, without a poll; reaching closed takes further polling.
  EXPECT_EQ(ws.state(), State::closing);
  EXPECT_FALSE(ws.send_text("late"));  // nothing goes out once closing
  ASSERT_TRUE(closed(ws));
  EXPECT_EQ(ws.close_code(), 4001);  // the server's answer echoes our code
  EXPECT_TRUE(server.wait_line("peer-close 4001 bye"));
}

TEST_F(WebSocketTest, ServerCloseCarriesItsCodeAndReason) {
  struct Case {
    const char* query;
    int code;
    // The reason as the client should see it: the "+" in the query of the second case arrives as a
    // space.
    const char* reason;
  } cases[] = {
      {"?code=4003&reason=kicked", 4003, "kicked"},
      {"?code=4000&reason=update+needed", 4000, "update needed"},
      {"?code=1000", 1000, ""},
  };
  for (const auto& c : cases) {
    WebSocket ws;
    // Waits straight for closed instead of going through open(), so it does not matter whether any
    // poll ends with the socket open.
    ASSERT_TRUE(ws.connect(server.ws_url(std::string("/test/close") + c.query)));
    ASSERT_TRUE(closed(ws)) << c.query;
    EXPECT_EQ(ws.close_code(), c.code) << c.query;
    EXPECT_EQ(ws.close_reason(), c.reason) << c.query;
    EXPECT_TRUE(server.wait_line("close " + std::to_string(c.code)));
  }
}

TEST_F(WebSocketTest, EndingWithoutCloseFrameGivesMinusOne) {
  WebSocket ws;
  ASSERT_TRUE(ws.connect(server.ws_url("/test/drop")));
  ASSERT_TRUE(closed(ws));
  // With no close frame there is no code to report, so -1 stands in and error() carries the
  // explanation instead.
  EXPECT_EQ(ws.close_code(), -1);
  EXPECT_TRUE(ws.close_reason().empty());
  EXPECT_FALSE(ws.error().empty());
}

TEST_F(WebSocketTest, InboundLimitsCloseTheConnection) {
  {
    // One message larger than the whole buffer.
    WebSocket ws;
    ws.set_inbound_buffer(1024);
    ASSERT_TRUE(open(ws, server.ws_url("/test/echo")));
    // The limit covers inbound data only, so sending 2000 bytes succeeds; it is the echo that
    // exceeds 1024.
    EXPECT_TRUE(ws.send_text(std::string(2000, 'x')));
    ASSERT_TRUE(closed(ws));
    EXPECT_EQ(ws.close_code(), 1009);
    EXPECT_TRUE(server.wait_line("peer-close 1009"));
  }
  {
    // Small messages that pile up unread past the buffer.
    WebSocket ws;
    ws.set_inbound_buffer(1024);
    ASSERT_TRUE(open(ws, server.ws_url("/test/echo")));
    // Two echoes take 800 bytes and fit; the third would make 1200, over the 1024 allowed. Nothing
    // is taken in between, so the total only grows.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ws.send_text(std::string(400, 'a' + i)));
    ASSERT_TRUE(closed(ws));
    EXPECT_EQ(ws.close_code(), 1009);
    EXPECT_EQ(ws.available(), 2u);  // what fitted stays readable
  }
  {
    // More packets than the queue allows; taking them in time keeps the connection open.
    WebSocket ws;
    ws.set_max_queued_packets(3);
    ASSERT_TRUE(open(ws, server.ws_url("/test/echo")));
    // Six messages pass through a queue of three because each is taken before the next is sent:
    // the limit counts unread packets, not the total received.
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(ws.send_text("m"));
      ASSERT_TRUE(poll_until(ws, [&] { return ws.available() == 1; }));
      ws.take();
    }
    EXPECT_EQ(ws.state(), State::open);
    // Now nothing is taken, so the fourth echo finds three packets waiting and ends the
    // connection. Those three stay readable after the close.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ws.send_text("n"));
    ASSERT_TRUE(closed(ws));
    EXPECT_EQ(ws.close_code(), 1008);
    EXPECT_EQ(ws.available(), 3u);
  }
}

TEST_F(WebSocketTest, HelloIsAnsweredByTheWelcome) {
  WebSocket ws;
  ws.set_inbound_buffer(std::size_t{1} << 25);
  ASSERT_TRUE(open(ws, server.ws_url("/ws")));
  nlohmann::json hello = {{"t", "hello"},  {"v", 2},        {"b", "dev"},
                          {"name", "Ann"}, {"os", "Linux"}, {"sim", "none"}};
  ASSERT_TRUE(ws.send_text(hello.dump()));
  ASSERT_TRUE(poll_until(ws, [&] { return ws.available() > 0; }));
  auto p = ws.take();
  ASSERT_TRUE(p.text);
  // With exceptions turned off, malformed text gives a discarded value, which the is_object()
  // assertion turns into an ordinary test failure.
  auto w = nlohmann::json::parse(as_text(p), nullptr, false);
  ASSERT_TRUE(w.is_object());
  EXPECT_EQ(w["t"], "welcome");
  // Checked before the conversion below, which would throw on a value of another type.
  ASSERT_TRUE(w["you"].is_number_integer());
  int you = w["you"];
  EXPECT_GT(you, 0);
  EXPECT_TRUE(w["now"].is_number());
  EXPECT_TRUE(w["at"].is_object());
  EXPECT_FALSE(w["phys"].get<bool>());
  // Capabilities the hello did not offer are not accepted.
  EXPECT_FALSE(w.contains("bin"));
  // Uses contains() because indexing a non-const JSON object with an absent key would insert that
  // key as null.
  EXPECT_FALSE(w.contains("dm"));
  ASSERT_EQ(w["players"].size(), 1u);
  EXPECT_EQ(w["players"][0]["id"], you);
  EXPECT_EQ(w["players"][0]["name"], "Ann");
  ASSERT_EQ(w["ents"].size(), 2u);  // the character and the granted car
  EXPECT_EQ(w["ents"][1]["kind"], "car");
  // The order matters: the character comes first and the car second, and the player entry points
  // to its character by id.
  EXPECT_EQ(w["ents"][0]["id"], w["players"][0]["char"]);
  EXPECT_EQ(w["ents"][0]["st"].size(), 17u);
  EXPECT_EQ(w["ents"][0]["sim"], 0);  // the server walks a "none" client's character
  EXPECT_TRUE(server.wait_line("recv hello"));

  // Later messages are logged by kind; junk is logged and skipped.
  EXPECT_TRUE(ws.send_text("{\"t\":\"ping\",\"c\":5}"));
  EXPECT_TRUE(ws.send_text("not json"));
  // The JSON escape decodes to a real newline inside the kind. The log must show newline and space
  // as underscores, or this message would produce a separate line reading "close 4003", the form
  // other tests wait for.
  EXPECT_TRUE(ws.send_text("{\"t\":\"chat\\nclose 4003\",\"m\":\"x\"}"));
  EXPECT_TRUE(server.wait_line("recv ping"));
  EXPECT_TRUE(server.wait_line("recv ?"));
  EXPECT_TRUE(server.wait_line("recv chat_close_4003"));

  // A second session gets a player of its own and offered capabilities.
  WebSocket other;
  ASSERT_TRUE(open(other, server.ws_url("/ws")));
  // Reuses the first hello with two changes, so the differences in the second welcome come from
  // the offered "bin" and the new "sim".
  hello["bin"] = 4;
  hello["sim"] = "studio";
  ASSERT_TRUE(other.send_text(hello.dump()));
  ASSERT_TRUE(poll_until(other, [&] { return other.available() > 0; }));
  auto w2 = nlohmann::json::parse(as_text(other.take()), nullptr, false);
  ASSERT_TRUE(w2.is_object());
  EXPECT_NE(w2["you"], you);
  EXPECT_EQ(w2["bin"], 4);
  // Here the character's simulator is the client's own player id, where the "none" client above
  // got 0.
  EXPECT_EQ(w2["ents"][0]["sim"], w2["you"]);
}

TEST_F(WebSocketTest, SendingWhenNotOpenQueuesNothing) {
  WebSocket ws;
  EXPECT_FALSE(ws.send_text("x"));
  EXPECT_FALSE(ws.send_binary(std::vector<std::uint8_t>{1}));
  ASSERT_TRUE(ws.connect(server.ws_url("/test/echo")));
  EXPECT_EQ(ws.state(), State::connecting);
  EXPECT_FALSE(ws.send_text("too early"));
  // The refused second connect must leave the first attempt undisturbed, which the wait for open
  // below confirms.
  EXPECT_FALSE(ws.connect(server.ws_url("/test/echo")));  // one connection at a time
  ASSERT_TRUE(poll_until(ws, [&] { return ws.state() == State::open; }));
  EXPECT_TRUE(ws.send_text("now"));
  ASSERT_TRUE(poll_until(ws, [&] { return ws.available() > 0; }));
  EXPECT_EQ(as_text(ws.take()), "now");  // the early one was never sent
  // Taking from an empty queue returns a packet without bytes.
  EXPECT_EQ(ws.take().bytes.size(), 0u);
}

TEST_F(WebSocketTest, ReconnectsAfterAClose) {
  WebSocket ws;
  ASSERT_TRUE(ws.connect(server.ws_url("/test/close?code=4002")));
  ASSERT_TRUE(closed(ws));
  EXPECT_EQ(ws.close_code(), 4002);
  ASSERT_TRUE(open(ws, server.ws_url("/test/echo")));
  // Connecting again resets the code, so the 4002 of the previous connection does not linger.
  EXPECT_EQ(ws.close_code(), -1);
  EXPECT_TRUE(ws.send_text("again"));
  ASSERT_TRUE(poll_until(ws, [&] { return ws.available() > 0; }));
  EXPECT_EQ(as_text(ws.take()), "again");
}

TEST_F(WebSocketTest, HostNamesAreResolved) {
  // "localhost" may name ::1 first, where nothing listens; the next address is tried.
  WebSocket ws;
  ASSERT_TRUE(open(ws, "ws://localhost:" + std::to_string(server.port()) + "/test/echo"));
  EXPECT_TRUE(ws.send_text("named"));
  ASSERT_TRUE(poll_until(ws, [&] { return ws.available() > 0; }));
  EXPECT_EQ(as_text(ws.take()), "named");
}

// The server's certificate is made at its start, for 127.0.0.1 only.
class SecureWebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.started()); }
  // Runs while the server member still exists, since gtest destroys the fixture only after
  // TearDown.
  void TearDown() override { std::filesystem::remove(cert); }
  // Must stay declared before server, whose initializer reads it: members are initialized in
  // declaration order. The process id keeps test processes running side by side from sharing one
  // file.
  std::string cert =
      (std::filesystem::temp_directory_path() / ("kiv-tls-" + std::to_string(::getpid()) + ".pem")).string();
  TestServer server{{"--tls", cert}};
};

TEST_F(SecureWebSocketTest, TrustedCertificateCarriesMessages) {
  ASSERT_TRUE(server.ws_url().starts_with("wss://"));
  WebSocket ws;
  ws.set_ca_file(cert);
  ASSERT_TRUE(open(ws, server.ws_url("/test/echo")));
  const std::vector<std::uint8_t> bin{9, 0, 9};
  EXPECT_TRUE(ws.send_text("secret"));
  EXPECT_TRUE(ws.send_binary(bin));
  ASSERT_TRUE(poll_until(ws, [&] { return ws.available() == 2; }));
  EXPECT_EQ(as_text(ws.take()), "secret");
  EXPECT_EQ(ws.take().bytes, bin);
  ws.close(4002, "elsewhere");
  ASSERT_TRUE(closed(ws));
  EXPECT_EQ(ws.close_code(), 4002);
  EXPECT_TRUE(server.wait_line("peer-close 4002 elsewhere"));

  WebSocket game;
  game.set_ca_file(cert);
  ASSERT_TRUE(open(game, server.ws_url("/ws")));
  ASSERT_TRUE(game.send_text("{\"t\":\"hello\",\"v\":2,\"name\":\"Bo\"}"));
  ASSERT_TRUE(poll_until(game, [&] { return game.available() > 0; }));
  auto w = nlohmann::json::parse(as_text(game.take()), nullptr, false);
  EXPECT_EQ(w.value("t", ""), "welcome");
}

TEST_F(SecureWebSocketTest, UnverifiedPeersNeverOpen) {
  struct Case {
    const char* what;
    std::string url;
    // Whether the socket is given the server's certificate as its authority. The last two cases do
    // so, leaving only the name or the protocol as a cause of failure.
    bool trust;
  } cases[] = {
      {"unknown authority", server.ws_url("/test/echo"), false},
      {"name not in the certificate", "wss://localhost:" + std::to_string(server.port()) + "/test/echo",
       true},
      {"plain WebSocket to a TLS server", "ws://127.0.0.1:" + std::to_string(server.port()) + "/test/echo",
       true},
  };
  for (const auto& c : cases) {
    WebSocket ws;
    if (c.trust) ws.set_ca_file(cert);
    // A well-formed address is accepted here even though the connection is bound to fail; the
    // failure shows up through polling.
    ASSERT_TRUE(ws.connect(c.url)) << c.what;
    ASSERT_TRUE(closed(ws)) << c.what;
    EXPECT_EQ(ws.close_code(), -1) << c.what;
    EXPECT_FALSE(ws.error().empty()) << c.what;
  }
  // And TLS to a plain server.
  TestServer plain;
  ASSERT_TRUE(plain.started());
  WebSocket ws;
  ASSERT_TRUE(ws.connect("wss://127.0.0.1:" + std::to_string(plain.port()) + "/test/echo"));
  ASSERT_TRUE(closed(ws));
  EXPECT_EQ(ws.close_code(), -1);
}

TEST(WebSocketNoServer, DeadPortAndBadAddressesEndClosed) {
  std::uint16_t port;
  {
    // Port 0 lets the system choose a free port. The listener's scope ends before the connect,
    // leaving a port number that this test no longer listens on.
    TcpListener l;
    ASSERT_TRUE(l.listen(0));
    port = l.port();
  }
  WebSocket ws;
  ASSERT_TRUE(ws.connect("ws://127.0.0.1:" + std::to_string(port) + "/ws"));
  ASSERT_TRUE(closed(ws));
  EXPECT_EQ(ws.close_code(), -1);
  EXPECT_FALSE(ws.error().empty());

  // Covers a wrong scheme, a missing host with and without a port, a port above 65535, a port with
  // a letter in it, and a missing colon. Each is refused by connect() itself, with no polling.
  for (const char* bad :
       {"http://127.0.0.1/ws", "ws://", "ws://:80/x", "ws://host:99999/", "ws://h:8a/", "wss//x"}) {
    WebSocket b;
    EXPECT_FALSE(b.connect(bad)) << bad;
    EXPECT_EQ(b.state(), State::closed) << bad;
  }
}

TEST(WebSocketNoServer, SilentPeerNeverHangsCloseOrDestruction) {
  // Accepts the TCP connection (the kernel does) but never answers the handshake.
  TcpListener silent;
  ASSERT_TRUE(silent.listen(0));
  auto url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/ws";
  {
    WebSocket ws;
    ASSERT_TRUE(ws.connect(url));
    // Here running out of time is the expected result: it shows the handshake is still pending
    // when close() is called.
    ASSERT_FALSE(poll_until(
        ws, [&] { return ws.state() != State::connecting; }, 100ms));
    ws.close();
    EXPECT_EQ(ws.state(), State::closing);
    ASSERT_TRUE(closed(ws));
    EXPECT_EQ(ws.close_code(), -1);
  }
  auto start = std::chrono::steady_clock::now();
  {
    WebSocket ws;
    ASSERT_TRUE(ws.connect(url));
    // The condition is never true, so this waits the full 50 ms; the socket is then destroyed
    // while still connecting.
    pump_until([] { return false; }, 50ms);
  }
  // The bound includes the 50 ms wait, which leaves the destructor about 1450 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(WebSocketTest, DestroyingAnOpenSocketClosesPolitely) {
  auto start = std::chrono::steady_clock::now();
  {
    WebSocket ws;
    ASSERT_TRUE(open(ws, server.ws_url("/test/echo")));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The socket is already gone, so the close frame with 1001 must have been sent during its
  // destruction.
  EXPECT_TRUE(server.wait_line("peer-close 1001"));
}

}  // namespace
}  // namespace kiv

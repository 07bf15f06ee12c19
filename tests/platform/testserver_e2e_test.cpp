// The test server itself under bad input, and the loopback TCP listener, over real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/tcp_listener.h"
#include "platform/web_socket.h"
#include "support/pump.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Connects to a port on the loopback address. A failure gives a connection that is not open, so
// callers check is_open or the result of their first send.
TcpConnection dial(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A descriptor that failed to connect is closed here and replaced by -1, so the returned object
  // never owns a closed number that the system may hand out again.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  return TcpConnection(fd);
}

// Sends raw bytes and reads until the server closes or a second passes; answers what came.
std::string exchange(std::uint16_t port, const std::string& bytes) {
  TcpConnection c = dial(port);
  // An empty answer stands for a failed connection or send, and it matches none of the expected
  // status lines.
  if (!c.is_open() || !c.send(bytes, 1s)) return "";
  std::string got;
  // The limit is two seconds in total, taken in slices of up to 100 ms.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Zero means that nothing came in this slice and the loop goes on; a negative value ends it.
    // The pieces add up in got.
    long n = c.receive(got, 65536, 100ms);
    if (n < 0) break;
  }
  return got;
}

HttpResponse get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.timeout_ms = 3000;
  return Http::perform(r);
}

// With no line end in the answer, find gives npos and substr returns the whole text.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Starts a separate server for each test. A failed assertion in SetUp keeps the test body from
// running against a server that is not there.
class TestServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.started()); }
  // Makes a new request for a known file, which shows that the server still accepts connections
  // after what the test did to it.
  bool still_serves() { return get(server.url() + "/hello.txt").status == 200; }
  TestServer server;
};

TEST_F(TestServerTest, BadRequestsGetErrorsAndTheServerGoesOn) {
  // The first case gives its length, 5 + 7 + 4 = 16 bytes, because it holds a zero byte at which a
  // plain literal would end.
  struct Case {
    const char* what;
    std::string bytes;
    std::string status;
  } cases[] = {
      {"garbage", std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16), "HTTP/1.1 400"},
      {"no version", "GET /hello.txt\r\n\r\n", "HTTP/1.1 400"},
      {"climbing", "GET /../CMakeLists.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"deep climbing", "GET /data/../../tests/CMakeLists.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"escaped climbing", "GET /%2e%2e/CMakeLists.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"absolute", "GET //etc/hostname HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"escaped NUL", "GET /hello.txt%00.png HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"bad escape", "GET /hello%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"folder", "GET /data HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"method", "DELETE /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405"},
      {"huge body", "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\nabc",
       "HTTP/1.1 413"},
      {"huge header", "GET /hello.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"bad length", "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400"},
      {"unknown upgrade path",
       "GET /nope HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       "HTTP/1.1 404"},
  };
  for (const auto& c : cases) {
    // Compares the version and the code without the reason phrase: "HTTP/1.1 " is 9 characters and
    // the code 3, together 12.
    EXPECT_EQ(status_line(exchange(server.port(), c.bytes)).substr(0, 12), c.status) << c.what;
    // Stops at the first case that brings the server down, since later cases would fail for that
    // reason alone.
    ASSERT_TRUE(still_serves()) << "after " << c.what;
  }
  // A connection that closes mid-request, and one that sends nothing at all.
  {
    // Both connections end with this block, before the server is asked again.
    TcpConnection half = dial(server.port());
    EXPECT_TRUE(half.send("GET /hello.txt HTTP/1.1\r\nHo", 1s));
    TcpConnection idle = dial(server.port());
  }
  EXPECT_TRUE(still_serves());
}

TEST_F(TestServerTest, OversizedWebSocketMessagesAreRefusedWith1009) {
  WebSocket ws;
  // Room for far more than the message sent below, so this client's own inbound limit is not what
  // ends the connection.
  ws.set_inbound_buffer(std::size_t{64} << 20);
  ASSERT_TRUE(ws.connect(server.ws_url("/test/echo")));
  // Waits for the end of connecting, whether it succeeded or not; a failed connection then shows
  // in the send.
  ASSERT_TRUE(pump_until(
      [&] {
        ws.poll();
        return ws.state() != WebSocket::State::connecting;
      },
      5s));
  // One byte more than 16 MiB.
  ASSERT_TRUE(ws.send_binary(std::vector<std::uint8_t>((std::size_t{16} << 20) + 1, 7)));
  ASSERT_TRUE(pump_until(
      [&] {
        ws.poll();
        return ws.state() == WebSocket::State::closed;
      },
      10s));
  // 1009 is the WebSocket close code for a message that is too big. The server's own output is
  // checked as well, so both sides agree on the reason.
  EXPECT_EQ(ws.close_code(), 1009);
  EXPECT_TRUE(server.wait_line("close 1009"));
  EXPECT_TRUE(still_serves());
}

TEST(TestServerPlace, SymbolicLinksOutOfThePlaceAreRefused) {
  // The process id keeps runs at the same time apart, and the removal clears what an earlier run
  // with the same id left.
  fs::path dir = fs::temp_directory_path() / ("kiv-place-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "inner");
  std::ofstream(dir / "inner" / "real.txt") << "inside";
  // Lies beside the folder, but its path begins with the folder's path:
  // /tmp/kiv-place-7-secret.txt against /tmp/kiv-place-7. A bare comparison of prefixes would take
  // it for a file inside.
  std::ofstream(dir.string() + "-secret.txt") << "outside";
  fs::create_symlink(dir.string() + "-secret.txt", dir / "out.txt");
  // A link that stays inside the place is served, so links are judged by their target and not
  // refused as such.
  fs::create_symlink(dir / "inner" / "real.txt", dir / "in.txt");
  {
    TestServer server({"--place", dir.string()});
    ASSERT_TRUE(server.started());
    EXPECT_EQ(get(server.url() + "/out.txt").status, 404);
    auto in = get(server.url() + "/in.txt");
    EXPECT_EQ(in.status, 200);
    EXPECT_EQ(in.body, "inside");
    EXPECT_EQ(get(server.url() + "/inner/real.txt").body, "inside");
    // A place without status.json has no status.
    EXPECT_EQ(get(server.url() + "/status").status, 404);
  }
  // The server has ended with the block above, so its folder can go.
  fs::remove_all(dir);
  fs::remove(dir.string() + "-secret.txt");
}

TEST(TestServerOptions, RefusesBadOptionsAndMissingPlaces) {
  // The constructor waits for a listening line that never comes: the server exits at once.
  TestServer bad_place({"--place", "/nonexistent/kiv/place"});
  EXPECT_FALSE(bad_place.started());
  TestServer bad_option({"--bogus", "1"});
  EXPECT_FALSE(bad_option.started());
}

TEST(TestServerOptions, EndsWithItsParent) {
  // A shell starts the server as its child and leaves; the server must not outlive it.
  std::string cmd =
      std::string("sh -c '") + KIV_TESTSERVER_BIN + " --port 0 --parent $$ >/dev/null & echo $!; sleep 0.2'";
  // The single quotes leave $$ and $! to the inner shell: the first is its own id, given to the
  // server as its parent, the second the server's id, printed for the test. The short sleep lets
  // the server start while that parent still lives. The server's own output is discarded, so the
  // number is the first thing to read.
  FILE* f = ::popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  long pid = 0;
  ASSERT_EQ(std::fscanf(f, "%ld", &pid), 1);
  ::pclose(f);
  auto gone = [&] {
    // The third field of this Linux file is the state. A missing file means that the process is
    // gone, and Z that it has ended but has not been collected yet.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    return !(stat >> skip >> skip >> state) || state == "Z";
  };
  bool ended = false;
  // Up to 300 looks 10 ms apart, about three seconds.
  for (int i = 0; i < 300 && !(ended = gone()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended);
  // A failed run must not leave the server behind.
  if (!ended) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST(TcpListener, AcceptsOnLoopbackWithinItsTimeOut) {
  TcpListener l;
  // Port 0 lets the system choose a free port, which port() then tells.
  ASSERT_TRUE(l.listen(0));
  ASSERT_NE(l.port(), 0);

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(l.accept(50ms).has_value());
  // Five milliseconds of slack below the time-out asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  EXPECT_FALSE(l.accept(0ms).has_value());

  // The system completes the connection before accept is called, so one thread can play both
  // sides.
  TcpConnection client = dial(l.port());
  ASSERT_TRUE(client.is_open());
  auto conn = l.accept(1s);
  ASSERT_TRUE(conn.has_value());
  std::string got;
  EXPECT_EQ(conn->receive(got, 100, 0ms), 0);  // nothing there yet
  ASSERT_TRUE(client.send("GET /kiv-dev?code=AB12 HTTP/1.1\r\n", 1s));
  EXPECT_GT(conn->receive(got, 100, 1s), 0);
  EXPECT_EQ(got, "GET /kiv-dev?code=AB12 HTTP/1.1\r\n");
  ASSERT_TRUE(conn->send("HTTP/1.1 400 Bad Request\r\n\r\n", 1s));
  std::string answer;
  EXPECT_GT(client.receive(answer, 100, 1s), 0);
  client.close();
  // A closed peer gives -1, apart from the 0 for a peer that is merely silent.
  EXPECT_EQ(conn->receive(got, 100, 1s), -1);  // the peer has gone

  // The port is taken while listening; a second listener there fails.
  TcpListener second;
  EXPECT_FALSE(second.listen(l.port()));
  // Kept before the stop, which sets the listener's port back to 0.
  std::uint16_t port = l.port();
  l.stop();
  EXPECT_EQ(l.port(), 0);
  // The port must be free again at once, although a connection accepted on it still exists.
  EXPECT_TRUE(second.listen(port));
}

}  // namespace
}  // namespace kiv

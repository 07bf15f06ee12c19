/*
 * Checks the sign-in return at two levels: answer() is judged directly on request lines, then a
 * live receiver is visited over real loopback sockets. A receiver goes through listen, start,
 * visits, take and close, in that order. Its result is a JSON object with either a code or an
 * error, and an empty value means nothing has arrived yet. The last test exercises TcpListener
 * alone, on both loopback families.
 */
#include "launch/proof_return.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/tcp_listener.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(OauthReturnAnswer, RequestLines) {
  struct Case {
    const char* line;
    const char* status;
    // Stays null where a case gives {}, which is what a refused line must produce.
    json result;
  };
  // Each line is judged against the state "S". A 200 needs that state exactly once, plus either a
  // code or an error but not both; the extra "other=1&&" is passed over. A different path or
  // method, or a line without its HTTP version, gets 404, while bad parameters get 400. "S%41"
  // decodes to "SA", so it fails here.
  const Case cases[] = {
      {"GET /roblox?state=S&code=abc HTTP/1.1", "200 OK", {{"code", "abc"}}},
      {"GET /roblox?state=S&error=access_denied HTTP/1.1", "200 OK", {{"error", "access_denied"}}},
      {"GET /roblox?code=a%2Fb%20c&state=S&other=1&& HTTP/1.1", "200 OK", {{"code", "a/b c"}}},
      {"GET /roblox?state=S%41&code=x HTTP/1.1", "400 Bad Request", {}},  // decoded before comparing
      {"GET /roblox?state=S&state=S&code=x HTTP/1.1", "400 Bad Request", {}},
      {"GET /roblox?state=S&code HTTP/1.1", "400 Bad Request", {}},
      {"GET /roblox?state=S&code=x&error=y HTTP/1.1", "400 Bad Request", {}},
      {"GET /roblox?state=S HTTP/1.1", "400 Bad Request", {}},
      {"GET /roblox?state=S&code= HTTP/1.1", "400 Bad Request", {}},
      {"GET /roblox?state=T&code=x HTTP/1.1", "400 Bad Request", {}},
      {"GET /favicon.ico HTTP/1.1", "404 Not Found", {}},
      {"POST /roblox?state=S&code=x HTTP/1.1", "404 Not Found", {}},
      {"GET /roblox?state=S&code=x", "404 Not Found", {}},
  };
  for (const Case& c : cases) {
    auto a = OauthReturn::answer(c.line, "S", false);
    EXPECT_EQ(a.status, c.status) << c.line;
    EXPECT_EQ(a.result, c.result) << c.line;
  }
  // The last argument picks Russian. "SA" is now the expected state, so the first line is accepted
  // and the second, with no parameters, is refused.
  EXPECT_EQ(OauthReturn::answer("GET /roblox?state=SA&code=x HTTP/1.1", "SA", true).text, "Вернитесь в Kiv");
  EXPECT_EQ(OauthReturn::answer("GET /roblox HTTP/1.1", "SA", true).text, "Проверьте вкладку входа");
  std::string page = OauthReturn::page("200 OK", "Return to Kiv");
  // The page's own address carries the code and state, so these three checks keep it out of
  // caches, referrers and the visible address.
  EXPECT_NE(page.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(page.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
  EXPECT_NE(page.find("history.replaceState"), std::string::npos);
}

// Sends one request to the receiver and answers what came back.
std::string visit(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Reads until the peer closes, an error occurs, or one recv waits two seconds; whatever came
  // before that is still returned.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

// Polls because the result may become available after the browser's reply. On timeout it gives an
// empty object, so the caller's comparison fails instead of hanging.
json take_within(OauthReturn& r, std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    json a = r.take();
    if (!a.empty()) return a;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return json::object();
}

TEST(OauthReturn, WaitsThroughWrongRequestsForTheRightOne) {
  OauthReturn r;
  // Port 0 lets the system pick a free port, which port() then reports.
  ASSERT_EQ(r.listen(0), 0);
  ASSERT_NE(r.port(), 0);
  // A refused empty state must not use up the start: the next call succeeds.
  EXPECT_EQ(r.start("", 5000, false), EINVAL);
  ASSERT_EQ(r.start("st", 5000, false), 0);
  EXPECT_EQ(r.start("st", 5000, false), EINVAL);  // already running
  EXPECT_EQ(r.listen(0), EADDRINUSE);
  EXPECT_NE(visit(r.port(), "GET /favicon.ico HTTP/1.1\r\n\r\n").find("404 Not Found"), std::string::npos);
  EXPECT_NE(visit(r.port(), "GET /roblox?state=no&code=1 HTTP/1.1\r\n\r\n").find("400 Bad Request"),
            std::string::npos);
  // Both refused visits left no result behind, and the wait goes on.
  EXPECT_TRUE(r.take().empty());
  std::string ok = visit(r.port(), "GET /roblox?state=st&code=the%20code HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(ok.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_EQ(take_within(r, std::chrono::seconds(2)), json({{"code", "the code"}}));
  EXPECT_TRUE(r.take().empty());  // taken once
  r.close();
  EXPECT_EQ(r.listen(0), 0);  // usable again after close
}

// Connections that open and say nothing do not keep the browser's return out of the receiver.
TEST(OauthReturn, IdleConnectionsDoNotStarveTheReturn) {
  OauthReturn r;
  ASSERT_EQ(r.listen(0), 0);
  ASSERT_EQ(r.start("st", 20000, false), 0);
  std::vector<int> idle;
  // Twice MOST_GUESTS, so the silent connections outnumber that limit before the real request
  // comes.
  for (int i = 0; i < 2 * OauthReturn::MOST_GUESTS; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(r.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the worker has taken them in
  const auto start = std::chrono::steady_clock::now();
  std::string ok = visit(r.port(), "GET /roblox?state=st&code=c HTTP/1.1\r\n\r\n");
  EXPECT_NE(ok.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_EQ(take_within(r, std::chrono::seconds(2)), json({{"code", "c"}}));
  // One second is well under the 20-second deadline, so the answer cannot have come from waiting
  // it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  for (int fd : idle) ::close(fd);
  r.close();
}

TEST(OauthReturn, DeadlineAndTakenPort) {
  OauthReturn r;
  ASSERT_EQ(r.listen(0), 0);
  // With a 1 ms wait and no visitor, the deadline itself must deliver the result.
  ASSERT_EQ(r.start("st", 1, false), 0);
  EXPECT_EQ(take_within(r, std::chrono::seconds(2)), json({{"error", "over"}}));

  TcpListener holder;
  ASSERT_TRUE(holder.listen(0));
  OauthReturn second;
  EXPECT_EQ(second.listen(holder.port()), EADDRINUSE);
  // Closing a receiver whose wait never started, or twice, is harmless.
  second.close();
  second.close();
}

TEST(TcpListenerLoopback, ListensOnIpv6LoopbackBesideIpv4) {
  TcpListener v4, v6;
  ASSERT_TRUE(v4.listen(0, TcpListener::Loopback::v4));
  // Reuses the IPv4 port number, so both listeners must hold it at once.
  if (!v6.listen(v4.port(), TcpListener::Loopback::v6)) GTEST_SKIP() << "no ::1 on this machine";
  EXPECT_EQ(v6.port(), v4.port());
}

}  // namespace
}  // namespace kiv

// HTTP client against kiv-testserver over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/http.h"
#include "platform/http_line.h"
#include "platform/loop.h"
#include "platform/task.h"
#include "platform/tcp_listener.h"
#include "support/pump.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes
// comparable with a response body.
std::string read_fixture(const std::string& rel) {
  std::ifstream in(std::string(KIV_FIXTURES) + "/sample/" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets only address and time-out; tests that rely on other fields being unset are checking the
// defaults of HttpRequest.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.timeout_ms = 5000;
  return r;
}

// googletest builds the fixture anew for every test, so each has its own server. A failed
// assertion in SetUp skips the test body.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.started()); }
  TestServer server;
};

TEST_F(HttpTest, AnswersFilesStatusAndMissingPaths) {
  auto file = Http::perform(get(server.url() + "/hello.txt"));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.failure, HttpFailure::none);
  EXPECT_EQ(file.body, read_fixture("hello.txt"));
  EXPECT_TRUE(file.error.empty());
  EXPECT_EQ(file.header("content-type").value_or(""), "text/plain; charset=utf-8");

  auto status = Http::perform(get(server.url() + "/status"));
  ASSERT_EQ(status.status, 200);
  // With exceptions off, bad JSON yields a discarded value, which the is_object() check then
  // catches.
  auto j = nlohmann::json::parse(status.body, nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["version"], "dev");

  // A 404 is a complete answer: status set, no transport failure.
  auto missing = Http::perform(get(server.url() + "/no/such/file.txt"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.failure, HttpFailure::none);
}

TEST_F(HttpTest, GzipIsDecodedAndOnlyUsedWhenOffered) {
  const std::string expected = read_fixture("data/notes.txt");
  // Guards the comparisons below: a missing fixture would read as empty and could match an empty
  // body.
  ASSERT_GT(expected.size(), 4000u);

  auto packed = Http::perform(get(server.url() + "/data/notes.txt"));
  EXPECT_EQ(packed.status, 200);
  // The header stays although the body is already unpacked, so it tells how the answer travelled,
  // not what `body` holds. Names are matched whatever their case: other lookups here use lower
  // case.
  EXPECT_EQ(packed.header("Content-Encoding").value_or(""), "gzip");
  EXPECT_EQ(packed.body, expected);

  auto req = get(server.url() + "/data/notes.txt");
  req.accept_gzip = false;
  auto plain = Http::perform(req);
  EXPECT_EQ(plain.status, 200);
  EXPECT_FALSE(plain.header("content-encoding").has_value());
  EXPECT_EQ(plain.body, expected);
}

TEST_F(HttpTest, RedirectsAreFollowedOnlyWhenAsked) {
  auto req = get(server.url() + "/test/redirect?to=/hello.txt");
  // follow_redirects has not been touched yet, so this also pins down that it is off by default.
  auto stay = Http::perform(req);
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(stay.header("location").value_or(""), "/hello.txt");
  EXPECT_NE(stay.body, read_fixture("hello.txt"));

  req.follow_redirects = true;
  auto follow = Http::perform(req);
  EXPECT_EQ(follow.status, 200);
  EXPECT_EQ(follow.body, read_fixture("hello.txt"));
  // Only the final answer's headers remain.
  EXPECT_FALSE(follow.header("location").has_value());
}

TEST_F(HttpTest, PostBodyAndHeadersReachTheServer) {
  HttpRequest req = get(server.url() + "/test/echo");
  req.method = HttpMethod::post;
  // The length is given because the text holds a zero byte: 6 + 1 + 4 + 1 = 12. Built from the
  // bare literal, the string would end after "binary".
  req.body = std::string("binary\0body\xff", 12);
  req.headers = {{"Content-Type", "application/x-kiv"}};
  auto echo = Http::perform(req);
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, req.body);
  EXPECT_EQ(echo.header("content-type").value_or(""), "application/x-kiv");

  auto h = get(server.url() + "/test/headers");
  h.headers = {{"Authorization", "Bearer abc"}};
  auto seen = Http::perform(h);
  auto j = nlohmann::json::parse(seen.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << seen.body;
  EXPECT_EQ(j["authorization"], "Bearer abc");
  // Not set by this request: gzip is offered unless accept_gzip is turned off.
  EXPECT_EQ(j["accept-encoding"], "gzip");
}

TEST_F(HttpTest, TimeOutAnswersStatusZeroQuickly) {
  // The server would stall for 5 s and the client gives up after 200 ms; finishing under 2 s shows
  // the client's limit ended it, with slack for a slow machine.
  auto req = get(server.url() + "/test/stall?ms=5000");
  req.timeout_ms = 200;
  auto start = clock_type::now();
  auto res = Http::perform(req);
  auto took = clock_type::now() - start;
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.failure, HttpFailure::timeout);
  EXPECT_FALSE(res.error.empty());
  EXPECT_LT(took, 2s);
}

TEST(HttpNoServer, RefusedAndBadAddressesFailWithoutStatus) {
  // A port that was free a moment ago: nothing listens there any more.
  std::uint16_t port;
  {
    // Port 0 lets the system pick a free port. The inner scope ends the listener before any
    // request is made.
    TcpListener l;
    ASSERT_TRUE(l.listen(0));
    port = l.port();
  }
  // libcurl can read file addresses itself, so that case checks that the scheme is refused as a
  // bad address and no local file comes back as a body.
  struct Case {
    std::string url;
    HttpFailure failure;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/status", HttpFailure::connect},
      {"not a url", HttpFailure::bad_url},
      {"file:///etc/hostname", HttpFailure::bad_url},
      {"", HttpFailure::bad_url},
  };
  for (const auto& c : cases) {
    auto res = Http::perform(get(c.url));
    EXPECT_EQ(res.status, 0) << c.url;
    EXPECT_EQ(res.failure, c.failure) << c.url;
    EXPECT_FALSE(res.error.empty()) << c.url;
    EXPECT_TRUE(res.body.empty()) << c.url;
  }
}

// A program may end while a request it started is still setting up or under way on its own
// thread: it ends cleanly all the same. Each try is a fresh process, so the request is the first
// thing to reach libcurl and OpenSSL, and the exit lands at a different moment of it each time.
TEST(HttpDeathTest, AProgramEndingWhileARequestIsUnderWayExitsCleanly) {
  // This style runs the test binary again for each child instead of only forking, which is what
  // makes each process fresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Thirty tries, from 0 to 11,600 microseconds.
  for (int delay_us = 0; delay_us < 12000; delay_us += 400) {
    SCOPED_TRACE(delay_us);
    // The task is dropped without being awaited, so nothing holds the process back. std::exit runs
    // static destructors and exit handlers while the request may still be using what they tear
    // down; std::_Exit would skip them and test nothing.
    EXPECT_EXIT(
        {
          HttpRequest r = get("https://127.0.0.1:9/status");
          r.timeout_ms = 1000;
          (void)Http::request(std::move(r));
          std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// `connects` counts the connections opened for that one request: 1 for the first, 0 when the line
// reuses it, and 1 again after the drop.
TEST_F(HttpTest, LineKeepsItsConnectionUntilDropped) {
  HttpLine line;
  auto first = line.perform(get(server.url() + "/hello.txt"));
  auto second = line.perform(get(server.url() + "/status"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(first.connects, 1);
  EXPECT_EQ(second.connects, 0);

  line.drop_connection();
  auto third = line.perform(get(server.url() + "/hello.txt"));
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.connects, 1);
}

// The stall lasts 10 s and the time-out is 20 s, so neither can explain an end within 1 s; only
// the abort at about 100 ms can.
TEST_F(HttpTest, LineAbortFromAnotherThreadEndsTheRequestAtOnce) {
  HttpLine line;
  auto req = get(server.url() + "/test/stall?ms=10000");
  req.timeout_ms = 20000;
  // Started first because perform() blocks this thread. Should the abort come before the request
  // begins, it still holds, as the check further down shows.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    line.abort();
  });
  auto start = clock_type::now();
  auto res = line.perform(req);
  auto took = clock_type::now() - start;
  stopper.join();
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.failure, HttpFailure::aborted);
  EXPECT_LT(took, 1s);

  // Aborted stays aborted until cleared.
  EXPECT_EQ(line.perform(get(server.url() + "/hello.txt")).failure, HttpFailure::aborted);
  line.clear_abort();
  EXPECT_EQ(line.perform(get(server.url() + "/hello.txt")).status, 200);
}

TEST_F(HttpTest, AbortFlagAndBodySinkEndARequest) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The default 5 s time-out of get() applies here, so both the failure kind and the 1 s bound
  // tell the abort from a time-out.
  auto req = get(server.url() + "/test/stall?ms=10000");
  req.abort = flag;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    flag->store(true);
  });
  auto start = clock_type::now();
  auto res = Http::perform(req);
  stopper.join();
  EXPECT_EQ(res.failure, HttpFailure::aborted);
  EXPECT_LT(clock_type::now() - start, 1s);

  // The sink sees the body as it arrives; nothing gathers in `body`.
  std::string streamed;
  auto sink = get(server.url() + "/data/notes.txt");
  sink.on_body = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  auto whole = Http::perform(sink);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body.empty());
  EXPECT_EQ(streamed, read_fixture("data/notes.txt"));

  // Returning false ends the request at the first chunk. The status is then 0, even though the
  // server had already begun a good answer.
  sink.on_body = [](std::string_view) { return false; };
  auto stopped = Http::perform(sink);
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.failure, HttpFailure::aborted);
}

// An answer past the request's cap fails as `too_large` as soon as the cap is passed, whether it
// announces its length, streams it in chunks, unpacks far beyond what came over the wire, or
// never ends: nothing more than the cap is ever held.
TEST_F(HttpTest, AnswersPastTheCapEndEarlyWithAClearError) {
  // 1 << 20 is 1,048,576, the figure the error texts below must name.
  constexpr std::size_t kCap = 1 << 20;
  // The third case has its own wording because its cap is broken by the unpacked size, not by the
  // bytes received.
  struct Case {
    std::string ask;
    const char* error;
  } cases[] = {
      {"kind=big&bytes=8388608", "larger than 1048576 bytes"},
      {"kind=chunked&bytes=8388608", "larger than 1048576 bytes"},
      {"kind=bomb&bytes=67108864", "unpacks to more than 1048576 bytes"},
      {"kind=endless&bytes=0", "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto req = get(server.url() + "/test/flood?" + c.ask);
    req.max_bytes = kCap;
    auto start = clock_type::now();
    auto res = Http::perform(req);
    EXPECT_LT(clock_type::now() - start, 3s) << c.ask;
    EXPECT_EQ(res.status, 0) << c.ask;
    EXPECT_EQ(res.failure, HttpFailure::too_large) << c.ask;
    EXPECT_NE(res.error.find(c.error), std::string::npos) << c.ask << ": " << res.error;
    EXPECT_LE(res.body.size(), kCap) << c.ask;
  }
  // The endless body stopped when the client went away, not after gigabytes.
  ASSERT_TRUE(server.wait_line("flood ended after "));
  // The prefix is 18 characters long, so the number starts at index 18. Later lines overwrite
  // earlier ones, leaving the last flood logged.
  std::uint64_t sent = 0;
  for (const auto& l : server.lines())
    if (l.starts_with("flood ended after ")) sent = std::stoull(l.substr(18));
  // 64 MiB is far above the 1 MiB cap, as the server can go on writing into socket buffers until
  // it notices the client has gone.
  EXPECT_LT(sent, std::uint64_t{64} << 20);

  // The cap also holds for a body taken in pieces, and by default.
  auto sink = get(server.url() + "/test/flood?kind=bomb&bytes=67108864");
  // max_bytes is left alone here. For 64 MiB to fail as too large, the default cap has to lie
  // below that.
  std::size_t streamed = 0;
  sink.on_body = [&](std::string_view chunk) {
    streamed += chunk.size();
    return true;
  };
  auto piecewise = Http::perform(sink);
  EXPECT_EQ(piecewise.failure, HttpFailure::too_large);
  EXPECT_LE(streamed, HttpRequest::DEFAULT_MAX_BYTES);
}

// The bodies are exactly as long as the cap, 1,048,576 bytes, and must pass: the cap is inclusive,
// and only a byte beyond it fails.
TEST_F(HttpTest, AnswersWithinTheCapArriveWhole) {
  for (const char* kind : {"big", "chunked", "bomb"}) {
    auto req = get(server.url() + "/test/flood?kind=" + std::string(kind) + "&bytes=1048576");
    req.max_bytes = 1 << 20;
    auto res = Http::perform(req);
    EXPECT_EQ(res.status, 200) << kind << ": " << res.error;
    EXPECT_EQ(res.body.size(), 1u << 20) << kind;
    EXPECT_TRUE(res.body.starts_with(R"({"version":"dev")")) << kind;
  }
  // No cap at all for a caller that asks for none.
  auto req = get(server.url() + "/test/flood?kind=bomb&bytes=33554432");
  // Zero switches the cap off instead of allowing nothing, so all 32 MiB arrive.
  req.max_bytes = 0;
  auto res = Http::perform(req);
  EXPECT_EQ(res.status, 200) << res.error;
  EXPECT_EQ(res.body.size(), 33554432u);
}

// `url` is taken by value because the coroutine outlives the call that starts it. The references
// must stay valid until it finishes; the test's locals do, since it waits for `done`. That flag is
// set last, so whoever sees it true finds the response and thread id filled in.
Task<void> fetch_on_main(std::string url, HttpResponse& out, std::thread::id& resumed_on, bool& done) {
  out = co_await Http::request(get(url));
  resumed_on = std::this_thread::get_id();
  done = true;
}

TEST_F(HttpTest, AwaitedRequestResumesOnTheMainThread) {
  // Names this thread as the main one before the coroutine starts, since that is where it is
  // expected to resume.
  Loop::set_main_thread();
  HttpResponse res;
  std::thread::id resumed_on;
  bool done = false;
  // The request runs elsewhere; the coroutine picks up again on this thread while pump_until()
  // below runs, so a plain blocking wait on `done` would not do.
  spawn(fetch_on_main(server.url() + "/hello.txt", res, resumed_on, done));
  ASSERT_TRUE(pump_until([&] { return done; }, 5s));
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, read_fixture("hello.txt"));
}

}  // namespace
}  // namespace kiv

#pragma once
// Starts the build's kiv-testserver on a free loopback port for one test, collects what it prints,
// and ends it (SIGTERM, then SIGKILL) when destroyed. The server also ends when the thread that
// started it does, so make it on the test's own thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "support/tool_process.h"

namespace kiv {

class TestServer {
 public:
  // `args` are passed after "--port 0" (for instance {"--place", dir}, or {"--tls", cert_file}
  // for a server that speaks only HTTPS and WSS).
  explicit TestServer(std::vector<std::string> args = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // The server printed its listening line in time.
  bool started() const { return proc_.started(); }
  std::uint16_t port() const { return proc_.port(); }
  std::string url() const;                                  // "http://127.0.0.1:PORT" (https with TLS)
  std::string ws_url(std::string_view path = "/ws") const;  // "ws://127.0.0.1:PORT" + path (wss)

  // Waits for a printed line that begins with `prefix` and that no earlier wait took; each line
  // satisfies one wait only, so two sessions' "recv hello" need two waits.
  bool wait_line(std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Every line printed so far, the listening line first.
  std::vector<std::string> lines() const;

 private:
  ToolProcess proc_;
};

// A test control of the server's game sessions (`/test/session/<what>`): a GET, or a POST of `body`.
inline HttpResponse session_control(const TestServer& server, const std::string& what, std::string body = {}) {
  HttpRequest req;
  req.url = server.url() + "/test/session/" + what;
  if (!body.empty()) {
    req.method = HttpMethod::post;
    req.body = std::move(body);
  }
  req.timeout_ms = 5000;
  return Http::perform(req);
}

}  // namespace kiv

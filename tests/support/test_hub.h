#pragma once
// Starts the build's kiv-testhub on a free loopback port for one test, collects what it prints,
// and ends it when destroyed (as TestServer does for the game server). `control` calls one of
// its test controls ("/test/hub/...") and answers the JSON it sent back.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/tool_process.h"

namespace kiv {

class TestHub {
 public:
  // `args` are passed after "--port 0" (for instance {"--approve"}, or {"--tls", cert_file} for a
  // hub that speaks only HTTPS).
  explicit TestHub(std::vector<std::string> args = {});
  // `args` and the option that gives the hub its branch servers: processes of this build's
  // kiv-testserver that the hub starts and stops (its "beta" starts with it).
  static std::vector<std::string> with_branches(std::vector<std::string> args = {});
  ~TestHub();
  TestHub(const TestHub&) = delete;
  TestHub& operator=(const TestHub&) = delete;

  bool started() const { return proc_.started(); }
  std::uint16_t port() const { return proc_.port(); }
  pid_t pid() const { return proc_.pid(); }
  std::string url() const;  // "http://127.0.0.1:PORT" (https with TLS)

  // GET of a path of the hub (a test control, or a browser page such as "/device?code=C");
  // POST when `body` is given. Answers the parsed JSON body with "status" added (0: no answer).
  nlohmann::json control(const std::string& path, const std::string* body = nullptr) const;
  // The counts of /test/hub/state.
  nlohmann::json state() const { return control("/test/hub/state"); }

  // As TestServer::wait_line: each printed line satisfies one wait.
  bool wait_line(std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::vector<std::string> lines() const;

 private:
  ToolProcess proc_;
};

}  // namespace kiv

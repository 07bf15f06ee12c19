/*
 * Forwards to the process wrapper and builds the server's HTTP and WebSocket addresses from the
 * port and TLS mode it reports.
 */
#include "test_server.h"

namespace kiv {

TestServer::TestServer(std::vector<std::string> args)
    : proc_(KIV_TESTSERVER_BIN, "TestServer", std::move(args)) {}

TestServer::~TestServer() = default;

std::string TestServer::url() const {
  return (proc_.tls() ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

std::string TestServer::ws_url(std::string_view path) const {
  // The path is appended as it is, so it must bring its own leading slash.
  return (proc_.tls() ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) + std::string(path);
}

bool TestServer::wait_line(std::string_view prefix, std::chrono::milliseconds timeout) {
  return proc_.wait_line(prefix, timeout);
}

std::vector<std::string> TestServer::lines() const { return proc_.lines(); }

}  // namespace kiv

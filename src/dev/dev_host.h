#pragma once
// The developer host: access granted by the server, panels and per-frame counters. The panels
// come with the developer tools; for now it keeps the access the server grants, the traffic
// counts and the client log ring.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "dev/log_ring.h"
#include "platform/node.h"

namespace kiv {

class Main;

class DevHost : public Node {
 public:
  // Installs the client log ring as a log hook, so it hears every line from now on.
  DevHost();

  // The session's developer access: full access with a token, diagnostics with a token or
  // `stats`; no token and no stats end it.
  void session(std::string_view token, bool stats, bool quic);
  // Counts traffic: 0 inbound, 1 outbound, 2 the datagram lane.
  void packet(int direction, std::size_t bytes);
  // Developer replies and pushes from the server.
  void hear(const nlohmann::json& message);
  // Would open the network and performance panels when diagnostics are on; those panels come
  // with the developer tools, so for now it opens nothing (the start screen's "Stats on join"
  // choice is stored but has no effect yet).
  void open_stats() {}

  Main* main = nullptr;
  std::string allowed;  // "yes" with full access, "no" without, empty outside a session
  bool diagnostics = false;
  std::uint64_t traffic[3] = {0, 0, 0};
  // The client's recent log lines, for the developer tools.
  LogRing log_;

  // True while the free camera or a developer text field takes the keyboard.
  static bool keys() { return false; }
  // The per-frame counters are on; `perf_add` adds microseconds to a named counter.
  static bool perf_on;
  static void perf_add(std::string_view name, double us);

 private:
  std::string token_;
};

}  // namespace kiv

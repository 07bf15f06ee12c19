#pragma once
// The proxy for a script VM at the other end of the game socket (any mode but "core"). It
// offers the calls that the host makes in every mode and turns them into "vm" messages:
//   up    {"t": "vm", "boot": [side, uid, options, extra]}, {"t": "vm", "calls": [[name, ...]]}
//         once a frame (also when empty), {"t": "vm", "close": true}
//   down  {"t": "vm", "log": [[level, text, trace]], "act": [[name, ...]], "out": {...}}
// Log lines and acts take effect when their message arrives; "out" lists wait for the next
// flush, merged list by list in arrival order. The server is outside input: log lines, acts and
// out entries are counted per frame and cut at fixed caps (the rest is dropped with one logged
// line), and each entry is checked for its shape before use. No error ever reaches the host from
// here; the remote scripts' errors arrive as log lines.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "place/game_vm.h"

namespace kiv {

class GameVm::Far : public KivVm {
 public:
  // Per frame: log lines, acts, and entries of each "out" list taken.
  static constexpr int MOST_LOGS = 256;
  static constexpr int MOST_ACTS = 256;
  static constexpr std::size_t MOST_OUT = 65536;
  static constexpr std::size_t MOST_TEXT = 4096;  // characters of a log line kept

  // `say` sends one message on the game socket (dropped while it is closed).
  Far(GameVm& host, std::function<void(const json&)> say) : v(host), say_(std::move(say)) {}

  bool boot(std::string_view side, long long uid, const json& options, const json& texts, Outside outside,
            std::string_view extra) override;
  std::string mistake() override { return {}; }
  json run(std::string_view name, const json& args) override;
  json flush() override;
  std::int64_t memory() override { return 0; }
  void close() override;
  // A down message from the server.
  using KivVm::hear;
  void hear(const json& message);

  GameVm& v;
  json calls = json::array();  // the calls since the last flush
  json got = json::array();    // "out" records since the last flush

 private:
  void dropped(const char* what);

  std::function<void(const json&)> say_;
  int logs_ = 0, acts_ = 0;
  std::size_t outs_ = 0;
  bool told_ = false;  // a cut was logged this frame
};

}  // namespace kiv

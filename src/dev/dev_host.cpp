#include "dev/dev_host.h"

#include "platform/log.h"

namespace kiv {

bool DevHost::perf_on = false;

DevHost::DevHost() : Node("Dev") { log_.hook(); }

void DevHost::perf_add(std::string_view, double) {}

void DevHost::session(std::string_view token, bool stats, bool) {
  token_ = std::string(token);
  allowed = token.empty() ? "no" : "yes";
  diagnostics = !token.empty() || stats;
}

void DevHost::packet(int direction, std::size_t bytes) {
  if (direction >= 0 && direction < 3) traffic[direction] += bytes;
}

void DevHost::hear(const nlohmann::json&) {
  log::print("DEV a developer message was dropped: the developer tools are not built yet");
}

}  // namespace kiv

#pragma once
// The native script VM. Its inner working lives outside this program; the client hosts it
// through this interface and reports it absent until a real one is linked in.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace kiv {

class KivVm {
 public:
  static bool available();
  static std::string absent_reason();
  // Whether the VM class offers a method ("ray", "run_bin", "flush_bin", "peek_bin"); the host
  // offers the binary paths only for the methods that exist.
  static bool has(std::string_view method);

  // The class-name text the hello carries as `dmn`, made from the runtime's class list.
  std::string wire_names(std::string_view classes);
  // The replication ops of a data-model wire frame whose body starts at `offset`; anything but
  // an array on failure (`mistake` then says why). `whole`: the tree still takes every op.
  nlohmann::json peek_bin(std::span<const std::uint8_t> frame, int offset, bool whole);
  // The last error's text, empty when none.
  std::string mistake();
};

}  // namespace kiv

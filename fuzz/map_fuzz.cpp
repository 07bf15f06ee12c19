// The map head (JSON) and the map rows it describes. Input: the head's text, a zero byte, then
// the binary.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "world/map_head.h"
#include "world/map_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find('\0');
  std::string_view text = all.substr(0, cut);
  // The binary is copied so that a read past its end meets the sanitiser, not the head's text.
  std::string bin(cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1));
  nlohmann::json head = nlohmann::json::parse(text, nullptr, false);
  if (head.is_discarded()) return 0;
  std::string error;
  auto h = kiv::MapHead::read(head, bin.size(), &error);
  if (!h) return 0;
  kiv::MapRows rows = kiv::MapRows::read(*h, bin);
  for (int p = 0; p < rows.count(); ++p) (void)rows.row(p);
  return 0;
}

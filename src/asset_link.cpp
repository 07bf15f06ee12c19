/*
 * Matches the scheme first and then vets the rest, so a refused link stays distinct from a foreign
 * one.
 */
#include "asset_link.h"

#include <cctype>

namespace kiv {

std::optional<std::string> AssetLink::built_in(std::string_view link) {
  constexpr std::string_view head = "rbxasset://";
  if (link.size() < head.size()) return std::nullopt;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(link[i])) != head[i]) return std::nullopt;
  std::string_view rest = link.substr(head.size());
  // The empty test must come before rest[0]; ".." is refused anywhere, even in "a..b".
  if (rest.empty() || rest.size() > 200 || rest[0] == '/' || rest.find("..") != std::string_view::npos ||
      rest.find('\\') != std::string_view::npos)
    return std::string();
  // Unsigned, so bytes from 0x80 up pass instead of comparing as negative.
  for (unsigned char c : rest)
    if (c < 0x20 || c == 0x7f) return std::string();
  return "rbx/" + std::string(rest);
}

}  // namespace kiv

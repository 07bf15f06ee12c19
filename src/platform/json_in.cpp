#include "platform/json_in.h"

namespace kiv::json_in {

int depth(std::string_view text, int limit) {
  int level = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++level > deepest) {
          deepest = level;
          if (deepest > limit) return limit + 1;
        }
        break;
      case ']':
      case '}':
        if (level > 0) --level;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::optional<nlohmann::json> parse(std::string_view text, Limits limits, Refusal* why) {
  auto refuse = [&](Refusal r) -> std::optional<nlohmann::json> {
    if (why) *why = r;
    return std::nullopt;
  };
  if (text.size() > limits.bytes) return refuse(Refusal::too_large);
  if (depth(text, limits.depth) > limits.depth) return refuse(Refusal::too_deep);
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return refuse(Refusal::malformed);
  if (why) *why = Refusal::none;
  return value;
}

const char* describe(Refusal why) {
  switch (why) {
    case Refusal::none:
      return "ok";
    case Refusal::too_large:
      return "too large";
    case Refusal::too_deep:
      return "nested too deeply";
    case Refusal::malformed:
      return "not JSON";
  }
  return "?";
}

}  // namespace kiv::json_in

#pragma once
// Masking of texts that a player may copy out of the client (the loading log): a text that could
// name a person, an account, a secret or a home folder becomes "[private]" as a whole; long
// opaque runs (tokens, ids) and web or socket addresses inside a line become "[hidden]"; the
// names of the people in the session become "[player]". A masked text never shows in part.
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class LogMask {
 public:
  static std::string clean(std::string_view text, const std::vector<std::string>& people);
  // Whether the whole text is private (also used for a job id before it is shown).
  static bool is_private(std::string_view text);
};

}  // namespace kiv

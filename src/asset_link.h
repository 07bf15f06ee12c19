#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// The one reader of built-in content links ("rbxasset://…"), which name files under the server's
// "rbx/" folder. Every part of the client that turns such a link into an asset name goes through
// it, so that none of them lets a link climb out of that folder.
class AssetLink {
 public:
  // None when the link is not a built-in one (its scheme is matched without regard to case).
  // Otherwise "rbx/" and the rest of the link, or "" when the rest is refused: empty, longer
  // than 200 bytes, starting with "/", holding "..", a backslash or a control byte.
  static std::optional<std::string> built_in(std::string_view link);
};

}  // namespace kiv

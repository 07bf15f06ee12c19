#pragma once
// The client's icon set and the small vector renderer behind it. An icon body is a drawing on a
// 24 by 24 grid in white strokes 1.7 wide with round caps and joins; shapes are separated by
// ";":
//   path:   "M x y L x y C x1 y1 x2 y2 x y Q x1 y1 x y Z" (absolute coordinates)
//   circle: "c cx cy r"
//   rounded rectangle: "r x y w h radius"
//   arc:    "a cx cy r from to" (degrees, clockwise from +x)
// A shape may end with "f" (filled, not stroked) and "w N" (its own stroke width).
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"

namespace kiv {

class Icons {
 public:
  // The built-in icons by name, in table order.
  static const std::vector<std::pair<std::string_view, std::string_view>>& ICONS();
  // The body of a built-in icon, or "" for a name not in the table.
  static std::string_view body(std::string_view name);
  // A body rendered into a square of `pixels` pixels: white, its coverage in the alpha.
  static Image render(std::string_view body, int pixels);
};

}  // namespace kiv

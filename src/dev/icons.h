#pragma once
// The small vector icons of the Explorer's rows: which icon a class gets (a shape name and a
// colour), and the painter that draws a shape into a square. The choice looks at the class name,
// then at its ancestors as the classes file lists them, then at whether the class is a service;
// answers are cached for the run once the classes file knows the class. Main thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/color.h"
#include "platform/vec2.h"

namespace kiv {

class CanvasLayer;

struct Icon {
  std::string shape;
  Color colour;
  bool operator==(const Icon&) const = default;
};

class ClassIcons {
 public:
  static constexpr Color WHITE{0.85f, 0.87f, 0.9f, 1};
  static constexpr Color GREY{0.62f, 0.66f, 0.72f, 1};
  static constexpr Color YELLOW{0.96f, 0.82f, 0.45f, 1};
  static constexpr Color BLUE{0.36f, 0.66f, 1, 1};
  static constexpr Color GREEN{0.36f, 0.8f, 0.5f, 1};
  static constexpr Color ORANGE{0.95f, 0.65f, 0.35f, 1};
  static constexpr Color PURPLE{0.72f, 0.5f, 0.95f, 1};
  static constexpr Color PINK{0.95f, 0.55f, 0.7f, 1};
  static constexpr Color DIMMED{0.5f, 0.52f, 0.56f, 0.6f};
  static constexpr Color DARK{0.1f, 0.11f, 0.13f, 1};
  static constexpr Color PAGE_LINES{0.08f, 0.09f, 0.11f, 1};

  // What the classes file says of a class: its flattened chain (the class itself and every
  // listed ancestor; empty when the file does not list it) and the text of its tags.
  struct Known {
    std::vector<std::string> chain;
    std::string tags;
  };
  using Classes = std::function<Known(std::string_view cls)>;

  // The icon of a class.
  static Icon kind(std::string_view cls, const Classes& classes);
  // Forgets the cached choices (a test, or a classes file that changed under a running program).
  static void forget();
  // Draws the icon's shape into the square at `at` (top-left) of `size` pixels.
  static void paint(CanvasLayer& layer, Vec2 at, float size, const Icon& icon, bool dimmed);
};

}  // namespace kiv

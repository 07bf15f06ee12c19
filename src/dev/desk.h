#pragma once
// The desk's placement of developer panels, as plain arithmetic: where each visible panel goes by
// its dock (left, right, below or loose), and how a panel's placement is kept across runs in the
// desk file (`dev.cfg`, one section per tool). Sizes are in desk units.
//
// The desk file is read as untrusted text: a value of the wrong type is ignored, and sizes,
// shares and positions are brought into the ranges a panel can have, so a damaged file can never
// make a panel vanish off the desk or grow without bound.
#include <string>
#include <string_view>
#include <vector>

#include "platform/config_file.h"
#include "platform/rect2.h"
#include "platform/vec2.h"

namespace kiv {

// One panel's placement.
struct Placement {
  std::string dock = "right";  // "left", "right", "below" or "loose"
  float wide_ = 400;
  float tall = 240;
  float share = 1;
  Vec2 spot{60, 60};   // top-left corner when loose
  Vec2 home{60, 60};   // the built-in spot
  bool moved = false;  // dragged by the user while loose
  Rect2 rect;          // where `arrange` put it
};

class Desk {
 public:
  static constexpr std::string_view FILE = "dev.cfg";
  static constexpr float MOST_SIDE = 0.7f;   // of the desk's width, for a left or right dock
  static constexpr float MOST_BELOW = 0.8f;  // of the height under the top line, below
  static constexpr float LEAST_WIDE = 180, LEAST_TALL = 80;
  static constexpr float LEAST_SHARE = 0.15f, MOST_SHARE = 8;

  // Places the visible panels (in the host's order of creation) on a desk of `size` whose
  // panels stay below the line `top`. Sets every `rect`, and the widths of side docks, the
  // heights of the bottom dock and the spots of loose panels, all in whole units.
  static void arrange(const std::vector<Placement*>& shown, Vec2 size, float top);

  // The panel's placement from its section of the desk file, its current values as defaults;
  // `home` becomes its current spot first.
  static void recall(const ConfigFile& file, std::string_view id, Placement& p);
  // Writes the panel's six keys into its section.
  static void keep(ConfigFile& file, std::string_view id, const Placement& p);
};

}  // namespace kiv

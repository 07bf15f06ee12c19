#pragma once
// The items a family of controls draws with, by control kind and item name: colours, style
// boxes, whole-number constants, font sizes and font variations. A theme is set on a control
// and holds for its whole subtree unless a descendant sets its own. Main thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/color.h"
#include "platform/font.h"
#include "platform/style_box.h"
#include "platform/texture.h"

namespace kiv {

class Theme {
 public:
  using Key = std::pair<std::string, std::string>;  // (control kind, item)

  std::optional<Color> color(const std::string& kind, const std::string& item) const;
  std::shared_ptr<StyleBox> style(const std::string& kind, const std::string& item) const;
  std::optional<int> constant(const std::string& kind, const std::string& item) const;
  std::optional<int> font_size(const std::string& kind, const std::string& item) const;
  // The variation of the interface font; its size comes from the font sizes.
  std::optional<FontStyle> font(const std::string& kind, const std::string& item) const;

  void set_color(const std::string& kind, const std::string& item, Color c) { colors[{kind, item}] = c; }
  void set_style(const std::string& kind, const std::string& item, std::shared_ptr<StyleBox> s) {
    styles[{kind, item}] = std::move(s);
  }
  void set_constant(const std::string& kind, const std::string& item, int v) { constants[{kind, item}] = v; }
  void set_font_size(const std::string& kind, const std::string& item, int v) {
    font_sizes[{kind, item}] = v;
  }
  void set_font(const std::string& kind, const std::string& item, FontStyle f) { fonts[{kind, item}] = f; }

  // Used where no item is given for a control's kind.
  FontStyle default_font;
  int default_font_size = 12;

  std::map<Key, Color> colors;
  // Shared: one box may serve several items (and a flip must touch it once).
  std::map<Key, std::shared_ptr<StyleBox>> styles;
  std::map<Key, int> constants;
  std::map<Key, int> font_sizes;
  std::map<Key, FontStyle> fonts;
  std::map<Key, Texture> icons;
};

}  // namespace kiv

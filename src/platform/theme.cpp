/*
 * Answers theme look-ups by searching one map per item type under the pair of control kind and
 * item name. A miss comes back as nullopt or null, not as default_font or default_font_size, so
 * the caller can tell an unset item and pick its own fallback.
 */
#include "platform/theme.h"

namespace kiv {

namespace {
template <class M>
auto find_in(const M& map, const std::string& kind, const std::string& item) -> const
    typename M::mapped_type* {
  auto it = map.find({kind, item});
  return it == map.end() ? nullptr : &it->second;
}
}  // namespace

std::optional<Color> Theme::color(const std::string& kind, const std::string& item) const {
  if (auto* c = find_in(colors, kind, item)) return *c;
  return std::nullopt;
}

std::shared_ptr<StyleBox> Theme::style(const std::string& kind, const std::string& item) const {
  if (auto* s = find_in(styles, kind, item)) return *s;
  // Null is ambiguous here: set_style can also store a null box under a key.
  return nullptr;
}

std::optional<int> Theme::constant(const std::string& kind, const std::string& item) const {
  if (auto* c = find_in(constants, kind, item)) return *c;
  return std::nullopt;
}

std::optional<int> Theme::font_size(const std::string& kind, const std::string& item) const {
  if (auto* c = find_in(font_sizes, kind, item)) return *c;
  return std::nullopt;
}

std::optional<FontStyle> Theme::font(const std::string& kind, const std::string& item) const {
  if (auto* c = find_in(fonts, kind, item)) return *c;
  return std::nullopt;
}

}  // namespace kiv

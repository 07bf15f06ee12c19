#pragma once
// Rasterised glyphs packed into one 8-bit coverage texture, kept as CPU pixels. A skyline
// packer places each glyph at the lowest spot it fits; the atlas grows downward (its width is
// fixed, so placed glyphs never move) up to a height limit. Whoever owns the GPU copy uploads
// the rows marked dirty. Main thread only.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/font.h"

namespace kiv {

class GlyphAtlas {
 public:
  struct Key {
    uint64_t font = 0;  // Font::id()
    uint32_t glyph = 0;
    uint16_t face = 0;
    uint16_t outline = 0;  // stroke width in 1/64 pixels; 0 for the plain glyph
    bool operator==(const Key&) const = default;
  };
  // Where a glyph sits, in atlas pixels, and its bearing (GlyphBitmap's left and top). A glyph
  // without ink has width and height 0.
  struct Entry {
    int x = 0, y = 0, width = 0, height = 0;
    int left = 0, top = 0;
  };

  explicit GlyphAtlas(int width = 1024, int height = 256, int max_height = 4096);

  const Entry* find(const Key& key) const;
  // Packs a glyph and remembers it under key. nullptr when it does not fit even at the largest
  // height: the owner then draws what it has, clear()s and adds again. A bitmap whose size and
  // pixels disagree is stored as a glyph without ink.
  const Entry* add(const Key& key, const GlyphBitmap& bitmap);
  // Whether a bitmap of that size fits an empty atlas at its largest; one that does not is
  // never worth clearing the atlas for.
  bool could_hold(int width, int height) const;
  // Forgets every glyph (the size stays) and marks everything dirty.
  void clear();

  int width() const { return width_; }
  int height() const { return height_; }
  size_t glyph_count() const { return entries_.size(); }
  // width × height coverage bytes, rows top to bottom.
  const std::vector<uint8_t>& pixels() const { return pixels_; }

  // Rows [first, last) changed since mark_clean(); nullopt when none did.
  std::optional<std::pair<int, int>> dirty_rows() const;
  // True once the height has changed since mark_clean() (the texture must be reallocated).
  bool resized() const { return resized_; }
  void mark_clean();

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Segment {
    int x, y, width;
  };
  // The lowest y at which a w-wide box fits with its left edge on segment i; -1 when it runs
  // past the right edge.
  int fit_at(size_t i, int w) const;
  std::optional<std::pair<int, int>> place(int w, int h);
  void touch(int y0, int y1);

  int width_, height_, max_height_;
  std::vector<uint8_t> pixels_;
  std::vector<Segment> skyline_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  int dirty_first_ = 0, dirty_last_ = 0;
  bool resized_ = true;
};

}  // namespace kiv

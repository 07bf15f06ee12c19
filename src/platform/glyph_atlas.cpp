/*
 * Packs glyph coverage bitmaps into one image and remembers where each one went. add() looks the
 * key up, has place() find room along a skyline, copies the pixels in and marks the rows as dirty.
 * Whoever uploads the image reads dirty_rows() and then calls mark_clean(). Room is never given
 * back singly: the image grows up to its maximum height, and after that only clear() makes space.
 */
#include "platform/glyph_atlas.h"

#include <algorithm>
#include <limits>

namespace kiv {

namespace {

// Empty pixels around every glyph, so bilinear sampling at a glyph's edge never reads its
// neighbour.
constexpr int kPadding = 1;

}  // namespace

size_t GlyphAtlas::KeyHash::operator()(const Key& k) const {
  uint64_t h = k.font * 0x9E3779B97F4A7C15ull;
  h ^= (uint64_t(k.glyph) << 32 | uint64_t(k.face) << 16 | k.outline) + 0x632BE59BD9B4E019ull + (h << 6) +
       (h >> 2);
  return static_cast<size_t>(h);
}

// max_height_ is computed from height_, so height_ has to be declared first in the class.
GlyphAtlas::GlyphAtlas(int width, int height, int max_height)
    : width_(std::max(width, 16)), height_(std::max(height, 16)), max_height_(std::max(max_height, height_)) {
  clear();
}

// Invalidates every Entry pointer handed out before. The height reached by growing is kept, and
// all rows become dirty because the old glyphs are wiped.
void GlyphAtlas::clear() {
  entries_.clear();
  pixels_.assign(static_cast<size_t>(width_) * height_, 0);
  skyline_.assign(1, Segment{0, 0, width_});
  touch(0, height_);
}

// Asks about an empty atlas at full height, not the room left now. In one 64 wide, a glyph of 62
// fits with its padding and one of 63 does not.
bool GlyphAtlas::could_hold(int width, int height) const {
  return width + 2 * kPadding <= width_ && height + 2 * kPadding <= max_height_;
}

const GlyphAtlas::Entry* GlyphAtlas::find(const Key& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// The lowest y for a box of width w whose left edge is at segment i: the highest segment beneath
// it, or -1 past the right edge. With segments (x 0, y 10, width 20) and (x 20, y 4, width 44), a
// width of 30 gives 10 at the first and 4 at the second.
int GlyphAtlas::fit_at(size_t i, int w) const {
  int x = skyline_[i].x;
  if (x + w > width_) return -1;
  int y = 0;
  int left = w;
  for (size_t j = i; left > 0 && j < skyline_.size(); ++j) {
    y = std::max(y, skyline_[j].y);
    left -= skyline_[j].width;
  }
  return y;
}

std::optional<std::pair<int, int>> GlyphAtlas::place(int w, int h) {
  if (w > width_) return std::nullopt;
  for (;;) {
    size_t best = skyline_.size();
    int best_y = std::numeric_limits<int>::max();
    for (size_t i = 0; i < skyline_.size(); ++i) {
      int y = fit_at(i, w);
      // The strict comparison gives ties to the leftmost position.
      if (y >= 0 && y + h <= height_ && y < best_y) {
        best = i;
        best_y = y;
      }
    }
    if (best < skyline_.size()) {
      // The box becomes a new segment; the segments it covers shrink or go.
      int x = skyline_[best].x;
      Segment box{x, best_y + h, w};
      size_t j = best;
      // Erasing moves the next segment to j, so j does not advance. Putting a 30 × 8 box at x 20,
      // y 4 in the example of fit_at leaves (0, 10, 20), (20, 12, 30) and (50, 4, 14).
      while (j < skyline_.size() && skyline_[j].x < x + w) {
        int seg_end = skyline_[j].x + skyline_[j].width;
        if (seg_end <= x + w) {
          skyline_.erase(skyline_.begin() + static_cast<ptrdiff_t>(j));
        } else {
          skyline_[j].width = seg_end - (x + w);
          skyline_[j].x = x + w;
          break;
        }
      }
      skyline_.insert(skyline_.begin() + static_cast<ptrdiff_t>(best), box);
      // Neighbours at the same height merge, which keeps the skyline short.
      for (size_t k = 0; k + 1 < skyline_.size();) {
        if (skyline_[k].y == skyline_[k + 1].y) {
          skyline_[k].width += skyline_[k + 1].width;
          skyline_.erase(skyline_.begin() + static_cast<ptrdiff_t>(k + 1));
        } else {
          ++k;
        }
      }
      return std::pair{x, best_y};
    }
    if (height_ >= max_height_) return std::nullopt;
    // The width never changes, so added rows leave existing pixels and entries where they are. The
    // loop then searches again, growing until the box fits or the maximum is reached.
    int grown = std::min(height_ * 2, max_height_);
    pixels_.resize(static_cast<size_t>(width_) * grown, 0);
    height_ = grown;
    resized_ = true;
    touch(0, height_);
  }
}

const GlyphAtlas::Entry* GlyphAtlas::add(const Key& key, const GlyphBitmap& bitmap) {
  if (const Entry* e = find(key)) return e;
  Entry entry;
  entry.left = bitmap.left;
  entry.top = bitmap.top;
  // A blank glyph, or one whose coverage does not match its size, takes no room but is still
  // recorded, so the next lookup finds it.
  bool inked = bitmap.width > 0 && bitmap.height > 0 &&
               bitmap.coverage.size() == static_cast<size_t>(bitmap.width) * bitmap.height;
  if (inked) {
    auto spot = place(bitmap.width + 2 * kPadding, bitmap.height + 2 * kPadding);
    // Nothing is recorded when the atlas is full, so the same key can be added again after
    // clear().
    if (!spot) return nullptr;
    entry.x = spot->first + kPadding;
    entry.y = spot->second + kPadding;
    entry.width = bitmap.width;
    entry.height = bitmap.height;
    for (int row = 0; row < bitmap.height; ++row) {
      const uint8_t* src = bitmap.coverage.data() + static_cast<size_t>(row) * bitmap.width;
      std::copy(src, src + bitmap.width,
                pixels_.begin() + static_cast<ptrdiff_t>(entry.y + row) * width_ + entry.x);
    }
    // The padding rows need no upload of their own: they are still zero, as they were when the
    // rows were created or cleared.
    touch(entry.y, entry.y + entry.height);
  }
  return &entries_.emplace(key, entry).first->second;
}

// Keeps one half-open range covering all changes: rows 3 to 10 and then 40 to 50 give 3 to 50.
// First not below last means clean.
void GlyphAtlas::touch(int y0, int y1) {
  if (dirty_first_ >= dirty_last_) {
    dirty_first_ = y0;
    dirty_last_ = y1;
  } else {
    dirty_first_ = std::min(dirty_first_, y0);
    dirty_last_ = std::max(dirty_last_, y1);
  }
}

std::optional<std::pair<int, int>> GlyphAtlas::dirty_rows() const {
  if (dirty_first_ >= dirty_last_) return std::nullopt;
  return std::pair{dirty_first_, dirty_last_};
}

// Also drops the resize flag, so call it only after both the new height and the dirty rows have
// been dealt with.
void GlyphAtlas::mark_clean() {
  dirty_first_ = dirty_last_ = 0;
  resized_ = false;
}

}  // namespace kiv

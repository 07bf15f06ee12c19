/*
 * Draws one picture behind the launcher and fades to the next. put() moves the current texture to
 * `was` and resets `k`, step() moves `k` up to 1 and then drops the old texture, and draw() mixes
 * the two by `k`.
 */
#include "launch/backdrop.h"

#include <algorithm>
#include <cmath>

#include "core/look.h"
#include "platform/canvas_layer.h"

namespace kiv {

namespace {

constexpr Color kDark{0.05f, 0.06f, 0.08f, 1};

// The source rectangle of an image that covers `area` cropped around its centre.
Rect2 cover_of(const Texture& t, Rect2 area) {
  // A 1600x900 image over an 800x800 area scales by 0.889, so the source is 900x900 starting at x
  // = 350. Empty sizes return early to avoid dividing by zero.
  float w = float(t.image->width), h = float(t.image->height);
  if (w <= 0 || h <= 0 || area.w <= 0 || area.h <= 0) return {};
  float scale = std::max(area.w / w, area.h / h);
  float sw = area.w / scale, sh = area.h / scale;
  return {(w - sw) / 2, (h - sh) / 2, sw, sh};
}

}  // namespace

Backdrop::Backdrop() : Control("Backdrop") {
  mouse_filter = MouseFilter::ignore;
  meta["stay"] = true;
}

void Backdrop::put(const Texture& texture, bool low_) {
  // A change of layout alone updates `low` without starting a fade.
  if (texture.image == at.image && low_ == low) return;
  low = low_;
  if (texture.image == at.image) return;
  // With no new picture there is nothing to cover the old one, so draw() fades the old one out
  // instead of keeping it opaque.
  fading_in = static_cast<bool>(texture);
  was = at;
  at = texture;
  k = 0;
}

void Backdrop::step(double dt) {
  if (k >= 1) return;
  k = std::min(1.0, k + dt / (low ? 0.5 : 0.16));
  if (k >= 1) was = {};
}

void Backdrop::draw(CanvasLayer& layer) const {
  Rect2 whole{0, 0, size().x, size().y};
  layer.add_rect(whole, kDark);
  Rect2 area = low ? whole : Rect2{side, 0, std::max(0.f, whole.w - side), whole.h};
  auto paint = [&](const Texture& t, float alpha) {
    if (!t || alpha <= 0) return;
    layer.add_texture(area, t.image, cover_of(t, area), {1, 1, 1, alpha});
  };
  paint(was, fading_in ? 1.f : float(1 - k));
  paint(at, float(k));
  // Gradients of the background colour keep the texts over the picture readable: bands whose
  // edges meet exactly, fine enough that no step shows.
  constexpr int kBands = 64;
  for (int i = 0; i < kBands; ++i) {
    float f0 = float(i) / kBands, f1 = float(i + 1) / kBands, f = (f0 + f1) / 2;
    // The side gradient spans the left half and fades to the right; the lower one spans the bottom
    // half and grows downward.
    if (!low) {
      Color c = kDark;
      c.a = 0.85f * (1 - f) * (1 - f);
      float x0 = std::round(area.x + area.w * 0.5f * f0), x1 = std::round(area.x + area.w * 0.5f * f1);
      if (x1 > x0) layer.add_rect({x0, area.y, x1 - x0, area.h}, c);
    }
    Color b = kDark;
    b.a = 0.85f * f * f;
    float y0 = std::round(area.y + area.h * (0.5f + 0.5f * f0)),
          y1 = std::round(area.y + area.h * (0.5f + 0.5f * f1));
    if (y1 > y0) layer.add_rect({area.x, y0, area.w, y1 - y0}, b);
  }
}

}  // namespace kiv

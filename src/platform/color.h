#pragma once
// A colour as the interface gives it: sRGB-encoded red, green and blue with a straight
// (not premultiplied) alpha, each 0 … 1. The GL drawer turns it linear and premultiplies it.
#include <cstdint>

namespace kiv {

struct Color {
  float r = 0, g = 0, b = 0, a = 1;

  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}

  // 0xRRGGBB, opaque.
  static constexpr Color hex(uint32_t rgb) {
    return {((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f, 1};
  }
  // 8-bit channels.
  static constexpr Color rgba8(int r, int g, int b, int a = 255) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }

  constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  // Channel-wise product: how a modulate colour tints what it applies to.
  constexpr Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
  constexpr bool operator==(const Color&) const = default;
};

}  // namespace kiv

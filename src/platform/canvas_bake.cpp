/*
 * Holds the queue of offscreen drawings waiting for GL, one per key, and converts pixels read back
 * from GL into straight-alpha rows from the top. ask fills the shared map behind asks(), drop
 * takes one entry out, and run empties it and passes each picture through unpremultiply.
 */
#include "platform/canvas_bake.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>


namespace kiv {
std::map<const void*, CanvasBake::Ask>& CanvasBake::asks() {
  static std::map<const void*, Ask> a;
  return a;
}

namespace {

// Raised before use, so numbers start at 1 and 0 is left to mean a refused ask.
std::uint64_t g_next = 0;

float decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float encode(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f; }

}  // namespace

std::uint64_t CanvasBake::ask(const void* key, std::shared_ptr<const Canvas> canvas, int width, int height,
                              Done done) {
  if (!canvas || !done) return 0;
  Ask a;
  a.number = ++g_next;
  a.canvas = std::move(canvas);
  a.width = std::clamp(width, 1, MAX_SIDE);
  a.height = std::clamp(height, 1, MAX_SIDE);
  a.done = std::move(done);
  asks()[key] = std::move(a);
  return g_next;
}

void CanvasBake::drop(const void* key) { asks().erase(key); }

std::size_t CanvasBake::waiting() { return asks().size(); }

void CanvasBake::unpremultiply(std::uint8_t* rgba, int width, int height) {
  static const std::array<float, 256> linear = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[std::size_t(i)] = decode(float(i) / 255);
    return t;
  }();
  std::size_t row = std::size_t(width) * 4;
  std::vector<std::uint8_t> swap(row);
  // Swaps rows from both ends towards the middle; with an odd height the middle row stays where it
  // is.
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* a = rgba + std::size_t(y) * row;
    std::uint8_t* b = rgba + std::size_t(height - 1 - y) * row;
    std::memcpy(swap.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, swap.data(), row);
  }
  std::size_t n = std::size_t(width) * std::size_t(height);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = rgba + i * 4;
    if (p[3] == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    if (p[3] == 255) continue;
    float a = float(p[3]) / 255;
    for (int c = 0; c < 3; ++c) {
      // The division has to happen in linear light, and byte rounding can push it past 1: colour
      // 188 at alpha 128 is about 0.503 / 0.502, which is cut to 1 and stored as 255.
      float v = std::min(1.0f, linear[p[c]] / a);
      p[c] = static_cast<std::uint8_t>(std::lround(encode(v) * 255));
    }
  }
}

}  // namespace kiv

#include "platform/draw_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

namespace kiv {
namespace {

struct Keyed {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t at;  // the item's place in the plan: ties keep it
};

// A float's bits turned so that unsigned order is numeric order (negatives below positives).
std::uint32_t ordered(float f) {
  const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
  return b & 0x80000000u ? ~b : b | 0x80000000u;
}

// Below this many items a comparison sort is as quick as clearing the byte counts.
constexpr std::size_t kRadixFrom = 256;

std::uint32_t ordered(int v) { return static_cast<std::uint32_t>(v) ^ 0x80000000u; }

// Keys sorted least significant byte first, each pass stable, so equal keys keep the plan's order.
// A byte that every key shares needs no pass: a frame's items mostly share their priority, shader
// and material, and then only the distance's bytes are sorted. A comparison sort of thousands of
// items every frame costs several times as much.
void radix_sort(std::vector<Keyed>& keys) {
  constexpr int kBytes = 16;
  std::vector<std::array<std::uint32_t, 256>> counts(kBytes);
  for (auto& c : counts) c.fill(0);
  auto byte_of = [](const Keyed& k, int b) {
    return static_cast<unsigned>(((b < 8 ? k.low : k.high) >> (8 * (b & 7))) & 0xff);
  };
  for (const Keyed& k : keys)
    for (int b = 0; b < kBytes; ++b) ++counts[std::size_t(b)][byte_of(k, b)];
  std::vector<Keyed> spare(keys.size());
  for (int b = 0; b < kBytes; ++b) {
    auto& c = counts[std::size_t(b)];
    if (c[byte_of(keys[0], b)] == keys.size()) continue;
    std::uint32_t at = 0;
    for (auto& n : c) at += std::exchange(n, at);
    for (const Keyed& k : keys) spare[c[byte_of(k, b)]++] = k;
    keys.swap(spare);
  }
}

template <class Key>
void by_keys(std::vector<DrawItem>& items, Key&& key) {
  if (items.size() < 2) return;
  std::vector<Keyed> keys(items.size());
  bool sorted = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    keys[i] = key(items[i]);
    keys[i].at = static_cast<std::uint32_t>(i);
    if (sorted && i > 0 &&
        (keys[i].high < keys[i - 1].high ||
         (keys[i].high == keys[i - 1].high && keys[i].low < keys[i - 1].low)))
      sorted = false;
  }
  if (sorted) return;
  if (keys.size() < kRadixFrom) {
    std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      return a.at < b.at;
    });
  } else {
    radix_sort(keys);
  }
  std::vector<DrawItem> out;
  out.reserve(items.size());
  for (const Keyed& k : keys) out.push_back(items[k.at]);
  items.swap(out);
}

}  // namespace

void DrawOrder::opaque(std::vector<DrawItem>& items) {
  by_keys(items, [](const DrawItem& d) {
    return Keyed{std::uint64_t(ordered(d.material->render_priority)) << 32 | std::uint32_t(d.shader->id),
                 std::uint64_t(std::uint32_t(d.material->id)) << 32 | ordered(d.distance), 0};
  });
}

void DrawOrder::blended(std::vector<DrawItem>& items) {
  by_keys(items, [](const DrawItem& d) {
    return Keyed{std::uint64_t(ordered(d.material->render_priority)) << 32 | ~ordered(d.distance), 0, 0};
  });
}

}  // namespace kiv

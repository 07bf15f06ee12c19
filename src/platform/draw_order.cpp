#include "platform/draw_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>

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

std::uint32_t ordered(int v) { return static_cast<std::uint32_t>(v) ^ 0x80000000u; }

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
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return a.at < b.at;
  });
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

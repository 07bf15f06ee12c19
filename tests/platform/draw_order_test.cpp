// The order of a view's items: opaque by priority, shader, material and near to far; blended by
// priority and far to near; equal keys in the order planned.
#include "platform/draw_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kiv {
namespace {

struct Looks {
  std::vector<ShaderRecord> shaders;
  std::vector<MaterialRecord> materials;
  Looks() {
    shaders.resize(3);
    for (std::uint32_t i = 0; i < 3; ++i) shaders[i].id = ShaderId{20 - i};  // ids not in list order
    // Material i: shader i % 3, priority −1, 0 or 2, ids falling as the index grows.
    materials.resize(9);
    for (std::uint32_t i = 0; i < 9; ++i) {
      materials[i].id = MaterialId{100 - i};
      materials[i].shader = shaders[i % 3].id;
      materials[i].render_priority = int(i / 3) == 0 ? -1 : int(i / 3) == 1 ? 0 : 2;
    }
  }
  DrawItem item(int material, float distance, int tag) {
    DrawItem d;
    d.material = &materials[std::size_t(material)];
    d.shader = &shaders[std::size_t(material % 3)];
    d.distance = distance;
    d.instances = tag;  // which item it was, to follow it through the sort
    return d;
  }
};

// Checks both orders of `items` against a plain stable sort of the same rules.
void expect_orders(const std::vector<DrawItem>& items) {
  auto opaque = items;
  DrawOrder::opaque(opaque);
  auto before = [](const DrawItem& a, const DrawItem& b) {
    if (a.material->render_priority != b.material->render_priority)
      return a.material->render_priority < b.material->render_priority;
    if (a.shader != b.shader) return std::uint32_t(a.shader->id) < std::uint32_t(b.shader->id);
    if (a.material != b.material) return std::uint32_t(a.material->id) < std::uint32_t(b.material->id);
    return a.distance < b.distance;
  };
  auto expected = items;
  std::stable_sort(expected.begin(), expected.end(), before);
  ASSERT_EQ(opaque.size(), expected.size());
  for (std::size_t i = 0; i < opaque.size(); ++i) ASSERT_EQ(opaque[i].instances, expected[i].instances) << i;

  auto blended = items;
  DrawOrder::blended(blended);
  expected = items;
  std::stable_sort(expected.begin(), expected.end(), [](const DrawItem& a, const DrawItem& b) {
    if (a.material->render_priority != b.material->render_priority)
      return a.material->render_priority < b.material->render_priority;
    return a.distance > b.distance;
  });
  for (std::size_t i = 0; i < blended.size(); ++i)
    ASSERT_EQ(blended[i].instances, expected[i].instances) << i;
}

TEST(DrawOrder, OpaqueAndBlendedItemsFollowTheirKeysAndTiesKeepThePlan) {
  Looks l;
  // A few distances only, so that many keys tie; 0 and a far one among them.
  const float distances[] = {0.0f, 0.5f, 3.0f, 3.0f, 250.0f, 1e6f};
  // Short lists and long ones (sorted differently inside), every material or one alone (where
  // every key shares its priority, shader and material bytes), set or scattered distances.
  struct Case {
    int count, first_material, last_material;
    bool scattered;
  } cases[] = {
      {40, 0, 8, false}, {400, 0, 8, false}, {5000, 0, 8, true}, {5000, 4, 4, true}, {3000, 7, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> mat(c.first_material, c.last_material);
    std::uniform_real_distribution<float> far(0.0f, 2000.0f);
    std::vector<DrawItem> items;
    for (int k = 0; k < c.count; ++k)
      items.push_back(l.item(mat(rng), c.scattered ? far(rng) : distances[k % 6], k));
    expect_orders(items);
  }

  std::mt19937 rng(5);
  std::uniform_int_distribution<int> mat(0, 8);
  std::vector<DrawItem> items;
  for (int k = 0; k < 400; ++k) items.push_back(l.item(mat(rng), distances[k % 6], k));
  auto opaque = items;
  DrawOrder::opaque(opaque);
  // Sorting what is already in order changes nothing; no items and one item are left alone.
  auto again = opaque;
  DrawOrder::opaque(again);
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].instances, opaque[i].instances);
  std::vector<DrawItem> none, one{l.item(4, 1, 7)};
  DrawOrder::opaque(none);
  DrawOrder::blended(one);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(one.at(0).instances, 7);
}

}  // namespace
}  // namespace kiv

// Moving-part batches over the null renderer: demotion at three like parts and back below it,
// swap-remove slots and the cleared tail, growth and shrinking of the slot buffer, pending
// buckets outside the scene, parents that go away, and callbacks that re-enter.
#include "scene/dynbatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/log.h"
#include "platform/node.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/part_looks.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

using Id = DynBatch::Id;

struct Fixture {
  std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  SceneTree st;
  Node3D* host = nullptr;
  std::vector<Id> solo, demoted;
  std::function<void(Id)> on_solo;
  std::unique_ptr<DynBatch> dyn;
  MeshId mesh{};
  MaterialId mat{};

  explicit Fixture(bool in_scene = true) {
    log::set_quiet(true);
    if (in_scene) host = st.root()->add<Node3D>("Tree");
    MeshArrays box;
    box.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh = rs->mesh_create(box);
    mat = rs->material_create();
    dyn = std::make_unique<DynBatch>(
        host, rs.get(),
        [this](Id id) {
          solo.push_back(id);
          if (on_solo) on_solo(id);
        },
        [this](Id id) { demoted.push_back(id); });
  }
  ~Fixture() { dyn.reset(); }

  DynBatch::Offer offer(Id id, float x, Node3D* parent = nullptr) {
    DynBatch::Offer o;
    o.id = id;
    o.group = "d";
    o.parent = parent ? parent : host;
    o.mesh_key = "F:Block";
    o.mesh = mesh;
    o.mat_key = "P:0:0";
    o.mat = mat;
    o.part_xf.origin = {x, 0, 0};
    o.color = {0.5f, 0.25f, 1, 1};
    return o;
  }
  const DynBatch::Bucket* the_bucket() const { return dyn->bucket("d|F:Block|P:0:0|1|1"); }
  // Slot i's origin as the uploaded buffer holds it.
  Vec3 slot_origin(int i) const {
    auto buf = rs->batch_buffer(the_bucket()->batch);
    const float* f = buf.data() + std::size_t(i) * 20;
    return {f[3], f[7], f[11]};
  }
  float slot_scale(int i) const { return rs->batch_buffer(the_bucket()->batch)[std::size_t(i) * 20]; }
};

TEST(DynBatch, ThirdLikePartMakesABatchAndRemovingOneDrawsTheOthersAlone) {
  Fixture f;
  EXPECT_FALSE(f.dyn->put(f.offer(1, 0)));
  EXPECT_FALSE(f.dyn->put(f.offer(2, 1)));
  EXPECT_TRUE(f.demoted.empty());
  EXPECT_TRUE(f.dyn->has(1));
  EXPECT_FALSE(f.dyn->is_active(1));

  // The third: every one of them stops being drawn alone at once; the batch comes at the flush.
  EXPECT_TRUE(f.dyn->put(f.offer(3, 2)));
  EXPECT_EQ((std::set<Id>(f.demoted.begin(), f.demoted.end())), (std::set<Id>{1, 2, 3}));
  EXPECT_EQ(f.the_bucket()->batch, BatchId::none);
  EXPECT_EQ(f.dyn->stats().pending, 3);
  // The render server's pre-draw hook flushes before the frame is drawn.
  f.rs->draw();
  const DynBatch::Bucket* b = f.the_bucket();
  ASSERT_NE(b->batch, BatchId::none);
  EXPECT_EQ(f.rs->batch_visible_count(b->batch), 3);
  EXPECT_EQ(f.rs->batch_colour(b->batch, 2), (Float4{0.5f, 0.25f, 1, 1}));
  EXPECT_EQ(f.slot_origin(2), (Vec3{2, 0, 0}));
  EXPECT_EQ(f.dyn->stats().buckets, 1);
  EXPECT_EQ(f.dyn->stats().parts, 3);
  const BatchId batch = b->batch;

  // A re-offer with a new colour keeps its slot and rewrites it.
  DynBatch::Offer again = f.offer(2, 1);
  again.color = {1, 0, 0, 1};
  EXPECT_TRUE(f.dyn->put(again));
  f.dyn->flush();
  EXPECT_EQ(f.rs->batch_colour(batch, 1), (Float4{1, 0, 0, 1}));

  // One goes: the batch is freed and the two others are drawn alone again.
  f.dyn->remove(3);
  EXPECT_EQ((std::set<Id>(f.solo.begin(), f.solo.end())), (std::set<Id>{1, 2}));
  EXPECT_EQ(f.the_bucket()->batch, BatchId::none);
  EXPECT_EQ(f.rs->batch_count(batch), 0) << "the batch was freed";
  EXPECT_FALSE(f.dyn->is_active(1));
  EXPECT_EQ(f.dyn->stats().total, 2);
}

TEST(DynBatch, SwapRemoveFromSlotZeroClearsTheTailAtTheNewOrigin) {
  Fixture f;
  for (Id id = 1; id <= 5; ++id) f.dyn->put(f.offer(id, float(id * 10)));
  f.dyn->flush();
  f.dyn->remove(1);  // slot 0
  f.dyn->flush();
  const DynBatch::Bucket* b = f.the_bucket();
  ASSERT_EQ(b->entries.size(), 4u);
  EXPECT_EQ(b->entries[0]->id, 5) << "the last part moves into the freed slot";
  EXPECT_EQ(b->entries[0]->idx, 0);
  EXPECT_EQ(f.slot_origin(0), (Vec3{50, 0, 0}));
  // Slot 4 (and any beyond) is empty: zero scale at slot 0's origin.
  EXPECT_EQ(f.slot_origin(4), (Vec3{50, 0, 0}));
  EXPECT_EQ(f.slot_scale(4), 0.0f);
  EXPECT_EQ(f.rs->batch_visible_count(b->batch), 4);

  // A middle slot: only the slot that was last is cleared.
  f.dyn->remove(3);
  f.dyn->flush();
  EXPECT_EQ(b->entries[2]->id, 4);
  EXPECT_EQ(f.slot_origin(2), (Vec3{40, 0, 0}));
  EXPECT_EQ(f.slot_scale(3), 0.0f);
}

TEST(DynBatch, SlotsGrowByDoublingAndShrinkOnlyBelowAQuarter) {
  struct Case {
    int grow_to, drop_to, cap;
  };
  // Made at once, a bucket gets exactly its count. 64 slots at 16 parts shrink to 16; 16 slots
  // at 4 parts stay (a capacity of 16 or less never shrinks); 17 of 64 is above a quarter.
  const Case cases[] = {{64, 16, 16}, {16, 4, 16}, {64, 17, 64}, {4, 3, 4}};
  for (const Case& c : cases) {
    Fixture f;
    for (Id id = 1; id <= c.grow_to; ++id) f.dyn->put(f.offer(id, float(id)));
    f.dyn->flush();
    EXPECT_EQ(f.the_bucket()->cap, c.grow_to);
    for (Id id = c.grow_to; id > c.drop_to; --id) f.dyn->remove(id);
    f.dyn->flush();
    EXPECT_EQ(f.the_bucket()->cap, c.cap) << c.grow_to << " → " << c.drop_to;
    EXPECT_EQ(f.rs->batch_visible_count(f.the_bucket()->batch), c.drop_to);
  }
  // Growth doubles: one part at a time from 3 reaches 3, 6, 12, 24.
  Fixture g;
  std::vector<int> caps;
  for (Id id = 1; id <= 24; ++id) {
    g.dyn->put(g.offer(id, 0));
    g.dyn->flush();
    if (caps.empty() || caps.back() != g.the_bucket()->cap) caps.push_back(g.the_bucket()->cap);
  }
  EXPECT_EQ(caps, (std::vector<int>{0, 3, 6, 12, 24}));
}

TEST(DynBatch, OutsideTheSceneBucketsWaitAndFollowTheirParent) {
  Fixture f(false);
  Node3D detached("Tree");
  f.dyn = std::make_unique<DynBatch>(&detached, f.rs.get(), nullptr, nullptr);
  for (Id id = 1; id <= 3; ++id) f.dyn->put(f.offer(id, 0, &detached));
  f.dyn->flush();
  EXPECT_EQ(f.the_bucket()->batch, BatchId::none) << "no render world while out of the scene";
  EXPECT_EQ(f.dyn->stats().pending, 3);
  f.dyn.reset();

  // In the scene the batch is made, under its parent's global transform.
  Fixture g;
  auto* holder = g.host->add<Node3D>("Holder");
  holder->set_position({100, 0, 0});
  for (Id id = 1; id <= 3; ++id) g.dyn->put(g.offer(id, 0, holder));
  g.dyn->flush();
  ASSERT_NE(g.the_bucket()->instance, InstanceId::none);
  EXPECT_EQ(g.rs->instance(g.the_bucket()->instance)->transform.origin, (Vec3{100, 0, 0}));
  auto global = g.dyn->mesh_and_global(2);
  ASSERT_TRUE(global);
  EXPECT_EQ(global->second.origin, (Vec3{100, 0, 0}));

  // The parent node is freed by its owner: the bucket's handle sees it gone, nothing dangles.
  g.host->remove_child(holder);
  g.dyn->move_part(1, Transform3D{});
  g.dyn->flush();
  EXPECT_EQ(g.rs->instance(g.the_bucket()->instance)->transform.origin, (Vec3{0, 0, 0}));
  EXPECT_EQ(g.dyn->mesh_and_global(2)->second.origin, (Vec3{0, 0, 0}));
}

TEST(DynBatch, CallbacksThatReenterSeeASettledState) {
  // Drawing a part alone offers it again at once, and another callback removes a neighbour.
  Fixture f;
  for (Id id = 1; id <= 4; ++id) f.dyn->put(f.offer(id, float(id)));
  f.dyn->flush();
  f.dyn->remove(4);
  f.on_solo = [&](Id id) {
    if (id == 1) f.dyn->remove(2);
    f.dyn->put(f.offer(id, 9));
  };
  f.dyn->remove(3);  // below three: 1 and 2 are drawn alone, 1's callback removes 2
  EXPECT_FALSE(f.dyn->has(2));
  EXPECT_TRUE(f.dyn->has(1));
  EXPECT_FALSE(f.dyn->is_active(1));
  f.dyn->flush();
  EXPECT_EQ(f.dyn->stats().total, 1);

  // Regrouping into a bucket of its own draws the part alone, once.
  f.on_solo = nullptr;
  for (Id id = 10; id <= 12; ++id) f.dyn->put(f.offer(id, 0));
  f.solo.clear();
  f.dyn->set_group(12, "c:0:0", f.host, Transform3D{});
  EXPECT_EQ(f.dyn->entry(12)->group, "c:0:0");
  EXPECT_FALSE(f.dyn->is_active(12));
  EXPECT_TRUE(std::count(f.solo.begin(), f.solo.end(), 12) == 1);

  // After dispose nothing is offered and the hook is gone.
  f.dyn->dispose();
  f.dyn->dispose();
  EXPECT_FALSE(f.dyn->put(f.offer(20, 0)));
  f.rs->draw();
}

TEST(DynBatch, OneSidedPlasticAndLibraryBatchesShareTheStaticMapsFinishMaterials) {
  Fixture f;
  PartLooks& looks = PartLooks::of(f.rs.get());
  EXPECT_EQ(f.dyn->mat_for("P:0:0"), looks.finish_of(""));
  EXPECT_EQ(f.dyn->mat_for("R:Concrete:0"), looks.finish_of("Concrete"));
  // Their batch variants read the row colour, not a per-instance tint.
  const ShaderInfo* info = f.rs->shader_info(f.rs->material_shader(f.dyn->mat_for("R:Concrete:0")));
  ASSERT_NE(info, nullptr);
  for (const ShaderUniform& u : info->uniforms) EXPECT_NE(u.scope, UniformScope::instance) << u.name;
  PartLooks::forget(f.rs.get());
}

// Two-sided, glossy glass and neon batches draw with the finishes' shared forms: the same
// material for every batch and every DynBatch of a render server, and none freed with one.
TEST(DynBatch, TwoSidedGlassAndNeonBatchesShareTheFinishForms) {
  Fixture f;
  PartLooks& looks = PartLooks::of(f.rs.get());
  const std::pair<const char*, MaterialId> cases[] = {
      {"N:0", looks.finish_of("Neon")},
      {"N:1", looks.two_sided("Neon")},
      {"P:1:0", looks.two_sided("")},
      {"P:0:1", looks.glassy(false)},
      {"P:1:1", looks.glassy(true)},
      {"R:Concrete:1", looks.two_sided("Concrete")},
      {"R:~moss:4:1", looks.two_sided("~moss:4")},
  };
  auto other = std::make_unique<DynBatch>(
      f.host, f.rs.get(), [](Id) {}, [](Id) {});
  for (const auto& [key, want] : cases) {
    SCOPED_TRACE(key);
    ASSERT_NE(want, MaterialId::none);
    EXPECT_EQ(f.dyn->mat_for(key), want);
    EXPECT_EQ(other->mat_for(key), want);
  }
  // Two-sided keys draw both faces; one-sided ones cull.
  for (const char* key : {"N:1", "P:1:0", "P:1:1", "R:Concrete:1"})
    EXPECT_TRUE(f.rs->shader_info(f.rs->material_shader(f.dyn->mat_for(key)))->has_mode("cull_disabled"))
        << key;
  for (const char* key : {"N:0", "P:0:1"})
    EXPECT_FALSE(f.rs->shader_info(f.rs->material_shader(f.dyn->mat_for(key)))->has_mode("cull_disabled"))
        << key;
  // A disposed DynBatch leaves the shared materials to the others.
  other->dispose();
  other.reset();
  for (const auto& [key, want] : cases) EXPECT_NE(f.rs->material_shader(want), ShaderId::none) << key;
  // A broken key has no material.
  for (const char* key : {"", "P:", "R:", "Q:1", "R:x"})
    EXPECT_EQ(f.dyn->mat_for(key), MaterialId::none) << key;
  PartLooks::forget(f.rs.get());
}

}  // namespace
}  // namespace kiv

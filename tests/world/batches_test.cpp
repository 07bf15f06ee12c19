// The static map as drawn: batches, row marks, cells, occluders, collision, rays and water, read
// back from the null renderer and the physics space.
#include "world/batches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "scene/bodies.h"
#include "world/map_rows.h"
#include "world/map_sorter.h"

namespace kiv {
namespace {

Instance part(int row, Vec3 at, Vec3 size = {2, 2, 2}) {
  Instance e;
  e.transform.origin = at;
  e.size = size;
  e.row = row;
  return e;
}

BatchKey key_of(std::string shape = "box", std::string finish = "", float far = 0, bool shadowless = false) {
  BatchKey k;
  k.shape = std::move(shape);
  k.finish = std::move(finish);
  k.far = far;
  k.shadowless = shadowless;
  return k;
}

MeshArrays cube() {
  MeshArrays m;
  for (int c = 0; c < 8; ++c)
    m.positions.push_back({c & 1 ? 0.5f : -0.5f, c & 2 ? 0.5f : -0.5f, c & 4 ? 0.5f : -0.5f});
  m.indices = {0, 1, 2, 1, 3, 2, 4, 6, 5, 5, 6, 7, 0, 4, 1, 1, 4, 5,
               2, 3, 6, 3, 7, 6, 0, 2, 4, 2, 6, 4, 1, 5, 3, 3, 5, 7};
  return m;
}

class BatchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    mesh = rs->mesh_create(cube());
    batches = std::make_unique<Batches>(rs.get());
  }
  void TearDown() override {
    batches.reset();
    Bodies::answers = false;
    log::set_quiet(false);
  }

  void make(const BatchKey& key, const std::vector<Instance>& entries) {
    const auto rows = rows_of(key.shape == "cyl", entries, {0, 0, 0}, {1, 1, 1});
    batches->batch(key, entries, mesh, rows);
  }
  // Whether every instance of the row draws (none vanished), and whether any does.
  bool all_drawn(int row) const {
    for (auto [b, i] : batches->instances_of(row))
      if (rs->batch_transform(b, i).basis.rows[0].length() == 0) return false;
    return true;
  }
  bool none_drawn(int row) const {
    for (auto [b, i] : batches->instances_of(row))
      if (rs->batch_transform(b, i).basis.rows[0].length() != 0) return false;
    return true;
  }
  // The row's collision, probed with a ray from above its centre.
  bool collides(Vec3 centre) const { return batches->ray(centre + Vec3{0, 20, 0}, centre) >= 0; }

  std::unique_ptr<RenderServer> rs;
  MeshId mesh{};
  std::unique_ptr<Batches> batches;
};

TEST_F(BatchesTest, ABatchHoldsItsInstancesInOneBufferDrawnByOneNode) {
  make(key_of(), {part(0, {1, 2, 3}), part(1, {5, 0, 0}, {1, 4, 1})});
  ASSERT_EQ(batches->mms().size(), 1u);
  const BatchId b = batches->mms()[0];
  EXPECT_EQ(rs->batch_count(b), 2);
  EXPECT_EQ(rs->batch_transform(b, 0).origin, (Vec3{1, 2, 3}));
  EXPECT_NEAR(rs->batch_transform(b, 1).basis.rows[1].y, 4.0f, 1e-6f);
  const InstanceRecord* node = rs->instance(batches->nodes()[0]);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->batch, b);
  EXPECT_EQ(batches->drawn().batches, 1);
  EXPECT_EQ(batches->drawn().parts, 2);
  // Instance floats that do not match the entries make no batch.
  std::vector<float> short_rows(19, 0.0f);
  batches->batch(key_of(), {part(2, {0, 0, 0})}, mesh, short_rows);
  EXPECT_EQ(batches->mms().size(), 1u);
  EXPECT_EQ(batches->drawn().parts, 2);
}

// Each case runs row operations on row 0 and checks what is drawn and what collides after each.
struct RowCase {
  const char* name;
  std::vector<std::string> ops;
  std::vector<std::pair<bool, bool>> drawn_collides;  // after each op
};

TEST_F(BatchesTest, HideShowLendAndPaidFollowTheRowMarks) {
  const std::vector<RowCase> cases = {
      {"hide", {"hide"}, {{false, false}}},
      {"hide lend paid", {"hide", "lend", "paid"}, {{false, false}, {true, false}, {false, false}}},
      {"lend hide paid", {"lend", "hide", "paid"}, {{true, true}, {true, false}, {false, false}}},
      {"hide lend show paid",
       {"hide", "lend", "show", "paid"},
       {{false, false}, {true, false}, {true, true}, {true, true}}},
      {"hide show", {"hide", "show"}, {{false, false}, {true, true}}},
      {"hide hide show", {"hide", "hide", "show"}, {{false, false}, {false, false}, {true, true}}},
      {"lend lend paid", {"lend", "lend", "paid"}, {{true, true}, {true, true}, {true, true}}},
      {"show paid untouched", {"show", "paid"}, {{true, true}, {true, true}}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    batches.reset();  // it frees what it made in the old render world
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    mesh = rs->mesh_create(cube());
    batches = std::make_unique<Batches>(rs.get());
    batches->collide(0, "box", {0, 0, 0}, {}, {2, 2, 2});
    make(key_of(), {part(0, {0, 0, 0}), part(1, {10, 0, 0})});
    const Transform3D original = rs->batch_transform(batches->mms()[0], 0);
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      const std::string& op = c.ops[i];
      if (op == "hide") batches->hide_row(0);
      if (op == "show") batches->show_row(0);
      if (op == "lend") batches->lend(0);
      if (op == "paid") batches->paid(0);
      SCOPED_TRACE(op);
      EXPECT_EQ(all_drawn(0), c.drawn_collides[i].first);
      EXPECT_EQ(none_drawn(0), !c.drawn_collides[i].first);
      EXPECT_EQ(collides({0, 0, 0}), c.drawn_collides[i].second);
      // The neighbour in the same buffer never changes.
      EXPECT_TRUE(all_drawn(1));
    }
    // A shown instance gets back exactly the transform it had.
    if (c.drawn_collides.back().first) {
      const Transform3D now = rs->batch_transform(batches->mms()[0], 0);
      for (int r = 0; r < 3; ++r) EXPECT_EQ(now.basis.rows[r], original.basis.rows[r]);
      EXPECT_EQ(now.origin, original.origin);
    }
  }
}

TEST_F(BatchesTest, HiddenVersionChangesOnlyWithTheHiddenMarks) {
  std::vector<int> stale;
  batches->stale_row = [&](int r) { stale.push_back(r); };
  batches->hide_row(-1);
  EXPECT_EQ(batches->hidden_ver(), 0u);
  batches->hide_row(3);
  batches->hide_row(3);
  EXPECT_EQ(batches->hidden_ver(), 1u);
  batches->lend(3);
  batches->paid(3);
  EXPECT_EQ(batches->hidden_ver(), 1u);
  batches->show_row(4);  // never hidden
  batches->show_row(3);
  EXPECT_EQ(batches->hidden_ver(), 2u);
  EXPECT_EQ(stale, (std::vector<int>{3, 3}));
  EXPECT_TRUE(batches->hidden().empty());
}

TEST_F(BatchesTest, RowsWithoutInstancesOnlyChangeTheirMarksAndLaterBatchesHonourThem) {
  batches->set_count(6000);
  // Bad and far row ids: nothing drawn changes and nothing breaks.
  for (int r : {-1, -1000, 6000, 1 << 30}) {
    batches->hide_row(r);
    batches->lend(r);
    batches->paid(r);
    batches->show_row(r);
  }
  batches->hide_row(2);
  batches->hide_row(5000);
  make(key_of(), {part(2, {0, 0, 0}, {10, 10, 0.5f}), part(3, {5, 0, 0})});
  EXPECT_TRUE(none_drawn(2));
  EXPECT_TRUE(all_drawn(3));
  // The row that came up vanished has its occluder hidden.
  batches->shields = true;
  make(key_of(), {part(5000, {0, 0, 0}, {10, 10, 0.5f})});
  EXPECT_TRUE(none_drawn(5000));
  const int link = batches->links() - 1;
  auto shield = batches->shield_of(link);
  ASSERT_TRUE(shield);
  EXPECT_FALSE(rs->occluder(*shield)->visible);
  batches->show_row(5000);
  EXPECT_TRUE(all_drawn(5000));
  EXPECT_TRUE(rs->occluder(*shield)->visible);
  // Instances of no row or of a row past the map draw but take no link.
  const int links = batches->links();
  make(key_of(), {part(-3, {0, 0, 0}), part(1 << 30, {1, 0, 0})});
  EXPECT_EQ(batches->links(), links);
  EXPECT_EQ(rs->batch_count(batches->mms().back()), 2);
}

TEST_F(BatchesTest, HidingARowVanishesEveryInstanceOfItInEveryBatch) {
  // A truss row draws as many boxes, here spread over two batches with a neighbour between.
  make(key_of("box", "Metal"), {part(7, {0, 0, 0}), part(8, {3, 0, 0}), part(7, {0, 2, 0})});
  make(key_of("box", "Metal", 600), {part(7, {0, 4, 0}), part(7, {0, 6, 0})});
  ASSERT_EQ(batches->instances_of(7).size(), 4u);
  batches->hide_row(7);
  EXPECT_TRUE(none_drawn(7));
  EXPECT_TRUE(all_drawn(8));
  batches->show_row(7);
  EXPECT_TRUE(all_drawn(7));
  EXPECT_EQ(batches->instances_of(7).size(), 4u);
}

struct ShadowCase {
  const char* name;
  BatchKey key;
  float reach;
  ShadowMode cast;
  bool tiny, small, twin;
  float range_end;  // 0: none
};

TEST_F(BatchesTest, DrawingDistancesAndShadowClasses) {
  // One unit box at the origin: the half diagonal of its bounds is sqrt(2) / 2.
  const float hd = std::sqrt(2.0f) / 2;
  const std::vector<ShadowCase> cases = {
      {"unlimited", key_of("box", "", 0), 1, ShadowMode::on, false, false, false, 0},
      {"tiny", key_of("box", "", 250), 1, ShadowMode::off, true, false, false, 250 + hd},
      {"small at full reach", key_of("box", "", 600), 1, ShadowMode::on, false, true, false, 600 + hd},
      {"small at short reach", key_of("box", "", 600), 0.5f, ShadowMode::off, false, true, false, 300 + hd},
      {"far", key_of("box", "", 1024), 1, ShadowMode::on, false, false, false, 1024 + hd},
      {"shadowless", key_of("box", "", 1024, true), 1, ShadowMode::off, false, false, false, 1024 + hd},
      {"glass far twins", key_of("box", "Glass", 1024), 1, ShadowMode::off, false, false, true, 1024 + hd},
      {"glass unlimited twins", key_of("box", "Glass", 0), 1, ShadowMode::off, false, false, true, 0},
      {"glass small no twin", key_of("box", "Glass", 600), 1, ShadowMode::on, false, true, false, 600 + hd},
      {"glass shadowless", key_of("box", "Glass", 0, true), 1, ShadowMode::off, false, false, false, 0},
  };
  for (const ShadowCase& c : cases) {
    SCOPED_TRACE(c.name);
    batches = std::make_unique<Batches>(rs.get());
    batches->reach = c.reach;
    make(c.key, {part(0, {0, 0, 0}, {1, 1, 1})});
    const InstanceId node = batches->nodes()[0];
    const InstanceRecord* rec = rs->instance(node);
    EXPECT_EQ(rec->shadow, c.cast);
    EXPECT_NEAR(rec->range_end, c.range_end, 1e-4f);
    EXPECT_EQ(batches->tiny_shadows().size(), c.tiny ? 1u : 0u);
    EXPECT_EQ(batches->small_shadows().size(), c.small ? 1u : 0u);
    const std::size_t nodes_in_cell = batches->cell_nodes().begin()->second.size();
    EXPECT_EQ(nodes_in_cell, c.twin ? 2u : 1u);
    const std::size_t with_range = c.range_end > 0 ? (c.twin ? 2u : 1u) : 0u;
    EXPECT_EQ(batches->ranges().size(), with_range);
    if (c.twin) {
      const InstanceRecord* twin = rs->instance(batches->cell_nodes().begin()->second[1]);
      EXPECT_EQ(twin->shadow, ShadowMode::only);
      EXPECT_EQ(twin->batch, rec->batch);
      EXPECT_NEAR(twin->range_end, c.range_end, 1e-4f);
    }
  }
}

TEST_F(BatchesTest, CellsHoldTheirNodesAndMaskedCellsHideThem) {
  make(key_of(), {part(0, {100, 0, -100}), part(1, {900, 0, 0})});  // first entry picks the cell
  const CellKey cell = cell_of({100, 0, -100});
  EXPECT_EQ(cell, (CellKey{0, -1}));
  ASSERT_EQ(batches->cell_nodes().count(cell), 1u);
  const InstanceId first = batches->nodes()[0];
  batches->set_hlod_cell({5, 5}, true);
  make(key_of(), {part(2, {5 * 512 + 1, 0, 5 * 512 + 1})});
  const InstanceId masked = batches->nodes()[1];
  EXPECT_FALSE(rs->instance(masked)->visible);
  EXPECT_TRUE(rs->instance(first)->visible);
  batches->set_hlod_cell(cell, true);
  EXPECT_FALSE(rs->instance(first)->visible);
  batches->set_hlod_cell(cell, false);
  batches->set_hlod_cell({5, 5}, false);
  EXPECT_TRUE(rs->instance(first)->visible);
  EXPECT_TRUE(rs->instance(masked)->visible);
  // A freed node of a cell (a terrain chunk gone) is passed over.
  InstanceId chunk = rs->instance_create(rs->main_world());
  batches->register_cell_node({9, 9}, chunk);
  rs->instance_free(chunk);
  batches->set_hlod_cell({9, 9}, true);
  EXPECT_TRUE(batches->hlod_masked({9, 9}));
  // Cells below zero and far out round down.
  EXPECT_EQ(cell_of({-0.5f, 0, 511.9f}), (CellKey{-1, 0}));
  EXPECT_EQ(cell_of({-64, 0, 64}, BLOCK), (CellKey{-1, 1}));
  EXPECT_EQ(cell_of({NAN, 0, 1e30f}), (CellKey{0, std::numeric_limits<int>::max()}));
}

struct ShieldCase {
  const char* name;
  std::string shape, finish;
  Vec3 size;
  bool gets;
};

TEST_F(BatchesTest, OnlyLargeOpaqueBoxesGetOccluders) {
  const std::vector<ShieldCase> cases = {
      {"slab", "box", "", {10, 10, 0.5f}, true},
      {"too thin", "box", "", {7, 8, 0.05f}, false},
      {"small faces", "box", "", {5, 5, 5}, false},
      {"face of exactly 60", "box", "", {6, 10, 0.1f}, true},
      {"real material", "box", "Concrete", {10, 10, 1}, true},
      {"variant", "box", "~wood.png:4:o", {10, 10, 1}, true},
      {"plain picture", "box", "123:8", {10, 10, 1}, true},
      {"picture with detail", "box", "123:0:bricks", {10, 10, 1}, true},
      {"alpha-tested picture", "box", "123:2", {10, 10, 1}, false},
      {"see-through picture", "box", "123:40", {10, 10, 1}, false},
      {"glass", "box", "Glass", {10, 10, 1}, false},
      {"neon", "box", "Neon", {10, 10, 1}, false},
      {"wedge", "wedge", "", {10, 10, 1}, false},
      {"mesh", "m42", "", {10, 10, 1}, false},
  };
  for (const ShieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    batches.reset();  // it frees what it made in the old render world
    rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    mesh = rs->mesh_create(cube());
    batches = std::make_unique<Batches>(rs.get());
    batches->shields = true;
    make(key_of(c.shape, c.finish), {part(0, {0, 0, 0}, c.size)});
    auto shield = batches->shield_of(0);
    EXPECT_EQ(shield.has_value(), c.gets);
    EXPECT_EQ(batches->owns_culling(), c.gets);
    EXPECT_EQ(rs->viewport_occlusion_culling(rs->main_viewport()), c.gets);
    if (shield) {
      const OccluderRecord* o = rs->occluder(*shield);
      EXPECT_NEAR(o->size.x, c.size.x - 0.065f, 1e-5f);
      EXPECT_NEAR(o->size.z, c.size.z - 0.065f, 1e-5f);
      EXPECT_TRUE(o->visible);
    }
  }
  // Occluders not allowed (phones, headless): none.
  batches = std::make_unique<Batches>(rs.get());
  make(key_of(), {part(0, {0, 0, 0}, {10, 10, 1})});
  EXPECT_FALSE(batches->shield_of(0));
}

TEST_F(BatchesTest, CullingIsTakenOnlyWhenOffAndGivenBackOnlyByItsTaker) {
  batches->shields = true;
  batches->no_culling = true;
  make(key_of(), {part(0, {0, 0, 0}, {10, 10, 1})});
  EXPECT_TRUE(batches->shield_of(0));
  EXPECT_FALSE(rs->viewport_occlusion_culling(rs->main_viewport()));
  // Switched on by someone else: left on when this one goes.
  rs->viewport_set_occlusion_culling(rs->main_viewport(), true);
  batches = std::make_unique<Batches>(rs.get());
  batches->shields = true;
  make(key_of(), {part(0, {0, 0, 0}, {10, 10, 1})});
  EXPECT_FALSE(batches->owns_culling());
  batches.reset();
  EXPECT_TRUE(rs->viewport_occlusion_culling(rs->main_viewport()));
  // Switched on here: switched off when this one goes, its occluders freed.
  rs->viewport_set_occlusion_culling(rs->main_viewport(), false);
  batches = std::make_unique<Batches>(rs.get());
  batches->shields = true;
  make(key_of(), {part(0, {0, 0, 0}, {10, 10, 1})});
  const OccluderId o = *batches->shield_of(0);
  batches.reset();
  EXPECT_FALSE(rs->viewport_occlusion_culling(rs->main_viewport()));
  EXPECT_FALSE(rs->occluder(o));
}

TEST_F(BatchesTest, OccluderGroupsFollowTheEyeInSteps) {
  batches->shields = true;
  // Far 600: range end 600 + half diagonal; the group shows within that less 64.
  make(key_of("box", "", 600), {part(0, {0, 0, 0}, {10, 10, 1})});
  const OccluderId o = *batches->shield_of(0);
  const float shown_within = 600 + std::sqrt(10.0f * 10 + 1) / 2 - 64;
  EXPECT_TRUE(batches->has_shield_groups());
  EXPECT_FALSE(rs->occluder(o)->visible);  // hidden until the first update
  batches->update_shields({shown_within - 1, 0, 0});
  EXPECT_TRUE(rs->occluder(o)->visible);
  batches->update_shields({shown_within + 20, 0, 0});  // moved less than 32: no update
  EXPECT_TRUE(rs->occluder(o)->visible);
  batches->update_shields({shown_within + 40, 0, 0});
  EXPECT_FALSE(rs->occluder(o)->visible);
  // Hiding the row forces the next update even without moving; the occluder stays down while
  // the row is hidden, and comes back with it.
  batches->update_shields({0, 0, 0});
  batches->hide_row(0);
  batches->update_shields({1, 0, 0});
  EXPECT_FALSE(rs->occluder(o)->visible);
  batches->show_row(0);
  EXPECT_TRUE(rs->occluder(o)->visible);
  // A masked cell takes its batches' occluders down too.
  batches->set_hlod_cell(cell_of({0, 0, 0}), true);
  EXPECT_FALSE(rs->occluder(o)->visible);
  batches->set_hlod_cell(cell_of({0, 0, 0}), false);
  EXPECT_TRUE(rs->occluder(o)->visible);
  // Batches without a drawing distance have always-shown groups that need no updates.
  Batches plain(rs.get());
  plain.shields = true;
  const auto rows = rows_of(false, {part(1, {0, 0, 0}, {10, 10, 1})}, {0, 0, 0}, {1, 1, 1});
  plain.batch(key_of(), {part(1, {0, 0, 0}, {10, 10, 1})}, mesh, rows);
  EXPECT_FALSE(plain.has_shield_groups());
  EXPECT_TRUE(rs->occluder(*plain.shield_of(0))->visible);
}

TEST_F(BatchesTest, CollisionShapesByFamilyAndBlocks) {
  // A cylinder collides as a box of its size: a ray off its axis still hits the box face.
  batches->collide(0, "cyl", {0, 0, 0}, {}, {4, 2, 2});
  EXPECT_NEAR(batches->ray({0, 0.9f, 10}, {0, 0.9f, -10}), 9.0f, 1e-3f);
  // A ball of size (2, 4, 4) is a sphere of radius 1.
  batches->collide(1, "ball", {100, 0, 0}, {}, {2, 4, 4});
  EXPECT_NEAR(batches->ray({100, 0, 10}, {100, 0, -10}), 9.0f, 1e-3f);
  EXPECT_FLOAT_EQ(batches->ray({100, 1.5f, 10}, {100, 1.5f, -10}), -1.0f);
  // A unit wedge rises toward +z: near its low end a ray from above goes down to the incline.
  batches->collide(2, "wedge", {200, 0, 0}, {}, {1, 1, 1});
  EXPECT_NEAR(batches->ray({200, 10, -0.4f}, {200, -10, -0.4f}), 10.4f, 1e-2f);
  // The corner wedge's apex stands over (+x, -z).
  batches->collide(3, "corner", {300, 0, 0}, {}, {1, 1, 1});
  EXPECT_NEAR(batches->ray({300.45f, 10, -0.45f}, {300.45f, -10, -0.45f}), 9.55f, 1e-2f);
  EXPECT_NEAR(batches->ray({299.6f, 10, 0.4f}, {299.6f, -10, 0.4f}), 10.4f, 1e-2f);
  // A rotated box turns with its row.
  batches->collide(4, "box", {400, 0, 0}, Quat::from_axis_angle({0, 1, 0}, 3.14159265f / 2), {6, 2, 2});
  EXPECT_NEAR(batches->ray({400, 0, 10}, {400, 0, -10}), 7.0f, 1e-3f);
  EXPECT_EQ(batches->solid(), (std::vector<int>{0, 1, 2, 3, 4}));
  // One static body per 64-unit block: rows 0..4 lie in blocks 0, 1, 3, 4 and 6.
  EXPECT_EQ(batches->physics().body_count(), 5);
  batches->collide(5, "box", {63, 0, 63}, {}, {1, 1, 1});
  batches->collide(6, "box", {-1, 0, 0}, {}, {1, 1, 1});
  EXPECT_EQ(batches->physics().body_count(), 6);
  EXPECT_EQ(batches->physics().shape_count(), 7);
}

TEST_F(BatchesTest, RaysHitTheRightRowAndPassThroughHiddenOnes) {
  batches->collide(0, "box", {0, 0, 5}, {}, {2, 2, 2});
  batches->collide(1, "box", {0, 0, 10}, {}, {2, 2, 2});
  batches->collide(2, "box", {0, 0, 0}, {}, {4, 4, 4});  // holds the start point
  EXPECT_NEAR(batches->ray({0, 0, 0}, {0, 0, 20}), 4.0f, 1e-3f);
  auto hit = batches->physics().ray({0, 0, 0}, {0, 0, 20});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->tag, 0);
  batches->hide_row(0);
  EXPECT_NEAR(batches->ray({0, 0, 0}, {0, 0, 20}), 9.0f, 1e-3f);
  EXPECT_EQ(batches->physics().ray({0, 0, 0}, {0, 0, 20})->tag, 1);
  batches->lend(0);  // lending draws the row again but it still does not collide
  EXPECT_NEAR(batches->ray({0, 0, 0}, {0, 0, 20}), 9.0f, 1e-3f);
  batches->show_row(0);
  EXPECT_NEAR(batches->ray({0, 0, 0}, {0, 0, 20}), 4.0f, 1e-3f);
  EXPECT_FLOAT_EQ(batches->ray({50, 0, 0}, {50, 0, 20}), -1.0f);
  // A row hidden before its collider is made starts without collision.
  batches->hide_row(3);
  batches->collide(3, "box", {0, 0, -5}, {}, {2, 2, 2});
  EXPECT_FLOAT_EQ(batches->ray({0, 0, -20}, {0, 0, -10}), -1.0f);
  // Rays given to the native physics: with no VM running it answers nothing.
  Bodies::answers = true;
  EXPECT_FLOAT_EQ(batches->ray({0, 0, 0}, {0, 0, 20}), -1.0f);
}

TEST_F(BatchesTest, CollidersComeFromEveryCollidingRowWhileSorting) {
  // Four rows: a colliding block, a non-colliding ball, a colliding invisible block (collision
  // does not need drawing) and a colliding ball.
  std::vector<float> f;
  std::vector<std::int32_t> i;
  auto row = [&](Vec3 p, Vec3 s, int kind, int flags) {
    f.insert(f.end(), {p.x, p.y, p.z, 0, 0, 0, 1, s.x, s.y, s.z, 0, 0, 0});
    i.insert(i.end(), {kind, -1, 0xFFFFFF, 0, 0, flags});
  };
  row({0, 0, 0}, {2, 2, 2}, 0, MapRow::kCollide | MapRow::kVisible);
  row({0, 0, 10}, {2, 2, 2}, 1, MapRow::kVisible);
  row({0, 0, 20}, {2, 2, 2}, 0, MapRow::kCollide);
  row({0, 0, 30}, {2, 4, 4}, 1, MapRow::kCollide | MapRow::kVisible);
  MapRows rows = MapRows::from(f, i, 4);
  MapSorter::collide(rows, *batches);
  EXPECT_EQ(batches->solid(), (std::vector<int>{0, 2, 3}));
  EXPECT_NEAR(batches->ray({0, 0, 15}, {0, 0, 40}), 4.0f, 1e-3f);  // row 2, the invisible block
  EXPECT_NEAR(batches->ray({0, 0, 25}, {0, 0, 40}), 4.0f, 1e-3f);  // row 3, radius 1
  EXPECT_NEAR(batches->ray({0, 0, 5}, {0, 0, 40}), 14.0f, 1e-3f);  // the ball row 1 is not there
}

TEST(BatchesHeadless, MarksLinksAndCollisionWorkWithoutARenderer) {
  log::set_quiet(true);
  Batches b(nullptr);
  b.shields = true;
  b.collide(0, "box", {0, 0, 0}, {}, {2, 2, 2});
  Instance e = part(0, {0, 0, 0}, {10, 10, 1});
  const auto rows = rows_of(false, {e}, {0, 0, 0}, {1, 1, 1});
  b.batch(key_of("box", "", 600), {e}, MeshId{}, rows);
  EXPECT_EQ(b.drawn().parts, 1);
  EXPECT_EQ(b.instances_of(0).size(), 1u);
  b.hide_row(0);
  EXPECT_FLOAT_EQ(b.ray({0, 10, 0}, {0, -10, 0}), -1.0f);
  b.lend(0);
  b.paid(0);
  b.show_row(0);
  b.update_shields({0, 0, 0});
  b.set_hlod_cell({0, 0}, true);
  EXPECT_NEAR(b.ray({0, 10, 0}, {0, -10, 0}), 9.0f, 1e-3f);
  log::set_quiet(false);
}

}  // namespace
}  // namespace kiv

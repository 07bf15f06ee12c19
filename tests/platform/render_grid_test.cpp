// The render server's spatial index: a plan made through the squares must be the plan made over
// every instance, and the work it takes must follow what is near the eye, not the size of the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "render_fixtures.h"

namespace kiv {
namespace {

using test::box_mesh;

// What a plan draws and casts, order aside: (list, instance id, lod, instance count).
using Seen = std::set<std::tuple<int, std::uint32_t, int, int>>;

Seen seen_in(const ViewPlan& p) {
  Seen out;
  auto put = [&](int list, const std::vector<DrawItem>& items) {
    for (const DrawItem& d : items)
      out.emplace(list, static_cast<std::uint32_t>(d.instance->id), d.lod, d.instances);
  };
  put(0, p.opaque);
  put(1, p.transparent);
  for (std::size_t s = 0; s < p.shadows.size(); ++s) put(int(2 + s), p.shadows[s].casters);
  return out;
}

class RenderGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    rs_ = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
    box_ = rs_->mesh_create(box_mesh({4, 4, 4}));
    look(Vec3{0, 10, 0}, Vec3{0, 10, -1});
  }
  void TearDown() override { log::set_quiet(false); }

  void look(Vec3 eye, Vec3 at) {
    Camera cam;
    cam.far = 4000;
    cam.transform = Transform3D::looking_at(eye, at);
    rs_->viewport_set_camera(rs_->main_viewport(), cam);
  }

  // A new instance at p, drawn within range_end (0: no end).
  InstanceId placed(Vec3 p, float range_end) {
    InstanceId id = rs_->instance_create(rs_->main_world());
    Transform3D t;
    t.origin = p;
    rs_->instance_set_transform(id, t);
    rs_->instance_set_visibility_range(id, 0, range_end);
    return id;
  }

  InstanceId box_at(Vec3 p, float range_end) {
    InstanceId id = placed(p, range_end);
    rs_->instance_set_mesh(id, box_);
    return id;
  }

  // A batch of `n` boxes spread over a square of `side` about `centre`.
  InstanceId batch_at(Vec3 centre, float side, int n, float range_end, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-side / 2, side / 2);
    std::vector<float> rows;
    for (int k = 0; k < n; ++k) {
      const float row[20] = {1, 0, 0, u(rng), 0, 1, 0, 0, 0, 0, 1, u(rng), 1, 1, 1, 1, 0, 0, 0, 0};
      rows.insert(rows.end(), row, row + 20);
    }
    BatchId b = rs_->batch_create(box_);
    rs_->batch_set_buffer(b, rows);
    InstanceId id = placed(centre, range_end);
    rs_->instance_set_batch(id, b);
    batches_.push_back(b);
    return id;
  }

  // A town of boxes and batches over `extent` about the origin, with the ranges a static map's
  // batches have (some without an end), and a sun that casts shadows.
  void town(float extent, int count, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-extent / 2, extent / 2);
    const float ranges[] = {0, 120, 250, 600, 1024};
    for (int k = 0; k < count; ++k) {
      const float range = ranges[k % 5];
      if (k % 3 == 0)
        batch_at({u(rng), 0, u(rng)}, 200, 8, range, rng);
      else
        box_at({u(rng), float(k % 7), u(rng)}, range);
    }
  }

  void sun() {
    Light l;
    l.type = LightType::directional;
    l.shadows = true;
    l.shadow_max_distance = 150;
    l.transform = Transform3D::looking_at({0, 0, 0}, {-1, -2, -1});
    rs_->light_create(rs_->main_world(), l);
  }

  ViewPlan plan() { return rs_->plan_view(rs_->main_viewport()); }
  ViewPlan every() { return rs_->plan_view(rs_->main_viewport(), true); }

  std::unique_ptr<RenderServer> rs_;
  MeshId box_{};
  std::vector<BatchId> batches_;
};

TEST_F(RenderGridTest, PlanThroughTheSquaresIsThePlanOverEveryInstance) {
  std::mt19937 rng(7);
  sun();
  town(6000, 3000, rng);
  // Instances wider than the squares, and one whose bounds are not finite, stay outside them.
  batch_at({0, 0, 0}, 3000, 40, 0, rng);
  InstanceId broken = box_at({0, 0, 0}, 0);
  Transform3D nan;
  nan.origin = {std::nanf(""), 0, 0};
  rs_->instance_set_transform(broken, nan);
  std::uniform_real_distribution<float> u(-3000, 3000), turn(0, 6.2832f);
  for (int k = 0; k < 40; ++k) {
    const Vec3 eye{u(rng), 5 + float(k % 4) * 40, u(rng)};
    const float a = turn(rng);
    look(eye, eye + Vec3{std::cos(a), -0.2f, std::sin(a)});
    const ViewPlan fast = plan(), full = every();
    ASSERT_EQ(seen_in(fast), seen_in(full)) << "eye " << eye.x << ", " << eye.y << ", " << eye.z;
    EXPECT_LE(fast.considered, full.considered);
  }
}

// Planning asks only the squares within reach of the view's volume and of the shadows, found in a
// table over the squares or, where the squares lie strewn far apart, by asking for each: every
// kind of camera, near and far, sees there what it sees over every instance.
TEST_F(RenderGridTest, PlanThroughTheSquaresInReachIsThePlanOverEveryInstance) {
  std::mt19937 rng(9);
  sun();
  town(5000, 2000, rng);
  const ViewportId round = rs_->viewport_create(64, 64, rs_->main_world());
  rs_->viewport_set_panorama(round, true);
  struct Lens {
    Projection projection;
    float far, fov_or_size;
  } lenses[] = {
      {Projection::perspective, 4000, 70},  {Projection::perspective, 300, 70},
      {Projection::perspective, 4000, 150}, {Projection::perspective, 1e9f, 70},
      {Projection::orthographic, 900, 400}, {Projection::perspective, INFINITY, 70},
  };
  std::uniform_real_distribution<float> u(-2600, 2600), turn(0, 6.2832f);
  auto check = [&](const char* layout) {
    for (int k = 0; k < 24; ++k) {
      const Lens& lens = lenses[std::size_t(k) % std::size(lenses)];
      const Vec3 eye{u(rng), 5 + float(k % 3) * 60, u(rng)};
      const float a = turn(rng);
      Camera cam;
      cam.projection = lens.projection;
      cam.far = lens.far;
      (lens.projection == Projection::orthographic ? cam.size : cam.fov) = lens.fov_or_size;
      cam.transform = Transform3D::looking_at(eye, eye + Vec3{std::cos(a), -0.3f, std::sin(a)});
      for (ViewportId v : {rs_->main_viewport(), round}) {
        rs_->viewport_set_camera(v, cam);
        const ViewPlan fast = rs_->plan_view(v), full = rs_->plan_view(v, true);
        ASSERT_EQ(seen_in(fast), seen_in(full)) << layout << ", lens " << k % std::size(lenses) << ", eye "
                                                << eye.x << ", " << eye.z << (v == round ? ", round" : "");
        EXPECT_LE(fast.considered, full.considered);
      }
    }
  };
  check("one town");
  // Squares strewn far apart beside the town: the table over them would be mostly empty.
  for (int k = 0; k < 8; ++k) box_at({float(k % 2 ? 1 : -1) * 4e6f, 0, float(k) * 3e5f}, 0);
  check("strewn squares");
}

TEST_F(RenderGridTest, ChangesMoveInstancesBetweenSquares) {
  std::mt19937 rng(3);
  look({0, 10, 0}, {0, 10, -1});
  InstanceId near = box_at({0, 0, -50}, 200);
  InstanceId batch = batch_at({5000, 0, 5000}, 20, 4, 200, rng);
  auto drawn = [&](InstanceId id) {
    const Seen s = seen_in(plan());
    return std::any_of(s.begin(), s.end(), [&](auto& e) { return std::get<1>(e) == std::uint32_t(id); });
  };
  EXPECT_TRUE(drawn(near));
  EXPECT_FALSE(drawn(batch));
  // A moved instance, a batch whose instances moved, a changed range and a freed instance.
  Transform3D t;
  t.origin = {4000, 0, 4000};
  rs_->instance_set_transform(near, t);
  EXPECT_FALSE(drawn(near));
  const float row[20] = {1, 0, 0, -5000, 0, 1, 0, 0, 0, 0, 1, -5050, 1, 1, 1, 1, 0, 0, 0, 0};
  rs_->batch_set_buffer(batches_[0], std::span<const float>(row, 20));
  EXPECT_TRUE(drawn(batch));
  rs_->instance_set_visibility_range(batch, 0, 10);
  EXPECT_FALSE(drawn(batch));
  rs_->instance_set_visibility_range(batch, 0, 0);
  EXPECT_TRUE(drawn(batch));
  rs_->instance_free(batch);
  EXPECT_FALSE(drawn(batch));
  EXPECT_EQ(seen_in(plan()), seen_in(every()));
  // A world of its own, freed with its instances.
  WorldId other = rs_->world_create();
  InstanceId there = rs_->instance_create(other);
  rs_->instance_set_mesh(there, box_);
  rs_->instance_set_world(there, rs_->main_world());
  rs_->instance_set_transform(there, Transform3D{});
  EXPECT_EQ(seen_in(plan()), seen_in(every()));
  rs_->instance_set_world(there, other);
  rs_->world_free(other);
  EXPECT_EQ(seen_in(plan()), seen_in(every()));
}

TEST_F(RenderGridTest, AWorldFreedTakesItsNewcomersOutOfTheSquaresTheyCameFrom) {
  // Filed in the main world, moved to another world and freed with it before any plan filed it
  // there: no square of the main world may keep it (its record is gone; a new one may stand at
  // the same address).
  look({0, 10, 0}, {0, 10, -1});
  InstanceId there = box_at({0, 0, -40}, 0);
  plan();
  WorldId other = rs_->world_create();
  rs_->instance_set_world(there, other);
  rs_->world_free(other);
  InstanceId fresh = box_at({0, 0, -40}, 0);
  const ViewPlan fast = plan(), full = every();
  EXPECT_EQ(fast.opaque.size(), full.opaque.size());
  ASSERT_EQ(fast.opaque.size(), 1u);
  EXPECT_EQ(fast.opaque[0].instance->id, fresh);
}

TEST_F(RenderGridTest, MovesWithinASquareKeepItsBoundsTrue) {
  // Everything in one square (x 0 … 256, z −256 … 0), which starts wholly out of view: moving a
  // member into view, out again and about the square must open and close the square with it.
  look({0, 10, 0}, {0, 10, -1});
  InstanceId mover = box_at({230, 0, -5}, 0);
  InstanceId stays = box_at({240, 0, -3}, 0);
  auto drawn = [&](InstanceId id) {
    const Seen s = seen_in(plan());
    return std::any_of(s.begin(), s.end(), [&](auto& e) { return std::get<1>(e) == std::uint32_t(id); });
  };
  ASSERT_FALSE(drawn(mover));
  struct Step {
    Vec3 to;
    bool seen;
  };
  for (Step st : {Step{{20, 0, -100}, true}, Step{{200, 0, -4}, false}, Step{{10, 0, -200}, true},
                  Step{{250, 0, -20}, false}}) {
    Transform3D t;
    t.origin = st.to;
    rs_->instance_set_transform(mover, t);
    EXPECT_EQ(drawn(mover), st.seen) << st.to.x << ", " << st.to.z;
    EXPECT_EQ(seen_in(plan()), seen_in(every()));
  }
  EXPECT_FALSE(drawn(stays));
}

TEST_F(RenderGridTest, PlanningWorkFollowsWhatIsNearNotTheMap) {
  std::mt19937 rng(11);
  sun();
  // Ranged batches and parts, as a static map has them, over a map four and then sixteen
  // times as large: what the eye can see stays the same.
  auto spread = [&](float from, float to, int count) {
    std::uniform_real_distribution<float> r(from, to), side(0, 1);
    for (int k = 0; k < count; ++k) {
      const float x = r(rng) * (side(rng) < 0.5f ? -1 : 1), z = r(rng) * (side(rng) < 0.5f ? -1 : 1);
      box_at({x, 0, z}, k % 2 ? 250 : 600);
    }
  };
  spread(0, 2000, 4000);
  look({0, 10, 0}, {0, 10, -1});
  const int small = plan().considered;
  spread(2000, 8000, 20000);
  const int large = plan().considered;
  EXPECT_EQ(seen_in(plan()), seen_in(every()));
  EXPECT_LT(small, 4000 / 4);
  EXPECT_LT(large, small + small / 4 + 64);
  EXPECT_EQ(every().considered, 24000);
}

TEST_F(RenderGridTest, ASquareIsLookedIntoOnlyAsFarAsItsMembersReach) {
  // A static map's square: a ground slab drawn without a range end beside many short-ranged
  // batches and boxes. From afar only the slab can show, so only the slab is looked at; walking
  // in, the others are looked at once within their reach, and ranges changed or members freed
  // since keep the plan the plan over every instance.
  std::mt19937 rng(5);
  sun();
  const Vec3 square{1000, 0, -1100};
  InstanceId slab = batch_at(square, 20, 1, 0, rng);
  std::vector<InstanceId> small;
  for (int k = 0; k < 60; ++k) small.push_back(batch_at(square, 20, 4, k % 2 ? 250 : 120, rng));
  for (int k = 0; k < 60; ++k) small.push_back(box_at(square + Vec3{float(k % 9), 0, float(k / 9)}, 200));
  const struct {
    Vec3 eye;
    int at_most;  // members looked at
  } cases[] = {
      {{0, 10, 0}, 1},                       // 1,500 away: the slab alone
      {square + Vec3{0, 10, 1000}, 1},       // 1,000 away
      {square + Vec3{0, 10, 230}, 1 + 30},   // within the longest batch range
      {square + Vec3{0, 10, 100}, 1 + 120},  // within every range
  };
  for (const auto& c : cases) {
    look(c.eye, square);
    const ViewPlan fast = plan();
    EXPECT_EQ(seen_in(fast), seen_in(every())) << c.eye.z;
    EXPECT_LE(fast.considered, c.at_most) << c.eye.z;
    EXPECT_GE(fast.considered, 1) << c.eye.z;
  }
  // Reaches changed both ways, a member freed and one added: the order of the square follows.
  look({0, 10, 0}, square);
  rs_->instance_set_visibility_range(small[3], 0, 0);
  rs_->instance_set_visibility_range(slab, 0, 50);
  rs_->instance_free(small[10]);
  InstanceId late = box_at(square, 0);
  const Seen seen = seen_in(plan());
  EXPECT_EQ(seen, seen_in(every()));
  auto drawn = [&](InstanceId id) {
    return std::any_of(seen.begin(), seen.end(),
                       [&](auto& e) { return std::get<1>(e) == std::uint32_t(id); });
  };
  EXPECT_TRUE(drawn(small[3]));
  EXPECT_TRUE(drawn(late));
  EXPECT_FALSE(drawn(slab));
  EXPECT_LE(plan().considered, 2);
}

TEST_F(RenderGridTest, AFreedMemberLeavesItsSquareInReachOrder) {
  // One square, looked at from 400 away once so that its members stand farthest reach first;
  // freeing the first moves the last, the shortest-ranged, into its place.
  const Vec3 square{100, 0, -400};
  look({100, 10, 0}, square);
  InstanceId slab = box_at(square, 0);
  InstanceId wide = box_at(square + Vec3{10, 0, 0}, 1000), mid = box_at(square + Vec3{20, 0, 0}, 600);
  box_at(square + Vec3{30, 0, 0}, 100);
  plan();
  rs_->instance_free(slab);
  const Seen seen = seen_in(plan());
  EXPECT_EQ(seen, seen_in(every()));
  for (InstanceId id : {wide, mid})
    EXPECT_TRUE(
        std::any_of(seen.begin(), seen.end(), [&](auto& e) { return std::get<1>(e) == std::uint32_t(id); }));
}

TEST_F(RenderGridTest, ChangesWithoutAPlanAreFiledWithoutPilingUp) {
  // A client that draws nothing (headless) makes and frees instances frame after frame with no
  // plan between: the changes waiting to be filed must stay cheap, and what lives is still
  // filed where it is.
  InstanceId stays = box_at({0, 0, -50}, 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < 40000; ++k) {
    InstanceId id = box_at({float(k % 100), 0, -60}, 200);
    rs_->instance_free(id);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 5.0);
  Transform3D t;
  t.origin = {0, 0, -80};
  rs_->instance_set_transform(stays, t);
  const Seen seen = seen_in(plan());
  EXPECT_EQ(seen, seen_in(every()));
  EXPECT_TRUE(
      std::any_of(seen.begin(), seen.end(), [&](auto& e) { return std::get<1>(e) == std::uint32_t(stays); }));
}

}  // namespace
}  // namespace kiv

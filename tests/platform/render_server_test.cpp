// The render world's bookkeeping, read through the null backend: what a frame would draw.
#include "platform/render_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "render_fixtures.h"

namespace kiv {
namespace {

using test::box_mesh;

// Each test gets its own server, with a NullBackend under it, one shared box mesh and a camera at
// z = 10 looking at the origin. Tests change state through rs_, call draw(), then read what would
// have been drawn through null_. Expected distances and culling results in the tests below follow
// from that camera, so moving it here shifts many of them.
class RenderWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    auto b = std::make_unique<NullBackend>();
    // The raw pointer has to be taken before the move on the next line; after that b is empty and
    // the server owns the backend.
    null_ = b.get();
    rs_ = std::make_unique<RenderServer>(std::move(b));
    box_ = rs_->mesh_create(box_mesh());
    Camera cam;
    cam.transform = Transform3D::looking_at({0, 0, 10}, {0, 0, 0});
    rs_->viewport_set_camera(rs_->main_viewport(), cam);
  }
  // The quiet switch is not part of the fixture's objects, so it would stay set for whatever runs
  // next in the same process.
  void TearDown() override { log::set_quiet(false); }

  // Places a unit box centred on p. Layers, shadow mode, visibility range and material stay at
  // their defaults, so a test sets just what it is about.
  InstanceId box_at(Vec3 p) {
    InstanceId id = rs_->instance_create(rs_->main_world());
    rs_->instance_set_mesh(id, box_);
    Transform3D t;
    t.origin = p;
    rs_->instance_set_transform(id, t);
    return id;
  }

  // Renders a new frame on every call, so changes made since the last draw are included. Opaque
  // draws come before transparent ones in the result, which matters to callers that compare the
  // whole vector. A main viewport without a recorded view gives an empty list.
  std::vector<InstanceId> drawn() {
    rs_->draw();
    std::vector<InstanceId> out;
    auto* v = null_->last_view(rs_->main_viewport());
    if (!v) return out;
    for (auto& d : v->opaque) out.push_back(d.instance);
    for (auto& d : v->transparent) out.push_back(d.instance);
    return out;
  }

  // Costs a whole frame per call, and so replaces the view and the counters left by an earlier
  // draw().
  bool is_drawn(InstanceId id) {
    auto d = drawn();
    return std::find(d.begin(), d.end(), id) != d.end();
  }

  // Starts from the camera already set, so the cull mask, field of view and other settings survive
  // the move. It dereferences the stored camera, which SetUp has provided.
  void move_camera_to(Vec3 eye, Vec3 target = {0, 0, 0}) {
    Camera cam = *rs_->viewport_camera(rs_->main_viewport());
    cam.transform = Transform3D::looking_at(eye, target);
    rs_->viewport_set_camera(rs_->main_viewport(), cam);
  }

  // Not owning: it points into the backend held by rs_ and is valid only while that server lives.
  NullBackend* null_ = nullptr;
  std::unique_ptr<RenderServer> rs_;
  MeshId box_{};
};

// Every case starts from a new box_mesh() and spoils one thing, so a refusal can be traced to that
// thing alone. Refusal shows as MeshId::none.
TEST_F(RenderWorldTest, MeshArraysThatDisagreeAreRefused) {
  MeshArrays a = box_mesh();
  a.normals.pop_back();
  EXPECT_EQ(rs_->mesh_create(a), MeshId::none);
  MeshArrays b = box_mesh();
  b.indices.back() = 24;  // one past the last vertex
  EXPECT_EQ(rs_->mesh_create(b), MeshId::none);
  MeshArrays c = box_mesh();
  c.indices.pop_back();  // not whole triangles
  EXPECT_EQ(rs_->mesh_create(c), MeshId::none);
  MeshArrays d = box_mesh();
  // Index lists of the coarser levels are checked against the same vertices as the full mesh: 99
  // is past the last of the box's 24.
  d.lods.push_back({0.1f, {0, 1, 99}});
  EXPECT_EQ(rs_->mesh_create(d), MeshId::none);
  // A vertex that is not finite does not widen the bounds.
  MeshArrays e = box_mesh();
  // Only one of the 24 vertices is spoiled; others still reach x = 0.5, so the bounds keep their
  // full width.
  e.positions[0] = {NAN, 0, 0};
  Aabb bounds = rs_->mesh_bounds(rs_->mesh_create(e));
  EXPECT_TRUE(bounds.valid);
  EXPECT_FLOAT_EQ(bounds.max.x, 0.5f);
}

// A row is twelve floats of transform, four of colour and four of custom data. The transform is
// stored as three rows of four with the origin in the fourth column, which is why 5, 6 and 7 sit
// at offsets 3, 7 and 11 of the row and the x scale at offset 0.
TEST_F(RenderWorldTest, BatchBufferIsTwentyFloatsPerInstance) {
  BatchId b = rs_->batch_create(box_);
  std::vector<float> rows(40, 0.0f);
  // Instance 1: moved to (5, 6, 7), scaled by 2 on x, red, custom (1, 2, 3, 4).
  float one[20] = {2, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 1, 0, 0, 1, 1, 2, 3, 4};
  // Instance 1 starts at float 20, right after the zeroed row of instance 0.
  std::copy(std::begin(one), std::end(one), rows.begin() + 20);
  ASSERT_TRUE(rs_->batch_set_buffer(b, rows));
  EXPECT_EQ(rs_->batch_count(b), 2);
  Transform3D t = rs_->batch_transform(b, 1);
  EXPECT_EQ(t.origin, (Vec3{5, 6, 7}));
  EXPECT_EQ(t.basis.rows[0], (Vec3{2, 0, 0}));
  EXPECT_EQ(rs_->batch_colour(b, 1), (Float4{1, 0, 0, 1}));
  EXPECT_EQ(rs_->batch_custom(b, 1), (Float4{1, 2, 3, 4}));
  // 39 floats do not make whole rows of 20. The count of 2 checked next shows that the refusal
  // comes before anything is stored.
  EXPECT_FALSE(rs_->batch_set_buffer(b, std::vector<float>(39)));
  EXPECT_EQ(rs_->batch_count(b), 2) << "a refused buffer changes nothing";

  // Growing the count adds instances at the origin, unscaled and white.
  rs_->batch_set_count(b, 3);
  EXPECT_EQ(rs_->batch_transform(b, 2).basis.rows[1], (Vec3{0, 1, 0}));
  EXPECT_EQ(rs_->batch_colour(b, 2), (Float4{1, 1, 1, 1}));
  // Single-instance writes land in the same floats the bulk set fills.
  rs_->batch_set_colour(b, 0, {0, 1, 0, 0.5f});
  // Offset 12 is where the colour of instance 0 begins, so 12 + 1 is its green and 15 its alpha.
  EXPECT_EQ(rs_->batch_buffer(b)[12 + 1], 1.0f);
  EXPECT_EQ(rs_->batch_buffer(b)[15], 0.5f);
  // Out-of-range indices are ignored.
  rs_->batch_set_transform(b, 3, {});
  rs_->batch_set_colour(b, -1, {});
  EXPECT_EQ(rs_->batch_count(b), 3);
}

// Four unit boxes stand at x = 0, 2, 4 and 6. With all of them the bounds end at 6 + 0.5 = 6.5;
// with the first two they end at 2 + 0.5 = 2.5. The visible count picks from the front of the
// buffer and leaves the stored instances alone.
TEST_F(RenderWorldTest, VisibleCountLimitsWhatIsDrawnAndTheBounds) {
  BatchId b = rs_->batch_create(box_);
  rs_->batch_set_count(b, 4);
  for (int i = 0; i < 4; ++i) {
    Transform3D t;
    t.origin = {static_cast<float>(i * 2), 0, 0};
    rs_->batch_set_transform(b, i, t);
  }
  InstanceId inst = rs_->instance_create(rs_->main_world());
  rs_->instance_set_batch(inst, b);
  EXPECT_FLOAT_EQ(rs_->batch_bounds(b).max.x, 6.5f);
  rs_->batch_set_visible_count(b, 2);
  EXPECT_FLOAT_EQ(rs_->batch_bounds(b).max.x, 2.5f);
  rs_->draw();
  auto* v = null_->last_view(rs_->main_viewport());
  // The batch is one draw carrying an instance count, not one draw per instance. The assertion
  // also guards the indexing on the next line.
  ASSERT_EQ(v->opaque.size(), 1u);
  EXPECT_EQ(v->opaque[0].instances, 2);
  EXPECT_EQ(rs_->stats().counters.instances, 2u);
  // 12 triangles per box times 2 visible instances.
  EXPECT_EQ(rs_->stats().counters.triangles, 24u);
  // Nothing to draw: no draw call at all.
  rs_->batch_set_visible_count(b, 0);
  EXPECT_FALSE(is_drawn(inst));
  // A count of -1 lifts the limit, so the four instances set at the start come back without being
  // written again.
  rs_->batch_set_visible_count(b, -1);
  rs_->draw();
  EXPECT_EQ(null_->last_view(rs_->main_viewport())->opaque[0].instances, 4);
}

// An instance is drawn when its layers and the camera's cull mask share at least one bit. For b,
// (2 | 4) & 4 is 4, so it shows; for a, 1 & 4 is 0, so it does not. Mask 8 meets neither.
TEST_F(RenderWorldTest, LayersAndCullMasks) {
  InstanceId a = box_at({0, 0, 0});
  InstanceId b = box_at({1, 0, 0});
  rs_->instance_set_layers(a, 1);
  rs_->instance_set_layers(b, 2 | 4);
  // This is a copy: changing cull_mask has no effect until the camera is handed back with
  // viewport_set_camera.
  Camera cam = *rs_->viewport_camera(rs_->main_viewport());
  cam.cull_mask = 4;
  rs_->viewport_set_camera(rs_->main_viewport(), cam);
  EXPECT_EQ(drawn(), std::vector<InstanceId>{b});
  cam.cull_mask = 1;
  rs_->viewport_set_camera(rs_->main_viewport(), cam);
  EXPECT_EQ(drawn(), std::vector<InstanceId>{a});
  cam.cull_mask = 8;
  rs_->viewport_set_camera(rs_->main_viewport(), cam);
  EXPECT_TRUE(drawn().empty());
}

// The box's centre is 10 from the camera while its near face is 9.5 away. An end of 10.0 hides it,
// so the distance is taken to the centre and the end itself is outside the range. A begin or end
// of 0 sets no limit on that side, as {9.5, 0} shows.
TEST_F(RenderWorldTest, VisibilityRangeFromTheCentreOfTheBounds) {
  InstanceId a = box_at({0, 0, 0});  // 10 from the camera
  struct Case {
    float begin, end;
    bool drawn;
  } cases[] = {{0, 0, true},    {0, 10.5f, true},  {0, 10.0f, false},
               {9.5f, 0, true}, {10.5f, 0, false}, {5, 20, true}};
  for (auto c : cases) {
    rs_->instance_set_visibility_range(a, c.begin, c.end);
    EXPECT_EQ(is_drawn(a), c.drawn) << c.begin << " … " << c.end;
  }
  // Moving the camera in changes the answer.
  rs_->instance_set_visibility_range(a, 0, 6);
  EXPECT_FALSE(is_drawn(a));
  // The distance drops from 10 to 5, which is inside the end of 6.
  move_camera_to({0, 0, 5});
  EXPECT_TRUE(is_drawn(a));
}

// The camera at z = 10 looks towards negative z, so z = 20 is behind it, and x = 200 is far beyond
// the side of the view at that depth.
TEST_F(RenderWorldTest, FrustumCullsWhatTheCameraCannotSee) {
  InstanceId front = box_at({0, 0, 0});
  InstanceId behind = box_at({0, 0, 20});
  InstanceId far_side = box_at({200, 0, 0});
  auto d = drawn();
  EXPECT_NE(std::find(d.begin(), d.end(), front), d.end());
  EXPECT_EQ(std::find(d.begin(), d.end(), behind), d.end());
  EXPECT_EQ(std::find(d.begin(), d.end(), far_side), d.end());
  // A cull margin widens the bounds: a box just outside the view comes back.
  InstanceId edge = box_at({0, 9.5f, 0});  // the view reaches 7.7 up at this distance
  EXPECT_FALSE(is_drawn(edge));
  // The box spans y from 9 to 10. A margin of 3 brings its lower edge down to 6, below the 7.7 the
  // view reaches.
  rs_->instance_set_cull_margin(edge, 3);
  EXPECT_TRUE(is_drawn(edge));
}

TEST_F(RenderWorldTest, APoseMovesAnInstanceThroughTheIndexAndSetsItsVisibility) {
  // A pose pushed every frame: into view, out of it, hidden in place, the same pose again after
  // the instance was moved by a plain transform in between, and back.
  InstanceId id = box_at({200, 0, 0});
  // front stays at the default transform, which puts the box at the origin in the camera's view.
  // The steps below hold pointers to both transforms, so these must outlive the table.
  Transform3D front, away;
  away.origin = {200, 0, 0};
  struct Step {
    const char* what;
    const Transform3D* pose;
    bool visible;
    bool drawn;
  };
  const Step steps[] = {{"moved into view", &front, true, true},
                        {"the same pose again", &front, true, true},
                        {"hidden where it stands", &front, false, false},
                        {"shown again", &front, true, true},
                        {"moved out of view", &away, true, false},
                        {"the same pose out of view", &away, true, false},
                        {"back in view", &front, true, true}};
  // The steps depend on each other: each one starts from the pose and visibility the previous one
  // left, so reordering them changes what is tested.
  for (const Step& step : steps) {
    rs_->instance_set_pose(id, *step.pose, step.visible);
    EXPECT_EQ(is_drawn(id), step.drawn) << step.what;
  }
  // A plain transform moves it away; the pose it had before still brings it back.
  rs_->instance_set_transform(id, away);
  EXPECT_FALSE(is_drawn(id));
  // The last pose pushed by the loop was also front. Comparing the new pose only with the last one
  // pushed would skip this call as unchanged and leave the box at x = 200; it has to be compared
  // with where the instance really stands.
  rs_->instance_set_pose(id, front, true);
  EXPECT_TRUE(is_drawn(id));
}

// Two instances share one batch, as seen and twin: the first is drawn but casts nothing, the
// second casts but is not drawn. A default Light acts as the sun here, with two shadow splits; the
// omni lamp needs six shadow passes.
TEST_F(RenderWorldTest, ShadowOnlyCopiesCastButAreNotDrawn) {
  BatchId b = rs_->batch_create(box_);
  rs_->batch_set_count(b, 3);
  InstanceId seen = rs_->instance_create(rs_->main_world());
  rs_->instance_set_batch(seen, b);
  rs_->instance_set_shadow(seen, ShadowMode::off);
  InstanceId twin = rs_->instance_create(rs_->main_world());
  rs_->instance_set_batch(twin, b);
  rs_->instance_set_shadow(twin, ShadowMode::only);
  Light sun;
  sun.shadows = true;
  sun.shadow_splits = 2;
  LightId l = rs_->light_create(rs_->main_world(), sun);
  Light lamp;
  lamp.type = LightType::omni;
  lamp.range = 50;
  lamp.shadows = true;
  LightId o = rs_->light_create(rs_->main_world(), lamp);

  EXPECT_EQ(drawn(), std::vector<InstanceId>{seen});
  auto* v = null_->last_view(rs_->main_viewport());
  // One entry per light that casts shadows, whatever the number of splits or faces. Those multiply
  // the draw calls, not the entries.
  ASSERT_EQ(v->shadows.size(), 2u);
  EXPECT_EQ(v->shadows[0].first, l) << "the sun comes first";
  EXPECT_EQ(v->shadows[1].first, o);
  for (auto& [light, casters] : v->shadows) {
    // Stops before casters[0] is read from an empty list.
    ASSERT_EQ(casters.size(), 1u);
    EXPECT_EQ(casters[0].instance, twin);
    EXPECT_EQ(casters[0].instances, 3);
  }
  // One colour draw; the twin draws once per sun split and six times for the omni light.
  EXPECT_EQ(rs_->stats().counters.shadow_draw_calls, 2u + 6u);
  // The total includes the shadow passes: 1 colour draw plus 2 + 6 shadow draws. The three
  // instances of the batch do not multiply it.
  EXPECT_EQ(rs_->stats().counters.draw_calls, 1u + 8u);
  // A caster whose layers the light ignores casts nothing.
  sun.cull_mask = 2;
  rs_->light_set(l, sun);
  rs_->draw();
  EXPECT_TRUE(null_->last_view(rs_->main_viewport())->shadows[0].second.empty());
}

// Seen from z = 10, the near box is 10 away and the far one 310, with the limit at 100.
TEST_F(RenderWorldTest, SunShadowCastersStayWithinTheShadowDistance) {
  InstanceId near = box_at({0, 0, 0});
  InstanceId far = box_at({0, 0, -300});
  Light sun;
  sun.shadows = true;
  sun.shadow_max_distance = 100;
  rs_->light_create(rs_->main_world(), sun);
  rs_->draw();
  auto& casters = null_->last_view(rs_->main_viewport())->shadows.at(0).second;
  ASSERT_EQ(casters.size(), 1u);
  EXPECT_EQ(casters[0].instance, near);
  (void)far;
}

// The coarsest level whose error covers no more than the threshold, one pixel here, is chosen. In
// the result -1 is the full mesh, 0 and up index the lods in the order they were added, and -2 is
// this test's own mark for nothing drawn.
TEST_F(RenderWorldTest, LevelOfDetailByProjectedError) {
  MeshArrays m = box_mesh();
  m.lods.push_back({0.01f, {0, 2, 1}});
  m.lods.push_back({0.1f, {0, 3, 2}});
  MeshId lodded = rs_->mesh_create(m);
  EXPECT_TRUE(rs_->mesh_has_lods(lodded));
  EXPECT_FALSE(rs_->mesh_has_lods(box_));
  InstanceId a = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(a, lodded);
  rs_->viewport_set_size(rs_->main_viewport(), 1000, 1000);
  // 75° vertical view, 1000 pixels high: a unit at distance d spans 651 / d pixels.
  auto lod_at = [&](float distance) {
    // The extra 0.5 is half the box, so distance counts from its near face.
    move_camera_to({0, 0, distance + 0.5f});
    rs_->draw();
    auto* v = null_->last_view(rs_->main_viewport());
    return v->opaque.empty() ? -2 : v->opaque[0].lod;
  };
  EXPECT_EQ(lod_at(2), -1);   // 0.01 spans 3.3 pixels: the full mesh
  EXPECT_EQ(lod_at(10), 0);   // 0.01 spans 0.65 pixels, 0.1 spans 6.5
  EXPECT_EQ(lod_at(100), 1);  // 0.1 spans 0.65 pixels
  // Read after the draw at distance 100, where level 1 has a single triangle; the full box would
  // count 12.
  EXPECT_EQ(rs_->stats().counters.triangles, 1u);
}

// The same mesh is planned for three views: main and side share a camera and size, while round is
// a panorama. plan_view returns the plan directly, so no frame is drawn between the cases.
TEST_F(RenderWorldTest, EachViewportPicksLevelsOfDetailByItsOwnThreshold) {
  MeshArrays m = box_mesh();
  m.lods.push_back({0.01f, {0, 2, 1}});
  m.lods.push_back({0.1f, {0, 3, 2}});
  InstanceId a = rs_->instance_create(rs_->main_world());
  rs_->instance_set_mesh(a, rs_->mesh_create(m));
  rs_->viewport_set_size(rs_->main_viewport(), 1000, 1000);
  move_camera_to({0, 0, 10.5f});  // 0.01 spans 0.65 pixels, 0.1 spans 6.5
  const Camera main_cam = *rs_->viewport_camera(rs_->main_viewport());

  ViewportId side = rs_->viewport_create(1000, 1000, rs_->main_world());
  rs_->viewport_set_camera(side, main_cam);
  // A panorama of 4 × 128 by 128 two units from the box: its quarters are 90° whatever the
  // camera's field of view, so 0.1 spans 3.2 pixels and 0.01 spans 0.32.
  ViewportId round = rs_->viewport_create(512, 128, rs_->main_world());
  rs_->viewport_set_panorama(round, true);
  Camera near_cam;
  near_cam.transform.origin = {0, 0, 2.5f};
  // Deliberately narrow: if the panorama used it, a unit two away would span about 181 pixels and
  // 0.01 about 1.8, giving the full mesh at threshold 1 instead of level 0.
  near_cam.fov = 20;
  near_cam.far = 60;
  rs_->viewport_set_camera(round, near_cam);

  auto lod_of = [&](ViewportId v, float threshold) {
    // Reads the current quality first so that only the threshold changes. The new value stays on
    // the viewport after the call.
    ViewQuality q = rs_->viewport_quality(v);
    q.lod_threshold = threshold;
    rs_->viewport_set_quality(v, q);
    ViewPlan p = rs_->plan_view(v);
    return p.opaque.empty() ? -2 : p.opaque[0].lod;
  };
  struct Case {
    const char* what;
    ViewportId view;
    float threshold;
    int lod;
  };
  // For the main and side views 0.1 spans 6.5 pixels, so threshold 1 allows only the 0.01 level
  // and threshold 8 allows the coarser one. In the panorama at 0.2 even 0.01, at 0.32 pixels, is
  // too much, and the full mesh is used.
  const Case cases[] = {
      {"main at 1", rs_->main_viewport(), 1, 0},
      {"other view at 8", side, 8, 1},
      {"panorama at 1", round, 1, 0},
      {"panorama at 8", round, 8, 1},
      {"panorama at 0.2", round, 0.2f, -1},
      {"a threshold that is not finite counts as 1", side, std::nanf(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lod_of(c.view, c.threshold), c.lod) << c.what;
  // Another view's coarse threshold leaves the main view's alone.
  lod_of(side, 8);
  // The main view still has the threshold of 1 set by the first case.
  EXPECT_EQ(rs_->plan_view(rs_->main_viewport()).opaque.at(0).lod, 0);
}

// Writing ALPHA puts a surface in the transparent list; the cutout with its scissor threshold
// stays opaque. The far box is 14 from the camera and the near one 6. Near is created first, so
// drawing in creation order would fail the check.
TEST_F(RenderWorldTest, TransparentSurfacesSortBackToFront) {
  ShaderId glass =
      rs_->shader_create("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(1.0); ALPHA = 0.5; }\n");
  ShaderId cutout =
      rs_->shader_create("shader_type spatial;\nvoid fragment() { ALPHA_SCISSOR_THRESHOLD = 0.5; }\n");
  MaterialId m = rs_->material_create(glass);
  InstanceId near = box_at({0, 0, 4});
  InstanceId far = box_at({0, 0, -4});
  InstanceId solid = box_at({2, 0, 0});
  rs_->instance_set_material(near, m);
  rs_->instance_set_material(far, m);
  rs_->instance_set_material(solid, rs_->material_create(cutout));
  rs_->draw();
  auto* v = null_->last_view(rs_->main_viewport());
  ASSERT_EQ(v->transparent.size(), 2u);
  EXPECT_EQ(v->transparent[0].instance, far);
  EXPECT_EQ(v->transparent[1].instance, near);
  ASSERT_EQ(v->opaque.size(), 1u);
  EXPECT_EQ(v->opaque[0].instance, solid);
}

TEST_F(RenderWorldTest, MaterialParametersKeepTypesAndDefaults) {
  ShaderId s = rs_->shader_create(R"(shader_type spatial;
uniform float tile = 10.0;
uniform vec3 gain = vec3(0.9);
uniform sampler2D ctex : source_color, hint_default_white;
instance uniform vec4 tint : source_color = vec4(1.0, 0.5, 0.25, 1.0);
void fragment() { ALBEDO = texture(ctex, UV * tile).rgb * gain * tint.rgb; }
)");
  // The defaults read below come from the parsed uniforms, so there is no point in going on if the
  // shader did not read.
  ASSERT_EQ(rs_->shader_error(s), "");
  MaterialId m = rs_->material_create(s);
  // std::get throws when the variant holds another type, so these lines check the stored type as
  // well as the value.
  EXPECT_EQ(std::get<float>(rs_->material_param(m, "tile")), 10.0f);
  EXPECT_EQ(std::get<Vec3>(rs_->material_param(m, "gain")), (Vec3{0.9f, 0.9f, 0.9f}));
  EXPECT_TRUE(rs_->material_set_param(m, "tile", 8.0f));
  EXPECT_TRUE(rs_->material_set_param(m, "tile", 5));  // an int where a float is declared
  // A float does not widen to a vec3. The refused write leaves the default in place, as the next
  // line confirms.
  EXPECT_FALSE(rs_->material_set_param(m, "gain", 1.0f));
  EXPECT_EQ(std::get<Vec3>(rs_->material_param(m, "gain")), (Vec3{0.9f, 0.9f, 0.9f}));
  EXPECT_FALSE(rs_->material_set_param(m, "ctex", 1.0f));
  // No texture with this id was made in the test: a sampler parameter checks that it is given a
  // texture id, not that the texture exists.
  EXPECT_TRUE(rs_->material_set_param(m, "ctex", TextureId{12345}));
  // Parameters the shader does not declare are kept for a later shader.
  EXPECT_TRUE(rs_->material_set_param(m, "later", 3.0f));
  EXPECT_EQ(std::get<float>(rs_->material_param(m, "later")), 3.0f);
  // Clearing a parameter brings back the shader's default.
  rs_->material_set_param(m, "tile", ShaderValue{});
  EXPECT_EQ(std::get<float>(rs_->material_param(m, "tile")), 10.0f);
  EXPECT_FALSE(rs_->material_set_param(MaterialId{999999}, "tile", 1.0f));
  // Instance values live on the instance.
  InstanceId a = box_at({});
  // The box was given no material, so the instance keeps the value without a shader on it that
  // declares tint.
  EXPECT_TRUE(rs_->instance_set_param(a, "tint", Float4{1, 0, 0, 1}));
  EXPECT_EQ(std::get<Float4>(rs_->instance_param(a, "tint")), (Float4{1, 0, 0, 1}));
}

// The type is fixed when a parameter is added, and both the first value and later ones must fit
// it. Unlike a material, which keeps names its shader does not declare, setting an unknown global
// is refused.
TEST_F(RenderWorldTest, GlobalParametersAreTyped) {
  EXPECT_TRUE(rs_->global_param_add("sky_sun", ValueType::vec3, Vec3{0, 1, 0}));
  EXPECT_TRUE(rs_->global_param_add("sky_shine", ValueType::float_, 0.0f));
  EXPECT_TRUE(rs_->global_param_add("volume", ValueType::sampler3d, TextureId::none));
  EXPECT_TRUE(rs_->global_param_set("sky_sun", Vec3{1, 0, 0}));
  EXPECT_EQ(std::get<Vec3>(rs_->global_param("sky_sun")), (Vec3{1, 0, 0}));
  EXPECT_FALSE(rs_->global_param_set("sky_sun", 1.0f));
  EXPECT_TRUE(rs_->global_param_set("sky_shine", 2));  // held as the declared float
  // std::get<float> would throw if the int 2 had been stored as it came.
  EXPECT_EQ(std::get<float>(rs_->global_param("sky_shine")), 2.0f);
  EXPECT_TRUE(rs_->global_param_set("volume", TextureId{7}));
  EXPECT_FALSE(rs_->global_param_set("unknown", 1.0f));
  EXPECT_FALSE(rs_->global_param_add("", ValueType::float_, 1.0f));
  EXPECT_FALSE(rs_->global_param_add("bad", ValueType::vec4, 1.0f));
  rs_->global_param_remove("sky_sun");
  // Reading a name that is gone gives an empty value, not an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rs_->global_param("sky_sun")));
}

// The base texture is a full mip chain of 4 × 2, 2 × 1 and 1 × 1 at four bytes a texel, so 32 + 8
// + 4 = 44 bytes. The refused variants are copies of it with one field changed.
TEST_F(RenderWorldTest, TexturesAreCheckedAndUpdatedInPlace) {
  TextureData d;
  d.width = 4;
  d.height = 2;
  d.mipmaps = true;
  d.levels = {std::vector<std::uint8_t>(4 * 2 * 4), std::vector<std::uint8_t>(2 * 1 * 4),
              std::vector<std::uint8_t>(4)};
  TextureId t = rs_->texture_create(d);
  ASSERT_NE(t, TextureId::none);
  struct Bad {
    const char* why;
    TextureData data;
  };
  TextureData short_level = d;
  // Leaves 7 bytes where a 2 × 1 level needs 8.
  short_level.levels[1].pop_back();
  TextureData too_many = d;
  // The chain already ends at 1 × 1, so a fourth level has no size to stand for.
  too_many.levels.push_back(std::vector<std::uint8_t>(4));
  TextureData no_data = d;
  no_data.levels.clear();
  TextureData deep_2d = d;
  deep_2d.depth = 2;
  TextureData huge = d;
  huge.width = 20000;
  for (const Bad& b : {Bad{"short level", short_level}, Bad{"too many levels", too_many},
                       Bad{"no data", no_data}, Bad{"2D with depth", deep_2d}, Bad{"too wide", huge}}) {
    EXPECT_EQ(rs_->texture_create(b.data), TextureId::none) << b.why;
  }
  // A 3D table of 48³ RGB floats and an array of 3 layers.
  TextureData cube;
  cube.type = TextureType::k3d;
  cube.format = TextureFormat::rgb32f;
  cube.width = cube.height = cube.depth = 48;
  // Three 32-bit floats make 12 bytes a texel.
  cube.levels = {std::vector<std::uint8_t>(48 * 48 * 48 * 12)};
  EXPECT_NE(rs_->texture_create(cube), TextureId::none);
  TextureData layers;
  layers.type = TextureType::array;
  layers.width = layers.height = 8;
  layers.depth = 3;
  // The second level halves width and height but keeps the 3 layers, and the chain may stop before
  // 1 × 1.
  layers.levels = {std::vector<std::uint8_t>(8 * 8 * 3 * 4), std::vector<std::uint8_t>(4 * 4 * 3 * 4)};
  EXPECT_NE(rs_->texture_create(layers), TextureId::none);
  TextureData bc7;
  bc7.format = TextureFormat::bc7;
  bc7.width = bc7.height = 8;
  // BC7 stores each 4 × 4 block in 16 bytes, so 8 × 8 takes four blocks. Creation succeeds
  // although the null backend does not report the format as supported by default.
  bc7.levels = {std::vector<std::uint8_t>(4 * 16)};
  EXPECT_NE(rs_->texture_create(bc7), TextureId::none);

  rs_->draw();
  // Both byte totals are read after a draw, so they can be compared. The update replaces 44 bytes
  // by 16 * 16 * 4 = 1024, and the total must grow by exactly 980: the old levels no longer count.
  std::uint64_t before = rs_->stats().texture_bytes;
  TextureData bigger;
  bigger.width = bigger.height = 16;
  bigger.levels = {std::vector<std::uint8_t>(16 * 16 * 4)};
  EXPECT_TRUE(rs_->texture_update(t, bigger));
  EXPECT_EQ(rs_->texture_info(t)->width, 16);
  EXPECT_FALSE(rs_->texture_update(t, short_level));
  EXPECT_EQ(rs_->texture_info(t)->width, 16) << "a refused update keeps the texture";
  rs_->draw();
  EXPECT_EQ(rs_->stats().texture_bytes, before - (32 + 8 + 4) + 16 * 16 * 4);
  rs_->texture_free(t);
  EXPECT_FALSE(rs_->texture_info(t));
}

// The server's answer follows the backend's at once; no draw is needed between the change and the
// question.
TEST_F(RenderWorldTest, NullBackendTakesTheFormatsItIsTold) {
  EXPECT_FALSE(rs_->supports(TextureFormat::bc7));
  null_->set_supported(TextureFormat::bc7, true);
  EXPECT_TRUE(rs_->supports(TextureFormat::bc7));
}

TEST_F(RenderWorldTest, MeshesAndTexturesComeFromWorkerThreads) {
  std::vector<std::thread> workers;
  // Sized up front so that each thread writes only its own element. Growing the vectors from the
  // threads would be a data race.
  std::vector<MeshId> meshes(8);
  std::vector<TextureId> textures(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    workers.emplace_back([&, i] {
      meshes[i] = rs_->mesh_create(box_mesh({1.0f + i, 1, 1}));
      TextureData d;
      d.width = d.height = 2;
      d.levels = {std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i))};
      textures[i] = rs_->texture_create(d);
    });
  }
  // The results may be read only after the joins, which also keep the captured locals alive for as
  // long as the threads use them.
  for (auto& w : workers) w.join();
  for (int i = 0; i < 8; ++i) {
    ASSERT_NE(meshes[i], MeshId::none);
    // The width is 1 + i, centred on zero: for i = 3 the bounds end at 4 / 2 = 2.
    EXPECT_FLOAT_EQ(rs_->mesh_bounds(meshes[i]).max.x, (1.0f + i) / 2);
    EXPECT_NE(textures[i], TextureId::none);
  }
  // Comes last because sorting breaks the match between index i and the mesh made by thread i.
  // std::unique finds only neighbouring duplicates, so the sort is needed.
  std::sort(meshes.begin(), meshes.end());
  EXPECT_EQ(std::unique(meshes.begin(), meshes.end()), meshes.end()) << "ids are unique";
}

// The second viewport is made after the main one yet stands first in the frame, so its output is
// ready when the main view's materials sample it. Each view lists only instances of its own world.
TEST_F(RenderWorldTest, ViewportsDrawTheirOwnWorldBeforeTheMainOne) {
  WorldId other = rs_->world_create();
  ViewportId vp = rs_->viewport_create(64, 32, other);
  Camera cam;
  cam.transform = Transform3D::looking_at({0, 0, 5}, {0, 0, 0});
  rs_->viewport_set_camera(vp, cam);
  InstanceId there = rs_->instance_create(other);
  rs_->instance_set_mesh(there, box_);
  InstanceId here = box_at({});
  rs_->viewport_set_render_scale(vp, 0.5f);
  rs_->draw();
  const auto& frame = null_->last_frame();
  ASSERT_EQ(frame.size(), 2u);
  EXPECT_EQ(frame[0].viewport, vp);
  EXPECT_EQ(frame[1].viewport, rs_->main_viewport());
  ASSERT_EQ(frame[0].opaque.size(), 1u);
  EXPECT_EQ(frame[0].opaque[0].instance, there);
  EXPECT_EQ(frame[1].opaque[0].instance, here);
  // Half of 64 × 32. The scale affects the size rendered at, while the output texture checked
  // below keeps the full width of 64.
  EXPECT_EQ(frame[0].render_width, 32);
  EXPECT_EQ(frame[0].render_height, 16);
  // Its output is a texture for materials; an inactive viewport is skipped.
  TextureId tex = rs_->viewport_texture(vp);
  // Asking again returns the same id instead of making another texture.
  EXPECT_EQ(rs_->viewport_texture(vp), tex);
  EXPECT_EQ(rs_->texture_info(tex)->width, 64);
  rs_->viewport_set_active(vp, false);
  rs_->draw();
  EXPECT_EQ(null_->last_frame().size(), 1u);
  // Freeing a world frees what stood in it.
  rs_->world_free(other);
  EXPECT_EQ(rs_->instance(there), nullptr);
}

// The scale is held between 0.25 and 2: 0.1 gives 250 of 1000 pixels and 5 gives 2000. A value
// that is not a number counts as 1, so it cannot reach the size calculation.
TEST_F(RenderWorldTest, RenderScaleIsClamped) {
  rs_->viewport_set_size(rs_->main_viewport(), 1000, 500);
  for (auto [scale, width] :
       {std::pair{0.1f, 250}, std::pair{1.0f, 1000}, std::pair{5.0f, 2000}, std::pair{NAN, 1000}}) {
    rs_->viewport_set_render_scale(rs_->main_viewport(), scale);
    rs_->draw();
    EXPECT_EQ(null_->last_view(rs_->main_viewport())->render_width, width) << scale;
  }
}

// Asking for Background::sky is not enough. In the second half the background is unchanged and
// only the material's shader is of another type, and the view then has no sky.
TEST_F(RenderWorldTest, SkyNeedsASkyShader) {
  Environment env;
  env.background = Background::sky;
  env.sky = rs_->material_create(rs_->shader_create("shader_type sky;\nvoid sky() { COLOR = EYEDIR; }\n"));
  rs_->world_set_environment(rs_->main_world(), env);
  rs_->draw();
  EXPECT_TRUE(null_->last_view(rs_->main_viewport())->sky);
  env.sky = rs_->material_create(rs_->shader_create("shader_type spatial;\nvoid fragment() {}\n"));
  rs_->world_set_environment(rs_->main_world(), env);
  rs_->draw();
  EXPECT_FALSE(null_->last_view(rs_->main_viewport())->sky);
}

TEST_F(RenderWorldTest, FreedResourcesStopDrawing) {
  InstanceId a = box_at({});
  // A shader that fails to parse still gets an id and can be put on a material; the failure shows
  // in shader_error and in the missing draw.
  MaterialId m = rs_->material_create(rs_->shader_create("shader_type spatial;\nvoid fragment( {\n"));
  EXPECT_NE(rs_->shader_error(rs_->material_shader(m)), "");
  rs_->instance_set_material(a, m);
  EXPECT_FALSE(is_drawn(a)) << "a shader that does not read draws nothing";
  rs_->instance_set_material(a, MaterialId::none);
  EXPECT_TRUE(is_drawn(a)) << "without a material the default one draws";
  // The instance still names the freed mesh. It is skipped when drawing and needs no clean-up call
  // of its own.
  rs_->mesh_free(box_);
  EXPECT_FALSE(is_drawn(a));
  rs_->draw();
  // box_ was the only mesh made, so both totals must fall to zero.
  EXPECT_EQ(rs_->stats().meshes, 0);
  EXPECT_EQ(rs_->stats().mesh_bytes, 0u);
}

// A freed instance's handle stays refused however often its record's place is reused since: it
// neither reads nor changes nor frees the instance standing there now.
TEST_F(RenderWorldTest, AFreedInstanceHandleNeverReachesItsSuccessor) {
  InstanceId old = box_at({});
  rs_->instance_free(old);
  std::vector<InstanceId> seen{old};
  InstanceId now{};
  // Far more reuses than a place can count: the handles stay distinct and only the last is live.
  for (int k = 0; k < 700; ++k) {
    now = box_at({});
    seen.push_back(now);
    // The last box is kept, which leaves one live instance among 701 handles.
    if (k + 1 < 700) rs_->instance_free(now);
  }
  // Sorted so that adjacent_find, which compares only neighbours, catches any repeated handle.
  auto sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a handle came back";
  Transform3D far;
  far.origin = {500, 0, 0};
  // Every write here would be visible on the live box if it got through: moved to x = 500, hidden,
  // or without a mesh, it would fail the is_drawn check after the loop.
  for (InstanceId stale : seen) {
    if (stale == now) continue;
    ASSERT_EQ(rs_->instance(stale), nullptr);
    rs_->instance_set_transform(stale, far);
    rs_->instance_set_visible(stale, false);
    rs_->instance_set_pose(stale, far, false);
    rs_->instance_set_mesh(stale, MeshId::none);
    EXPECT_FALSE(rs_->instance_set_param(stale, "albedo", Float4{1, 0, 0, 1}));
    EXPECT_FALSE(rs_->instance_bounds(stale).valid);
    // Freeing a stale handle again must not release the record now in use; the instance count of 1
    // below depends on it.
    rs_->instance_free(stale);
  }
  ASSERT_NE(rs_->instance(now), nullptr);
  EXPECT_EQ(rs_->instance(now)->transform.origin, (Vec3{0, 0, 0}));
  EXPECT_TRUE(is_drawn(now));
  EXPECT_EQ(drawn().size(), 1u);
  EXPECT_EQ(rs_->stats().instances, 1);
  EXPECT_EQ(rs_->instance(InstanceId::none), nullptr);
  // Freeing a world frees its instances: their handles are refused, the main world's stay.
  WorldId other = rs_->world_create();
  InstanceId away = rs_->instance_create(other);
  ASSERT_NE(rs_->instance(away), nullptr);
  rs_->world_free(other);
  EXPECT_EQ(rs_->instance(away), nullptr);
  EXPECT_NE(rs_->instance(now), nullptr);
}

// Of three lights one counts. The second lamp is 40 behind the camera with a reach of 2; the third
// has the default type, is not bound to a place like the lamps, and is left out because visible is
// false.
TEST_F(RenderWorldTest, LightsOutsideTheViewAreLeftOut) {
  Light lamp;
  lamp.type = LightType::omni;
  lamp.range = 2;
  lamp.transform.origin = {0, 0, 0};
  rs_->light_create(rs_->main_world(), lamp);
  lamp.transform.origin = {0, 0, 50};  // behind the camera, out of reach
  rs_->light_create(rs_->main_world(), lamp);
  Light off;
  off.visible = false;
  rs_->light_create(rs_->main_world(), off);
  rs_->draw();
  EXPECT_EQ(null_->last_view(rs_->main_viewport())->lights, 1);
}

// A pixel has lost its depth, so unproject can give only a ray. The check is that the ray passes
// through the starting point, for both projections.
TEST(CameraTest, ProjectAndUnprojectAreInverse) {
  for (Projection proj : {Projection::perspective, Projection::orthographic}) {
    Camera c;
    c.projection = proj;
    c.size = 10;
    c.transform = Transform3D::looking_at({3, 4, 5}, {0, 1, 0});
    Float2 vp{640, 480};
    Vec3 p{0.5f, 1.5f, -0.5f};
    auto px = c.project(p, vp);
    ASSERT_TRUE(px);
    Ray r = c.unproject(*px, vp);
    // The point lies on the ray through its pixel.
    Vec3 to = p - r.origin;
    // The dot product gives the distance along the ray to the spot nearest p, provided the
    // direction has length 1. It must be positive, or the ray would point away from the scene.
    float along = to.dot(r.direction);
    EXPECT_GT(along, 0);
    EXPECT_LT((r.origin + r.direction * along).distance_to(p), 1e-3f) << int(proj);
  }
  Camera c;
  c.transform = Transform3D::looking_at({0, 0, 0}, {0, 0, -1});
  // project returns an empty result for a point behind the camera, so callers must test it before
  // using the pixel.
  EXPECT_FALSE(c.project({0, 0, 1}, {100, 100})) << "behind the camera";
  auto centre = c.project({0, 0, -5}, {100, 100});
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x, 50, 1e-3);
  EXPECT_NEAR(centre->y, 50, 1e-3);
  auto up = c.project({0, 1, -5}, {100, 100});
  EXPECT_LT(up->y, 50) << "pixels count down from the top";
}

}  // namespace
}  // namespace kiv

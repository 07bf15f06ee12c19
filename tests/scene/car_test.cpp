// The drawn car without a renderer: placeholder until built, wheels that steer and spin, the
// lamp state (braking, reversing, lights), tyre smoke and engine pitch rules.
#include "scene/car.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../tools/testserver/car_file.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/effects.h"
#include "scene/lamps.h"
#include "scene/part_looks.h"
#include "scene/part_mesh.h"

namespace kiv {
namespace {

std::shared_ptr<const CarModel> model() {
  static auto m = std::make_shared<const CarModel>(*CarModel::read(testserver::CarFile::make()));
  return m;
}

EntityState moving(double vz, double spin = 0, double steer = 0, double rpm = 0, double gear = 1) {
  EntityState s;
  s.v[6] = 1;
  s.v[9] = vz;
  s.v[13] = steer;
  s.v[14] = spin;
  s.v[15] = rpm;
  s.v[16] = gear;
  return s;
}

TEST(Car, WheelsSteerAndSpin) {
  Car c;
  c.setup("van", {{"name", "van"}});  // no id: stays a placeholder
  c.update(moving(5, 3, 1), 0.1, true, nullptr);
  EXPECT_FALSE(c.loaded);
  c.build(model());
  ASSERT_TRUE(c.loaded);
  ASSERT_EQ(c.wheels.size(), 4u);
  EXPECT_FLOAT_EQ(c.radius, 1.1f);
  c.update(moving(5, 3, 1), 0.1, true, nullptr);
  EXPECT_NEAR(c.angle, -0.3, 1e-9);
  const Vec3 front_x = c.wheels["FL"].steer->transform().basis.column(0);
  const Vec3 rear_x = c.wheels["RL"].steer->transform().basis.column(0);
  EXPECT_NEAR(std::atan2(-front_x.z, front_x.x), -0.6, 1e-5) << "front wheels turn −0.6 rad per unit";
  EXPECT_NEAR(rear_x.x, 1, 1e-6) << "rear wheels do not steer";
  // The spin angle stays wrapped whatever the wheel speed; NaN leaves it alone.
  c.update(moving(5, 1e9), 1, true, nullptr);
  EXPECT_LE(std::fabs(c.angle), M_PI);
  c.update(moving(5, std::nan("")), 1, true, nullptr);
  EXPECT_TRUE(std::isfinite(c.angle));
}

TEST(Car, LampsBrakingAndReversing) {
  struct Case {
    bool lights, brakes, reversing;
    std::array<float, 3> want;
  } cases[] = {
      {false, false, false, {0, 0, 0}},
      {true, false, false, {1, 0.22f, 0}},
      {false, true, false, {0, 1, 0}},
      {true, true, true, {1, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Car::levels(c.lights, c.brakes, c.reversing), c.want);

  Car c;
  c.setup("van", nlohmann::json::object());
  c.build(model());
  const double f = 1 / 60.0;
  for (int i = 0; i < 10; ++i) c.update(moving(20), f, true, nullptr);
  EXPECT_EQ(c.braking, 0);
  c.update(moving(19), f, true, nullptr);  // 60 per s² is more than 14
  EXPECT_NEAR(c.braking, 0.25 - f, 1e-9);
  EXPECT_EQ(c.shown[1], 1);
  c.update(moving(19, 0, 0, 0, -1), f, false, nullptr);
  EXPECT_EQ(c.shown[1], 0) << "an undriven car shows no brake lamps";
  EXPECT_EQ(c.shown[2], 0) << "nor reversing lamps";
  c.update(moving(-3, 0, 0, 0, -1), f, true, nullptr);
  EXPECT_EQ(c.shown[2], 1);
}

// The head lamps' two spot lights stand ahead of the front lamp surface (the test car's is 4.8
// wide at height 1.6, its front at z −6.5), dark until the lights go on, then follow the car.
TEST(Car, HeadLampBeams) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  Car::render = &rs;
  {
    SceneTree st;
    auto* c = st.root()->add<Car>();
    c->setup("van", nlohmann::json::object());
    EXPECT_TRUE(c->beams.empty()) << "a placeholder has none";
    c->build(model());
    ASSERT_EQ(c->beams.size(), 2u);
    for (LampLight* b : c->beams) {
      EXPECT_NEAR(std::fabs(b->position().x), 0.42f * 4.8f, 1e-4);
      EXPECT_NEAR(b->position().y, 1.6f, 1e-4);
      EXPECT_NEAR(b->position().z, -6.7f, 1e-4);
      const Vec3 ahead = b->transform().basis.xform({0, 0, -1});
      EXPECT_NEAR(std::asin(-ahead.y), 0.06f, 1e-4) << "pitched down";
    }
    EXPECT_NE(c->beams[0]->position().x, c->beams[1]->position().x);
    EntityState s = moving(0);
    c->update(s, 1 / 60.0, true, nullptr);
    const Light* l = rs.light(c->beams[0]->light_id());
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->visible) << "the lights are off";
    EXPECT_EQ(l->type, LightType::spot);
    EXPECT_NEAR(l->energy, 2 * Lamps::LAMP, 1e-6);
    EXPECT_EQ(l->range, 75);
    EXPECT_EQ(l->spot_angle, 45);
    EXPECT_FLOAT_EQ(l->specular, 0.75f);

    c->lights = true;
    s.v[0] = 100;
    c->update(s, 1 / 60.0, true, nullptr);
    l = rs.light(c->beams[0]->light_id());
    EXPECT_TRUE(l->visible);
    EXPECT_NEAR(l->transform.origin.x, 100 + c->beams[0]->position().x, 1e-3) << "the beam follows the car";
    c->lights = false;
    c->update(s, 1 / 60.0, true, nullptr);
    EXPECT_FALSE(rs.light(c->beams[1]->light_id())->visible);
  }
  Car::render = nullptr;
  PartLooks::forget(&rs);
}

TEST(Car, SmokeAndEngine) {
  Car c;
  c.setup("van", nlohmann::json::object());
  c.build(model());
  c.update(moving(20, 0), 0.1, true, nullptr);  // skidding: wheels locked at speed 20
  EXPECT_TRUE(c.smoking);
  ASSERT_EQ(c.smoke.size(), 2u);  // one under each rear wheel
  for (Emitter* e : c.smoke) EXPECT_TRUE(e->emitting);
  c.update(moving(20, 0), 0.1, false, nullptr);
  EXPECT_FALSE(c.smoking) << "undriven cars make no smoke";
  for (Emitter* e : c.smoke) EXPECT_FALSE(e->emitting);
  EXPECT_FALSE(c.engine_on);
  c.update(moving(20, 20 / 1.1), 0.1, true, nullptr);
  EXPECT_FALSE(c.smoking) << "rolling cleanly";
  struct Pitch {
    double rpm, want;
  } pitches[] = {{0, 0.55}, {(2.4 - 0.55) * 5200, 2.4}, {1e6, 2.4}, {-1e6, 0.4}};
  for (const Pitch& p : pitches) {
    c.update(moving(0, 0, 0, p.rpm), 0.1, true, nullptr);
    EXPECT_NEAR(c.pitch, p.want, 1e-9) << p.rpm;
  }
}

// A surface with a texture gets a material of its own look and texture, so that setting the
// texture on it leaves the untextured surfaces of that look (on every other car) alone.
TEST(Car, TexturedSurfacesHaveTheirOwnMaterial) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  Car::render = &rs;
  CarModel textured = *model();
  ASSERT_FALSE(textured.surfaces.empty());
  ASSERT_TRUE(textured.surfaces[0].tex.empty());
  ASSERT_NE(textured.surfaces[0].look, "front") << "a lamp surface has a material of its own anyway";
  textured.surfaces[0].tex = "4242";
  auto first_surface = [](const Car& c) {
    for (const auto& n : c.children())
      if (auto* pm = dynamic_cast<PartMesh*>(n.get()); pm && pm->name() == "Surface") return pm->material();
    return MaterialId::none;
  };
  {
    Car plain, dressed;
    plain.setup("van", nlohmann::json::object());
    dressed.setup("van", nlohmann::json::object());
    plain.build(model());
    dressed.build(std::make_shared<const CarModel>(textured));
    ASSERT_NE(first_surface(plain), MaterialId::none);
    EXPECT_NE(first_surface(plain), first_surface(dressed));
  }
  Car::render = nullptr;
  PartLooks::forget(&rs);
}

}  // namespace
}  // namespace kiv

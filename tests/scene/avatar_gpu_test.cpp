// Characters drawn through the GL backend: the test server's bots stand as six-limb figures where
// its bot path puts them, in their shirt and trouser colours, and a walking bot's limbs move
// between two frames of its walk clip.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../tools/testserver/bot_path.h"
#include "../../tools/testserver/figures.h"
#include "../../tools/testserver/people.h"
#include "animation.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/avatar.h"
#include "scene/body.h"
#include "scene/part_mesh.h"
#include "scene/tree_.h"
#include "support/scene_gpu.h"
#include "texture_image.h"

namespace kiv {
namespace {

using testserver::BotPath;
using testserver::Figures;

class AvatarGpu : public test::DrawnGpu<Avatar, &Body::forget> {
 protected:
  // The colour drawn where `p` lands in the picture taken by `cam` (black when it lands off it).
  test::Rgb seen(const Camera& cam, Vec3 p) {
    auto q = cam.project(p, Float2{kW, kH});
    EXPECT_TRUE(q);
    return q ? at(*q) : test::Rgb{0, 0, 0};
  }
};

// A character standing on the ground.
EntityState standing() {
  EntityState s;
  s.v[1] = 3;
  s.v[6] = 1;
  s.v[15] = Avatar::GROUND;
  return s;
}

TEST_F(AvatarGpu, BotsStandAsFiguresAndTheirLimbsWalk) {
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_STREQ(Figures::IDS[i], Avatar::ANIMS[i]) << "the server serves the client's ids";
  const auto clips = Figures::clips();

  light_scene({0.1f, 0.1f, 0.12f}, 0.6f);

  constexpr int kBots = 3;
  std::vector<Avatar*> bots;
  for (int k = 0; k < kBots; ++k) {
    auto* a = tree->root()->add<Avatar>();
    a->setup(BotPath::FIRST_PLAYER + k, "Bot " + std::to_string(k + 1), false);
    for (std::size_t i = 0; i < 9; ++i) {
      auto rec = Animation::decode(clips[i].second);
      ASSERT_TRUE(rec);
      Animator::attach(*a->track[i], std::make_shared<const Animator::Clip>(Animator::Clip::from(*rec)),
                       false);
    }
    bots.push_back(a);
  }
  auto place = [&](double t_ms, double dt) {
    for (int k = 0; k < kBots; ++k) {
      EntityState s;
      const auto v = BotPath::state(k, t_ms);
      std::copy(v.begin(), v.end(), s.v.begin());
      bots[std::size_t(k)]->update(s, dt);
    }
    tree->frame(dt);
  };
  // Walk for a second so that walk has faded in, then take two frames a quarter stride apart.
  const double t0 = 1'000'000;
  for (int f = 0; f < 60; ++f) place(t0 + f * 1000.0 / 60, 1 / 60.0);

  const Camera cam = look({0, 26, 30}, {0, 1.5f, 0});
  place(t0 + 1000, 1 / 60.0);
  frame("avatar_bots_a");
  const std::vector<std::uint8_t> first = pixels_;
  const Float2 size{kW, kH};

  for (int k = 0; k < kBots; ++k) {
    const auto v = BotPath::state(k, t0 + 1000);
    const Vec3 torso{float(v[0]), float(v[1]), float(v[2])};
    auto q = cam.project(torso, size);
    ASSERT_TRUE(q) << k;
    const test::Rgb got = at(*q);
    const Vec3 want = bots[std::size_t(k)]->shirt;
    // The torso shows its shirt colour (lit, so compare the hue's order, not the values).
    EXPECT_GT(got.r + got.g + got.b, 40) << "bot " << k << " is drawn where the server puts it";
    const int wr = int(want.x * 255), wg = int(want.y * 255), wb = int(want.z * 255);
    if (wr > wg + 40 && wr > wb + 40) EXPECT_GT(got.r, got.b) << k;
    if (wb > wr + 40) EXPECT_GT(got.b, got.r) << k;
    auto feet = cam.project(torso + Vec3{0, -2.6f, 0}, size);
    ASSERT_TRUE(feet);
    const test::Rgb leg = at(*feet);
    EXPECT_GT(leg.r + leg.g + leg.b, 40) << "bot " << k << " has legs under its torso";
  }

  place(t0 + 1250, 0.25);
  frame("avatar_bots_b");
  // Around the first bot the two pictures differ: it moved on and its limbs swung.
  const auto v = BotPath::state(0, t0 + 1000);
  auto q = cam.project({float(v[0]), float(v[1]), float(v[2])}, size);
  ASSERT_TRUE(q);
  int changed = 0;
  for (int y = int(q->y) - 40; y < int(q->y) + 40; ++y)
    for (int x = int(q->x) - 40; x < int(q->x) + 40; ++x) {
      if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
      const std::size_t i = (std::size_t(y) * kW + x) * 4;
      if (std::abs(int(first[i]) - int(pixels_[i])) > 30) ++changed;
    }
  EXPECT_GT(changed, 50);
  // And the limbs themselves turned, not only the body's place.
  const Transform3D leg_then = bots[0]->limbs["Right Leg"]->transform();
  place(t0 + 1500, 0.25);
  EXPECT_GT((bots[0]->limbs["Right Leg"]->transform().basis.rows[1] - leg_then.basis.rows[1]).length(), 0.2f);
}

// A character in the test server's first outfit: the sewn shirt template shows on the torso and
// arms (red with a lighter chest band), the trousers on the legs (navy), through the classic
// template layout of the limb meshes.
TEST_F(AvatarGpu, TheOutfitsTemplatesDressTheLimbs) {
  light_scene({0.1f, 0.1f, 0.12f}, 0.8f);
  auto* a = tree->root()->add<Avatar>();
  a->setup(1, "", false);
  auto sewn = [&](bool shirt) {
    auto img = Body::sewn_image(testserver::People::clothing(shirt, 0));
    EXPECT_TRUE(img);
    return rs_->texture_create(std::move(img->data));
  };
  const MaterialId m = Body::material(rs_.get(), "test-shirt", "test-pants", "");
  // The garments as they arrive: set on the shared outfit material.
  rs_->material_set_param(m, "shirt", sewn(true));
  rs_->material_set_param(m, "has_shirt", 1);
  rs_->material_set_param(m, "pants", sewn(false));
  rs_->material_set_param(m, "has_pants", 1);
  for (const char* limb : {"Torso", "Right Arm", "Left Arm", "Right Leg", "Left Leg"})
    for (const auto& n : a->limbs[limb]->children())
      if (auto* pm = dynamic_cast<PartMesh*>(n.get())) {
        pm->set_material(m);
        pm->set_param("skin", Float4{0.5f, 0.5f, 0.5f, 1});
      }
  a->update(standing(), 0);
  tree->frame(1 / 60.0);
  // From the front (the character faces −z).
  const Camera cam = look({0, 3, -9}, {0, 2.5f, 0});
  frame("avatar_dressed");
  auto px = [&](Vec3 p) { return seen(cam, p); };
  const test::Rgb chest = px({0.3f, 3.2f, -0.5f});
  EXPECT_GT(chest.r, chest.b + 40) << "the red shirt on the torso front";
  const test::Rgb leg = px({0.5f, 1.2f, -0.5f});
  EXPECT_GT(leg.b, leg.r + 15) << "navy trousers on the legs";
}

// A character whose right arm has LocalTransparencyModifier 0.5 (seen by another player, so it
// counts): that arm lets the green backdrop through by half, the solid left arm does not.
TEST_F(AvatarGpu, AHalfSeeThroughLimbShowsWhatLiesBehind) {
  light_scene({0.1f, 0.8f, 0.1f}, 0.8f);
  using json = nlohmann::json;
  auto cf = [](float x, float y, float z) { return json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); };
  auto ref = [](int id) { return json::array({"ref", id}); };
  auto part = [&](int id, const char* name, json more = json::object()) {
    more["Name"] = name;
    more["CFrame"] = cf(0, 3, 0);
    more["Color"] = json::array({"c3", 0.9, 0.1, 0.1});
    return json::array({"new", id, "Part", 10, more});
  };
  auto motor = [&](int id, int p1, float x) {
    return json::array(
        {"new", id, "Motor6D", 12, {{"Part0", ref(12)}, {"Part1", ref(p1)}, {"C0", cf(x, 0, 0)}}});
  };
  Tree_ dm;
  dm.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()}),
                        json::array({"new", 2, "Players", nullptr, json::object()}),
                        json::array({"new", 3, "Player", 2, {{"Character", ref(10)}}}),
                        json::array({"new", 10, "Model", 1, {{"Name", "Bot"}}}),
                        part(11, "HumanoidRootPart", {{"Transparency", 1}}), part(12, "Torso"),
                        part(14, "Right Arm", {{"LocalTransparencyModifier", 0.5}}), part(15, "Left Arm"),
                        json::array({"new", 30, "Motor6D", 11, {{"Part0", ref(11)}, {"Part1", ref(12)}}}),
                        motor(31, 14, 1.5f), motor(32, 15, -1.5f)}),
           true);
  auto* a = tree->root()->add<Avatar>();
  a->setup(1, "", false);
  a->dm = &dm;
  a->model = 10;
  a->known = -1;
  a->update(standing(), 0);
  ASSERT_EQ(a->parts.count("Right Arm"), 1u);
  tree->frame(1 / 60.0);
  const Camera cam = look({0, 3, -9}, {0, 3, 0});
  frame("avatar_see_through_arm");
  auto px = [&](Vec3 p) { return seen(cam, p); };
  const test::Rgb faint = px(a->limbs["Right Arm"]->global_transform().origin + Vec3{0, 0, -0.5f});
  const test::Rgb solid = px(a->limbs["Left Arm"]->global_transform().origin + Vec3{0, 0, -0.5f});
  const test::Rgb back = px({0, 7, 0});
  EXPECT_GT(solid.r, solid.g + 60) << "the solid arm is its own red";
  EXPECT_GT(faint.g, solid.g + 40) << "the half see-through arm lets the green through";
  EXPECT_GT(faint.r, back.r + 30) << "but is still half red";
  a->queue_free();
  tree->frame(1 / 60.0);
}

}  // namespace
}  // namespace kiv

// An avatar linked to its character model in the tree: limbs, joint frames and fixed poses,
// accessories under the limb they are welded to, loose limbs, the seat bridge, relinking only on
// a change of the characters, and the records let go when the avatar goes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/avatar.h"
#include "scene/body.h"
#include "scene/marks.h"
#include "scene/part_mesh.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;

json cf(float x, float y, float z) { return json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
json ref(int id) { return json::array({"ref", id}); }
json part(int id, const char* name, int parent = 10) {
  return json::array({"new", id, "Part", parent, {{"Name", name}, {"CFrame", cf(0, 3, 0)}}});
}
json joint(int id, const char* cls, int parent, int p0, int p1, json extra = json::object()) {
  json p = {{"Part0", ref(p0)}, {"Part1", ref(p1)}, {"C0", cf(0, 0, 0)}, {"C1", cf(0, 0, 0)}};
  p.update(extra);
  return json::array({"new", id, cls, parent, p});
}

// A classic character: root 11, Torso 12, Head 13, arms 14/15, legs 16/17, a hat welded to the
// head, and no hip for the left leg.
json character() {
  json ops = json::array({
      json::array({"new", 1, "Workspace", nullptr, json::object()}),
      json::array({"new", 2, "Players", nullptr, json::object()}),
      json::array({"new", 3, "Player", 2, {{"UserId", 7}, {"Character", ref(10)}}}),
      json::array({"new", 10, "Model", 1, {{"Name", "Bot"}}}),
      part(11, "HumanoidRootPart"),
      part(12, "Torso"),
      part(13, "Head"),
      part(14, "Right Arm"),
      part(15, "Left Arm"),
      part(16, "Right Leg"),
      part(17, "Left Leg"),
      json::array({"new", 18, "Humanoid", 10, json::object()}),
      joint(30, "Motor6D", 11, 11, 12),
      joint(31, "Motor6D", 12, 12, 13, {{"C0", cf(0, 1.5f, 0)}, {"C1", cf(0, -0.5f, 0)}}),
      joint(32, "Motor6D", 12, 12, 14, {{"Transform", cf(0, 0.25f, 0)}}),
      joint(33, "Weld", 12, 12, 15),
      joint(34, "Motor6D", 12, 12, 16),
      json::array({"new", 19, "Accessory", 10, json::object()}),
      json::array({"new", 20, "Part", 19, {{"Name", "Handle"}, {"CFrame", cf(0, 5, 0)}}}),
      joint(35, "Weld", 20, 20, 13, {{"C0", cf(0, -0.4f, 0)}}),
      json::array({"new", 36, "Attachment", 12, {{"CFrame", cf(0, 1, 0)}}}),
      json::array({"new", 40, "Shirt", 10, {{"ShirtTemplate", "rbxassetid://1234"}}}),
  });
  return ops;
}

EntityState standing() {
  EntityState s;
  s.v[1] = 3;
  s.v[6] = 1;
  s.v[15] = Avatar::GROUND;
  return s;
}

// An avatar set up and pointed at a model of the tree, linked by its first update.
void link_to(Avatar& a, Tree_& tree, Tree_::Id model, int player = 1) {
  a.setup(player, "", false);
  a.dm = &tree;
  a.model = model;
  a.known = -1;
  a.update(standing(), 0);
}

// The mesh a limb holder of the avatar draws, or null.
PartMesh* mesh_of(Avatar& a, const char* limb) {
  PartMesh* m = nullptr;
  for (const auto& n : a.limbs[limb]->children())
    if (auto* pm = dynamic_cast<PartMesh*>(n.get())) m = pm;
  return m;
}

struct Linked : ::testing::Test {
  void SetUp() override {
    log::set_quiet(true);
    tree = std::make_unique<Tree_>();
    tree->apply(character(), true);
    avatar = std::make_unique<Avatar>();
    link_to(*avatar, *tree, 10);
  }
  std::unique_ptr<Tree_> tree;
  std::unique_ptr<Avatar> avatar;
};

TEST_F(Linked, LimbsJointsAccessoriesAndLooseLimbs) {
  Avatar& a = *avatar;
  EXPECT_EQ(a.root_part(), 11);
  for (const char* l : {"Torso", "Head", "Right Arm", "Left Arm", "Right Leg"}) EXPECT_EQ(a.parts.count(l), 1u) << l;
  ASSERT_EQ(a.loose.count("Left Leg"), 1u) << "no real joint holds the left leg";
  EXPECT_EQ(a.loose["Left Leg"], 17);

  // The root hangs on the avatar, each limb record on its limb.
  EXPECT_EQ(tree->get(11)->node->parent(), &a);
  EXPECT_EQ(tree->get(13)->node->parent(), a.limbs["Head"]);
  EXPECT_EQ(tree->get(13)->mesh, nullptr) << "the avatar draws the head, not the tree";
  // The torso's attachment is made under the torso record's node.
  ASSERT_NE(tree->get(36)->node, nullptr);
  EXPECT_EQ(tree->get(36)->node->parent(), tree->get(12)->node);

  // Joint frames: the head sits at C0 × C1⁻¹ from the torso (the neck is animated by nothing here).
  a.anim.update(0);
  EXPECT_NEAR(a.limbs["Head"]->transform().origin.y, 2.0f, 1e-5);
  // A Transform property is the limb's fixed pose; a weld fixes the limb at identity; a Motor6D
  // without Transform leaves it to the clips.
  ASSERT_EQ(a.anim.fixed.count("Right Arm"), 1u);
  EXPECT_NEAR(a.anim.fixed["Right Arm"].origin.y, 0.25f, 1e-6);
  ASSERT_EQ(a.anim.fixed.count("Left Arm"), 1u);
  EXPECT_EQ(a.anim.fixed["Left Arm"].origin.y, 0);
  EXPECT_EQ(a.anim.fixed.count("Right Leg"), 0u);

  // The hat: drawn by the tree, under the head's holder, placed by its weld reversed (the
  // handle is Part0): handle = head × (C0 × C1⁻¹)⁻¹.
  ASSERT_EQ(a.joints.count(35), 1u);
  const Avatar::Link& hat = a.joints[35];
  EXPECT_TRUE(hat.reversed);
  EXPECT_EQ(hat.limb, "");
  EXPECT_EQ(hat.from, 13);
  ASSERT_NE(tree->get(20)->node, nullptr);
  EXPECT_EQ(tree->get(20)->node->parent(), a.limbs["Head"]);
  EXPECT_NEAR(tree->get(20)->node->transform().origin.y, 0.4f, 1e-6);
  EXPECT_EQ(tree->moving.count(20), 0u);
}

TEST_F(Linked, RelinksOnlyWhenTheCharactersChange) {
  Avatar& a = *avatar;
  const int seen = a.known;
  EXPECT_EQ(seen, tree->folks);
  a.update(standing(), 1 / 60.0);
  EXPECT_EQ(a.known, seen) << "nothing changed, no relink";
  // Disabling the neck makes the head loose at the next update.
  tree->apply(json::array({json::array({"set", 31, "Enabled", false})}), true);
  EXPECT_NE(tree->folks, seen);
  a.update(standing(), 1 / 60.0);
  EXPECT_EQ(a.loose.count("Head"), 1u);
  EXPECT_EQ(a.parts.count("Head"), 1u) << "a loose limb is still dressed from its part";
  // The hat still follows the head it is welded to.
  EXPECT_EQ(tree->get(20)->node->parent(), a.limbs["Head"]);
}

TEST_F(Linked, LooseLimbsFollowTheirPartsAndMakeNoSteps) {
  Avatar& a = *avatar;
  std::vector<std::string> heard;
  Avatar::sound = [&](Avatar&, std::string_view n) { heard.emplace_back(n); };
  // The left leg's part lies 5 to the right of the avatar's root, 1 up.
  tree->apply(json::array({json::array({"set", 17, "CFrame", cf(5, 4, 0)})}), true);
  EntityState walk = standing();
  walk.v[7] = 10;
  for (int i = 0; i < 30; ++i) a.update(walk, 1 / 60.0);
  const Vec3 at = a.limbs["Left Leg"]->global_transform().origin;
  EXPECT_NEAR(at.x, 5, 0.05);
  EXPECT_NEAR(at.y, 4, 0.05);
  for (auto& n : heard) EXPECT_NE(n, "steps:on") << "a character with loose limbs makes no footsteps";
  Avatar::sound = nullptr;
}

TEST_F(Linked, ATreeThatGoesFirstIsForgotten) {
  tree.reset();
  avatar->update(standing(), 1 / 60.0);
  EXPECT_EQ(avatar->dm, nullptr);
  EXPECT_TRUE(avatar->hung.empty());
  avatar.reset();  // and leaving touches nothing
}

TEST_F(Linked, LeavingLetsTheRecordsGo) {
  avatar.reset();
  for (int id : {11, 12, 13, 14}) EXPECT_EQ(tree->get(id)->node, nullptr) << id;
  EXPECT_EQ(tree->get(36)->node, nullptr) << "what hung inside a limb record goes too";
  ASSERT_NE(tree->get(20)->node, nullptr) << "a part the tree draws goes back to the tree";
  EXPECT_EQ(tree->get(20)->node->parent(), tree->limbo);
}

TEST(AvatarWire, SeatBridgeAndNoRoot) {
  log::set_quiet(true);
  // The root part is jointed to nothing; it and the torso are welded to a seat of the place.
  json ops = json::array({
      json::array({"new", 1, "Workspace", nullptr, json::object()}),
      json::array({"new", 2, "Players", nullptr, json::object()}),
      json::array({"new", 3, "Player", 2, {{"UserId", 7}, {"Character", ref(10)}}}),
      json::array({"new", 10, "Model", 1, json::object()}),
      part(11, "HumanoidRootPart"),
      part(12, "Torso"),
      json::array({"new", 18, "Humanoid", 10, {{"SeatPart", ref(50)}}}),
      json::array({"new", 50, "Seat", 1, {{"Name", "Seat"}, {"CFrame", cf(0, 1, 0)}}}),
      joint(51, "Weld", 50, 50, 11, {{"C0", cf(0, 2, 0)}}),
      // The torso's own weld to the seat, inside the model.
      joint(52, "Weld", 12, 50, 12, {{"C0", cf(0, 1, 0)}}),
  });
  Tree_ tree;
  tree.apply(ops, true);
  Avatar a;
  link_to(a, tree, 10);
  ASSERT_EQ(a.via.count(52), 1u) << "the torso joint carries the seat as seen from the root";
  EXPECT_NEAR(a.via[52].origin.y, -2, 1e-6);
  ASSERT_EQ(a.joints.count(52), 1u);
  EXPECT_EQ(a.joints[52].limb, "Torso");
  EXPECT_FALSE(a.joints[52].reversed);
  a.anim.update(0);
  EXPECT_NEAR(a.limbs["Torso"]->transform().origin.y, -1, 1e-5) << "torso = root × via × C0";

  // A model without root part keeps the default rig and links nothing.
  tree.apply(json::array({json::array({"del", 11})}), true);
  a.update(standing(), 0);
  EXPECT_TRUE(a.parts.empty());
  EXPECT_TRUE(a.joints.empty());
  a.anim.update(0);
  EXPECT_NEAR(a.limbs["Head"]->transform().origin.y, 1.5f, 1e-5) << "the default neck";
}

TEST(AvatarWire, JointCyclesAndBrokenJointsAreHarmless) {
  log::set_quiet(true);
  json ops = character();
  // A ring of welds back to the root, a joint to a missing part, and a joint to itself.
  ops.push_back(joint(60, "Weld", 13, 13, 11));
  ops.push_back(joint(61, "Motor6D", 14, 14, 999));
  ops.push_back(joint(62, "Weld", 16, 16, 16));
  ops.push_back(json::array({"new", 63, "Motor6D", 12, {{"Part0", ref(12)}, {"Part1", "nope"}}}));
  Tree_ tree;
  tree.apply(ops, true);
  Avatar a;
  link_to(a, tree, 10);
  EXPECT_EQ(a.parts.size(), 6u);
  EXPECT_EQ(a.joints.count(61), 0u);
  EXPECT_EQ(a.joints.count(63), 0u);
  EXPECT_EQ(a.hung.size(), 8u) << "root, six limbs, the hat";
}

// What a limb shows by camera mode and its part's transparency: in first person it is unseen but
// still casts; a fully transparent part casts nothing; LocalTransparencyModifier counts only
// where the scripts own the camera (or for other players' characters).
TEST(AvatarWire, LimbsShowByModeAndTransparency) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  Avatar::render = &rs;
  struct Case {
    const char* what;
    int mode;  // 0 remote, 1 third, 2 first, 3 scripted
    double transparency, modifier;
    bool visible;
    ShadowMode shadow;
    float opacity;  // 1: the solid material
  } cases[] = {
      {"remote, plain", 0, 0, 0, true, ShadowMode::on, 1},
      {"remote, modifier half: half see-through", 0, 0, 0.5, true, ShadowMode::on, 0.5f},
      {"remote, transparency and modifier combine (too faint to cast)", 0, 0.5, 0.5, true, ShadowMode::off,
       0.25f},
      {"remote, modifier full: gone, shadow too", 0, 0, 1, false, ShadowMode::off, 1},
      {"third person ignores the modifier", 1, 0, 1, true, ShadowMode::on, 1},
      {"third person, transparency 0.3", 1, 0.3, 1, true, ShadowMode::on, 0.7f},
      {"first person: unseen, still casting", 2, 0, 0, true, ShadowMode::only, 1},
      {"transparency 1 casts nothing", 1, 1, 0, false, ShadowMode::off, 1},
      {"scripted camera counts the modifier", 3, 0, 1, true, ShadowMode::only, 1},
  };
  for (const Case& c : cases) {
    Tree_ tree;
    tree.apply(character(), true);
    Avatar a;
    a.setup(1, "", false);
    a.dm = &tree;
    a.model = 10;
    a.known = -1;
    if (c.mode == 1) a.show_body(true);
    if (c.mode == 2) a.show_body(false);
    if (c.mode == 3) a.show_body(true, true);
    tree.apply(json::array({json::array({"set", 14, "Transparency", c.transparency}),
                            json::array({"set", 14, "LocalTransparencyModifier", c.modifier})}),
               true);
    a.update(standing(), 0);
    PartMesh* m = mesh_of(a, "Right Arm");
    ASSERT_NE(m, nullptr) << c.what;
    EXPECT_EQ(m->visible(), c.visible) << c.what;
    EXPECT_EQ(m->shadow(), c.shadow) << c.what;
    const bool twin = Body::opaque_of(&rs, m->material()) != m->material();
    EXPECT_EQ(twin, c.opacity < 1) << c.what;
    if (c.opacity < 1) {
      const ShaderValue f = rs.instance_param(m->instance(), "fade");
      ASSERT_TRUE(std::holds_alternative<float>(f)) << c.what;
      EXPECT_NEAR(std::get<float>(f), c.opacity, 1e-6) << c.what;
    }
  }
  // A limb made solid again wears its shared material back.
  {
    Tree_ tree;
    tree.apply(character(), true);
    Avatar a;
    link_to(a, tree, 10);
    PartMesh* m = mesh_of(a, "Right Arm");
    ASSERT_NE(m, nullptr);
    const MaterialId solid = m->material();
    tree.apply(json::array({json::array({"set", 14, "LocalTransparencyModifier", 0.5})}), true);
    a.update(standing(), 0);
    EXPECT_NE(m->material(), solid);
    EXPECT_EQ(Body::see_through(&rs, solid), m->material()) << "one twin per shared material";
    tree.apply(json::array({json::array({"set", 14, "LocalTransparencyModifier", 0})}), true);
    a.update(standing(), 0);
    EXPECT_EQ(m->material(), solid);
  }
  Avatar::render = nullptr;
  Body::forget(&rs);
}

// Linking makes the parts' attachments, which must not count as a change of the characters:
// otherwise every other avatar would relink, and bump the count again, every frame.
TEST(AvatarWire, TwoAvatarsLinkOnceEach) {
  log::set_quiet(true);
  json ops = character();
  // A second character: ids shifted by 100, its own Player.
  json more = character();
  for (json& op : more) {
    if (!op.is_array() || op.size() < 4) continue;
    const int id = op[1].get<int>();
    if (id <= 2) continue;  // the services are shared
    op[1] = id + 100;
    if (op[3].is_number() && op[3].get<int>() > 2) op[3] = op[3].get<int>() + 100;
    if (op.size() > 4)
      for (auto& [k, v] : op[4].items())
        if (v.is_array() && v.size() == 2 && v[0] == "ref") v[1] = v[1].get<int>() + 100;
    ops.push_back(op);
  }
  Tree_ tree;
  tree.apply(ops, true);
  Avatar a, b;
  link_to(a, tree, 10, 1);
  link_to(b, tree, 110, 2);
  ASSERT_EQ(b.parts.size(), 6u);
  const int folks = tree.folks;
  for (int i = 0; i < 3; ++i) {
    a.update(standing(), 0);
    b.update(standing(), 0);
  }
  EXPECT_EQ(tree.folks, folks);
  EXPECT_EQ(a.known, folks);
  EXPECT_EQ(b.known, folks);
}

// A Highlight on a linked character decorates the meshes its limbs draw (and the hat the tree
// draws), never the invisible root; a limb hidden in first person loses its copies.
TEST(AvatarWire, AHighlightCoversTheLimbsAndTheHat) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  Avatar::render = &rs;
  SceneTree st;
  auto* tree = st.root()->add<Tree_>();
  tree->render = &rs;
  tree->apply(character(), true);
  auto* a = st.root()->add<Avatar>();
  link_to(*a, *tree, 10);
  tree->apply(json::array({json::array({"new", 50, "Highlight", 10, json::object()})}), true);
  for (int i = 0; i < 3; ++i) st.frame(0.016);
  tree->marks()->refresh();
  auto s = tree->marks()->state();
  ASSERT_EQ(s.drawn.count(50), 1u);
  EXPECT_EQ(s.drawn[50].meshes, 7) << "six limbs and the hat";
  PartMesh* arm = mesh_of(*a, "Right Arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(Avatar::limb_mesh(tree->get(14)->node, 14), arm);
  EXPECT_EQ(Avatar::limb_mesh(tree->get(11)->node, 11), nullptr) << "the root part hangs on no limb";
  EXPECT_EQ(Avatar::limb_mesh(tree->get(20)->node, 20), nullptr)
      << "the hat hangs on the head but is no limb";
  ASSERT_EQ(arm->child_count(), 2u) << "the fill and outline copies";
  EXPECT_EQ(static_cast<PartMesh*>(arm->child(0))->mesh(), arm->mesh());

  // First person: the limbs only cast shadows and lose their copies; the hat keeps its own.
  a->show_body(false);
  tree->marks()->refresh();
  s = tree->marks()->state();
  ASSERT_EQ(s.drawn.count(50), 1u);
  EXPECT_EQ(s.drawn[50].meshes, 1);
  st.frame(0.016);
  EXPECT_EQ(arm->child_count(), 0u);
  tree->clear();
  Avatar::render = nullptr;
  Body::forget(&rs);
}

// A face Decal put on (or taken off) a character's head re-dresses the head the avatar draws.
TEST(AvatarWire, AFaceDecalOnTheHeadReshadesIt) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  Avatar::render = &rs;
  {
    Tree_ tree;
    tree.apply(character(), true);
    Avatar a;
    link_to(a, tree, 10);
    PartMesh* head = mesh_of(a, "Head");
    ASSERT_NE(head, nullptr);
    const std::string bare = Body::head_tag(head);
    EXPECT_FALSE(bare.empty()) << "the tree's head dresses it";
    tree.tinted.clear();
    tree.apply(json::array({json::array({"new", 60, "Decal", 13, {{"Texture", "rbxassetid://5555"}}})}),
               true);
    EXPECT_EQ(tree.tinted.count(13), 1u);
    a.update(standing(), 0);
    const std::string faced = Body::head_tag(head);
    EXPECT_NE(faced, bare) << "the head wears the face";
    tree.tinted.clear();
    tree.apply(json::array({json::array({"del", 60})}), true);
    a.update(standing(), 0);
    EXPECT_EQ(Body::head_tag(head), bare) << "and loses it again";
  }
  Avatar::render = nullptr;
  Body::forget(&rs);
}

}  // namespace
}  // namespace kiv

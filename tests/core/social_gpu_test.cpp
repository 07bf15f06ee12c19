// A character drawn through the GL backend with its name tag, health bar and a chat bubble over
// its head, drawn by the interface's canvas as the frame's overlay. The frame goes to
// gpu-shots/social_over_character.png in the build folder.
#include <gtest/gtest.h>

#include <memory>

#include "core/bubbles.h"
#include "core/tags.h"
#include "ent.h"
#include "main_node.h"
#include "platform/canvas.h"
#include "platform/canvas_gl.h"
#include "platform/canvas_layer.h"
#include "scene/avatar.h"
#include "scene/body.h"
#include "scene/part_mesh.h"
#include "support/headless_ui.h"
#include "support/scene_gpu.h"

namespace kiv {
namespace {

using SocialGpu = test::DrawnGpu<Avatar, &Body::forget>;

TEST_F(SocialGpu, ABubbleAndANameTagStandOverTheCharacter) {
  test::headless_ui();
  light_scene({0.35f, 0.45f, 0.55f}, 0.8f);
  // Ada, hurt, on the left; Bo, speaking, on the right.
  auto stand = [&](int id, const char* name, float x) {
    auto* a = tree->root()->add<Avatar>();
    a->setup(id, name, false);
    EntityState s;
    s.v[0] = x;
    s.v[1] = 3;
    s.v[6] = 1;
    s.v[15] = Avatar::GROUND;
    a->update(s, 0);
    return a;
  };
  Avatar* ada = stand(2, "Ada", 2.2f);
  Avatar* bo = stand(3, "Bo", -2.2f);
  tree->frame(1 / 60.0);
  // From the front, a little above: the characters face −z, so +x is on the left.
  const Camera cam = look({0, 4, -13}, {0, 3.5f, 0});
  const Vec3 head = ada->head(), bo_head = bo->head();

  Tags tags;
  tags.set_rect(Rect2{0, 0, float(kW), float(kH)});
  tags.seams.bodies = [&] {
    Tags::Body b;
    b.key = "e2";
    b.title = "Ada";
    b.head = head;
    b.at = ada->global_transform().origin;
    b.p = {{"Health", 60}};
    b.color = {0.77f, 0.16f, 0.11f, 1};  // a red team
    return std::vector<Tags::Body>{b};
  };
  tags.seams.lens = [&] { return std::optional<Camera>(cam); };
  tags.seams.eye = [&] { return std::optional<Vec3>(cam.position()); };
  tags.seams.blocked = [](Vec3, Vec3, const Tags::Body&) { return false; };

  // Bo wears a hat, a box one unit above the top of his head: his bubbles rise by the hat's
  // reach above the head point, measured from the drawn meshes.
  PartMesh* skull = nullptr;
  for (const auto& n : bo->limbs["Head"]->children())
    if (auto* pm = dynamic_cast<PartMesh*>(n.get())) skull = pm;
  ASSERT_NE(skull, nullptr);
  auto* hat = bo->limbs["Head"]->add<PartMesh>(rs_.get(), "Hat");
  hat->set_mesh(skull->mesh());
  hat->set_material(skull->material());
  hat->set_transform(Transform3D{skull->transform().basis, skull->transform().origin + Vec3{0, 1.0f, 0}});
  tree->frame(1 / 60.0);
  Main main{{}};
  main.hello = true;
  main.you = 1;
  main.players = {{1, 10, 0, "Me", std::nullopt, 100}, {3, 30, 0, "Bo", 3, 100}};
  auto bo_ent = std::make_shared<Ent>();
  bo_ent->id = 30;
  bo_ent->node = bo;
  main.ents[30] = bo_ent;

  Bubbles bubbles;
  bubbles.setup(&main);
  bubbles.set_rect(Rect2{0, 0, float(kW), float(kH)});
  double clock = 10;
  bubbles.seams.now = [&] { return clock; };
  bubbles.seams.lens = [&] { return std::optional<Camera>(cam); };
  bubbles.say_name("Bo", "Hello there!");
  ASSERT_EQ(bubbles.said.count(3), 1u);
  const double lift = bubbles.said[3].back().top;
  EXPECT_GT(lift, 0.5);
  EXPECT_LT(lift, 2.0);
  for (int i = 0; i < 20; ++i) {
    clock += 1 / 30.0;
    tags.step(1 / 30.0);
    bubbles.step(1 / 30.0);
  }
  ASSERT_EQ(tags.drawn.size(), 1u);
  ASSERT_EQ(bubbles.drawn.size(), 1u);

  Canvas canvas;
  CanvasLayer& layer = canvas.layer(0);
  tags.draw(layer);
  bubbles.draw(layer);
  CanvasGl overlay;
  gl_->overlay = [&](int w, int h) { overlay.draw(canvas, w, h, 1); };
  frame("social_over_character");
  gl_->overlay = nullptr;
  main.ents.clear();

  // The tag stands above Ada's head, the bubble above Bo's.
  const Rect2 bubble = bubbles.drawn[0].rect;
  const auto& tag = tags.drawn["e2"];
  auto on_screen = cam.project(head, {float(kW), float(kH)});
  auto bo_on_screen = cam.project(bo_head, {float(kW), float(kH)});
  ASSERT_TRUE(on_screen && bo_on_screen);
  EXPECT_LT(tag.at.y, on_screen->y);
  EXPECT_NEAR(tag.at.x, on_screen->x, 1);
  EXPECT_NEAR(bubble.x + bubble.w / 2, bo_on_screen->x, 2);
  auto hat_top = cam.project(bo_head + Vec3{0, float(lift), 0}, {float(kW), float(kH)});
  ASSERT_TRUE(hat_top);
  EXPECT_LT(bubble.y + bubble.h, hat_top->y);
  // The bubble's body is near white at its left margin; the sky around it is blue-grey.
  const test::Rgb body = at(int(bubble.x + 3), int(bubble.y + bubble.h / 2));
  EXPECT_GT(body.r, 220);
  EXPECT_GT(body.g, 220);
  // The health bar's fill at 60 %: between amber and green, on its dark track.
  const test::Rgb fill = at(int(tag.at.x - 20), int(tag.at.y - 4));
  EXPECT_GT(fill.g, fill.b + 40);
  const test::Rgb track = at(int(tag.at.x + 30), int(tag.at.y - 4));
  EXPECT_LT(track.r + track.g + track.b, fill.r + fill.g + fill.b);
}

}  // namespace
}  // namespace kiv

// The purchase card over a striped scene, drawn offscreen through Mesa: the dim layer, the
// frosted card in the middle of the window, and the item's picture in place of the bag icon.
// The frame goes to gpu-shots/ in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/glass.h"
#include "core/hud_scene.h"
#include "core/look.h"
#include "core/words.h"
#include "place/shop.h"
#include "place/shop_picture.h"
#include "platform/button.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/label.h"
#include "platform/layer.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

// 150 × 100: orange with a blue square in the middle.
std::shared_ptr<const Image> thumbnail() {
  Image img{150, 100, 4, {}};
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 150; ++x) {
      bool mid = std::abs(x - 75) < 20 && std::abs(y - 50) < 20;
      img.pixels.insert(img.pixels.end(), {std::uint8_t(mid ? 30 : 255), std::uint8_t(mid ? 60 : 140),
                                           std::uint8_t(mid ? 230 : 0), 255});
    }
  return std::make_shared<const Image>(std::move(img));
}

bool inside(const Rect2& outer, const Rect2& r) { return outer.intersection(r) == r; }

TEST(ShopGpu, TheCardShowsTheItemsPicture) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::fresh_frame(kW, kH);
  Glass::able = true;
  SceneTree tree;
  auto* root = tree.root()->add<Layer>(1);
  test::stripes(root);
  auto* card = root->add<Purchase>();
  card->setup(nullptr);
  card->hear(
      {{"n", 1},
       {"name", "Lantern"},
       {"text", "Lights the way through the darkest caves."},
       {"owned", false},
       {"sale", true},
       {"price", 1200},
       {"fail", true},
       {"icon", ""},
       {"items",
        {{{"name", "Lantern"}, {"owned", false}, {"price", 1200}}, {{"name", "Oil"}, {"owned", true}}}}});
  card->show_picture(thumbnail());
  card->opacity = 1;  // no frames run here: the fade-in is taken as ended
  ControlTree::layout(root, {kW, kH});
  card->fit();
  ControlTree::layout(root, {kW, kH});
  Glass::quality(true, root);
  Canvas canvas;
  ControlTree::draw(root, canvas);
  CanvasGl gl;
  ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
  auto px = ctx->read_rgba();
  test::save_shot(px, kW, kH, "shop_card_picture.png");
  auto at = [&](Vec2 p) {
    const std::uint8_t* q = &px[(std::size_t(p.y) * kW + std::size_t(p.x)) * 4];
    return std::array<int, 3>{q[0], q[1], q[2]};
  };

  // The card sits in the middle of the window; the picture fills its square's width, centred.
  Rect2 box = card->card->global_rect();
  EXPECT_NEAR(box.x + box.w / 2, kW / 2.0f, 2);
  EXPECT_NEAR(box.y + box.h / 2, kH / 2.0f, 2);
  Rect2 pic = card->pic->global_rect();
  EXPECT_EQ(pic.size(), (Vec2{72, 72}));
  EXPECT_TRUE(inside(box, pic));
  Vec2 mid = pic.position() + pic.size() / 2;
  auto blue = at(mid), orange = at(mid + Vec2{-30, 0}), above = at(mid + Vec2{0, -30});
  EXPECT_LT(blue[0], 80);
  EXPECT_GT(blue[2], 180);
  EXPECT_GT(orange[0], 220);
  EXPECT_LT(orange[2], 40);
  // 150 × 100 fitted into 72 × 72 is 48 high: 30 above the middle is outside it.
  EXPECT_FALSE(above[0] > 220 && above[2] < 40);
  // The texts and buttons show inside the card.
  for (Control* c : {static_cast<Control*>(card->title), static_cast<Control*>(card->price),
                     static_cast<Control*>(card->buy), static_cast<Control*>(card->cancel)}) {
    EXPECT_TRUE(c->visible_in_tree());
    EXPECT_TRUE(inside(box, c->global_rect())) << c->name();
  }
  // The scene is dimmed away from the card.
  auto dimmed = at({20, 20});
  EXPECT_LT(dimmed[2], 0xb5 - 30);
  Glass::reset();
  Look::reset();
}

}  // namespace
}  // namespace kiv

// The player report form over a striped scene, opened for a player with a reason chosen, drawn
// offscreen through Mesa. The frame goes to gpu-shots/ in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/words.h"
#include "diag/report_form.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 960, kH = 540;

TEST(ReportFormGpu, TheCardForAPlayerWithAReasonChosen) {
  // Declared before gl and therefore destroyed after it, so the context outlives the object that
  // draws with it.
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  Words::use("en");
  Glass::able = true;
  test::fit_insets(kW, kH);
  Look::resize("small", nullptr, true);
  // The form keeps working with a pointer to this object, so it is declared before the tree that
  // holds the form and outlives it.
  Main main{{}};
  main.hello = true;
  main.you = 1;
  main.players = {{1, 10, 0, "Mena", std::nullopt, 100}, {2, 11, 0, "Bot 1", std::nullopt, 100}};
  SceneTree tree;
  auto* root = tree.root()->add<Layer>(1);
  // 24 stripes of 40 units fill the 960 of kW; the bottom anchor of 1 stretches each to the full
  // height.
  for (int i = 0; i < 24; ++i) {
    auto* stripe = root->add<ColorRect>(i % 2 ? Color::hex(0x4a7a3e) : Color::hex(0x2c6bb5));
    stripe->anchors = {0, 0, 0, 1};
    stripe->offsets = {i * 40.0f, 0, i * 40.0f + 40, 0};
  }
  auto* shell = root->add<Control>("Shell");
  shell->cover();
  shell->theme = Look::theme();
  auto* form = shell->add<ReportForm>(&main);
  // Needs hello and the player list set above: without hello the form stays shut, and an id not on
  // offer falls back to the game.
  form->open(2);
  // A real click runs the button's handler, which is what enables Send for the last check.
  if (auto* b = dynamic_cast<Button*>(form->reason_grid->find("WhyCheating"))) b->click();
  form->what->set_text("kept flying over the wall");
  // The form's own layout runs between two passes over the tree, so the card is drawn and measured
  // with its final places.
  ControlTree::layout(root, {kW, kH});
  form->layout();
  ControlTree::layout(root, {kW, kH});
  Glass::quality(true, root);
  CanvasGl gl;
  Canvas canvas;
  ControlTree::draw(root, canvas);
  ASSERT_TRUE(gl.draw(canvas, kW, kH, 1));
  auto px = ctx->read_rgba();
  test::save_shot("report_form.png", px, kW, kH);
  Rect2 card = form->card->global_rect();
  EXPECT_GE(card.w, ReportForm::WIDE);
  EXPECT_NEAR(card.x + card.w / 2, kW / 2.0f, 1);
  EXPECT_NEAR(card.y + card.h / 2, kH / 2.0f, 1);
  EXPECT_FALSE(form->send_button->disabled);
}

}  // namespace
}  // namespace kiv

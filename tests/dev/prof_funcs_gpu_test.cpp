// The Script profiler and Memory panels drawn offscreen through Mesa, over the stand-in VM's fixed
// profile and heap: the call graph's category row in amber and the scripts in blue. The frames
// go to gpu-shots/script_profiler.png and gpu-shots/memory_panel.png in the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/hud_scene.h"
#include "dev/dev_desk.h"
#include "dev/heap.h"
#include "dev/prof_funcs.h"
#include "platform/canvas_gl.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"
#include "support/stand_in_prof.h"

namespace kiv {
namespace {

using nlohmann::json;
constexpr int kW = 960, kH = 540;

// Draws the desk and counts the pixels near a colour inside a panel's rectangle.
int drawn(SceneTree& tree, Layer* root, Panel_* panel, Color c, const char* shot, GlContext& ctx) {
  ControlTree::layout(root, {kW, kH});
  ControlTree::layout(root, {kW, kH});
  Canvas canvas;
  ControlTree::draw(tree.root(), canvas);
  CanvasGl gl;
  if (!gl.draw(canvas, kW, kH, 1)) return -1;
  auto px = ctx.read_rgba();
  test::save_shot(px, kW, kH, shot);
  const Rect2 r{panel->position(), panel->size()};
  int n = 0;
  for (int y = std::max(0, int(r.y)); y < int(r.y + r.h) && y < kH; ++y)
    for (int x = std::max(0, int(r.x)); x < int(r.x + r.w) && x < kW; ++x) {
      const std::size_t i = (std::size_t(y) * kW + std::size_t(x)) * 4;
      if (std::abs(px[i] / 255.0f - c.r) < 0.05f && std::abs(px[i + 1] / 255.0f - c.g) < 0.05f &&
          std::abs(px[i + 2] / 255.0f - c.b) < 0.05f)
        ++n;
    }
  return n;
}

TEST(ScriptProfGpu, TheCallGraphAndTheMemoryViewDraw) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-funcs-gpu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SceneTree tree;
    auto* root = tree.root()->add<Layer>(1, "Root");
    DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    desk->fit({kW, kH}, 1, kW);

    auto made = std::make_unique<ScriptProf>();
    made->id = "funcs";
    auto* p = static_cast<ScriptProf*>(desk->put(std::move(made)));
    p->start();
    p->set_visible(true);
    p->reports["client"] = json::parse(StandInProf::report(true, 0));
    p->read();
    p->open.insert(2);
    p->fill();
    p->tick(1);
    desk->arrange();
    const int amber = drawn(tree, root, p, DevType::WARN, "script_profiler.png", *ctx);
    EXPECT_GT(amber, 10) << "the category row";
    EXPECT_EQ(p->rows_shown(), 4);

    p->set_visible(false);
    auto heap = std::make_unique<HeapPanel>();
    heap->id = "heap";
    auto* h = static_cast<HeapPanel*>(desk->put(std::move(heap)));
    h->start();
    h->set_visible(true);
    std::string why;
    h->shots["client"].push_back(HeapPanel::clean(json::parse(StandInProf::heap()), why));
    h->shots["client"].back()["took"] = 3;
    h->fill();
    desk->arrange();
    const int blue = drawn(tree, root, h, DevType::BLUE, "memory_panel.png", *ctx);
    EXPECT_GT(blue, 10) << "the script's name";
    EXPECT_EQ(h->rows.size(), 1u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv

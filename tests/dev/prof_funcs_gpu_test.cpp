// The Script profiler and Memory panels drawn offscreen through Mesa, over the stand-in VM's fixed
// profile and heap: the call graph's category row in amber and the scripts in blue. The frames
// go to gpu-shots/script_profiler.png and gpu-shots/memory_panel.png in the build folder.
#include <gtest/gtest.h>

#include "dev/heap.h"
#include "dev/prof_funcs.h"
#include "support/desk_shot.h"
#include "support/stand_in_prof.h"

namespace kiv {
namespace {

using nlohmann::json;

// Draws the desk and counts the pixels near a colour inside a panel's rectangle.
int drawn(test::DeskShot& shot, Panel_* panel, Color c, const char* png) {
  const auto px = shot.shoot(png);
  if (px.empty()) return -1;
  return test::DeskShot::count(px, c, {panel->position(), panel->size()});
}

TEST(ScriptProfGpu, TheCallGraphAndTheMemoryViewDraw) {
  test::DeskShot shot("funcs");
  ASSERT_NE(shot.ctx, nullptr) << "no offscreen GL context";
  {
    auto* p = shot.put<ScriptProf>("funcs");
    p->reports["client"] = json::parse(StandInProf::report(true, 0));
    p->read();
    p->open.insert(2);
    p->fill();
    p->tick(1);
    const int amber = drawn(shot, p, DevType::WARN, "script_profiler.png");
    EXPECT_GT(amber, 10) << "the category row";
    EXPECT_EQ(p->rows_shown(), 4);

    p->set_visible(false);
    auto* h = shot.put<HeapPanel>("heap");
    std::string why;
    h->shots["client"].push_back(HeapPanel::clean(json::parse(StandInProf::heap()), why));
    h->shots["client"].back()["took"] = 3;
    h->fill();
    const int blue = drawn(shot, h, DevType::BLUE, "memory_panel.png");
    EXPECT_GT(blue, 10) << "the script's name";
    EXPECT_EQ(h->rows.size(), 1u);
  }
}

}  // namespace
}  // namespace kiv

// The Console and the Network panel drawn offscreen through Mesa: the Console docked below with
// client, server and command lines of every level, the Network panel docked right with a minute
// of pings and traffic. The frame goes to gpu-shots/console.png in the build folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/hud_scene.h"
#include "dev/console.h"
#include "dev/dev_desk.h"
#include "dev/dev_host.h"
#include "dev/network.h"
#include "main_node.h"
#include "platform/canvas_gl.h"
#include "platform/clock.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

constexpr int kW = 1600, kH = 900;

TEST(ConsoleGpu, TheLogBesideTheNetworkChart) {
  auto ctx = GlContext::offscreen(kW, kH);
  ASSERT_NE(ctx, nullptr) << "no offscreen GL context";
  test::headless_ui();
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("kiv-console-gpu-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::uint64_t us = 10'000'000;
  // The source reads `us` by reference, so it must be reset before `us` goes away. The inner block
  // makes the panels end first, while this clock is still in place.
  Clock::set_source([&] { return us; });
  {
    Main main{{}};
    DevHost dev;
    dev.main = &main;
    main.opt["sim"] = "none";
    main.opt["server"] = "wss://game.example";
    dev.log_.set_clock([] { return 45296.0; });  // 12:34:56 UTC
    dev.log_.add("info", "joined the game", "client");
    dev.log_.add("warn", "a slow asset", "client", "", 3);
    dev.log_.add("info", "test server: log lines on", "server");
    dev.log_.add("error", "Script error: attempt to index nil", "server", "\nServerScript line 4");
    dev.log_.add("info", "> print(workspace)", "command");
    dev.log_.add("print", "Workspace", "command");

    SceneTree tree;
    auto* root = tree.root()->add<Layer>(1, "Root");
    auto* game = root->add<Control>("Game");
    game->cover();
    test::stripes(game);
    DevDesk* desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    desk->fit({kW, kH}, 2, kW / 1.5f);

    auto made = std::make_unique<Console>();
    made->id = "console";
    made->dev = &dev;
    // With no zone offset the first row reads 12:34:56 whatever the machine's time zone.
    made->offset = 0;
    auto* console = static_cast<Console*>(desk->put(std::move(made)));
    console->start();
    console->set_visible(true);
    console->opened();
    console->tick(0);

    auto net = std::make_unique<NetworkPanel>();
    net->id = "network";
    net->dev = &dev;
    auto* network = static_cast<NetworkPanel*>(desk->put(std::move(net)));
    network->start();
    network->set_visible(true);
    network->opened();
    // Thirty rounds of four quarter-second ticks, with the clock and the ticks moving together.
    // The packets in direction 0 rise from 20 to 49 a round, and the ping cycles from 20 to 38 in
    // steps of 3.
    for (int s = 0; s < 30; ++s) {
      for (int i = 0; i < 20 + s; ++i) network->packet(0, 120);
      network->packet(1, 300);
      network->pong(20 + (s % 7) * 3, {{"queue", 0}, {"tick", 16.7}, {"scripts", 2.5}, {"pending", 0}});
      for (int f = 0; f < 4; ++f) {
        us += 250'000;
        network->tick(0.25);
      }
    }
    desk->arrange();
    // 1600x900 pixels at scale 1.5 are about 1066.7x600 layout units. The same 1.5 goes to
    // gl.draw, so the layout fills the frame.
    ControlTree::layout(root, {kW / 1.5f, kH / 1.5f});
    ControlTree::layout(root, {kW / 1.5f, kH / 1.5f});
    Canvas canvas;
    ControlTree::draw(tree.root(), canvas);
    CanvasGl gl;
    ASSERT_TRUE(gl.draw(canvas, kW, kH, 1.5f));
    auto px = ctx->read_rgba();
    test::save_shot(px, kW, kH, "console.png");

    EXPECT_EQ(network->note(), "Alt+N   WSS");
    EXPECT_EQ(console->rows.size(), 6u);
    EXPECT_EQ(console->rows[0].cells[0].text, "12:34:56");
    // The network panel's newest ping is drawn in aqua at the top of its chart.
    bool aqua = false;
    const Vec2 at = network->position();
    // The desk was fitted with a scale of 2, so its positions are doubled to reach pixels. Only
    // the top 120 units of the panel are scanned.
    for (int x = int(at.x * 2); x < int((at.x + network->size().x) * 2) && !aqua; ++x)
      for (int y = int(at.y * 2); y < int((at.y + 120) * 2) && !aqua; ++y) {
        // Four bytes a pixel, row after row: x 10, y 1 starts at (1600 + 10) * 4 = 6440.
        const std::size_t i = (std::size_t(y) * kW + std::size_t(x)) * 4;
        aqua = px[i] < 140 && px[i + 1] > 190 && px[i + 2] > 170;
      }
    EXPECT_TRUE(aqua);
    // Detached before the block ends. Destruction then runs backwards: the tree with its panels,
    // which point at `dev`, then `dev`, then `main`.
    dev.main = nullptr;
  }
  Clock::reset_source();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv

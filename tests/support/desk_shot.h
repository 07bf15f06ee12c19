#pragma once
// The developer panels' gpu tests: an offscreen GL context of a set size, a scene tree whose root
// layer holds the developer desk (its settings in a folder of its own), panels put on the desk,
// and the desk drawn and read back as RGBA pixels (each frame also saved under gpu-shots/).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hud_scene.h"
#include "dev/dev_desk.h"
#include "platform/canvas_gl.h"
#include "platform/control_tree.h"
#include "platform/gl_context.h"
#include "platform/scene_tree.h"
#include "support/headless_ui.h"

namespace kiv::test {

struct DeskShot {
  static constexpr int W = 960, H = 540;
  std::unique_ptr<GlContext> ctx = GlContext::offscreen(W, H);
  std::filesystem::path dir;
  std::optional<SceneTree> tree;
  Layer* root = nullptr;
  DevDesk* desk = nullptr;

  // `name` names the settings folder; without a GL context nothing else is made (the test checks
  // `ctx` first).
  explicit DeskShot(const std::string& name) {
    if (!ctx) return;
    headless_ui();
    dir = std::filesystem::temp_directory_path() / ("kiv-" + name + "-gpu-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    tree.emplace();
    root = tree->root()->add<Layer>(1, "Root");
    desk = DevDesk::lay(root, dir / "dev.cfg");
    desk->layer()->visible = true;
    desk->fit({W, H}, 1, W);
  }
  ~DeskShot() {
    if (Control* f = Control::focused()) f->release_focus();
    tree.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  DeskShot(const DeskShot&) = delete;
  DeskShot& operator=(const DeskShot&) = delete;

  // Puts a panel on the desk under `id`, started and shown.
  template <class P>
  P* put(const std::string& id, std::unique_ptr<P> made = std::make_unique<P>()) {
    made->id = id;
    auto* p = static_cast<P*>(desk->put(std::move(made)));
    p->start();
    p->set_visible(true);
    return p;
  }

  // Arranges and lays out the desk, draws it and saves the frame as `png`: its pixels, or none when
  // the frame could not be drawn.
  std::vector<std::uint8_t> shoot(const char* png) {
    desk->arrange();
    ControlTree::layout(root, {W, H});
    ControlTree::layout(root, {W, H});
    Canvas canvas;
    ControlTree::draw(tree->root(), canvas);
    CanvasGl gl;
    if (!gl.draw(canvas, W, H, 1)) return {};
    auto px = ctx->read_rgba();
    save_shot(px, W, H, png);
    return px;
  }

  // How many pixels of `px` inside `r` lie within 0.05 of colour `c` in each channel.
  static int count(const std::vector<std::uint8_t>& px, Color c, const Rect2& r) {
    int n = 0;
    for (int y = std::max(0, int(r.y)); y < int(r.y + r.h) && y < H; ++y)
      for (int x = std::max(0, int(r.x)); x < int(r.x + r.w) && x < W; ++x) {
        const std::size_t i = (std::size_t(y) * W + std::size_t(x)) * 4;
        if (i + 2 < px.size() && std::abs(px[i] / 255.0f - c.r) < 0.05f &&
            std::abs(px[i + 1] / 255.0f - c.g) < 0.05f && std::abs(px[i + 2] / 255.0f - c.b) < 0.05f)
          ++n;
      }
    return n;
  }
};

}  // namespace kiv::test

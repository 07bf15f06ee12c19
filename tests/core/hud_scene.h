#pragma once
// What the HUD's offscreen frames share: the striped scene they are drawn over, and the PNG
// each frame is kept as in gpu-shots/ of the build folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/settings.h"
#include "core/words.h"
#include "main_node.h"
#include "platform/color_rect.h"
#include "platform/image.h"
#include "platform/node.h"
#include "support/gpu_shots.h"
#include "support/headless_ui.h"

namespace kiv::test {

// The state an offscreen interface frame starts from: the headless look, the settings and the
// words back at their defaults (in English), and insets fitted to a frame of w by h.
inline void fresh_frame(int w, int h) {
  headless_ui();
  Settings::reset();
  Words::use("en");
  fit_insets(w, h);
}

// A joined session of one player, "Huda", with full health.
inline void one_player(Main& main) {
  main.hello = true;
  main.you = 1;
  main.players = {{1, 10, 0, "Huda", std::nullopt, 100}};
}

// Blue and green stripes, 40 wide, at the back of `world`.
inline void stripes(Node* world) {
  for (int i = 0; i < 24; ++i) {
    auto* stripe = world->add<ColorRect>(i % 2 ? Color::hex(0x4a7a3e) : Color::hex(0x2c6bb5));
    stripe->anchors = {0, 0, 0, 1};
    stripe->offsets = {i * 40.0f, 0, i * 40.0f + 40, 0};
    world->move_child(stripe, 0);
  }
}

// The colour of the stripes above at a column.
inline std::array<int, 3> stripe_at(float x) {
  return (static_cast<int>(x) / 40) % 2 ? std::array<int, 3>{0x4a, 0x7a, 0x3e}
                                        : std::array<int, 3>{0x2c, 0x6b, 0xb5};
}

// An RGBA frame of w by h written as gpu-shots/<name>.
inline void save_shot(const std::vector<std::uint8_t>& px, int w, int h, const char* name) {
  std::error_code ec;
  std::filesystem::create_directories(shots_dir(), ec);
  auto png = ImageCodec::encode_png(Image{w, h, 4, px});
  std::ofstream(shots_dir() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace kiv::test

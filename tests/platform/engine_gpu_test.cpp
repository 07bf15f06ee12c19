// The engine's own run loop draws through offscreen GL when there is no display, and writes its
// last frame with --screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/engine.h"
#include "platform/image.h"
#include "platform/render_server.h"

namespace kiv {
namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EngineGpuTest, ScreenshotOfTheLastFrame) {
  // No display: the engine must fall back to offscreen GL on its own.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto path = std::filesystem::temp_directory_path() / ("kiv-shot-" + std::to_string(::getpid()) + ".png");
  const char* argv[] = {"kiv", "--quit-after", "0.2", "--screenshot", path.c_str()};
  Engine::set_options(Engine::parse(5, argv));
  SceneTree tree;
  bool drew = false;
  tree.set_scene([&] {
    drew = Engine::render() != nullptr && Engine::render()->backend().name() == "gl";
    return std::make_unique<Node>();
  });
  EXPECT_EQ(Engine::run(tree), 0);
  EXPECT_TRUE(drew) << "the scene saw the GL renderer";
  auto img = ImageCodec::decode(read_file(path));
  ASSERT_TRUE(img) << "no PNG at " << path;
  EXPECT_EQ(img->width, 1280);
  EXPECT_EQ(img->height, 720);
  // The empty world's clear colour: a light blue, not black.
  const std::uint8_t* p = img->pixels.data() + (360 * 1280 + 640) * 4;
  EXPECT_GT(p[2], p[0]);
  EXPECT_GT(p[2], 150);
  std::filesystem::remove(path);
}

TEST(EngineGpuTest, HeadlessWritesNoScreenshotAndQuits) {
  auto path = std::filesystem::temp_directory_path() / ("kiv-none-" + std::to_string(::getpid()) + ".png");
  const char* argv[] = {"kiv", "--headless", "--quit-after", "0.05", "--screenshot", path.c_str()};
  Engine::set_options(Engine::parse(6, argv));
  SceneTree tree;
  std::string backend;
  tree.set_scene([&] {
    backend = Engine::render() ? std::string(Engine::render()->backend().name()) : "";
    return std::make_unique<Node>();
  });
  EXPECT_EQ(Engine::run(tree), 0);
  EXPECT_EQ(backend, "null");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Engine::render(), nullptr) << "the renderer ends with the run";
}

}  // namespace
}  // namespace kiv

/*
 * Gives each test a GL backend and a render server on an offscreen context, draws frames and
 * compares single pixels with expected colours. SetUp makes the context, then the backend on it,
 * and hands the backend to the server while keeping a plain pointer for reading pixels back. A
 * test fills its scene and camera through rs_, calls frame(), then samples with at(). pixels_
 * holds only the latest frame and is empty before the first, so at() must follow a frame().
 */
#pragma once
// A fixture that renders through an offscreen GL context and keeps the frame's pixels; every
// frame it takes is written to gpu-shots/ in the build folder, to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl_backend.h"
#include "platform/gl_context.h"
#include "platform/image.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "render_fixtures.h"

namespace kiv::test {

// Goes two levels up from the executable: build/tests/x gives build/gpu-shots. If the link cannot
// be read, the temporary folder serves instead. A failure to create the folder is not reported.
inline std::filesystem::path shots_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto dir = (ec ? std::filesystem::temp_directory_path() : exe.parent_path().parent_path()) / "gpu-shots";
  std::filesystem::create_directories(dir, ec);
  return dir;
}

struct Rgb {
  int r, g, b;
};

class Gpu : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = GlContext::offscreen(kW, kH);
    ASSERT_NE(ctx_, nullptr) << "no offscreen GL context";
    GlBackend::Settings settings;
    settings.sun_shadow_size = 1024;
    auto backend = GlBackend::create(*ctx_, settings);
    ASSERT_NE(backend, nullptr) << "GL backend did not start (shaders at " << ShaderLibrary::folder() << ")";
    // Taken before the move below, which leaves `backend` null.
    gl_ = backend.get();
    rs_ = std::make_unique<RenderServer>(std::move(backend));
    rs_->viewport_set_size(rs_->main_viewport(), kW, kH);
    rs_->set_time(0);
  }

  // Draws a frame, saves it as name.png and keeps its pixels.
  void frame(const std::string& name) {
    rs_->draw();
    int w = 0, h = 0;
    pixels_ = gl_->read_main(w, h);
    // at() computes offsets with kW, so a frame of another size would make it read the wrong
    // pixels.
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    Image img{w, h, 4, pixels_};
    auto png = ImageCodec::encode_png(img);
    std::ofstream(shots_folder() / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }

  // Needs 0 <= x < kW and 0 <= y < kH, and does not check. With four bytes a pixel, at(10, 2)
  // starts at byte (2 * 320 + 10) * 4 = 2600; alpha is left out.
  Rgb at(int x, int y) const {
    const std::uint8_t* p = pixels_.data() + (static_cast<size_t>(y) * kW + x) * 4;
    return {p[0], p[1], p[2]};
  }
  Rgb at(Float2 p) const { return at(static_cast<int>(p.x), static_cast<int>(p.y)); }

  static void expect_near(Rgb got, Rgb want, int tolerance, const std::string& where) {
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
  }

  Camera look(Vec3 eye, Vec3 target, Vec3 up = {0, 1, 0}) {
    Camera c;
    c.transform = Transform3D::looking_at(eye, target, up);
    c.fov = 50;
    c.near = 0.1f;
    c.far = 100;
    rs_->viewport_set_camera(rs_->main_viewport(), c);
    return c;
  }

  // Zero ambient energy and a linear tone map keep expected colours easy to work out. It is only
  // returned: the test has to apply it.
  Environment plain_environment(Vec3 clear) {
    Environment env;
    env.background = Background::clear_colour;
    env.background_colour = clear;
    env.ambient_source = AmbientSource::colour;
    env.ambient_colour = {1, 1, 1};
    env.ambient_energy = 0;
    env.tonemap = ToneMap::linear;
    return env;
  }

  static constexpr int kW = 320;
  static constexpr int kH = 240;
  // Members are destroyed in reverse order, so rs_, which owns the backend, goes before the
  // context the backend was created on.
  std::unique_ptr<GlContext> ctx_;
  GlBackend* gl_ = nullptr;
  std::unique_ptr<RenderServer> rs_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace kiv::test

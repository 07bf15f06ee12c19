/*
 * Drives a whole job through one offscreen view, as a coroutine that sleeps on the scene tree.
 * Each picture takes the same path: ops applied, camera placed, a wait, one more process frame,
 * then the pixels read back. The scene is never reset between views, so their order matters: each
 * one shows the ops of all before it. A failure while making pictures ends the run without writing
 * the result file, though pictures already written stay on disk.
 */
#include "dev/light_run.h"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform/camera.h"
#include "platform/files.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"
#include "world/seen.h"

namespace kiv {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Logging and giving back 1 in one call lets callers use it directly as their status.
int failed(const std::string& why) {
  const std::string line = "LIGHT " + why;
  log::error(line);
  return 1;
}

Camera camera_of(const std::array<double, 6>& c, double fov) {
  const Vec3 eye{float(c[0]), float(c[1]), float(c[2])}, target{float(c[3]), float(c[4]), float(c[5])};
  // The vector has unit length, so |y| above 0.999 means within about 2.6 degrees of the vertical.
  // An eye at (0, 10, 0) looking at the origin gives y = -1 and takes the other up direction.
  const Vec3 along = (target - eye).normalized();
  // Looking straight up or down, the up direction cannot be the vertical.
  const Vec3 up = std::fabs(along.y) > 0.999f ? Vec3{0, 0, -1} : Vec3{0, 1, 0};
  Camera cam;
  cam.transform = Transform3D::looking_at(eye, target, up);
  cam.fov = float(fov);
  cam.near = 0.1f;
  cam.far = 4000;
  return cam;
}

// The error from making the folders is not looked at: if they could not be made, the answer still
// comes from the write itself.
bool write(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  return Files::write_atomic(path, bytes);
}

// The ending is appended, not swapped for an extension, so the prefix "a.b" gives "a.b.png".
std::string with(const fs::path& prefix, const char* end) { return prefix.string() + end; }

}  // namespace

std::string LightRun::parts_line(const Tree_& dm) {
  return "PARTS " + std::to_string(dm.child_count()) + " of " + std::to_string(dm.all.size());
}

// The job is taken by value so that the coroutine keeps it across its waits. The scene holds plain
// pointers, which must stay valid until the run ends.
Task<int> LightRun::render(LightJob job, Scene scene, double settle) {
  RenderServer* rs = scene.render;
  SceneTree* tree = scene.tree;
  if (!rs || !scene.dm || !tree) co_return failed("has no scene to render");

  const ViewportId view = rs->viewport_create(job.width, job.height, rs->main_world());
  ViewQuality quality = rs->viewport_quality(view);
  quality.msaa = Msaa::x4;
  rs->viewport_set_quality(view, quality);
  rs->viewport_set_active(view, true);
  rs->viewport_set_camera(view, camera_of(job.camera, job.fov));
  if (!job.roofs.is_null()) Seen::take(job.roofs);
  scene.dm->apply(job.ops);
  std::printf("%s\n", parts_line(*scene.dm).c_str());
  // Flushed at once, so that a program reading the output through a pipe sees the line before the
  // long wait.
  std::fflush(stdout);

  // The picture as drawn at the end of the frame after the wait.
  auto picture = [rs, view]() {
    Image im;
    im.channels = 4;
    im.pixels = rs->viewport_read(view, im.width, im.height);
    return im;
  };
  int status = 0;
  json result = json::object();
  {
    auto rested = tree->wait(settle);
    co_await rested;
    auto drawn = tree->process_frame.next();
    co_await drawn;
  }
  const Image first = picture();
  // Width and height are filled in by the read, so this tests the picture received, not the size
  // asked for. This return leaves before the shared release below, so it frees the view itself.
  if (first.pixels.empty() || first.width != job.width || first.height != job.height) {
    rs->viewport_free(view);
    co_return failed("drew no picture (is there a graphics context?)");
  }
  const auto first_png = ImageCodec::encode_png(first);
  if (!write(with(job.out, ".png"), std::string(first_png.begin(), first_png.end())))
    status = failed("cannot write " + with(job.out, ".png"));
  for (const auto& [name, at] : job.points) {
    const auto c = LightJob::sample(first, at[0], at[1]);
    result[name] = {c[0], c[1], c[2]};
  }

  json views = json::object();
  for (const LightJob::View& v : job.views) {
    if (status != 0) break;
    // A view without "ops" applies an empty list and differs from the one before only in its
    // camera and wait.
    scene.dm->apply(v.ops);
    rs->viewport_set_camera(view, camera_of(v.camera, job.fov));
    {
      auto rested = tree->wait(v.rest);
      co_await rested;
      auto drawn = tree->process_frame.next();
      co_await drawn;
    }
    const Image ours = picture();
    auto png = ImageCodec::encode_png(ours);
    if (ours.pixels.empty() || !write(with(v.file, "-ours.png"), std::string(png.begin(), png.end()))) {
      status = failed("cannot write " + with(v.file, "-ours.png"));
      break;
    }
    const auto studio_bytes = Files::read(with(v.file, "-studio.png"));
    if (!studio_bytes) continue;  // no reference: the view gets no entry
    const auto* raw = reinterpret_cast<const std::uint8_t*>(studio_bytes->data());
    auto studio = ImageCodec::decode(std::span<const std::uint8_t>(raw, studio_bytes->size()), 4);
    if (!studio) {
      status = failed("cannot read the reference picture " + with(v.file, "-studio.png"));
      break;
    }
    const auto numbers = LightJob::compare(ours, *studio);
    if (!numbers) {
      status = failed("the reference picture " + with(v.file, "-studio.png") + " is " +
                      std::to_string(studio->width) + "x" + std::to_string(studio->height) + ", not " +
                      std::to_string(job.width) + "x" + std::to_string(job.height));
      break;
    }
    views[v.name] = {(*numbers)[0], (*numbers)[1], (*numbers)[2]};
  }
  // Every `break` in the loop lands here, so the view is released before the status is looked at.
  rs->viewport_free(view);
  if (status != 0) co_return status;
  // The key is present only when at least one view had a reference to compare with.
  if (!views.empty()) result["views"] = std::move(views);
  // Written last, after all pictures have succeeded.
  if (!write(with(job.out, ".json"), result.dump(2) + "\n"))
    co_return failed("cannot write " + with(job.out, ".json"));
  co_return 0;
}

}  // namespace kiv

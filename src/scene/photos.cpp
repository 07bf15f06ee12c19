/*
 * Photographs cars one after another: fetches the list, checks each id, loads the model, puts it
 * in the tree, aims the camera, waits for assets, reads the view back and writes the encoded
 * picture. One viewport, one light and one environment serve the whole run, so a car must leave
 * the tree before the next is added. `id_text` only turns an id into text; `name_ok` decides
 * whether it may become a file name. A failure before the loop ends the run with -1, while a
 * failed car is logged and passed over.
 */
#include "scene/photos.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "assets.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/image.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/render_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/car.h"
#include "scene/car_model.h"

namespace kiv {

namespace {

double now_ms() { return double(Clock::ticks_usec()) / 1000; }

// The id of a list entry as text: a whole number or a text of digits; "" for anything else.
std::string id_text(const nlohmann::json& entry) {
  // Any string passes through unchanged, and a negative number keeps its sign ("-5"). `name_ok`
  // refuses both later, so callers must not use this text as a path unchecked.
  auto it = entry.find("id");
  if (it == entry.end()) return "";
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_string()) return it->get<std::string>();
  return "";
}

}  // namespace

bool Photos::name_ok(std::string_view id) {
  // Twenty digits are enough for the largest unsigned 64-bit number, 18446744073709551615.
  if (id.empty() || id.size() > 20) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

Transform3D Photos::framing(Vec3 lo, Vec3 hi) {
  // The distance follows the box's diagonal, so large and small cars fill the picture alike. A box
  // from (0, 0, 0) to (2, 1, 2) has a diagonal of 3, which puts the camera 4.35 from the centre
  // (1, 0.5, 1). An empty box counts as size 1.
  const Vec3 mid = (lo + hi) * 0.5f;
  float size = (hi - lo).length();
  if (!std::isfinite(size) || size <= 0) size = 1;
  const Vec3 from = mid + Vec3{-0.62f, 0.3f, -1}.normalized() * (size * 1.45f);
  return Transform3D::looking_at(from, mid);
}

Task<int> Photos::run(Source source, std::string folder, SceneTree* tree) {
  RenderServer* rs = Assets::render ? Assets::render : Engine::render();
  // `source` and `folder` are held by value across the waits below, but `tree` is a bare pointer
  // and must outlive the run.
  if (!rs || !tree || !source.fetch) co_return -1;
  Assets::host = source.server;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The result of the creation is judged here rather than by `ec`, so a folder that already exists
  // is fine.
  if (!std::filesystem::is_directory(folder, ec)) {
    log::error("PHOTO the folder " + folder + " cannot be made");
    co_return -1;
  }
  auto text = co_await source.fetch("/cars.json");
  std::optional<nlohmann::json> list = text ? json_in::parse(*text) : std::nullopt;
  if (!list || !list->is_array()) {
    log::error("PHOTO the car list of " + source.server + " cannot be read");
    co_return -1;
  }

  // The view: its own camera and light over a see-through background; the tool's world holds
  // nothing but the car being photographed.
  const WorldId world = rs->main_world();
  const ViewportId view = rs->viewport_create(W, H, world);
  // Cards lay the picture over their own backdrop: only the car is opaque, its edges smoothed.
  rs->viewport_set_transparent(view, true);
  ViewQuality quality = rs->viewport_quality(view);
  quality.msaa = Msaa::x8;
  rs->viewport_set_quality(view, quality);
  Environment env;
  env.background = Background::clear_colour;
  env.ambient_source = AmbientSource::colour;
  env.ambient_colour = {0.8f, 0.86f, 0.95f};
  env.ambient_energy = 0.7f;
  env.tonemap = ToneMap::filmic;
  rs->world_set_environment(world, env);
  Light sun;
  sun.type = LightType::directional;
  // The right-hand turn applies first: the pitch about x, then the heading about y.
  sun.transform.basis = Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, 150.0f * float(M_PI) / 180) *
                                         Quat::from_axis_angle({1, 0, 0}, -48.0f * float(M_PI) / 180));
  sun.energy = 1.5f;
  sun.shadows = true;
  const LightId light = rs->light_create(world, sun);
  Camera cam;
  cam.fov = 26;
  cam.far = 600;

  int written = 0;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    const std::string name = entry.value("name", std::string());
    const std::string id = id_text(entry);
    // The id becomes a file name: anything but digits could name another path.
    if (!name_ok(id)) {
      log::warning("PHOTO skipped \"" + name.substr(0, 64) + "\": its id is not a number");
      continue;
    }
    const double began = now_ms();
    std::shared_ptr<CarModel> model = co_await Car::open(id);
    if (!model) {
      log::print("PHOTO missing " + name);
      continue;
    }
    auto* car = tree->root()->add<Car>();
    car->build(model);
    cam.transform = framing(model->lo, model->hi);
    rs->viewport_set_camera(view, cam);
    const double placed = now_ms();
    // Both conditions are looked at once per turn of the tree. Assets done after 100 ms still wait
    // until 250 ms, assets done after 4 s end the wait then, and assets that never finish end it
    // at 15 s.
    while (true) {
      const double t = now_ms() - placed;
      if (t >= MOST_MS || (Assets::waiting.empty() && t >= SETTLE_MS)) break;
      co_await tree->wait(0);
    }
    // An asset may have arrived just before the loop ended; these turns let it reach the drawn
    // picture.
    for (int i = 0; i < 3; ++i) co_await tree->wait(0);
    int w = 0, h = 0;
    std::vector<std::uint8_t> pixels = rs->backend().read_view(view, w, h);
    std::vector<std::uint8_t> webp =
        pixels.empty() ? std::vector<std::uint8_t>{} : ImageCodec::encode_webp(Image{w, h, 4, std::move(pixels)}, QUALITY);
    const std::filesystem::path file = std::filesystem::path(folder) / (id + ".webp");
    if (webp.empty() ||
        !Files::write_atomic(file, std::string_view(reinterpret_cast<const char*>(webp.data()), webp.size()))) {
      log::warning("PHOTO " + id + " " + name + " could not be written" + (webp.empty() ? " (nothing drawn)" : ""));
    } else {
      ++written;
      log::print("PHOTO " + id + " " + name + " " + std::to_string(std::lround(now_ms() - began)) + " ms");
    }
    // Freeing is only queued, so the wait lets the car go before the next one enters the same
    // world.
    car->queue_free();
    co_await tree->wait(0);
  }
  rs->light_free(light);
  rs->viewport_free(view);
  co_return written;
}

}  // namespace kiv

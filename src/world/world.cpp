#include "world/world.h"

#include <cstdlib>
#include <functional>

#include "assets.h"
#include "native/kiv_batch.h"
#include "phone.h"
#include "platform/camera.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "scene/bodies.h"
#include "world/batches.h"
#include "world/item.h"
#include "world/map_head.h"
#include "world/map_rows.h"
#include "world/map_sorter.h"
#include "world/stream.h"
#include "world/grass.h"
#include "world/terrain.h"
#include "world/unit_meshes.h"

namespace kiv {

World::World() : Node3D("World"), stream(std::make_unique<Stream>(*this)) { grass = add<Grass>(); }

World::~World() {
  // Fetches under way end with this node; the batches draw with the unit meshes, so they go
  // first.
  stream.reset();
  terrain.reset();  // its collision lives in the batches' physics
  batches.reset();
  UnitMeshes::clear(render);
  if (render && sun_ != LightId::none) render->light_free(sun_);
}

void World::daylight() {
  if (!render || sun_ != LightId::none) return;
  Environment env = render->world_environment(render->main_world()) ? *render->world_environment(render->main_world())
                                                                     : Environment{};
  env.ambient_colour = {0.55f, 0.68f, 0.85f};
  env.ambient_energy = 0.4f;
  render->world_set_environment(render->main_world(), env);
  const Vec3 toward_sun = Vec3{-0.4f, 0.8f, 0.45f}.normalized();
  Light sun;
  sun.type = LightType::directional;
  sun.transform = Transform3D::looking_at({0, 0, 0}, -toward_sun, {0, 1, 0});
  sun.energy = 1;
  sun_ = render->light_create(render->main_world(), sun);
}

int World::left(double d) const { return stream->left(d); }

bool World::wants_far_field(bool phone, int count, bool headless, const char* hlod) {
  const bool off = hlod && std::string_view(hlod) == "0";
  return !phone && count > FAR_FIELD_PARTS && !headless && !off;
}

Task<void> World::build(nlohmann::json map_head, std::string map_rows) {
  return build(std::make_shared<const nlohmann::json>(std::move(map_head)),
               std::make_shared<const std::string>(std::move(map_rows)));
}

Task<void> World::build(std::shared_ptr<const nlohmann::json> map_head,
                        std::shared_ptr<const std::string> map_rows) {
  const std::uint64_t build_began = Clock::ticks_usec();
  head = map_head ? std::move(map_head) : std::make_shared<const nlohmann::json>(nlohmann::json::object());
  if (!map_rows) map_rows = std::make_shared<const std::string>();
  rows = map_rows->size();
  items.clear();
  terrain.reset();
  spot = {};
  water = nlohmann::json::array();
  drawn = {{"batches", 0}, {"parts", 0}, {"waiting", 0}};
  if (head->is_object())
    if (auto w = head->find("water"); w != head->end() && w->is_array()) water = *w;

  std::string why;
  auto parsed = MapHead::read(*head, map_rows->size(), &why);
  if (!parsed) {
    log::error("MAP the map could not be read: " + why);
    co_return;
  }
  if (Phone::here()) parsed->looks.surface.clear();  // no detail maps on phones

  // 1. Occluders and the native batcher.
  const bool headless = Engine::options().headless;
  shields = !Phone::here() && !headless;
  native = KivBatch::crunch();
  render = Assets::render ? Assets::render : Engine::render();
  batches = std::make_unique<Batches>(render);
  daylight();
  batches->shields = shields;
  batches->reach = reach;
  batches->set_count(parsed->count);
  batches->set_water(water);

  // 2. The head's material variants and the sky-openness volume are learnt by the material
  // library and the sky-openness node, which this world does not have yet.

  // 3. Measuring starts from the spawn point, with no direction, so nothing counts as behind.
  spot = parsed->spot;
  Assets::eye = spot;
  Assets::ahead_ = {};

  // 4. Sorting. With the native physics owning collision no colliders are made, so the rows can
  // be sorted on a worker; otherwise sorting makes the colliders and stays on this thread.
  struct Sorting {
    MapHead head;
    std::shared_ptr<const std::string> bin;
    BatchSet sets;
    KivBatch* native = nullptr;
    bool by_library = false;
  };
  auto job = std::make_shared<Sorting>();
  job->head = std::move(*parsed);
  job->bin = std::move(map_rows);
  job->native = native;
  const std::uint64_t began = Clock::ticks_usec();
  if (Bodies::answers) {
    // Named before the await: a closure made inside an awaited call's arguments can lose a copy
    // of its captures on some compilers.
    std::function<void()> run = [job] {
      MapRows table = MapRows::read(job->head, job->bin);
      job->by_library = MapSorter::sort(job->head, table, job->sets, job->native);
    };
    co_await Assets::work(std::move(run), {}, this, "sort");
  } else {
    MapRows table = MapRows::read(job->head, job->bin);
    job->by_library = MapSorter::sort(job->head, table, job->sets, job->native, batches.get());
  }
  const auto sorted_ms = int((Clock::ticks_usec() - began) / 1000);
  const std::size_t set_count = job->sets.size();

  // 5. The unit primitives.
  UnitMeshes::fill(render);

  // 6 and 7. Streaming items, measured and settled, then fed.
  items = Stream::group(std::move(job->sets));
  stream->began = build_began;
  co_await stream->begin();

  // 8.
  const auto first_ms = int((Clock::ticks_usec() - began) / 1000);
  log::print("MAP " + std::to_string(job->head.count) + " parts in " + std::to_string(set_count) +
             " batches: sorted in " + std::to_string(sorted_ms) + " ms by " +
             (job->by_library ? "the library" : "the application") + ", the first fetched after " +
             std::to_string(first_ms) + " ms");

  // 9. Whether the far field of merged cells belongs on this map; the node that draws it comes
  // with those cells.
  far_field = wants_far_field(Phone::here(), job->head.count, headless, std::getenv("KIV_HLOD"));

  // 10. Shader warm-up comes with the finishes.

  // 11. Terrain and sea: the chunks near the spawn point are shown before build goes on, the
  // rest over the following frames.
  terrain = std::make_unique<Terrain>(*this);
  if (grass) grass->attach(render, render ? render->main_world() : WorldId{});
  if (head->is_object() && head->contains("land") && terrain->begin(head, job->bin, job->head))
    spawn(terrain->rest(), this);

  // 12. The water-box surfaces.
  terrain->water(water);
}

void World::look_again() {
  if (batches && batches->has_shield_groups()) {
    Vec3 eye = Assets::eye;
    if (render)
      if (const Camera* cam = render->viewport_camera(render->main_viewport())) eye = cam->position();
    batches->update_shields(eye);
  }
  stream->look_again();
}

bool World::in_water(Vec3 at) const { return batches && batches->in_water(at); }

float World::ray(Vec3 a, Vec3 b) const {
  if (Bodies::answers) {
    auto hit = Bodies::ray(a, b);
    return hit.empty() ? -1.0f : float(hit.front());
  }
  return batches ? batches->ray(a, b) : -1.0f;
}

void World::hide_row(int row) {
  if (batches) batches->hide_row(row);
}
void World::show_row(int row) {
  if (batches) batches->show_row(row);
}
void World::lend(int row) {
  if (batches) batches->lend(row);
}
void World::paid(int row) {
  if (batches) batches->paid(row);
}

}  // namespace kiv

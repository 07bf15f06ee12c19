#include "world/world.h"

#include <cmath>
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
#include "scene/part_looks.h"
#include "world/batches.h"
#include "world/env.h"
#include "world/grass.h"
#include "world/hlod.h"
#include "world/item.h"
#include "world/map_head.h"
#include "world/map_rows.h"
#include "world/map_sorter.h"
#include "world/mirror.h"
#include "world/seen.h"
#include "world/shader_warm.h"
#include "world/stream.h"
#include "world/terrain.h"
#include "world/unit_meshes.h"

namespace kiv {

World::World() : Node3D("World"), stream(std::make_unique<Stream>(*this)) {
  RenderServer* was = render;
  render = Assets::render ? Assets::render : Engine::render();
  if (was != render) env.reset();
  environment();
  grass = add<Grass>();
}

World::~World() {
  // The far field frees its cells through this world's renderer, so it goes while the world is
  // still whole, not later among the children that the base class frees.
  if (hlod) {
    std::unique_ptr<Node> far = remove_child(hlod);
    hlod = nullptr;
  }
  // Fetches under way end with this node; the batches draw with the unit meshes, so they go
  // first.
  stream.reset();
  terrain.reset();  // its collision lives in the batches' physics
  batches.reset();
  env.reset();
  UnitMeshes::clear(render);
  // The finish cache's sea goes with the world, so the next map makes a fresh one.
  PartLooks::drop_sea(render);
}

void World::exit_tree() {
  gone_ = true;
  PartLooks::drop_sea(render);
}

Env* World::environment() {
  if (env || !render) return env.get();
  // The shared parameters first, then (off phones) the sky-openness node, then the look itself.
  Seen::start(render);
  if (!Phone::here() && !roofs) roofs = static_cast<Seen*>(add_child(std::make_unique<Seen>(render)));
  if (!Phone::here() && !mirror) mirror = add<Mirror>(this, render);
  env = std::make_unique<Env>(render, this, Phone::here());
  if (wet_) env->wet(true);
  return env.get();
}

void World::wet(bool on) {
  wet_ = on;
  if (env) env->wet(on);
}

void World::lighting(const nlohmann::json& p, const nlohmann::json& parts) {
  if (Env* e = environment()) e->lighting(p, parts);
}

void World::cloudy(const nlohmann::json& p) {
  if (Env* e = environment()) e->cloudy(p);
}

void World::focus(bool on) {
  if (Env* e = environment()) e->focus(on);
}

void World::occlusion(float strength, bool allowed) {
  if (Env* e = environment()) e->occlusion(strength, allowed);
}

void World::see(float f) {
  if (!std::isfinite(f) || f == reach) return;
  reach = f;
  if (batches) batches->set_reach(f);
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
  // Each box may become a mesh of up to 101 by 101 squares: a head listing thousands of them
  // would stall the build and fill the GPU, so only the first WATER_BOXES are kept.
  if (water.size() > WATER_BOXES) {
    log::warning("MAP the map lists " + std::to_string(water.size()) + " water boxes; only the first " +
                 std::to_string(WATER_BOXES) + " are drawn, the rest are refused");
    water.erase(water.begin() + WATER_BOXES, water.end());
  }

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
  environment();
  batches->shields = shields;
  // The indoor reflections capture the static map.
  if (mirror) batches->room_layer = Mirror::ROOM;
  batches->reach = reach;
  batches->set_count(parsed->count);
  batches->set_water(water);

  // 2. The head's material variants and its sky-openness volume.
  PartLooks::learn(*head);
  {
    const nlohmann::json* seen = nullptr;
    if (head->is_object())
      if (auto l = head->find("looks"); l != head->end() && l->is_object())
        if (auto s = l->find("seen"); s != l->end()) seen = &*s;
    Seen::take(seen ? *seen : nlohmann::json());
  }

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
  const bool shown = display ? display() : !headless;
  far_field = wants_far_field(Phone::here(), job->head.count, !shown, std::getenv("KIV_HLOD"));
  if (far_field && !hlod) {
    hlod = add<Hlod>();
    spawn(hlod->setup(this), this);
  }

  // 10. The shader warm-up, off a headless display and off phones.
  ShaderWarm* warm = nullptr;
  if (!headless && !Phone::here() && render)
    warm = static_cast<ShaderWarm*>(add_child(std::make_unique<ShaderWarm>(render)));
  // 11. Terrain and sea: the chunks near the spawn point are shown before build goes on, the
  // rest over the following frames.
  terrain = std::make_unique<Terrain>(*this);
  if (grass) grass->attach(render, render ? render->main_world() : WorldId{});
  // A map whose land and sea lists are both empty has nothing to draw, so it needs no ground
  // baked for this client either.
  auto listed = [&](const char* key) {
    auto it = head->find(key);
    return it != head->end() && !(it->is_array() && it->empty());
  };
  if (head->is_object() && head->contains("land") && (listed("land") || listed("sea")) &&
      terrain->begin(head, job->bin, job->head))
    spawn(terrain->rest(), this);

  // 12. The water-box surfaces.
  terrain->water(water);
  // The ground, sea, water and grass materials join the warm-up (no frame has passed since it
  // began: the steps above do not wait).
  if (warm) {
    for (MaterialId m : terrain->made()) warm->add(m);
    // The far cells' four materials, made now so that their programs are ready when they show.
    if (hlod) {
      hlod->ensure_mats();
      for (MaterialId m : hlod->mats) warm->add_cell(m);
    }
    if (grass && grass->on && grass->tier >= 0) warm->add(grass->material());
  }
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
  if (hlod) hlod->stale_row(row);
}
void World::show_row(int row) {
  if (batches) batches->show_row(row);
  if (hlod) hlod->stale_row(row);
}
void World::lend(int row) {
  if (batches) batches->lend(row);
}
void World::paid(int row) {
  if (batches) batches->paid(row);
}

}  // namespace kiv

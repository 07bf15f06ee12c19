/*
 * Brings a map's instances to the screen nearest first, a limited number of items at a time.
 * `begin` has the distances measured on the pool, `settle` sorts by them, and `feed` starts a
 * `fetch` for each item, which loads the mesh, builds the rows and makes the batches; `finished`
 * then removes the item and feeds again. `look_again` repeats the measuring when the camera has
 * moved or turned enough. The shared state is `world_.items`, sorted farthest first, with
 * `next_batch` as the mark below which `feed` has yet to look; `flying` counts the fetches under
 * way.
 */
#include "world/stream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "asset_mesh.h"
#include "native/kiv_batch.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "scene/part_looks.h"
#include "store.h"
#include "world/batches.h"
#include "world/row_rules.h"
#include "world/unit_meshes.h"
#include "world/world.h"

namespace kiv {
namespace {

// Real materials drawn with their older picture set, whose files carry the prefix "old_".
constexpr std::array<std::string_view, 17> OLD = {
    "Brick",  "Cobblestone", "Concrete", "CorrodedMetal", "DiamondPlate", "Fabric",
    "Foil",   "Granite",     "Grass",    "Ice",           "Marble",       "Metal",
    "Pebble", "Sand",        "Slate",    "Wood",          "WoodPlanks"};

bool is_old(std::string_view name) { return std::find(OLD.begin(), OLD.end(), name) != OLD.end(); }

std::size_t instances_of(const Item& item) {
  std::size_t n = 0;
  for (const auto& [key, list] : item.sets) n += list.size();
  return n;
}

// The mesh asset a mesh shape names: the text after its "m".
std::string mesh_name(const std::string& shape) {
  // Both "m12" and "*m12" give "12". A shape without an "m" gives an empty name, which `fetch`
  // handles as a mesh that could not be loaded.
  const auto m = shape.find('m');
  return m == std::string::npos ? std::string() : shape.substr(m + 1);
}

}  // namespace

Stream::Stream(World& world) : world_(world) {
  load_mesh = [](std::string name, bool forest, double d, double tall) {
    return Assets::mesh(std::move(name), forest, d, tall);
  };
  prefetch = [](std::vector<Assets::AheadItem>& items) { Assets::ahead(items); };
}

// ---- Pure rules ----

std::vector<ItemPtr> Stream::group(BatchSet sets) {
  std::vector<ItemPtr> out;
  std::map<std::string, ItemPtr> by_mesh;
  for (auto& [key, list] : sets) {
    if (list.empty()) continue;  // draws nothing
    if (UnitMeshes::is_primitive(key.shape)) {
      auto item = std::make_shared<Item>();
      item->shape = key.shape;
      item->sets.emplace_back(key, std::move(list));
      out.push_back(std::move(item));
      continue;
    }
    // Sets that differ only in finish share one item per mesh, so "m12" in two finishes is one
    // fetch and one mesh load with two sets. Primitives need no load and keep an item per key.
    ItemPtr& shared = by_mesh[key.shape];
    if (!shared) {
      shared = std::make_shared<Item>();
      shared->shape = key.shape;
      out.push_back(shared);
    }
    shared->sets.emplace_back(key, std::move(list));
  }
  return out;
}

float Stream::distance(Vec3 position, Vec3 size, Vec3 eye, Vec3 ahead) {
  const Vec3 v = position - eye;
  // Half the larger horizontal side is taken off, so the result is negative when the eye is well
  // inside a wide part. A part 20 wide whose centre is 110 away counts as 100; if that is beyond
  // BEHIND and it lies straight behind the eye, it counts as 200 and waits longer.
  const float far = v.length() - std::max(size.x, size.z) / 2;
  if (far > BEHIND && v.dot(ahead) < -0.2f * far) return 2 * far;
  return far;
}

Stream::Measured Stream::measure(const std::vector<ItemPtr>& items, Vec3 eye, Vec3 ahead) {
  Measured out;
  out.eye = eye;
  out.ahead = ahead;
  out.d.reserve(items.size());
  for (const ItemPtr& item : items) {
    float nearest = Item::UNMEASURED;
    bool any = false;
    for (const auto& [key, list] : item->sets) {
      float set_nearest = 0;
      bool set_any = false;
      for (const Instance& n : list) {
        const float d = distance(n.transform.origin, n.size, eye, ahead);
        if (!std::isfinite(d)) continue;  // a broken row must not decide the order
        if (!set_any || d < set_nearest) set_nearest = d;
        set_any = true;
      }
      if (!set_any) continue;
      // Raised to at least 1, because `distance` can return zero or less for a part around the
      // eye. An item without a single finite row never gets here and keeps UNMEASURED.
      set_nearest = std::max(set_nearest, 1.0f);
      if (!any || set_nearest < nearest) nearest = set_nearest;
      any = true;
      auto [at, fresh] = out.finishes.try_emplace(key.finish, set_nearest);
      if (!fresh) at->second = std::min(at->second, set_nearest);
    }
    // One entry per item even when nothing could be measured, since `measure_on_pool` pairs
    // distances with items by index.
    out.d.push_back(nearest);
  }
  return out;
}

// The keys have to be spelt as in `Assets::waiting`, where `settle` looks them up. The tilde is
// tested first because a variant may hold a colon as well: "~moss:3" gives "wmaterial_moss_c" and
// "wmaterial_moss_n". A picture finish "12:4:rust" gives "t12", "h12" and "wmaterial_rust", while
// ":4" names no picture and gives none.
std::vector<std::string> Stream::picture_keys(const std::string& finish) {
  if (finish.empty()) return {};
  if (finish.front() == '~') {
    // A material variant: its picture file, between the tilde and the first colon.
    const auto colon = finish.find(':');
    const std::string file = finish.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    return {"wmaterial_" + file + "_c", "wmaterial_" + file + "_n"};
  }
  if (const auto colon = finish.find(':'); colon != std::string::npos) {
    // A picture finish: texture id, how bits, and an optional detail map.
    std::vector<std::string> keys;
    const std::string id = finish.substr(0, colon);
    if (!id.empty()) {
      keys.push_back("t" + id);
      keys.push_back("h" + id);
    }
    if (const auto second = finish.find(':', colon + 1); second != std::string::npos) {
      const std::string detail = finish.substr(second + 1);
      if (!detail.empty()) keys.push_back("wmaterial_" + detail);
    }
    return keys;
  }
  if (rules::is_real(finish)) {
    const std::string file = is_old(finish) ? "old_" + finish : finish;
    return {"wmaterial_" + file + "_c", "wmaterial_" + file + "_n"};
  }
  return {};  // plastic, glass, clear and neon load no pictures
}

std::vector<std::pair<BatchKey, std::vector<Instance>>> Stream::squares(
    const std::vector<std::pair<BatchKey, std::vector<Instance>>>& sets) {
  std::vector<std::pair<BatchKey, std::vector<Instance>>> out;
  for (const auto& [key, list] : sets) {
    std::map<std::pair<int, int>, std::vector<Instance>> by_square;
    for (const Instance& n : list) {
      const Vec3 p = n.transform.origin;
      // Floor rather than a plain cast, which would round towards zero and merge the squares on
      // both sides of it: x = −1 belongs to square −1, not 0. An instance goes by its origin
      // alone, however far it reaches into the next square.
      const auto sx = static_cast<int>(std::floor(p.x / SQUARE));
      const auto sz = static_cast<int>(std::floor(p.z / SQUARE));
      by_square[{sx, sz}].push_back(n);
    }
    for (auto& [square, group] : by_square) out.emplace_back(key, std::move(group));
  }
  return out;
}

double Stream::world_tall(const Item& item) {
  const std::size_t n = instances_of(item);
  if (n <= FOREST) return 0;
  std::vector<float> heights;
  heights.reserve(n);
  for (const auto& [key, list] : item.sets)
    for (const Instance& i : list) heights.push_back(i.size.y);
  std::nth_element(heights.begin(), heights.begin() + std::ptrdiff_t(n / 2), heights.end());
  // For an even count this is the upper of the two middle heights: 2, 4, 6, 8 gives 6. The floor
  // of 0.001 keeps the result from being zero, which stands for an item too small to be a forest,
  // and leaves the sign free to mark "*m" shapes.
  const double median = std::max(double(heights[n / 2]), 0.001);
  return item.shape.starts_with("*m") ? -median : median;
}

// ---- Streaming ----

Task<Stream::Measured> Stream::measure_on_pool() {
  struct Job {
    std::vector<ItemPtr> items;
    Vec3 eye, ahead;
    Measured out;
  };
  // Shared between this coroutine and the closure, so the job lives until both have let go of it.
  // The eye and direction are copied in as well, and the whole pass measures from one viewpoint
  // even if the camera moves on.
  auto job = std::make_shared<Job>();
  job->items = world_.items;  // a copy: the list changes while the job runs
  job->eye = Assets::eye;
  job->ahead = Assets::ahead_;
  // Named before the await: a closure made inside an awaited call's arguments can lose a copy
  // of its captures on some compilers.
  std::function<void()> run = [job] { job->out = measure(job->items, job->eye, job->ahead); };
  co_await Assets::work(std::move(run), {}, &world_, "measure");
  // Written through the job's own list, whose order matches `out.d`; `world_.items` may have lost
  // items during the wait.
  for (std::size_t k = 0; k < job->items.size() && k < job->out.d.size(); ++k)
    job->items[k]->d = job->out.d[k];
  co_return std::move(job->out);
}

void Stream::settle(const Measured& m, bool first) {
  // 1. The eye the distances were measured from.
  measured = m.eye;
  facing = m.ahead;
  // 2. Nearest first, and every ticket follows its item.
  auto& items = world_.items;
  // Items in flight are still in the list and are sorted along with the rest, so one of them can
  // land anywhere in the new order. Their `taken` flag keeps `feed` from starting them twice.
  std::stable_sort(items.begin(), items.end(),
                   [](const ItemPtr& a, const ItemPtr& b) { return a->d < b->d; });
  for (const ItemPtr& item : items)
    if (item->ask) item->ask->d = item->d;
  // 3. Waiting picture loads follow the nearest instance of their finish, nearer or farther.
  looks_at = m.finishes;
  for (const auto& [finish, d] : looks_at)
    for (const std::string& key : picture_keys(finish))
      if (auto w = Assets::waiting.find(key); w != Assets::waiting.end() && w->second) w->second->d = d;
  // 4. The store's queues take the new distances.
  if (Store::it) {
    Store::it->net.nearer();
    Store::it->disk.nearer();
  }
  // 5. The first time, every mesh is asked for ahead of its fetch.
  if (first && prefetch) {
    std::vector<Assets::AheadItem> ahead;
    std::vector<ItemPtr> of;
    for (const ItemPtr& item : items) {
      if (UnitMeshes::is_primitive(item->shape)) continue;
      ahead.push_back({item->shape, item->d, {}});
      of.push_back(item);
    }
    // Called before the list is reversed, so the meshes are passed on nearest first. Primitives
    // were left out, which is why `of` is needed to lead from an index in `ahead` back to its
    // item.
    prefetch(ahead);
    for (std::size_t k = 0; k < ahead.size(); ++k)
      if (ahead[k].ticket && !of[k]->ask) of[k]->ask = ahead[k].ticket;
  }
  // 6. The nearest last: feeding walks down from the end.
  std::reverse(items.begin(), items.end());
  // The mark returns to the end, so `feed` walks over every item again in the new order.
  next_batch = items.size();
}

Task<void> Stream::begin() {
  settled = false;
  Measured m = co_await measure_on_pool();
  settle(m, true);
  world_.drawn["waiting"] = world_.items.size();
  // With no items no fetch would ever run, and `finished` could not report the end, so it is
  // reported here.
  if (world_.items.empty()) {
    settled = true;
    log::print("MAP streaming settled: nothing to draw");
    co_return;
  }
  feed();
}

void Stream::look_again() {
  if (world_.items.empty() || measuring) return;
  const Vec3 eye = Assets::eye;
  const Vec3 ahead = Assets::ahead_;
  // Either change alone is enough for a new pass. The dot product falls as the view turns away
  // from the measured direction, so staying above TURNED means having turned little.
  if ((eye - measured).length() < MOVED && ahead.dot(facing) > TURNED) return;
  measuring = true;
  spawn(remeasure(), &world_);
}

Task<void> Stream::remeasure() {
  Measured m = co_await measure_on_pool();
  // `measuring` stays set until the new order is in place, which keeps passes from overlapping.
  // Fetches under way carry on, and the next `feed` follows the new order.
  settle(m, false);
  measuring = false;
}

void Stream::feed() {
  // A fetch that ends before `spawn` returns would call `feed` again through `finished`. The flag
  // turns that inner call away, and the loop below sees the freed place by itself.
  if (feeding) return;
  feeding = true;
  const int limit = Assets::hurry ? LOADING_FLIGHT : PLAYING_FLIGHT;
  while (next_batch > 0 && flying < limit) {
    --next_batch;
    ItemPtr item = world_.items[next_batch];
    // Met after a re-sort, which puts the mark back above items whose fetch is still running.
    if (item->taken) continue;
    item->taken = true;
    ++flying;
    ++fetches;
    spawn(fetch(std::move(item)), &world_);
  }
  feeding = false;
}

// Counts items still waiting or in flight, as `finished` removes the others. The distances are
// those of the last pass, not of the camera's present place.
int Stream::left(double d) const {
  int n = 0;
  for (const ItemPtr& item : world_.items)
    if (item->d <= d) ++n;
  return n;
}

// The item is taken by value, so it outlives its removal from `world_.items`. While the world
// exists, each way out must go through `finished`, or `flying` would stay too high and streaming
// would never settle.
Task<void> Stream::fetch(ItemPtr item) {
  // 1.
  if (!item->ask) item->ask = std::make_shared<Ask>(item->d);
  // 2. The finishes' pictures start with their materials, which the finish library makes; their
  // waiting loads already follow `looks_at`.

  // 3. Mesh and bounds.
  MeshId mesh = MeshId::none;
  Vec3 mid;
  Vec3 span{1, 1, 1};
  bool lods = false;
  std::shared_ptr<AssetMesh> asset;
  if (UnitMeshes::is_primitive(item->shape)) {
    mesh = UnitMeshes::of(item->shape);
  } else {
    const std::string name = mesh_name(item->shape);
    const bool forest = instances_of(*item) > FOREST;
    if (!name.empty() && load_mesh) asset = co_await load_mesh(name, forest, item->d, world_tall(*item));
    // The world may have gone during the wait, so this has to be asked before anything of it is
    // touched, `finished` included.
    if (world_.gone()) co_return;
    if (!asset || asset->id == MeshId::none) {
      log::warning("MAP mesh " + (name.empty() ? item->shape : name) + " could not be loaded; its " +
                   std::to_string(instances_of(*item)) + " parts are not drawn");
      finished(item);
      co_return;
    }
    mesh = asset->id;
    lods = asset->has_lods();
    if (item->shape.starts_with("m") && asset->rs) {
      const Aabb box = asset->rs->mesh_bounds(asset->id);
      if (box.valid) {
        mid = box.centre();
        const Vec3 size = box.size();
        // A flat mesh has no extent along one axis; the lower limit keeps a zero out of the span
        // given to the row code. Primitives and "*m" shapes keep a span of 1.
        span = {std::max(size.x, 0.0001f), std::max(size.y, 0.0001f), std::max(size.z, 0.0001f)};
      }
    }
  }

  // 4. Instance rows on the pool, then each batch within a main-thread turn.
  struct Rows {
    ItemPtr item;
    bool split = false;
    bool lies = false;
    Vec3 mid, span;
    KivBatch* native = nullptr;
    std::vector<std::pair<BatchKey, std::vector<Instance>>> squares;
    std::vector<std::vector<float>> rows;
    const std::vector<std::pair<BatchKey, std::vector<Instance>>>& sets() const {
      return split ? squares : item->sets;
    }
  };
  auto job = std::make_shared<Rows>();
  job->item = item;
  job->split = lods;
  job->lies = item->shape == "cyl";
  job->mid = mid;
  job->span = span;
  job->native = world_.native;
  std::function<void()> run = [job] {
    if (job->split) job->squares = squares(job->item->sets);
    for (const auto& [key, list] : job->sets()) {
      std::optional<std::vector<float>> got;
      if (job->native) got = job->native->rows(list, job->lies, job->mid, job->span);
      // Rows are added in the order of `sets()`, so that row list k belongs to set k when the
      // batches are made. `rows_of` steps in when there is no native helper or it returns nothing.
      job->rows.push_back(got ? std::move(*got) : rows_of(job->lies, list, job->mid, job->span));
    }
  };
  co_await Assets::work(std::move(run), item->ask, &world_, "rows");
  const auto& sets = job->sets();
  for (std::size_t k = 0; k < sets.size() && k < job->rows.size(); ++k) {
    // Each batch waits for a turn of its own, so an item with many sets need not be drawn in one
    // go. The world can go during any of these waits, hence the test after each.
    const std::uint64_t start = co_await Assets::turn(item->ask);
    if (world_.gone()) co_return;
    if (world_.batches) {
      const MaterialId look = world_.render
                                  ? PartLooks::of(world_.render).finish_of(sets[k].first.finish, item->d)
                                  : MaterialId::none;
      world_.batches->batch(sets[k].first, sets[k].second, mesh, job->rows[k], look);
      world_.drawn["batches"] = world_.batches->drawn().batches;
      world_.drawn["parts"] = world_.batches->drawn().parts;
    }
    Assets::took(start);
  }
  // The batches were given only the mesh id. Keeping the asset here holds a reference to it after
  // this coroutine ends.
  if (asset) kept_.push_back(std::move(asset));
  // 5.
  finished(item);
}

void Stream::finished(const ItemPtr& item) {
  auto& items = world_.items;
  // Fetched items lie above `next_batch`, where only the ones still in flight are left, so the
  // search starts there from the end; only an item passed over by a re-sort lies below.
  std::size_t at = items.size();
  for (std::size_t k = items.size(); k-- > 0;) {
    ++looked;
    if (items[k] == item) {
      at = k;
      break;
    }
  }
  if (at < items.size()) {
    // Erasing shifts all later items down by one, and the mark has to follow. With the mark at 6
    // and the item at 2, items 3 to 5 move to 2 to 4 and the mark becomes 5; left at 6 it would
    // take in an item already passed.
    if (at < next_batch) --next_batch;
    items.erase(items.begin() + std::ptrdiff_t(at));
  }
  --flying;
  world_.drawn["waiting"] = items.size();
  if (items.empty() && !settled) {
    settled = true;
    const auto ms = int((Clock::ticks_usec() - began) / 1000);
    log::print("MAP streaming settled: " + std::to_string(world_.drawn["batches"].get<int>()) +
               " batches of " + std::to_string(world_.drawn["parts"].get<int>()) + " parts drawn " +
               std::to_string(ms) + " ms after the build began");
  }
  // While loading in a hurry, new fetches wait until fewer than TOP_UP are in flight and then
  // start as a group, up to LOADING_FLIGHT. Otherwise each finished item makes room for the next
  // at once.
  if (flying < TOP_UP || !Assets::hurry) feed();
}

}  // namespace kiv

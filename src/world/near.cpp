/*
 * Draws a large map from prebaked quadtree cells around the eye and hands a small one to the base
 * class. Building keeps the row positions, draws the sea and starts reading the index; once that
 * has filled `known` and made the materials, `ready_` lets the per-frame callback run a step every
 * STEP seconds. A step walks the squares from the top level down, shows or requests cells, drops
 * those long unwanted and starts the nearest queued loads. A load decodes on the pool and then
 * swaps in new meshes. Hiding or showing a row only marks its cells stale, so the next request
 * reloads them.
 */
#include "world/near.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "assets.h"
#include "dev/dev_host.h"
#include "main_node.h"
#include "native/bc7_unpack.h"
#include "phone.h"
#include "platform/camera.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "platform/shader_text.h"
#include "scene/part_looks.h"
#include "world/land_cut.h"
#include "world/map_head.h"
#include "world/terrain.h"

namespace kiv {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

constexpr const char* kCellFallback =
    "shader_type spatial;\n//MODE\nvoid fragment() {\n  ALBEDO = COLOR.rgb;\n//HOLES\n//CLEAR\n//GLOW\n}\n";

// The level-0 square of a map position; positions beyond the int range lie outside every cell.
std::optional<std::pair<int, int>> square_of(double x, double z, double side) {
  // Floor, not truncation: x = -1 with a side of 64 lands in square -1, where a plain cast would
  // give 0 and merge the squares on both sides of the origin.
  const double fx = std::floor(x / side), fz = std::floor(z / side);
  // Half the int range leaves room for the ring of squares that `step` adds to and subtracts from
  // the result.
  constexpr double lim = double(std::numeric_limits<int>::max() / 2);
  if (!std::isfinite(fx) || !std::isfinite(fz) || std::fabs(fx) > lim || std::fabs(fz) > lim)
    return std::nullopt;
  // The casts come after the range check because converting a double that does not fit an int is
  // undefined behaviour.
  return std::pair{int(fx), int(fz)};
}

}  // namespace

// The default seams read `render` and the phone state when they are called, so they can be set
// here although `build` fills `render` only later. Time is in seconds, the unit of KEEP and of a
// cell's `wanted`.
Near::Near() {
  set_name("Near");
  now = [] { return double(Clock::ticks_usec()) / 1e6; };
  eye = [this]() -> std::optional<Vec3> {
    if (!render) return std::nullopt;
    if (const Camera* cam = render->viewport_camera(render->main_viewport())) return cam->position();
    return std::nullopt;
  };
  welcomed = [] { return Phone::main && Phone::main->hello; };
}

// Users are freed before what they use: instances before their meshes, materials before their
// shaders and textures. The cells go first, through `free_node`, which also copes without a render
// server.
Near::~Near() {
  for (auto& [sq, c] : cells) free_node(*c);
  if (!render) return;
  for (InstanceId i : sea_) render->instance_free(i);
  for (MeshId m : sea_meshes_) render->mesh_free(m);
  for (MaterialId m : mats)
    if (m != MaterialId::none) render->material_free(m);
  for (ShaderId s : shaders_) render->shader_free(s);
  for (TextureId t : textures_) render->texture_free(t);
}

// Ends in one of three ways: a plain World, a refused map that leaves `ready_` false so that
// `left` stays 1, or the cell map, whose index is still being read when this returns.
Task<void> Near::build(std::shared_ptr<const nlohmann::json> map_head,
                       std::shared_ptr<const std::string> map_rows) {
  // Starts at -1 so that a missing head, or a count that is no integer, falls under FEW and takes
  // the plain path. Past that test the head is known to be an object and can be dereferenced.
  long long count = -1;
  if (map_head && map_head->is_object())
    if (auto c = map_head->find("count"); c != map_head->end() && c->is_number_integer())
      count = c->get<long long>();
  if (count <= FEW) {
    // Small maps (and heads too broken to say) are the plain world's to build or refuse.
    plain = true;
    co_await World::build(std::move(map_head), std::move(map_rows));
    co_return;
  }
  if (!map_rows) map_rows = std::make_shared<const std::string>();
  std::string why;
  auto parsed = MapHead::read(*map_head, map_rows->size(), &why);
  if (!parsed) {
    log::error("MAP the map could not be read: " + why);
    co_return;
  }
  head = map_head;
  rows = map_rows->size();
  PartLooks::learn(*head);
  water = nlohmann::json::array();
  if (auto w = head->find("water"); w != head->end() && w->is_array()) water = *w;
  if (water.size() > WATER_BOXES) water.erase(water.begin() + WATER_BOXES, water.end());
  // Only the row positions are kept: a row's cells are found from its x and z.
  floats.clear();
  if (auto f = parsed->dir.find("F"); f != parsed->dir.end()) {
    floats.reserve(std::size_t(parsed->count) * 2);
    for (int r = 0; r < parsed->count; ++r) {
      // Each row takes 52 bytes in the "F" block, with x at byte 0 and z at byte 8; row 2
      // therefore has its z at offset 104 + 8 = 112 of the block.
      const std::size_t at = std::size_t(f->second.off) + std::size_t(r) * 52;
      // Stops at the first row that runs past the data, so `floats` can hold fewer rows than the
      // head counts; `mark_stale` checks its index for that reason.
      if (at + 12 > map_rows->size()) break;
      float x = 0, z = 0;
      std::memcpy(&x, map_rows->data() + at, 4);
      std::memcpy(&z, map_rows->data() + at + 8, 4);
      floats.push_back(x);
      floats.push_back(z);
    }
  }
  spot = parsed->spot;
  Assets::eye = spot;
  render = Assets::render ? Assets::render : Engine::render();
  environment();
  draw_sea_from(*parsed, *map_rows);
  spawn(read_index(), this);
}

// Needs `head` and `render` set. It runs before the index is fetched, so the sea is drawn even
// when the server offers no cells. A piece that cannot be cut is skipped and the others still
// appear.
void Near::draw_sea_from(const MapHead& parsed, std::string_view bin) {
  auto list = head->find("sea");
  if (list == head->end() || !render) return;
  for (const LandEntry& e : LandCut::entries(*list, "sea")) {
    std::string why;
    auto cut = LandCut::cut(parsed, bin, e, true, false, &why);
    if (!cut) {
      log::warning("MAP sea piece (" + std::to_string(e.x) + ", " + std::to_string(e.z) +
                   ") is skipped: " + why);
      continue;
    }
    const InstanceId node = Terrain::sea_piece(*render, std::move(*cut), PartLooks::of(render).sea(), sea_meshes_);
    if (node != InstanceId::none) sea_.push_back(node);
  }
}

// Every await is followed by a `gone()` test before a member is touched, because the node may have
// ended in the meantime. `ready_` is set last, so no step sees a half-filled `known` or missing
// materials.
Task<void> Near::read_index() {
  const std::string text = co_await Assets::file("/phone/index.json");
  if (gone()) co_return;
  std::string why;
  index = text.empty() ? std::nullopt : PhoneCell::index(std::string_view(text), &why);
  if (!index) {
    log::error(std::string("This server has no map for phones: ") + BAKE);
    if (!why.empty()) log::warning("MAP phone cells: " + why);
    failed = true;
    co_return;
  }
  if (index->skipped > 0)
    log::warning("MAP phone cells: " + std::to_string(index->skipped) + " entries of the index are skipped");
  side = index->side;
  for (const auto& [sq, entry] : index->cells) {
    // Assignment replaces an "" that a finer cell may already have left here, while the `emplace`
    // below never overwrites a real key. Cell (0, 5, -3) on its own adds (1, 2, -2), (2, 1, -1)
    // and (3, 0, -1), which lets the walk from the top reach it.
    known[sq] = entry.key;
    // The index holds levels 0 to 3 only, so this walk ends after at most three steps.
    for (CellSquare up = PhoneCell::parent(sq); up.level < LEVELS; up = PhoneCell::parent(up))
      known.emplace(up, "");
  }

  // The picture arrays, decoded on the pool.
  std::vector<TextureId> pics;
  for (std::size_t k = 0; k < std::min<std::size_t>(2, index->pictures.size()); ++k) {
    const PhonePicture pic = index->pictures[k];
    std::string bytes = co_await Assets::file("/phone/" + pic.file);
    if (gone()) co_return;
    auto made = std::make_shared<std::optional<TextureData>>();
    // A GPU without BC7 gets the layers decoded to plain pixels.
    const bool bc7 = render && render->supports(TextureFormat::bc7);
    // The job owns copies of the entry and the bytes and shares `made`, so it needs nothing of
    // this object while it runs on the pool.
    std::function<void()> job = [made, pic, bc7, bytes = std::move(bytes)] {
      *made = PhoneCell::pictures(bytes, pic);
      if (*made && !bc7) *made = Bc7Unpack::plain(std::move(**made));
    };
    co_await Assets::work(std::move(job), {}, this, "pictures");
    if (gone()) co_return;
    TextureId t = TextureId::none;
    if (*made && render)
      t = render->texture_create(std::move(**made));
    else
      log::warning("MAP phone pictures " + pic.file + " could not be read");
    if (t != TextureId::none) textures_.push_back(t);
    // A failed picture is pushed as `none` too, so that the second picture keeps position 1, where
    // `make_mats` looks for it.
    pics.push_back(t);
  }
  make_mats(pics);
  ready_ = true;
  late = 0;
  Phone::note("pictures of the map");
  log::print("MAP phone cells: " + std::to_string(index->cells.size()) + " in the index, side " +
             std::to_string(int(side)));
}

void Near::make_mats(const std::vector<TextureId>& pics) {
  if (!render) return;
  const std::string base = ShaderLibrary::read("phone_cell.glsl").value_or(kCellFallback);
  struct Variant {
    std::vector<std::pair<std::string_view, std::string_view>> swaps;
    std::size_t pic;
  };
  // The position in this table is the surface kind that `load` uses to pick a material: opaque,
  // cut out by alpha, blended, and glowing. The //PUSH swap pulls blended vertices 0.15% toward
  // the eye, 0.15 units at a distance of 100, so that a surface lying on another one wins the
  // depth test.
  const std::array<Variant, 4> kinds = {{
      {{}, 0},
      {{{"//MODE", "render_mode cull_disabled;"}, {"//HOLES", "  if (p.a < 0.4) discard;"}}, 1},
      {{{"//MODE", "render_mode blend_mix, depth_draw_never;"},
        {"//CLEAR", "  ALPHA = p.a * COLOR.a;"},
        {"//PUSH", "  VERTEX = eye + (VERTEX - eye) * 0.9985;"}},
       1},
      {{{"//GLOW", "  ALBEDO = vec3(0.0);\n  EMISSION = COLOR.rgb * COLOR.rgb * 3.0;"}}, 0},
  }};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::string text = base;
    for (auto [marker, with] : kinds[k].swaps) text = ShaderText::replace_line(text, marker, with);
    const ShaderId s = render->shader_create(std::move(text));
    if (std::string err = render->shader_error(s); !err.empty())
      log::warning("MAP phone cell shader: " + err);
    shaders_.push_back(s);
    mats[k] = render->material_create(s);
    // One picture file serves all four kinds.
    const std::size_t p = pics.size() > 1 ? kinds[k].pic : 0;
    if (p < pics.size() && pics[p] != TextureId::none) render->material_set_param(mats[k], "pics", pics[p]);
  }
}

// `late` counts down to the next step. Without an eye it is not reset, so the following frame
// tries again at once. Until the welcome arrives the map's spot replaces the camera position, and
// the cells around it load first.
void Near::process(double dt) {
  if (plain || !ready_) return;
  late -= dt;
  if (late > 0) return;
  const std::uint64_t began = Clock::ticks_usec();
  std::optional<Vec3> at = eye ? eye() : std::nullopt;
  if (!at) return;
  if (!(welcomed && welcomed())) at = spot;
  late = STEP;
  step(*at, now());
  if (DevHost::perf_on) DevHost::perf_add("near", double(Clock::ticks_usec() - began));
}

// On each axis at most one of the two differences is positive, and inside the square's extent the
// zero wins. With a side of 64, square (1, 1, 0) spans x 128 to 256; from x = 100, z = 50 the
// result is 28.
double Near::distance(CellSquare s, Vec3 at) const {
  const double w = side * double(1 << s.level);
  const double x0 = s.x * w, z0 = s.y * w;
  const double dx = std::max({x0 - at.x, 0.0, at.x - (x0 + w)});
  const double dz = std::max({z0 - at.z, 0.0, at.z - (z0 + w)});
  return std::sqrt(dx * dx + dz * dz);
}

// All cells start as hidden and infinitely far. What the walk does not reach therefore disappears
// and no longer counts in `left` for a finite distance.
void Near::step(Vec3 at, double t) {
  if (!ready_ || side <= 0) return;
  last = at;
  for (auto& [sq, c] : cells) {
    c->shown = false;
    c->distance = INF;
  }
  queue.clear();
  const double top = side * 8;
  // Enough top squares each way to cover SIGHT. With a side of 64 a top square is 512 wide, 1400 /
  // 512 rounds up to 3, and 7 by 7 squares are visited.
  const int r = int(std::ceil(SIGHT / top));
  if (auto home = square_of(at.x, at.z, top))
    for (int x = home->first - r; x <= home->first + r; ++x)
      for (int y = home->second - r; y <= home->second + r; ++y) visit({3, x, y}, at, t);
  for (auto it = cells.begin(); it != cells.end();) {
    Cell& c = *it->second;
    if (render)
      for (InstanceId i : c.node) render->instance_set_visible(i, c.shown);
    // A loading cell is never dropped: its load would create meshes for a cell no longer in
    // `cells`, where nothing would free them. The delay keeps cells from being loaded again when
    // the eye moves back and forth.
    if (!c.loading && t - c.wanted > KEEP) {
      free_node(c);
      it = cells.erase(it);
    } else {
      ++it;
    }
  }
  std::stable_sort(queue.begin(), queue.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [priority, sq] : queue) {
    if (busy >= AT_ONCE) break;
    auto it = cells.find(sq);
    if (it == cells.end() || it->second->loading) continue;
    it->second->loading = true;  // before the load's first await, so no later step starts it again
    spawn(load(sq, it->second), this);
  }
}

// Decides for one square whether its own cell or its children are drawn. Squares absent from
// `known` have no file at or below them, so the walk ends there.
void Near::visit(CellSquare s, Vec3 at, double t) {
  if (!known.count(s)) return;
  const double d = distance(s, at);
  if (d > SIGHT) return;
  const double w = side * double(1 << s.level);
  // With a side of 64 and a reach of 1, a top square splits when nearer than 512 × 0.75 = 384, and
  // a level 1 square when nearer than 96.
  if (s.level > 0 && d < w * SPLIT * reach) {
    std::array<CellSquare, 4> kids;
    bool kids_ready = true;
    for (int q = 0; q < 4; ++q) {
      // Child q takes its x bit from q % 2 and its y bit from q / 2, the inverse of
      // `PhoneCell::parent`: child 3 of (2, 5, -3) is (1, 11, -5).
      kids[std::size_t(q)] = {s.level - 1, 2 * s.x + q % 2, 2 * s.y + q / 2};
      const CellSquare k = kids[std::size_t(q)];
      auto key = known.find(k);
      if (key == known.end() || key->second.empty()) continue;  // no file of its own
      request(k, distance(k, at), t);
      auto c = cells.find(k);
      if (c == cells.end() || !c->second->loaded) kids_ready = false;
    }
    auto own = cells.find(s);
    const bool own_loaded = own != cells.end() && own->second->loaded;
    // When this square's cell is not loaded either, nothing can stand in, so the children are
    // visited at once and appear as they arrive.
    if (kids_ready || !own_loaded) {
      for (const CellSquare& k : kids) visit(k, at, t);
    } else {
      // The children are still on their way: this square's cell stands in for them.
      own->second->wanted = t;
      own->second->shown = true;
    }
    return;
  }
  // Lower squares were requested by their parent's split before being visited; a top square has no
  // parent to do it.
  if (s.level == LEVELS - 1) request(s, d, t);
  auto it = cells.find(s);
  if (it == cells.end()) return;
  Cell& c = *it->second;
  if (c.loaded) {
    c.shown = true;
  } else if (s.level > 0) {
    // The eye has moved away and the coarser cell is still loading. Children already loaded fill
    // in, and renewing `wanted` keeps them from being dropped before it arrives.
    for (int q = 0; q < 4; ++q) {
      auto k = cells.find({s.level - 1, 2 * s.x + q % 2, 2 * s.y + q / 2});
      if (k != cells.end() && k->second->loaded) {
        k->second->shown = true;
        k->second->wanted = t;
      }
    }
  }
}

// Creates the cell on first use, renews its time and distance, and queues it if it needs a load. A
// stale cell is queued although it is loaded, and stays on screen until the new meshes replace it.
void Near::request(CellSquare s, double d, double t) {
  auto it = cells.find(s);
  if (it == cells.end()) {
    auto key = known.find(s);
    if (key == known.end() || key->second.empty()) return;  // no file: nothing to fetch
    auto c = std::make_shared<Cell>();
    c->key = key->second;
    c->level = s.level;
    it = cells.emplace(s, std::move(c)).first;
  }
  Cell& c = *it->second;
  c.wanted = t;
  c.distance = d;
  // Lower numbers load first, which favours fine cells at equal distance: at 100 units the levels
  // 0 to 3 score 100, 140, 240 and 280.
  if (!c.loading && (!c.loaded || c.stale))
    queue.emplace_back(d * (s.level <= 1 ? 1.0 : 1.6) + 40.0 * s.level, s);
}

// Holds the cell by shared pointer across its awaits. The pool does the inflating and parsing;
// render objects are made only after control is back here.
Task<void> Near::load(CellSquare sq, std::shared_ptr<Cell> cell) {
  cell->loading = true;
  // Cleared before the fetch, so a row hidden or shown while this load runs marks the cell again
  // and leads to another load with the newer set.
  cell->stale = false;
  ++busy;
  std::uint64_t raw = 0;
  if (index)
    if (auto e = index->cells.find(sq); e != index->cells.end()) raw = e->second.raw;
  const std::string bytes = co_await Assets::file("/phone/c" + cell->key);
  if (gone()) co_return;
  struct Read {
    std::vector<std::pair<int, MeshArrays>> surfaces;  // kind, arrays
    std::string why;
    bool damaged = false;
  };
  auto got = std::make_shared<Read>();
  if (!bytes.empty()) {
    // The hidden rows as they are now; the worker never sees the live set.
    auto job_fn = [got, raw, frame = std::move(bytes), snap = hidden] {
      auto mesh = PhoneCell::load(frame, raw, snap, &got->why);
      if (!mesh) {
        got->damaged = true;
        return;
      }
      for (CellSurface& s : mesh->surfaces)
        got->surfaces.emplace_back(s.kind, PhoneCell::arrays(std::move(s)));
    };
    std::function<void()> job = std::move(job_fn);
    co_await Assets::work(std::move(job), {}, this, "cell");
    if (gone()) co_return;
  } else {
    got->why = "it could not be fetched";
    got->damaged = true;
  }
  --busy;
  if (got->damaged) log::warning("MAP phone cell " + cell->key + " is skipped: " + got->why);
  if (!got->surfaces.empty() && render) {
    const std::uint64_t start = co_await Assets::turn();
    if (gone()) co_return;
    // The old meshes go only now that their replacement is ready, so a reload leaves no gap while
    // it is fetched and decoded.
    free_node(*cell);
    for (auto& [kind, arrays] : got->surfaces) {
      const MeshId mesh = render->mesh_create(std::move(arrays));
      if (mesh == MeshId::none) continue;
      cell->meshes.push_back(mesh);
      const InstanceId node = render->instance_create(render->main_world());
      render->instance_set_mesh(node, mesh);
      if (kind < 4 && mats[std::size_t(kind)] != MaterialId::none)
        render->instance_set_material(node, mats[std::size_t(kind)]);
      render->instance_set_shadow(node, cell->level == 0 ? ShadowMode::on : ShadowMode::off);
      render->instance_set_visible(node, cell->shown);
      cell->node.push_back(node);
    }
    Assets::took(start);
  } else {
    // Also the path for a cell whose rows are all hidden: nothing is left to draw, so earlier
    // meshes must go.
    free_node(*cell);
  }
  // Set after a failure as well, so a damaged cell is not fetched again at every step; only a
  // stale mark queues it once more.
  cell->loaded = true;
  cell->loading = false;
  // Lets the next frame run a step, which can show this cell and start another load in the freed
  // slot.
  late = 0;
}

// Empties both lists as well, so calling it again on the same cell frees nothing twice.
void Near::free_node(Cell& c) {
  if (render) {
    for (InstanceId i : c.node) render->instance_free(i);
    for (MeshId m : c.meshes) render->mesh_free(m);
  }
  c.node.clear();
  c.meshes.clear();
}

// Returns 1 before the first step, so that a caller waiting for zero does not take an unread index
// for a finished map. Stale cells count as unfinished.
int Near::left(double d) const {
  if (plain) return World::left(d);
  if (!ready_ || !last) return 1;
  int n = 0;
  for (const auto& [sq, c] : cells)
    if (c->distance <= d && (!c->loaded || c->loading || c->stale)) ++n;
  return n;
}

// A value that is not finite leaves the old reach in place, since it would spoil the split test in
// `visit`. The new one takes effect at the next step.
void Near::see(float f) {
  if (plain) World::see(f);
  if (std::isfinite(f)) reach = f;
}

// Only a real change to the set marks cells, so hiding a row twice causes no second reload. Rows
// hidden before any cell exists are left out when the cells first load.
void Near::hide_row(int row) {
  if (plain) return World::hide_row(row);
  if (row < 0 || !hidden.insert(row).second) return;
  mark_stale(row);
}

void Near::show_row(int row) {
  if (plain) return World::show_row(row);
  if (hidden.erase(row)) mark_stale(row);
}

// Marks the cell holding the row's position at each level. With a side of 64, a row at (700, -100)
// is in square (10, -2) at level 0, then (5, -1), (2, -1) and (1, -1). Cells still loading are
// marked too, as their copy of the hidden set may be older than the change.
void Near::mark_stale(int row) {
  if (side <= 0 || row < 0 || std::size_t(row) * 2 + 1 >= floats.size()) return;
  auto home = square_of(floats[std::size_t(row) * 2], floats[std::size_t(row) * 2 + 1], side);
  if (!home) return;
  for (int level = 0; level < LEVELS; ++level) {
    auto it = cells.find({level, home->first >> level, home->second >> level});
    if (it != cells.end() && (it->second->loaded || it->second->loading)) it->second->stale = true;
  }
}

nlohmann::json Near::state() const {
  std::array<int, LEVELS> squares{};
  int shown = 0;
  for (const auto& [sq, c] : cells) {
    if (c->loaded) ++squares[std::size_t(sq.level)];
    if (c->shown) ++shown;
  }
  return {{"squares", squares},
          {"shown", shown},
          {"waiting", int(queue.size()) + busy},
          {"hidden", int(hidden.size())}};
}

}  // namespace kiv

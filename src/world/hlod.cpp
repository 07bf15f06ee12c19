/*
 * Chooses which far cells to draw around the eye, loads them, and tells the batches which level-2
 * squares they cover. Control starts in setup, which reads the index; from then on process runs
 * step every STEP seconds or after a jump. A step requests the cells it wants, settles what is
 * shown and covered, and starts loads from the queue, nearest first. A load unpacks its cell on
 * the worker pool, creates hidden instances and sets the timer to 0, so the next process call
 * steps again and can show them. Code after an await checks gone_, because the node may have left
 * the tree meanwhile.
 */
#include "world/hlod.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assets.h"
#include "dev/dev_host.h"
#include "platform/camera.h"
#include "platform/clock.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "platform/shader_text.h"
#include "world/cell_pictures.h"
#include "world/world.h"

namespace kiv {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Used when far_cell.glsl cannot be read. It carries the same marker lines, so the four variants
// are still built from it.
constexpr const char* kFarFallback =
    "shader_type spatial;\n//MODE\n//UNIFORM\nvoid vertex() {\n  vec3 eye = "
    "INV_VIEW_MATRIX[3].xyz;\n//VERTEX\n}\n"
    "void fragment() {\n  ALBEDO = COLOR.rgb;\n//BODY\n}\n";

}  // namespace

// The defaults for the three seams. The eye gives nothing until setup has set the world, and
// process then skips its step.
Hlod::Hlod() : Node3D("Hlod") {
  now = [] { return double(Clock::ticks_usec()) / 1e6; };
  eye = [this]() -> std::optional<Vec3> {
    RenderServer* rs = world ? world->render : nullptr;
    if (!rs) return std::nullopt;
    if (const Camera* cam = rs->viewport_camera(rs->main_viewport())) return cam->position();
    return std::nullopt;
  };
  fetch = [](std::string path) { return Assets::file(std::move(path)); };
}

// Users go before what they use: instances and meshes first, then materials, then their shaders,
// and the picture texture last.
Hlod::~Hlod() {
  for (auto& [sq, c] : cells) free_node(*c);
  RenderServer* rs = world ? world->render : nullptr;
  if (!rs) return;
  for (MaterialId m : mats)
    if (m != MaterialId::none) rs->material_free(m);
  for (ShaderId s : shaders_) rs->shader_free(s);
  if (holes_tex != TextureId::none) rs->texture_free(holes_tex);
}

Task<void> Hlod::setup(World* w) {
  world = w;
  const std::string text = co_await fetch("/phone/index.json");
  if (text.empty() || gone_) co_return;
  auto doc = json_in::parse(text);
  if (!doc || !doc->is_object() || !doc->contains("cells") || !doc->contains("pictures")) co_return;
  auto idx = PhoneCell::index(*doc);
  if (!idx) co_return;
  if (take_index(std::move(*idx))) co_await warm_pics(PICS_BATCH);
}

// The key tables are filled before idx is moved into index. A timer of 0 makes the next process
// call step without waiting.
bool Hlod::take_index(PhoneIndex idx) {
  has_c2.clear();
  has_c3.clear();
  for (const auto& [sq, e] : idx.cells) {
    if (sq.level == 2) has_c2[{sq.x, sq.y}] = e.key;
    if (sq.level == 3) has_c3[{sq.x, sq.y}] = e.key;
  }
  index = std::move(idx);
  if (has_c2.empty() && has_c3.empty()) return false;
  ensure_mats();
  ready_ = true;
  timer = 0;
  return true;
}

// Does nothing without a render server or once the first material exists, so it may be called
// again at no cost, as load does for each cell it fetches.
void Hlod::ensure_mats() {
  RenderServer* rs = world ? world->render : nullptr;
  if (!rs || mats[0] != MaterialId::none) return;
  if (holes_tex == TextureId::none) {
    // A white single-layer array until pictures arrive.
    TextureData white;
    // White and opaque, so until pictures arrive the cut-out surfaces pass the alpha test and show
    // their plain vertex colour.
    white.type = TextureType::array;
    white.width = white.height = 4;
    white.depth = 1;
    white.levels.push_back(std::vector<std::uint8_t>(4 * 4 * 4, 255));
    holes_tex = rs->texture_create(std::move(white));
  }
  const std::string base = ShaderLibrary::read("far_cell.glsl").value_or(kFarFallback);
  using Swaps = std::vector<std::pair<std::string_view, std::string_view>>;
  // The position in this list is the surface kind that load looks up: 0 plain, 1 cut-out pictures,
  // 2 blended by vertex alpha, 3 glowing. Kind 1 reads its layer from two bytes, low then high, so
  // 44 and 1 mean layer 300; max_layer holds it to the layers made so far. Kind 2 pulls each
  // vertex towards the eye by 0.15 percent, 1.5 units at a distance of 1000, along its own line of
  // sight.
  const std::array<Swaps, 4> kinds = {{
      {},
      {{"//MODE", "render_mode cull_disabled;"},
       {"//UNIFORM",
        "uniform sampler2DArray pics : source_color, repeat_enable, filter_linear_mipmap_anisotropic;\n"
        "uniform float max_layer = 0.0;\nvarying float layer;"},
       {"//VERTEX", "  layer = floor(CUSTOM0.x * 255.0 + 0.5) + 256.0 * floor(CUSTOM0.y * 255.0 + 0.5);"},
       {"//BODY",
        "  vec4 p = texture(pics, vec3(UV, min(floor(layer + 0.5), max_layer)));\n  if (p.a < 0.35) "
        "discard;\n"
        "  ALBEDO = p.rgb * COLOR.rgb;\n  ROUGHNESS = 0.95;\n  SPECULAR = 0.04;"}},
      {{"//MODE", "render_mode blend_mix, depth_draw_never;"},
       {"//VERTEX", "  VERTEX = eye + (VERTEX - eye) * 0.9985;"},
       {"//BODY", "  ALPHA = COLOR.a;\n  ROUGHNESS = 0.2;\n  SPECULAR = 0.3;"}},
      {{"//BODY", "  ALBEDO = vec3(0.0);\n  EMISSION = COLOR.rgb * 3.0;\n  ROUGHNESS = 1.0;"}},
  }};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::string text = base;
    for (auto [marker, with] : kinds[k]) text = ShaderText::replace_line(text, marker, with);
    const ShaderId s = rs->shader_create(std::move(text));
    if (std::string err = rs->shader_error(s); !err.empty()) log::warning("MAP far cell shader: " + err);
    shaders_.push_back(s);
    mats[k] = rs->material_create(s);
  }
  if (holes_tex != TextureId::none) rs->material_set_param(mats[1], "pics", holes_tex);
  rs->material_set_param(mats[1], "max_layer", float(std::max(pics_layers - 1, 0)));
}

void Hlod::process(double dt) {
  if (!ready_ || !world) return;
  std::optional<Vec3> at = eye ? eye() : std::nullopt;
  if (!at) return;
  timer -= dt;
  // Movement is measured from the eye of the last step, not of the last frame, so many small moves
  // add up to a jump.
  const bool jumped = !last_eye || (*at - *last_eye).length() > JUMP;
  if (timer > 0 && !jumped) return;
  timer = STEP;
  last_eye = at;
  const std::uint64_t began = Clock::ticks_usec();
  step(*at, now());
  if (DevHost::perf_on) DevHost::perf_add("hlod", double(Clock::ticks_usec() - began));
}

// Ground distance to the nearest edge of the square, 0 inside it; height is ignored. Square {2, 1,
// 0} spans x 512 to 1024, so an eye at x 400, z 100 is 112 away.
double Hlod::distance(const Square& s, Vec3 at) const {
  const double w = s[0] == 3 ? 2 * SIDE : SIDE;
  const double x0 = s[1] * w, z0 = s[2] * w;
  const double dx = std::max({x0 - at.x, 0.0, at.x - (x0 + w)});
  const double dz = std::max({z0 - at.z, 0.0, at.z - (z0 + w)});
  return std::sqrt(dx * dx + dz * dz);
}

void Hlod::step(Vec3 at, double t) {
  const double r = world ? world->reach : 1.0;
  // Hysteresis keeps cells from flickering at a border. At reach 1 a hidden level-3 cell starts
  // beyond 948 and a shown one stops at 900; for level 2 the pair is 352 and 304.
  const double near_on = NEAR_BASE * r, near_off = near_on + HYST, far_on = FAR_BASE * r,
               far_off = far_on + HYST;
  for (auto& [sq, c] : cells) c->distance = INF;
  queue.clear();
  // The set covered holds level-2 squares that some loaded cell draws, coarse the level-3 cells to
  // draw, and pending the level-3 cells wanted but not loaded yet.
  std::set<CellKey> covered;
  std::set<Square> coarse, pending;
  auto loaded_node = [&](const Square& s) {
    auto it = cells.find(s);
    return it != cells.end() && it->second->loaded && !it->second->node.empty();
  };
  for (const auto& [xz, key] : has_c3) {
    const Square sq{3, xz.first, xz.second};
    const double d3 = distance(sq, at);
    if (d3 > SIGHT) continue;
    auto it = cells.find(sq);
    const bool was = it != cells.end() && it->second->shown;
    bool wanted = was ? d3 > far_on : d3 > far_off;
    if (!wanted && !was) continue;
    // At reach 1 this band runs from 352 to 1028. Inside it a shown cell stays wanted, even under
    // 900, until each listed child has loaded, so the change to level 2 leaves no hole. A damaged
    // child counts as loaded and does not hold the parent back.
    if (was && d3 > near_off && d3 <= far_on + PREFETCH) {
      // The eye comes nearer: the children load while this cell still shows.
      for (int q = 0; q < 4; ++q) {
        const std::pair<int, int> child{2 * xz.first + q % 2, 2 * xz.second + q / 2};
        if (!has_c2.count(child)) continue;
        const Square cs{2, child.first, child.second};
        request(cs, d3, t);
        if (!cells.at(cs)->loaded) wanted = true;
      }
    }
    if (!wanted) continue;
    request(sq, d3, t);
    const Cell& c = *cells.at(sq);
    if (!c.loaded) {
      // A cell that loaded without any instance enters neither set, so the level-2 pass below may
      // still cover its ground.
      pending.insert(sq);
    } else if (!c.node.empty()) {
      coarse.insert(sq);
      for (int q = 0; q < 4; ++q) covered.insert({2 * xz.first + q % 2, 2 * xz.second + q / 2});
    }
  }
  for (const auto& [xz, key] : has_c2) {
    const CellKey square{xz.first, xz.second};
    if (covered.count(square)) continue;
    const Square sq{2, xz.first, xz.second};
    const double d2 = distance(sq, at);
    if (d2 > SIGHT) continue;
    const bool masked = active_hlod.count(square) != 0;
    // While the parent loads, its children are not fetched in its place, unless the square is
    // already masked: there the world's own nodes are hidden and the level-2 cell must go on
    // drawing. The shift rounds down, so child -1 belongs to parent -1, matching the 2 * x + q
    // used above.
    if (pending.count({3, xz.first >> 1, xz.second >> 1}) && !masked) continue;
    if (!(masked ? d2 > near_on : d2 > near_off)) continue;
    request(sq, d2, t);
    if (loaded_node(sq)) covered.insert(square);
  }
  RenderServer* rs = world ? world->render : nullptr;
  for (auto it = cells.begin(); it != cells.end();) {
    Cell& c = *it->second;
    const Square& sq = it->first;
    // A level-2 cell gives way when its parent is drawn, so the two never show on the same ground.
    c.shown = sq[0] == 3 ? coarse.count(sq) != 0
                         : covered.count({sq[1], sq[2]}) != 0 && !coarse.count({3, sq[1] >> 1, sq[2] >> 1});
    if (rs)
      for (InstanceId i : c.node) rs->instance_set_visible(i, c.shown);
    // A cell that is loading is kept, and any request renews wanted, so only cells unasked for
    // longer than KEEP seconds are freed.
    if (!c.shown && !c.loading && t - c.wanted > KEEP) {
      free_node(c);
      it = cells.erase(it);
    } else {
      ++it;
    }
  }
  Batches* b = world ? world->batches.get() : nullptr;
  // Only squares whose state changed are passed on: newly covered ones are masked, and those no
  // longer covered are given back to the batches.
  for (const CellKey& s : covered)
    if (!active_hlod.count(s) && b) b->set_hlod_cell(s, true);
  for (const CellKey& s : active_hlod)
    if (!covered.count(s) && b) b->set_hlod_cell(s, false);
  active_hlod = std::move(covered);
  std::stable_sort(queue.begin(), queue.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [priority, sq] : queue) {
    if (busy >= AT_ONCE) break;
    auto it = cells.find(sq);
    // A stale child can be queued twice in one step, by its parent's prefetch and by the level-2
    // pass; the loading flag stops a second load.
    if (it == cells.end() || it->second->loading) continue;
    it->second->loading = true;
    spawn(load(sq, it->second), this);
  }
}

// Creates the cell on first request and marks it wanted at this step. A square missing from the
// index is ignored, so callers that use cells.at afterwards must ask only for listed ones.
void Hlod::request(const Square& s, double d, double t) {
  auto it = cells.find(s);
  if (it == cells.end()) {
    const auto& has = s[0] == 3 ? has_c3 : has_c2;
    auto key = has.find({s[1], s[2]});
    if (key == has.end()) return;
    auto c = std::make_shared<Cell>();
    c->key = key->second;
    c->level = s[0];
    c->coord = {s[1], s[2]};
    it = cells.emplace(s, std::move(c)).first;
  }
  Cell& c = *it->second;
  c.wanted = t;
  c.distance = d;
  // The level adds 80 units each, so at equal distance level 2 loads before level 3: at 500 the
  // priorities are 660 and 740. A stale cell is queued again but keeps drawing its old meshes
  // until the new ones are in.
  if (!c.loading && (!c.loaded || c.stale)) queue.emplace_back(d + 80.0 * s[0], s);
}

Task<void> Hlod::load(Square sq, std::shared_ptr<Cell> cell) {
  cell->loading = true;
  // Cleared before the fetch, so a row change that marks the cell during the load survives and
  // leads to another one.
  cell->stale = false;
  ++busy;
  const std::string bytes = co_await fetch("/phone/c" + cell->key);
  if (gone_) co_return;
  struct Read {
    std::vector<std::pair<int, MeshArrays>> surfaces;
    std::set<int> rows;
    int top = 0;
    std::string why;
    bool damaged = false;
  };
  auto got = std::make_shared<Read>();
  if (!bytes.empty()) {
    std::uint64_t raw = 0;
    if (index)
      if (auto e = index->cells.find({sq[0], sq[1], sq[2]}); e != index->cells.end()) raw = e->second.raw;
    // The world's hidden rows, copied only when they changed since the last copy.
    std::unordered_set<int> snap;
    // The job gets its own copy, as the world may change its hidden rows while the worker reads.
    // When nothing is hidden, the copy stays empty.
    if (world && world->batches && !world->batches->hidden().empty()) {
      const auto ver = std::int64_t(world->batches->hidden_ver());
      if (ver != gone_ver) {
        gone_snap = {world->batches->hidden().begin(), world->batches->hidden().end()};
        gone_ver = ver;
      }
      snap = gone_snap;
    }
    ensure_mats();
    // The job touches only what it captured and writes only to got, which is read here after the
    // await; no member of this node is used on the worker.
    auto job_fn = [got, raw, frame = std::move(bytes), snap = std::move(snap)] {
      auto mesh = PhoneCell::load(frame, raw, snap, &got->why);
      if (!mesh) {
        got->damaged = true;
        return;
      }
      got->rows = std::move(mesh->rows);
      got->top = mesh->max_layer;
      for (CellSurface& s : mesh->surfaces)
        got->surfaces.emplace_back(s.kind, PhoneCell::arrays(std::move(s)));
    };
    std::function<void()> job = std::move(job_fn);
    co_await Assets::work(std::move(job), {}, this, "hlod");
  } else {
    got->damaged = true;
    got->why = "it could not be fetched";
  }
  --busy;
  if (gone_) co_return;
  // The result is used only if the map still holds this very cell; one dropped or replaced
  // meanwhile must not get instances that no step would manage.
  auto listed = cells.find(sq);
  if (listed == cells.end() || listed->second != cell) co_return;
  // A damaged cell covers nothing, so the world keeps drawing its own nodes there.
  if (got->damaged) log::warning("MAP far cell " + cell->key + " is skipped: " + got->why);
  RenderServer* rs = world ? world->render : nullptr;
  // The old meshes go only now that the new data is ready. A damaged cell is also marked loaded,
  // with no instances, so it is not fetched again at every step.
  free_node(*cell);
  cell->loaded = true;
  cell->loading = false;
  cell->rows = std::move(got->rows);
  cell->max_layer = got->top;
  // A cell that names a layer not made yet grows the pictures to it.
  if (!got->damaged && cell->max_layer >= pics_layers) spawn(warm_pics(cell->max_layer + 1), this);
  if (rs)
    for (auto& [kind, arrays] : got->surfaces) {
      const MeshId mesh = rs->mesh_create(std::move(arrays));
      if (mesh == MeshId::none) continue;
      cell->meshes.push_back(mesh);
      const InstanceId node = rs->instance_create(rs->main_world());
      rs->instance_set_mesh(node, mesh);
      if (kind < 4 && mats[std::size_t(kind)] != MaterialId::none)
        rs->instance_set_material(node, mats[std::size_t(kind)]);
      rs->instance_set_visible(node, false);
      rs->instance_set_shadow(node, ShadowMode::off);
      rs->instance_set_layers(node, 1);
      cell->node.push_back(node);
    }
  timer = 0;
}

Task<void> Hlod::warm_pics(int w) {
  // The want is raised before any early return, so a warming in progress sees it when it finishes.
  pics_want = std::max(pics_want, w);
  // A warming under way goes on to the raised want when it ends.
  if (pics_loading || pics_broken_ || !index) co_return;
  // The cut-out surfaces sample the second picture file; without one they keep the white array.
  if (index->pictures.size() < 2) co_return;
  // Copied, not referenced, because the index may be replaced while the fetch is awaited.
  const PhonePicture file = index->pictures[1];
  if (file.layers <= 0 || pics_layers >= std::min(pics_want, file.layers)) co_return;
  pics_loading = true;
  if (!pics_raw) {
    std::string got = co_await fetch("/phone/" + file.file);
    // A failed fetch does not set pics_broken_, so a later call may try again.
    if (got.empty() || gone_) {
      pics_loading = false;
      co_return;
    }
    pics_raw = std::make_shared<const std::string>(std::move(got));
    pics_meta = file;
  }
  // A growth makes a whole new texture from layer 0: with 16 made, a want of 21 and 40 in the
  // file, 21 layers are built.
  const int count = std::min(pics_want, pics_meta.layers);
  if (count <= pics_layers) {
    pics_loading = false;
    co_return;
  }
  RenderServer* rs = world ? world->render : nullptr;
  const bool bc7 = rs && rs->supports(TextureFormat::bc7);
  // The job reads only what it is handed: the shared bytes, the file's numbers and the count.
  auto made = std::make_shared<std::optional<TextureData>>();
  auto job_fn = [made, bytes = pics_raw, meta = pics_meta, count, bc7] {
    *made = CellPictures::first(*bytes, meta, count, bc7);
  };
  std::function<void()> job = std::move(job_fn);
  co_await Assets::work(std::move(job), {}, this, "hlod pictures");
  if (gone_) {
    pics_loading = false;
    co_return;
  }
  bool grew = false;
  if (!*made) {
    // The same bytes would fail again: the cut-out surfaces keep what they have.
    log::warning("MAP far cell pictures " + pics_meta.file + " could not be read");
    pics_broken_ = true;
    pics_raw.reset();
  } else if (rs) {
    const TextureId t = rs->texture_create(std::move(**made));
    if (t != TextureId::none) {
      // The material is pointed at the new texture before the old one is freed, so it never names
      // a freed texture.
      const TextureId old = holes_tex;
      holes_tex = t;
      pics_layers = count;
      grew = true;
      if (mats[1] != MaterialId::none) {
        rs->material_set_param(mats[1], "pics", holes_tex);
        rs->material_set_param(mats[1], "max_layer", float(count - 1));
      }
      if (old != TextureId::none) rs->texture_free(old);
    }
  }
  pics_loading = false;
  // The bytes are let go once every layer exists. Otherwise it goes on only after real growth, so
  // a texture that could not be created does not cause an endless retry.
  if (pics_layers >= pics_meta.layers)
    pics_raw.reset();
  else if (grew && pics_want > pics_layers)
    co_await warm_pics(pics_want);
}

// Also empties the lists, so a second call on the same cell frees nothing twice.
void Hlod::free_node(Cell& c) {
  RenderServer* rs = world ? world->render : nullptr;
  if (rs) {
    for (InstanceId i : c.node) rs->instance_free(i);
    for (MeshId m : c.meshes) rs->mesh_free(m);
  }
  c.node.clear();
  c.meshes.clear();
}

// Only marks the cells; the reload starts when a later step requests them, so cells out of use
// cost nothing.
void Hlod::stale_row(int row) {
  if (!ready_) return;
  for (auto& [sq, c] : cells)
    if ((c->loaded || c->loading) && c->rows.count(row)) c->stale = true;
}

nlohmann::json Hlod::state() const {
  // Each pair is shown, then loaded; damaged cells count as loaded.
  std::array<int, 2> c2{}, c3{};
  for (const auto& [sq, c] : cells) {
    auto& n = sq[0] == 3 ? c3 : c2;
    n[0] += c->shown;
    n[1] += c->loaded;
  }
  return {{"ready", ready_},
          {"c2", c2},
          {"c3", c3},
          {"masked", int(active_hlod.size())},
          {"pics1_layers", pics_layers},
          {"waiting", int(queue.size()) + busy}};
}

}  // namespace kiv

/*
 * Turns a map's head and binary into drawn ground, sea and water. begin() puts workers on the pool
 * that cut land chunks nearest first into a shared Crew, makes the ground and sea materials, then
 * waits a limited time for the chunks near the spot. show() turns one finished result into a mesh,
 * grass, collision and occluder, and rest() goes on showing results in slot order over later
 * frames. Ground pictures and the sea floor arrive through coroutines that test the shared alive
 * flag after each wait, because the terrain may be freed meanwhile. The destructor frees the
 * handles gathered in the member lists.
 */
#include "world/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "assets.h"
#include "core/settings.h"
#include "native/kiv_batch.h"
#include "phone.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/shader_library.h"
#include "scene/bodies.h"
#include "scene/part_looks.h"
#include "textures.h"
#include "world/batches.h"
#include "world/grass.h"
#include "world/ground_pictures.h"
#include "world/shore.h"
#include "world/wave_map.h"
#include "world/world.h"

namespace kiv {
namespace {

using nlohmann::json;

// Multipliers applied to a layer's colour after it is made linear; a name not listed here counts
// as {1, 1, 1}. Factors above 1 can push a channel past 1, which the float format of the layer
// table can hold.
const std::map<std::string, Vec3, std::less<>>& dyes() {
  static const std::map<std::string, Vec3, std::less<>> table = {
      {"Ground", {1.85f, 2.1f, 2.2f}},       {"Sand", {1.5f, 1.5f, 1.35f}},
      {"LeafyGrass", {1.12f, 1.06f, 1}},     {"Grass", {0.72f, 0.7f, 0.5f}},
      {"Rock", {0.94f, 1.17f, 1.53f}},       {"Concrete", {1.07f, 1.41f, 1.94f}},
      {"Cobblestone", {0.62f, 0.62f, 0.6f}}, {"Pavement", {0.56f, 0.62f, 0.55f}},
      {"Sandstone", {0.57f, 0.59f, 0.6f}},   {"Limestone", {0.83f, 0.86f, 0.9f}},
      {"Brick", {1.1f, 1.33f, 1.3f}},        {"WoodPlanks", {1.32f, 1.32f, 1.03f}},
      {"Mud", {1.2f, 1.13f, 0.94f}},         {"Basalt", {1.27f, 1.26f, 1.1f}},
      {"Slate", {1.12f, 0.68f, 0.73f}},      {"Snow", {0.83f, 0.85f, 0.88f}},
      {"Glacier", {2.8f, 1.41f, 1.18f}}};
  return table;
}

// The default tile size of a layer, kept unless the head names a usable one. It is stored as its
// reciprocal, so Grass at 16 becomes 0.0625.
float broad(std::string_view name) { return name == "Grass" ? 16.0f : name == "Sand" ? 5.5f : 10.0f; }

// Strings, booleans and null give nullopt, as do infinities and NaN, so callers need no type check
// of their own.
std::optional<double> finite(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Clamping comes before the cast, so 300 gives 255, -4 gives 0 and 127.9 is cut to 127. A value
// that is not a number gives 0.
int colour_byte(const json& v) {
  auto d = finite(v);
  return d ? int(std::clamp(*d, 0.0, 255.0)) : 0;
}

// The result refers either into `head` or to a static empty object, so callers can search it
// without a null check, but `head` must outlive their use of it.
const json& looks_of(const json& head) {
  static const json none = json::object();
  if (!head.is_object()) return none;
  auto it = head.find("looks");
  return it != head.end() && it->is_object() ? *it : none;
}

constexpr const char* kPlainShader =
    "shader_type spatial;\nvoid fragment() { ALBEDO = vec3(0.4, 0.45, 0.3); }\n";

}  // namespace

// Work shared between the terrain and its pool tasks, each of which holds a shared_ptr to it, so
// the head and binary live as long as a task needs them. The inputs are filled before the first
// task starts and only read afterwards; slot k stands for chunk order[k].
struct Terrain::Crew {
  std::shared_ptr<const json> head_json;
  std::shared_ptr<const std::string> bin;
  MapHead head;
  ChunkOptions options;
  std::vector<LandEntry> chunks;
  std::vector<std::size_t> order;
  std::vector<ChunkResult> results;            // by place in `order`
  std::unique_ptr<std::atomic<bool>[]> ready;  // a slot's result is complete
  std::atomic<std::size_t> next{0};            // the next slot a worker takes
  std::atomic<bool> stop{false};
  std::vector<Pool::TaskId> tasks;

  // Each worker claims slots with fetch_add, so no two workers write the same result. The stop
  // flag is looked at between chunks, which means a chunk already begun is finished.
  void work() {
    for (;;) {
      if (stop.load(std::memory_order_acquire)) return;
      const std::size_t k = next.fetch_add(1);
      if (k >= order.size()) return;
      // The result must be written before the flag is set: the release store pairs with the
      // acquire in is_ready(), so whoever sees true also sees the whole result.
      results[k] = make_chunk(head, *bin, chunks[order[k]], options);
      ready[k].store(true, std::memory_order_release);
    }
  }
  bool is_ready(std::size_t k) const { return ready[k].load(std::memory_order_acquire); }
  // Blocks until every task has returned, at most the chunk each has in hand once stop is set. A
  // second call finds no tasks and returns at once; an empty `tasks` is also what begin() and
  // rest() read as no worker running.
  void join() {
    stop.store(true, std::memory_order_release);
    for (Pool::TaskId id : tasks) Pool::shared().wait(id);
    tasks.clear();
  }
};

Terrain::Terrain(World& world) : world_(world), render_(world.render) {}

Terrain::~Terrain() {
  // The flag falls first, so a coroutine resumed later leaves without touching this object. The
  // workers are then joined, and instances are freed before the materials and meshes they use.
  alive_->store(false);
  cancel();
  if (!render_) return;
  for (OccluderId o : occluders) render_->occluder_free(o);
  for (InstanceId i : nodes) render_->instance_free(i);
  for (InstanceId i : sea_nodes) render_->instance_free(i);
  for (InstanceId i : water_nodes) render_->instance_free(i);
  for (MaterialId m : materials_) render_->material_free(m);
  // The sea material outlives this terrain while its world stands: it keeps no floor freed here.
  if (sea_floor_set && sea != MaterialId::none) render_->material_set_param(sea, "ground", TextureId::none);
  for (ShaderId s : shaders_) render_->shader_free(s);
  for (MeshId m : meshes_) render_->mesh_free(m);
  for (TextureId t : textures_) render_->texture_free(t);
  // Set only when show() switched culling on itself, so a viewport that already had it keeps it.
  if (owns_culling_) render_->viewport_set_occlusion_culling(render_->main_viewport(), false);
  if (world_.batches)
    for (BodyId b : bodies) world_.batches->physics().body_remove(b);
}

// The sea material is added here because it is not in `materials_`, the list the destructor frees.
std::vector<MaterialId> Terrain::made() const {
  std::vector<MaterialId> out = materials_;
  if (sea != MaterialId::none) out.push_back(sea);
  return out;
}

// Waits for the workers, so it can block for the length of a chunk. Without a crew it does
// nothing.
void Terrain::cancel() {
  if (!crew_) return;
  crew_->join();
  crew_.reset();  // results not shown yet go with it
}

// ---- Pure rules ----

bool Terrain::near(const LandEntry& c, Vec3 spot) {
  // Measured on the ground plane: the centre's y holds the map's z, and height plays no part.
  const Vec2 m = c.centre();
  return std::hypot(m.x - spot.x, m.y - spot.z) < NEAR;
}

// Returns indices into `chunks`, nearest first. The stable sort keeps equal distances in list
// order: distances 30, 10, 30 give 1, 0, 2. begin() relies on this order to treat the near chunks
// as the first slots.
std::vector<std::size_t> Terrain::order(const std::vector<LandEntry>& chunks, Vec3 spot) {
  std::vector<std::pair<float, std::size_t>> by;
  by.reserve(chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const Vec2 m = chunks[k].centre();
    by.emplace_back(std::hypot(m.x - spot.x, m.y - spot.z), k);
  }
  std::stable_sort(by.begin(), by.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> out;
  out.reserve(by.size());
  for (auto& [d, k] : by) out.push_back(k);
  return out;
}

// Runs on pool workers and builds everything into its own result, leaving GPU and physics objects
// to show(). When the cut fails, the result keeps its entry and the reason, with ok still false.
ChunkResult Terrain::make_chunk(const MapHead& head, std::string_view bin, const LandEntry& entry,
                                const ChunkOptions& opt) {
  ChunkResult r;
  r.entry = entry;
  auto cut = LandCut::cut(head, bin, entry, false, true, &r.why);
  if (!cut) return r;
  r.ok = true;
  if (opt.grass_layer >= 0)
    r.grass = GrassBeds::field(cut->positions, cut->corners, cut->materials, opt.grass_layer);
  if (opt.shields && cut->corners.size() >= 3)
    r.shield = LandOccluder::make(cut->positions, cut->corners, cut->normals);
  if (opt.collision) {
    // Collision is a plain triangle list with one position per corner and shared vertices
    // repeated, so show() can index it simply as 0, 1, 2 and so on.
    r.collision.reserve(cut->corners.size());
    for (std::uint32_t c : cut->corners) r.collision.push_back(cut->positions[c]);
  }
  // Coarser levels are made only for chunks with more than LOD_CORNERS corners and when the native
  // library is there; otherwise the chunk keeps its full mesh alone.
  if (opt.native && cut->corners.size() > LOD_CORNERS) {
    std::vector<float> flat;
    flat.reserve(cut->positions.size() * 3);
    for (const Vec3& p : cut->positions) flat.insert(flat.end(), {p.x, p.y, p.z});
    std::vector<std::int32_t> corners(cut->corners.begin(), cut->corners.end());
    std::vector<std::uint8_t> mats(cut->materials.size() * 4);
    // Materials are handed over as bytes, four per vertex. The test keeps memcpy from being called
    // with the null pointer an empty vector may hold.
    if (!mats.empty()) std::memcpy(mats.data(), cut->materials.data(), mats.size());
    if (auto lods = opt.native->land_lods(flat, corners, mats, LOD_ERRORS)) {
      for (std::size_t k = 0; k < lods->size() && k < LOD_SIZES.size(); ++k) {
        auto& list = (*lods)[k];
        // A level must hold whole triangles and point only at existing vertices. One that fails is
        // dropped by itself: the size is taken by k, so level 1 keeps LOD_SIZES[1] even when level
        // 0 is left out.
        const bool fits =
            list.size() >= 3 && list.size() % 3 == 0 &&
            std::all_of(list.begin(), list.end(), [&](std::uint32_t i) { return i < cut->positions.size(); });
        if (fits) r.mesh.lods.push_back({LOD_SIZES[k], std::move(list)});
      }
    }
  }
  // The moves come last because the grass, shield, collision and levels above all read these
  // arrays.
  r.mesh.positions = std::move(cut->positions);
  r.mesh.indices = std::move(cut->corners);
  r.mesh.custom_unorm = std::move(cut->materials);
  r.mesh.custom_snorm = std::move(cut->normals);
  return r;
}

// Reads the head's ground list into parallel lists: each layer's linear colour with its reciprocal
// tile size, the index of its picture in `files`, its raw colour and its name. A missing or
// wrongly typed part falls back to a default instead of failing.
GroundLook Terrain::ground_look(const json& head) {
  GroundLook out;
  const json& looks = looks_of(head);
  std::set<std::string> soil;
  if (head.is_object())
    if (auto s = head.find("soil"); s != head.end() && s->is_array())
      for (const auto& n : *s)
        if (n.is_string()) soil.insert(n.get<std::string>());
  const json* variants = nullptr;
  const json* land = nullptr;
  if (auto v = looks.find("mats"); v != looks.end() && v->is_array()) variants = &*v;
  if (auto l = looks.find("land"); l != looks.end() && l->is_object()) land = &*l;
  const json* ground = nullptr;
  if (head.is_object())
    if (auto g = head.find("ground"); g != head.end() && g->is_array()) ground = &*g;
  if (ground) {
    for (const auto& layer : *ground) {
      std::string name =
          layer.is_array() && !layer.empty() && layer[0].is_string() ? layer[0].get<std::string>() : "";
      std::array<int, 3> rgb{0, 0, 0};
      if (layer.is_array())
        for (std::size_t k = 0; k < 3 && k + 1 < layer.size(); ++k) rgb[k] = colour_byte(layer[k + 1]);
      std::string file = name;
      float tile = broad(name);
      if (land)
        if (auto v = land->find(name); v != land->end()) {
          // The land table maps a layer name to a place in the variants list, whose entry gives
          // the picture file and the tile size. The range check comes before the cast, so a
          // negative or too large number leaves both defaults standing.
          auto k = finite(*v);
          if (k && variants && *k >= 0 && *k < double(variants->size())) {
            const json& m = (*variants)[std::size_t(*k)];
            if (m.is_array() && m.size() >= 2) {
              file = m[0].is_string() ? m[0].get<std::string>() : number_text(m[0]);
              // The tile may be a number or a string. Text that atof cannot read becomes 0, which
              // the test below turns away.
              const auto t =
                  finite(m[1])
                      ? finite(m[1])
                      : (m[1].is_string() ? std::optional<double>(std::atof(m[1].get<std::string>().c_str()))
                                          : std::nullopt);
              // A tile that is not a positive, finite size keeps the default.
              if (t && std::isfinite(*t) && *t > 0) tile = float(*t);
            }
          }
        }
      const Vec3 dye = [&] {
        auto d = dyes().find(name);
        return d == dyes().end() ? Vec3{1, 1, 1} : d->second;
      }();
      out.look.push_back({GroundPictures::to_linear(float(rgb[0]) / 255) * dye.x,
                          GroundPictures::to_linear(float(rgb[1]) / 255) * dye.y,
                          GroundPictures::to_linear(float(rgb[2]) / 255) * dye.z, 1.0f / tile});
      // A layer outside the soil list borrows the last picture added, or index 0 when there is
      // none yet. With Sand and Rock as soil, the layers Sand, Mud, Rock get indices 0, 0, 1 and
      // two files.
      int index = out.files.empty() ? 0 : int(out.files.size()) - 1;
      if (soil.count(name)) {
        index = int(out.files.size());
        out.files.push_back(file);
      }
      out.layer.push_back(index);
      out.colours.push_back(rgb);
      out.names.push_back(name);
    }
  }
  // Both lists end at exactly LAYERS entries, padded or cut, because set_tables() reads that many
  // without checking. `colours` and `names` keep the head's own length.
  out.layer.resize(LAYERS, 0);
  out.look.resize(LAYERS, Float4{});
  return out;
}

// Three tint channels, then clear and shine. Each entry is replaced on its own, so [0.1, null,
// 0.5] gives 0.1, 0.33, 0.5, 0.3, 1.
std::array<float, 5> Terrain::sea_look(const json& head) {
  std::array<float, 5> out{0.05f, 0.33f, 0.36f, 0.3f, 1};
  const json& looks = looks_of(head);
  if (auto s = looks.find("sea"); s != looks.end() && s->is_array())
    for (std::size_t k = 0; k < out.size() && k < s->size(); ++k)
      if (auto d = finite((*s)[k])) out[k] = float(*d);
  return out;
}

// The first layer named Grass among the first 256, or -1 when there is none, which leaves the
// chunks without grass beds.
int Terrain::grass_layer(const json& head) {
  if (!head.is_object()) return -1;
  auto g = head.find("ground");
  if (g == head.end() || !g->is_array()) return -1;
  for (std::size_t k = 0; k < g->size() && k < 256; ++k) {
    const json& layer = (*g)[k];
    if (layer.is_array() && !layer.empty() && layer[0] == "Grass") return int(k);
  }
  return -1;
}

// A length of 0 or less in the head is returned as it is, and begin() then plants no grass. Only a
// missing or non-finite value gives the default.
float Terrain::grass_length(const json& head) {
  const json& looks = looks_of(head);
  if (auto g = looks.find("grass"); g != looks.end())
    if (auto d = finite(*g)) return float(*d);
  return GRASS_LENGTH;
}

// One cut for every 6 units, at most 100: a side of 30 gives 5, 1000 gives 100 and 5 gives 0. The
// cap is applied before the cast, so a huge side cannot overflow the int.
std::array<int, 2> Terrain::subdivisions(Vec3 size) {
  auto cut = [](float s) { return int(std::floor(std::min(s / 6.0f, 100.0f))); };
  return {cut(size.x), cut(size.z)};
}

// ---- Building ----

ShaderId Terrain::shader(const std::string& file, const char* fallback) {
  // Shaders are shared by file name. A missing file is remembered with its fallback too, so it is
  // warned about once and a later call's fallback is not used.
  if (auto it = by_file_.find(file); it != by_file_.end()) return it->second;
  auto text = ShaderLibrary::read(file);
  if (!text) log::warning("MAP shader " + file + " is missing; drawn plain");
  ShaderId s = render_->shader_create(text ? *text : std::string(fallback));
  if (std::string err = render_->shader_error(s); !err.empty())
    log::warning("MAP shader " + file + ": " + err);
  shaders_.push_back(s);
  by_file_[file] = s;
  return s;
}

// Made at the first request and then shared by all water boxes; `textures_` holds it for freeing.
// Without a renderer it stays none.
TextureId Terrain::waves() {
  if (waves_ == TextureId::none && render_) {
    waves_ = render_->texture_create(WaveMap::make());
    textures_.push_back(waves_);
  }
  return waves_;
}

// Must run before make_sea() and show(), which hand `sea` and `ground` to their instances. The
// looks are worked out even without a renderer.
void Terrain::make_ground(const json& head) {
  sea_looks = sea_look(head);
  looks = ground_look(head);
  if (!render_) return;
  // The sea's material is class-wide (the finish cache owns it); this map gives it its look.
  sea = PartLooks::of(render_).sea();
  render_->material_set_param(sea, "tint", Vec3{sea_looks[0], sea_looks[1], sea_looks[2]});
  render_->material_set_param(sea, "clear", sea_looks[3]);
  render_->material_set_param(sea, "shine", sea_looks[4]);

  ground = render_->material_create(shader("land.glsl", kPlainShader));
  materials_.push_back(ground);
  // The table texture has to exist before it is bound on the next line. An empty list gives every
  // layer a brightness of 1.
  set_tables({});
  render_->material_set_param(ground, "tables", tables_);
  render_->material_set_param(ground, "grain", PartLooks::of(render_).grain());
  // The ground pictures come over the next frames; the layers draw in their colours meanwhile.
  if (!looks.files.empty()) spawn(soil(this, looks.files, alive_), &world_);
}

void Terrain::set_tables(const std::vector<float>& mid) {
  // The layer tables: row 0 the looks, row 1 each layer's texture index and that texture's mean
  // brightness (1 until the ground pictures have come).
  TextureData t;
  // Unfiltered floats without sRGB conversion: the texels are data, and blending neighbouring ones
  // would mix the looks and indices of different layers.
  t.format = TextureFormat::rgba32f;
  t.width = LAYERS;
  t.height = 2;
  t.srgb = false;
  t.filter = false;
  t.repeat = false;
  std::vector<float> px(std::size_t(LAYERS) * 2 * 4);
  for (int k = 0; k < LAYERS; ++k) {
    const Float4 l = looks.look[std::size_t(k)];
    float* a = px.data() + std::size_t(k) * 4;
    a[0] = l.x, a[1] = l.y, a[2] = l.z, a[3] = l.w;
    const int index = looks.layer[std::size_t(k)];
    // The rows lie one after the other, so layer k's second texel starts at float (LAYERS + k) *
    // 4.
    float* b = px.data() + std::size_t(LAYERS + k) * 4;
    b[0] = float(index);
    b[1] = index >= 0 && std::size_t(index) < mid.size() ? mid[std::size_t(index)] : 1.0f;
    b[2] = b[3] = 0;
  }
  t.levels.emplace_back(reinterpret_cast<const std::uint8_t*>(px.data()),
                        reinterpret_cast<const std::uint8_t*>(px.data()) + px.size() * 4);
  if (tables_ != TextureId::none) {
    // Updating in place keeps the texture id, so the ground material need not be bound again when
    // the brightnesses arrive.
    render_->texture_update(tables_, std::move(t));
    return;
  }
  tables_ = render_->texture_create(std::move(t));
  textures_.push_back(tables_);
}

// Loads the pictures in two passes, "c" and then "n", each ending in one array texture whose
// places follow `files`, the same numbering as looks.layer. `alive` is passed as its own shared
// copy so that it can still be read after the terrain is gone; `self` must not be used after a
// wait until it has been tested.
Task<void> Terrain::soil(Terrain* self, std::vector<std::string> files,
                         std::shared_ptr<std::atomic<bool>> alive) {
  // An integrated adapter shares its memory with the machine: its colour pictures come smaller.
  const bool igpu = Settings::is_igpu();
  for (const char* side : {"c", "n"}) {
    const bool colour = side[0] == 'c';
    const int edge = GroundPictures::edge(Phone::here(), !colour, igpu);
    // One layer picture on its way: from the shelf when a finished copy is there, else fetched.
    struct Layer {
      std::string store, shelf, bytes;
      bool on_shelf = false;
      bool damaged = false;  // the shelf copy could not be read: deleted, blank this time
      bool shelved = false;  // put on the shelf by this load
      bool decoded = false;
      float mid = GroundPictures::LEAST_MID;
    };
    // Shared with the pool job, which fills in the flags that are read here after the wait.
    auto layers = std::make_shared<std::vector<Layer>>(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
      Layer& l = (*layers)[k];
      l.store = "material/" + files[k] + "_" + side;
      l.shelf = Textures::place_of(l.store, GroundPictures::kind(edge));
      l.on_shelf = !l.shelf.empty() && Textures::shelf.contains(l.shelf);
      if (l.on_shelf) continue;
      // Each fetch is named before it is awaited: an await inside a conditional expression is
      // not safe on every compiler.
      Task<std::string> fetch = picture_bytes ? picture_bytes(l.store) : Assets::bytes(l.store);
      std::string got = co_await std::move(fetch);
      if (!alive->load()) co_return;
      (*layers)[k].bytes = std::move(got);
    }
    auto data = std::make_shared<TextureData>();
    // The setup and folder are read before the job starts, and the job captures copies of them.
    const TextureCook::Setup setup = Textures::setup();
    const std::filesystem::path shelf_dir = Textures::dir();
    std::function<void()> job = [layers, data, edge, colour, setup, shelf_dir] {
      std::vector<GroundPicture> pictures(layers->size());
      for (std::size_t k = 0; k < layers->size(); ++k) {
        Layer& l = (*layers)[k];
        if (l.on_shelf) {
          auto got = Textures::take_down(l.shelf);
          // A shelf copy is used only if it also fits this edge and setup; one that does not is
          // treated like an unreadable one.
          if (got && GroundPictures::fits(*got, edge, setup)) {
            pictures[k] = {std::move(*got), true};
            continue;
          }
          // Deleted, so that the next load fetches the source again.
          std::error_code ec;
          std::filesystem::remove(shelf_dir / l.shelf, ec);
          l.damaged = true;
          pictures[k] = GroundPictures::prepare({}, edge, setup);
          continue;
        }
        pictures[k] = GroundPictures::prepare(
            std::span(reinterpret_cast<const std::uint8_t*>(l.bytes.data()), l.bytes.size()), edge, setup);
        // Swapping with an empty string gives the fetched bytes back at once, where clear() could
        // keep the capacity until all layers are done.
        std::string().swap(l.bytes);
        // Only a decoded picture is put away, so a blank layer never lands on the shelf and its
        // source is fetched again next time.
        if (pictures[k].decoded && !l.shelf.empty()) l.shelved = Textures::put_away(l.shelf, pictures[k].image);
      }
      *data = GroundPictures::array(pictures, colour, setup);
      for (std::size_t k = 0; k < layers->size(); ++k) {
        (*layers)[k].decoded = pictures[k].decoded;
        (*layers)[k].mid = pictures[k].image.mid;
      }
    };
    co_await Assets::work(std::move(job), {}, nullptr, "soil");
    if (!alive->load() || !self->render_ || self->ground == MaterialId::none) co_return;
    // The job only sets flags; the shelf's set of names is changed here, after the wait.
    for (const Layer& l : *layers) {
      if (l.damaged) {
        Textures::shelf.erase(l.shelf);
        log::warning("MAP ground picture " + l.store + " could not be read from the texture shelf; its layer is "
                     "blank this time");
      } else if (!l.decoded) {
        log::warning("MAP ground picture " + l.store + " could not be read; its layer is blank");
      }
      if (l.shelved) Textures::shelf.insert(l.shelf);
    }
    const std::uint64_t start = co_await Assets::turn();
    // Waiting for a turn can outlast the terrain as well, so the flag is tested again before the
    // texture is made.
    if (!alive->load()) co_return;
    const TextureId tex = self->render_->texture_create(std::move(*data));
    if (tex != TextureId::none) {
      self->textures_.push_back(tex);
      self->render_->material_set_param(self->ground, colour ? "ctex" : "ntex", tex);
    }
    // The means come from the colour pictures alone. Their table is written before "pictured" is
    // raised, and "pictured" stays 0 when no texture could be made.
    if (colour) {
      std::vector<float> mid;
      for (const Layer& l : *layers) mid.push_back(l.mid);
      self->set_tables(mid);
      self->render_->material_set_param(self->ground, "pictured", tex != TextureId::none ? 1.0f : 0.0f);
    }
    Assets::took(start);
  }
  // Reached only after both passes; each early return leaves it false.
  self->soil_set = true;
}

// Takes over the cut's arrays and adds the mesh to `meshes`, so the owner of that list must free
// it. The caller keeps the returned instance; none means an empty cut or a failed mesh, with
// nothing left to free.
InstanceId Terrain::sea_piece(RenderServer& rs, LandArrays&& cut, MaterialId material,
                              std::vector<MeshId>& meshes) {
  if (cut.corners.empty()) return InstanceId::none;
  MeshArrays m;
  m.positions = std::move(cut.positions);
  m.indices = std::move(cut.corners);
  const MeshId mesh = rs.mesh_create(std::move(m));
  if (mesh == MeshId::none) return InstanceId::none;
  meshes.push_back(mesh);
  const InstanceId node = rs.instance_create(rs.main_world());
  rs.instance_set_mesh(node, mesh);
  rs.instance_set_material(node, material);
  rs.instance_set_shadow(node, ShadowMode::off);
  return node;
}

// Needs `crew_` for the head and `sea` from make_ground(), so begin() calls it after both are set.
// A piece that cannot be cut is skipped with a warning and the others are still made.
void Terrain::make_sea(const MapHead& parsed, std::string_view bin, const std::vector<LandEntry>& land) {
  const json& h = *crew_->head_json;
  auto list = h.find("sea");
  if (list == h.end()) return;
  const std::vector<LandEntry> pieces = LandCut::entries(*list, "sea");
  for (const LandEntry& e : pieces) {
    std::string why;
    auto cut = LandCut::cut(parsed, bin, e, true, false, &why);
    if (!cut) {
      log::warning("MAP sea piece (" + std::to_string(e.x) + ", " + std::to_string(e.z) +
                   ") is skipped: " + why);
      continue;
    }
    if (!render_) continue;
    const InstanceId node = sea_piece(*render_, std::move(*cut), sea, meshes_);
    if (node != InstanceId::none) sea_nodes.push_back(node);
  }
  if (pieces.empty()) return;
  // The sea floor, measured on the pool without holding the build up.
  auto crew = crew_;
  auto alive = alive_;
  // The lambda takes its values as parameters, not captures: parameters are copied into the
  // coroutine frame, while captures would die with the temporary lambda at the end of this
  // statement.
  spawn(
      [](Terrain* self, std::shared_ptr<Crew> crew, std::vector<LandEntry> land,
         std::vector<LandEntry> pieces, std::shared_ptr<std::atomic<bool>> alive) -> Task<void> {
        auto grid = std::make_shared<std::optional<ShoreGrid>>();
        std::function<void()> job = [grid, crew, land = std::move(land), pieces = std::move(pieces)] {
          *grid = Shore::grid(crew->head, *crew->bin, land, pieces);
        };
        co_await Assets::work(std::move(job), {}, nullptr, "shore");
        if (!alive->load() || !*grid || !self->render_ || self->sea == MaterialId::none) co_return;
        const TextureId tex = self->render_->texture_create(Shore::image(**grid));
        if (tex == TextureId::none) co_return;
        self->textures_.push_back(tex);
        self->render_->material_set_param(self->sea, "ground", tex);
        self->render_->material_set_param(self->sea, "place", (*grid)->place);
        // Tells the destructor to take this texture off the sea material, which lives on after the
        // terrain.
        self->sea_floor_set = true;
      }(this, crew, land, pieces, alive),
      &world_);
}

// Returns false, with no crew made, when the map's directory has no "ln" entry. Otherwise it
// returns true even if some near chunks are not shown yet; rest() brings those.
bool Terrain::begin(std::shared_ptr<const json> head, std::shared_ptr<const std::string> bin,
                    const MapHead& parsed) {
  render_ = world_.render;
  if (!parsed.dir.count("ln")) {
    log::error(std::string("This map has no ground for this client: ") + BAKE_COMMAND);
    return false;
  }
  // Everything the workers read is filled in before the first task is added, since they read it
  // without a lock.
  crew_ = std::make_shared<Crew>();
  Crew& crew = *crew_;
  crew.head_json = head;
  crew.bin = bin;
  crew.head = parsed;
  crew.chunks = LandCut::entries(head->at("land"), "land");
  crew.order = order(crew.chunks, world_.spot);
  crew.results.resize(crew.order.size());
  crew.ready = std::make_unique<std::atomic<bool>[]>(crew.order.size());
  for (std::size_t k = 0; k < crew.order.size(); ++k) crew.ready[k].store(false);

  const int layer = grass_layer(*head);
  const float length = grass_length(*head);
  // Without a Grass layer or a positive length, the options keep their default layer and the grass
  // is not told a look.
  if (layer >= 0 && length > 0) {
    const auto& g = (*head)["ground"][std::size_t(layer)];
    // A channel missing from the layer is read from a null value and so becomes 0.
    Vec3 colour{float(colour_byte(g.size() > 1 ? g[1] : json())),
                float(colour_byte(g.size() > 2 ? g[2] : json())),
                float(colour_byte(g.size() > 3 ? g[3] : json()))};
    if (world_.grass) world_.grass->look({{"Decoration", true}, {"GrassLength", length}}, colour);
    crew.options.grass_layer = layer;
  }
  crew.options.collision = !Bodies::answers;
  crew.options.shields = world_.shields;
  crew.options.native = world_.native;

  for (int w = 0; w < WORKERS && !crew.order.empty(); ++w) {
    std::shared_ptr<Crew> hold = crew_;
    const Pool::TaskId id = Pool::shared().add([hold] { hold->work(); });
    // Only a non-zero id is kept, so `tasks` stays empty if the pool took nothing, and the waits
    // below can tell that no result will come.
    if (id) crew.tasks.push_back(id);
  }

  make_ground(*head);
  make_sea(parsed, *bin, crew.chunks);

  // The slots are sorted by the same distance near() tests, so the near chunks are exactly the
  // first near_count slots.
  for (std::size_t k = 0; k < crew.order.size(); ++k)
    if (near(crew.chunks[crew.order[k]], world_.spot)) ++near_count;
  // One deadline for all near chunks together, not one for each.
  const auto until = std::chrono::steady_clock::now() + near_limit;
  for (std::size_t k = 0; k < std::size_t(near_count); ++k) {
    while (!crew.is_ready(k)) {
      // With no worker running the wait could never end, so that case is handled as a timeout
      // straight away.
      if (std::chrono::steady_clock::now() >= until || crew.tasks.empty()) {
        near_timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (near_timed_out) break;
  }
  if (near_timed_out)
    log::warning("MAP the terrain near the spawn point took longer than " +
                 std::to_string(near_limit.count()) + " ms; the rest comes over the next frames");
  // Stops at the first slot that is not ready, even if later ones are: with slots 0, 1 and 3 done,
  // 0 and 1 are shown and rest() goes on from 2.
  while (next_ < crew.order.size() && next_ < std::size_t(near_count) && crew.is_ready(next_))
    show(crew.results[next_++]);
  shown_by_build = shown;
  return true;
}

Task<void> Terrain::rest() {
  if (!crew_) co_return;
  // A copy of the pointer keeps the results alive across the waits even if cancel() resets
  // `crew_`; comparing the two afterwards shows whether this crew is still the current one.
  std::shared_ptr<Crew> crew = crew_;
  // A terrain replaced or freed while this waits for a frame: nothing of it may be touched.
  const std::shared_ptr<std::atomic<bool>> alive = alive_;
  SceneTree* tree = world_.tree() ? world_.tree() : Assets::tree;
  while (alive->load() && next_ < crew->order.size()) {
    if (world_.gone() || crew_ != crew) co_return;
    if (!crew->is_ready(next_)) {
      if (crew->tasks.empty()) break;  // no worker runs: nothing more can come
      // Without a scene tree there is no frame to wait for, so this blocks the thread in short
      // sleeps until the slot is ready.
      if (!tree) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      co_await tree->wait(0);
      continue;
    }
    // The place moves on before the chunk is shown, so no slot is shown twice.
    const std::size_t k = next_++;
    show(crew->results[k]);
    // Yields after slots 0, 4, 8 and so on, so at most four chunks are shown between two frames.
    if (k % 4 == 0 && tree) co_await tree->wait(0);
  }
  if (alive->load() && crew_ == crew) crew->join();
}

// Uses up the result: the large arrays are moved out or dropped, and the slot is reset at the end
// so that shown chunks do not hold their memory until the crew goes.
void Terrain::show(ChunkResult& r) {
  const LandEntry e = r.entry;
  if (!r.ok) {
    ++skipped;
    log::warning("MAP terrain chunk (" + std::to_string(e.x) + ", " + std::to_string(e.z) +
                 ") is skipped: " + r.why);
    r = {};
    return;
  }
  // Counts shown chunks, not slots, so a skipped chunk leaves no gap in the numbers given to the
  // grass.
  const int index = shown++;
  world_.drawn["land"] = world_.drawn.value("land", 0) + 1;
  if (r.grass && world_.grass) world_.grass->sow(index, std::move(*r.grass));
  if (!r.collision.empty() && world_.batches) {
    Physics& ph = world_.batches->physics();
    const BodyId body = ph.body_create();
    std::vector<std::uint32_t> corners(r.collision.size());
    for (std::size_t k = 0; k < corners.size(); ++k) corners[k] = std::uint32_t(k);
    // If the mesh makes no shape the body is removed at once, so `bodies` holds only bodies that
    // have one.
    if (ph.add_mesh(body, Transform3D{}, r.collision, corners, -1) == ShapeId::none)
      ph.body_remove(body);
    else
      bodies.push_back(body);
  }
  if (render_ && !r.mesh.indices.empty()) {
    const MeshId mesh = render_->mesh_create(std::move(r.mesh));
    if (mesh != MeshId::none) {
      meshes_.push_back(mesh);
      const InstanceId node = render_->instance_create(render_->main_world());
      render_->instance_set_mesh(node, mesh);
      render_->instance_set_material(node, ground);
      render_->instance_set_shadow(node, ShadowMode::off);
      nodes.push_back(node);
      // A cell spans two chunk steps. Flooring the real quotient puts -1 in cell -1, where integer
      // division would give 0 and merge it with chunks 0 and 1.
      if (world_.batches)
        world_.batches->register_cell_node({int(std::floor(e.x / 2.0)), int(std::floor(e.z / 2.0))}, node);
      if (r.shield) {
        const OccluderId o = render_->occluder_create_triangles(render_->main_world(), Transform3D{},
                                                                r.shield->points, r.shield->corners);
        if (o != OccluderId::none) {
          occluders.push_back(o);
          const ViewportId vp = render_->main_viewport();
          // Culling is switched on with the first occluder, unless it is on already or the batches
          // forbid it; the flag makes the destructor undo only what was done here.
          if (!render_->viewport_occlusion_culling(vp) && !(world_.batches && world_.batches->no_culling)) {
            render_->viewport_set_occlusion_culling(vp, true);
            owns_culling_ = true;
          }
        }
      }
    }
  }
  r = {};
}

// Each box is six numbers, its centre and then its size, and becomes one flat grid at the box's
// top. It fetches the renderer itself, so it does not depend on begin().
void Terrain::water(const json& boxes) {
  render_ = world_.render;
  if (!render_ || !boxes.is_array()) return;
  for (const auto& b : boxes) {
    float v[6];
    bool ok = b.is_array() && b.size() >= 6;
    for (int k = 0; ok && k < 6; ++k) {
      auto d = finite(b[std::size_t(k)]);
      ok = d.has_value();
      if (ok) v[k] = float(*d);
    }
    // A height of 0 is allowed and gives a surface at the centre's own height; width and depth
    // must be above 0.
    if (!ok || !(v[3] > 0) || !(v[4] >= 0) || !(v[5] > 0)) {
      log::warning("MAP a water box without a positive, finite size is skipped");
      continue;
    }
    const auto [sx, sz] = subdivisions({v[3], v[4], v[5]});
    MeshArrays m;
    // One more cell than cuts, so even a small box has one cell each way. A box of 30 by 12 has 5
    // and 2 cuts, hence 6 by 3 cells, 28 vertices and 108 indices.
    const int nx = sx + 1, nz = sz + 1;
    for (int j = 0; j <= nz; ++j)
      for (int i = 0; i <= nx; ++i) {
        m.positions.push_back(
            {v[3] * (float(i) / float(nx) - 0.5f), 0, v[5] * (float(j) / float(nz) - 0.5f)});
        m.normals.push_back({0, 1, 0});
        m.uvs.push_back({float(i) / float(nx), float(j) / float(nz)});
      }
    for (int j = 0; j < nz; ++j)
      for (int i = 0; i < nx; ++i) {
        // `a` and `bb` lie on one row, `c` and `d` on the next. With nx = 6, the cell at i = 1, j
        // = 0 has corners 1, 2, 8 and 9, split into two triangles along the line from `a` to `d`.
        const std::uint32_t a = std::uint32_t(j * (nx + 1) + i), bb = a + 1, c = a + std::uint32_t(nx + 1),
                            d = c + 1;
        for (std::uint32_t k : {a, bb, d, a, d, c}) m.indices.push_back(k);
      }
    const MeshId mesh = render_->mesh_create(std::move(m));
    if (mesh == MeshId::none) continue;
    meshes_.push_back(mesh);
    // Every box gets its own material, while the shader behind it is shared through the cache by
    // file name.
    const MaterialId mat =
        render_->material_create(shader(Phone::here() ? "water_phone.glsl" : "water.glsl", kPlainShader));
    materials_.push_back(mat);
    render_->material_set_param(mat, "waves", waves());
    const InstanceId node = render_->instance_create(render_->main_world());
    render_->instance_set_mesh(node, mesh);
    render_->instance_set_material(node, mat);
    render_->instance_set_shadow(node, ShadowMode::off);
    Transform3D t;
    // The grid is centred on its own origin, so the transform places it: a centre height of 10 and
    // a box height of 4 put the surface at 12.
    t.origin = {v[0], v[1] + v[4] / 2, v[2]};
    render_->instance_set_transform(node, t);
    water_nodes.push_back(node);
  }
}

}  // namespace kiv

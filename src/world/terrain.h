#pragma once
// Terrain and sea. The map's "land" entries cut the baked terrain into chunks of 256 × 256 units;
// every chunk becomes a mesh with levels of detail, a collision surface, a grass field and an
// occluder, on two pool workers, nearest chunk to the spawn point first. `begin` blocks until the
// chunks within 420 units of the spawn point are shown (up to a time limit), then the rest are
// shown over the following frames by `rest`. All chunks share one ground material that blends up
// to 24 ground layers. The sea's triangle pieces share one sea material, which also gets the
// sea-floor heights; the water boxes get flat surfaces of their own.
//
// A chunk whose ranges do not fit the map's sections is logged and skipped. Leaving the world
// while chunks are made stops the workers at their next chunk and drops every result; the
// frames of `rest` end with the world node.
//
// Main thread only, except the chunk workers and the sea-floor job, which read the head and the
// bytes (shared, never changed) and write only their own result slots.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/pool.h"
#include "platform/render_types.h"
#include "platform/task.h"
#include "world/grass_beds.h"
#include "world/land_cut.h"
#include "world/land_occluder.h"
#include "world/map_head.h"

namespace kiv {

class World;
class KivBatch;
class RenderServer;
class Physics;
enum class BodyId : std::uint32_t;

// What a worker makes of one chunk; consumed once on the main thread.
struct ChunkResult {
  LandEntry entry;
  bool ok = false;
  std::string why;              // when not ok
  MeshArrays mesh;              // positions, corners, the two byte channels and the levels of detail
  std::vector<Vec3> collision;  // every corner's position in corner order, when collision is made
  std::optional<GrassField> grass;
  std::optional<LandShield> shield;
};

struct ChunkOptions {
  bool collision = false;  // the world makes its own collision
  bool shields = false;    // occluders allowed
  int grass_layer = -1;    // the "Grass" ground layer, or −1
  const KivBatch* native = nullptr;
};

// The ground material's tables: per layer (24), its texture index and look; the texture files.
struct GroundLook {
  std::vector<int> layer;    // 24
  std::vector<Float4> look;  // 24: linear colour × dye, 1 / tile
  std::vector<std::string> files;
  std::vector<std::array<int, 3>> colours;  // the layers' colour bytes, as given
  std::vector<std::string> names;           // the layers' material names
};

class Terrain {
 public:
  static constexpr float NEAR = 420;  // chunks nearer the spawn point are shown by `begin`
  static constexpr int LAYERS = 24;
  static constexpr std::size_t LOD_CORNERS = 900;  // more corners get levels of detail
  static constexpr std::array<float, 3> LOD_SIZES = {0.22f, 0.45f, 0.85f};
  static constexpr std::array<float, 3> LOD_ERRORS = {10, 22, 44};
  static constexpr float GRASS_LENGTH = 0.35f;
  static constexpr int WORKERS = 2;
  static constexpr const char* BAKE_COMMAND = "kiv-bake --ground";
  // The longest `begin` blocks for the near chunks; the rest then come over the frames.
  static constexpr std::chrono::milliseconds NEAR_LIMIT{15000};

  explicit Terrain(World& world);
  ~Terrain();
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;

  // One cut sea piece drawn in `material` without shadows, its mesh kept in `meshes`; none for an
  // empty piece or a mesh the renderer refuses. The phone map makes its sea the same way.
  static InstanceId sea_piece(RenderServer& rs, LandArrays&& cut, MaterialId material,
                              std::vector<MeshId>& meshes);

  // ---- Pure rules ----
  // Chunk indices ordered by the distance of their centres from the spawn point, nearest first.
  static std::vector<std::size_t> order(const std::vector<LandEntry>& chunks, Vec3 spot);
  static bool near(const LandEntry& chunk, Vec3 spot);
  // One chunk, as a worker makes it.
  static ChunkResult make_chunk(const MapHead& head, std::string_view bin, const LandEntry& entry,
                                const ChunkOptions& options);
  // The ground layers' tables from the head ("ground", "soil", "looks"."land" over "looks"."mats").
  static GroundLook ground_look(const nlohmann::json& head);
  // "looks"."sea" as [red, green, blue, clear, shine], with its defaults.
  static std::array<float, 5> sea_look(const nlohmann::json& head);
  // The grass layer (index of "Grass" in the ground names, or −1) and the grass length.
  static int grass_layer(const nlohmann::json& head);
  static float grass_length(const nlohmann::json& head);
  // Subdivisions of a water box's surface along x and z.
  static std::array<int, 2> subdivisions(Vec3 size);

  // ---- Building ----
  // Starts the chunk workers, makes the ground and sea materials, the sea pieces and the sea
  // floor, and shows the near chunks. False (logged) when the map has no "ln" section: then no
  // terrain and no sea.
  bool begin(std::shared_ptr<const nlohmann::json> head, std::shared_ptr<const std::string> bin,
             const MapHead& parsed);
  // Shows the remaining chunks over the following frames and waits for the workers.
  Task<void> rest();
  // The flat surfaces of the water boxes.
  void water(const nlohmann::json& boxes);
  // Stops the workers at their next chunk and drops every result not shown yet.
  void cancel();
  // Every material this terrain draws with (ground, sea, water surfaces), for the shader warm-up.
  std::vector<MaterialId> made() const;

  // ---- State, for tools and tests ----
  // Where the ground pictures come from (a store name in, its bytes or nothing out); the content
  // store when not set. Tests answer from memory.
  static inline std::function<Task<std::string>(std::string name)> picture_bytes;
  // The limit each build's wait for the near chunks takes; tests shorten it.
  static inline std::chrono::milliseconds near_wait = NEAR_LIMIT;
  std::chrono::milliseconds near_limit = near_wait;
  int near_count = 0;      // near chunks
  int shown = 0;           // chunks shown
  int shown_by_build = 0;  // chunks shown when `begin` returned
  int skipped = 0;         // chunks whose ranges did not fit
  bool near_timed_out = false;
  std::vector<InstanceId> nodes;  // chunk nodes
  std::vector<InstanceId> sea_nodes;
  std::vector<InstanceId> water_nodes;
  std::vector<OccluderId> occluders;
  std::vector<BodyId> bodies;
  MaterialId ground{}, sea{};
  GroundLook looks;
  std::array<float, 5> sea_looks{};
  bool sea_floor_set = false;
  bool soil_set = false;  // the ground pictures have come (both sides)

 private:
  struct Crew;
  void show(ChunkResult& result);
  void make_ground(const nlohmann::json& head);
  void make_sea(const MapHead& parsed, std::string_view bin, const std::vector<LandEntry>& land);
  // Loads the layers' texture files into the ground material's "ctex" and "ntex" arrays.
  static Task<void> soil(Terrain* self, std::vector<std::string> files,
                         std::shared_ptr<std::atomic<bool>> alive);
  void set_tables(const std::vector<float>& mid);
  ShaderId shader(const std::string& file, const char* fallback);
  TextureId waves();

  World& world_;
  RenderServer* render_ = nullptr;
  std::shared_ptr<Crew> crew_;
  std::size_t next_ = 0;  // in the crew's order: the next chunk to show
  std::vector<ShaderId> shaders_;
  std::map<std::string, ShaderId> by_file_;
  std::vector<MaterialId> materials_;
  std::vector<MeshId> meshes_;
  std::vector<TextureId> textures_;
  TextureId waves_{};
  TextureId tables_{};
  bool owns_culling_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace kiv

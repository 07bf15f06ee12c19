#pragma once
// The phone map. On phones a map of more than FEW parts is not laid out from its rows: it is
// drawn from the prebaked cells the game server offers under "/phone/" (world/phone_cell.h),
// a quadtree of four levels whose finest cells are drawn near the eye and coarser ones farther
// off, a few loading at a time on the worker pool. A map of FEW parts or fewer is built exactly
// as `World` builds it, and every operation then goes straight to `World`.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/render_types.h"
#include "world/map_head.h"
#include "world/phone_cell.h"
#include "world/world.h"

namespace kiv {

class Near : public World {
 public:
  static constexpr int FEW = 8000;       // parts at or below which the map is a plain World
  static constexpr int LEVELS = 4;       // quadtree levels 0 (finest) to 3
  static constexpr double SPLIT = 0.75;  // split nearer than side × SPLIT × reach
  static constexpr double KEEP = 4.0;    // seconds an unwanted cell is kept
  static constexpr int AT_ONCE = 3;      // cell loads in flight at most
  static constexpr double SIGHT = 1400;  // farthest distance a cell is drawn at
  static constexpr double STEP = 0.25;   // seconds between quadtree steps
  // Printed when the server has no cells, after "This server has no map for phones: ".
  static constexpr const char* BAKE = "start kiv-testserver with --cells, or bake them with its cell baker";

  struct Cell {
    std::string key;
    int level = 0;
    std::vector<InstanceId> node;  // one instance per surface; empty for none
    std::vector<MeshId> meshes;
    bool loaded = false;
    bool loading = false;
    double wanted = 0;  // seconds, when a step last wanted it
    bool shown = false;
    bool stale = false;
    double distance = 0;
  };

  Near();
  ~Near() override;

  using World::build;
  Task<void> build(std::shared_ptr<const nlohmann::json> head,
                   std::shared_ptr<const std::string> rows) override;
  int left(double d) const override;
  void hide_row(int row) override;
  void show_row(int row) override;
  void see(float f) override;
  // For the phone diagnostics: "squares" (loaded cells per level), "shown", "waiting", "hidden".
  nlohmann::json state() const;

  void process(double dt) override;

  // Seams: the time in seconds (the clock by default), the eye (the main viewport's camera, or
  // none without one) and whether the server's welcome has arrived (the main node's).
  std::function<double()> now;
  std::function<std::optional<Vec3>()> eye;
  std::function<bool()> welcomed;

  bool plain = false;
  std::optional<PhoneIndex> index;
  double side = 0;
  // (level, x, y) → the cell's key, or "" for a square with no file of its own but files below.
  std::map<CellSquare, std::string> known;
  std::map<CellSquare, std::shared_ptr<Cell>> cells;
  std::vector<float> floats;  // x and z of every map row (its "F" floats 0 and 2), to find its cells
  std::unordered_set<int> hidden;
  std::array<MaterialId, 4> mats{};
  int busy = 0;
  std::vector<std::pair<double, CellSquare>> queue;
  double late = 0;
  std::optional<Vec3> last;
  bool ready_ = false;
  bool failed = false;  // the index could not be read: nothing is drawn, `left` stays 1

  // One quadtree step at the given eye and time (the per-frame callback calls it).
  void step(Vec3 at, double t);
  // The ground-plane distance from a point to the nearest point of a square, 0 inside.
  double distance(CellSquare s, Vec3 at) const;

 private:
  Task<void> read_index();
  Task<void> load(CellSquare sq, std::shared_ptr<Cell> cell);
  void visit(CellSquare s, Vec3 at, double t);
  void request(CellSquare s, double d, double t);
  void mark_stale(int row);
  void free_node(Cell& c);
  void make_mats(const std::vector<TextureId>& pics);
  void draw_sea_from(const MapHead& parsed, std::string_view bin);

  std::vector<TextureId> textures_;
  std::vector<ShaderId> shaders_;
  std::vector<InstanceId> sea_;
  std::vector<MeshId> sea_meshes_;
};

}  // namespace kiv

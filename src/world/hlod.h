#pragma once
// The desktop far field: beyond the full batches a large map draws levels 2 and 3 of its prebaked
// cells (world/phone_cell.h), and the world hides its own nodes of every 512 square a drawn far
// cell covers. A node under the world, set up only when `World::wants_far_field` holds; it needs
// cells baked with a level-0 side of 128 (level-2 cells of 512, level-3 cells of 1024).
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/node.h"
#include "platform/render_types.h"
#include "platform/task.h"
#include "world/batches.h"
#include "world/phone_cell.h"

namespace kiv {

class World;

class Hlod : public Node3D {
 public:
  static constexpr double SIDE = 512;       // side of a level-2 cell; level 3 is twice as wide
  static constexpr double NEAR_BASE = 304;  // level-2 cells drawn beyond this × reach
  static constexpr double FAR_BASE = 900;   // level-3 cells drawn beyond this × reach
  static constexpr double HYST = 48;        // start this much beyond a threshold, stop at it
  static constexpr double PREFETCH = 128;   // band past the level-3 threshold that fetches children
  static constexpr double SIGHT = 4096;     // farthest distance a far cell is considered at
  static constexpr double KEEP = 12;        // seconds a hidden, idle cell is kept
  static constexpr int AT_ONCE = 3;         // cell loads in flight at most
  static constexpr double STEP = 0.2;       // seconds between steps
  static constexpr double JUMP = 64;        // an eye jump this long steps at once
  static constexpr int PICS_BATCH = 16;     // cut-out picture layers made at start

  struct Cell {
    std::string key;
    int level = 2;
    CellKey coord;
    std::vector<InstanceId> node;
    std::vector<MeshId> meshes;
    std::set<int> rows;
    int max_layer = 0;
    bool loaded = false;
    bool loading = false;
    double wanted = 0;
    bool shown = false;
    bool stale = false;
    double distance = 0;
  };
  using Square = std::array<int, 3>;  // level, x, z

  Hlod();
  ~Hlod() override;

  // Reads the index and starts stepping; quietly stays off without cells of levels 2 or 3.
  Task<void> setup(World* world);
  // The world hid or showed a row: the cells naming it reload with it cut out, or back.
  void stale_row(int row);
  // "ready", "c2" and "c3" ([shown, loaded]), "masked", "pics1_layers", "waiting".
  nlohmann::json state() const;
  void process(double dt) override;
  void exit_tree() override { gone_ = true; }
  void enter_tree() override { gone_ = false; }

  // One step at this eye and time.
  void step(Vec3 eye, double t);
  // Reads an index already parsed; false when it has no level-2 or level-3 cells.
  bool take_index(PhoneIndex idx);
  // Makes the four materials once (the world's shader warm-up asks early, so that their programs
  // are ready before the first far cell shows).
  void ensure_mats();
  // Grows the cut-out pictures to `w` layers of the index's second picture file, made on the
  // worker pool; a warming under way takes the raised want with it.
  Task<void> warm_pics(int w);

  // Seams: the time in seconds, and the eye (the main viewport's camera, none without one).
  std::function<double()> now;
  std::function<std::optional<Vec3>()> eye;
  // Seam: the game server's files (the index, the cells, the pictures).
  std::function<Task<std::string>(std::string)> fetch;

  World* world = nullptr;
  std::optional<PhoneIndex> index;
  std::map<std::pair<int, int>, std::string> has_c2, has_c3;
  std::map<Square, std::shared_ptr<Cell>> cells;
  std::unordered_set<int> gone_snap;
  std::int64_t gone_ver = -1;
  std::set<CellKey> active_hlod;
  std::array<MaterialId, 4> mats{};
  TextureId holes_tex = TextureId::none;
  // The picture file's bytes, kept until every layer is made (shared with the decoding job).
  std::shared_ptr<const std::string> pics_raw;
  PhonePicture pics_meta;  // layers, edge and format of that file
  int pics_layers = 0;     // layers made so far
  bool pics_loading = false;
  int pics_want = PICS_BATCH;
  std::vector<std::pair<double, Square>> queue;
  int busy = 0;
  double timer = 0;
  std::optional<Vec3> last_eye;
  bool ready_ = false;

 private:
  void request(const Square& s, double d, double t);
  Task<void> load(Square s, std::shared_ptr<Cell> cell);
  void free_node(Cell& c);
  double distance(const Square& s, Vec3 at) const;

  std::vector<ShaderId> shaders_;
  bool gone_ = false;
  bool pics_broken_ = false;  // the picture file could not be read: no more warming
};

}  // namespace kiv

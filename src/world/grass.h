#pragma once
// Terrain grass: blades planted on the ground's grass-covered triangles in 32 × 32 beds. Each
// bed near the eye is planted once on a worker and drawn as one instanced batch; density, draw
// distance and blade shape fall off with distance and with the quality tier.
//
// The terrain build hands the node each chunk's beds (`sow`) as the chunk is shown, and the map's
// grass look once (`look`). A bed that two chunks feed keeps both shares. Every 0.15 s the scan
// starts planting the wanted beds nearest first, at most 24 at a time; one planted bed is drawn
// per frame. Main thread only, except planting, which works on its own copy of a bed.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "platform/node.h"
#include "platform/pool.h"
#include "platform/render_types.h"
#include "world/grass_beds.h"

namespace kiv {

class RenderServer;

class Grass : public Node3D {
 public:
  static constexpr int GROWING = 24;         // beds planted at once
  static constexpr double SCAN = 0.15;       // seconds between scans
  static constexpr float MID_SLACK = 22.4f;  // 0.7 × a bed's side

  Grass();
  ~Grass() override;

  // Where beds are drawn; set by the world's build. Null draws nothing but keeps the bed states.
  void attach(RenderServer* render, WorldId world);

  // The map's grass look: "Decoration" (false when absent) and "GrassLength" (0.7 when absent),
  // and the colour of its "Grass" ground layer (0 to 255 each). Clears the beds.
  void look(const nlohmann::json& props, Vec3 colour);
  // One chunk's beds, shown now. `chunk` names the chunk, so that a bed fed by two chunks keeps
  // both shares while a chunk sown again replaces only its own.
  void sow(int chunk, GrassField beds);
  // Clamped to −1 … 9 (−1: off); a new tier clears the beds.
  void set_tier(int t);
  // The blades' material, made now when it is not yet (the shader warm-up draws it early);
  // none while no renderer is attached.
  MaterialId material();
  // Beds wanted at the last scan that found no free slot, plus the beds growing.
  int want_left() const;
  // The eye the scan measures from; by default the main viewport's camera, none without one.
  std::function<std::optional<Vec3>()> eye;

  void process(double dt) override;
  void exit_tree() override;

  // ---- State, for tools and tests ----
  struct Bed {
    bool empty = false;  // planted, grew no blade
    BatchId batch{};
    InstanceId node{};
    std::vector<float> rows;
    Aabb bounds;
    bool flat = false;
    int shown = 0;
  };
  std::map<BedKey, std::map<int, std::vector<GrassTri>>> fields;
  std::map<BedKey, Bed> beds;
  std::set<BedKey> growing;
  int tier = 7;
  bool on = true;
  float length = 0.7f;
  int left = 0;
  double wait = 0;
  MaterialId material() const { return mat_; }

 private:
  struct Planted {
    BedKey key;
    std::vector<float> rows;
    Aabb bounds;
    int tier = 0;
  };
  struct Inbox {
    std::mutex planted_mutex;  // guards `planted`
    std::vector<Planted> planted;
  };
  void clear();
  void grow(double dt);
  void show_beds(bool visible);
  void scan(Vec3 eye);
  void reap();
  void draw_one();
  void drop(Bed& bed);
  void set_mesh(Bed& bed, bool flat);
  void make_shared_objects();

  RenderServer* render_ = nullptr;
  WorldId world_{};
  MaterialId mat_{};
  ShaderId shader_{};
  MeshId tuft_{}, plain_{};
  Vec3 colour_{0.3f, 0.55f, 0.2f};
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::deque<Planted> ready_;
  std::vector<Pool::TaskId> tasks_;
  bool shown_ = true;  // the beds follow the node's visibility
};

}  // namespace kiv

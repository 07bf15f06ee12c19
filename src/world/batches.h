#pragma once
// The static map as drawn: one instanced mesh batch per fetched batch set, registered in 512-unit
// cells that the far field can mask, occluders inside large opaque boxes, static collision in
// 64-unit blocks, and for every row the list of instances that draw it, so that a static part can
// be hidden while a live copy of it shows, shown again, or lent back while the copy still loads.
//
// A row's state is the pair (hidden, lent): drawn when not hidden or when lent; colliding exactly
// when not hidden. Row operations on rows without drawn instances (not fetched yet, invisible, or
// past the map's count) only change the marks; instances made later honour them.
//
// Everything here runs on the main thread. With no render server (null) only the marks, links and
// collision are kept, which is what a headless build without a renderer needs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/math.h"
#include "platform/physics.h"
#include "world/batch_set.h"

namespace kiv {

class RenderServer;
// Render-world handles (platform/render_types.h), declared here so that this header stays light.
enum class MeshId : std::uint32_t;
enum class MaterialId : std::uint32_t;
enum class BatchId : std::uint32_t;
enum class InstanceId : std::uint32_t;
enum class WorldId : std::uint32_t;
enum class ViewportId : std::uint32_t;
enum class OccluderId : std::uint32_t;

// Side of a drawing cell, and of a collision block.
inline constexpr int CELL_SIDE = 512;
inline constexpr int BLOCK = 64;

struct CellKey {
  int x = 0;
  int z = 0;
  auto operator<=>(const CellKey&) const = default;
};

// The cell of a position: floor(x / side), floor(z / side).
CellKey cell_of(Vec3 p, int side = CELL_SIDE);

class Batches {
 public:
  // `render` null keeps no drawing state. Batch nodes are made in `world` (the render server's
  // main world when none).
  explicit Batches(RenderServer* render, WorldId world = WorldId{});
  // Frees every batch, node and occluder, and gives back occlusion culling if it was taken.
  ~Batches();
  Batches(const Batches&) = delete;
  Batches& operator=(const Batches&) = delete;

  // ---- Setup at build ----
  // Occluders allowed (not on phones, not headless).
  bool shields = false;
  // The view reach factor of the environment; visibility range ends are far × reach + half
  // diagonal.
  float reach = 1;
  // The indoor-reflection render layer, added to every batch node's layers.
  std::uint32_t room_layer = 0;
  // The viewport whose occlusion culling the occluders switch on (the main one when none).
  ViewportId viewport{};
  // The environment's sample mode says "no-culling": occluders never switch culling on.
  bool no_culling = false;
  // Told of every change of a row's hidden mark (the far field's stale_row).
  std::function<void(int row)> stale_row;
  // The map's row count: `chain` covers at least this many rows, and instances of rows past it
  // take no link.
  void set_count(int count);

  // ---- Batches (streaming) ----
  // Makes the batch of one fetched batch set: `entries` its instances, `mesh` the shape's mesh,
  // `rows` their GPU instance rows (20 floats per entry), `material` the finish's material.
  // Rows that disagree with the entries make no batch (logged).
  void batch(const BatchKey& key, const std::vector<Instance>& entries, MeshId mesh,
             std::span<const float> rows, MaterialId material = MaterialId{});

  // ---- Rows (the replicated scene and the place runtime) ----
  void hide_row(int r);
  void show_row(int r);
  void lend(int r);
  void paid(int r);
  bool is_hidden(int r) const { return hidden_.count(r) != 0; }
  bool is_lent(int r) const { return lent_.count(r) != 0; }
  const std::set<int>& hidden() const { return hidden_; }
  std::uint64_t hidden_ver() const { return hidden_ver_; }

  // ---- Cells (terrain chunks and the far field) ----
  void register_cell_node(CellKey cell, InstanceId node);
  void set_hlod_cell(CellKey cell, bool masked);
  bool hlod_masked(CellKey cell) const { return masked_.count(cell) != 0; }

  // ---- Occluders ----
  // Shows each occluder group exactly when the eye is near enough its batch; skipped until the
  // eye has moved 32 units since the last update.
  void update_shields(Vec3 eye);
  // A new view reach: every ranged batch ends at far × f + its half diagonal, the small parts'
  // batches cast shadows only at full reach, and the occluders are checked again next time.
  void set_reach(float f);
  bool has_shield_groups() const { return !shield_groups_.empty(); }

  // ---- Collision (while sorting) ----
  // The static collider of one row: `family` is the row's shape family (box, ball, cyl, wedge,
  // corner); rows must come in ascending order.
  void collide(int row, const std::string& family, Vec3 position, Quat rotation, Vec3 size);
  // Room for `shapes` colliders in a block that has none yet, before they are made.
  void expect_block(CellKey block, int shapes);
  Physics& physics() { return physics_; }

  // ---- Questions ----
  // Distance from a to the first solid surface on the segment a..b, or -1 when nothing is hit.
  float ray(Vec3 a, Vec3 b) const;

  // ---- What was made, for the far field, the environment, tools and tests ----
  struct Range {
    InstanceId node;
    float far = 0;
    float half_diagonal = 0;
  };
  struct Counts {
    int batches = 0;
    int parts = 0;
  };
  const Counts& drawn() const { return drawn_; }
  const std::vector<Range>& ranges() const { return ranges_; }
  const std::vector<InstanceId>& tiny_shadows() const { return tiny_shadows_; }
  const std::vector<InstanceId>& small_shadows() const { return small_shadows_; }
  const std::map<CellKey, std::vector<InstanceId>>& cell_nodes() const { return cell_nodes_; }
  // The batch buffers in creation order, and the node drawing each.
  const std::vector<BatchId>& mms() const { return mms_; }
  const std::vector<InstanceId>& nodes() const { return nodes_; }
  // The batch node and instance index of every link of a row, newest first.
  std::vector<std::pair<BatchId, int>> instances_of(int r) const;
  // The occluder of a link's instance, if it has one.
  std::optional<OccluderId> shield_of(int link) const;
  int links() const { return int(links_.size()); }
  const std::vector<int>& solid() const { return solid_; }
  bool owns_culling() const { return owns_culling_; }

 private:
  struct Group;
  void vanish(int k);
  void unwipe(int k);
  void wipe(int r);
  void grow_chain(int r);
  void shield(int k, std::size_t batch, const Transform3D& at, Vec3 size);
  void set_collision(int r, bool on);
  void refresh_shields(std::size_t batch);
  bool shield_visible(int k) const;

  RenderServer* render_;
  WorldId world_;
  Physics physics_;

  Counts drawn_;
  std::vector<Range> ranges_;
  std::vector<InstanceId> tiny_shadows_;
  std::vector<InstanceId> small_shadows_;
  std::map<CellKey, std::vector<InstanceId>> cell_nodes_;
  std::set<CellKey> masked_;

  std::vector<int> links_;   // previous link of the same row, -1 at the end
  std::vector<int> spots_;   // instance index in its batch
  std::vector<int> sheets_;  // index of its batch in mms_
  std::vector<BatchId> mms_;
  std::vector<InstanceId> nodes_;  // the colour node of each batch, by mms_ index
  std::vector<InstanceId> twins_;  // the shadow-only node of each batch, or none
  std::vector<int> chain_;         // newest link by row, -1 for none
  int count_ = 0;
  std::unordered_map<int, Transform3D> were_;
  std::set<int> hidden_;
  std::uint64_t hidden_ver_ = 0;
  std::set<int> lent_;

  std::unordered_map<int, OccluderId> shield_by_link_;
  std::vector<std::unique_ptr<Group>> groups_;        // every occluder group
  std::unordered_map<std::size_t, Group*> group_of_;  // by batch index
  std::vector<Group*> shield_groups_;                 // groups under batches with a range end
  std::unordered_map<std::uint32_t, std::size_t> sheet_of_node_;
  std::optional<Vec3> shield_eye_;  // none forces the next update
  bool owns_culling_ = false;

  std::map<CellKey, BodyId> blocks_;
  std::optional<std::pair<CellKey, BodyId>> last_block_;  // rows in a run mostly share a block
  std::vector<int> solid_;
  std::vector<ShapeId> shapes_;

};

}  // namespace kiv

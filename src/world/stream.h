#pragma once
// Streaming the static map in by distance. The world's items are measured against the eye on the
// worker pool, sorted nearest first and fetched a bounded number at a time: an item's mesh comes
// through the content layer, its GPU instance rows are computed on the pool, and its batches are
// made on the main thread within the frame budget. Every item is drawn once and stays; distance
// only orders the work and the priority of its downloads.
//
// Main thread only, except the measuring and instance-row jobs, which work on copies and shared
// read-only sets.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets.h"
#include "platform/math.h"
#include "platform/task.h"
#include "world/batch_set.h"
#include "world/item.h"

namespace kiv {

class World;
class KivBatch;
struct AssetMesh;

class Stream {
 public:
  static constexpr int LOADING_FLIGHT = 256;  // fetches in flight while the content layer hurries
  static constexpr int PLAYING_FLIGHT = 48;   // and afterwards
  static constexpr int TOP_UP = 24;           // while loading, feed again only below this many
  static constexpr float MOVED = 48;          // re-measure once the eye has moved this far
  static constexpr float TURNED = 0.5f;       // or its direction's dot with the last is at most this
  static constexpr float BEHIND = 24;         // nearer than this nothing counts as behind
  static constexpr int FOREST = 100;          // meshes drawn more often get forest levels of detail
  static constexpr int SQUARE = 256;          // side of the squares a forest mesh's batches split into

  explicit Stream(World& world);

  // ---- Pure rules ----
  // Groups batch sets into items: one per primitive set, one per mesh shape, in the order of
  // their first set.
  static std::vector<ItemPtr> group(BatchSet sets);
  // The distance of an instance at `position` with `size` from an eye looking along `ahead`.
  static float distance(Vec3 position, Vec3 size, Vec3 eye, Vec3 ahead);
  // Every item's distance (at least 1) and every finish's nearest distance over its sets.
  struct Measured {
    Vec3 eye, ahead;  // where from
    std::vector<float> d;
    std::map<std::string, float> finishes;
  };
  static Measured measure(const std::vector<ItemPtr>& items, Vec3 eye, Vec3 ahead);
  // The content layer's picture keys a finish loads, whose waiting loads follow its distance.
  static std::vector<std::string> picture_keys(const std::string& finish);
  // A forest mesh's sets split by 256-unit squares of their instances' positions.
  static std::vector<std::pair<BatchKey, std::vector<Instance>>> squares(
      const std::vector<std::pair<BatchKey, std::vector<Instance>>>& sets);
  // The instance height a mesh item's forest levels are scaled to: the median size y (at least
  // 0.001, negative for "*m" shapes) when there are more than 100 instances, else 0.
  static double world_tall(const Item& item);

  // ---- Streaming ----
  // Build's last streaming step: measures every item from the eye, settles with the first-time
  // prefetch and starts feeding. Resumes once feeding has begun.
  Task<void> begin();
  // Re-measures when the eye has moved or turned enough and no measuring runs.
  void look_again();
  // Starts fetches nearest first up to the limit in flight.
  void feed();
  // Items still waiting (in flight included) whose distance is at most d.
  int left(double d) const;

  // ---- Seams (tests replace them) ----
  using MeshLoader =
      std::function<Task<std::shared_ptr<AssetMesh>>(std::string name, bool forest, double d, double tall)>;
  MeshLoader load_mesh;
  std::function<void(std::vector<Assets::AheadItem>&)> prefetch;

  // ---- State ----
  std::size_t next_batch = 0;  // feeding walks down `items` from here
  int flying = 0;              // fetches in flight
  bool feeding = false;
  bool measuring = false;
  std::map<std::string, float> looks_at;  // finish → nearest distance of its instances
  Vec3 measured{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                std::numeric_limits<float>::infinity()};
  Vec3 facing;
  int fetches = 0;           // fetches started, for tools and tests
  std::uint64_t looked = 0;  // entries of `items` looked at to take finished items out, for tests
  std::uint64_t began = 0;   // microseconds at which the build began, for the settled line
  bool settled = false;      // every item is drawn (or dropped)

 private:
  Task<void> remeasure();
  Task<Measured> measure_on_pool();
  void settle(const Measured& m, bool first);
  Task<void> fetch(ItemPtr item);
  // The item is drawn or dropped: it leaves the list and feeding goes on.
  void finished(const ItemPtr& item);

  World& world_;
  // Meshes the batches draw with; the cache's sweep frees only what nothing else holds.
  std::vector<std::shared_ptr<AssetMesh>> kept_;
};

}  // namespace kiv

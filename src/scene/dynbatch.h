#pragma once
// Moving-part batches: like live parts (the same mesh, material, shadow flag and layers, in the
// same group) drawn by one instanced batch and one draw call per bucket. A bucket is drawn as a
// batch only from MIN_BATCH parts; below that its parts are drawn alone by the tree, which this
// module asks through two callbacks: `solo` (draw this part alone again) and `demote` (stop
// drawing it alone, the batch draws it).
//
// Who calls it: the replicated tree owns one, offers each drawable world part through part
// drawing (`put`), moves parts (`move_part`), regroups them (`set_group`) and removes them. The
// batches are flushed at the end of the tree's frame and once more by a render-server hook just
// before each frame is drawn.
//
// What it never does: it keeps no raw pointer to a node that someone else frees. A bucket's
// parent is held by a handle that knows when its node is gone (it then counts as the identity
// outside the scene). The callbacks may re-enter this object (a part drawn alone may be offered
// again at once): every walk that calls out walks a copy of ids taken after the state is settled.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/math.h"
#include "platform/render_server.h"
#include "platform/render_types.h"
#include "platform/signal.h"

namespace kiv {

class Node3D;

class DynBatch {
 public:
  using Id = std::int64_t;
  static constexpr int MIN_BATCH = 3;
  static constexpr int PLAIN = 12;     // floats per plain slot: the 3 × 4 transform
  static constexpr int COLOURED = 20;  // and the colour and four custom numbers

  // A node held without owning it: `get` answers null once the node is gone.
  struct NodeRef {
    Node3D* node = nullptr;
    LifetimeRef life;
    NodeRef() = default;
    explicit NodeRef(Node3D* n);
    Node3D* get() const;
    bool operator==(const NodeRef& o) const { return get() == o.get(); }
  };

  // What the tree offers for one part.
  struct Offer {
    Id id = 0;
    std::string group;
    Node3D* parent = nullptr;
    std::string mesh_key;
    MeshId mesh{};
    std::string mat_key;
    MaterialId mat{};
    bool colored = true;
    std::uint32_t layers = 1;
    bool shadow = true;
    Transform3D part_xf;
    Transform3D local_xf;
    Float4 color{1, 1, 1, 1};
    Float4 custom{};
  };

  struct Bucket;
  struct Entry {
    Id id = 0;
    std::string sub_key, key, group;
    NodeRef parent;
    MeshId mesh{};
    MaterialId mat{};
    bool colored = true;
    std::uint32_t layers = 1;
    bool shadow = true;
    Transform3D part_xf, local_xf;
    Float4 color{}, custom{};
    Bucket* bucket = nullptr;  // owned by this object, cleared before the bucket goes
    int idx = -1;
    bool demoted = false;
  };

  struct Bucket {
    std::string key, group;
    NodeRef parent;
    MeshId mesh{};
    MaterialId mat{};
    bool colored = true;
    std::uint32_t layers = 1;
    bool shadow = true;
    std::vector<Entry*> entries;  // slot order
    BatchId batch{};
    InstanceId instance{};
    int cap = 0;
    std::vector<float> buf;
    bool buf_dirty = false;
    Transform3D parent_xf;
    bool had_xform = false;
    bool queued = false;  // its key is in the pending set
    int stride() const { return colored ? COLOURED : PLAIN; }
  };

  struct Stats {
    int buckets = 0;  // buckets with a batch
    int parts = 0;    // entries in them
    int pending = 0;  // entries of buckets without a batch
    int total = 0;
  };

  // `host` is the tree node: batches draw in its world while it is in the scene.
  DynBatch(Node3D* host, RenderServer* rs, std::function<void(Id)> solo_cb, std::function<void(Id)> demote_cb);
  ~DynBatch();
  DynBatch(const DynBatch&) = delete;
  DynBatch& operator=(const DynBatch&) = delete;

  // KIV_DYNBATCH is not "0".
  static bool enabled();

  // Offers or re-offers a part; true when a batch draws it (its bucket holds MIN_BATCH or more),
  // false when the caller must draw it alone (it keeps its entry all the same).
  bool put(const Offer& o);
  void move_part(Id id, const Transform3D& part_xf);
  void set_group(Id id, const std::string& group, Node3D* parent, const Transform3D& part_xf);
  void remove(Id id);

  bool has(Id id) const { return entries_.count(id) != 0; }
  bool is_active(Id id) const;
  std::optional<Transform3D> part_xf(Id id) const;
  // The mesh and its global transform (parent × part × local), for the developer tools.
  std::optional<std::pair<MeshId, Transform3D>> mesh_and_global(Id id) const;
  const Entry* entry(Id id) const;
  const Bucket* bucket(const std::string& key) const;

  void flush();
  // Frees every batch without drawing parts alone and forgets every entry and bucket.
  void clear();
  // Detaches the pre-draw hook and frees everything; a second call does nothing.
  void dispose();
  Stats stats() const;

  // Materials for batched parts: the static map's shared finishes ("", a library or cloth name,
  // "Neon") when one-sided, their shared two-sided forms otherwise; glassy parts take the plain
  // finish reflecting `GLASSY`.
  MaterialId part_mat(bool double_sided, bool glassy);
  MaterialId real_mat(const std::string& name, bool double_sided);
  MaterialId neon_mat(bool double_sided);
  // The material of a material key of part drawing ("P:", "R:", "N:"), or none.
  MaterialId mat_for(const std::string& mat_key);

 private:
  bool attach(Entry& e);
  void detach(Entry& e, bool keep);
  void free_batch(Bucket& b, bool solo);
  void free_bucket(const std::string& key);
  void write_slot(Bucket& b, int i);
  void clear_slot(Bucket& b, int i);
  void clear_tail(Bucket& b, int from);
  void flush_bucket(Bucket& b, WorldId world);
  void send_parent(Bucket& b);
  void queue(Bucket& b);
  void call_solo(std::vector<Id> ids);
  void call_demote(std::vector<Id> ids);
  Transform3D parent_global(const Bucket& b) const;

  NodeRef host_;
  RenderServer* rs_;
  std::function<void(Id)> solo_cb_, demote_cb_;
  std::unordered_map<Id, std::unique_ptr<Entry>> entries_;
  std::unordered_map<std::string, std::unique_ptr<Bucket>> buckets_;
  std::set<std::string> pending_;            // bucket keys to flush
  std::set<std::string> active_assemblies_;  // keys of buckets whose parent is an assembly node
  RenderServer::HookId hook_ = 0;
  bool disposed_ = false;
};

}  // namespace kiv

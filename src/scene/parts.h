#pragma once
// Drawing of replicated part instances: the part descriptor read from a record and its mesh
// children, the primitive meshes per form, the material picked from Material, Color,
// Transparency, Reflectance and textures, whether the part may join a moving-part batch or is
// drawn alone, shadows and the shadow copy of see-through parts, mesh loads with the loan of the
// static map copy, and the collision body ray queries read back.
//
// The tree owns records and pivots; it describes a part to this module as a `PartRecord` and
// calls `shape` when the part is built or a drawing property changes, `remove` when it goes and
// `clear` when the tree empties. Drawing state kept here (mesh instance, shadow copy, body, load
// serial, arrival marker) lives under the pivot the tree hands out or in this module's tables.
//
// Main thread only. Mesh and texture loads are awaited; a completion that finds a newer shape
// call, a vanished record or a gone mesh instance does nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/math.h"
#include "platform/render_types.h"
#include "platform/task.h"

namespace kiv {

class Node;
class Node3D;
class Physics;
class RenderServer;
class World;
class PartMesh;
struct AssetMesh;
struct TextureAsset;

// Primitive forms of a part; names as the descriptor carries them.
enum class Form { Block, Ball, Cylinder, Upright, Wedge, Corner };
std::string_view form_name(Form f);

// One child of a part as drawing reads it: its class and properties, in the tree's child order.
struct PartKid {
  std::string cls;
  const nlohmann::json* p = nullptr;
};

// A part record as the tree describes it. `p` must stay valid for the call it is passed to.
struct PartRecord {
  std::int64_t id = 0;
  std::string cls;                    // one of the nine part classes
  const nlohmann::json* p = nullptr;  // properties (TaggedValues or plain values)
  std::vector<PartKid> kids;          // children in child order
  const void* self = nullptr;         // identity of the record object, to tell a replaced one
  int home = 0;                       // 0 the world, -1 nowhere, else a ViewportFrame id
  bool draws = true;                  // the home is drawn (the world, or a frame with a view)
  bool stub = false;
  bool parked = false;
  bool folk = false;         // belongs to a player character
  bool highlighted = false;  // its mesh carries a highlight
  bool decals = false;       // it has decal or texture layers
  bool limb = false;         // the character body code recognises it as a limb
  std::string limb_name;     // "Torso", "Left Arm", ... when `limb`
  nlohmann::json outfit;     // the worn clothing of its model, when `limb`
  std::string face;          // the face picture of a part named "Head" ("" none)
};

// The part descriptor, recomputed on every shape call.
struct PartDesc {
  Vec3 size{4, 1.2f, 2};
  Vec3 c{0.639f, 0.635f, 0.647f};
  std::string mat = "Plastic";
  float clear = 0;
  Form form = Form::Block;
  std::string id;   // mesh asset id
  std::string tex;  // texture asset id
  bool fit = true;
  Vec3 scale{1, 1, 1};
  Vec3 shift{0, 0, 0};
  Vec3 tint{1, 1, 1};
  const nlohmann::json* look = nullptr;  // SurfaceAppearance properties
  bool own = false;
  bool head = false;  // the built-in head mesh
};

// The asset id of the built-in head mesh.
inline constexpr std::string_view HEAD_MESH = "rbx/avatar/heads/head.mesh";

// A collision body to make for a part (nothing when `none`).
struct PartBody {
  enum class Shape { none, box, sphere, hull } shape = Shape::none;
  Vec3 size;                 // box: full size
  float radius = 0;          // sphere
  std::vector<Vec3> points;  // hull points, scaled
  int layer = 1;             // 1 collides, 2 query only
  std::int64_t tag = 0;      // the instance id, under the tag "part"
};

// What the moving-part batches get for one part.
struct BatchEntry {
  std::int64_t id = 0;
  std::string mesh_key;  // "F:" + form or "M:" + mesh id
  MeshId mesh{};
  std::string mat_key;  // "R:", "P:", "N:" or "T:" forms
  MaterialId material{};
  bool coloured = true;
  Float4 colour{1, 1, 1, 1};
  Float4 custom{};
  std::uint32_t layers = 1;
  bool shadow = true;
  bool anchored = false;
  Transform3D group;  // the part's own transform
  Transform3D local;  // mesh scale and offset
};

// The collision world as parts use it: bodies made and freed by handle (0 is none).
struct PartColliders {
  std::function<std::uint64_t(const PartBody&, const Transform3D&)> add;
  std::function<void(std::uint64_t)> remove;
  std::function<void(std::uint64_t, const Transform3D&)> move;
};

// Bodies in a physics space: one body per part on its collision layer, tagged with the id.
PartColliders colliders_in(Physics& physics);

// What drawing asks of the tree.
class PartHost {
 public:
  virtual ~PartHost() = default;
  // The current record of the id, or nothing once it is gone.
  virtual std::optional<PartRecord> part_record(std::int64_t id) = 0;
  // The part's pivot under its home's holder, made when missing.
  virtual Node3D* ensure_pivot(std::int64_t id) = 0;
  // The part's viewport frame must redraw (nothing for parts in the world).
  virtual void seen(std::int64_t /*id*/) {}
  // A character part without a mesh instance changed its look.
  virtual void tint(std::int64_t /*id*/) {}
  // The moving-part batches: true when a batch now draws the entry.
  virtual bool batch(const BatchEntry& /*entry*/) { return false; }
  virtual void unbatch(std::int64_t /*id*/) {}
  // The decal overlay of the part is laid again.
  virtual void stick(std::int64_t /*id*/) {}
  // The loading distance of a workspace part at that position (the content layer's by default).
  virtual double distance(Vec3 at);
};

class Parts {
 public:
  Parts(PartHost& host, RenderServer* rs, World* world);
  ~Parts();
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // (Re)draws a part by the rules; nothing for a stub, a parked part or an undrawn home.
  // `always` is the character code's path: drawn alone, never batched.
  void shape(const PartRecord& r, bool always = false);
  // Offers the part to the batches; true when a batch draws it.
  bool try_batch(const PartRecord& r, const PartDesc& d);
  // Draws the part alone on its mesh instance; runs on after mesh and texture loads.
  Task<void> shape_solo(PartRecord r);
  // Draws the part alone, without offering it to the batches (the batches hand it back).
  void solo(const PartRecord& r);
  // A batch draws the part now: its own mesh and shadow copy go.
  void demote(std::int64_t id);
  // The part's pivot moved: its collision body follows.
  void moved(std::int64_t id);
  // The part left the world for a home outside the scene: its collision body goes, so it stops
  // rays and the camera no more. Drawing it again in the world makes a new one.
  void left_world(std::int64_t id);
  // The part is gone: its load, body, shadow copy and loan go (the tree frees the pivot).
  void remove(std::int64_t id, const nlohmann::json* p = nullptr);
  // Everything drawn goes; the textured-material cache is emptied.
  void clear();
  // Leaving a game: the plain and neon material caches are emptied.
  static void leave();

  // The drawn state the tree and tests read.
  PartMesh* mesh_of(std::int64_t id) const;
  PartMesh* veil_of(std::int64_t id) const;
  std::uint64_t body_of(std::int64_t id) const;
  bool loading(std::int64_t id) const { return loading_.count(id) != 0; }
  bool arrived(std::int64_t id) const;

  // Seams: mesh and texture loads (the content cache by default), the mesh already cached (or
  // none), the static map rows (the world by default) and the collision world.
  std::function<Task<std::shared_ptr<AssetMesh>>(std::string id, double d)> load_mesh;
  // A texture by asset id: with `over`, flattened over that opaque colour (its transparent texels
  // show the colour); else with its alpha kept as holes when `holes`.
  std::function<Task<std::shared_ptr<TextureAsset>>(std::string id, bool holes, std::optional<Vec3> over,
                                                    double d)>
      load_texture;
  std::function<MeshId(const std::string& id)> cached_mesh;
  // A union's vertex-coloured mesh (`Union::pieces` by default).
  std::function<Task<std::shared_ptr<AssetMesh>>(std::string id, double d)> load_union;
  std::function<void(int row)> hide_row, lend, paid;
  // The map-defined variant (cloth) of a material and variant name, or empty.
  std::function<std::string(const std::string& mat, const std::string& variant)> cloth;
  PartColliders colliders;
  // True when the native VM answers physics queries (as is `Bodies::answers`): no bodies then.
  bool vm_bodies = false;
  bool phone = false;      // the phone profile: no glazed glass
  bool batches_on = true;  // KIV_DYNBATCH is not "0"

 private:
  struct Drawn;
  Drawn& drawn(std::int64_t id);
  void came(std::int64_t id, const nlohmann::json& p);
  void collide(const PartRecord& r, const PartDesc& d, Node3D* pivot);
  void veil(const PartRecord& r, const PartDesc& d, PartMesh* own);
  // Sets the part's material; answers the extra render layer it calls for.
  std::uint32_t paint(const PartRecord& r, const PartDesc& d, PartMesh* mesh);
  PartMesh* live_mesh(std::int64_t id) const;
  Task<void> dress(std::int64_t id, int serial);

  PartHost& host_;
  RenderServer* rs_;
  World* world_;
  std::unique_ptr<Node> anchor_;  // the loads in flight are bound to it and end with this module
  std::unordered_map<std::int64_t, std::unique_ptr<Drawn>> drawn_;
  std::unordered_map<std::int64_t, int> loading_;
  int serial_ = 0;
};

}  // namespace kiv

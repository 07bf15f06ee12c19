// Picking the thing under a screen ray through the game's physics space: the map parts without
// collision of their own get a pick body of boxes on their own collision layer, so one ray walk
// finds collided and uncollided parts alike; characters and cars are tested by their boxes.
#include <algorithm>

#include "asset_mesh.h"
#include "assets.h"
#include "dev/dev_host.h"
#include "dev/things.h"
#include "main_node.h"
#include "platform/physics.h"
#include "platform/render_server.h"
#include "scene/dynbatch.h"
#include "scene/part_mesh.h"
#include "scene/parts.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {

namespace {

constexpr std::uint32_t RAY_LAYERS = 1u | 2u | Pick::LAYER;
constexpr float FIRST_PERSON = 1.2f;  // the own character is not picked with the camera this close

// The game's space as the pick walk reads it.
class GameScene : public Pick::Scene {
 public:
  GameScene(Things& things, Physics& space) : things_(things), space_(space) {}

  std::optional<Pick::RayHit> cast(Vec3 from, Vec3 to) override {
    auto h = space_.ray(from, to, RAY_LAYERS);
    if (!h) return std::nullopt;
    Pick::RayHit out{h->point, 0};
    if (h->named) {
      // A replicated part's body carries its instance id.
      if (h->tag > 0 && h->tag < Things::VM) out.id = h->tag;
    } else if (h->tag >= 0 && h->tag < things_.parts) {
      // The static map's shapes and the pick body's boxes carry their map row.
      out.id = Things::MAP + h->tag;
    }
    return out;
  }
  bool visible(Pick::Id id) override { return things_.visible(id); }
  float touches(Pick::Id id, Vec3 from, Vec3 direction, float far) override {
    return things_.touches(id, from, direction, far);
  }
  std::vector<std::pair<Pick::Id, Pick::Box>> boxed() override {
    std::vector<std::pair<Pick::Id, Pick::Box>> out;
    Main* m = things_.main;
    const EntPtr me = m ? m->me() : nullptr;
    const bool inside = m && !DevHost::flying() && m->rig.dist < FIRST_PERSON;
    if (things_.live.ents)
      for (const auto& [eid, e] : *things_.live.ents) {
        if (!e || (inside && me && e == me)) continue;
        if (auto b = things_.box(Things::ENT + eid)) out.push_back({Things::ENT + eid, {b->at, b->size}});
      }
    // In first person the own character's limbs are drawn without collision too: they go with it.
    const auto own = inside && me ? things_.box(Things::ENT + me->id) : std::nullopt;
    const Tree_* tree = things_.live.tree;
    for (Pick::Id id : things_.loose()) {
      const auto b = things_.box(id);
      if (!b) continue;
      if (own && tree && tree->folk.count(id) && Pick::hit(Pick::Box{own->at, own->size + Vec3{1, 1, 1}}, b->at.origin, {0, 1, 0}) == 0)
        continue;
      out.push_back({id, {b->at, b->size}});
    }
    return out;
  }

 private:
  Things& things_;
  Physics& space_;
};

// A tree instance's own drawn mesh, or none.
const PartMesh* drawn_mesh(const Tree_::N& n) {
  auto* m = dynamic_cast<const PartMesh*>(n.mesh);
  return m && m->mesh() != MeshId::none && m->visible() ? m : nullptr;
}

// Drawn by the tree's part batch.
bool batched(const Tree_* tree, Pick::Id id) {
  const DynBatch* dyn = tree ? tree->dyn() : nullptr;
  return dyn && dyn->is_active(id);
}

// Shown: the mesh node exists and is visible, or the part batch draws the instance.
bool shown(const Tree_* tree, const Tree_::N& n) {
  return (n.mesh && n.mesh->visible()) || batched(tree, n.id);
}

}  // namespace

bool Things::visible(Id id) const {
  // A part whose own mesh is not made (a client that draws nothing) counts by its pivot.
  if (Tree_::N* n = node(id))
    return shown(live.tree, *n) || (!n->mesh && n->node && n->node->visible());
  if (is_map(id)) {
    const std::int32_t* in = &I[std::size_t(id - MAP) * 6];
    return (in[5] & 8) != 0 && (in[4] & 0xff) <= 250;
  }
  return true;
}

float Things::touches(Id id, Vec3 from, Vec3 direction, float far) const {
  const RenderServer* rs = nullptr;
  MeshId mesh = MeshId::none;
  Transform3D place;
  if (Tree_::N* n = node(id)) {
    if (const PartMesh* m = drawn_mesh(*n)) {
      rs = m->server();
      mesh = m->mesh();
      place = m->global_transform();
    } else if (batched(live.tree, id)) {
      if (auto mg = live.tree->dyn()->mesh_and_global(id)) {
        rs = live.tree->render;
        mesh = mg->first;
        place = mg->second;
      }
    }
  } else if (is_map(id)) {
    const int at = I[std::size_t(id - MAP) * 6 + 2];  // the row's mesh index
    if (at < 0) return far;
    const std::string key = "m" + (std::size_t(at) < ids.size() ? ids[std::size_t(at)] : std::to_string(at));
    auto it = Assets::loaded.find(key);
    if (it == Assets::loaded.end() || it->second.type != &typeid(AssetMesh) || !it->second.p) return far;
    const auto* loaded = static_cast<const AssetMesh*>(it->second.p.get());
    const auto b = box(id);
    if (!b || !loaded->rs || !RenderServer::alive(loaded->rs, loaded->serial)) return far;
    if (!loaded->rs->mesh_bounds(loaded->id).valid) return far;
    rs = loaded->rs;
    mesh = loaded->id;
    // Stretched onto the part's box: the bounds' size onto the box's, their centre onto its centre.
    const Aabb bounds = rs->mesh_bounds(mesh);
    const Vec3 span = bounds.size();
    const Vec3 k{b->size.x / std::max(span.x, 0.0001f), b->size.y / std::max(span.y, 0.0001f),
                 b->size.z / std::max(span.z, 0.0001f)};
    const Vec3 mid = bounds.centre();
    Transform3D fit;
    fit.basis.rows[0] = {k.x, 0, 0};
    fit.basis.rows[1] = {0, k.y, 0};
    fit.basis.rows[2] = {0, 0, k.z};
    fit.origin = {-mid.x * k.x, -mid.y * k.y, -mid.z * k.z};
    place = b->at * fit;
  }
  if (!rs || mesh == MeshId::none) return far;
  const std::vector<Vec3> corners = rs->mesh_corners(mesh);
  if (corners.size() < 3) return far;
  return Pick::through(place, corners, from, direction);
}

std::vector<Things::Id> Things::loose() const {
  std::vector<Id> out;
  const Tree_* tree = live.tree;
  if (!tree || tree->all.size() >= LOOSE_MOST) return out;
  const Parts* drawing = tree->drawing();
  for (const auto& [id, n] : tree->all)
    if (n && shown(tree, *n) && !(drawing && drawing->body_of(id))) out.push_back(id);
  // The map's order is the hash's: sorted, equal boxes give the same pick every time.
  std::sort(out.begin(), out.end());
  return out;
}

Physics* Things::space() const {
  return main && main->world && main->world->batches ? &main->world->batches->physics() : nullptr;
}

void Things::make_pick_body() {
  Physics* physics = space();
  if (!physics || !ready || thin.empty() || pick_body_ != BodyId::none) return;
  pick_space_ = physics;
  pick_body_ = physics->body_create(Pick::LAYER, 0, int(thin.size()));
  for (int row : thin) {
    const auto b = box(MAP + row);
    if (!b) continue;
    const Vec3 size{std::max(b->size.x, 0.02f), std::max(b->size.y, 0.02f), std::max(b->size.z, 0.02f)};
    physics->add_box(pick_body_, b->at, size, row);
  }
}

void Things::free_pick_body() {
  // The space may have gone with its world: only the one the body was made in, while it lives.
  if (pick_body_ != BodyId::none && pick_space_ && pick_space_ == space())
    pick_space_->body_remove(pick_body_);
  pick_body_ = BodyId::none;
  pick_space_ = nullptr;
}

std::optional<Pick::Result> Things::pick(Vec3 from, Vec3 direction, bool unseen) {
  Physics* physics = space();
  if (!physics) return std::nullopt;
  if (pick_space_ && pick_space_ != physics) {
    pick_body_ = BodyId::none;
    pick_space_ = nullptr;
  }
  make_pick_body();
  GameScene scene(*this, *physics);
  return Pick::pick(scene, from, direction, unseen);
}

}  // namespace kiv

// Picking the thing under a screen ray through the game's physics space: the map parts without
// collision of their own get a pick body of boxes on their own collision layer, so one ray walk
// finds collided and uncollided parts alike; characters and cars are tested by their boxes.
#include <algorithm>

#include "dev/dev_host.h"
#include "dev/things.h"
#include "main_node.h"
#include "platform/physics.h"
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
  // Exact mesh tests are not made: a thing's collision counts as its shape.
  float touches(Pick::Id, Vec3, Vec3, float far) override { return far; }
  std::vector<std::pair<Pick::Id, Pick::Box>> boxed() override {
    std::vector<std::pair<Pick::Id, Pick::Box>> out;
    Main* m = things_.main;
    const EntPtr me = m ? m->me() : nullptr;
    const bool inside = m && !DevHost::flying() && m->rig.dist < FIRST_PERSON;
    if (!things_.live.ents) return out;
    for (const auto& [eid, e] : *things_.live.ents) {
      if (!e || (inside && me && e == me)) continue;
      if (auto b = things_.box(Things::ENT + eid)) out.push_back({Things::ENT + eid, {b->at, b->size}});
    }
    return out;
  }

 private:
  Things& things_;
  Physics& space_;
};

}  // namespace

bool Things::visible(Id id) const {
  if (Tree_::N* n = node(id)) return (n->mesh && n->mesh->visible()) || (n->node && n->node->visible());
  if (is_map(id)) {
    const std::int32_t* in = &I[std::size_t(id - MAP) * 6];
    return (in[5] & 8) != 0 && (in[4] & 0xff) <= 250;
  }
  return true;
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

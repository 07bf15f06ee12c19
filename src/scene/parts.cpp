/*
 * Turns part records into mesh instances, materials, shadow copies and collision bodies. shape
 * first offers a part to the batches through try_batch; a part they do not take gets a mesh under
 * its pivot and runs through shape_solo, which sets up look and body at once, awaits a file mesh
 * if there is one, then awaits dress for the textures and offers the part to the batches again.
 * State per part sits in drawn_, while loading_ holds the serial of the newest load, which a
 * resumed coroutine compares with its own before it changes the part. came ends a load and settles
 * the loan of the static row.
 */
#include "scene/parts.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "asset_mesh.h"
#include "assets.h"
#include "phone.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/physics.h"
#include "platform/render_server.h"
#include "scene/bodies.h"
#include "scene/body.h"
#include "scene/part_looks.h"
#include "scene/part_mesh.h"
#include "scene/part_rules.h"
#include "scene/union.h"
#include "texture_asset.h"
#include "world/world.h"

namespace kiv {

using nlohmann::json;

// The raw mesh and veil pointers are to be read through live_mesh and veil_of, which check the
// lifetime references, since both nodes hang under a pivot that the tree frees. The entry outlives
// its mesh: a batched part keeps its body and the came and hid flags here.
struct Parts::Drawn {
  PartMesh* mesh = nullptr;
  LifetimeRef mesh_life;
  PartMesh* veil = nullptr;
  LifetimeRef veil_life;
  std::uint64_t body = 0;
  bool came = false;                                    // the loan of its static copy is settled
  bool hid = false;                                     // its static row was hidden
  // None while the part wears a material of a cache, which must not be freed from here.
  MaterialId owned{};                                   // a material made for this part alone
  std::shared_ptr<AssetMesh> held;                      // the loaded mesh, kept while drawn
  std::vector<std::shared_ptr<TextureAsset>> pictures;  // textures of its own material
};

namespace {

const json kNoProps = json::object();

const json& props(const PartRecord& r) { return r.p ? *r.p : kNoProps; }

std::string variant_of(const json& p) {
  const json* v = prop(p, "MaterialVariant");
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

double PartHost::distance(Vec3 at) { return Assets::from(at); }

// The returned functions hold the physics space by reference, so it must outlive them.
PartColliders colliders_in(Physics& physics) {
  PartColliders c;
  c.add = [&physics](const PartBody& b, const Transform3D& at) -> std::uint64_t {
    BodyId body = physics.body_create(static_cast<std::uint32_t>(b.layer), PHYSICS_ALL_LAYERS, 0, true);
    if (body == BodyId::none) return 0;
    ShapeId s = ShapeId::none;
    switch (b.shape) {
      case PartBody::Shape::box:
        s = physics.add_box(body, at, b.size, b.tag);
        break;
      case PartBody::Shape::sphere:
        s = physics.add_sphere(body, at, b.radius, b.tag);
        break;
      case PartBody::Shape::hull:
        s = physics.add_hull(body, at, b.points, b.tag);
        break;
      case PartBody::Shape::none:
        break;
    }
    if (s == ShapeId::none) {
      // A size the physics space refuses (not finite, say) leaves the part without a body.
      physics.body_remove(body);
      return 0;
    }
    // The handle carries the body and its one shape.
    return static_cast<std::uint64_t>(body) << 32 | static_cast<std::uint64_t>(s);
  };
  // The upper 32 bits are the body and the lower 32 the shape: body 5 with shape 9 is packed as
  // 0x0000000500000009, and the shift gives 5 back.
  c.remove = [&physics](std::uint64_t h) { physics.body_remove(static_cast<BodyId>(h >> 32)); };
  c.move = [&physics](std::uint64_t h, const Transform3D& at) {
    // The shape is moved, not the body, because add also put the part's transform on the shape.
    physics.set_transform(static_cast<ShapeId>(h & 0xFFFFFFFFu), at);
  };
  return c;
}

// Gives the loading, cloth and row seams their defaults, which a caller may replace or empty, as
// they are tested before use. The colliders stay empty until a caller sets them, and no bodies are
// made before that.
Parts::Parts(PartHost& host, RenderServer* rs, World* world)
    : host_(host), rs_(rs), world_(world), anchor_(std::make_unique<Node>("PartLoads")) {
  load_mesh = [](std::string id, double d) { return Assets::mesh(std::move(id), false, d); };
  cloth = [](const std::string& mat, const std::string& variant) { return PartLooks::cloth(mat, variant); };
  load_union = [](std::string id, double d) { return Union::pieces(std::move(id), d); };
  load_texture = [](std::string id, bool holes, std::optional<Vec3> over, double d) {
    if (over) return Assets::texture_over(std::move(id), Color(over->x, over->y, over->z), d);
    return Assets::texture(std::move(id), holes, d);
  };
  cached_mesh = [](const std::string& id) {
    auto it = Assets::loaded.find("m" + id);
    // The cache holds its entries behind an untyped pointer, so the stored type is compared before
    // the cast below.
    if (it == Assets::loaded.end() || it->second.type != &typeid(AssetMesh) || !it->second.p)
      return MeshId::none;
    return static_cast<const AssetMesh*>(it->second.p.get())->id;
  };
  const char* dyn = std::getenv("KIV_DYNBATCH");
  // Only the exact text "0" turns the batches off; an unset variable or any other text leaves them
  // on.
  batches_on = !(dyn && std::string_view(dyn) == "0");
  phone = Phone::here();
  hide_row = [this](int row) {
    if (world_) world_->hide_row(row);
  };
  lend = [this](int row) {
    if (world_) world_->lend(row);
  };
  paid = [this](int row) {
    if (world_) world_->paid(row);
  };
}

Parts::~Parts() {
  // The loads in flight end with the anchor, before the tables they touch go.
  anchor_.reset();
}

// Makes the entry on first use, so functions that only ask use drawn_.find instead. Entries are
// held by pointer, so a Drawn& stays valid while other parts are inserted, but not past remove of
// its own id.
Parts::Drawn& Parts::drawn(std::int64_t id) {
  auto& slot = drawn_[id];
  if (!slot) slot = std::make_unique<Drawn>();
  return *slot;
}

// Null for an unknown id, for a mesh that went with its pivot and for one already queued for
// deletion. The answer holds only for the moment, so coroutines ask again after an await.
PartMesh* Parts::live_mesh(std::int64_t id) const {
  auto it = drawn_.find(id);
  if (it == drawn_.end() || !it->second->mesh || it->second->mesh_life.expired()) return nullptr;
  return it->second->mesh->queued_for_deletion() ? nullptr : it->second->mesh;
}

PartMesh* Parts::mesh_of(std::int64_t id) const { return live_mesh(id); }

PartMesh* Parts::veil_of(std::int64_t id) const {
  auto it = drawn_.find(id);
  if (it == drawn_.end() || !it->second->veil || it->second->veil_life.expired()) return nullptr;
  return it->second->veil->queued_for_deletion() ? nullptr : it->second->veil;
}

std::uint64_t Parts::body_of(std::int64_t id) const {
  auto it = drawn_.find(id);
  return it == drawn_.end() ? 0 : it->second->body;
}

bool Parts::arrived(std::int64_t id) const {
  auto it = drawn_.find(id);
  return it != drawn_.end() && it->second->came;
}

// A stub, a parked part or missing properties stop every call. With always set, the character
// shortcut, the test of draws and the offer to the batches are skipped.
void Parts::shape(const PartRecord& r, bool always) {
  if (r.stub || r.parked || !r.p) return;
  if (r.folk && !always) {
    // Character parts are the character code's: without a mesh instance only their look is noted.
    if (!live_mesh(r.id)) {
      host_.tint(r.id);
      return;
    }
    spawn(shape_solo(r), anchor_.get());
    return;
  }
  if (!always && !r.draws) return;
  if (auto row = prop_row(*r.p)) {
    Drawn& dr = drawn(r.id);
    // The row is hidden once per part, and no more after came has settled its loan.
    if (!dr.hid && !dr.came) {
      dr.hid = true;
      if (hide_row) hide_row(*row);
    }
  }
  PartDesc d = part_desc(r);
  // A successful try_batch has also made the body and settled the arrival, so nothing below is
  // needed.
  if (!always && try_batch(r, d)) return;
  Node3D* pivot = host_.ensure_pivot(r.id);
  if (!pivot) return;
  if (!live_mesh(r.id)) {
    Drawn& dr = drawn(r.id);
    dr.mesh = pivot->add<PartMesh>(rs_);
    dr.mesh_life = dr.mesh->lifetime();
  }
  spawn(shape_solo(r), anchor_.get());
}

// A refusal found here tells the host to unbatch the part, since the caller then draws it alone.
// The part's own mesh is given up only after the host has accepted the entry, so a failed offer
// leaves it in place.
bool Parts::try_batch(const PartRecord& r, const PartDesc& d) {
  if (std::string why = batch_refusal(r, d, batches_on); !why.empty()) {
    host_.unbatch(r.id);
    return false;
  }
  const json& p = props(r);
  PartLooks& looks = PartLooks::of(rs_);
  BatchEntry e;
  e.id = r.id;
  if (d.id.empty()) {
    e.mesh = looks.base(d.form);
    e.mesh_key = "F:" + std::string(form_name(d.form));
    e.local = primitive_local(d);
  } else {
    MeshId m = cached_mesh ? cached_mesh(d.id) : MeshId::none;
    Aabb bounds = m == MeshId::none ? Aabb{} : rs_->mesh_bounds(m);
    if (!bounds.valid) {
      // Drawn alone and offered again once its mesh has loaded.
      host_.unbatch(r.id);
      return false;
    }
    e.mesh = m;
    e.mesh_key = "M:" + d.id;
    e.local = mesh_local(r, d, bounds);
  }
  std::string cl = cloth ? cloth(d.mat, variant_of(p)) : std::string();
  float gloss = shine_of(p, d.mat, !cl.empty());
  auto plan = dress_plan(r, d, gloss);
  // No texture is loaded here: only a material already cached under the plan's key can be passed
  // on. dress fills that cache, and shape_solo offers the part again afterwards.
  MaterialId dressed = plan ? looks.textured(plan->key) : MaterialId::none;
  BatchLook bl = batch_look(r, d, gloss, cl, plan ? plan->key : "", dressed != MaterialId::none);
  if (!bl.ok) {
    host_.unbatch(r.id);
    return false;
  }
  e.mat_key = bl.mat_key;
  if (bl.mat_key.starts_with("T:")) e.material = dressed;
  e.coloured = bl.coloured;
  e.colour = bl.colour;
  e.custom = bl.custom;
  e.anchored = prop_bool(p, "Anchored", false);
  // Bit 0 is set for every part. An anchored part without an extra layer gets 1 | 1 << 18 =
  // 262145.
  e.layers = 1u | (e.anchored ? ROOM : 0u) | bl.extra;
  e.shadow = casts_shadow(p, d.clear, d.mat, d.size, r.folk);
  e.group = prop_cf(prop(p, "CFrame"));
  if (!host_.batch(e)) return false;

  came(r.id, p);
  host_.seen(r.id);
  collide(r, d, nullptr);
  demote(r.id);
  return true;
}

// The entry itself stays with its body and flags, because a batched part still collides and must
// not settle its loan twice.
void Parts::demote(std::int64_t id) {
  // The batch draws it now: its own mesh and shadow copy go.
  if (PartMesh* m = live_mesh(id)) m->queue_free();
  if (PartMesh* v = veil_of(id)) v->queue_free();
  Drawn& dr = drawn(id);
  dr.mesh = dr.veil = nullptr;
  dr.held.reset();
  if (dr.owned != MaterialId::none) {
    rs_->material_free(dr.owned);
    dr.owned = {};
  }
}

// The same steps as the end of shape, without the row hiding and the batch offer that come before
// them there.
void Parts::solo(const PartRecord& r) {
  if (r.stub || r.parked || !r.p || !r.draws) return;
  Node3D* pivot = host_.ensure_pivot(r.id);
  if (!pivot) return;
  if (!live_mesh(r.id)) {
    Drawn& dr = drawn(r.id);
    dr.mesh = pivot->add<PartMesh>(rs_);
    dr.mesh_life = dr.mesh->lifetime();
  }
  spawn(shape_solo(r), anchor_.get());
}

// Surface and plain looks take their colour from parameters set on the mesh. The other looks have
// it in the material, so those parameters are cleared for them. The end of the function settles
// whether the part or a cache owns the material.
std::uint32_t Parts::paint(const PartRecord& r, const PartDesc& d, PartMesh* mesh) {
  const json& p = props(r);
  PartLooks& looks = PartLooks::of(rs_);
  std::string cl = cloth ? cloth(d.mat, variant_of(p)) : std::string();
  float gloss = shine_of(p, d.mat, !cl.empty());
  bool ds = prop_bool(p, "DoubleSided", false);
  Float4 solid{d.c.x, d.c.y, d.c.z, 1};
  float alpha = 1 - d.clear;
  MaterialId mat{};
  std::uint32_t extra = 0;
  bool per_instance = false;
  switch (solo_look(r, d, gloss, cl, phone)) {
    case SoloLook::surface:
      mat = looks.surface(cl.empty() ? d.mat : cl);
      mesh->set_material(mat);
      mesh->set_param("tint", solid);
      // Brings any id into 0 to 996, negative ones too, as a C++ remainder keeps the sign: -5
      // gives -5, then 992; 1000 gives 3, then 1000, then 3 again.
      mesh->set_param("seed", static_cast<float>(((r.id % 997) + 997) % 997));
      // The empty value clears what the plain look may have set on this same mesh earlier.
      mesh->set_param("kind", std::monostate{});
      per_instance = true;
      break;
    case SoloLook::plain:
      mat = looks.part();
      mesh->set_material(mat);
      mesh->set_param("tint", solid);
      mesh->set_param("kind", static_cast<float>(look_code(d.mat).value_or(0)));
      mesh->set_param("seed", std::monostate{});
      per_instance = true;
      break;
    case SoloLook::coated:
      // A part with its own colours gets white here, so that the part colour does not tint them.
      mat = looks.coated(cl.empty() ? d.mat : cl, d.own ? Float4{1, 1, 1, 1} : solid, ds);
      break;
    case SoloLook::painted:
      mat = looks.painted(d.c, gloss, ds, d.mat == "Glass" ? GLASSY : SKYISH);
      break;
    case SoloLook::neon:
      mat = looks.neon_clear(neon(d.c, alpha));
      extra = PLAIN;
      break;
    case SoloLook::glazed:
      mat = looks.glazed(pane(d.c, alpha), ds);
      extra = PLAIN;
      break;
    case SoloLook::body:
    case SoloLook::stock: {
      std::string key = stock_cached(r, d, gloss) ? stock_key(d, ds) : std::string();
      mat = looks.stock(stock_recipe(d, gloss, ds), key);
      extra = PLAIN;
      break;
    }
  }
  if (!per_instance) {
    mesh->set_material(mat);
    for (const char* name : {"tint", "seed", "kind"}) mesh->set_param(name, std::monostate{});
  }
  Drawn& dr = drawn(r.id);
  MaterialId fresh = looks.shared(mat) ? MaterialId::none : mat;
  // The old material is freed only after the mesh has its new one, and not when both handles are
  // equal, which would free the material in use.
  if (dr.owned != MaterialId::none && dr.owned != mat) rs_->material_free(dr.owned);
  dr.owned = fresh;
  return extra;
}

// Makes, updates or drops the copy that only casts shadows. Everything is copied from own, so its
// mesh, transform, layers and visibility must be set before the call; shape_solo therefore calls
// this again once a file mesh has arrived.
void Parts::veil(const PartRecord& r, const PartDesc& d, PartMesh* own) {
  Drawn& dr = drawn(r.id);
  PartMesh* v = veil_of(r.id);
  if (!own || !wants_veil(r, d, own->mesh() != MeshId::none)) {
    if (v) v->queue_free();
    dr.veil = nullptr;
    return;
  }
  auto* pivot = dynamic_cast<Node3D*>(own->parent());
  if (!pivot) return;
  if (!v) {
    v = pivot->add<PartMesh>(rs_, "Veil");
    dr.veil = v;
    dr.veil_life = v->lifetime();
  }
  v->set_transform(own->transform());
  v->set_mesh(own->mesh());
  v->set_material(PartLooks::of(rs_).solid());
  v->set_layer_mask(own->layer_mask());
  v->set_shadow(ShadowMode::only);
  v->set_visible(own->visible());
  // The copy casts the shadow from now on, so the see-through mesh must stop casting its own.
  own->set_shadow(ShadowMode::off);
  v->sync();
}

// The old body is removed and a new one made, so a changed size or form leaves nothing behind. The
// handle is zeroed first, so a part without a shape, or with a refused one, ends at 0. A pivot
// gives the place by its global transform; try_batch passes none, and the CFrame property is used.
void Parts::collide(const PartRecord& r, const PartDesc& d, Node3D* pivot) {
  Drawn& dr = drawn(r.id);
  if (dr.body && colliders.remove) colliders.remove(dr.body);
  dr.body = 0;
  PartBody b = body_for(r, d.form, d.size, vm_bodies || Bodies::answers);
  if (b.shape == PartBody::Shape::none || !colliders.add) return;
  Transform3D at = pivot ? pivot->global_transform() : prop_cf(prop(props(r), "CFrame"));
  dr.body = colliders.add(b, at);
}

// A batched part has no live mesh and so no pivot to read. Its place then comes from the CFrame of
// the current record, which must already hold the new position when this is called.
void Parts::moved(std::int64_t id) {
  auto it = drawn_.find(id);
  if (it == drawn_.end() || !it->second->body || !colliders.move) return;
  auto rec = host_.part_record(id);
  if (!rec) return;
  Node3D* pivot = nullptr;
  if (PartMesh* m = live_mesh(id)) pivot = dynamic_cast<Node3D*>(m->parent());
  colliders.move(it->second->body, pivot ? pivot->global_transform() : prop_cf(prop(props(*rec), "CFrame")));
}

void Parts::left_world(std::int64_t id) {
  auto it = drawn_.find(id);
  if (it == drawn_.end() || !it->second->body) return;
  if (colliders.remove) colliders.remove(it->second->body);
  // Without the zero, a later collide or remove would free the same handle a second time.
  it->second->body = 0;
}

// Erasing the serial comes before the row test, as parts without a static row have loads to end
// too. The rest runs once per part, guarded by the came flag. The mesh may have been hidden while
// the static copy stood in for it, so its visibility is worked out again from the properties.
void Parts::came(std::int64_t id, const json& p) {
  loading_.erase(id);
  auto row = prop_row(p);
  if (!row) return;
  Drawn& dr = drawn(id);
  if (dr.came) return;
  dr.came = true;
  if (paid) paid(*row);
  if (PartMesh* m = live_mesh(id)) {
    std::string mat = prop_name(prop(p, "Material"), "Plastic");
    // A Plastic part with a transparency of 0.04 counts as 0 and is shown; at 0.99 or more it
    // stays hidden.
    m->set_visible(!invisible(solid_if(clear_of(p), mat)));
    m->sync();
    if (PartMesh* v = veil_of(id)) {
      v->set_visible(m->visible());
      v->sync();
    }
  }
}

// The record is taken by value so that it lives in the coroutine across the awaits. Its p still
// points into the tree, so it is not read after the first await; the record is fetched anew as now
// instead.
Task<void> Parts::shape_solo(PartRecord r) {
  PartMesh* mesh = live_mesh(r.id);
  if (!mesh || !r.p) co_return;
  const std::int64_t id = r.id;
  const void* self = r.self;
  const json& p = *r.p;
  PartLooks& looks = PartLooks::of(rs_);
  host_.seen(id);
  PartDesc d = part_desc(r);
  auto* pivot = dynamic_cast<Node3D*>(mesh->parent());
  const double dist =
      r.home == 0 ? host_.distance(pivot ? pivot->global_transform().origin : Vec3{}) : Assets::HERE + 20;
  const bool inv = invisible(d.clear);

  mesh->set_visible(!inv);
  const bool shadow = casts_shadow(p, d.clear, d.mat, d.size, r.folk);
  std::uint32_t layers = 1u | (prop_bool(p, "Anchored", false) ? ROOM : 0u);
  // The primitive and its transform are set first for every part. The limb and file mesh branches
  // below replace them before sync is called.
  mesh->set_mesh(looks.base(d.form));
  mesh->set_transform(primitive_local(d));
  layers |= paint(r, d, mesh);
  mesh->set_layer_mask(layers);
  mesh->set_shadow(shadow ? ShadowMode::on : ShadowMode::off);
  collide(r, d, pivot);
  host_.stick(id);
  // A part that was waiting for a mesh but has no mesh id now, or has become invisible, settles
  // its loan at once. The serial erased by this also makes the older load give up when it resumes.
  if ((d.id.empty() || inv) && loading_.count(id)) came(id, p);

  if (d.id.empty() && d.fit && r.limb) {
    // The limb meshes keep the classic limb size; the instance scales them to the part.
    Vec3 div = r.limb_name == "Torso" ? Vec3{2, 2, 1} : Vec3{1, 2, 1};
    Transform3D t;
    t.basis.rows[0] = {d.size.x / div.x, 0, 0};
    t.basis.rows[1] = {0, d.size.y / div.y, 0};
    t.basis.rows[2] = {0, 0, d.size.z / div.z};
    mesh->set_transform(t);
    // A box of the classic size stands in until the limb mesh has loaded.
    mesh->set_mesh(Body::limb_mesh(rs_, r.limb_name));
    Body::dress(mesh, r.limb_name, r.outfit.is_object() ? r.outfit : json::object(),
                Color{d.c.x, d.c.y, d.c.z, 1});
    // Must follow Body::dress, as the faded material is derived from the one the mesh has after
    // that call.
    if (see_through(d.clear) && !inv) {
      mesh->set_material(Body::see_through(rs_, mesh->material()));
      mesh->set_param("fade", 1 - d.clear);
    }
    veil(r, d, mesh);
    mesh->sync();
    co_return;
  }

  Drawn& dr = drawn(id);
  if (!d.id.empty()) {
    // The mesh instance stays empty until the file mesh arrives.
    // A union in its own colours waits for its coloured copy.
    MeshId ready = cached_mesh && !d.own ? cached_mesh(d.id) : MeshId::none;
    mesh->set_mesh(ready);
    if (ready != MeshId::none) mesh->set_transform(mesh_local(r, d, rs_->mesh_bounds(ready)));
  }
  veil(r, d, mesh);
  // While the file mesh loads, the static copy is lent back and the part's own mesh and shadow
  // copy stay hidden, so that it is not drawn twice; came shows them again. A part that has
  // arrived before, or is invisible, takes no loan.
  if (auto row = prop_row(p); row && !d.id.empty() && !dr.came && !inv) {
    if (lend) lend(*row);
    mesh->set_visible(false);
    if (PartMesh* v = veil_of(id)) v->set_visible(false);
  }
  mesh->sync();
  if (PartMesh* v = veil_of(id)) v->sync();

  if (d.id.empty()) {
    came(id, p);
    co_return;
  }

  // The newest call wins: if load 7 is still waiting when a later call stores 8, load 7 finds 8 on
  // waking and returns without touching the part.
  const int serial = ++serial_;
  loading_[id] = serial;
  auto current = [this, id, serial] {
    auto it = loading_.find(id);
    return it != loading_.end() && it->second == serial;
  };
  std::shared_ptr<AssetMesh> got;
  if (d.own && r.cls == "UnionOperation") {
    if (load_union) got = co_await load_union(d.id, dist);
  } else if (load_mesh) {
    got = co_await load_mesh(d.id, dist);
  }
  // A newer shape call owns the part now, or the part is gone.
  if (!current()) co_return;
  auto now = host_.part_record(id);
  // The same id may now belong to a different record object; self tells it from the one this load
  // began with.
  if (!now || now->self != self || !now->p) {
    loading_.erase(id);
    co_return;
  }
  PartMesh* m = live_mesh(id);
  PartDesc nd = part_desc(*now);
  // After a failed load, or with the mesh instance gone, this block is skipped, but came below
  // still settles the loan.
  if (got && got->id != MeshId::none && m) {
    Drawn& held = drawn(id);
    held.held = got;
    m->set_mesh(got->id);
    m->set_transform(mesh_local(*now, nd, rs_->mesh_bounds(got->id)));
    // Its own colours: the stock material takes the vertex colours (such a material is the
    // part's alone, never a shared one).
    if (nd.own && now->cls == "UnionOperation" && !looks.shared(m->material())) Union::paint(rs_, m, nd.clear);
    veil(*now, nd, m);
    m->sync();
    // The head returns from this branch, so it gets neither the textures of dress nor the batch
    // offer at the end.
    if (nd.head) {
      // The classic head wears the head material of its colour with its face over it.
      const Color skin{nd.c.x, nd.c.y, nd.c.z, 1};
      m->set_material(Body::round_head(rs_, skin, now->face, dist));
      m->set_param("skin", Float4{skin.r, skin.g, skin.b, 1});
      m->sync();
      came(id, *now->p);
      co_return;
    }
    host_.stick(id);
    host_.seen(id);
    co_await dress(id, serial);
    // dress waits for loads as well, so serial and record are checked a second time.
    if (!current()) co_return;
    now = host_.part_record(id);
    if (!now || now->self != self || !now->p) {
      loading_.erase(id);
      co_return;
    }
  }
  came(id, *now->p);
  // Mesh and textured material may be cached by now, so a part refused earlier can join. came has
  // erased the serial; an entry found here belongs to a newer load, which will make the offer
  // itself.
  if (!loading(id)) try_batch(*now, part_desc(*now));
}

// Builds the textured material from the plan's pictures, or takes it from the cache by key. It
// does nothing without a plan or when the mesh wears something other than a stock material. The
// pictures load one after another, and the material is changed only after the last, once serial,
// record and mesh have been checked again.
Task<void> Parts::dress(std::int64_t id, int serial) {
  auto rec = host_.part_record(id);
  if (!rec || !rec->p) co_return;
  PartLooks& looks = PartLooks::of(rs_);
  const void* self = rec->self;
  PartDesc d = part_desc(*rec);
  const json& p = *rec->p;
  std::string cl = cloth ? cloth(d.mat, variant_of(p)) : std::string();
  float gloss = shine_of(p, d.mat, !cl.empty());
  auto plan = dress_plan(*rec, d, gloss);
  if (!plan) co_return;
  // Read before the first await, since p may no longer be valid after it.
  bool ds = prop_bool(p, "DoubleSided", false);
  bool clear = see_through(d.clear);
  PartMesh* m = live_mesh(id);
  if (!m || !looks.is_stock(m->material())) co_return;
  if (MaterialId c = looks.textured(plan->key); c != MaterialId::none) {
    m->set_material(c);
    co_return;
  }
  auto* pivot = dynamic_cast<Node3D*>(m->parent());
  const double dist =
      rec->home == 0 ? host_.distance(pivot ? pivot->global_transform().origin : Vec3{}) : Assets::HERE + 20;

  std::vector<std::shared_ptr<TextureAsset>> got;
  TextureId colour{}, normal{}, rough{}, metal{};
  bool all = true;
  // Answers none for an empty name or a failed load. Each loaded picture is held in got, so it
  // stays alive until the cache or the part takes it over.
  auto fetch = [&](const std::string& name, bool holes, std::optional<Vec3> over) -> Task<TextureId> {
    if (name.empty() || !load_texture) co_return TextureId::none;
    auto t = co_await load_texture(name, holes, over, dist);
    if (!t || t->id == TextureId::none) co_return TextureId::none;
    got.push_back(t);
    co_return t->id;
  };
  if (!plan->tex.empty()) {
    // A cut-out keeps its alpha (as holes unless see-through); otherwise the picture is laid over
    // the part colour so that its transparent texels show it.
    if (plan->cutout)
      colour = co_await fetch(plan->tex, !clear, std::nullopt);
    else
      colour = co_await fetch(plan->tex, false, plan->under);
    all = all && colour != TextureId::none;
  }
  if (!plan->normal.empty()) {
    normal = co_await fetch(plan->normal, false, std::nullopt);
    all = all && normal != TextureId::none;
  }
  if (!plan->roughness.empty()) {
    rough = co_await fetch(plan->roughness, false, std::nullopt);
    all = all && rough != TextureId::none;
  }
  if (!plan->metalness.empty()) {
    metal = co_await fetch(plan->metalness, false, std::nullopt);
    all = all && metal != TextureId::none;
  }

  auto it = loading_.find(id);
  if (it == loading_.end() || it->second != serial) co_return;
  auto again = host_.part_record(id);
  if (!again || again->self != self) co_return;
  m = live_mesh(id);
  if (!m) co_return;
  // Another part with the same key may have filled the cache during the awaits; its material is
  // then used and the pictures loaded here are let go.
  if (MaterialId c = looks.textured(plan->key); c != MaterialId::none) {
    m->set_material(c);
    co_return;
  }
  MaterialId cur = m->material();
  // A shared material is copied before it is changed, or the other parts wearing it would get
  // these textures too. A private one is changed in place.
  MaterialId mat = looks.shared(cur) ? looks.copy(cur) : cur;
  if (colour != TextureId::none) {
    rs_->material_set_param(mat, "albedo_tex", colour);
    // The alpha carries the transparency: a clear of 0.25 gives 0.75.
    rs_->material_set_param(mat, "albedo", Float4{plan->tint.x, plan->tint.y, plan->tint.z, 1 - d.clear});
    rs_->material_set_param(mat, "metallic", gloss);
    if (plan->cutout) {
      // Opaque cut-outs keep depth and cut their holes; see-through ones blend.
      rs_->material_set_shader(mat, looks.stock_shader(ds, d.mat == "Neon", clear, !clear));
      rs_->material_set_param(mat, "scissor", 0.5f);
    }
  }
  if (normal != TextureId::none) {
    rs_->material_set_param(mat, "normal_tex", normal);
    rs_->material_set_param(mat, "normal_on", 1);
  }
  if (rough != TextureId::none) {
    rs_->material_set_param(mat, "roughness_tex", rough);
    rs_->material_set_param(mat, "roughness", 1.0f);
  }
  if (metal != TextureId::none) {
    rs_->material_set_param(mat, "metallic_tex", metal);
    // Must come after the colour step, which writes the gloss into the same parameter.
    rs_->material_set_param(mat, "metallic", 1.0f);
  }
  Drawn& dr = drawn(id);
  // Only a complete material is offered to the cache. If one wanted picture failed, all is false
  // and the part keeps both the material and the pictures it did get.
  bool kept = all && looks.keep_textured(plan->key, mat, got);
  m->set_material(mat);
  if (dr.owned != MaterialId::none && dr.owned != mat) rs_->material_free(dr.owned);
  // A material the cache has kept is no longer the part's to free.
  dr.owned = kept ? MaterialId::none : (looks.shared(mat) ? MaterialId::none : mat);
  dr.pictures = kept ? std::vector<std::shared_ptr<TextureAsset>>{} : std::move(got);
  host_.seen(id);
}

// With the serial gone, a load in flight stops when it resumes. The entry is erased last, because
// live_mesh and veil_of find their nodes through it.
void Parts::remove(std::int64_t id, const json*) {
  loading_.erase(id);
  auto it = drawn_.find(id);
  if (it == drawn_.end()) return;
  Drawn& dr = *it->second;
  if (dr.body && colliders.remove) colliders.remove(dr.body);
  if (PartMesh* m = live_mesh(id)) m->queue_free();
  if (PartMesh* v = veil_of(id)) v->queue_free();
  if (dr.owned != MaterialId::none) rs_->material_free(dr.owned);
  drawn_.erase(it);
}

void Parts::clear() {
  // The ids are copied first, as remove erases from drawn_ and would break a loop running over it.
  // The textured cache is emptied after the parts that may wear its materials have gone.
  std::vector<std::int64_t> ids;
  ids.reserve(drawn_.size());
  for (const auto& [id, dr] : drawn_) ids.push_back(id);
  for (std::int64_t id : ids) remove(id);
  loading_.clear();
  PartLooks::of(rs_).clear_textured();
}

void Parts::leave() { PartLooks::leave_all(); }

}  // namespace kiv

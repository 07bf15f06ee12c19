#include "platform/physics.h"

#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/log.h"
#include "platform/physics_shapes.h"

namespace kiv {
namespace {

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite(const Transform3D& t) {
  return finite(t.origin) && finite(t.basis.rows[0]) && finite(t.basis.rows[1]) && finite(t.basis.rows[2]);
}

btVector3 bt(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 from_bt(const btVector3& v) { return {float(v.x()), float(v.y()), float(v.z())}; }

// Bullet wants a rigid transform: the basis is orthonormalised, its scale dropped (callers put
// sizes into the shapes).
btQuaternion rotation_of(const Transform3D& t) {
  btMatrix3x3 m(t.basis.rows[0].x, t.basis.rows[0].y, t.basis.rows[0].z, t.basis.rows[1].x, t.basis.rows[1].y,
                t.basis.rows[1].z, t.basis.rows[2].x, t.basis.rows[2].y, t.basis.rows[2].z);
  btQuaternion q;
  m.getRotation(q);
  if (!std::isfinite(q.length2()) || q.length2() < 1e-12) q = btQuaternion::getIdentity();
  q.normalize();
  return q;
}
btTransform bt(const Transform3D& t) { return btTransform(rotation_of(t), bt(t.origin)); }

// Bullet aligns its blocks by asking malloc for extra room and keeping a pointer in front, some
// 24 bytes on every collider, child and tree node; malloc's own blocks are aligned enough already.
void* aligned_alloc_plain(std::size_t size, int alignment) {
  if (std::size_t(alignment) <= alignof(std::max_align_t)) return std::malloc(size);
  const std::size_t a = std::size_t(alignment);
  return std::aligned_alloc(a, (size + a - 1) / a * a);
}
void aligned_free_plain(void* p) { std::free(p); }

// Set once, before the first space makes any Bullet object, and never changed: a block must be
// freed by the allocator that made it.
bool plain_allocations() {
  static const bool once = [] {
    btAlignedAllocSetCustomAligned(aligned_alloc_plain, aligned_free_plain);
    return true;
  }();
  return once;
}

}  // namespace

// A body's convex shapes are the children of one compound shape under one collision object, so a
// static map of many parts costs a child record per part rather than a whole collision object and
// broadphase proxy. The compound is filled only when a query first meets the body's bounds: until
// then a child is its own record alone, and the thousands of blocks that no query comes near
// never pay for Bullet's child records. Triangle meshes stand alone (a ray hit inside a compound's mesh child
// would not tell which child it was). Switching a child off or making it a trigger leaves it in place: the
// ray callback passes over it.
struct Physics::Impl {
  struct Alone {
    std::unique_ptr<btTriangleMesh> triangles;
    std::unique_ptr<btCollisionObject> object;
  };
  // 64 bytes a collider: a large map holds one for every part.
  struct Shape {
    std::int64_t tag = 0;
    // A child's place in its body, kept here for the compound that is filled later.
    float rotation[4] = {0, 0, 0, 1};
    float origin[3] = {0, 0, 0};
    // The Bullet shape (`made()`), or while `box` is set a box's half extents: a box takes its
    // shared shape only when its compound is filled. The shape is its own when `owns` (deleted
    // with it), else shared (see `release_shared`). A shape alone's own object is in `alones`.
    std::uint32_t what[3] = {0, 0, 0};
    BodyId body{};
    std::int32_t child = -1;  // index among the body's compound children; -1 for a shape alone
    bool enabled = true;
    bool trigger = false;
    bool owns = false;
    bool box = false;
    // The table's own: the slot's use count and whether it holds a shape.
    std::uint8_t use = 0;
    bool live = false;

    Shape() = default;
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;
    ~Shape() { clear(); }
    bool is_alone() const { return child < 0; }
    btCollisionShape* made() const {
      if (box) return nullptr;
      btCollisionShape* p;
      std::memcpy(&p, what, sizeof p);
      return p;
    }
    void set_made(btCollisionShape* p, bool own) {
      box = false;
      owns = own;
      std::memcpy(what, &p, sizeof p);
    }
    void set_box(Vec3 half) {
      box = true;
      owns = false;
      std::memcpy(what, &half, sizeof what);
    }
    btVector3 half() const {
      Vec3 h;
      std::memcpy(&h, what, sizeof h);
      return bt(h);
    }
    // Back to an empty slot that keeps its use count.
    void clear() {
      if (owns) delete made();
      set_made(nullptr, false);
      place(btQuaternion::getIdentity(), btVector3(0, 0, 0));
      tag = 0;
      body = BodyId{};
      child = -1;
      enabled = true;
      trigger = false;
      live = false;
    }
    // The same rotation and origin as the transform Bullet is given (see `bt`).
    void place(const btQuaternion& q, const btVector3& o) {
      rotation[0] = float(q.x()), rotation[1] = float(q.y()), rotation[2] = float(q.z()),
      rotation[3] = float(q.w());
      origin[0] = float(o.x()), origin[1] = float(o.y()), origin[2] = float(o.z());
    }
    void place(const Transform3D& at) { place(rotation_of(at), bt(at.origin)); }
    btTransform placed() const {
      return btTransform(btQuaternion(rotation[0], rotation[1], rotation[2], rotation[3]),
                         btVector3(origin[0], origin[1], origin[2]));
    }
  };
  static_assert(sizeof(Shape) <= 64 && sizeof(Vec3) == sizeof(Shape::what) &&
                sizeof(void*) <= sizeof(Shape::what));

  using BoxShapes = PhysicsSharedShapes<btBoxShape, BOX_SHAPE_PROXYTYPE, 3>;
  using BallShapes = PhysicsSharedShapes<btSphereShape, SPHERE_SHAPE_PROXYTYPE, 1>;
  // Hulls of a few points (a wedge has six, a corner piece five): the count, then the points.
  static constexpr std::size_t kSharedHullPoints = 6;
  using HullShapes =
      PhysicsSharedShapes<btConvexHullShape, CONVEX_HULL_SHAPE_PROXYTYPE, 1 + 3 * kSharedHullPoints>;

  struct Body {
    std::uint32_t layer = PHYSICS_DEFAULT_LAYER;
    std::uint32_t mask = PHYSICS_ALL_LAYERS;
    bool named = false;
    bool stale = false;   // its children changed since its bounds in the world were last set
    bool filled = false;  // `compound` holds its children (see `fill`)
    // While the compound is not filled: the bounds of every child it has had.
    btVector3 lo{BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT};
    btVector3 hi{-BT_LARGE_FLOAT, -BT_LARGE_FLOAT, -BT_LARGE_FLOAT};
    // Made without a tree of its children's bounds: that tree costs about as much as the children
    // themselves, rays walk a block's children well without it, and Bullet's shape tests get it
    // when they first meet the compound (`meet`).
    std::unique_ptr<btCompoundShape> compound;
    // Holds `compound` (`unfilled` until then); in the world while the body has children.
    std::unique_ptr<btCollisionObject> object;
    std::vector<ShapeId> children;  // by compound child index
    std::vector<ShapeId> alone;     // shapes standing alone (meshes)
  };

  // Shapes in slots, a handle naming its slot (low 24 bits) and the slot's use (high 8 bits), so
  // a large map pays no hash node per collider and a handle outlived by its shape finds nothing.
  class ShapeTable {
   public:
    Shape* find(ShapeId id) {
      const std::uint32_t v = std::uint32_t(id), at = v & kSlotMask;
      if (at >= made_) return nullptr;
      Shape& s = slot(at);
      return s.live && s.use == (v >> kSlotBits) ? &s : nullptr;
    }
    const Shape* find(ShapeId id) const { return const_cast<ShapeTable*>(this)->find(id); }
    // A new shape; none when every slot is taken.
    std::pair<ShapeId, Shape*> make() {
      std::uint32_t at;
      if (!free_.empty()) {
        at = free_.back();
        free_.pop_back();
      } else if (made_ <= kSlotMask) {
        at = made_++;
        if (at / kBlock >= blocks_.size()) blocks_.push_back(std::make_unique<Shape[]>(kBlock));
      } else {
        return {ShapeId::none, nullptr};
      }
      Shape& s = slot(at);
      s.use = std::uint8_t(s.use % 255 + 1);  // never 0, so no handle is `none`
      s.live = true;
      ++live_;
      return {ShapeId((std::uint32_t(s.use) << kSlotBits) | at), &s};
    }
    void erase(ShapeId id) {
      Shape* shape = find(id);
      if (!shape) return;
      shape->clear();
      free_.push_back(std::uint32_t(id) & kSlotMask);
      --live_;
    }
    std::size_t size() const { return live_; }

   private:
    static constexpr std::uint32_t kSlotBits = 24;
    static constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;
    // Slots come in blocks that never move: no copy of them all when the table grows.
    static constexpr std::uint32_t kBlock = 4096;
    Shape& slot(std::uint32_t at) { return blocks_[at / kBlock][at % kBlock]; }
    std::vector<std::unique_ptr<Shape[]>> blocks_;
    std::uint32_t made_ = 0;  // slots handed out so far
    std::vector<std::uint32_t> free_;
    std::size_t live_ = 0;
  };

  // A space that never simulates needs no pools of contact manifolds and pair algorithms (4 MB
  // each by default); what little the dispatcher might ask for comes from the heap.
  static btDefaultCollisionConstructionInfo small_pools() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 16;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 16;
    return info;
  }
  btDefaultCollisionConfiguration config{small_pools()};
  btCollisionDispatcher dispatcher{&config};
  // The space answers ray queries only and never simulates, so it keeps no overlapping pairs:
  // with Bullet's default pair cache every removal scans all pairs, and tearing down a large map
  // took time quadratic in its colliders (and memory for pairs nothing reads).
  btNullPairCache no_pairs;
  btDbvtBroadphase broadphase{&no_pairs};
  btCollisionWorld world{&dispatcher, &broadphase, &config};
  std::uint32_t last = 0;
  // The shared shapes outlive the shapes and compounds that point at them.
  BoxShapes boxes;
  BallShapes balls;
  HullShapes hulls;
  ShapeTable shapes;
  std::unordered_map<std::uint32_t, Body> bodies;
  std::unordered_map<std::uint32_t, Alone> alones;  // by shape handle
  std::vector<BodyId> stale;                        // bodies whose bounds wait for `settle`
  btCompoundShape unfilled{false};                  // the shape of bodies not filled yet

  Impl() { broadphase.m_deferedcollide = true; }  // no pair search on insertion either

  // Everything leaves the world whole, body by body, without per-shape bookkeeping.
  ~Impl() {
    for (auto& [id, b] : bodies)
      if (b.object && b.object->getBroadphaseHandle()) world.removeCollisionObject(b.object.get());
    for (auto& [id, a] : alones)
      if (a.object->getBroadphaseHandle()) world.removeCollisionObject(a.object.get());
  }

  Alone* alone(ShapeId id) {
    auto it = alones.find(std::uint32_t(id));
    return it == alones.end() ? nullptr : &it->second;
  }

  // One use of a shared shape ends; nothing for a shape of a child's own.
  void release_shared(const btCollisionShape* s) {
    if (!boxes.release(s) && !balls.release(s)) hulls.release(s);
  }

  Shape* shape(ShapeId id) { return shapes.find(id); }
  Body* body(BodyId id) {
    auto it = bodies.find(std::uint32_t(id));
    return it == bodies.end() ? nullptr : &it->second;
  }

  // The shape a ray hit: a shape alone by its object, a child by its index in the body.
  const Shape* hit_shape(const btCollisionObject* obj, const btCollisionWorld::LocalShapeInfo* info) const {
    return hit_shape(obj, info ? info->m_triangleIndex : -1);
  }
  const Shape* hit_shape(const btCollisionObject* obj, int child) const {
    if (!obj) return nullptr;
    if (obj->getUserIndex2() == 0) return shapes.find(ShapeId(std::uint32_t(obj->getUserIndex())));
    auto b = bodies.find(std::uint32_t(obj->getUserIndex()));
    if (b == bodies.end() || child < 0 || std::size_t(child) >= b->second.children.size()) return nullptr;
    return shapes.find(b->second.children[std::size_t(child)]);
  }
  // The handle of a shape found through a collider (shapes know their body, not their own id).
  ShapeId id_of(const btCollisionObject* obj, int child) const {
    if (!obj) return ShapeId::none;
    if (obj->getUserIndex2() == 0) return ShapeId(std::uint32_t(obj->getUserIndex()));
    auto b = bodies.find(std::uint32_t(obj->getUserIndex()));
    if (b == bodies.end() || child < 0 || std::size_t(child) >= b->second.children.size())
      return ShapeId::none;
    return b->second.children[std::size_t(child)];
  }
  bool named(const Shape& s) const {
    auto b = bodies.find(std::uint32_t(s.body));
    return b != bodies.end() && b->second.named;
  }
  static bool skipped(std::span<const ShapeId> skip, ShapeId id) {
    return std::find(skip.begin(), skip.end(), id) != skip.end();
  }

  // `made` is the shape the new one owns; `shared`, when set instead, is a shared shape taken for
  // it (given back when the shape is refused).
  // `box`, when set instead of both, is a box's half extents.
  ShapeId add(BodyId body_id, const Transform3D& at, std::unique_ptr<btCollisionShape> made, std::int64_t tag,
              std::unique_ptr<btTriangleMesh> triangles = nullptr, btCollisionShape* shared = nullptr,
              const Vec3* box = nullptr) {
    Body* b = body(body_id);
    if (!b) {
      release_shared(shared);
      log::warning("physics: a shape for an unknown body is refused");
      return ShapeId::none;
    }
    auto [id, slot] = shapes.make();
    if (!slot) {
      release_shared(shared);
      log::warning("physics: the space holds as many shapes as it can; a shape is refused");
      return ShapeId::none;
    }
    Shape& s = *slot;
    s.body = body_id;
    s.tag = tag;
    if (box)
      s.set_box(*box);
    else if (shared)
      s.set_made(shared, false);
    else
      s.set_made(made.release(), true);
    s.place(at);
    if (triangles) {
      Alone& a = alones[std::uint32_t(id)];
      a.triangles = std::move(triangles);
      a.object = std::make_unique<btCollisionObject>();
      a.object->setCollisionShape(s.made());
      a.object->setWorldTransform(s.placed());
      a.object->setUserIndex(int(std::uint32_t(id)));
      a.object->setUserIndex2(0);
      world.addCollisionObject(a.object.get(), int(b->layer), int(b->mask));
      b->alone.push_back(id);
      return id;
    }
    if (!b->object) {
      b->object = std::make_unique<btCollisionObject>();
      b->object->setCollisionShape(&unfilled);
      b->object->setUserIndex(int(std::uint32_t(body_id)));
      b->object->setUserIndex2(1);
    }
    s.child = std::int32_t(b->children.size());
    b->children.push_back(id);
    if (b->filled) {
      b->compound->addChildShape(s.placed(), shape_of(s));
    } else {
      widen(*b, s);
    }
    // A block's children come in a run: its bounds in the world are set once, before the next
    // query, rather than once a child.
    if (!b->stale) {
      b->stale = true;
      stale.push_back(body_id);
    }
    return id;
  }

  // The child's Bullet shape; a box takes its shared one now.
  btCollisionShape* shape_of(Shape& s) {
    if (s.box) {
      const btVector3 half = s.half();
      s.set_made(boxes.take({s.what[0], s.what[1], s.what[2]},
                            [&] {
                              auto made = std::make_unique<btBoxShape>(half);
                              made->setMargin(0);
                              return made;
                            }),
                 false);
    }
    return s.made();
  }

  static void widen(Body& b, const Shape& s) {
    btVector3 lo, hi;
    if (s.box)
      btTransformAabb(s.half(), 0, s.placed(), lo, hi);
    else
      s.made()->getAabb(s.placed(), lo, hi);
    b.lo.setMin(lo);
    b.hi.setMax(hi);
  }

  // The body's object is in the world exactly while it has children, with its bounds up to date.
  // Not while Bullet walks the world (a query's callbacks): its tree of bounds must hold still.
  void refresh(Body& b) {
    b.stale = false;
    if (!b.object) return;
    const bool in = b.object->getBroadphaseHandle() != nullptr;
    if (b.children.empty()) {
      if (in) world.removeCollisionObject(b.object.get());
      return;
    }
    if (!in) {
      world.addCollisionObject(b.object.get(), int(b.layer), int(b.mask));
    } else if (b.filled) {
      world.updateSingleAabb(b.object.get());
    }
    if (!b.filled) broadphase.setAabb(b.object->getBroadphaseHandle(), b.lo, b.hi, &dispatcher);
  }

  // Every body whose children changed takes its place in the world; queries call this first.
  void settle() {
    for (BodyId id : stale)
      if (Body* b = body(id); b && b->stale) refresh(*b);
    stale.clear();
  }

  // The body's children go into its compound, made at their count. Its bounds in the world are
  // made exact at the next `settle`.
  void fill(Body& b) {
    b.filled = true;
    b.compound = std::make_unique<btCompoundShape>(false, int(b.children.size()));
    for (ShapeId id : b.children)
      if (Shape* s = shape(id)) b.compound->addChildShape(s->placed(), shape_of(*s));
    b.object->setCollisionShape(b.compound.get());
    if (!b.stale) {
      b.stale = true;
      stale.push_back(BodyId(std::uint32_t(b.object->getUserIndex())));
    }
  }

  // A query's walk meets a body: its compound is filled, and for Bullet's shape tests (`grown`)
  // given its tree of children, as without one they make a pair test for every child before
  // looking at any. Always true: the meeting goes on.
  bool meet(btBroadphaseProxy* proxy, bool grown) {
    auto* obj = static_cast<btCollisionObject*>(proxy->m_clientObject);
    if (obj->getUserIndex2() != 1) return true;
    Body* b = body(BodyId(std::uint32_t(obj->getUserIndex())));
    if (!b) return true;
    if (!b->filled) fill(*b);
    if (grown && !b->compound->getDynamicAabbTree() && b->compound->getNumChildShapes() > 1)
      b->compound->createAabbTreeFromChildren();
    return true;
  }

  void erase(ShapeId id) {
    Shape* found = shapes.find(id);
    if (!found) return;
    Shape& s = *found;
    Body* b = body(s.body);
    if (s.is_alone()) {
      if (Alone* a = alone(id)) {
        if (a->object->getBroadphaseHandle()) world.removeCollisionObject(a->object.get());
        alones.erase(std::uint32_t(id));
      }
      if (b) std::erase(b->alone, id);
    } else if (b) {
      // The last child takes the removed one's place, in the compound and here.
      const int last_child = int(b->children.size()) - 1;
      if (b->filled) b->compound->removeChildShapeByIndex(s.child);
      if (!s.owns) release_shared(s.made());
      if (s.child != last_child) {
        const ShapeId moved = b->children[std::size_t(last_child)];
        b->children[std::size_t(s.child)] = moved;
        if (Shape* m = shape(moved)) m->child = s.child;
      }
      b->children.pop_back();
      refresh(*b);
    }
    shapes.erase(id);
  }

  // The nearest hit of solid shapes, leaving out trigger and switched-off shapes and the shapes the
  // ray starts in. A convex shape that holds the start answers a hit at the very start (or none); a
  // surface met from behind is the ray leaving a shape, not entering one.
  struct NearestSolid : btCollisionWorld::RayResultCallback {
    Impl& space;
    btVector3 from, to;
    std::span<const ShapeId> skip;
    btVector3 normal, point;
    const Shape* hit = nullptr;
    ShapeId hit_id = ShapeId::none;

    NearestSolid(Impl& s, const btVector3& a, const btVector3& b, std::span<const ShapeId> k)
        : space(s), from(a), to(b), skip(k) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override {
      return RayResultCallback::needsCollision(proxy) && space.meet(proxy, false);
    }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
      const int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      const Shape* s = space.hit_shape(r.m_collisionObject, child);
      if (!s || !s->enabled || s->trigger) return m_closestHitFraction;
      const ShapeId id = space.id_of(r.m_collisionObject, child);
      if (!skip.empty() && skipped(skip, id)) return m_closestHitFraction;
      btVector3 n = normal_in_world
                        ? r.m_hitNormalLocal
                        : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
      const btVector3 dir = to - from;
      if (r.m_hitFraction <= btScalar(1e-6) || n.dot(dir) > 0) return m_closestHitFraction;
      m_closestHitFraction = r.m_hitFraction;
      m_collisionObject = r.m_collisionObject;
      normal = n.normalized();
      point = from.lerp(to, r.m_hitFraction);
      hit = s;
      hit_id = id;
      return r.m_hitFraction;
    }
  };

  // The segment's walk through the broadphase. Bullet meets a box through its general convex ray
  // test (a GJK cast, some microseconds a child); a box, by far the most common collider of a
  // map, is met here by the slab test in its own frame, and a compound's children are found
  // through the compound's own tree. Every other shape goes to Bullet's test for that shape, with
  // the child's index kept, so the callback sees the same hits either way.
  struct SegmentWalk : btBroadphaseRayCallback {
    NearestSolid& cb;
    btVector3 from, to;
    btTransform from_t, to_t;

    SegmentWalk(NearestSolid& c) : cb(c), from(c.from), to(c.to) {
      from_t.setIdentity();
      from_t.setOrigin(from);
      to_t.setIdentity();
      to_t.setOrigin(to);
      btVector3 dir = (to - from).normalized();
      for (int i = 0; i < 3; ++i) {
        m_rayDirectionInverse[i] = dir[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / dir[i];
        m_signs[i] = m_rayDirectionInverse[i] < 0.0;
      }
      m_lambda_max = dir.dot(to - from);
    }

    // Reports a child's hit with its index, as Bullet's compound test does.
    struct Child : btCollisionWorld::RayResultCallback {
      btCollisionWorld::RayResultCallback& up;
      int index;
      Child(btCollisionWorld::RayResultCallback& u, int i) : up(u), index(i) {
        m_closestHitFraction = u.m_closestHitFraction;
        m_collisionFilterGroup = u.m_collisionFilterGroup;
        m_collisionFilterMask = u.m_collisionFilterMask;
        m_flags = u.m_flags;
      }
      btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
        btCollisionWorld::LocalShapeInfo info;
        info.m_shapePart = -1;
        info.m_triangleIndex = index;
        if (!r.m_localShapeInfo) r.m_localShapeInfo = &info;
        const btScalar f = up.addSingleResult(r, normal_in_world);
        m_closestHitFraction = up.m_closestHitFraction;
        return f;
      }
    };

    void box(const btCollisionObject* obj, const btBoxShape& shape, const btTransform& at, int index) {
      const btVector3 h = shape.getHalfExtentsWithMargin();
      const btTransform inv = at.inverse();
      const btVector3 a = inv * from, d = inv * to - a;
      btScalar near = -BT_LARGE_FLOAT, far = BT_LARGE_FLOAT;
      int axis = -1;
      for (int i = 0; i < 3; ++i) {
        if (std::abs(d[i]) < btScalar(1e-12)) {
          if (a[i] < -h[i] || a[i] > h[i]) return;
          continue;
        }
        btScalar t1 = (-h[i] - a[i]) / d[i], t2 = (h[i] - a[i]) / d[i];
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > near) near = t1, axis = i;
        far = std::min(far, t2);
        if (near > far) return;
      }
      // A start inside the box is the ray leaving it: no hit, as Bullet's test gives none that
      // the callback keeps.
      if (axis < 0 || near <= 0 || near > 1 || near >= cb.m_closestHitFraction) return;
      btVector3 n(0, 0, 0);
      n[axis] = d[axis] > 0 ? -1 : 1;
      btCollisionWorld::LocalShapeInfo info;
      info.m_shapePart = -1;
      info.m_triangleIndex = index;
      btCollisionWorld::LocalRayResult r(obj, index >= 0 ? &info : nullptr, at.getBasis() * n, near);
      cb.addSingleResult(r, true);
    }

    void shape(const btCollisionObject* obj, const btCollisionShape* s, const btTransform& at, int index) {
      if (s->getShapeType() == BOX_SHAPE_PROXYTYPE) {
        box(obj, *static_cast<const btBoxShape*>(s), at, index);
        return;
      }
      btCollisionObjectWrapper w(nullptr, s, obj, at, -1, index);
      if (index < 0) {
        btCollisionWorld::rayTestSingleInternal(from_t, to_t, &w, cb);
        return;
      }
      Child child(cb, index);
      btCollisionWorld::rayTestSingleInternal(from_t, to_t, &w, child);
    }

    bool process(const btBroadphaseProxy* proxy) override {
      if (cb.m_closestHitFraction == btScalar(0)) return false;
      auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      if (!cb.needsCollision(const_cast<btBroadphaseProxy*>(proxy))) return true;
      const btCollisionShape* s = obj->getCollisionShape();
      const btTransform& at = obj->getWorldTransform();
      if (!s->isCompound()) {
        shape(obj, s, at, -1);
        return true;
      }
      // The space owns every compound; a ray only counts its walks of one.
      auto* compound = const_cast<btCompoundShape*>(static_cast<const btCompoundShape*>(s));
      walked(*compound);
      auto child = [&](int i) {
        shape(obj, compound->getChildShape(i), at * compound->getChildTransform(i), i);
      };
      if (const btDbvt* tree = compound->getDynamicAabbTree(); tree && tree->m_root) {
        struct Leaves : btDbvt::ICollide {
          decltype(child)& each;
          explicit Leaves(decltype(child)& c) : each(c) {}
          void Process(const btDbvtNode* leaf) override { each(leaf->dataAsInt); }
        } leaves(child);
        // In the compound's own frame, with a stack kept between rays (Bullet's plain form
        // allocates one per call).
        const btTransform inv = at.inverse();
        const btVector3 lf = inv * from, lt = inv * to;
        btVector3 dir = (lt - lf).normalized(), dir_inverse;
        unsigned int signs[3];
        for (int i = 0; i < 3; ++i) {
          dir_inverse[i] = dir[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / dir[i];
          signs[i] = dir_inverse[i] < 0.0;
        }
        thread_local btAlignedObjectArray<const btDbvtNode*> stack;
        tree->rayTestInternal(tree->m_root, lf, lt, dir_inverse, signs, dir.dot(lt - lf), btVector3(0, 0, 0),
                              btVector3(0, 0, 0), stack, leaves);
      } else {
        // Boxes are met by the slab test at once; any other child first by its bounds, as the
        // tree would. A compound's object stands at the origin, so its frame is the world's.
        for (int i = 0; i < compound->getNumChildShapes(); ++i) {
          const btCollisionShape* c = compound->getChildShape(i);
          if (c->getShapeType() != BOX_SHAPE_PROXYTYPE) {
            btVector3 bounds[2];
            c->getAabb(at * compound->getChildTransform(i), bounds[0], bounds[1]);
            btScalar enter = 0;
            if (!btRayAabb2(from, m_rayDirectionInverse, m_signs, bounds, enter, 0, m_lambda_max)) continue;
          }
          child(i);
        }
      }
      return true;
    }
  };

  // A compound that rays walk again and again (near the player, under the pointer) gets its tree
  // after a few walks; the thousands that no ray comes near never pay for one.
  static void walked(btCompoundShape& compound) {
    if (compound.getDynamicAabbTree() || compound.getNumChildShapes() <= kFewChildren) return;
    const int walks = std::max(compound.getUserIndex(), 0) + 1;
    compound.setUserIndex(walks);
    if (walks >= kWalksBeforeTree) compound.createAabbTreeFromChildren();
  }
  static constexpr int kFewChildren = 4;
  static constexpr int kWalksBeforeTree = 8;

  // A query shape as Bullet's, or null when its size is not one.
  static std::unique_ptr<btConvexShape> make_query(const QueryShape& q) {
    if (q.radius >= 0) {
      if (!std::isfinite(q.radius)) return nullptr;
      return std::make_unique<btSphereShape>(q.radius);
    }
    if (!finite(q.size) || q.size.x < 0 || q.size.y < 0 || q.size.z < 0) return nullptr;
    auto box = std::make_unique<btBoxShape>(bt(q.size * 0.5f));
    box->setMargin(0);
    return box;
  }

  // The nearest solid shape met by a moving convex shape.
  struct FirstMet : btCollisionWorld::ConvexResultCallback {
    Impl& space;
    std::span<const ShapeId> skip;
    bool met = false;
    FirstMet(Impl& s, std::span<const ShapeId> k) : space(s), skip(k) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      return ConvexResultCallback::needsCollision(proxy) && space.meet(proxy, true);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override {
      const int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      const Shape* s = space.hit_shape(r.m_hitCollisionObject, child);
      if (!s || !s->enabled || s->trigger) return m_closestHitFraction;
      if (!skip.empty() && skipped(skip, space.id_of(r.m_hitCollisionObject, child)))
        return m_closestHitFraction;
      if (r.m_hitFraction < m_closestHitFraction) {
        m_closestHitFraction = r.m_hitFraction;
        met = true;
      }
      return m_closestHitFraction;
    }
  };

  // Every solid shape a placed shape touches, each once, in the order Bullet finds them.
  struct Touching : btCollisionWorld::ContactResultCallback {
    Impl& space;
    const btCollisionObject* self;
    std::span<const ShapeId> skip;
    std::size_t most;
    std::vector<Contact> found;
    Touching(Impl& s, const btCollisionObject* me, std::span<const ShapeId> k, std::size_t m)
        : space(s), self(me), skip(k), most(m) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      return ContactResultCallback::needsCollision(proxy) && space.meet(proxy, true);
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper* w1, int, int) override {
      if (found.size() >= most) return 0;
      // The manifold's first body is A: its point is on A, its normal points from B to A.
      const bool mine_a = w0->getCollisionObject() == self;
      const btCollisionObjectWrapper* other = mine_a ? w1 : w0;
      const Shape* s = space.hit_shape(other->getCollisionObject(), other->m_index);
      if (!s || !s->enabled || s->trigger) return 0;
      const ShapeId id = space.id_of(other->getCollisionObject(), other->m_index);
      if (!skip.empty() && skipped(skip, id)) return 0;
      Contact c;
      c.point = from_bt(mine_a ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA());
      c.normal = from_bt(mine_a ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB);
      c.depth = float(-cp.getDistance());
      c.tag = s->tag;
      c.named = space.named(*s);
      c.shape = id;
      for (Contact& had : found)
        if (had.shape == id) {
          if (c.depth > had.depth) had = c;
          return 0;
        }
      found.push_back(c);
      return 0;
    }
  };

  // Touching shapes within a hair of the placed shape: a shape moved to where a cast first met
  // something may rest exactly on its surface.
  std::vector<Contact> touching(const QueryShape& q, const Transform3D& at, std::uint32_t mask,
                                std::span<const ShapeId> skip, std::size_t most) {
    auto shape = make_query(q);
    if (!shape || !finite(at) || most == 0) return {};
    btCollisionObject me;
    me.setCollisionShape(shape.get());
    me.setWorldTransform(bt(at));
    settle();
    Touching cb(*this, &me, skip, most);
    cb.m_collisionFilterGroup = int(PHYSICS_ALL_LAYERS);
    cb.m_collisionFilterMask = int(mask);
    cb.m_closestDistanceThreshold = btScalar(kTouch);
    world.contactTest(&me, cb);
    return std::move(cb.found);
  }
  static constexpr float kTouch = 1e-3f;
};

Physics::Physics() : impl_((plain_allocations(), std::make_unique<Impl>())) {}

Physics::~Physics() = default;

BodyId Physics::body_create(std::uint32_t layer, std::uint32_t mask, int expected, bool named) {
  BodyId id{++impl_->last};
  Impl::Body& b = impl_->bodies[std::uint32_t(id)];
  b.layer = layer;
  b.mask = mask;
  b.named = named;
  if (expected > 1) b.children.reserve(std::size_t(expected));
  return id;
}

void Physics::body_remove(BodyId body) {
  auto it = impl_->bodies.find(std::uint32_t(body));
  if (it == impl_->bodies.end()) return;
  Impl::Body& b = it->second;
  // The compound and its object go whole; only shapes standing alone leave the world one by one.
  if (b.object && b.object->getBroadphaseHandle()) impl_->world.removeCollisionObject(b.object.get());
  for (ShapeId s : b.children) {
    const Impl::Shape* sh = impl_->shapes.find(s);
    if (sh && !sh->owns) impl_->release_shared(sh->made());
    impl_->shapes.erase(s);
  }
  for (ShapeId s : b.alone) {
    if (Impl::Alone* a = impl_->alone(s)) {
      if (a->object->getBroadphaseHandle()) impl_->world.removeCollisionObject(a->object.get());
      impl_->alones.erase(std::uint32_t(s));
    }
    impl_->shapes.erase(s);
  }
  impl_->bodies.erase(it);
}

ShapeId Physics::add_box(BodyId body, const Transform3D& at, Vec3 size, std::int64_t tag) {
  if (!finite(at) || !finite(size) || size.x < 0 || size.y < 0 || size.z < 0) {
    log::warning("physics: a box needs a finite size and place");
    return ShapeId::none;
  }
  const Vec3 half = size * 0.5f;
  return impl_->add(body, at, nullptr, tag, nullptr, nullptr, &half);
}

ShapeId Physics::add_sphere(BodyId body, const Transform3D& at, float radius, std::int64_t tag) {
  if (!finite(at) || !std::isfinite(radius) || radius < 0) {
    log::warning("physics: a sphere needs a finite radius and place");
    return ShapeId::none;
  }
  btSphereShape* ball = impl_->balls.take({Impl::BallShapes::bits(radius)},
                                          [&] { return std::make_unique<btSphereShape>(radius); });
  return impl_->add(body, at, nullptr, tag, nullptr, ball);
}

ShapeId Physics::add_hull(BodyId body, const Transform3D& at, std::span<const Vec3> points,
                          std::int64_t tag) {
  if (!finite(at) || points.size() < 4) {
    log::warning("physics: a hull needs a finite place and at least four points");
    return ShapeId::none;
  }
  for (Vec3 p : points)
    if (!finite(p)) {
      log::warning("physics: a hull point is not finite");
      return ShapeId::none;
    }
  auto make = [&] {
    std::vector<btVector3> at_points;
    at_points.reserve(points.size());
    for (Vec3 p : points) at_points.push_back(bt(p));
    // Made from the whole list at once: its copy of the points is allocated at its size.
    auto hull =
        std::make_unique<btConvexHullShape>(&at_points[0].x(), int(at_points.size()), int(sizeof(btVector3)));
    hull->setMargin(0);
    return hull;
  };
  if (points.size() > Impl::kSharedHullPoints) return impl_->add(body, at, make(), tag);
  Impl::HullShapes::Key key{};
  key[0] = std::uint32_t(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    key[1 + 3 * i] = Impl::HullShapes::bits(points[i].x);
    key[2 + 3 * i] = Impl::HullShapes::bits(points[i].y);
    key[3 + 3 * i] = Impl::HullShapes::bits(points[i].z);
  }
  return impl_->add(body, at, nullptr, tag, nullptr, impl_->hulls.take(key, make));
}

ShapeId Physics::add_mesh(BodyId body, const Transform3D& at, std::span<const Vec3> positions,
                          std::span<const std::uint32_t> indices, std::int64_t tag) {
  if (!finite(at) || indices.size() < 3 || indices.size() % 3 != 0) {
    log::warning("physics: a mesh needs a finite place and whole triangles");
    return ShapeId::none;
  }
  auto triangles = std::make_unique<btTriangleMesh>();
  for (std::size_t i = 0; i < indices.size(); i += 3) {
    if (indices[i] >= positions.size() || indices[i + 1] >= positions.size() ||
        indices[i + 2] >= positions.size()) {
      log::warning("physics: a mesh index lies outside its positions");
      return ShapeId::none;
    }
    const Vec3 a = positions[indices[i]], b = positions[indices[i + 1]], c = positions[indices[i + 2]];
    if (!finite(a) || !finite(b) || !finite(c)) {
      log::warning("physics: a mesh position is not finite");
      return ShapeId::none;
    }
    triangles->addTriangle(bt(a), bt(b), bt(c), false);
  }
  auto shape = std::make_unique<btBvhTriangleMeshShape>(triangles.get(), true);
  return impl_->add(body, at, std::move(shape), tag, std::move(triangles));
}

void Physics::set_trigger(ShapeId shape, bool trigger) {
  if (auto* s = impl_->shape(shape)) s->trigger = trigger;
}

bool Physics::set_enabled(ShapeId shape, bool on) {
  Impl::Shape* s = impl_->shape(shape);
  if (!s) return false;
  if (s->enabled == on) return true;
  s->enabled = on;
  // A child stays in its compound (rays pass over it); a shape alone leaves the world.
  if (Impl::Alone* a = s->is_alone() ? impl_->alone(shape) : nullptr) {
    if (on) {
      const Impl::Body* b = impl_->body(s->body);
      impl_->world.addCollisionObject(a->object.get(), int(b ? b->layer : PHYSICS_DEFAULT_LAYER),
                                      int(b ? b->mask : PHYSICS_ALL_LAYERS));
    } else {
      impl_->world.removeCollisionObject(a->object.get());
    }
  }
  return true;
}

bool Physics::enabled(ShapeId shape) const {
  const Impl::Shape* s = impl_->shape(shape);
  return s && s->enabled;
}

bool Physics::set_transform(ShapeId shape, const Transform3D& at) {
  Impl::Shape* s = impl_->shape(shape);
  if (!s || !finite(at)) return false;
  if (s->is_alone()) {
    if (Impl::Alone* a = impl_->alone(shape)) {
      a->object->setWorldTransform(bt(at));
      if (a->object->getBroadphaseHandle()) impl_->world.updateSingleAabb(a->object.get());
    }
  } else if (Impl::Body* b = impl_->body(s->body)) {
    s->place(at);
    if (b->filled)
      b->compound->updateChildTransform(s->child, s->placed(), true);
    else
      Impl::widen(*b, *s);
    impl_->refresh(*b);
  }
  return true;
}

void Physics::remove(ShapeId shape) { impl_->erase(shape); }

std::optional<RayHit> Physics::ray(Vec3 a, Vec3 b, std::uint32_t mask, std::span<const ShapeId> skip) const {
  if (!finite(a) || !finite(b)) return std::nullopt;
  const Vec3 d = b - a;
  const float length = std::sqrt(d.dot(d));
  if (!(length > 0)) return std::nullopt;
  impl_->settle();
  Impl::NearestSolid cb(*impl_, bt(a), bt(b), skip);
  cb.m_collisionFilterGroup = int(PHYSICS_ALL_LAYERS);
  cb.m_collisionFilterMask = int(mask);
  if (plain_rays) {
    impl_->world.rayTest(cb.from, cb.to, cb);
  } else {
    Impl::SegmentWalk walk(cb);
    impl_->world.getBroadphase()->rayTest(cb.from, cb.to, walk);
  }
  if (!cb.hit) return std::nullopt;
  RayHit hit;
  hit.distance = cb.m_closestHitFraction * length;
  hit.point = from_bt(cb.point);
  hit.normal = from_bt(cb.normal);
  hit.tag = cb.hit->tag;
  hit.named = impl_->named(*cb.hit);
  hit.shape = cb.hit_id;
  return hit;
}

std::optional<CastMotion> Physics::cast_motion(const QueryShape& q, const Transform3D& at, Vec3 motion,
                                               std::uint32_t mask, std::span<const ShapeId> skip) const {
  auto shape = Impl::make_query(q);
  if (!shape || !finite(at) || !finite(motion)) return std::nullopt;
  // Bullet's sweep misses what the shape starts in; that is a motion stopped at once.
  if (!impl_->touching(q, at, mask, skip, 1).empty()) return CastMotion{0, 0};
  const float length = std::sqrt(motion.dot(motion));
  if (!(length > 0)) return CastMotion{};
  Impl::FirstMet cb(*impl_, skip);
  cb.m_collisionFilterGroup = int(PHYSICS_ALL_LAYERS);
  cb.m_collisionFilterMask = int(mask);
  const btTransform from = bt(at);
  btTransform to = from;
  to.setOrigin(from.getOrigin() + bt(motion));
  impl_->settle();
  impl_->world.convexSweepTest(shape.get(), from, to, cb);
  if (!cb.met) return CastMotion{};
  // The sweep answers the moment of first touch; a hair before it is free, a hair after it is not.
  const float f = float(cb.m_closestHitFraction), hair = Impl::kTouch / length;
  return CastMotion{std::max(0.0f, f - hair), std::min(1.0f, f + hair)};
}

std::optional<Contact> Physics::contact(const QueryShape& q, const Transform3D& at, std::uint32_t mask,
                                        std::span<const ShapeId> skip) const {
  std::vector<Contact> all = impl_->touching(q, at, mask, skip, 1024);
  if (all.empty()) return std::nullopt;
  return *std::max_element(all.begin(), all.end(),
                           [](const Contact& a, const Contact& b) { return a.depth < b.depth; });
}

std::vector<Contact> Physics::overlap(const QueryShape& q, const Transform3D& at, std::size_t most,
                                      std::uint32_t mask) const {
  return impl_->touching(q, at, mask, {}, most);
}

int Physics::shape_count() const { return int(impl_->shapes.size()); }
int Physics::body_count() const { return int(impl_->bodies.size()); }
int Physics::box_shape_count() const { return int(impl_->boxes.size()); }

}  // namespace kiv

#include "platform/physics.h"

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <string>
#include <unordered_map>

#include "platform/log.h"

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
btTransform bt(const Transform3D& t) {
  btMatrix3x3 m(t.basis.rows[0].x, t.basis.rows[0].y, t.basis.rows[0].z, t.basis.rows[1].x, t.basis.rows[1].y,
                t.basis.rows[1].z, t.basis.rows[2].x, t.basis.rows[2].y, t.basis.rows[2].z);
  btQuaternion q;
  m.getRotation(q);
  if (!std::isfinite(q.length2()) || q.length2() < 1e-12) q = btQuaternion::getIdentity();
  q.normalize();
  return btTransform(q, bt(t.origin));
}

constexpr int kShapeFlagTrigger = btCollisionObject::CF_NO_CONTACT_RESPONSE;

}  // namespace

struct Physics::Impl {
  struct Shape {
    BodyId body{};
    std::int64_t tag = 0;
    bool enabled = true;
    bool trigger = false;
    std::unique_ptr<btTriangleMesh> triangles;
    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btCollisionObject> object;
  };
  struct Body {
    std::uint32_t layer = PHYSICS_DEFAULT_LAYER;
    std::uint32_t mask = PHYSICS_ALL_LAYERS;
    std::vector<ShapeId> shapes;
  };

  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  // The space answers ray queries only and never simulates, so it keeps no overlapping pairs:
  // with Bullet's default pair cache every removal scans all pairs, and tearing down a large map
  // took time quadratic in its colliders (and memory for pairs nothing reads).
  btNullPairCache no_pairs;
  btDbvtBroadphase broadphase{&no_pairs};
  btCollisionWorld world{&dispatcher, &broadphase, &config};

  Impl() { broadphase.m_deferedcollide = true; }  // no pair search on insertion either
  std::uint32_t last = 0;
  std::unordered_map<std::uint32_t, Shape> shapes;
  std::unordered_map<std::uint32_t, Body> bodies;

  Shape* shape(ShapeId id) {
    auto it = shapes.find(std::uint32_t(id));
    return it == shapes.end() ? nullptr : &it->second;
  }

  void attach(Shape& s, const Body& b) {
    world.addCollisionObject(s.object.get(), int(b.layer), int(b.mask));
  }
  void detach(Shape& s) { world.removeCollisionObject(s.object.get()); }

  ShapeId add(BodyId body, const Transform3D& at, std::unique_ptr<btCollisionShape> shape, std::int64_t tag,
              std::unique_ptr<btTriangleMesh> triangles = nullptr) {
    auto b = bodies.find(std::uint32_t(body));
    if (b == bodies.end()) {
      log::warning("physics: a shape for an unknown body is refused");
      return ShapeId::none;
    }
    ShapeId id{++last};
    Shape& s = shapes[std::uint32_t(id)];
    s.body = body;
    s.tag = tag;
    s.triangles = std::move(triangles);
    s.shape = std::move(shape);
    s.object = std::make_unique<btCollisionObject>();
    s.object->setCollisionShape(s.shape.get());
    s.object->setWorldTransform(bt(at));
    s.object->setUserIndex(int(std::uint32_t(id)));
    attach(s, b->second);
    b->second.shapes.push_back(id);
    return id;
  }

  void erase(ShapeId id) {
    auto it = shapes.find(std::uint32_t(id));
    if (it == shapes.end()) return;
    if (it->second.enabled) detach(it->second);
    shapes.erase(it);
  }
};

namespace {

// The nearest hit of solid shapes, leaving out trigger shapes and the shapes the ray starts in.
// A convex shape that holds the start answers a hit at the very start (or none); a surface met
// from behind is the ray leaving a shape, not entering one.
struct NearestSolid : btCollisionWorld::RayResultCallback {
  btVector3 from, to;
  btVector3 normal, point;
  int shape_index = -1;

  NearestSolid(const btVector3& a, const btVector3& b) : from(a), to(b) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (obj && (obj->getCollisionFlags() & kShapeFlagTrigger)) return false;
    return RayResultCallback::needsCollision(proxy);
  }

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
    btVector3 n = normal_in_world ? r.m_hitNormalLocal
                                  : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    const btVector3 dir = to - from;
    if (r.m_hitFraction <= btScalar(1e-6) || n.dot(dir) > 0) return m_closestHitFraction;
    m_closestHitFraction = r.m_hitFraction;
    m_collisionObject = r.m_collisionObject;
    normal = n.normalized();
    point = from.lerp(to, r.m_hitFraction);
    shape_index = r.m_collisionObject->getUserIndex();
    return r.m_hitFraction;
  }
};

}  // namespace

Physics::Physics() : impl_(std::make_unique<Impl>()) {}

Physics::~Physics() {
  for (auto& [id, s] : impl_->shapes)
    if (s.enabled) impl_->detach(s);
}

BodyId Physics::body_create(std::uint32_t layer, std::uint32_t mask) {
  BodyId id{++impl_->last};
  impl_->bodies[std::uint32_t(id)] = Impl::Body{layer, mask, {}};
  return id;
}

void Physics::body_remove(BodyId body) {
  auto it = impl_->bodies.find(std::uint32_t(body));
  if (it == impl_->bodies.end()) return;
  for (ShapeId s : it->second.shapes) impl_->erase(s);
  impl_->bodies.erase(it);
}

ShapeId Physics::add_box(BodyId body, const Transform3D& at, Vec3 size, std::int64_t tag) {
  if (!finite(at) || !finite(size) || size.x < 0 || size.y < 0 || size.z < 0) {
    log::warning("physics: a box needs a finite size and place");
    return ShapeId::none;
  }
  auto shape = std::make_unique<btBoxShape>(bt(size * 0.5f));
  shape->setMargin(0);
  return impl_->add(body, at, std::move(shape), tag);
}

ShapeId Physics::add_sphere(BodyId body, const Transform3D& at, float radius, std::int64_t tag) {
  if (!finite(at) || !std::isfinite(radius) || radius < 0) {
    log::warning("physics: a sphere needs a finite radius and place");
    return ShapeId::none;
  }
  return impl_->add(body, at, std::make_unique<btSphereShape>(radius), tag);
}

ShapeId Physics::add_hull(BodyId body, const Transform3D& at, std::span<const Vec3> points,
                          std::int64_t tag) {
  if (!finite(at) || points.size() < 4) {
    log::warning("physics: a hull needs a finite place and at least four points");
    return ShapeId::none;
  }
  auto hull = std::make_unique<btConvexHullShape>();
  for (Vec3 p : points) {
    if (!finite(p)) {
      log::warning("physics: a hull point is not finite");
      return ShapeId::none;
    }
    hull->addPoint(bt(p), false);
  }
  hull->recalcLocalAabb();
  hull->setMargin(0);
  return impl_->add(body, at, std::move(hull), tag);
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
  if (auto* s = impl_->shape(shape)) {
    s->trigger = trigger;
    int f = s->object->getCollisionFlags();
    s->object->setCollisionFlags(trigger ? f | kShapeFlagTrigger : f & ~kShapeFlagTrigger);
  }
}

bool Physics::set_enabled(ShapeId shape, bool on) {
  Impl::Shape* s = impl_->shape(shape);
  if (!s) return false;
  if (s->enabled == on) return true;
  s->enabled = on;
  if (on)
    impl_->attach(*s, impl_->bodies.at(std::uint32_t(s->body)));
  else
    impl_->detach(*s);
  return true;
}

bool Physics::enabled(ShapeId shape) const {
  const Impl::Shape* s = impl_->shape(shape);
  return s && s->enabled;
}

bool Physics::set_transform(ShapeId shape, const Transform3D& at) {
  Impl::Shape* s = impl_->shape(shape);
  if (!s || !finite(at)) return false;
  s->object->setWorldTransform(bt(at));
  if (s->enabled) impl_->world.updateSingleAabb(s->object.get());
  return true;
}

void Physics::remove(ShapeId shape) {
  Impl::Shape* s = impl_->shape(shape);
  if (!s) return;
  auto b = impl_->bodies.find(std::uint32_t(s->body));
  if (b != impl_->bodies.end()) std::erase(b->second.shapes, shape);
  impl_->erase(shape);
}

std::optional<RayHit> Physics::ray(Vec3 a, Vec3 b, std::uint32_t mask) const {
  if (!finite(a) || !finite(b)) return std::nullopt;
  const Vec3 d = b - a;
  const float length = std::sqrt(d.dot(d));
  if (!(length > 0)) return std::nullopt;
  NearestSolid cb(bt(a), bt(b));
  cb.m_collisionFilterGroup = int(PHYSICS_ALL_LAYERS);
  cb.m_collisionFilterMask = int(mask);
  impl_->world.rayTest(cb.from, cb.to, cb);
  if (cb.shape_index < 0) return std::nullopt;
  const Impl::Shape* s = impl_->shape(ShapeId(std::uint32_t(cb.shape_index)));
  RayHit hit;
  hit.distance = cb.m_closestHitFraction * length;
  hit.point = from_bt(cb.point);
  hit.normal = from_bt(cb.normal);
  hit.tag = s ? s->tag : 0;
  return hit;
}

int Physics::shape_count() const { return int(impl_->shapes.size()); }
int Physics::body_count() const { return int(impl_->bodies.size()); }

}  // namespace kiv

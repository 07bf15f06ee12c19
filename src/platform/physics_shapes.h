#pragma once
// Bullet convex shapes kept by the bits of what they are made from, each while some collider uses
// it. A static map repeats a few sizes over and over (bricks, kerbs, lamps, roof wedges), so a part
// pays for a compound child rather than a shape of its own.
//
// A shared shape's user pointer names its own entry, so the table that made it finds it again on
// release: the extents a shape answers after its margin is changed need not be the bits it was
// made from. Only for the space's own thread, as the rest of the physics space.
#include <BulletCollision/CollisionShapes/btCollisionShape.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

namespace kiv {

// Shapes of class `S` and Bullet shape type `Type`, by `N` words of their making.
template <class S, int Type, std::size_t N>
class PhysicsSharedShapes {
 public:
  using Key = std::array<std::uint32_t, N>;

  static std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  }

  // The shape made from `key`, made by `make()` on its first use.
  template <class Make>
  S* take(const Key& key, Make&& make) {
    auto& entry = *held_.try_emplace(key).first;
    Shared& s = entry.second;
    if (!s.shape) {
      s.shape = make();
      s.shape->setUserPointer(&entry);
    }
    ++s.users;
    return s.shape.get();
  }

  // One use of a shape this table made ends; false (and nothing done) for any other shape.
  bool release(const btCollisionShape* shape) {
    if (!shape || shape->getShapeType() != Type) return false;
    auto* entry = static_cast<Entry*>(shape->getUserPointer());
    if (!entry || entry->second.shape.get() != shape) return false;
    if (--entry->second.users == 0) held_.erase(entry->first);
    return true;
  }

  std::size_t size() const { return held_.size(); }

 private:
  struct Hash {
    std::size_t operator()(const Key& k) const {
      std::uint64_t h = 0x9E3779B97F4A7C15ull;
      for (std::uint32_t v : k) h = (h ^ v) * 0xC2B2AE3D27D4EB4Full + (h >> 29);
      return std::size_t(h);
    }
  };
  struct Shared {
    std::unique_ptr<S> shape;
    std::size_t users = 0;
  };
  using Entry = std::pair<const Key, Shared>;
  std::unordered_map<Key, Shared, Hash> held_;
};

}  // namespace kiv

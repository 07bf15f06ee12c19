#pragma once
// Occluders filed by the 256-unit square (x, z) of their bounds' centre, each square knowing the
// union of its members' bounds and their largest weight factor. A frame wants only the occluders
// that weigh most as seen from the eye (factor / distance²); a square's factor over its distance
// bounds every member's weight, so squares are visited heaviest bound first and the walk stops
// once enough occluders outweigh every square left. The answer is the same set that weighing
// every occluder would give. A member's leaving does not shrink its square's union or factor:
// they stay upper bounds, which costs only pruning. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/render_types.h"

namespace kiv {

template <class T>
class OccluderCells {
 public:
  struct Member {
    std::uint32_t id = 0;
    T value;
    Aabb bounds;
    float factor = 0;
  };

  void add(std::uint32_t world, std::uint32_t id, T value, const Aabb& bounds, float factor) {
    const std::uint64_t key = key_of(bounds);
    Cell& c = worlds_[world][key];
    c.members.push_back(Member{id, std::move(value), bounds, factor});
    c.bounds.merge(bounds);
    c.factor = std::max(c.factor, factor);
    where_[id] = {world, key};
  }
  void remove(std::uint32_t id) {
    auto w = where_.find(id);
    if (w == where_.end()) return;
    const auto [world, key] = w->second;
    where_.erase(w);
    auto cells = worlds_.find(world);
    if (cells == worlds_.end()) return;
    auto c = cells->second.find(key);
    if (c == cells->second.end()) return;
    std::erase_if(c->second.members, [id](const Member& m) { return m.id == id; });
    if (c->second.members.empty()) cells->second.erase(c);
  }
  bool empty() const { return where_.empty(); }

  // The at most `most` heaviest members of `world` in view that `keep` accepts (keep(member,
  // weight) answers false to leave one out), with their weights; `near` is the least distance
  // counted. A square whose union is out of view holds no member in view.
  template <class Keep>
  std::vector<std::pair<float, const Member*>> heaviest(std::uint32_t world, Vec3 eye, std::size_t most,
                                                        float near,
                                                        const std::function<bool(const Aabb&)>& in_view,
                                                        Keep&& keep) const {
    std::vector<std::pair<float, const Cell*>> order;
    std::vector<std::pair<float, const Member*>> out;
    auto cells = worlds_.find(world);
    if (cells == worlds_.end()) return out;
    for (const auto& [key, c] : cells->second) {
      if (!c.bounds.valid || !in_view(c.bounds)) continue;
      const float d = std::max(distance(eye, c.bounds), near);
      order.emplace_back(c.factor / (d * d), &c);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::priority_queue<float, std::vector<float>, std::greater<float>> best;  // the `most` heaviest
    for (const auto& [bound, c] : order) {
      if (best.size() >= most && bound < best.top()) break;
      for (const Member& m : c->members) {
        const float d = std::max(distance(eye, m.bounds), near);
        const float weight = m.factor / (d * d);
        if (!in_view(m.bounds) || !keep(m, weight)) continue;
        out.emplace_back(weight, &m);
        best.push(weight);
        if (best.size() > most) best.pop();
      }
    }
    if (out.size() > most) {
      std::nth_element(out.begin(), out.begin() + std::ptrdiff_t(most), out.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      out.resize(most);
    }
    return out;
  }

 private:
  struct Cell {
    std::vector<Member> members;
    Aabb bounds;
    float factor = 0;
  };
  static float distance(Vec3 p, const Aabb& b) {
    const float dx = std::max({b.min.x - p.x, 0.0f, p.x - b.max.x});
    const float dy = std::max({b.min.y - p.y, 0.0f, p.y - b.max.y});
    const float dz = std::max({b.min.z - p.z, 0.0f, p.z - b.max.z});
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  static std::uint64_t key_of(const Aabb& b) {
    const Vec3 c = b.centre();
    // Squares far beyond any map (or not finite) all share one square.
    auto square = [](float v) {
      const float s = std::floor(v / 256);
      return std::fabs(s) < 1e9f ? std::uint32_t(static_cast<std::int32_t>(s)) : 0u;
    };
    return (std::uint64_t(square(c.x)) << 32) | square(c.z);
  }

  std::unordered_map<std::uint32_t, std::unordered_map<std::uint64_t, Cell>> worlds_;
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint64_t>> where_;
};

}  // namespace kiv

/*
 * Compiles animation records into sorted keys and blends the playing tracks into one pose per
 * joint. A track is created empty, and a coroutine attaches its clip when the record arrives;
 * until then update() passes over it. update() sorts the layers, advances weights and times,
 * samples and blends from the lowest layer up, then writes the nodes. Tracks refer to joints by
 * cached index, and a generation counter tells them when to look the names up again.
 */
#include "scene/animator.h"

#include <algorithm>
#include <cmath>

#include "assets.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

namespace {

bool finite(const Transform3D& t) {
  return t.origin.is_finite() && t.basis.rows[0].is_finite() && t.basis.rows[1].is_finite() &&
         t.basis.rows[2].is_finite();
}

bool finite(Quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

Transform3D compose(Quat q, Vec3 o) { return {Basis::from_quat(q), o}; }

// Turns a fade in seconds into weight per second: 0.25 s gives 4. The rate of 1000 completes a
// fade in one update of 1 ms or longer.
double rate_of(double fade) {
  if (!(fade >= 0.001)) return 1000.0;  // NaN and negatives are immediate too
  return 1.0 / fade;
}

// Shapes the fraction k between two keys. Constant holds the earlier key until the next one is
// reached. For cubic at k = 0.5, out gives 0.125, in gives 0.875 and in_out gives 0.5.
double eased(const Animator::Frame& a, double k) {
  switch (a.ease) {
    case Animator::Frame::constant:
      return 0;
    case Animator::Frame::cubic:
      if (a.dir == Animator::Frame::out) return k * k * k;
      if (a.dir == Animator::Frame::in) return 1 - (1 - k) * (1 - k) * (1 - k);
      return k * k * (3 - 2 * k);
    default:
      return k;
  }
}

}  // namespace

int Animator::priority_of(std::string_view name) {
  static constexpr std::string_view kNames[] = {"Core",    "Idle",    "Movement", "Action",
                                                "Action2", "Action3", "Action4"};
  for (int i = 0; i < 7; ++i)
    if (name == kNames[i]) return i;
  return 3;
}

// Fields that are absent or of the wrong type leave the clip's defaults standing, so a faulty
// record still yields a usable clip.
Animator::Clip Animator::Clip::from(const Animation& a) {
  Clip c;
  if (auto it = a.fields.find("length"); it != a.fields.end() && it->is_number()) {
    const double l = it->get<double>();
    c.length = std::isfinite(l) && l > 0 ? l : 0;
  }
  if (auto it = a.fields.find("loop"); it != a.fields.end() && it->is_boolean()) c.loop = it->get<bool>();
  if (auto it = a.fields.find("priority"); it != a.fields.end() && it->is_string())
    c.priority = priority_of(it->get<std::string>());
  int dropped = 0;
  for (const auto& [joint, keys] : a.tracks) {
    std::vector<Frame> frames;
    frames.reserve(keys.size());
    for (const auto& k : keys) {
      auto t = k.fields.find("t");
      if (!k.posed || t == k.fields.end() || !t->is_number() || !std::isfinite(t->get<double>())) {
        ++dropped;
        continue;
      }
      Frame f;
      f.t = float(t->get<double>());
      f.q = k.c.basis.to_quat().normalized();
      f.o = k.c.origin;
      // Checked again after conversion: a finite double such as 1e300 overflows a float, and a
      // degenerate basis may not yield a finite rotation.
      if (!finite(f.q) || !f.o.is_finite() || !std::isfinite(f.t)) {
        ++dropped;
        continue;
      }
      if (auto s = k.fields.find("s"); s != k.fields.end() && s->is_string()) {
        const std::string& style = s->get_ref<const std::string&>();
        if (style == "Constant") f.ease = Frame::constant;
        if (style == "Cubic" || style == "CubicV2") f.ease = Frame::cubic;
      }
      if (auto d = k.fields.find("d"); d != k.fields.end() && d->is_string()) {
        const std::string& dir = d->get_ref<const std::string&>();
        if (dir == "In") f.dir = Frame::in;
        if (dir == "Out") f.dir = Frame::out;
      }
      frames.push_back(f);
    }
    // sample() searches by bisection and needs this order. The sort is stable, so keys with equal
    // times keep the record's order.
    std::stable_sort(frames.begin(), frames.end(), [](const Frame& x, const Frame& y) { return x.t < y.t; });
    // A joint whose keys were all dropped keeps an empty list, which samples as the identity.
    c.tracks.emplace_back(joint, std::move(frames));
  }
  if (dropped) log::warning("ANIM " + std::to_string(dropped) + " keys without a pose or time were dropped");
  return c;
}

void Animator::Track::play(double fade) {
  // Only a track that is stopped and fully faded starts over; one called back during its fade-out
  // carries on from its present time.
  if (goal == 0 && weight == 0) at = 0;
  goal = 1;
  rate = rate_of(fade);
}

// Only the goal changes here; update() lowers the weight, and the track keeps moving until that
// reaches 0.
void Animator::Track::stop(double fade) {
  goal = 0;
  rate = rate_of(fade);
}

bool Animator::joint(const std::string& name, Node3D* node, const Transform3D& c0, const Transform3D& c1) {
  if (!finite(c0) || !finite(c1)) return false;
  const Basis& b = c1.basis;
  const float det = b.rows[0].dot(b.rows[1].cross(b.rows[2]));
  // Written as a negated comparison so that a NaN determinant is refused too.
  if (!(std::fabs(det) > 1e-9f)) return false;
  Transform3D inv = c1.affine_inverse();
  if (!finite(inv)) return false;
  for (auto& j : joints_)
    if (j.name == name) {
      // Replacing keeps the joint's index, so the tracks' cached maps stay valid and the
      // generation does not change.
      j.node = node;
      j.c0 = c0;
      j.c1_inv = inv;
      return true;
    }
  joints_.push_back({name, node, c0, inv});
  // Makes each track rebuild its map at its next showing, so clips attached earlier find the new
  // joint.
  ++gen_;
  return true;
}

const Animator::Joint* Animator::find(std::string_view name) const {
  for (const auto& j : joints_)
    if (j.name == name) return &j;
  return nullptr;
}

std::shared_ptr<Animator::Track> Animator::add_track(int priority) {
  auto t = std::make_shared<Track>();
  t->priority = priority;
  t->order = next_order_++;
  tracks.push_back(t);
  return t;
}

void Animator::attach(Track& t, std::shared_ptr<const Clip> clip, bool took_priority) {
  if (!clip) return;
  if (took_priority) t.priority = clip->priority;
  t.anim = std::move(clip);
  // The generation starts at 0 and only grows, so −1 never matches it and the map is rebuilt for
  // the new clip.
  t.map_gen_ = -1;
}

namespace {
// The id is taken by value because the coroutine can outlast the caller's string. The weak pointer
// keeps the fetch from holding a discarded track alive; it is locked only after the wait.
Task<void> fetch(std::string id, std::weak_ptr<Animator::Track> track, bool takes_priority) {
  std::shared_ptr<Animation> a = co_await Assets::animation(id);
  auto t = track.lock();
  if (!t) co_return;
  if (!a) {
    log::warning("ANIM animation " + id + " is missing; its track never plays");
    co_return;
  }
  Animator::attach(*t, std::make_shared<const Animator::Clip>(Animator::Clip::from(*a)), takes_priority);
}
}  // namespace

std::shared_ptr<Animator::Track> Animator::load_animation(const std::string& id, int priority,
                                                          const Node* bound) {
  auto t = add_track(priority);
  spawn(fetch(id, t, priority == -1), bound);
  return t;
}

std::vector<std::shared_ptr<Animator::Track>> Animator::load_animations(std::span<const char* const> ids,
                                                                        std::span<const int> priorities,
                                                                        const Node* bound) {
  // Sized once and never grown, since the pointers handed out below point into its storage.
  auto block = std::make_shared<std::vector<Track>>(ids.size());
  std::vector<std::shared_ptr<Track>> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each track shares the block's ownership: the block lives while any of its tracks does.
    std::shared_ptr<Track> t(block, &(*block)[i]);
    // Ids beyond the end of `priorities` take the priority of their own record.
    t->priority = i < priorities.size() ? priorities[i] : -1;
    t->order = next_order_++;
    tracks.push_back(t);
    spawn(fetch(ids[i], t, t->priority == -1), bound);
    out.push_back(std::move(t));
  }
  return out;
}

void Animator::sample(const std::vector<Frame>& keys, double t, Quat& q, Vec3& o) {
  if (keys.empty()) {
    q = Quat{};
    o = Vec3{};
    return;
  }
  // The negated test also sends a NaN time to the first key. With both ends handled, the search
  // below finds a key that has a predecessor.
  if (keys.size() == 1 || !(t > keys.front().t)) {
    q = keys.front().q;
    o = keys.front().o;
    return;
  }
  if (t >= keys.back().t) {
    q = keys.back().q;
    o = keys.back().o;
    return;
  }
  // The first key later than t; its predecessor is at or before t.
  auto b = std::upper_bound(keys.begin(), keys.end(), t, [](double v, const Frame& f) { return v < f.t; });
  const Frame& fb = *b;
  const Frame& fa = *(b - 1);
  // The earlier key's easing governs the span. With keys at 1 and 3 and t = 1.5, k is 0.25, which
  // cubic in_out turns into about 0.156. The floor on the divisor prevents division by zero.
  double k = (t - fa.t) / std::max(double(fb.t - fa.t), 0.00001);
  k = std::clamp(eased(fa, std::clamp(k, 0.0, 1.0)), 0.0, 1.0);
  q = fa.q.slerp(fb.q, float(k));
  o = fa.o + (fb.o - fa.o) * float(k);
}

Transform3D Animator::at_time(const std::vector<Frame>& keys, double t) {
  Quat q;
  Vec3 o;
  sample(keys, t, q, o);
  return compose(q, o);
}

void Animator::update(double dt) {
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  // A record that arrived may have moved its track to another layer.
  auto before = [](const std::shared_ptr<Track>& a, const std::shared_ptr<Track>& b) {
    return a->priority != b->priority ? a->priority < b->priority : a->order < b->order;
  };
  if (!std::is_sorted(tracks.begin(), tracks.end(), before))
    std::stable_sort(tracks.begin(), tracks.end(), before);

  poses_.assign(joints_.size(), Pose{});
  // What lies beneath a layer on joint j: the result of the lower tracks if one has written it,
  // else the `extra` pose, else the identity.
  auto base = [&](std::size_t j, Quat& q, Vec3& o) {
    if (poses_[j].set) {
      q = poses_[j].q;
      o = poses_[j].o;
      return;
    }
    q = Quat{};
    o = Vec3{};
    if (!extra.empty())
      if (auto it = extra.find(joints_[j].name); it != extra.end()) {
        q = it->second.basis.to_quat().normalized();
        o = it->second.origin;
      }
  };

  // First every track's weight and time move on; the tracks that show are noted.
  static std::vector<Track*> shown;  // main thread only: kept to spare an allocation per update
  // The list is shared by all animators, so pointers left from an earlier update must go before it
  // is used.
  shown.clear();
  for (auto& tp : tracks) {
    Track& t = *tp;
    if (!t.anim) continue;
    // At rate 4 and dt 0.1 the weight moves by 0.4, and the clamps below stop it exactly at the
    // goal.
    const double step = dt * t.rate;
    if (t.weight < t.goal)
      t.weight = std::min(t.goal, t.weight + step);
    else if (t.weight > t.goal)
      t.weight = std::max(t.goal, t.weight - step);
    if (!std::isfinite(t.weight)) t.weight = t.goal;
    // A fully faded track stops here, so its time stands still while it is hidden.
    if (!(t.weight > 0)) continue;
    double adv = dt * t.speed;
    if (!std::isfinite(adv)) adv = 0;
    t.at += adv;
    if (!std::isfinite(t.at)) t.at = 0;
    const double l = t.anim->length;
    if (l > 0) {
      if (t.anim->loop) {
        // With length 2, 1.9 + 0.3 wraps to 0.2, and backward play from 0.1 by 0.3 wraps to 1.8. A
        // tiny negative remainder can round up to the length itself, which the last check returns
        // to 0.
        t.at = std::fmod(t.at, l);
        if (t.at < 0) t.at += l;
        if (!(t.at < l) || !(t.at >= 0)) t.at = 0;
      } else if (t.at > l) {
        t.at = l;
      }
    }
    // Names are matched only after a new clip or a new joint; a clip track without a joint gets −1
    // and is skipped when blending.
    if (t.map_gen_ != gen_) {
      t.map_.clear();
      for (const auto& [name, keys] : t.anim->tracks) {
        int idx = -1;
        for (std::size_t j = 0; j < joints_.size(); ++j)
          if (joints_[j].name == name) idx = int(j);
        t.map_.push_back(idx);
      }
      t.map_gen_ = gen_;
    }
    shown.push_back(&t);
  }
  // A layer at full weight replaces whatever lies beneath it on its joints: a joint is sampled
  // only from the highest such layer up (a walking crowd's idle layer is never sampled).
  static std::vector<std::size_t> from;
  from.assign(joints_.size(), 0);
  // Layers run upward, so the last full one wins. With full layers 0 and 1 and a half-weight layer
  // 2 on one joint, `from` is 1: layer 0 is skipped, 1 replaces and 2 blends over it.
  for (std::size_t k = 0; k < shown.size(); ++k)
    if (shown[k]->weight >= 1)
      for (const int j : shown[k]->map_)
        if (j >= 0) from[std::size_t(j)] = k;

  for (std::size_t k = 0; k < shown.size(); ++k) {
    const Track& t = *shown[k];
    const float w = float(std::min(t.weight, 1.0));
    for (std::size_t i = 0; i < t.map_.size(); ++i) {
      const int j = t.map_[i];
      if (j < 0 || k < from[std::size_t(j)]) continue;
      Quat q;
      Vec3 o;
      sample(t.anim->tracks[i].second, t.at, q, o);
      Pose& p = poses_[std::size_t(j)];
      // Each layer blends over the result so far, so order matters: a height of 2 beneath a layer
      // at 4 with weight 0.5 gives 3.
      if (w < 1) {
        Quat bq;
        Vec3 bo;
        base(std::size_t(j), bq, bo);
        q = bq.slerp(q, w);
        o = bo + (o - bo) * w;
      }
      p.q = q;
      p.o = o;
      p.set = true;
    }
  }

  for (std::size_t j = 0; j < joints_.size(); ++j) {
    const Joint& jt = joints_[j];
    Transform3D pose;
    auto fx = fixed.empty() ? fixed.end() : fixed.find(jt.name);
    // A fixed pose replaces the blended one outright; a skipped joint falls back to its tracks or
    // base pose.
    if (fx != fixed.end() && !skip.count(jt.name)) {
      pose = fx->second;
    } else {
      Quat q;
      Vec3 o;
      base(j, q, o);
      pose = compose(q, o);
    }
    // Joints that no track touched are written as well, so they return to their base pose when a
    // track fades out.
    if (jt.node) jt.node->set_transform(jt.c0 * pose * jt.c1_inv);
  }
}

}  // namespace kiv

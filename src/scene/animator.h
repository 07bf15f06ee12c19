#pragma once
// Layered keyframe playback on a set of named joints. Each track plays one animation record with
// its own weight (fading toward a goal at a rate), speed and time; tracks are applied lowest
// priority first, a track below full weight blending over what lies beneath it. Under all tracks
// lies a per-joint base pose (`extra`, procedural poses); over them, poses the place fixes
// (`fixed`) unless the owner skips them for this update. Each update sets every joint's node to
// C0 × pose × C1⁻¹.
//
// Records come from the content layer and may never arrive: a track without one keeps its weight
// and time, never plays and never blocks the others. Keyframes are sorted by time here (the record
// is not trusted for that), keys without a pose or a finite time are dropped, and a NaN time or
// speed never escapes into the wrapped time. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "animation.h"
#include "platform/math.h"

namespace kiv {

class Node;
class Node3D;

class Animator {
 public:
  // One key of a compiled joint track.
  struct Frame {
    enum Ease : std::uint8_t { linear, constant, cubic };
    enum Dir : std::uint8_t { in_out, in, out };
    float t = 0;
    Quat q;
    Vec3 o;
    Ease ease = linear;
    Dir dir = in_out;
  };
  // An animation record made ready to sample.
  struct Clip {
    double length = 0;
    bool loop = false;
    int priority = 3;  // from the record's "priority" name
    std::vector<std::pair<std::string, std::vector<Frame>>> tracks;
    static Clip from(const Animation& a);
  };

  struct Track {
    std::shared_ptr<const Clip> anim;  // empty until loaded
    double at = 0;
    double speed = 1;
    double weight = 0;
    double goal = 0;
    double rate = 10;
    int priority = 0;
    int order = 0;

    void play(double fade = 0.1);
    void stop(double fade = 0.1);
    bool playing() const { return goal > 0; }

   private:
    friend class Animator;
    std::vector<int> map_;  // clip track → joint index, or −1
    int map_gen_ = -1;
  };

  struct Joint {
    std::string name;
    Node3D* node = nullptr;
    Transform3D c0;
    Transform3D c1_inv;
  };

  // "Core" 0 … "Action4" 6; any other name 3.
  static int priority_of(std::string_view name);

  // Registers or replaces a joint; false (nothing changes) when C1 cannot be inverted or either
  // frame is not finite.
  bool joint(const std::string& name, Node3D* node, const Transform3D& c0, const Transform3D& c1);
  const Joint* find(std::string_view name) const;

  // A stopped track with that priority (−1: the record's own) and the next order. `load_animation`
  // also starts fetching "anim/" + id; the fetch ends with `bound` when that node goes.
  std::shared_ptr<Track> add_track(int priority = -1);
  std::shared_ptr<Track> load_animation(const std::string& id, int priority = -1,
                                        const Node* bound = nullptr);
  // As many `load_animation`s, one for each id with its priority, their tracks side by side in
  // one block: every update reads every track, and a crowd's tracks scattered over the heap cost
  // a cache miss each.
  std::vector<std::shared_ptr<Track>> load_animations(std::span<const char* const> ids,
                                                      std::span<const int> priorities,
                                                      const Node* bound = nullptr);
  // Gives a track its record (what the fetch does when it arrives).
  static void attach(Track& t, std::shared_ptr<const Clip> clip, bool took_priority);

  void update(double dt);

  // Samples one joint's keys at time t; the identity for an empty list.
  static Transform3D at_time(const std::vector<Frame>& keys, double t);
  static void sample(const std::vector<Frame>& keys, double t, Quat& q, Vec3& o);

  std::vector<std::shared_ptr<Track>> tracks;  // by priority, then order
  std::map<std::string, Transform3D, std::less<>> fixed;
  std::set<std::string, std::less<>> skip;
  std::map<std::string, Transform3D, std::less<>> extra;

  const std::vector<Joint>& joints() const { return joints_; }

 private:
  std::vector<Joint> joints_;
  int gen_ = 0;  // grows when a joint name is added
  int next_order_ = 0;
  struct Pose {
    Quat q;
    Vec3 o;
    bool set = false;
  };
  std::vector<Pose> poses_;
};

}  // namespace kiv

#pragma once
// Values moved over time: each track calls its setter with a value from `from` to `to` along an
// easing, after its delay and over its duration. Tracks run at the same time; `finished` is
// emitted once when the last has run. Driven by step(dt) (its node's per-frame callback when in
// a tree), so tests move time by hand.
#include <functional>
#include <vector>

#include "platform/node.h"

namespace kiv {

enum class Ease { linear, cubic_out, back_out };

// The eased fraction of t (0 … 1).
float ease(Ease e, float t);

class Tween : public Node {
 public:
  Tween() : Node("Tween") {}

  void track(std::function<void(float)> set, float from, float to, double duration, Ease e = Ease::linear,
             double delay = 0);
  // Moves every track on; false once all have finished.
  bool step(double dt);
  // Stops where it stands: no further setter calls and no `finished`.
  void kill() { killed_ = true; }
  bool running() const { return !killed_ && !done_; }
  double elapsed() const { return time_; }

  void process(double dt) override { step(dt); }

  Signal<> finished;

 private:
  struct Track {
    std::function<void(float)> set;
    float from, to;
    double duration, delay;
    Ease ease;
  };
  std::vector<Track> tracks_;
  double time_ = 0;
  bool killed_ = false;
  bool done_ = false;
};

}  // namespace kiv

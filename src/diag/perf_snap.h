#pragma once
// Performance snapshots of the running session.
#include "platform/node.h"

namespace kiv {

class Main;

class PerfSnap : public Node {
 public:
  PerfSnap() : Node("PerfSnap") {}
  Main* main = nullptr;
  void note(double /*frame_time*/) {}
  void reset() {}
};

}  // namespace kiv

#pragma once
// The touch controls.
#include "platform/node.h"

namespace kiv {

class Main;

class Fingers : public Node {
 public:
  Fingers() : Node("Fingers") {}
  // The touch controls for this device: on phones, or on a desktop with the `touch` option;
  // none otherwise. The caller adds them.
  static std::unique_ptr<Fingers> open(Main* main);
};

}  // namespace kiv

#pragma once
// Proximity prompt cards, drawn in the interface's in-world layer.
#include "platform/node.h"

namespace kiv {

class Main;

class Prompts : public Node {
 public:
  Prompts() : Node("Prompts") {}
  void setup(Main* main) { main_ = main; }

 private:
  Main* main_ = nullptr;
};

}  // namespace kiv

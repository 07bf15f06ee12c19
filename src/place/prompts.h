#pragma once
// Proximity prompt cards, drawn in the interface's in-world layer.
#include "platform/node.h"
#include "platform/ui_event.h"

namespace kiv {

class Main;

class Prompts : public Node {
 public:
  Prompts() : Node("Prompts") {}
  void setup(Main* main) { main_ = main; }
  // A press or release the game did not use; true when a prompt took it. No prompt cards exist
  // yet, so none does.
  bool act(const UiEvent& event) {
    (void)event;
    return false;
  }
  // Held input was cancelled: all of it (the key memory goes too), or only the pointer's.
  void cancel(bool all) { (void)all; }

 private:
  Main* main_ = nullptr;
};

}  // namespace kiv

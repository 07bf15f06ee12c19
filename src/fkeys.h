#pragma once
// The function-key filter: the first reader of every input event. It drops input while the app
// is unfocused or the pointer is outside the window, keeps the main node's set of held keys, and
// on Mac keyboards (or with "--fkeys") turns Option + a key of the number row into the function
// key at that place (Option+5 is F5), fed back into the input as a fresh event. It stays the last
// child of the main node. Main thread only.
#include <array>
#include <set>

#include "platform/node.h"

namespace kiv {

class Main;
struct UiEvent;

class FKeys : public Node {
 public:
  // The physical keys 1 … 0, minus and equals: position i stands for F(i+1).
  static constexpr std::array<int, 12> ROW = {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 45, 46};
  static constexpr int F1 = 58;  // the physical key F1; F2 … F12 follow

  explicit FKeys(Main* main = nullptr);
  void process(double) override;
  // One input event, before anything else sees it; true when it is consumed.
  bool filter(const UiEvent& event);
  // Key texts for the developer key help: on macOS "F5" reads "F5 or ⌥5".
  static std::string label(const std::string& keys);

  Main* main = nullptr;
  bool remap = false;
  std::set<int> down;  // positions of ROW whose function key's release is still due
};

}  // namespace kiv

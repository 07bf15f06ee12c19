#pragma once
// Feeds made-up key presses into the engine's input queue, so that they reach every reader as a
// real key would (the platform's back request becomes Escape).
namespace kiv {

class KeyFeed {
 public:
  // A press followed by its release of one key: `key` the layout's code, `physical` the scan code.
  static void tap(int key, int physical);
};

}  // namespace kiv

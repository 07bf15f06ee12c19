#pragma once
// Turns the platform's input events into the toolkit's, pointer positions divided by the
// interface scale (window pixels per logical pixel).
#include <vector>

#include "platform/ui_event.h"

namespace kiv {

class Input;

class UiInput {
 public:
  // Everything queued in the input since the last call, oldest first.
  static std::vector<UiEvent> take(Input& input, float scale);
};

}  // namespace kiv

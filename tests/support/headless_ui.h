#pragma once
// The set-up the interface's tests share: a headless engine with the look, the insets, the glass
// and the words back at their defaults, and insets fitted to a window of a given size.
#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/words.h"
#include "platform/engine.h"

namespace kiv::test {

inline void headless_ui() {
  EngineOptions o;
  o.headless = true;
  Engine::set_options(o);
  Look::reset();
  Insets::reset();
  Glass::reset();
  Words::reset();
}

inline void fit_insets(int width, int height) {
  Insets::Measure m;
  m.width = width;
  m.height = height;
  Insets::fit(m);
}

}  // namespace kiv::test

#pragma once
// The content layer's process-wide state set back to a fresh start, for tests that drive it.
#include "assets.h"
#include "platform/scene_tree.h"

namespace kiv {

// Binds the content layer to `tree` with nothing cached, waiting or lost, in the loading phase,
// with the worker crew sized by default and the eye at the origin looking nowhere.
inline void fresh_assets(SceneTree* tree) {
  Assets::tree = tree;
  Assets::leave();
  Assets::lost.clear();
  Assets::waiting.clear();
  Assets::shut = false;
  Assets::leaving = false;  // a content store that stopped earlier in this process set it
  Assets::hurry = true;
  Assets::processors = 0;
  Assets::eye = {};
  Assets::ahead_ = {};
}

}  // namespace kiv

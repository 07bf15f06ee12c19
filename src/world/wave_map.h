#pragma once
// The water's waves: a seamless noise picture read as a normal map. The sea material and the
// water surfaces of one build share it.
#include "platform/render_types.h"

namespace kiv {

class WaveMap {
 public:
  static constexpr int SIDE = 256;
  static constexpr float FREQUENCY = 0.02f;  // lattice cells per texel, before rounding to tile
  static constexpr float BUMP = 6.0f;

  // RGBA8, linear (not sRGB), with mipmaps; repeats without a seam. The same picture every run.
  static TextureData make(int side = SIDE, float frequency = FREQUENCY, float bump = BUMP);
  // Begins drawing the usual picture (the defaults above) on a thread of its own, for a later
  // `make` to take.
  static void prepare();
};

}  // namespace kiv

#pragma once
// A stand-in for the native block packer: answers bytes of exactly the BC7 size of every mip
// level, or, when a test asks, nothing or one byte too few. Counts its calls; safe on workers.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/render_types.h"
#include "texture_packer.h"

namespace kiv {

class StandInPacker : public TexturePacker {
 public:
  enum class Answer { right, empty, short_by_one };
  explicit StandInPacker(Answer a = Answer::right) : answer(a) {}

  std::vector<std::uint8_t> squeeze(std::span<const std::uint8_t> pixels, int width, int height) override {
    ++calls;
    last_in = pixels.size();
    if (answer == Answer::empty) return {};
    std::size_t n = 0;
    for (int w = width, h = height;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
      n += texture_level_bytes(TextureFormat::bc7, w, h, 1);
      if (w == 1 && h == 1) break;
    }
    return std::vector<std::uint8_t>(answer == Answer::short_by_one ? n - 1 : n, 0x5a);
  }

  const Answer answer;
  std::atomic<int> calls{0};
  std::atomic<std::size_t> last_in{0};
};

}  // namespace kiv

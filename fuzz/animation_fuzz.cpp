// Animation record text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "animation.h"
#include "platform/log.h"

// Traps when text the decoder accepts yields a key whose basis has a column of NaN or infinite
// length.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  auto a = kiv::Animation::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  // Rejected text is an ordinary result, so the run just ends.
  if (!a) return 0;
  for (const auto& [joint, keys] : a->tracks)
    for (const auto& k : keys)
      for (int i = 0; i < 3; ++i)
        if (!std::isfinite(k.c.basis.column(i).length())) __builtin_trap();
  return 0;
}

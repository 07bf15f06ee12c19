// Binary motion snapshot and assembly-state frames, through the channel test and the decoders.
#include <cstddef>
#include <cstdint>
#include <span>

#include "assembly.h"
#include "motion.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  std::span<const std::uint8_t> bytes(data, size);
  (void)kiv::Motion::channel(bytes, true);
  (void)kiv::Motion::decode(bytes);
  // The same frame as a keyframe and then as a delta against the bases it left.
  kiv::Assembly assembly;
  (void)assembly.decode(bytes, false);
  (void)assembly.decode(bytes, true);
  return 0;
}

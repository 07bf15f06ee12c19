// Mesh asset bytes, decoded with and without the many-drawn levels of detail.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mesh_decoder.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the flags, so both paths see every shape.
  const bool forest = size > 0 && (data[0] & 1);
  const double tall = size > 0 ? (data[0] >> 1) - 60.0 : 0.0;
  (void)kiv::MeshDecoder::decode(bytes, forest, tall);
  return 0;
}

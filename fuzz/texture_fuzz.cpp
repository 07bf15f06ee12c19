// Texture bytes from a server into finished texture data, with and without hole filling.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/log.h"
#include "texture_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  if (size == 0) return 0;
  // The first byte picks hole filling; the rest is the file.
  (void)kiv::decode_texture(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), data[0] & 1);
  return 0;
}

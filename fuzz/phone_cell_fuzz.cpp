// The prebaked cells: the index text, a cell's Zstandard frame and its decompressed data, and a
// picture file. Input: one byte choosing the reader, then its bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "phone_pictures.h"
#include "platform/log.h"
#include "world/phone_cell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  if (size == 0) return 0;
  // Copied, so that a read past the end meets the sanitiser.
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)kiv::PhoneCell::index(std::string_view(bytes));
      break;
    case 1:
      (void)kiv::PhoneCell::read(bytes, {0, 1, 2, 7});
      break;
    case 2:
      // The frame's size as the index would list it: the first four bytes.
      if (bytes.size() >= 4) {
        const std::uint64_t raw = std::uint32_t(std::uint8_t(bytes[0])) |
                                  std::uint32_t(std::uint8_t(bytes[1])) << 8 |
                                  std::uint32_t(std::uint8_t(bytes[2])) << 16;
        (void)kiv::PhoneCell::load(std::string_view(bytes).substr(4), raw, {0, 3});
      }
      break;
    default:
      if (bytes.size() >= 2)
        // Every format code the cells use, and one beyond.
        (void)kiv::PhonePictures::file(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2),
            std::uint8_t(bytes[0]) % 8 + 1, std::uint8_t(bytes[1]) % 65 + 1, std::uint8_t(bytes[1]) % 5);
  }
  return 0;
}

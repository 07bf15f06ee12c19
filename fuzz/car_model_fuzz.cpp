// Car model files, plain or gzip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scene/car_model.h"

// Traps when a model the reader accepts holds an index at or past the end of its surface's
// positions.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = kiv::CarModel::read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  for (const auto& s : m->surfaces) {
    for (auto i : s.mesh.indices)
      if (i >= s.mesh.positions.size()) __builtin_trap();
    // Lods index the full mesh's positions, so the same bound applies.
    for (const auto& lod : s.mesh.lods)
      for (auto i : lod.indices)
        if (i >= s.mesh.positions.size()) __builtin_trap();
  }
  return 0;
}

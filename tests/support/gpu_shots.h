#pragma once
// Where the GPU tests put their screenshots: gpu-shots/ in the build folder (the one above the
// test binary that holds CMakeCache.txt), else beside the binary.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image.h"
#include <system_error>

namespace kiv::test {

inline std::filesystem::path shots_dir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (auto d = dir; !d.empty() && d != d.root_path(); d = d.parent_path())
    if (std::filesystem::exists(d / "CMakeCache.txt")) return d / "gpu-shots";
  return dir / "gpu-shots";
}

// Writes RGBA pixels of a frame as `name` (a PNG) under shots_dir().
inline void save_shot(const std::string& name, const std::vector<std::uint8_t>& rgba, int width, int height) {
  std::error_code ec;
  std::filesystem::create_directories(shots_dir(), ec);
  auto png = ImageCodec::encode_png(Image{width, height, 4, rgba});
  std::ofstream(shots_dir() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace kiv::test

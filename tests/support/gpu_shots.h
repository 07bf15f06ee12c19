#pragma once
// Where the GPU tests put their screenshots: gpu-shots/ in the build folder (the one above the
// test binary that holds CMakeCache.txt), else beside the binary.
#include <filesystem>
#include <system_error>

namespace kiv::test {

inline std::filesystem::path shots_dir() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (auto d = dir; !d.empty() && d != d.root_path(); d = d.parent_path())
    if (std::filesystem::exists(d / "CMakeCache.txt")) return d / "gpu-shots";
  return dir / "gpu-shots";
}

}  // namespace kiv::test

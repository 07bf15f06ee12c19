/*
 * Finds the shader folder once by probing for a known file, then reads files from it by plain
 * name. Failures of any kind come back as an empty path or no text.
 */
#include "platform/shader_library.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kiv {
namespace {

// The file every shader folder holds; a folder without it is someone else's "shaders".
constexpr char kProbe[] = "scene.frag.glsl";

bool holds_shaders(const std::filesystem::path& dir) {
  // The error_code form returns false for an unreadable path instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / kProbe, ec);
}

std::filesystem::path find_folder() {
  if (const char* env = std::getenv("KIV_SHADERS"); env && *env) {
    // A folder named here but lacking the probe file is passed over, and the search goes on.
    if (holds_shaders(env)) return env;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto dir = exe.parent_path();
  for (int up = 0; up <= 4 && !dir.empty(); ++up) {
    if (holds_shaders(dir / "shaders")) return dir / "shaders";
    // The root is its own parent, so the climb would otherwise repeat there.
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  auto share = exe.parent_path() / ".." / "share" / "kiv" / "shaders";
  if (holds_shaders(share)) return share.lexically_normal();
  return {};
}

}  // namespace

std::filesystem::path ShaderLibrary::folder() {
  // Searched on first use only; an empty result is kept as well.
  static const std::filesystem::path dir = find_folder();
  return dir;
}

std::optional<std::string> ShaderLibrary::read(std::string_view name) {
  // Without separators or dot names, the joined path names an entry directly in the folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name == "." || name == "..") {
    return std::nullopt;
  }
  auto dir = folder();
  if (dir.empty()) return std::nullopt;
  std::ifstream in(dir / std::string(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kiv

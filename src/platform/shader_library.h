#pragma once
// The product's shader files (the folder shaders/ of the source tree, installed beside the
// executable). Found, in order: the folder named by KIV_SHADERS; "shaders" beside the
// executable, or in one of its parent folders up to four levels (a build tree inside the source
// tree); "../share/kiv/shaders" from the executable's folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

class ShaderLibrary {
 public:
  // The folder, or empty when none holds the shaders.
  static std::filesystem::path folder();
  // A file's text by its plain name ("scene.vert.glsl"); nothing for a missing file or a name
  // that is not a plain file name.
  static std::optional<std::string> read(std::string_view name);
};

}  // namespace kiv

#pragma once
// The car model file: the game server's "/car/<id>", optionally a gzip stream. Little-endian:
//   0      u32 n, the length of the head
//   4      n bytes of UTF-8 JSON: {"surfaces": [{"at", "nv", "ni", "nf", "w", "tex", "look"}, …],
//          "wheels": {name: [x, y, z, a, b]}, "sound": text or null, "lo": [x,y,z], "hi": [x,y,z]}
//   4 + n  the body; each surface's data lies at its "at" offset: nv positions, nv normals, nv
//          texture coordinates, nv colours (32-bit floats: 3, 3, 2, 4 per vertex), ni indices and
//          nf lower-detail indices (signed 32-bit), without gaps.
// The file comes from a server and is not trusted: every length, offset and count is checked
// against the body in 64-bit arithmetic, an index outside the vertex count refuses the file, and
// a gzip stream may not unpack beyond MOST_UNPACKED. A refused file reads as missing, which keeps
// the car's placeholder. Pure data work, safe on any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/render_types.h"

namespace kiv {

struct CarModel {
  static constexpr std::size_t MOST_UNPACKED = 256u << 20;
  static constexpr float LOD_THRESHOLD = 0.12f;

  struct Surface {
    std::string w;     // the wheel that carries it, or "" for the body
    std::string tex;   // texture asset id, "" for none
    std::string look;  // material kind
    MeshArrays mesh;   // with one lower level of detail when the file gives a usable one
  };
  struct Wheel {
    std::string name;
    Vec3 centre;
    float radius = 0;
  };

  nlohmann::json head = nlohmann::json::object();
  std::vector<Surface> surfaces;  // in file order, those with fewer than 3 indices left out
  std::vector<Wheel> wheels;      // by name
  std::string sound;              // the looping engine sound, "" for none
  Vec3 lo, hi;                    // the bounding box corners

  // Unpacks gzip when the bytes start with 0x1F 0x8B; none (with a reason) when the stream is
  // broken or would unpack past `most`.
  static std::optional<std::string> unpack(std::string_view bytes, std::string* why = nullptr,
                                           std::size_t most = MOST_UNPACKED);
  // None (with a reason) for a file that is not a well-formed car model.
  static std::optional<CarModel> read(std::string_view bytes, std::string* why = nullptr);
};

}  // namespace kiv

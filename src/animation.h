#pragma once
// An animation record: per joint, a list of key records, each with its pose already turned into a
// transform. The file is JSON from a server:
//   {"tracks": {joint: [{"c": [x, y, z, [r00, r01, r02, r10, r11, r12, r20, r21, r22]],
//                        "t": time, "s": easing style, "d": easing direction, …}, …], …},
//    "length": …, "loop": …, "priority": …, …}
// The rotation is given in row order and orthonormalised here. Every field other than "tracks"
// and "c" passes through untouched for the animator to read. Pure data work, safe on any thread.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"

namespace kiv {

struct Animation {
  struct Key {
    bool posed = false;  // the record had a pose ("c")
    Transform3D c;
    nlohmann::json fields = nlohmann::json::object();  // the record without "c": "t", "s", "d", …
  };

  std::map<std::string, std::vector<Key>> tracks;
  nlohmann::json fields = nlohmann::json::object();  // the record without "tracks"

  // None unless the text is a JSON object holding an object "tracks". A track that is not a list,
  // or a key whose pose is malformed, is skipped with a logged warning.
  static std::optional<Animation> decode(std::string_view text);
  // A pose [x, y, z, [nine numbers]] as a transform with an orthonormal basis; none when it is
  // malformed or its rotation is degenerate.
  static std::optional<Transform3D> pose(const nlohmann::json& c);
};

}  // namespace kiv

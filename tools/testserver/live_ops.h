#pragma once
// Replication ops of a place with many live parts (--live N): a crowd of N like parts (the
// same shape, size and material, so that the client can batch them), some of which move a
// little every step; a model marked by a Highlight; a board with Decals and a Texture whose
// pictures the server serves; and a union whose vertex-coloured mesh it serves. The stream
// follows from N alone.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::testserver {

class LiveOps {
 public:
  // `workspace`: also make the Workspace (when no other op stream makes it).
  LiveOps(int like, bool workspace);

  nlohmann::json first();
  nlohmann::json next();

  static constexpr std::int64_t WORKSPACE = 1;
  static constexpr std::int64_t CROWD = 7'000'000;  // the crowd's model; its parts follow
  static constexpr std::int64_t MARKED = 6'000'000;  // the highlighted model
  static constexpr std::int64_t MARK = 6'000'001;    // its Highlight
  static constexpr std::int64_t BOARD = 6'000'010;   // the part with pictures
  static constexpr std::int64_t UNION = 6'000'020;
  // Asset ids of the served pictures and union mesh.
  static constexpr std::int64_t FACE_PICTURE = 4'400'001;
  static constexpr std::int64_t TILE_PICTURE = 4'400'002;
  static constexpr std::int64_t UNION_MESH = 4'400'003;
  // Every crowd part moves in a few steps; this one in every step.
  static constexpr std::int64_t FIRST = CROWD + 1;

  // The files to serve, by store name ("asset/<id>", "asset/u<id>").
  static std::map<std::string, std::string> files();
  // Where crowd part i stands at a step.
  static nlohmann::json frame_of(int i, int step);

 private:
  int like_;
  bool workspace_;
  bool built_ = false;
  int steps_ = 0;
};

}  // namespace kiv::testserver

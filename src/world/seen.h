#pragma once
// The sky-openness volume: for every 4 × 4 × 4 block of the map, how much open sky is seen from
// there. `light` answers it for code (indoor reflections, lamps); a window of 512 × 192 × 512
// units around the camera lives on the GPU as a 3D texture of one byte per voxel that the
// world's shaders sample through "sky_seen" and "sky_from". The volume is class-wide, one at a
// time; each node keeps its own window.
//
// The volume record (the map head's "looks" "seen"): "z" is standard base64 of the deflated
// chunk bytes (with or without a zlib wrapper), "bytes" their inflated length, "at" three chunk
// coordinates per chunk of 4096 bytes, in data order. A record whose sizes disagree with its
// data is refused whole (logged), and the map is then open sky everywhere.
//
// `start` registers, once per run, the global shader parameters the world's shaders share.
//
// Main thread only, except the slicing of a window, which runs on a worker over its own
// references to the volume data.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"
#include "platform/render_types.h"

namespace kiv {

class RenderServer;
class Camera;

class Seen : public Node {
 public:
  static constexpr int W = 8, H = 3, STEP = 64;
  static constexpr std::size_t CHUNK = 4096;
  // The largest inflated volume taken: 16384 chunks.
  static constexpr std::size_t MOST_BYTES = CHUNK * 16384;

  explicit Seen(RenderServer* rs);
  ~Seen() override;

  // Registers the shared global shader parameters once per render server.
  static void start(RenderServer* rs);
  // Takes a new volume (anything but an object clears it). False, with a logged line, when the
  // record is an object that does not hold a readable volume.
  static bool take(const nlohmann::json& record);
  // The openness at a point, 0 (no sky) to 1 (open sky); 1 without a volume, outside its chunks
  // and for a point that is not finite.
  static float light(Vec3 point);
  // Openness of one voxel byte.
  static float openness(std::uint8_t b);
  static std::uint64_t generation() { return generation_; }

  // The lowest chunk of the window a camera at `eye` wants.
  static std::array<int, 3> wanted(Vec3 eye);
  // The window's 48 layers of 128 × 128 bytes for the window starting at chunk `at`.
  static std::vector<std::uint8_t> slice(const std::map<std::array<int, 3>, std::size_t>& chunks,
                                         const std::vector<std::uint8_t>& bytes, std::array<int, 3> at);

  void process(double dt) override;
  // The camera the window follows (the main viewport's when not set).
  const Camera* camera = nullptr;
  bool busy = false;
  bool made = false;
  std::optional<std::array<int, 3>> at;
  TextureId texture{};

 private:
  struct Data {
    std::map<std::array<int, 3>, std::size_t> chunks;
    std::vector<std::uint8_t> bytes;
  };
  static inline std::shared_ptr<const Data> data_;
  static inline std::uint64_t generation_ = 0;
  static inline std::vector<Seen*> nodes_;  // live nodes, whose windows a new volume forgets

  RenderServer* rs_;
  std::uint64_t seen_generation_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace kiv

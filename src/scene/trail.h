#pragma once
// Trails: the band swept between two moving attachments, laid down point by point as they move
// and fading over its Lifetime. The band is split into closed chunks of at most `CHUNK` points,
// each its own mesh freed whole when its newest point is older than the Lifetime, plus the open
// chunk that follows the attachments. An idle trail (ends still, no chunks left) costs no
// per-frame work.
//
// Time comes from `Trail::clock` (seconds), which tests set. Laid times and the shader's "now"
// are wrapped at `WRAP` seconds so that the float values the shader reads stay precise however
// long the session runs; the Lifetime is capped below the wrap (`LONGEST`) and the number of
// closed chunks is capped (`MOST_CHUNKS`, the oldest dropped first), so that a huge Lifetime
// cannot make the band unbounded.
#include <functional>
#include <vector>

#include "scene/ribbon.h"

namespace kiv {

class Trail : public Ribbon {
 public:
  static constexpr int CHUNK = 24;
  static constexpr double WRAP = 16384.0;
  static constexpr double LONGEST = 8000.0;
  static constexpr std::size_t MOST_CHUNKS = 2048;

  struct Point {
    Vec3 a, b;
    double time = 0;
    float run = 0;
  };
  struct Chunk {
    InstanceId instance{};
    MeshId mesh{};
    double newest = 0;
    int points = 0;
  };

  Trail(Tree_& tree, std::int64_t id);
  ~Trail() override;

  void changed(const std::string& key) override;
  void moved() override;
  void fresh() override;
  void build() override {}
  // Drops every chunk and the open points.
  void clear();
  // The per-frame update.
  void update(double dt);

  // Lays points into strip arrays (relative to the first point's a).
  static MeshArrays lay(const std::vector<Point>& pts);
  // The ramp: 64 × 2 texels of four floats, row 0 colour (linear) and opacity, row 1 width scale.
  static std::vector<float> ramp(const nlohmann::json& p);

  static std::function<double()> clock;

  const std::vector<Chunk>& chunks() const { return chunks_; }
  const std::vector<Point>& points() const { return pts_; }
  bool open() const { return open_; }
  bool updating() const { return updating_; }
  float run() const { return run_; }
  double life() const { return life_; }
  MaterialId material() const { return mat_; }

  void process(double dt) override;

 private:
  void close();
  void set_open_mesh(const std::vector<Point>& pts);
  void free_chunk(Chunk& p);
  void watch_ends();

  MaterialId mat_{};
  TextureId ramp_{};
  std::vector<Chunk> chunks_;
  std::vector<Point> pts_;
  bool open_ = false;
  float run_ = 0;
  double life_ = 2;
  double still_ = 0;
  bool updating_ = false;
};

}  // namespace kiv

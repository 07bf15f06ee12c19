#pragma once
// The render comparison job's file and its numbers (development builds, `kiv --light FILE`).
// The file is a JSON object: "host" (the content server), "size" [w, h], "fov" (95 when absent),
// "camera" [x, y, z, target x, y, z], "roofs" (optional sky-visibility record), "ops" (replication
// ops that build the scene), "out" (the results' path prefix: <out>.png and <out>.json),
// "points" (name -> [x, y], sampled in the first picture) and "views" (optional: each {"name",
// "ops", "camera", "rest" (1.5 s when absent), "file"}, whose pictures are <file>-ours.png, and
// whose reference <file>-studio.png is read back and compared).
//
// The file comes from outside, so `read` checks all of it before anything renders: a missing or
// mistyped key, a size or a number of cameras, points or seconds out of range, and a path that
// could lead anywhere else are each a clear error. Every path stays in the job file's folder:
// "out" is taken against that folder, a view's "file" against the folder of "out" (the output
// folder); an absolute path is taken only when it lies inside its folder, and no path may name "..".
#include <array>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/image.h"

namespace kiv {

struct LightJob {
  static constexpr int LEAST_SIDE = 32;          // the comparison grid needs at least one point
  static constexpr int MOST_SIDE = 4096;         // pixels on either side
  static constexpr std::size_t MOST_VIEWS = 15;  // cameras: the first, and this many views
  static constexpr std::size_t MOST_POINTS = 256;
  static constexpr double MOST_REST = 60;  // seconds a view may wait
  static constexpr std::size_t MOST_FILE = std::size_t{64} << 20;
  static constexpr double FOV = 95, REST = 1.5;
  static constexpr int SQUARE = 5;  // side of the sampled square
  static constexpr int GRID = 24, GRID_X = 10, GRID_Y = 20, GRID_END = 10;

  struct View {
    std::string name;
    nlohmann::json ops = nlohmann::json::array();
    std::array<double, 6> camera{};
    double rest = REST;
    std::filesystem::path file;  // the prefix of its pictures
  };

  std::string host;
  int width = 0, height = 0;
  double fov = FOV;
  std::array<double, 6> camera{};
  nlohmann::json roofs;  // null when the job has none
  nlohmann::json ops = nlohmann::json::array();
  std::filesystem::path out;
  std::vector<std::pair<std::string, std::array<double, 2>>> points;
  std::vector<View> views;

  // The job in a file's text; `folder` is the job file's folder. The error says what is wrong.
  static std::variant<LightJob, std::string> read(std::string_view text, const std::filesystem::path& folder);
  // The path a prefix text names inside `folder`: a relative one joined to it, an absolute one
  // only when it lies inside it; none for an empty text, one naming "..", or one ending in a
  // separator.
  static std::optional<std::filesystem::path> inside(const std::filesystem::path& folder,
                                                     std::string_view text);

  // The mean 8-bit colour of the SQUARE × SQUARE pixels round the nearest whole pixel to (x, y)
  // that lie inside the RGBA picture, each channel rounded; black when none does.
  static std::array<int, 3> sample(const Image& picture, double x, double y);
  // Over the grid (rows 20, 44, ... below height − 10, columns 10, 34, ... below width − 10): the
  // mean colour distance (0 … 255 × √3) and the mean Rec. 709 luminances of the reference and of
  // our picture (0 … 255). None when the pictures differ in size or no grid point fits.
  static std::optional<std::array<double, 3>> compare(const Image& ours, const Image& studio);
};

}  // namespace kiv

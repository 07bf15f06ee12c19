#pragma once
// The map head: the JSON object that locates the sections of the map binary and carries the tables
// that map rows index into. `MapHead::read` checks every section against the binary's length and
// turns the "looks" tables into plain data once, so that sorting costs constant time per row.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/math.h"

namespace kiv {

// One section of the binary: byte offset and element count.
struct MapSection {
  std::uint64_t off = 0;
  std::uint64_t len = 0;
};

// A "looks" "rows" entry: a part drawn with a mesh and, when `tex` is not -1, a picture.
struct LookRow {
  int row = 0;
  int mesh = 0;
  int tex = -1;
  int how = 0;
};

// A "looks" "special" entry: kind word, scale and offset.
struct SpecialShape {
  std::string kind;
  Vec3 scale{1, 1, 1};
  Vec3 offset;
};

// A picture on a face ("looks" "on"), or on a mesh part's face ("onm", then `mesh` is set).
struct FacePicture {
  int row = 0;
  int face = 0;
  int tex = 0;
  int alpha = 255;
  std::int64_t colour = 0xFFFFFF;
  float tile_u = 0, tile_v = 0, off_u = 0, off_v = 0;
  int mesh = -1;
};

// A "looks" "mats" entry (material variant).
struct MaterialVariant {
  std::string file;
  std::string tile;  // as decimal text
  std::string material;
  std::string variant;
  bool organic = false;
  bool named = false;  // had all five fields, so it takes part in lookup by name
};

struct MapLooks {
  std::vector<LookRow> rows;
  std::vector<std::string> mesh;  // mesh ids as text
  std::vector<std::string> tex;   // texture ids as text
  std::map<int, SpecialShape> special;
  std::vector<std::pair<int, int>> mat;  // row, index into `mats`
  std::vector<MaterialVariant> mats;
  std::vector<std::pair<int, float>> gloss;                       // row, reflectance percent
  std::vector<std::pair<int, std::int64_t>> tint;                 // row, 0xRRGGBB
  std::vector<std::pair<std::string, std::vector<int>>> surface;  // detail map, rows
  std::vector<std::uint8_t> bare;                                 // bitset by row: casts no shadow
  std::vector<FacePicture> on;
  std::vector<FacePicture> onm;
};

struct MapHead {
  int count = 0;
  std::map<std::string, MapSection> dir;
  Vec3 spot;  // the first spawn point with x, y and z, or the origin
  bool has_mats = false;
  std::vector<std::string> mats;                // material names by index
  std::vector<std::string> mesh_ids;            // "meshIds" as text
  std::map<std::string, std::string> textures;  // mesh id text -> texture id
  MapLooks looks;

  // Reads a parsed head against a binary of `bin_size` bytes. Fails (with `error` set to a line
  // for the log) when the head is not an object, "count" is missing or negative, or a section
  // lies outside the binary. Malformed table entries are skipped with a warning.
  static std::optional<MapHead> read(const nlohmann::json& head, std::size_t bin_size, std::string* error);

  // Byte size of one element of a section: 1 for "lc" and "ln", else 4.
  static std::size_t element_size(const std::string& section);
};

// The bytes of a base64 text (standard or URL-safe letters; padding and line breaks skipped).
std::vector<std::uint8_t> base64_bytes(const std::string& text);

// Numbers the map writes as ids or tiles, as text: whole numbers without a fraction.
std::string number_text(const nlohmann::json& v);

}  // namespace kiv

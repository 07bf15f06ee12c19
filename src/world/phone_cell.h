#pragma once
// The prebaked cells of a large map, as the game server offers them under "/phone/": the cell
// index ("/phone/index.json") and the cell files ("/phone/c<key>", one Zstandard frame each).
// The phone map draws all four levels of them, the desktop far field levels 2 and 3.
//
// Everything here reads outside bytes: every size, count, offset and index is checked, and a
// damaged file answers nothing with a reason, never a crash or a read past the data. Pure
// functions on their arguments, safe on any thread (the cell reader runs on the worker pool).
//
// Cell file, decompressed, little-endian: [reserved u32][n u32] then per surface k [vertices u32]
// [indices u32], a reserved u32, the surfaces one after another (positions 3 f32, normals 3 f32,
// texture coordinates 2 f32, colours 4 u8, custom 4 u8, each array whole, then the i32 indices of
// a triangle list), and to the end a table of i32 quadruples [row, surface, first, count].
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/math.h"
#include "platform/render_types.h"

namespace kiv {

// A square of the cell quadtree: level 0 (finest) to 3, x along the map's x, y along its z.
struct CellSquare {
  int level = 0;
  int x = 0;
  int y = 0;
  auto operator<=>(const CellSquare&) const = default;
};

struct PhonePicture {
  std::string file;  // name under "/phone/"
  int layers = 0;
  int edge = 0;    // side in pixels of each square layer
  int format = 0;  // PhoneCell::PIC_* code
};

struct PhoneIndex {
  double side = 0;  // side of a level-0 cell in map units
  struct Entry {
    std::string key;
    std::uint64_t raw = 0;  // decompressed size of the cell file
  };
  std::map<CellSquare, Entry> cells;
  std::vector<PhonePicture> pictures;
  int skipped = 0;  // cell entries refused (bad key, level outside 0 … 3, bad or oversized size)
};

// One surface of a cell mesh, ready to hand to the renderer.
struct CellSurface {
  int kind = 0;  // 0 opaque, 1 cut-out, 2 transparent, 3 glowing; beyond 3 no material
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Float2> uvs;
  std::vector<Float4> colours;                      // 0 … 1
  std::vector<std::array<std::uint8_t, 4>> custom;  // reaches the shader normalised
  std::vector<std::uint32_t> indices;
};

struct CellMesh {
  std::vector<CellSurface> surfaces;  // surfaces with at least one index left
  std::set<int> rows;                 // every row the row table names
  int max_layer = 0;                  // highest picture layer the cut-out surface uses
};

class PhoneCell {
 public:
  static constexpr int LEVELS = 4;
  // Cell files larger than this once decompressed are refused before they are inflated.
  static constexpr std::uint64_t MAX_RAW = 64ull << 20;
  // More surfaces than this in one cell is a damaged header, not a map.
  static constexpr std::uint32_t MAX_SURFACES = 16;
  // Level-0 sides outside this range are refused: a tiny side would make the quadtree step visit
  // millions of squares, a huge one overflows the square arithmetic.
  static constexpr double MIN_SIDE = 8;
  static constexpr double MAX_SIDE = 1 << 20;
  static constexpr int MAX_PICTURE_LAYERS = 2048;
  static constexpr int MAX_PICTURE_EDGE = 4096;
  // Picture format codes shared with the cell baker and the phone's picture reader
  // (phone_pictures.h).
  static constexpr int PIC_RGBA8 = 0;
  static constexpr int PIC_BC7 = 1;
  static constexpr int PIC_ASTC_4X4 = 2;
  static constexpr int PIC_ASTC_8X8 = 3;

  // Parses the index file; nothing (with `why`) when the text is not a JSON object or its "side"
  // is missing or unusable. Bad cell entries and picture entries are skipped, not fatal.
  static std::optional<PhoneIndex> index(std::string_view text, std::string* why = nullptr);
  static std::optional<PhoneIndex> index(const nlohmann::json& doc, std::string* why = nullptr);

  // "L_X_Y" and back; a key that is not three decimal integers answers nothing.
  static std::string key(CellSquare s);
  static std::optional<CellSquare> square(std::string_view key);
  // One level up, halving toward minus infinity (−1 → −1, −3 → −2).
  static CellSquare parent(CellSquare s);

  // Decompresses one Zstandard frame of exactly `raw` bytes; nothing when `raw` passes MAX_RAW,
  // the frame is damaged or its content has another length.
  static std::optional<std::string> inflate(std::string_view frame, std::uint64_t raw,
                                            std::string* why = nullptr);
  // Reads decompressed cell data, cutting the triangles of the `hidden` rows out. Nothing with
  // `why` for damaged data; an empty mesh (no surfaces) when every triangle was cut away.
  static std::optional<CellMesh> read(std::string_view data, const std::unordered_set<int>& hidden,
                                      std::string* why = nullptr);
  // inflate, then read.
  static std::optional<CellMesh> load(std::string_view frame, std::uint64_t raw,
                                      const std::unordered_set<int>& hidden, std::string* why = nullptr);

  // A surface as the renderer's arrays (the custom bytes stay bytes, normalised in the shader).
  static MeshArrays arrays(CellSurface&& s);
};

}  // namespace kiv

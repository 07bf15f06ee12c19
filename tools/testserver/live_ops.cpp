#include "live_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/image.h"

namespace kiv::testserver {

using nlohmann::json;

namespace {

json v3(double x, double y, double z) { return json::array({"v3", x, y, z}); }
json c3(double r, double g, double b) { return json::array({"c3", r, g, b}); }
json en(const char* type, const char* item) { return json::array({"en", type, item}); }
json at(double x, double y, double z) { return json::array({"cf", x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
std::string asset(std::int64_t id) { return "rbxassetid://" + std::to_string(id); }

// A square picture of two colours in quarters, as PNG bytes.
std::string picture(std::uint32_t a, std::uint32_t b) {
  Image img;
  img.width = img.height = 32;
  img.channels = 4;
  img.pixels.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      std::uint32_t c = ((x < 16) == (y < 16)) ? a : b;
      std::uint8_t* p = &img.pixels[std::size_t(y * 32 + x) * 4];
      p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c), p[3] = 255;
    }
  auto bytes = ImageCodec::encode_png(img);
  return std::string(bytes.begin(), bytes.end());
}

// A union mesh: a unit cube whose left half is red and right half blue, the colour of each
// vertex carried in its first texture coordinate as 0xRRGGBB. Little-endian: vertex count,
// index count, 8 floats per vertex, 32-bit indices.
std::string union_mesh() {
  std::vector<float> v;
  std::vector<std::int32_t> idx;
  auto quad = [&](float x0, float x1, float colour) {
    // Six faces of a box from x0 to x1, -0.5..0.5 on y and z.
    const float lo[3] = {x0, -0.5f, -0.5f}, hi[3] = {x1, 0.5f, 0.5f};
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        int base = int(v.size() / 8);
        int u = (axis + 1) % 3, w = (axis + 2) % 3;
        for (int k = 0; k < 4; ++k) {
          float p[3];
          p[axis] = side ? hi[axis] : lo[axis];
          p[u] = (k == 1 || k == 2) ? hi[u] : lo[u];
          p[w] = (k >= 2) ? hi[w] : lo[w];
          float n[3] = {0, 0, 0};
          n[axis] = side ? 1.0f : -1.0f;
          v.insert(v.end(), {p[0], p[1], p[2], n[0], n[1], n[2], colour, 0.0f});
        }
        if (side)
          idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        else
          idx.insert(idx.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
      }
  };
  quad(-0.5f, 0.0f, float(0xE01010));
  quad(0.0f, 0.5f, float(0x1030E0));
  std::string out;
  auto put32 = [&](std::uint32_t x) {
    for (int i = 0; i < 4; ++i) out.push_back(char((x >> (8 * i)) & 255));
  };
  put32(std::uint32_t(v.size() / 8));
  put32(std::uint32_t(idx.size()));
  for (float f : v) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    put32(b);
  }
  for (std::int32_t i : idx) put32(std::uint32_t(i));
  return out;
}

}  // namespace

LiveOps::LiveOps(int like, bool workspace) : like_(std::max(like, 0)), workspace_(workspace) {}

std::map<std::string, std::string> LiveOps::files() {
  return {{"asset/" + std::to_string(FACE_PICTURE), picture(0xFFD000, 0x202020)},
          {"asset/" + std::to_string(TILE_PICTURE), picture(0x20C040, 0xF0F0F0)},
          {"asset/u" + std::to_string(UNION_MESH), union_mesh()}};
}

json LiveOps::frame_of(int i, int step) {
  const int row = 40;
  double x = -80 + (i % row) * 4.0, z = 30 + (i / row) * 4.0;
  // A short sway along x: well under the distance at which a move snaps.
  double dx = std::sin(step * 0.3 + i) * 1.5;
  return at(x + dx, 1, z);
}

json LiveOps::first() {
  json ops = json::array();
  if (built_) return ops;
  built_ = true;
  if (workspace_) ops.push_back({"new", WORKSPACE, "Workspace", nullptr, json::object()});
  ops.push_back({"new", CROWD, "Model", WORKSPACE, {{"Name", "Crowd"}}});
  for (int i = 0; i < like_; ++i)
    ops.push_back({"new", FIRST + i, "Part", CROWD,
                   {{"Name", "Like" + std::to_string(i)},
                    {"CFrame", frame_of(i, 0)},
                    {"Size", v3(2, 2, 2)},
                    {"Color", c3(0.2 + 0.6 * double(i % 7) / 6, 0.4, 0.8 - 0.6 * double(i % 5) / 4)},
                    {"Material", en("Material", "SmoothPlastic")},
                    {"Anchored", false},
                    {"CanCollide", false}}});
  // A model of two parts under a Highlight with no Adornee: the model itself is marked.
  ops.push_back({"new", MARKED, "Model", WORKSPACE, {{"Name", "Marked"}}});
  for (int k = 0; k < 2; ++k)
    ops.push_back({"new", MARKED + 2 + k, "Part", MARKED,
                   {{"CFrame", at(-20 + 5 * k, 3, -20)}, {"Size", v3(4, 4, 4)}, {"Anchored", true}}});
  ops.push_back({"new", MARK, "Highlight", MARKED,
                 {{"FillColor", c3(1, 0.2, 0.2)},
                  {"FillTransparency", 0.5},
                  {"OutlineColor", c3(1, 1, 0)},
                  {"DepthMode", en("HighlightDepthMode", "AlwaysOnTop")}}});
  // A board with a picture on its front, the same picture on its back, and a tiled texture on top.
  ops.push_back({"new", BOARD, "Part", WORKSPACE,
                 {{"Name", "Board"}, {"CFrame", at(0, 4, -30)}, {"Size", v3(8, 6, 1)}, {"Anchored", true}}});
  ops.push_back({"new", BOARD + 1, "Decal", BOARD, {{"Texture", asset(FACE_PICTURE)}, {"Face", en("NormalId", "Front")}}});
  ops.push_back({"new", BOARD + 2, "Decal", BOARD, {{"Texture", asset(FACE_PICTURE)}, {"Face", en("NormalId", "Back")}}});
  ops.push_back({"new", BOARD + 3, "Texture", BOARD,
                 {{"Texture", asset(TILE_PICTURE)},
                  {"Face", en("NormalId", "Top")},
                  {"StudsPerTileU", 2},
                  {"StudsPerTileV", 2}}});
  // A union drawn in its own colours.
  ops.push_back({"new", UNION, "UnionOperation", WORKSPACE,
                 {{"Name", "Union"},
                  {"CFrame", at(12, 3, -30)},
                  {"Size", v3(4, 4, 4)},
                  {"AssetId", asset(UNION_MESH)},
                  {"UsePartColor", false},
                  {"Anchored", true}}});
  return ops;
}

json LiveOps::next() {
  if (!built_) return first();
  ++steps_;
  json ops = json::array();
  // A fifth of the crowd moves at each step; the first part at every step.
  for (int i = 0; i < like_; ++i)
    if (i == 0 || (i + steps_) % 5 == 0) ops.push_back({"set", FIRST + i, "CFrame", frame_of(i, steps_)});
  return ops;
}

}  // namespace kiv::testserver

/*
 * Checks that a map's JSON head is validated against the size of its binary, and that rows are
 * then decoded from the bytes. The head is read first, knowing only the byte count; its result
 * then goes to the row reader together with the binary itself. Section offsets count bytes while
 * lengths count elements, so the element width decides where a section ends. A full map, a set of
 * heads that must be refused with an error text, and an empty map cover the path.
 */
#include "world/map_head.h"

#include <gtest/gtest.h>

#include "bytes.h"
#include "world/map_rows.h"

namespace kiv {
namespace {

using nlohmann::json;

// A binary with every section the head can name, laid out back to back.
struct Fixture {
  std::vector<std::uint8_t> bin;
  json dir = json::object();

  // Appends a zero-filled section. The offset must be taken before the binary grows, or it would
  // point past the section's own data.
  void section(const std::string& name, std::size_t elements, std::size_t width) {
    dir[name] = {{"off", bin.size()}, {"len", elements}};
    bin.resize(bin.size() + elements * width);
  }
  // The row reader takes the binary as a string; building it from two iterators keeps the zero
  // bytes.
  std::string text() const { return {bin.begin(), bin.end()}; }
};

TEST(MapHead, ReadsEverySectionAndTable) {
  Fixture fx;
  // Two rows: the second is a visible, collidable ball with a rotation that needs normalising.
  std::vector<std::uint8_t> f, i;
  // A row is 13 floats: position, rotation as x, y, z, w, then size, with three more at the end.
  for (float v : {1.f, 2.f, 3.f, 0.f, 0.f, 0.f, 1.f, 4.f, 5.f, 6.f, 0.f, 0.f, 0.f}) Bytes::put_f32(f, v);
  for (float v : {-1.f, 0.f, 0.f, -1.f, 0.f, 0.f, 2.f, 7.f, 8.f, 9.f, 0.f, 0.f, 0.f}) Bytes::put_f32(f, v);
  // A row is also six integers. The third is the mesh, the fourth the colour, and the fifth packs
  // the material above a low byte of transparency.
  for (int v : {0, 0, -1, 0xFF0000, (4 << 8) | 0, 9}) Bytes::put_i32(i, v);
  for (int v : {1, 0, 3, 0x00FF00, (2 << 8) | 51, 8}) Bytes::put_i32(i, v);
  fx.dir["F"] = {{"off", fx.bin.size()}, {"len", 26}};
  fx.bin.insert(fx.bin.end(), f.begin(), f.end());
  fx.dir["I"] = {{"off", fx.bin.size()}, {"len", 12}};
  fx.bin.insert(fx.bin.end(), i.begin(), i.end());
  fx.section("lp", 9, 4);
  fx.section("li", 3, 4);
  fx.section("lc", 12, 1);
  fx.section("ln", 12, 1);
  fx.section("wp", 9, 4);
  fx.section("wi", 3, 4);
  fx.section("st", 2, 4);
  fx.section("sh", 2, 4);
  fx.section("sv", 2, 4);

  // Ids are given both as numbers and as text on purpose, since the reader must turn either into
  // text.
  json head = {{"count", 2},
               {"dir", fx.dir},
               {"spawns", {{"a", 1, 2}, {"b", 10, 20, 30}}},
               {"mats", {"Plastic", "Glass", "Metal", "Neon", "Wood"}},
               {"meshIds", {12345.0, "rbx://9"}},
               {"textures", {{"12345", 777}}},
               {"names", {"A", "B"}},
               {"looks",
                {{"rows", {1, 0, 1, 9}},
                 {"mesh", {55, "66"}},
                 {"tex", {"t0", 88}},
                 {"special", {{"1", {"FileMesh", 2, 3, 4, 0.5, 0, 0}}, {"x", {"Wedge"}}}},
                 {"mat", {1, 0}},
                 {"mats", {{"brick", 4, "Brick", "Old", true}, {"short", 2.5}}},
                 {"gloss", {0, 40}},
                 {"tint", {1, 0x102030}},
                 {"surface", json::array({json::array({"Sand", {0, 1}})})},
                 {"bare", "Ag=="},
                 {"on", {0, 2, 1, 128, 0xABCDEF, 2, 0, 1, 0}},
                 {"onm", {1, 4, 0, 255, 0xFFFFFF, 0, 0, 0, 0, 1}}}}};

  std::string error;
  auto h = MapHead::read(head, fx.bin.size(), &error);
  ASSERT_TRUE(h) << error;
  EXPECT_EQ(h->count, 2);
  for (const char* s : {"F", "I", "lp", "li", "lc", "ln", "wp", "wi", "st", "sh", "sv"})
    EXPECT_TRUE(h->dir.count(s)) << s;
  EXPECT_EQ(h->dir["lc"].len, 12u);
  // The first spawn has only two coordinates and is passed over, so the second sets the spot.
  EXPECT_EQ(h->spot, (Vec3{10, 20, 30}));
  EXPECT_TRUE(h->has_mats);
  // The number 12345.0 loses its fraction, so the id matches the key used in the textures table.
  EXPECT_EQ(h->mesh_ids, (std::vector<std::string>{"12345", "rbx://9"}));
  EXPECT_EQ(h->textures.at("12345"), "777");

  const MapLooks& l = h->looks;
  // Four numbers make one entry, so 1, 0, 1, 9 gives row 1, tex 1 and how 9.
  ASSERT_EQ(l.rows.size(), 1u);
  EXPECT_EQ(l.rows[0].row, 1);
  EXPECT_EQ(l.rows[0].tex, 1);
  EXPECT_EQ(l.rows[0].how, 9);
  EXPECT_EQ(l.mesh, (std::vector<std::string>{"55", "66"}));
  EXPECT_EQ(l.tex, (std::vector<std::string>{"t0", "88"}));
  ASSERT_EQ(l.special.size(), 1u);  // the malformed "x" entry is skipped
  EXPECT_EQ(l.special.at(1).kind, "FileMesh");
  EXPECT_EQ(l.special.at(1).offset, (Vec3{0.5f, 0, 0}));
  ASSERT_EQ(l.mats.size(), 2u);
  EXPECT_TRUE(l.mats[0].named);
  EXPECT_TRUE(l.mats[0].organic);
  EXPECT_EQ(l.mats[0].tile, "4");
  // The second entry stops after its tile, so it has no name but is still kept.
  EXPECT_FALSE(l.mats[1].named);
  EXPECT_EQ(l.mats[1].tile, "2.5");
  EXPECT_EQ(l.gloss[0], (std::pair<int, float>{0, 40}));
  EXPECT_EQ(l.tint[0].second, 0x102030);
  ASSERT_EQ(l.surface.size(), 1u);
  EXPECT_EQ(l.surface[0].second, (std::vector<int>{0, 1}));
  EXPECT_EQ(l.bare, (std::vector<std::uint8_t>{2}));
  // An entry here is nine numbers; those in onm have a tenth, the mesh.
  ASSERT_EQ(l.on.size(), 1u);
  EXPECT_EQ(l.on[0].face, 2);
  EXPECT_EQ(l.on[0].alpha, 128);
  EXPECT_EQ(l.on[0].tile_u, 2);
  ASSERT_EQ(l.onm.size(), 1u);
  EXPECT_EQ(l.onm[0].mesh, 1);

  MapRows rows = MapRows::read(*h, fx.text());
  ASSERT_EQ(rows.count(), 2);
  MapRow a = rows.row(0);
  EXPECT_EQ(a.position, (Vec3{1, 2, 3}));
  EXPECT_EQ(a.size, (Vec3{4, 5, 6}));
  EXPECT_EQ(a.colour, 0xFF0000u);
  EXPECT_EQ(a.material, 4);
  EXPECT_EQ(a.flags, 9);
  MapRow b = rows.row(1);
  EXPECT_EQ(b.kind, 1);
  EXPECT_EQ(b.mesh, 3);
  EXPECT_EQ(b.material, 2);
  // The low byte is 51, and 51 / 255 is 0.2.
  EXPECT_FLOAT_EQ(b.transparency, 0.2f);
  // The stored rotation (-1, 0, 0, 2) has length √5, and each part is divided by it.
  EXPECT_FLOAT_EQ(b.rotation.x, -1 / std::sqrt(5.0f));
  EXPECT_FLOAT_EQ(b.rotation.w, 2 / std::sqrt(5.0f));
}

TEST(MapHead, RefusesHeadsThatDoNotFitTheBinary) {
  // One row exactly fills the 76 bytes: 13 floats take 52, and 6 integers from offset 52 take 24.
  const json good_dir = {{"F", {{"off", 0}, {"len", 13}}}, {"I", {{"off", 52}, {"len", 6}}}};
  struct Case {
    const char* what;
    json head;
  };
  // Each head breaks one rule. An integer section at 60 would end at 84, the byte section at 70
  // ends at 77, one byte too far, and a count of 2 needs 26 floats where 13 are listed. An offset
  // of 1e30 fits no integer type, so it has to be refused before it is converted.
  std::vector<Case> cases = {
      {"not an object", json::array()},
      {"no count", {{"dir", good_dir}}},
      {"negative count", {{"count", -1}, {"dir", good_dir}}},
      {"section past the end",
       {{"count", 1}, {"dir", {{"F", {{"off", 0}, {"len", 13}}}, {"I", {{"off", 60}, {"len", 6}}}}}}},
      {"offset beyond any file",
       {{"count", 1}, {"dir", {{"F", {{"off", 1e30}, {"len", 13}}}, {"I", {{"off", 52}, {"len", 6}}}}}}},
      {"huge length",
       {{"count", 1}, {"dir", {{"F", {{"off", 0}, {"len", 1e18}}}, {"I", {{"off", 52}, {"len", 6}}}}}}},
      {"offset not a number",
       {{"count", 1}, {"dir", {{"F", {{"off", "0"}, {"len", 13}}}, {"I", {{"off", 52}, {"len", 6}}}}}}},
      {"fewer rows than counted", {{"count", 2}, {"dir", good_dir}}},
      {"byte section past the end",
       {{"count", 1},
        {"dir",
         {{"F", {{"off", 0}, {"len", 13}}},
          {"I", {{"off", 52}, {"len", 6}}},
          {"lc", {{"off", 70}, {"len", 7}}}}}}},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so an earlier message cannot pass for this one's.
    std::string error;
    EXPECT_FALSE(MapHead::read(c.head, 76, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  // A short spawn is not an error: the head is accepted and the spot stays at zero.
  auto h = MapHead::read({{"count", 1}, {"dir", good_dir}, {"spawns", {{"a", 1, 2}}}}, 76, &error);
  ASSERT_TRUE(h) << error;
  EXPECT_EQ(h->spot, Vec3{});
  EXPECT_FALSE(h->has_mats);
}

TEST(MapHead, ZeroRowsNeedNoSections) {
  std::string error;
  // Without rows, neither a section table nor a single byte is required.
  auto h = MapHead::read({{"count", 0}}, 0, &error);
  ASSERT_TRUE(h) << error;
  EXPECT_EQ(MapRows::read(*h, "").count(), 0);
}

}  // namespace
}  // namespace kiv

// The prebaked cells: the index and cell readers against hand-made and damaged files, and against
// what the test server's baker writes.
#include "world/phone_cell.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "../../tools/cellbake/cell_bake.h"
#include "bytes.h"
#include "phone_pictures.h"

namespace kiv {
namespace {

// A cell file built by hand: `verts` vertices and `idx` indices per surface, positions along x.
struct CellFile {
  struct Surf {
    // The defaults make one whole triangle, so a case sets just the part it wants to damage.
    std::uint32_t verts = 3;
    std::vector<std::int32_t> idx = {0, 1, 2};
    std::uint8_t layer = 0;
  };
  std::vector<Surf> surfaces;
  // Each entry is row, surface, first index and index count, the last two counted in indices and
  // not in triangles. The reader wants the entries of a surface in rising order and without
  // overlap.
  std::vector<std::array<std::int32_t, 4>> table;
  std::uint32_t n_override = 0;
  // Lets the header claim n_override surfaces while the sizes and data of the real ones are still
  // written, so the count alone is wrong.
  bool use_override = false;

  // Layout: two words, a vertex and an index count per surface, one more word, then the surfaces'
  // data and the table. That puts 12 + 8 * surfaces bytes before the first position, which the
  // byte offsets used in the damage tests rely on.
  std::string bytes() const {
    std::vector<std::uint8_t> out;
    Bytes::put_u32(out, 0);
    Bytes::put_u32(out, use_override ? n_override : std::uint32_t(surfaces.size()));
    for (const Surf& s : surfaces) {
      Bytes::put_u32(out, s.verts);
      Bytes::put_u32(out, std::uint32_t(s.idx.size()));
    }
    Bytes::put_u32(out, 0);
    for (const Surf& s : surfaces) {
      // The data goes attribute by attribute, not vertex by vertex: all positions, then the next
      // block. A vertex takes 12 + 12 + 8 + 4 + 4 = 40 bytes over the five blocks and an index
      // takes 4.
      for (std::uint32_t v = 0; v < s.verts; ++v)
        for (float c : {float(v), 0.f, 0.f}) Bytes::put_f32(out, c);
      for (std::uint32_t v = 0; v < s.verts; ++v)
        for (float c : {0.f, 1.f, 0.f}) Bytes::put_f32(out, c);
      for (std::uint32_t v = 0; v < s.verts; ++v)
        for (float c : {0.f, 0.f}) Bytes::put_f32(out, c);
      for (std::uint32_t v = 0; v < s.verts; ++v)
        for (std::uint8_t c : {255, 128, 0, 255}) out.push_back(c);
      // The layer is spread over bytes, low byte first. Only vertex 0 has 1 in the second byte, so
      // a reader that looks at one byte, or only at the last vertex, gets the wrong top layer.
      for (std::uint32_t v = 0; v < s.verts; ++v)
        for (std::uint8_t c : {s.layer, std::uint8_t(v == 0 ? 1 : 0), std::uint8_t(0), std::uint8_t(0)})
          out.push_back(c);
      for (std::int32_t i : s.idx) Bytes::put_i32(out, i);
    }
    // No entry count is written: the table is whatever follows the last surface, in entries of 16
    // bytes.
    for (const auto& e : table)
      for (std::int32_t v : e) Bytes::put_i32(out, v);
    return {out.begin(), out.end()};
  }
};

std::string zip(const std::string& raw) {
  // The bound is the worst-case compressed size, so the output always has room; the second resize
  // then trims it to the bytes actually written.
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1));
  return out;
}

// Two rows sharing the opaque surface (rows 7 and 9), one on the transparent one (row 11).
CellFile two_surfaces() {
  // The whole file is 612 bytes: 36 of header, 264 for the first surface (6 * 40 + 6 * 4), 132 for
  // each of the other two, and 48 of table. The middle surface is named by no table entry, so
  // hiding rows cannot remove it.
  CellFile f;
  f.surfaces.push_back({6, {0, 1, 2, 3, 4, 5}});
  f.surfaces.push_back({3, {0, 1, 2}});
  f.surfaces.push_back({3, {2, 1, 0}});
  f.table = {{7, 0, 0, 3}, {9, 0, 3, 3}, {11, 2, 0, 3}};
  return f;
}

TEST(PhoneCellKeys, KeysSquaresAndParentsRoundTripAndBadKeysAreRefused) {
  EXPECT_EQ(PhoneCell::key({0, 12, -3}), "0_12_-3");
  auto s = PhoneCell::square("0_12_-3");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (CellSquare{0, 12, -3}));
  for (const char* bad : {"", "1_2", "1_2_3_4", "a_1_2", "1_2_3x", "1__2", "_1_2", "1_2_", "1_99999999999_0"})
    EXPECT_FALSE(PhoneCell::square(bad)) << bad;
  // Halving rounds toward minus infinity.
  struct Case {
    int x, half;
  };
  // Plain integer division would send -1 to 0 and put squares -1 and 0 under one parent. Rounding
  // down pairs -2 with -1 and 0 with 1, so every parent covers exactly two squares along each
  // axis, also across the origin.
  for (Case c : {Case{-1, -1}, {-3, -2}, {-2, -1}, {0, 0}, {1, 0}, {3, 1}, {-4, -2}})
    EXPECT_EQ(PhoneCell::parent({0, c.x, c.x}), (CellSquare{1, c.half, c.half})) << c.x;
}

TEST(PhoneCellIndex, AnUnusableSideRefusesTheWholeIndex) {
  for (const char* text : {"[]", "nonsense", R"({"cells":{}})", R"({"side":0})", R"({"side":-128})",
                           R"({"side":"128"})", R"({"side":1e400})", R"({"side":2})", R"({"side":1e300})"}) {
    // A refusal must also give a reason, whether the text fails to parse, the side is missing or
    // of the wrong type, or the number is out of range.
    std::string why;
    EXPECT_FALSE(PhoneCell::index(std::string_view(text), &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
  // Not-a-number and infinity cannot be written in JSON text, but a parsed value can hold them.
  for (double side : {std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(PhoneCell::index(nlohmann::json{{"side", side}})) << side;
  // Cells and pictures are optional: an index with only a usable side is valid and empty.
  auto ok = PhoneCell::index(std::string_view(R"({"side":128})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->side, 128);
  EXPECT_TRUE(ok->cells.empty());
  EXPECT_TRUE(ok->pictures.empty());
}

TEST(PhoneCellIndex, BadCellAndPictureEntriesAreSkippedAndGoodOnesKept) {
  // Levels 0 to 3 are accepted, so 4, -1 and 9999 fall out. 68719476737 is 2^36 + 1, which would
  // become a believable size of 1 if it were cut to 32 bits. Picture names with a path in them are
  // refused, and extra items after a cell's size are ignored.
  const auto text = R"({"side":128,
    "cells":{"0_1_-2":[100], "3_0_0":[5,"extra"], "4_0_0":[10], "-1_0_0":[10], "9999_1_1":[1],
             "0_2_2":[68719476737], "0_3_3":[-5], "0_4_4":[1.5], "0_5_5":"12", "0_6_6":[], "x":[3]},
    "pictures":[["p0",4,256,0], ["../p1",1,4,0], ["a/b",1,4,0], ["p2",-1,4,0], ["p3",1,0,0],
                ["p4",1,99999,0], ["p5",1], [7,1,4,0], ["p6",2,8,1]]})";
  auto idx = PhoneCell::index(std::string_view(text));
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->cells.size(), 2u);
  EXPECT_EQ(idx->cells.at({0, 1, -2}).key, "0_1_-2");
  EXPECT_EQ(idx->cells.at({0, 1, -2}).raw, 100u);
  EXPECT_EQ(idx->cells.at({3, 0, 0}).raw, 5u);
  // Eleven cells are listed and two are kept. The seven bad pictures are dropped too but are not
  // part of this count.
  EXPECT_EQ(idx->skipped, 9);
  ASSERT_EQ(idx->pictures.size(), 2u);
  EXPECT_EQ(idx->pictures[0].file, "p0");
  EXPECT_EQ(idx->pictures[0].layers, 4);
  EXPECT_EQ(idx->pictures[0].edge, 256);
  // Kept pictures close up in their listed order, so p6, ninth in the text, is now at position 1.
  EXPECT_EQ(idx->pictures[1].format, PhoneCell::PIC_BC7);
}

TEST(PhoneCellInflate, TheListedSizeIsCheckedBeforeAndAfterInflating) {
  // The frame made by zip states its own content size, so a wrong listed size can be seen from the
  // frame header alone.
  const std::string raw = two_surfaces().bytes(), frame = zip(raw);
  EXPECT_EQ(PhoneCell::inflate(frame, raw.size()), raw);
  struct Case {
    std::string frame;
    std::uint64_t raw;
  };
  // One byte too many or too few is refused, not padded or cut. A listed size of zero is refused
  // both with a good frame and with empty data, and half a frame fails although its header still
  // states the right size.
  for (const Case& c : {Case{frame, raw.size() + 1}, Case{frame, raw.size() - 1}, Case{frame, 0},
                        Case{frame, PhoneCell::MAX_RAW + 1}, Case{"not a frame", raw.size()},
                        Case{frame.substr(0, frame.size() / 2), raw.size()}, Case{"", 0}}) {
    std::string why;
    EXPECT_FALSE(PhoneCell::inflate(c.frame, c.raw, &why)) << c.raw;
    EXPECT_FALSE(why.empty());
  }
  // A frame that does not state its size is still held to the listed one.
  ZSTD_CCtx* cx = ZSTD_createCCtx();
  // Turning this flag off leaves the content size out of the frame header, so a mismatch can only
  // show up while or after inflating.
  ZSTD_CCtx_setParameter(cx, ZSTD_c_contentSizeFlag, 0);
  std::string open(ZSTD_compressBound(raw.size()), '\0');
  open.resize(ZSTD_compress2(cx, open.data(), open.size(), raw.data(), raw.size()));
  ZSTD_freeCCtx(cx);
  // Guards the premise: if the frame did state its size, the checks below would only repeat the
  // cases above.
  ASSERT_EQ(ZSTD_getFrameContentSize(open.data(), open.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_EQ(PhoneCell::inflate(open, raw.size()), raw);
  EXPECT_FALSE(PhoneCell::inflate(open, raw.size() + 4));
  // Here the inflated data is 4 bytes longer than listed, so it must neither overrun the room nor
  // come back cut short.
  EXPECT_FALSE(PhoneCell::inflate(open, raw.size() - 4));
}

TEST(PhoneCellRead, AWholeCellGivesItsSurfacesRowsAndTopLayer) {
  CellFile f = two_surfaces();
  f.surfaces[1].layer = 3;  // vertex 0 also carries 1 in byte 1: layer 256 + 3
  auto mesh = PhoneCell::read(f.bytes(), {});
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->surfaces.size(), 3u);
  // The kind is the surface's place in the file. It is stored with the surface because emptied
  // surfaces are left out, after which the place in the vector no longer tells it.
  EXPECT_EQ(mesh->surfaces[0].kind, 0);
  EXPECT_EQ(mesh->surfaces[1].kind, 1);
  EXPECT_EQ(mesh->surfaces[2].kind, 2);
  EXPECT_EQ(mesh->surfaces[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  // The reversed order has to survive, since it decides which way the triangle faces.
  EXPECT_EQ(mesh->surfaces[2].indices, (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_EQ(mesh->surfaces[0].positions[5].x, 5.0f);
  // The byte is scaled by 1/255 and nothing else; a colour-space conversion would give another
  // value.
  EXPECT_FLOAT_EQ(mesh->surfaces[0].colours[0].y, 128 / 255.0f);
  EXPECT_EQ(mesh->rows, (std::set<int>{7, 9, 11}));
  EXPECT_EQ(mesh->max_layer, 256 + 3);
}

TEST(PhoneCellRead, HiddenRowsAreCutOutOfTheirSurfaces) {
  const std::string data = two_surfaces().bytes();
  struct Case {
    std::unordered_set<int> hidden;
    std::vector<std::uint32_t> opaque;  // empty: the surface is gone
    std::size_t surfaces;
  };
  // Hiding row 7 cuts indices 0 to 2 of surface 0 and leaves {3, 4, 5}: the remaining indices keep
  // their numbers, so the vertices are not packed again. Hiding 7 and 9 empties the surface and it
  // goes. Rows the table does not name, such as 42 and -1, change nothing.
  for (const Case& c :
       {Case{{7}, {3, 4, 5}, 3}, Case{{9}, {0, 1, 2}, 3}, Case{{7, 9}, {}, 2},
        Case{{11}, {0, 1, 2, 3, 4, 5}, 2}, Case{{7, 9, 11, 42}, {}, 1}, Case{{-1}, {0, 1, 2, 3, 4, 5}, 3}}) {
    auto mesh = PhoneCell::read(data, c.hidden);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->surfaces.size(), c.surfaces);
    // With surface 0 gone the first one left is of another kind, so its indices are not compared.
    if (c.opaque.empty())
      EXPECT_NE(mesh->surfaces.front().kind, 0);
    else
      EXPECT_EQ(mesh->surfaces.front().indices, c.opaque);
    EXPECT_EQ(mesh->rows.size(), 3u);  // the table still names every row
  }
  // Every triangle cut away: a mesh with no surfaces, which gives no node.
  CellFile one;
  one.surfaces.push_back({3, {0, 1, 2}});
  one.table = {{5, 0, 0, 3}};
  auto empty = PhoneCell::read(one.bytes(), {5});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->surfaces.empty());
}

TEST(PhoneCellRead, DamagedCellsOfEveryKindAreRefused) {
  struct Case {
    const char* what;
    std::function<std::string()> make;
  };
  // Each case builds a fresh good cell and changes one thing, so a refusal can only come from that
  // change. The inner lambda captures by copy because it outlives this call.
  auto with = [](std::function<void(CellFile&)> change) {
    return [change] {
      CellFile f = two_surfaces();
      change(f);
      return f.bytes();
    };
  };
  // The bad values sit just past the limits: index 6 with 6 vertices, surface 3 where the last is
  // 2, and a range 3 + 4 = 7 over 6 indices. The overlap starts row 9 at index 2 while row 7 runs
  // to 3. A first of -3 with a count of 3 ends at 0, so checking only the end would let it
  // through.
  const std::vector<Case> cases = {
      {"empty", [] { return std::string(); }},
      {"shorter than the header", [] { return two_surfaces().bytes().substr(0, 11); }},
      {"surface count past the limit", with([](CellFile& f) { f.use_override = true, f.n_override = 1000; })},
      {"surface count past the data", with([](CellFile& f) { f.use_override = true, f.n_override = 15; })},
      {"surface count of 2^32 - 1",
       with([](CellFile& f) { f.use_override = true, f.n_override = 0xFFFFFFFF; })},
      {"cut inside a surface",
       [] {
         auto b = two_surfaces().bytes();
         // Byte 100 lies in the first surface's positions, which run from 36 to 108.
         return b.substr(0, 100);
       }},
      {"cut inside the table",
       [] {
         auto b = two_surfaces().bytes();
         // Leaves 43 of the table's 48 bytes, which is not a whole number of entries.
         return b.substr(0, b.size() - 5);
       }},
      {"index past the vertices", with([](CellFile& f) { f.surfaces[0].idx[4] = 6; })},
      {"negative index", with([](CellFile& f) { f.surfaces[0].idx[0] = -1; })},
      {"not whole triangles", with([](CellFile& f) {
         f.surfaces[1].idx = {0, 1};
       })},
      {"table names a surface the cell lacks", with([](CellFile& f) { f.table[2][1] = 3; })},
      {"table names a negative surface", with([](CellFile& f) { f.table[2][1] = -1; })},
      {"table runs past the indices", with([](CellFile& f) { f.table[1][3] = 4; })},
      {"table with a negative first", with([](CellFile& f) { f.table[0][2] = -3; })},
      {"table with a negative count", with([](CellFile& f) { f.table[0][3] = -3; })},
      {"table entries overlap", with([](CellFile& f) { f.table[1][2] = 2; })},
      {"table entries out of order", with([](CellFile& f) { std::swap(f.table[0], f.table[1]); })},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(PhoneCell::read(c.make(), {}, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // A position that is not a number.
  std::string b = two_surfaces().bytes();
  const float nan = std::nanf("");
  // 12 + 8 * 3 = 36 is where the positions begin; 4 further is the y of the first vertex.
  std::memcpy(b.data() + 12 + 8 * 3 + 4, &nan, 4);
  EXPECT_FALSE(PhoneCell::read(b, {}));
  // Huge vertex counts never wrap the size arithmetic.
  CellFile big = two_surfaces();
  std::string h = big.bytes();
  // Bytes 8 to 11 hold the first surface's vertex count. At 40 bytes a vertex, 2^32 - 1 of them do
  // not fit a 32-bit size, and a wrapped product could pass for one that fits the file.
  for (int k = 0; k < 4; ++k) h[8 + k] = char(0xFF);
  EXPECT_FALSE(PhoneCell::read(h, {}));
}

// A handful of rows, written as a map head and binary.
struct TinyMap {
  std::vector<std::uint8_t> f, i;
  int count = 0;
  // Writes 13 floats and 6 integers per row. Material and alpha share one integer: material 1 with
  // alpha 0 gives 256. Alpha counts transparency, so 0 is solid and 255 is invisible.
  void row(float x, float y, float z, float s, int mat = 0, int alpha = 0, int flags = 15, int kind = 0) {
    for (float v : {x, y, z, 0.f, 0.f, 0.f, 1.f, s, s, s, 0.f, 0.f, 0.f}) Bytes::put_f32(f, v);
    for (int v : {kind, 0, -1, 0x336699, (mat << 8) | alpha, flags}) Bytes::put_i32(i, v);
    ++count;
  }
  nlohmann::json head() const {
    return {
        {"count", count},
        {"mats", {"Plastic", "Neon"}},
        {"dir",
         {{"F", {{"off", 0}, {"len", f.size() / 4}}}, {"I", {{"off", f.size()}, {"len", i.size() / 4}}}}}};
  }
  std::string bin() const {
    std::string out(f.begin(), f.end());
    out.append(i.begin(), i.end());
    return out;
  }
};

TEST(CellBaker, BakedCellsReadBackOnEveryLevelWithTheirRows) {
  TinyMap m;
  m.row(10, 1, 10, 6);               // 0: level-0 square (0, 0)
  m.row(-10, 1, -300, 6, 0, 128);    // 1: (−1, −3), transparent
  m.row(140, 1, 20, 0.5f);           // 2: (1, 0), too small for the coarse levels
  m.row(20, 1, 30, 3, 1, 0, 15, 1);  // 3: (0, 0), a glowing ball
  m.row(50, 1, 50, 4, 0, 0, 1);      // 4: not visible: left out
  m.row(60, 1, 60, 4, 0, 255);       // 5: fully transparent: left out
  // Squares round down: -300 / 128 is about -2.3, so row 1 lands in z square -3.
  const auto baked = CellBake::bake(m.head(), m.bin());
  ASSERT_TRUE(baked.files.count("index.json"));
  auto idx = PhoneCell::index(std::string_view(baked.files.at("index.json")));
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->side, 128);
  EXPECT_EQ(idx->skipped, 0);
  ASSERT_EQ(idx->pictures.size(), 1u);
  const PhonePicture& pic = idx->pictures[0];
  const std::string& pics = baked.files.at(pic.file);
  EXPECT_TRUE(PhonePictures::whole(pics.size(), pic.layers, pic.edge, pic.format))
      << "whole layers, as baked";

  struct Want {
    CellSquare sq;
    std::set<int> rows;
  };
  // Rows drop out by size as the level rises: the 0.5 block is only on level 0, the ball of size 3
  // lasts to level 2, and the blocks of size 6 reach level 3. Row 1 goes from (-1, -3) to (-1, -2)
  // to (-1, -1) and then stays there.
  const std::vector<Want> want = {{{0, 0, 0}, {0, 3}}, {{0, -1, -3}, {1}}, {{0, 1, 0}, {2}},
                                  {{1, 0, 0}, {0, 3}}, {{1, -1, -2}, {1}}, {{2, 0, 0}, {0, 3}},
                                  {{2, -1, -1}, {1}},  {{3, 0, 0}, {0}},   {{3, -1, -1}, {1}}};
  EXPECT_EQ(idx->cells.size(), want.size());
  for (const Want& w : want) {
    ASSERT_TRUE(idx->cells.count(w.sq)) << PhoneCell::key(w.sq);
    const auto& e = idx->cells.at(w.sq);
    auto mesh = PhoneCell::load(baked.files.at("c" + e.key), e.raw, {});
    ASSERT_TRUE(mesh) << e.key;
    // Rows 4 and 5 lie in square (0, 0) too, so they would show up here as extra rows, not as
    // extra cells.
    EXPECT_EQ(mesh->rows, w.rows) << e.key;
  }
  // Surface kinds follow the rows' looks: the glowing ball on 3, the half-clear block on 2.
  const auto& c0 = idx->cells.at({0, 0, 0});
  auto mesh = PhoneCell::load(baked.files.at("c" + c0.key), c0.raw, {});
  ASSERT_TRUE(mesh);
  // Kinds 1 and 2 have no triangles in this cell and are not returned, so kind 3 is at position 1.
  ASSERT_EQ(mesh->surfaces.size(), 2u);
  EXPECT_EQ(mesh->surfaces[0].kind, 0);
  EXPECT_EQ(mesh->surfaces[1].kind, 3);
  for (const Vec3& p : mesh->surfaces[0].positions) {
    // A block 6 wide centred on 10 spans 7 to 13; the 0.01 leaves room for rounding.
    EXPECT_NEAR(p.x, 10, 3.01);
    EXPECT_NEAR(p.z, 10, 3.01);
  }
  // Hiding the block leaves the ball; hiding both leaves nothing.
  auto cut = PhoneCell::load(baked.files.at("c" + c0.key), c0.raw, {0});
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->surfaces.size(), 1u);
  EXPECT_EQ(cut->surfaces[0].kind, 3);
  auto none = PhoneCell::load(baked.files.at("c" + c0.key), c0.raw, {0, 3});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->surfaces.empty());
  // The coarser ball keeps fewer triangles than the finest.
  const auto& c1 = idx->cells.at({1, 0, 0});
  // Row 0 is hidden here as it was for cut, so both meshes hold only the ball and their index
  // counts can be compared.
  auto coarse = PhoneCell::load(baked.files.at("c" + c1.key), c1.raw, {0});
  ASSERT_TRUE(coarse);
  ASSERT_EQ(coarse->surfaces.size(), 1u);
  EXPECT_LT(coarse->surfaces[0].indices.size(), cut->surfaces[0].indices.size());
}

TEST(CellBaker, AHeadThatDoesNotFitItsRowsBakesNothing) {
  TinyMap m;
  m.row(0, 0, 0, 4);
  const std::string bin = m.bin();
  nlohmann::json bad = m.head();
  // The head now claims two rows while the float and integer lists still have the length of one.
  bad["count"] = 2;
  EXPECT_TRUE(CellBake::bake(bad, bin).files.empty());
  EXPECT_TRUE(CellBake::bake(m.head(), bin.substr(0, bin.size() - 4)).files.empty());
  EXPECT_TRUE(CellBake::bake(nlohmann::json::array(), bin).files.empty());
  EXPECT_TRUE(CellBake::bake(m.head(), bin, 0).files.empty());
}

}  // namespace
}  // namespace kiv

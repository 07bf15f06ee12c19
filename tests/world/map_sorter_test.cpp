/*
 * Small maps are built in memory as rows of floats and ints, sorted into sets keyed by shape,
 * finish, ground cell, drawing distance and shadow, and the keys and instances are compared with
 * values worked out by hand. A table of cases covers one rule at a time, feeding each through the
 * same build-and-sort helpers. Further tests check the lift, the floats written for the GPU, and
 * that sorting with a batch gives exactly what sorting without one gives on a sample town. The
 * last two tests use the set containers directly, because the comparisons here rely on sets
 * staying in the order their keys first came.
 */
#include "world/map_sorter.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include "../../tools/testserver/town.h"
#include "native/kiv_batch.h"
#include "world/row_rules.h"

namespace kiv {
namespace {

using nlohmann::json;

// One map row in readable form. The defaults give a plain grey block that is drawn, so a case
// names only the fields it is about.
struct Part {
  Vec3 size{2, 1, 2};
  int kind = 0;
  int material = 0;
  int alpha = 0;  // transparency byte
  // 9 is 8 + 1. The cases that set flags to 1 clear the 8, and such a row then gets no shape of
  // its own.
  int flags = 9;
  int mesh = -1;
  std::uint32_t colour = 0x808080;
  Vec3 at{10, 5, 10};
};

struct Map {
  MapHead head;
  MapRows rows;
};

// Builds a map through the same header reader a real one uses. Keys in extra go in first, then
// "count" and "dir" are written over them, so a case cannot set those two itself.
Map make(std::vector<Part> parts, json extra = json::object()) {
  std::vector<float> f;
  std::vector<std::int32_t> i;
  for (const Part& p : parts) {
    // 13 floats a row: position, four rotation numbers, size, three zeros. The order is the row
    // format, so a number added or moved here shifts every later field.
    f.insert(f.end(), {p.at.x, p.at.y, p.at.z, 0, 0, 0, 1, p.size.x, p.size.y, p.size.z, 0, 0, 0});
    // Six ints a row. Material and transparency share one: material 1 with alpha 8 is 1 << 8 | 8 =
    // 264, so alpha has to stay within 0 to 255.
    i.insert(i.end(), {p.kind, 0, p.mesh, std::int32_t(p.colour), (p.material << 8) | p.alpha, p.flags});
  }
  json head = extra;
  head["count"] = parts.size();
  head["dir"] = {{"F", {{"off", 0}, {"len", f.size()}}}, {"I", {{"off", f.size() * 4}, {"len", i.size()}}}};
  std::string error;
  auto h = MapHead::read(head, (f.size() + i.size()) * 4, &error);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. After a refused header the test goes on with an empty one.
  EXPECT_TRUE(h) << error;
  return {h.value_or(MapHead{}), MapRows::from(std::move(f), std::move(i), int(parts.size()))};
}

BatchSet sorted(const Map& m) {
  BatchSet sets;
  MapSorter::sort(m.head, m.rows, sets);
  return sets;
}

// The size of a BatchSet counts keys, so the placed pieces have to be summed over the lists.
std::size_t instances(const BatchSet& s) {
  std::size_t n = 0;
  for (const auto& [k, l] : s) n += l.size();
  return n;
}

// Part::material is an index into this list, so the order matters: 0 is Plastic, 1 Glass, 2
// ForceField, 3 Neon, 4 Metal, 5 SmoothPlastic.
const json kMats = {{"mats", {"Plastic", "Glass", "ForceField", "Neon", "Metal", "SmoothPlastic"}}};

TEST(MapSorter, SortsRowsIntoTheirSets) {
  struct Case {
    const char* what;
    std::vector<Part> parts;
    json head;
    std::function<void(const BatchSet&)> check;
  };
  const float lift = lift_of(0, {2, 1, 2});
  // Each case holds the parts, the extra header keys and a check on the result. Most cases look at
  // the first set only, which is the one the first drawn row opened.
  std::vector<Case> cases = {
      {"plastic block",
       {Part{}},
       kMats,
       [&](const BatchSet& s) {
         ASSERT_EQ(s.size(), 1u);
         const auto& [key, list] = *s.begin();
         // The key reads shape, finish, cell x, cell z, far, shadowless. Plain plastic has an
         // empty finish, and a largest side of 2 gives a far of 600.
         EXPECT_EQ(key, (BatchKey{"box", "", 0, 0, 600, false}));
         // The lift is added on both sides of every axis, hence twice per dimension.
         EXPECT_EQ(list[0].size, (Vec3{2 + 2 * lift, 1 + 2 * lift, 2 + 2 * lift}));
         EXPECT_EQ(list[0].row, 0);
       }},
      {"long block",
       {Part{.size = {2, 1, 4}, .at = {600, 0, -10}}},
       kMats,
       [](const BatchSet& s) {
         // Cells round down, so z = -10 falls in cell -1 and not 0, while x = 600 is already in
         // cell 1. The largest side, 4, moves the far up to 1024.
         EXPECT_EQ(s.begin()->first, (BatchKey{"box", "", 1, -1, 1024, false}));
       }},
      {"largest exactly 1",
       {Part{.size = {1, 1, 1}}},
       kMats,
       [](const BatchSet& s) { EXPECT_EQ(s.begin()->first.far, 600); }},
      {"largest exactly 64",
       {Part{.size = {64, 1, 1}, .at = {300, 0, 0}}},
       kMats,
       [](const BatchSet& s) {
         // 64 belongs to the top step, whose far of 0 means no distance limit. x = 300 is still in
         // cell 0.
         EXPECT_EQ(s.begin()->first, (BatchKey{"box", "", 0, 0, 0, false}));
       }},
      {"small ball",
       {Part{.size = {0.5f, 0.5f, 0.5f}, .kind = 1}},
       kMats,
       [](const BatchSet& s) {
         // A largest side of 0.5 is under 1, the lower edge of the 600 step, and so gets 250.
         EXPECT_EQ(s.begin()->first, (BatchKey{"ball", "", 0, 0, 250, false}));
       }},
      {"slightly clear glass stays clear",
       {Part{.material = 1, .alpha = 8, .colour = 0xFF8000}},
       kMats,
       [](const BatchSet& s) {
         const auto& [key, list] = *s.begin();
         EXPECT_EQ(key.finish, "Glass");
         EXPECT_FALSE(key.shadowless);
         // Glass dims the part's colour: the red byte 0xFF would be 1 and comes out as 0.4.
         EXPECT_FLOAT_EQ(list[0].colour[0], 0.4f);
         EXPECT_FLOAT_EQ(list[0].colour[3], 1 - 8 / 255.0f);
       }},
      {"slightly clear plastic is opaque",
       {Part{.alpha = 8}},
       kMats,
       [](const BatchSet& s) {
         EXPECT_EQ(s.begin()->first.finish, "");
         // The same alpha of 8 that glass keeps is dropped here. For opaque plastic this fourth
         // number can carry gloss instead, as in the gloss case below, where 30 gives 0.7.
         EXPECT_EQ(s.begin()->second[0].colour[3], 1);
       }},
      {"force field",
       {Part{.material = 2}},
       kMats,
       [](const BatchSet& s) {
         // A force field borrows the glass finish but not its shadow, and has an opacity of 0.25
         // although the row's alpha is 0.
         EXPECT_EQ(s.begin()->first.finish, "Glass");
         EXPECT_TRUE(s.begin()->first.shadowless);
         EXPECT_FLOAT_EQ(s.begin()->second[0].colour[3], 0.25f);
       }},
      {"neon glows, black neon stays black",
       {Part{.material = 3, .colour = 0}},
       kMats,
       [](const BatchSet& s) {
         EXPECT_EQ(s.begin()->first.finish, "Neon");
         EXPECT_EQ(s.begin()->second[0].colour, (std::array<float, 4>{0, 0, 0, 1}));
       }},
      {"clear neon",
       {Part{.material = 3, .alpha = 128, .colour = 0xFFFFFF}},
       kMats,
       [](const BatchSet& s) {
         // Transparency moves neon out of the "Neon" finish, yet its colour still goes above 1, so
         // it must not be clamped on the way.
         EXPECT_EQ(s.begin()->first.finish, "Clear");
         EXPECT_GT(s.begin()->second[0].colour[0], 1);
       }},
      {"real material keeps its name and pattern code",
       {Part{.material = 4}},
       kMats,
       [](const BatchSet& s) {
         EXPECT_EQ(s.begin()->first.finish, "Metal");
         EXPECT_EQ(s.begin()->second[0].code, 4);
       }},
      {"no mats list: index is the code",
       {Part{.material = 3}, Part{.material = 9}},
       json::object(),
       [](const BatchSet& s) {
         ASSERT_EQ(s.size(), 2u);  // in row order
         // Without a list the number is looked up as a code, so 3 is Grass here and not the Neon
         // that kMats has at index 3.
         EXPECT_EQ(s.begin()->first.finish, "Grass");
         EXPECT_EQ(s.begin()->second[0].code, 3);
         EXPECT_EQ(std::next(s.begin())->first.finish, "");
         // Code 9 has no finish name of its own, but the code is still passed on to the instance.
         EXPECT_EQ(std::next(s.begin())->second[0].code, 9);
       }},
      {"gloss on smooth plastic",
       {Part{.material = 5}},
       {{"mats", kMats["mats"]}, {"looks", {{"gloss", {0, 30}}}}},
       [](const BatchSet& s) { EXPECT_FLOAT_EQ(s.begin()->second[0].colour[3], 0.7f); }},
      {"invisible and nearly invisible rows",
       {Part{.flags = 1}, Part{.alpha = 255}},
       kMats,
       [](const BatchSet& s) { EXPECT_TRUE(s.empty()); }},
      {"material index outside the list is skipped",
       {Part{.material = 40}, Part{}},
       kMats,
       [](const BatchSet& s) {
         ASSERT_EQ(instances(s), 1u);
         // Instances carry the row number in the map, not their place among the rows kept: row 0
         // was skipped and the survivor is still 1.
         EXPECT_EQ(s.begin()->second[0].row, 1);
       }},
      {"kind outside the table is skipped",
       {Part{.kind = 99}},
       kMats,
       [](const BatchSet& s) { EXPECT_TRUE(s.empty()); }},
      {"truss six tall",
       {Part{.size = {2, 6, 2}, .kind = 12}},
       kMats,
       [](const BatchSet& s) {
         // Posts are 6 long and drawn farther than the 2.5 braces: two distances, one look.
         EXPECT_EQ(instances(s), 28u);
         for (const auto& [key, list] : s) {
           EXPECT_EQ(key.shape, "box");
           EXPECT_EQ(key.finish, "Metal");
           // The part itself is Plastic (material 0). Truss pieces are Metal with code 4 all the
           // same.
           for (const Instance& e : list) EXPECT_EQ(e.code, 4);
         }
       }},
      {"mesh from meshIds with its texture",
       {Part{.kind = 6, .mesh = 0}},
       {{"mats", kMats["mats"]}, {"meshIds", {12345}}, {"textures", {{"12345", 777}}}},
       [](const BatchSet& s) {
         // Mesh index 0 picks 12345 from meshIds, and that id, as a string, is the key into
         // textures, giving 777.
         EXPECT_EQ(s.begin()->first.shape, "m12345");
         EXPECT_EQ(s.begin()->first.finish, "777:0");
       }},
      {"mesh index outside meshIds is skipped",
       {Part{.kind = 6, .mesh = 3}},
       kMats,
       [](const BatchSet& s) { EXPECT_TRUE(s.empty()); }},
      {"looks row: textured overlay takes the tint as own",
       {Part{.kind = 6}},
       {{"mats", kMats["mats"]},
        {"looks", {{"rows", {0, 0, 0, 9}}, {"mesh", {55}}, {"tex", {"t7"}}, {"tint", {0, 0x112233}}}}},
       [](const BatchSet& s) {
         EXPECT_EQ(s.begin()->first.shape, "m55");
         // Of the row's last number, 9 = 8 + 1, only the 8 reaches the finish.
         EXPECT_EQ(s.begin()->first.finish, "t7:8");
         // The tint travels as one whole number in a float, 1122867. A float holds integers
         // exactly up to 2^24, so a 24-bit colour loses nothing.
         EXPECT_EQ(s.begin()->second[0].own, float(0x112233));
       }},
      {"looks row: clear textured mesh with detail map",
       {Part{.kind = 6, .alpha = 128}},
       {{"mats", kMats["mats"]},
        {"looks",
         {{"rows", {0, 0, 0, 5}},
          {"mesh", {55}},
          {"tex", {"t7"}},
          {"surface", json::array({json::array({"Sand", {0}})})}}}},
       [](const BatchSet& s) {
         EXPECT_EQ(s.begin()->first.finish, "t7:36:Sand");
         EXPECT_EQ(s.begin()->second[0].own, 1);
         // A part's alpha is transparency, so 128 leaves 1 - 128/255 = 127/255.
         EXPECT_FLOAT_EQ(s.begin()->second[0].colour[3], 127 / 255.0f);
       }},
      {"special file mesh is scaled, unstretched and never limited",
       {Part{.kind = 6}},
       {{"mats", kMats["mats"]},
        {"looks",
         {{"rows", {0, 0, -1, 0}}, {"mesh", {55}}, {"special", {{"0", {"FileMesh", 3, 3, 3, 0, 1, 0}}}}}}},
       [](const BatchSet& s) {
         EXPECT_EQ(s.begin()->first, (BatchKey{"*m55", "", 0, 0, 0, false}));
         // The size comes from the special entry's three 3s alone: neither the part's 2 × 1 × 2
         // nor a lift goes in. The entry's offset of 1 in y lifts the origin from 5 to 6.
         EXPECT_EQ(s.begin()->second[0].size, (Vec3{3, 3, 3}));
         EXPECT_EQ(s.begin()->second[0].transform.origin, (Vec3{10, 6, 10}));
       }},
      {"special cylinder",
       {Part{}},
       {{"mats", kMats["mats"]}, {"looks", {{"special", {{"0", {"Cylinder", 1, 2, 1, 0, 0, 0}}}}}}},
       [](const BatchSet& s) { EXPECT_EQ(s.begin()->first.shape, "cyl"); }},
      {"bare row casts no shadow",
       {Part{}, Part{}},
       {{"mats", kMats["mats"]}, {"looks", {{"bare", "Ag=="}}}},
       [](const BatchSet& s) {
         // The two parts are equal, so the shadow flag alone splits them into two sets.
         ASSERT_EQ(s.size(), 2u);
         EXPECT_FALSE(s.begin()->first.shadowless);
         EXPECT_TRUE(std::next(s.begin())->first.shadowless);
         EXPECT_EQ(std::next(s.begin())->second[0].row, 1);
       }},
      {"material variant",
       {Part{}},
       {{"mats", kMats["mats"]},
        {"looks", {{"mat", {0, 0}}, {"mats", {{"brick", 4, "Plastic", "Old", true}}}}}},
       [](const BatchSet& s) { EXPECT_EQ(s.begin()->first.finish, "~brick:4:o"); }},
      {"face picture on an invisible row, mesh-face picture dropped",
       {Part{.size = {4, 2, 6}, .flags = 1}},
       {{"mats", kMats["mats"]},
        {"looks",
         {{"mesh", {55}},
          {"tex", {"t7"}},
          {"on", {0, 0, 0, 128, 0xFF0000, 0, 1, 0, 0.5}},
          {"onm", {0, 0, 0, 255, 0xFFFFFF, 0, 0, 0, 0, 0}}}}},
       [](const BatchSet& s) {
         // The row is invisible, so no box is made. The picture in "on" survives that, the one in
         // "onm" does not.
         ASSERT_EQ(s.size(), 1u);
         const auto& [key, list] = *s.begin();
         EXPECT_EQ(key.shape, "quad");
         EXPECT_EQ(key.finish, "t7:16");
         EXPECT_TRUE(key.shadowless);
         const Instance& e = list[0];
         // On the +X face of a 4 × 2 × 6 part the quad is as wide as the part's z, 6, and as high
         // as its y, 2.
         EXPECT_EQ(e.size, (Vec3{6, 2, 1}));
         EXPECT_EQ(e.code, 1);  // tile width 0: one tile across
         // Tiles up the face: height 2 over a tile height of 1.
         EXPECT_EQ(e.own, 2);
         EXPECT_EQ(e.start, (std::array<float, 2>{0, 0.5f}));
         // A picture's 128 is opacity and is used as it stands, unlike a part's alpha, which is
         // subtracted from 1.
         EXPECT_FLOAT_EQ(e.colour[3], 128 / 255.0f);
         // Face +X: the quad faces along +x, half the width out plus the lift.
         EXPECT_FLOAT_EQ(e.transform.origin.x, 12 + lift_of(0, {4, 2, 6}));
         EXPECT_EQ(e.transform.basis.column(2), (Vec3{1, 0, 0}));
       }},
      {"mesh-face picture on a visible row",
       {Part{}},
       {{"mats", kMats["mats"]},
        {"looks", {{"mesh", {55}}, {"tex", {"t7"}}, {"onm", {0, 4, 0, 255, 0xFFFFFF, 0, 0, 0, 0, 0}}}}},
       [](const BatchSet& s) {
         // The visible part gives its own box set first, so the picture is the second set.
         ASSERT_EQ(s.size(), 2u);
         EXPECT_EQ(std::next(s.begin())->first.shape, "m55");
         EXPECT_EQ(std::next(s.begin())->first.finish, "t7:1120");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An ASSERT that fails inside a check leaves that lambda only, so the remaining cases still
    // run.
    c.check(sorted(make(c.parts, c.head)));
  }
}

TEST(MapSorter, LiftIsBoundedByTheDiagonal) {
  // The diagonal of a 0.5 cube is about 0.866, so the lift is held at about 0.0087.
  EXPECT_FLOAT_EQ(lift_of(1, Vec3(0.5f, 0.5f, 0.5f)), 0.01f * Vec3(0.5f, 0.5f, 0.5f).length());
  // 0.0018 is far below one hundredth of the 300 diagonal, so here the bound has no effect.
  EXPECT_FLOAT_EQ(lift_of(3, Vec3(300, 0, 0)), 3 * 0.0006f);
  // A first argument of 0 still gives a lift above zero.
  EXPECT_FLOAT_EQ(lift_of(0, Vec3(16, 0, 0)), 0.008f);
}

TEST(MapSorter, GpuRowsLayCylindersAlongXAndCentreMeshes) {
  Instance e;
  e.transform.origin = {1, 2, 3};
  e.size = {4, 2, 2};
  e.colour = {0.1f, 0.2f, 0.3f, 0.4f};
  e.code = 5;
  e.own = 6;
  e.start = {7, 8};
  // Each instance becomes 20 floats: a 3 × 4 transform row by row with the origin as every fourth
  // number, then colour, code, own and the two start values.
  auto cyl = rows_of(true, {e}, {}, {1, 1, 1});
  ASSERT_EQ(cyl.size(), 20u);
  // The unit cylinder's y axis becomes the part's x axis, scaled by the size's x.
  EXPECT_EQ((std::vector<float>(cyl.begin(), cyl.begin() + 12)),
            (std::vector<float>{0, 4, 0, 1, -2, 0, 0, 2, 0, 0, 2, 3}));
  EXPECT_EQ((std::vector<float>(cyl.begin() + 12, cyl.end())),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 5, 6, 7, 8}));
  auto mesh = rows_of(false, {e}, {1, 0, 0}, {2, 0, 1});  // a flat span is held at 0.0001
  EXPECT_FLOAT_EQ(mesh[0], 2);
  // The mesh's centre is moved onto the instance's origin. The x scale is 4 / 2 = 2, so a centre
  // at x = 1 is 2 units off and is taken from the origin's 1.
  EXPECT_FLOAT_EQ(mesh[3], 1 - 2);
  EXPECT_FLOAT_EQ(mesh[5], 2 / 0.0001f);
}

TEST(MapSorter, FastAndPlainAgreeOnTheSampleTown) {
  auto town = testserver::Town::make();
  std::string error;
  auto head = MapHead::read(town.head, town.bin.size(), &error);
  ASSERT_TRUE(head) << error;
  MapRows rows = MapRows::read(*head, town.bin);
  KivBatch batch;
  BatchSet fast, plain;
  ASSERT_TRUE(MapSorter::sort(*head, rows, fast, &batch));
  // The return value tells whether the batch did the sorting, so these two assertions make sure
  // that two different paths are being compared.
  ASSERT_FALSE(MapSorter::sort(*head, rows, plain, nullptr));

  // The town reaches every primitive shape, glass, glow, lattices, shadowless sets and every
  // drawing distance, over many ground squares.
  std::set<std::string> shapes, finishes;
  std::set<float> fars;
  std::set<std::pair<int, int>> cells;
  bool shadowless = false;
  for (const auto& [key, list] : plain) {
    shapes.insert(key.shape);
    finishes.insert(key.finish);
    fars.insert(key.far);
    cells.emplace(key.cell_x, key.cell_z);
    shadowless |= key.shadowless;
  }
  // Shapes and distances must match exactly, so a change to the town shows up here. Finishes are
  // only checked for presence.
  EXPECT_EQ(shapes, (std::set<std::string>{"box", "ball", "cyl", "wedge", "corner"}));
  for (const char* f : {"", "Glass", "Neon", "Metal", "Brick", "Asphalt"})
    EXPECT_TRUE(finishes.count(f)) << f;
  EXPECT_EQ(fars, (std::set<float>{0, 250, 600, 1024}));
  EXPECT_GT(cells.size(), 12u);
  EXPECT_TRUE(shadowless);

  // The sizes are asserted first because the loop below tests only the end of fast while stepping
  // through both.
  ASSERT_EQ(fast.size(), plain.size());
  for (auto a = fast.begin(), b = plain.begin(); a != fast.end(); ++a, ++b) {
    ASSERT_EQ(a->first, b->first);
    ASSERT_EQ(a->second.size(), b->second.size()) << a->first.shape << " " << a->first.finish;
    for (std::size_t k = 0; k < a->second.size(); ++k) {
      const Instance &x = a->second[k], &y = b->second[k];
      ASSERT_EQ(x.row, y.row);
      for (int r = 0; r < 3; ++r) ASSERT_EQ(x.transform.basis.rows[r], y.transform.basis.rows[r]);
      ASSERT_EQ(x.transform.origin, y.transform.origin);
      ASSERT_EQ(x.size, y.size);
      // Floats are compared without a tolerance: both paths have to do their arithmetic in a way
      // that gives equal results.
      ASSERT_EQ(x.colour, y.colour);
      ASSERT_EQ(std::tie(x.code, x.own, x.start), std::tie(y.code, y.own, y.start));
    }
  }
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Sets keep the order their keys first came, whichever way they are filled, and one key is one
// set: a key added without a look-up is still found, and adding to it appends.
TEST(BatchSetOrder, KeysStayInFirstOrderAndAreFoundHoweverTheyCame) {
  auto key = [](std::string shape, int cell) { return BatchKey{std::move(shape), "", cell, 0, 600, false}; };
  auto one = [](int row) {
    Instance n;
    n.row = row;
    return std::vector<Instance>{n};
  };
  BatchSet s;
  // add_new does no look-up, so it is only for a key that is not in the set yet.
  s.add_new(key("wedge", 0), one(1));
  s[key("box", 0)].push_back(one(2)[0]);
  s.add(key("wedge", 0), one(3));  // after its own instances
  s.add(key("ball", 5), one(4));
  s[key("box", 0)].push_back(one(5)[0]);
  ASSERT_EQ(s.size(), 3u);
  std::vector<std::string> order;
  for (const auto& [k, list] : s) order.push_back(k.shape + "/" + std::to_string(list.size()));
  EXPECT_EQ(order, (std::vector<std::string>{"wedge/2", "box/2", "ball/1"}));
  EXPECT_EQ(s.find(key("wedge", 0))->second[1].row, 3);
  EXPECT_EQ(s.find(key("box", 0))->second[1].row, 5);
  EXPECT_EQ(s.find(key("box", 1)), s.end());  // another cell is another key
  // A far of -0 is the far of 0: one key.
  BatchKey a = key("box", 0), b = key("box", 0);
  a.far = 0.0f;
  // -0 equals 0 but has different bits, so a hash taken from the raw bits would part them. Both
  // keys differ from the 600 box above, so the list holds just rows 6 and 7.
  b.far = -0.0f;
  s[a].push_back(one(6)[0]);
  s[b].push_back(one(7)[0]);
  EXPECT_EQ(s.find(a)->second.size(), 2u);
}

// The sorters' table: one list per compact key, a distance of -0 and 0 one key, and a flat table
// handing its instances over in the order they came.
TEST(BatchSetOrder, SortTablesGiveOneListPerKeyFlatOrNot) {
  for (bool flat : {false, true}) {
    rules::SetTable t(flat);
    Instance n;
    for (int row = 0; row < 7; ++row) {
      n.row = row;
      // Even rows are balls and odd ones boxes, row 6 alone falls in cell 1, and rows from 4 on
      // have a far of -0. If -0 were a key of its own there would be five sets and not three.
      t.put(row % 2 ? "box" : "ball", "", 0, row / 6, row >= 4 ? -0.0f : 0.0f, false, Instance(n));
    }
    BatchSet s;
    t.into(s);
    ASSERT_EQ(s.size(), 3u) << flat;
    std::vector<int> rows;
    for (const auto& [k, list] : s)
      for (const Instance& i : list) rows.push_back(i.row);
    EXPECT_EQ(rows, (std::vector<int>{0, 2, 4, 1, 3, 5, 6})) << flat;  // ball, box, ball in cell 1
  }
}

}  // namespace
}  // namespace kiv

// The value readers and id conversion of the replicated tree, as tables of values and results.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "scene/tree_.h"

namespace kiv {
namespace {

using json = nlohmann::json;

json parse(const char* text) { return json::parse(text, nullptr, false); }

void expect_near(Vec3 a, Vec3 b, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, 1e-5) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5) << what;
}

TEST(TreeReaders, CframeCases) {
  struct Case {
    const char* value;
    Vec3 origin;
    Vec3 col0, col1, col2;  // expected rotation columns
  };
  const Case cases[] = {
      // Not arrays: the identity.
      {"null", {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"5", {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"\"x\"", {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // Short arrays are never read past their end: the identity, position included.
      {R"(["cf", 1, 2, 3])", {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {R"(["cf", 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0])", {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // A text where a number belongs: the identity.
      {R"(["cf", 1, 2, 3, "a", 0, 0, 0, 1, 0, 0, 0, 1])", {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // A plain position.
      {R"(["cf", 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1])", {1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // Rows: a quarter turn about y (x goes to -z).
      {R"(["cf", 0, 0, 0, 0, 0, 1, 0, 1, 0, -1, 0, 0])", {}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
      // A scaled rotation is read as the pure rotation, with the same position.
      {R"(["cf", 4, 5, 6, 2, 0, 0, 0, 3, 0, 0, 0, 0.5])", {4, 5, 6}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // A sheared one is made orthonormal in column order.
      {R"(["cf", 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1])", {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // A degenerate rotation keeps the position and falls back to no rotation.
      {R"(["cf", 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0])", {7, 8, 9}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {R"(["cf", 7, 8, 9, 1, 1, 0, 0, 0, 0, 0, 0, 1])", {7, 8, 9}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // A number beyond the float range is no number.
      {R"(["cf", 1e300, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1])", {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      // Extra elements are ignored.
      {R"(["cf", 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 99])", {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    json v = parse(c.value);
    ASSERT_FALSE(v.is_discarded()) << c.value;
    Transform3D t = Tree_::cf(v);
    expect_near(t.origin, c.origin, c.value);
    expect_near(t.basis.column(0), c.col0, c.value);
    expect_near(t.basis.column(1), c.col1, c.value);
    expect_near(t.basis.column(2), c.col2, c.value);
  }
}

TEST(TreeReaders, DecodedTransformPassesUnchanged) {
  Transform3D t;
  t.basis.rows[0] = {0, -1, 0};
  t.basis.rows[1] = {1, 0, 0};
  t.origin = {3, -2, 1};
  json v = Tree_::xf(t);
  EXPECT_TRUE(Tree_::is_xf(v));
  EXPECT_FALSE(Tree_::is_xf(parse(R"(["cf", 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1])")));
  Transform3D back = Tree_::cf(v);
  for (int r = 0; r < 3; ++r) expect_near(back.basis.rows[r], t.basis.rows[r], "row");
  expect_near(back.origin, t.origin, "origin");
}

TEST(TreeReaders, VectorColourAndName) {
  const Vec3 d{9, 9, 9};
  struct V3 {
    const char* value;
    Vec3 want;
  };
  for (const V3& c : std::initializer_list<V3>{
           {R"(["v3", 1, 2, 3])", {1, 2, 3}},
           {"null", d},
           {"3", d},
           {R"(["v3", 1, 2])", d},  // short: the default, nothing read past the end
           {R"(["v3", 1, "b", 3])", d},
           {R"(["v3", 1, -1e39, 3])", d},
       })
    expect_near(Tree_::v3(parse(c.value), d), c.want, c.value);

  struct Col {
    const char* value;
    Color want;
  };
  for (const Col& c : std::initializer_list<Col>{
           {"null", Tree_::GREY},
           {R"(["c3", 1, 0, 0])", {1, 0, 0}},
           {R"(["c3", 1, 0])", Tree_::GREY},
           {"true", Tree_::GREY},
           // Only a colour is a colour: an untagged list, another tag, a non-number.
           {R"([0.5, 1, 0, 0])", Tree_::GREY},
           {R"(["v3", 1, 0, 0])", Tree_::GREY},
           {R"([1, 0, 0])", Tree_::GREY},
           {R"(["c3", 1, "0", 0])", Tree_::GREY},
       })
    EXPECT_EQ(Tree_::col(parse(c.value)), c.want) << c.value;
  EXPECT_EQ(Tree_::col(json(), Color{0, 0, 1}), (Color{0, 0, 1}));

  struct Name {
    const char* value;
    const char* want;
  };
  for (const Name& c : std::initializer_list<Name>{
           {R"(["en", "Material", "Neon"])", "Neon"},
           {R"(["en", "Material"])", "d"},
           {R"(["en", "Material", 5])", "d"},
           {"\"Neon\"", "d"},
           {"null", "d"},
       })
    EXPECT_EQ(Tree_::name_of(parse(c.value), "d"), c.want) << c.value;
}

TEST(TreeReaders, AssetNumbers) {
  struct Case {
    json value;
    const char* want;
  };
  const Case cases[] = {
      {json(), ""},
      {json(false), ""},
      {json(""), ""},
      {json("rbxassetid://1234567"), "1234567"},
      {json("http://www.roblox.com/asset/?id=4567  "), "4567"},  // trailing blanks allowed
      {json("rbxassetid://123"), ""},                            // fewer than four digits
      {json("rbxassetid://123456789012345678901"), ""},          // more than twenty
      {json("rbxassetid://123456789012345678901234"), ""},       // not its last twenty either
      {json("rbxassetid://12345x"), ""},                         // must end the text
      {json(987654), "987654"},                                  // a number's text
      {json("kivassetid://5"), "p5"},
      {json("kivassetid://0123"), ""},  // leading zero
      {json("KIVASSETID://5"), ""},     // the scheme only in lower case
      {json("kivassetid://12345678901234567890"), "p12345678901234567890"},
      {json("kivassetid://123456789012345678901"), ""},
      {json("see kivassetid://5555"), ""},  // the scheme must be the whole link
      {json::array({"x", 1234}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Tree_::number(c.value), c.want) << c.value.dump();
}

TEST(TreeReaders, InstanceIdsStayExact) {
  struct Case {
    const char* value;
    std::optional<Tree_::Id> want;
  };
  const Case cases[] = {
      {"17", 17},
      {"-4", -4},
      {"9007199254740993", 9007199254740993LL},  // 2^53 + 1: not representable as a double
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", std::nullopt},  // above the 64-bit range
      {"\"9007199254740993\"", 9007199254740993LL},
      {"\"-9223372036854775808\"", std::numeric_limits<Tree_::Id>::min()},
      {"\"99999999999999999999\"", std::nullopt},
      {"\"12a\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"-\"", std::nullopt},
      {"42.0", 42},
      {"42.5", std::nullopt},
      {"1e300", std::nullopt},
      {"18014398509481984.0", std::nullopt},  // a double above 2^53 is not an exact id
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    json v = parse(c.value);
    ASSERT_FALSE(v.is_discarded()) << c.value;
    EXPECT_EQ(Tree_::id_of(v), c.want) << c.value;
  }
  EXPECT_EQ(Tree_::ref_of(parse(R"(["ref", 9007199254740993, "Model"])")), 9007199254740993LL);
  EXPECT_EQ(Tree_::ref_of(parse(R"(["ref"])")), std::nullopt);
  EXPECT_EQ(Tree_::ref_of(parse("5")), std::nullopt);
}

TEST(TreeReaders, ClassSets) {
  for (const char* c : {"Part", "WedgePart", "CornerWedgePart", "MeshPart", "TrussPart", "SpawnLocation",
                        "Seat", "VehicleSeat", "UnionOperation"})
    EXPECT_TRUE(Tree_::is_part(c)) << c;
  for (const char* c : {"Model", "part", "Attachment", "BasePart", ""}) EXPECT_FALSE(Tree_::is_part(c)) << c;
  EXPECT_TRUE(Tree_::is_dull("Motor6D"));
  EXPECT_TRUE(Tree_::is_dull("TextLabel"));
  EXPECT_FALSE(Tree_::is_dull("Part"));
}

}  // namespace
}  // namespace kiv

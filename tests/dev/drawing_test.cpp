// The Drawing panel's switching over a render server whose backend draws a known set of debug
// pictures, its colours and radius, and the collision shapes reply's checks.
#include "dev/drawing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dev/shapes_reply.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"

namespace kiv {
namespace {

// Runs the Drawing panel against a real RenderServer whose backend accepts four picture codes, so
// each toggle can be checked on both sides: the name the panel holds and the code the renderer was
// given. The fixture links the two through a static pointer that has to be set before a test
// toggles anything. The colour tests need no server and call static functions. The ShapesReply
// tests build whole replies, a JSON header line followed by packed floats, and hand them to the
// reader.
class SomePictures : public NullBackend {
 public:
  // The tests below tie these codes to names: 0 is normal, 1 unshaded, 4 wireframe and 5 normals.
  // Code 19, nolod, is not accepted here, yet the panel can still switch to it.
  bool draws_picture(int code) const override { return code == 0 || code == 1 || code == 4 || code == 5; }
};

class DrawingUnit : public ::testing::Test {
 protected:
  // The pointer is static and borrows this fixture's server, so it is shared by every Drawing in
  // the process while a test runs.
  DrawingUnit() : rs(std::make_unique<SomePictures>()) { Drawing::server_for_tests = &rs; }
  // Clearing the pointer keeps a later test from reaching a destroyed server. This body runs
  // before the members go, so d is destroyed with the pointer already null.
  ~DrawingUnit() override { Drawing::server_for_tests = nullptr; }
  RenderServer rs;
  Drawing d;
};

TEST_F(DrawingUnit, PictureModesSwitchOnTheRendererAndTheCurrentOneAgainGoesBack) {
  EXPECT_FALSE(d.busy());
  ASSERT_TRUE(d.toggle("wireframe"));
  EXPECT_EQ(d.picture, "wireframe");
  EXPECT_EQ(rs.picture(), 4);
  EXPECT_TRUE(d.busy());
  // Going from one picture to another replaces it directly; only repeating the current id, as
  // below, returns to normal.
  ASSERT_TRUE(d.toggle("normals"));
  EXPECT_EQ(rs.picture(), 5);
  ASSERT_TRUE(d.toggle("normals"));
  EXPECT_EQ(d.picture, "normal");
  EXPECT_EQ(rs.picture(), 0);
  EXPECT_FALSE(d.busy());
  // The renderer plans full detail itself.
  ASSERT_TRUE(d.toggle("nolod"));
  EXPECT_EQ(rs.picture(), 19);
  d.reset();
  EXPECT_EQ(d.picture, "normal");
  EXPECT_EQ(rs.picture(), 0);
}

TEST_F(DrawingUnit, NextGoesThroughThePicturesTheRendererDrawsAndBackToNormal) {
  // Starting from normal, the fifth step is normal again and the sixth proves that the cycle
  // restarts. The order is the panel's own, not that of the codes, which run 4, 1, 5, 19, 0.
  const char* order[] = {"wireframe", "unshaded", "normals", "nolod", "normal", "wireframe"};
  for (const char* want : order) {
    ASSERT_TRUE(d.toggle("next"));
    EXPECT_EQ(d.picture, want);
  }
}

TEST_F(DrawingUnit, WhatTheRendererOrThisBuildCannotDrawIsRefusedAndChangesNothing) {
  // A picture other than normal is set first, so that a refusal which fell back to normal would be
  // noticed.
  ASSERT_TRUE(d.toggle("unshaded"));
  for (const char* id :
       {"ssao", "overdraw", "buffer", "gi", "sideways", ""}) {
    EXPECT_FALSE(d.toggle(id)) << id;
    EXPECT_EQ(d.picture, "unshaded") << id;
    EXPECT_EQ(rs.picture(), 1) << id;
    EXPECT_TRUE(d.on.empty()) << id;
  }
}

TEST_F(DrawingUnit, EveryOverlaySwitchesOnAndOffBesideThePicture) {
  ASSERT_TRUE(d.toggle("unshaded"));
  for (const auto& o : Drawing::OVER) {
    ASSERT_TRUE(d.toggle(o.id)) << o.id;
    EXPECT_TRUE(d.on.contains(o.id)) << o.id;
  }
  // Equal sizes show that switching one overlay on leaves the earlier ones on.
  EXPECT_EQ(d.on.size(), Drawing::OVER.size());
  for (const auto& o : Drawing::OVER) ASSERT_TRUE(d.toggle(o.id)) << o.id;
  EXPECT_TRUE(d.on.empty());
  EXPECT_EQ(d.picture, "unshaded");
}

TEST_F(DrawingUnit, TheRadiusStaysWithin20And600) {
  // More steps are taken than the range needs, so both loops end by pressing against a limit.
  for (int i = 0; i < 4; ++i) d.widen("-");
  EXPECT_EQ(d.radius, 20);
  for (int i = 0; i < 20; ++i) d.widen("+");
  EXPECT_EQ(d.radius, 600);
}

TEST(DrawingColours, OwnersGroupsAndJoints) {
  const Color server = Drawing::owner_color(0);
  EXPECT_FLOAT_EQ(server.r, 0.6f);
  EXPECT_FLOAT_EQ(server.b, 0.66f);
  // Player 1: hue 0.961966, saturation 0.75, value 1: red, a little blue.
  const Color one = Drawing::owner_color(1);
  EXPECT_FLOAT_EQ(one.r, 1);
  EXPECT_NEAR(one.g, 0.25, 1e-3);
  // Hue times 6 is 5.7718, in the last sixth of the colour circle, where red is full and blue
  // falls towards 0.25. The distance left to the end is 0.0380 * 6 = 0.2282, which gives 0.25 +
  // 0.75 * 0.2282 = 0.421.
  EXPECT_NEAR(one.b, 0.25 + 0.75 * (1 - 0.961966) * 6, 1e-3);
  // Negative ids wrap into 0 … 1 as well.
  const Color neg = Drawing::owner_color(-1);
  EXPECT_TRUE(neg.r >= 0 && neg.g >= 0 && neg.b >= 0 && neg.r <= 1 && neg.g <= 1 && neg.b <= 1);
  EXPECT_FLOAT_EQ(Drawing::group_color("*char").g, 0.3f);
  EXPECT_FLOAT_EQ(Drawing::group_color("world").g, 1);
  EXPECT_FLOAT_EQ(Drawing::group_color("mystery").b, 1);
  EXPECT_FLOAT_EQ(Drawing::joint_color("Motor6D").g, 0.8f);
  EXPECT_FLOAT_EQ(Drawing::joint_color("RopeConstraint").g, 0.45f);
}

// Packs each float as four bytes, lowest first, whatever the byte order of the host: 1.0f has the
// bits 0x3F800000 and becomes 00 00 80 3F.
std::string points(std::initializer_list<float> xs) {
  std::string out(xs.size() * 4, '\0');
  std::size_t i = 0;
  for (float x : xs) {
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    for (int b = 0; b < 4; ++b) out[i++] = char((u >> (8 * b)) & 0xFF);
  }
  return out;
}

TEST(ShapesReply, ReadsGroupsInOrderAndTheirSegments) {
  // A header entry is name, number of points, number of shapes. Two points are 6 floats or 24
  // bytes, and the groups' points follow one another without a separator, so the second group
  // starts at byte 24 after the newline.
  const std::string body = R"([["world",2,1],["*char",4,2]])"
                           "\n" +
                           points({0, 0, 0, 1, 2, 3}) + points({1, 1, 1, 2, 2, 2, -1, -2, -3, 4, 5, 6.5f});
  const ShapesReply r = ShapesReply::read(body);
  ASSERT_TRUE(r.why.empty()) << r.why;
  ASSERT_EQ(r.groups.size(), 2u);
  EXPECT_EQ(r.groups[0].name, "world");
  EXPECT_EQ(r.groups[0].shapes, 1);
  EXPECT_EQ(r.groups[0].points, (std::vector<float>{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(r.groups[1].name, "*char");
  EXPECT_EQ(r.groups[1].points.size(), 12u);
  EXPECT_EQ(r.groups[1].points.back(), 6.5f);
  EXPECT_TRUE(ShapesReply::read("[]\n").why.empty());
}

TEST(ShapesReply, CountsThatDisagreeWithTheBodyAreRefusedBeforeAnyPointIsRead) {
  // Two points make 24 bytes. The cases below cut this to 12 bytes for one whole point, and to 23
  // for a body that ends inside a float.
  const std::string two = points({0, 0, 0, 1, 1, 1});
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"no newline", R"([["world",2,1]])"},
      {"not an array", "{}\n"},
      {"not JSON", "[[\n"},
      {"claims more points than it carries", R"([["world",2000000,1]])"
                                             "\n" +
                                                 two},
      {"claims fewer", R"([["world",0,1]])"
                       "\n" +
                           two},
      {"odd number of points", R"([["world",1,1]])"
                               "\n" +
                                   two.substr(0, 12)},
      {"negative count", R"([["world",-2,1]])"
                         "\n"},
      {"count past the limit", R"([["world",4000000000,1],["car",4000000000,1],["x",200000000,1]])"
                               "\n"},
      {"a name that is a number", R"([[7,2,1]])"
                                  "\n" +
                                      two},
      {"an entry too short", R"([["world",2]])"
                             "\n" +
                                 two},
      {"a half point", R"([["world",2,1]])"
                       "\n" +
                           two.substr(0, 23)},
      {"too many groups", "[" +
                              [] {
                                std::string s;
                                // Every entry is well formed and claims no points, which matches
                                // the empty body, so the number of groups is all that can cause
                                // the refusal.
                                for (int i = 0; i < 300; ++i) s += std::string(i ? "," : "") + "[\"g\",0,0]";
                                return s;
                              }() +
                              "]\n"},
  };
  for (const auto& c : cases) {
    const ShapesReply r = ShapesReply::read(c.body);
    EXPECT_FALSE(r.why.empty()) << c.what;
    // A refused reply must also come back without groups, so a caller never sees part of one.
    EXPECT_TRUE(r.groups.empty()) << c.what;
  }
}

}  // namespace
}  // namespace kiv

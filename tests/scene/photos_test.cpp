// The car photo tool's rules: which ids may name a file, and how a car is framed.
#include "scene/photos.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Photos, OnlyDigitsNameAFile) {
  struct Case {
    const char* id;
    bool ok;
  } cases[] = {{"1", true},      {"0042", true},  {"12345678901234567890", true}, {"123456789012345678901", false},
               {"", false},      {"-1", false},   {"1.5", false},                 {"../1", false},
               {"1/2", false},   {"1 ", false},   {"\xd9\xa3", false} /* Arabic-Indic three */};
  for (const Case& c : cases) EXPECT_EQ(Photos::name_ok(c.id), c.ok) << c.id;
}

TEST(Photos, TheCameraLooksAtTheCarFromItsFrontLeft) {
  const Transform3D t = Photos::framing({-3, 0, -7}, {3, 4, 7});
  const Vec3 mid{0, 2, 0};
  const float size = Vec3{6, 4, 14}.length();
  EXPECT_NEAR((t.origin - mid).length(), size * 1.45f, 1e-3);
  EXPECT_LT(t.origin.x, 0);
  EXPECT_GT(t.origin.y, mid.y);
  EXPECT_LT(t.origin.z, 0) << "in front: cars face −z";
  const Vec3 forward = -t.basis.column(2);
  EXPECT_NEAR(forward.dot((mid - t.origin).normalized()), 1, 1e-4);
  // A flat or broken box still gives a finite place.
  EXPECT_TRUE(Photos::framing({1, 1, 1}, {1, 1, 1}).origin.is_finite());
}

}  // namespace
}  // namespace kiv

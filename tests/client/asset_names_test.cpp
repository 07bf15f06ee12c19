// The names under which content is asked for: project links, server paths and the store names
// a cache key's content came from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets.h"

namespace kiv {
namespace {

// An empty name means the link was refused. The scheme must match in exact case from the first
// character, and the rest must be 1 to 20 digits with no leading zero. An accepted id keeps its
// digits behind a "p", so 123 gives p123; the 20-digit row is already too big for a signed 64-bit
// integer.
TEST(AssetNamesTest, ProjectLinks) {
  struct Case {
    const char* link;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"kivassetid://123", "p123"},
      {"kivassetid://0123", ""},  // a leading zero is not an id
      {"kivassetid://123x", ""},  // nothing may follow the digits
      {"kivassetid://123 ", ""},
      {"kivassetid://", ""},
      {"kivassetid://12345678901234567890", "p12345678901234567890"},  // 20 digits
      {"kivassetid://123456789012345678901", ""},                      // 21
      {"KIVASSETID://123", ""},
      {" kivassetid://123", ""},
      {"rbxassetid://123", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Assets::project_id(c.link), c.name) << c.link;
}

TEST(AssetNamesTest, ServerPathsGiveStoreNamesAndLevels) {
  struct Case {
    const char* path;
    const char* name;
    // 0 for the rows under /data/, for both hulls paths and for /cars.json; 1 for the others. The
    // last row shows that /cars.json must match whole, since a longer path starting with it gets
    // 1.
    int level;
  };
  const std::vector<Case> cases = {
      {"/data/world.json", "data/world.json", 0},
      {"/data/world.bin", "data/world.bin", 0},
      {"/hulls.bin", "hulls.bin", 0},
      {"/hulls", "hulls", 0},
      {"/cars.json", "cars.json", 0},
      {"/car/7", "car/7", 1},
      {"/anim/55", "anim/55", 1},
      {"/phone/index.json", "phone/index.json", 1},
      {"/cars.json.old", "cars.json.old", 1},
  };
  for (const Case& c : cases) {
    auto [name, level] = Assets::file_name(c.path);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(level, c.level) << c.path;
  }
}

// The key's first letter picks the source folder and the remainder names the content: k555 gives
// anim/555. Some remainders change on the way: "a" drops a trailing "loop", and "s" before "hit"
// gives a full sound path with .mp3.
TEST(AssetNamesTest, CacheKeysNameTheirSourceForTheDamageCheck) {
  struct Case {
    const char* key;
    const char* source;
  };
  const std::vector<Case> cases = {
      {"m123", "asset/123"},
      {"trbx/textures/face.png", "asset/rbx/textures/face.png"},
      {"hp77", "asset/p77"},
      {"wmaterial_brick_c", "material/brick_c"},
      {"athumb/Asset/5/150", "asset/thumb/Asset/5/150"},
      {"a9876loop", "asset/9876"},
      {"shit", "asset/rbx/sounds/hit.mp3"},
      {"k555", "anim/555"},
      {"p42", "photo/42"},
  };
  for (const Case& c : cases) EXPECT_EQ(Assets::source_of(c.key), c.source) << c.key;
}

}  // namespace
}  // namespace kiv

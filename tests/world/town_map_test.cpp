// The test server's sample town, read back through the client's own map readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "../../tools/testserver/bot_path.h"
#include "../../tools/testserver/town.h"
#include "world/map_head.h"
#include "world/map_rows.h"

namespace kiv {
namespace {

using testserver::Town;

struct Read {
  Town town;
  MapHead head;
  MapRows rows;
  std::vector<MapRow> parts;  // every row, read once
};

const Read& town() {
  static const Read one = [] {
    Town t = Town::make();
    std::string error;
    auto head = MapHead::read(t.head, t.bin.size(), &error);
    EXPECT_TRUE(head) << error;
    MapRows rows = head ? MapRows::read(*head, t.bin) : MapRows{};
    std::vector<MapRow> parts;
    for (int k = 0; k < rows.count(); ++k) parts.push_back(rows.row(k));
    return Read{std::move(t), head.value_or(MapHead{}), std::move(rows), std::move(parts)};
  }();
  return one;
}

bool inside(const MapRow& r, Vec3 p) {
  const Vec3 local = r.rotation.inverse().rotate(p - r.position);
  return std::fabs(local.x) < r.size.x / 2 && std::fabs(local.y) < r.size.y / 2 &&
         std::fabs(local.z) < r.size.z / 2;
}

// The first row whose box holds p, or -1.
int holder(Vec3 p) {
  const auto& parts = town().parts;
  for (std::size_t k = 0; k < parts.size(); ++k)
    if (inside(parts[k], p)) return int(k);
  return -1;
}

std::string name_of(int row) { return town().town.head["names"][std::size_t(row)].get<std::string>(); }

TEST(TownMap, ReadsBackWithEverythingItPromises) {
  const Read& t = town();
  ASSERT_GT(t.head.count, 3000);
  EXPECT_LE(t.head.count, Town::MOST_PARTS);  // drawn whole, without prebaked cells
  ASSERT_EQ(t.rows.count(), t.head.count);
  EXPECT_EQ(t.town.head["names"].size(), std::size_t(t.head.count));
  EXPECT_GE(t.town.buildings, 200);
  EXPECT_LE(t.town.buildings, 500);
  EXPECT_EQ(t.head.spot, (Vec3{0, 3, 0}));
  ASSERT_EQ(t.town.head["water"].size(), 1u);
  EXPECT_EQ(t.town.head["water"][0].get<std::vector<float>>(),
            std::vector<float>(Town::POND.begin(), Town::POND.end()));

  std::set<std::string_view> kinds;
  int clear_windows = 0, glow = 0;
  for (int k = 0; k < t.rows.count(); ++k) {
    const MapRow r = t.rows.row(k);
    ASSERT_GE(r.kind, 0);
    ASSERT_LT(r.kind, int(KINDS.size()));
    ASSERT_LT(std::size_t(r.material), t.head.mats.size()) << "row " << k;
    ASSERT_TRUE(std::isfinite(r.position.x) && std::isfinite(r.size.y));
    ASSERT_GT(std::min({r.size.x, r.size.y, r.size.z}), 0) << "row " << k;
    EXPECT_EQ(r.flags & MapRow::kVisible, MapRow::kVisible);
    kinds.insert(KINDS[std::size_t(r.kind)]);
    const std::string& mat = t.head.mats[std::size_t(r.material)];
    if (mat == "Glass" && r.transparency > 0.2f && r.transparency < 0.8f) ++clear_windows;
    if (mat == "Neon") ++glow;
  }
  EXPECT_EQ(kinds, (std::set<std::string_view>{"Block", "Ball", "Cylinder", "WedgePart", "CornerWedgePart",
                                               "TrussPart", "SpawnLocation"}));
  EXPECT_GT(clear_windows, 1000);
  EXPECT_GT(glow, 100);
}

TEST(TownMap, IsTheSameBytesEveryTime) {
  Town again = Town::make();
  EXPECT_EQ(again.bin, town().town.bin);
  EXPECT_EQ(again.head.dump(), town().town.head.dump());
}

TEST(TownMap, AFullCrowdOfBotsWalksApartInsideThePlaza) {
  using testserver::BotPath;
  // The first bots keep the circle each that the client's tests follow.
  for (int k = 0; k < BotPath::RINGS; ++k) {
    EXPECT_EQ(BotPath::radius(k), 8.0 + 4.0 * k);
    EXPECT_EQ(BotPath::entity(k), BotPath::FIRST_ENTITY + k);
  }
  // Every bot of the largest crowd has ids of its own, clear of the players' (1, 2, …), their
  // characters (1000 + player) and cars (3000 + player), and at two moments stands inside the
  // plaza, at least most of the spacing from every other bot.
  std::set<int> ids;
  for (int k = 0; k < BotPath::MOST; ++k) {
    ids.insert(BotPath::entity(k));
    ids.insert(BotPath::player(k));
    EXPECT_TRUE(BotPath::entity(k) < 1000 || BotPath::entity(k) > 10000) << "bot " << k;
  }
  EXPECT_EQ(ids.size(), std::size_t(2 * BotPath::MOST));
  for (double t : {0.0, 1.7e12}) {
    std::vector<std::array<double, 17>> at;
    for (int k = 0; k < BotPath::MOST; ++k) at.push_back(BotPath::state(k, t));
    double closest = 1e9;
    for (int a = 0; a < BotPath::MOST; ++a) {
      EXPECT_LT(std::hypot(at[a][0], at[a][2]) + 1, Town::PLAZA_CLEAR) << "bot " << a;
      for (int b = a + 1; b < BotPath::MOST; ++b)
        closest = std::min(closest, std::hypot(at[a][0] - at[b][0], at[a][2] - at[b][2]));
    }
    EXPECT_GT(closest, 0.8 * BotPath::SPACING) << "at " << t;
  }
}

TEST(TownMap, SpawnStreetsAndTheBotsWalkAreOpen) {
  // The spawn point is in the open, with the spawn pad right below it.
  const Vec3 spawn{Town::SPAWN[0], Town::SPAWN[1], Town::SPAWN[2]};
  EXPECT_EQ(holder(spawn), -1);
  const int pad = holder({0, Town::PAVE + 0.1f, 0});
  ASSERT_NE(pad, -1);
  EXPECT_EQ(name_of(pad), "SpawnLocation");

  // The server's bots walk circles around the origin inside the plaza's open disc, which holds
  // nothing at knee, chest or head height.
  ASSERT_LT(testserver::BotPath::radius(testserver::BotPath::MOST - 1) + 1, Town::PLAZA_CLEAR);
  for (float x = -Town::PLAZA_CLEAR; x <= Town::PLAZA_CLEAR; x += 2.5f)
    for (float z = -Town::PLAZA_CLEAR; z <= Town::PLAZA_CLEAR; z += 2.5f) {
      if (x * x + z * z >= Town::PLAZA_CLEAR * Town::PLAZA_CLEAR) continue;
      for (float y : {1.0f, 3.0f, 5.0f}) {
        const int in = holder({x, y, z});
        ASSERT_EQ(in, -1) << "(" << x << ", " << y << ", " << z << ") is inside row " << in << " ("
                          << name_of(in) << ")";
      }
    }

  // Along every street, either side of its centre line, nothing stands at walking height.
  for (int line = -4; line <= 4; ++line)
    for (float along = -Town::HALF; along <= Town::HALF; along += 6)
      for (float off : {-10.0f, 0.0f, 10.0f}) {
        const float x = Town::PITCH * float(line) + off;
        for (Vec3 p : {Vec3{x, 1.5f, along}, Vec3{along, 1.5f, x}}) {
          const int in = holder(p);
          ASSERT_EQ(in, -1) << "a street at (" << p.x << ", " << p.z << ") is blocked by " << name_of(in);
        }
      }
}

TEST(TownMap, ThePondHoldsWaterAndNoParts) {
  const auto& w = Town::POND;
  // Above the kerb and below the surface: water, free of parts, rimmed all round.
  ASSERT_LT(Town::KERB + 0.2f, w[1] + w[4] / 2);
  for (float dx = -w[3] / 2 + 1; dx < w[3] / 2; dx += 3)
    for (float dz = -w[5] / 2 + 1; dz < w[5] / 2; dz += 3) {
      const Vec3 p{w[0] + dx, Town::KERB + 0.2f, w[2] + dz};
      EXPECT_EQ(holder(p), -1) << p.x << ", " << p.z;
    }
  for (Vec3 edge : {Vec3{w[0], 0.8f, w[2] - w[5] / 2 - 0.5f}, Vec3{w[0] + w[3] / 2 + 0.5f, 0.8f, w[2]}}) {
    const int in = holder(edge);
    ASSERT_NE(in, -1);
    EXPECT_EQ(name_of(in), "Rim");
  }
}

// The generated map of scale tests: exactly the parts asked for, readable by the client, the same
// bytes every time, spread block by block around an open spawn point.
TEST(TownMap, SprawlHoldsExactlyThePartsAskedFor) {
  for (int parts : {0, 1, 7, 5000, 30000}) {
    const Town t = Town::sprawl(parts);
    std::string error;
    const auto head = MapHead::read(t.head, t.bin.size(), &error);
    ASSERT_TRUE(head) << parts << ": " << error;
    EXPECT_EQ(head->count, parts);
    EXPECT_EQ(t.head["names"].size(), std::size_t(parts));
    EXPECT_EQ(t.bin.size(), std::size_t(parts) * (13 + 6) * 4);
    EXPECT_TRUE(t.head["water"].empty());
  }
  EXPECT_EQ(Town::sprawl(5000).bin, Town::sprawl(5000).bin);

  const Town big = Town::sprawl(30000);
  std::string error;
  const auto head = MapHead::read(big.head, big.bin.size(), &error);
  ASSERT_TRUE(head);
  const MapRows rows = MapRows::read(*head, big.bin);
  float reach = 0;
  std::set<int> kinds;
  for (int k = 0; k < rows.count(); ++k) {
    const MapRow r = rows.row(k);
    ASSERT_TRUE(std::isfinite(r.position.x) && std::isfinite(r.position.z)) << k;
    reach = std::max({reach, std::fabs(r.position.x), std::fabs(r.position.z)});
    kinds.insert(r.kind);
    // Nothing stands in the open plaza around the spawn point but the pad.
    if (std::hypot(r.position.x, r.position.z) < 20 && r.position.y > 1)
      ADD_FAILURE() << "row " << k << " stands on the spawn point";
  }
  EXPECT_GT(reach, 2 * Town::HALF);  // wider than the town
  EXPECT_GE(kinds.size(), 6u);       // blocks, balls, cylinders, wedges, corners, trusses, the pad
}

}  // namespace
}  // namespace kiv

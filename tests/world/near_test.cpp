// The phone map's quadtree: which cells each step asks for, shows and drops, driven by hand with
// a fake clock and no loads in flight (the loads themselves are tested end to end).
#include "world/near.h"

#include <gtest/gtest.h>

#include <set>

namespace kiv {
namespace {

class NearTree : public ::testing::Test {
 protected:
  Near near;

  // An index of side 128 with a file for every square of every level over the level-3 square
  // (0, 0), unless `without` names it.
  void fill(const std::set<CellSquare>& without = {}, bool files_below_only = false) {
    PhoneIndex idx;
    idx.side = 128;
    for (int level = 0; level < 4; ++level) {
      const int n = 8 >> level;
      for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
          const CellSquare s{level, x, y};
          if (without.count(s) || (files_below_only && level > 0)) continue;
          idx.cells[s] = {PhoneCell::key(s), 100};
        }
    }
    near.index = idx;
    near.side = 128;
    for (const auto& [sq, e] : idx.cells) {
      near.known[sq] = e.key;
      for (CellSquare up = PhoneCell::parent(sq); up.level < 4; up = PhoneCell::parent(up))
        near.known.emplace(up, "");
    }
    near.ready_ = true;
    near.busy = Near::AT_ONCE;  // nothing starts loading: the test says what has loaded
  }
  bool has(CellSquare s) const { return near.cells.count(s) != 0; }
  Near::Cell& cell(CellSquare s) { return *near.cells.at(s); }
  std::set<int> levels_asked() const {
    std::set<int> out;
    for (const auto& [sq, c] : near.cells) out.insert(sq.level);
    return out;
  }
};

TEST_F(NearTree, EachLevelSplitsNearerThanThreeQuartersOfItsSide) {
  fill();
  // The eye west of the map at z = 64, at a distance d from the squares at x = 0.
  struct Case {
    double d;
    std::set<int> levels;
    float reach;
  };
  // A square that splits is not asked for itself: its children are, at their own distances.
  for (const Case& c : {Case{769, {3}, 1}, Case{767, {2}, 1}, Case{385, {2}, 1}, Case{383, {1, 2}, 1},
                        Case{193, {1, 2}, 1}, Case{191, {0, 1, 2}, 1}, Case{0.5, {0, 1, 2}, 1},
                        // The view reach scales every split distance.
                        Case{767, {3}, 0.5f}, Case{383, {2}, 0.5f}, Case{1300, {2}, 2.5f}}) {
    near.cells.clear();
    near.see(c.reach);
    near.step({float(-c.d), 0, 64}, 0);
    EXPECT_EQ(levels_asked(), c.levels) << c.d << " at reach " << c.reach;
  }
  // Level 0 never splits, however near.
  near.see(1);
  near.cells.clear();
  near.step({1, 0, 1}, 0);
  EXPECT_TRUE(has({0, 0, 0}));
  // Beyond the sight nothing is asked for at all.
  near.cells.clear();
  near.step({-1401, 0, 64}, 0);
  EXPECT_TRUE(near.cells.empty());
  EXPECT_EQ(near.queue.size(), 0u);
}

TEST_F(NearTree, AParentStaysShownWhileItsChildrenLoadAndTheyReplaceItInOneStep) {
  fill();
  near.step({-1000, 0, 512}, 0);  // far: only the level-3 cell
  ASSERT_TRUE(has({3, 0, 0}));
  cell({3, 0, 0}).loaded = true;
  near.step({-700, 0, 512}, 0.25);  // within its split distance, its children not loaded yet
  EXPECT_TRUE(cell({3, 0, 0}).shown);
  for (int q = 0; q < 4; ++q) {
    ASSERT_TRUE(has({2, q % 2, q / 2}));
    EXPECT_FALSE(cell({2, q % 2, q / 2}).shown);
  }
  // Three children in: the parent still stands in.
  for (int q = 0; q < 3; ++q) cell({2, q % 2, q / 2}).loaded = true;
  near.step({-700, 0, 512}, 0.5);
  EXPECT_TRUE(cell({3, 0, 0}).shown);
  // The last one in: the children show and the parent does not, in the same step.
  cell({2, 1, 1}).loaded = true;
  near.step({-700, 0, 512}, 0.75);
  EXPECT_FALSE(cell({3, 0, 0}).shown);
  for (int q = 0; q < 4; ++q) EXPECT_TRUE(cell({2, q % 2, q / 2}).shown) << q;
}

TEST_F(NearTree, AChildWithoutAFileDoesNotHoldItsParentBack) {
  fill({{2, 1, 1}});
  near.step({-1000, 0, 512}, 0);
  cell({3, 0, 0}).loaded = true;
  near.step({-700, 0, 512}, 0.25);
  for (int q = 0; q < 3; ++q) cell({2, q % 2, q / 2}).loaded = true;
  near.step({-700, 0, 512}, 0.5);
  EXPECT_FALSE(has({2, 1, 1}));
  EXPECT_FALSE(cell({3, 0, 0}).shown);
  EXPECT_TRUE(cell({2, 0, 0}).shown);
}

TEST_F(NearTree, ASquareWithFilesOnlyBelowIsDrawnThroughItsChildrenOrNotAtAll) {
  fill({}, true);  // only level 0 has files
  near.step({-1000, 0, 512}, 0);
  EXPECT_TRUE(near.cells.empty());  // beyond the level-3 split distance: nothing
  near.step({1, 0, 1}, 0.25);
  EXPECT_EQ(levels_asked(), std::set<int>{0});
  EXPECT_TRUE(has({0, 0, 0}));
  cell({0, 0, 0}).loaded = true;
  near.step({1, 0, 1}, 0.5);
  EXPECT_TRUE(cell({0, 0, 0}).shown);
}

TEST_F(NearTree, CellsAreQueuedNearestFirstWithCoarseLevelsPushedBack) {
  fill();
  near.step({1, 0, 1}, 0);
  ASSERT_FALSE(near.queue.empty());
  double prev = -1;
  for (const auto& [priority, sq] : near.queue) {
    EXPECT_GE(priority, prev);
    prev = priority;
    const double d = near.distance(sq, {1, 0, 1});
    EXPECT_DOUBLE_EQ(priority, d * (sq.level <= 1 ? 1.0 : 1.6) + 40.0 * sq.level);
  }
  EXPECT_EQ(near.queue.front().second, (CellSquare{0, 0, 0}));
}

TEST_F(NearTree, ACellUnwantedForFourSecondsIsDroppedUnlessItIsLoading) {
  fill();
  near.step({-1000, 0, 512}, 0);
  cell({3, 0, 0}).loaded = true;
  near.step({-5000, 0, 512}, 3.9);  // out of sight: nothing wants it
  EXPECT_TRUE(has({3, 0, 0}));
  near.step({-1000, 0, 512}, 3.95);  // wanted again in time: kept, and loaded, so not queued
  EXPECT_TRUE(has({3, 0, 0}));
  EXPECT_TRUE(near.queue.empty());
  near.step({-5000, 0, 512}, 8.0);
  EXPECT_FALSE(has({3, 0, 0}));
  // A loading cell stays however long.
  near.step({-1000, 0, 512}, 9);
  cell({3, 0, 0}).loading = true;
  near.step({-5000, 0, 512}, 30);
  EXPECT_TRUE(has({3, 0, 0}));
}

TEST_F(NearTree, LeftCountsCellsWithinTheDistanceStillToCome) {
  EXPECT_EQ(near.left(1e9), 1);  // before the index
  fill();
  EXPECT_EQ(near.left(1e9), 1);  // before the first step
  near.step({1, 0, 1}, 0);
  const int all = near.left(1e9);
  EXPECT_GT(all, 0);
  EXPECT_EQ(near.left(0), 3);  // the squares of levels 0 to 2 the eye stands in
  for (auto& [sq, c] : near.cells) c->loaded = true;
  EXPECT_EQ(near.left(1e9), 0);
  cell({0, 0, 0}).stale = true;
  EXPECT_EQ(near.left(0), 1);
}

TEST_F(NearTree, HidingARowMakesItsCellsOnEveryLevelStaleAndShowingItAgainToo) {
  fill();
  // Row 0 at (300, 700): level-0 square (2, 5); rows 1 and 2 elsewhere and far off.
  near.floats = {300, 700, 10, 10, 5000, 5000};
  near.step({300, 0, 700}, 0);
  for (auto& [sq, c] : near.cells) c->loaded = true;
  near.step({300, 0, 700}, 0.25);
  const std::set<CellSquare> mine = {{0, 2, 5}, {1, 1, 2}, {2, 0, 1}, {3, 0, 0}};
  auto stale = [&] {
    std::set<CellSquare> out;
    for (auto& [sq, c] : near.cells)
      if (c->stale) out.insert(sq);
    return out;
  };
  // Level 3 splits here, so it is not loaded any more; the cells that are, are made stale.
  std::set<CellSquare> want;
  for (const CellSquare& s : mine)
    if (has(s)) want.insert(s);
  ASSERT_FALSE(want.empty());
  near.hide_row(0);
  EXPECT_EQ(stale(), want);
  EXPECT_EQ(near.state()["hidden"], 1);
  // Stale cells are queued again by the next step.
  near.step({300, 0, 700}, 0.5);
  std::set<CellSquare> queued;
  for (const auto& [p, sq] : near.queue) queued.insert(sq);
  EXPECT_EQ(queued, want);
  for (auto& [sq, c] : near.cells) c->stale = false;
  near.hide_row(0);  // already hidden: nothing changes
  near.hide_row(-4);
  near.hide_row(99);  // a row the map does not have
  EXPECT_TRUE(stale().empty());
  near.show_row(2);  // not hidden: nothing changes
  EXPECT_TRUE(stale().empty());
  near.show_row(0);
  EXPECT_EQ(stale(), want);
  EXPECT_EQ(near.state()["hidden"], 1);  // row 99 stays hidden, though it has no cells
}

TEST_F(NearTree, BeforeTheWelcomeCellsLoadAroundTheSpawnPoint) {
  fill();
  near.spot = {500, 3, 500};
  bool welcome = false;
  near.welcomed = [&] { return welcome; };
  near.eye = [] { return std::optional<Vec3>(Vec3{-3000, 0, -3000}); };
  near.now = [] { return 0.0; };
  near.process(0.016);
  ASSERT_TRUE(near.last);
  EXPECT_EQ(near.last->x, 500);
  EXPECT_TRUE(has({0, 3, 3}));
  // The next step waits its quarter second; after the welcome the camera leads.
  welcome = true;
  near.process(0.1);
  EXPECT_EQ(near.last->x, 500);
  near.process(0.2);
  EXPECT_EQ(near.last->x, -3000);
  // Without a camera there is no step.
  near.eye = [] { return std::optional<Vec3>(); };
  near.last.reset();
  near.process(1);
  EXPECT_FALSE(near.last);
}

TEST_F(NearTree, StateCountsLoadedSquaresPerLevelShownAndWaiting) {
  fill();
  near.step({-1000, 0, 512}, 0);
  cell({3, 0, 0}).loaded = true;
  near.step({-1000, 0, 512}, 0.25);
  const auto s = near.state();
  EXPECT_EQ(s["squares"], nlohmann::json::array({0, 0, 0, 1}));
  EXPECT_EQ(s["shown"], 1);
  EXPECT_EQ(s["waiting"], Near::AT_ONCE);
}

}  // namespace
}  // namespace kiv

#include "world/world.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/log.h"
#include "platform/loop.h"
#include "world/generated_map.h"

namespace kiv {
namespace {

void run_build(World& world, nlohmann::json head, std::string rows) {
  bool done = false;
  spawn([](World* w, nlohmann::json h, std::string r, bool* d) -> Task<void> {
    co_await w->build(std::move(h), std::move(r));
    *d = true;
  }(&world, std::move(head), std::move(rows), &done));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    Loop::wait(std::chrono::milliseconds(10));
    Loop::run_pending();
  }
  ASSERT_TRUE(done);
}

TEST(World, BuildSortsTheMapAndKeepsItsHead) {
  auto map = testing::generate_map(300);
  map.head["water"] = {{0, 0, 0, 10, 2, 10}};
  World world;
  run_build(world, map.head, map.bin);
  EXPECT_EQ(world.head["count"], 300);
  EXPECT_EQ(world.water.size(), 1u);
  EXPECT_EQ(world.spot, (Vec3{0, 10, 0}));
  EXPECT_FALSE(world.sets.empty());
}

TEST(World, BrokenMapLogsAnErrorAndBuildsNothing) {
  std::vector<std::string> errors;
  int hook = log::add_hook([&](log::Level level, std::string_view line) {
    if (level == log::Level::error) errors.emplace_back(line);
  });
  auto map = testing::generate_map(50);
  World world;
  run_build(world, map.head, map.bin.substr(0, map.bin.size() - 4));  // the rows are cut short
  log::remove_hook(hook);
  EXPECT_TRUE(world.sets.empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("MAP the map could not be read"), std::string::npos);
}

}  // namespace
}  // namespace kiv

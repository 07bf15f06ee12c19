// Which steps the developer host takes: every name of its table, and "log", "perf" and "pick"
// only by their shape.
#include <gtest/gtest.h>

#include "dev/dev_host.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(DevHostTakes, NamesOfTheTableAndThreeStepsByTheirShape) {
  for (std::string_view name : DevHost::STEPS) EXPECT_TRUE(DevHost::takes(json{name})) << name;
  const struct {
    json step;
    bool taken;
  } cases[] = {
      {json{"log"}, true},
      {json{"log", "error"}, true},
      {json{"log", "warn", "lost"}, true},
      {json{"log", "info"}, true},
      {json{"log", "print"}, true},
      {json{"log", "all", "x"}, true},
      {json{"log", "debug"}, false},
      {json{"log", 3}, false},
      {json{"perf"}, true},
      {json{"perf", 2}, true},
      {json{"perf", 2, 3}, false},
      {json{"pick", 10}, false},
      {json{"pick", 10, 20}, true},
      {json{"pick"}, false},
      {json{"texts"}, false},
      {json{"core", "state"}, false},
      {json{"nosuch"}, false},
      {json::array(), false},
      {json{3}, false},
      {json("dev"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(DevHost::takes(c.step), c.taken) << c.step;
}

}  // namespace
}  // namespace kiv

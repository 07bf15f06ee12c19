// The Performance panel's accounting self-test on a real scene tree and a counting clock: a known delay
// spun in one phase lands in its bucket, and a wrong phase or a closed panel is refused at once.
#include "dev/perf.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/scene_tree.h"

namespace kiv {
namespace {

using nlohmann::json;

struct Rig {
  SceneTree tree;
  Perf* perf = nullptr;
  std::int64_t now_us = 0;
  Rig() {
    perf = static_cast<Perf*>(tree.root()->add_child(std::make_unique<Perf>()));
    perf->start();
    // A clock that moves a microsecond at each reading: the spin then takes exactly its time,
    // whatever else the machine is doing, and the rest of a frame only a few readings.
    perf->graph.clock_us = [this] { return ++now_us; };
  }
  json inject(std::string phase, double ms, int count) {
    std::optional<json> out;
    spawn([](Perf* p, std::string ph, double m, int c, std::optional<json>* o) -> Task<void> {
      *o = co_await p->inject(std::move(ph), m, c);
    }(perf, std::move(phase), ms, count, &out));
    for (int i = 0; i < 200 && !out; ++i) tree.frame(1.0 / 60);
    return out.value_or(json{{"error", "never ended"}});
  }
};

TEST(PerfInject, FiveMillisecondsInOnePhaseLandInItsBucket) {
  const struct {
    const char* phase;
    const char* bucket;
  } cases[] = {{"scripts", "scene"}, {"signals", "signals"}, {"deferred", "deferred"}};
  for (const auto& c : cases) {
    Rig rig;
    rig.perf->opened();
    const json r = rig.inject(c.phase, 5, 10);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["bucket"], c.bucket);
    EXPECT_EQ(r["calls"], 10) << c.phase;
    EXPECT_EQ(r["expected"], 50.0) << c.phase;
    EXPECT_GE(int(r["frames"]), 10) << c.phase;
    // The spin lands in the expected bucket, and the whole frame grew by as much.
    EXPECT_NEAR(double(r[c.bucket]), 50, 10) << c.phase << " " << r.dump();
    EXPECT_NEAR(double(r["all"]), 50, 15) << c.phase << " " << r.dump();
    rig.perf->shut();
  }
}

TEST(PerfInject, AWrongPhaseOrAClosedPanelIsRefusedAtOnce) {
  const json refused = {{"error", "inject os|physics|signals|scripts|deferred|draw <ms>, with this window open"}};
  Rig rig;
  EXPECT_EQ(rig.inject("scripts", 5, 10), refused) << "not open";
  rig.perf->opened();
  EXPECT_EQ(rig.inject("elsewhere", 5, 10), refused);
  rig.perf->shut();
}

}  // namespace
}  // namespace kiv

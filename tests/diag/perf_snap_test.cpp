// What a performance snapshot reads of the world's far field.
#include "diag/perf_snap.h"

#include <gtest/gtest.h>

#include "world/hlod.h"

namespace kiv {
namespace {

using nlohmann::json;

TEST(PerfSnapFarField, CountsTheMaskedSquaresAndTheCellsToComeOnlyOnceReady) {
  const auto none = std::make_pair(json(), json());
  EXPECT_EQ(PerfSnap::far_field(nullptr), none);
  Hlod far;
  far.active_hlod = {{1, 2}, {3, 4}, {-5, 6}};
  far.queue.resize(2);
  far.busy = 1;
  // Still reading its index: there is nothing to count yet.
  EXPECT_EQ(PerfSnap::far_field(&far), none);
  far.ready_ = true;
  EXPECT_EQ(PerfSnap::far_field(&far), std::make_pair(json(3), json(3)));
  // Ready with nothing masked and nothing to come: zeros, not nulls.
  far.active_hlod.clear();
  far.queue.clear();
  far.busy = 0;
  EXPECT_EQ(PerfSnap::far_field(&far), std::make_pair(json(0), json(0)));
}

}  // namespace
}  // namespace kiv

// A value made early on a thread of its own: made once however many ask and from however many
// threads, with or without a start before, and the same value for every caller.
#include "platform/made_early.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kiv {
namespace {

TEST(MadeEarly, MadeOnceForEveryCallerWithOrWithoutAStart) {
  for (bool started : {true, false}) {
    SCOPED_TRACE(started ? "started first" : "asked first");
    std::atomic<int> made{0};
    MadeEarly<std::string> value([&] {
      ++made;
      return std::string(1000, 'w');
    });
    if (started) {
      value.start();
      value.start();
    }
    std::vector<const std::string*> seen(8, nullptr);
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < seen.size(); ++i) askers.emplace_back([&, i] { seen[i] = &value.get(); });
    for (auto& t : askers) t.join();
    EXPECT_EQ(made.load(), 1);
    for (const std::string* s : seen) {
      ASSERT_EQ(s, seen[0]);
      EXPECT_EQ(*s, std::string(1000, 'w'));
    }
  }
}

}  // namespace
}  // namespace kiv

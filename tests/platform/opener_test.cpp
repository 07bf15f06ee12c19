/*
 * Records what Opener::open hands to an installed hook, so accepted and refused addresses can be
 * told apart.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

TEST(Opener, TheHookPlaysTheBrowserAndOptionLikeAddressesAreRefused) {
  std::vector<std::string> seen;
  Opener::set_hook([&](const std::string& url) {
    seen.push_back(url);
    return true;
  });
  EXPECT_TRUE(Opener::open("https://hub.example/device?code=AB12&x=$(reboot)"));
  EXPECT_FALSE(Opener::open("--help"));
  EXPECT_FALSE(Opener::open(""));
  // The hook holds seen by reference, and a failed ASSERT returns early, so it is reset first.
  Opener::reset_hook();
  // Three calls but one entry: neither refused address reached the hook.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "https://hub.example/device?code=AB12&x=$(reboot)");  // one argument, unchanged
}

}  // namespace
}  // namespace kiv

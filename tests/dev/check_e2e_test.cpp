// The developer tools' self-check as a developer starts it (`kiv --check`): it passes with the
// stand-in VM library, and each way it can fail ends it with exit code 1, names what failed and
// never prints the passed line. (The plain passing run is also a CTest test of its own.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/client_process.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

const std::string LIBRARY = std::string("KIV_CORE=") + KIV_STAND_IN_VM_LIB;
constexpr const char* PASSED = "Developer tools passed";

TEST(DevCheckProgram, PassesWithTheStandInVm) {
  ClientProcess check(KIV_CLIENT_BIN, {"--check"}, {LIBRARY, "DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(check.started());
  EXPECT_EQ(check.wait(30s), 0) << check.output();
  EXPECT_NE(check.output().find(PASSED), std::string::npos) << check.output();
  EXPECT_EQ(check.output().find("CHECK FAILED"), std::string::npos) << check.output();
}

TEST(DevCheckProgram, EachFailureEndsItWithOneAndNamesWhatFailed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      // A layout broken on purpose: the Console's content no longer fits its body, at every size.
      {{"--check", "layout-fault"},
       {LIBRARY},
       1,
       {"the Console's content is not as high as its body at 1280x720",
        "the Console's content is not as high as its body at 2560x1440"}},
      // Without the native library there is no VM to check the inspection against.
      {{"--check"}, {"KIV_CORE"}, 1, {"the native library with the script VM is missing"}},
      // A value the switch does not know is refused before anything starts.
      {{"--check", "everything"}, {LIBRARY}, 2, {"--check takes no value but layout-fault"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("DISPLAY");
    env.push_back("WAYLAND_DISPLAY");
    ClientProcess check(KIV_CLIENT_BIN, c.args, env);
    ASSERT_TRUE(check.started());
    EXPECT_EQ(check.wait(30s), c.code) << check.output();
    for (const std::string& text : c.named)
      EXPECT_NE(check.output().find(text), std::string::npos) << check.output();
    EXPECT_EQ(check.output().find(PASSED), std::string::npos) << check.output();
  }
}

}  // namespace
}  // namespace kiv

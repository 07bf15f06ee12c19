// The phone profile switched on by KIV_PHONE on a desktop, in a whole client process joined to
// kiv-testserver: the hello asks for the phone's view radius, the touch controls come without the
// `touch` option, and while the scripts walk the own character its state goes up on every second
// physics tick, half as often as the input records.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_dir.h"
#include "support/client_process.h"
#include "support/test_server.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PhoneProfile, KivPhoneAsksForTheNearRadiusAndSendsEverySecondOwnState) {
  test::TempDir place, home;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  std::ofstream(place / "walk.json")
      << R"({"boot": {}, "walk": {"from": 3, "to": 100000, "at": [2, 3, 2], "by": [0, 0, -0.01]}})";
  TestServer server({"--place", place.path().string(), "--vm", "walk.json"});
  ASSERT_TRUE(server.started());
  ClientProcess kiv(KIV_CLIENT_BIN, {"--headless", "--auto", "--server", server.url(), "--vm", "remote"},
                    {"KIV_PHONE=1", "HOME=" + home.path().string(), "XDG_DATA_HOME=" + home.path().string(),
                     "DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(kiv.started());
  ASSERT_TRUE(server.wait_line("hello near 320", 60s)) << kiv.output();
  ASSERT_TRUE(server.wait_line("recv st", 30s)) << kiv.output();
  // Count over a stretch of the walk: one own state per two input records.
  int st = 0, inp = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (st < 60 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    st = inp = 0;
    bool walking = false;
    for (const std::string& l : server.lines()) {
      if (l == "recv st") walking = true;
      if (!walking) continue;
      if (l == "recv st") ++st;
      if (l == "recv inp") ++inp;
    }
  }
  EXPECT_GE(st, 60) << kiv.output();
  EXPECT_NEAR(2.0 * st, inp, 6) << "st " << st << ", inp " << inp;
}

}  // namespace
}  // namespace kiv

// What a headless client loads to join: the window, GL and sound libraries stay out of a process
// that opens no window, no GL context and no sound device, all the way to the end of its loading
// screen (they are loaded at their first call, which such a client never makes).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "support/client_process.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

std::string maps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HeadlessStart, AJoinToTheEndOfLoadingMapsNoWindowGlOrSoundLibrary) {
#ifndef KIV_LAZY_LIBS_ACTIVE
  GTEST_SKIP() << "this build links the window libraries as needed libraries (KIV_LAZY_LIBS off)";
#endif
  TestServer server;
  ASSERT_TRUE(server.started());
  ClientProcess kiv(KIV_CLIENT_BIN, {"--server", server.url(), "--auto", "--headless"},
                    {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(kiv.says("LOADING around", 30s)) << kiv.output();
  const std::string maps = maps_of(kiv.pid());
  ASSERT_NE(maps.find("libcurl"), std::string::npos) << "the maps were read";
  for (const char* lib : {"libSDL2", "libX11.so", "libEGL.so", "libOpenGL.so", "libasound", "libpulse"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " was loaded";
}

}  // namespace
}  // namespace kiv

// The whole client on its launcher, drawn offscreen through Mesa: the test hub's two projects in
// the side panel, the chosen one's picture behind its title. The frame is written to gpu-shots/
// in the build folder, to be looked at.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image.h"
#include "support/test_hub.h"
#include "support/test_server.h"
#include "support/gpu_shots.h"

extern char** environ;

namespace kiv {
namespace {

using test::shots_dir;

TEST(LaunchGpu, TheLauncherListsBothProjectsOverThePicture) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(server.started());
  // A user folder of the child's own, in English.
  auto home = std::filesystem::temp_directory_path() / ("kiv-launch-shot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::ofstream(home / "settings.cfg") << "[game]\nlang=\"en\"\n";
  std::filesystem::create_directories(shots_dir());
  auto shot = shots_dir() / "launcher.png";
  std::filesystem::remove(shot);

  std::string url = server.url(), file = shot.string();
  std::vector<std::string> args = {KIV_CLIENT_BIN, "--server", url, "--quit-after", "3",
                                   "--screenshot", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"KIV_USER_DIR=" + home.string()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("KIV_USER_DIR=") && !std::string_view(*e).starts_with("DISPLAY=") &&
        !std::string_view(*e).starts_with("WAYLAND_DISPLAY="))
      env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, KIV_CLIENT_BIN, nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(shot, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto img = ImageCodec::decode(bytes);
  ASSERT_TRUE(img) << "no PNG at " << shot;
  auto px = [&](int x, int y) {
    const std::uint8_t* p = img->pixels.data() + (std::size_t(y) * img->width + x) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The side panel is dark; the picture right of it is bright at its top right, where nothing
  // darkens it (the primary project's picture runs from blue to amber).
  auto side = px(100, 100);
  EXPECT_LT(side[0] + side[1] + side[2], 120);
  auto picture = px(img->width - 40, 40);
  EXPECT_GT(picture[0] + picture[1] + picture[2], 200)
      << picture[0] << " " << picture[1] << " " << picture[2];
  // Both projects were fetched and listed: the hub was asked for the list and the pictures.
  EXPECT_TRUE(hub.wait_line("recv GET /v1/projects", std::chrono::seconds(1)));
  EXPECT_TRUE(hub.wait_line("recv GET /pictures/town-1.png", std::chrono::seconds(1)));
  EXPECT_TRUE(hub.wait_line("recv GET /pictures/garden.png", std::chrono::seconds(1)));
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace kiv

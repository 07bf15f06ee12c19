// The real client program in mode "core", its script VM the development stand-in library found
// through the library search (KIV_CORE), against kiv-testserver's streamed place: the map pieces
// are loaded into the VM and acknowledged, the data-model wire is offered and taken, far parts
// are parked and built nearest first (the stand-in's scene queries see each part the moment it
// is built), and an owned assembly's states go up to the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/temp_dir.h"
#include "support/client_process.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef KIV_STAND_IN_VM_LIB

// A copy of the sample place whose status names the VM mode "core", with or without physics.
void make_place(const fs::path& dir, bool phys) {
  fs::copy(KIV_FIXTURES "/sample", dir, fs::copy_options::recursive);
  std::ofstream(dir / "status.json", std::ios::trunc)
      << R"({"version": "dev", "phys": )" << (phys ? "true" : "false")
      << R"(, "files": "sample-1", "job": "local-sample", "vm": "core"})";
  std::ifstream in(dir / "welcome.json");
  nlohmann::json w = nlohmann::json::parse(in, nullptr, false);
  in.close();
  if (!w.is_object()) w = nlohmann::json::object();
  w["phys"] = phys;
  std::ofstream(dir / "welcome.json", std::ios::trunc) << w.dump();
}

// The client joining `server` headless in mode "core" with the stand-in library.
std::unique_ptr<ClientProcess> start_client(const TestServer& server, const fs::path& user,
                                            std::vector<std::string> env = {}) {
  if (std::none_of(env.begin(), env.end(), [](auto& e) { return e.rfind("KIV_CORE=", 0) == 0; }))
    env.push_back("KIV_CORE=" KIV_STAND_IN_VM_LIB);
  env.insert(env.end(), {"KIV_USER_DIR=" + user.string(), "DISPLAY", "WAYLAND_DISPLAY"});
  return std::make_unique<ClientProcess>(
      KIV_CLIENT_BIN,
      std::vector<std::string>{"--headless", "--server", server.url(), "--auto", "--vm", "core",
                               "--quit-after", "120"},
      env);
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; });
}

// Waits until `ok` holds, checking every 20 ms.
template <class F>
bool soon(F ok, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ok();
}

// The x of every part the stand-in reported built, in report order.
std::vector<int> built_at(const std::string& output) {
  std::vector<int> xs;
  static const std::regex line("STAND-IN built [0-9]+ at (-?[0-9]+)");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
    xs.push_back(std::stoi((*it)[1].str()));
  return xs;
}

TEST(CoreMode, StreamedPlaceLoadsIntoTheVmOverTheWireAndFarPartsAreBuiltNearestFirst) {
  test::TempDir place, user;
  make_place(place.path(), false);
  TestServer server({"--place", place.path().string(), "--stream", "4"});
  ASSERT_TRUE(server.started());
  // One far part built a frame, so that the order of building shows.
  auto kiv = start_client(server, user.path(), {"KIV_PARK_MS=0.001"});
  ASSERT_TRUE(kiv->started());

  // The library was found and verified, and the VM offered the wire, which the server took.
  ASSERT_TRUE(server.wait_line("hello offers the wire", 30s)) << kiv->output();
  ASSERT_TRUE(kiv->says("STAND-IN booted as client", 20s)) << kiv->output();
  EXPECT_TRUE(fs::exists(user / "kiv.kivext"));

  // Every piece loaded into the VM and was acknowledged; the snapshot came as a wire body.
  ASSERT_TRUE(soon(
      [&] {
        auto lines = server.lines();
        std::string loaded;
        for (auto& l : lines)
          if (l.rfind("got p ", 0) == 0) loaded += l.substr(5);
        return loaded == " Piece1 Piece2 Piece3 Piece4" && has_line(lines, "got now 1");
      },
      30s))
      << kiv->output();
  EXPECT_FALSE(has_line(server.lines(), "got unknown"));
  ASSERT_TRUE(kiv->says("STAND-IN state {\"now\":1} from the wire", 10s)) << kiv->output();
  const std::string out = kiv->output();
  EXPECT_NE(out.find("STAND-IN wire apply 1 ops, Workspace 7000000"), std::string::npos) << out;
  for (int i = 1; i <= 4; ++i)
    EXPECT_NE(out.find("STAND-IN piece Piece" + std::to_string(i) + " made 3"), std::string::npos)
        << i;

  // The near parts the pieces made are built (the scripts' rays meet them).
  ASSERT_TRUE(kiv->says("ASSETS left the loading budgets", 60s)) << kiv->output();
  ASSERT_TRUE(soon([&] { return built_at(kiv->output()).size() >= 12; }, 10s)) << kiv->output();

  // In play, a piece of far parts, listed farthest first: they are parked and built one a frame,
  // the nearest first.
  HttpRequest req;
  req.url = server.url() + "/test/session/late";
  req.timeout_ms = 5000;
  ASSERT_EQ(Http::perform(req).status, 200);
  ASSERT_TRUE(server.wait_line("got p Far1", 20s)) << kiv->output();
  std::vector<int> far;
  ASSERT_TRUE(soon(
      [&] {
        far.clear();
        for (int x : built_at(kiv->output()))
          if (x >= 300) far.push_back(x);
        return far.size() >= 24;
      },
      20s))
      << kiv->output();
  ASSERT_EQ(far.size(), 24u);
  EXPECT_TRUE(std::is_sorted(far.begin(), far.end()))
      << "built out of order: " << ::testing::PrintToString(far);
  EXPECT_EQ(far.front(), 300);
  EXPECT_EQ(far.back(), 300 + 25 * 23);
  EXPECT_EQ(kiv->output().find("missing on this computer"), std::string::npos);
}

TEST(CoreMode, OwnedAssemblyStatesGoUpAndRemoteStatesReachThePhysics) {
  test::TempDir place, user;
  make_place(place.path(), true);
  TestServer server({"--place", place.path().string(), "--stream", "2"});
  ASSERT_TRUE(server.started());
  auto kiv = start_client(server, user.path());
  ASSERT_TRUE(kiv->started());

  ASSERT_TRUE(server.wait_line("as rows 1: 80000001", 40s)) << kiv->output();
  ASSERT_TRUE(kiv->says("STAND-IN heard 80000002", 10s)) << kiv->output();
  EXPECT_NE(kiv->output().find("STAND-IN owns 80000001"), std::string::npos) << kiv->output();
  // The hull table and the hull file reached the physics, and the pieces loaded once the map's
  // physics had landed.
  EXPECT_TRUE(kiv->says("STAND-IN hull Wheel", 20s)) << kiv->output();
  EXPECT_TRUE(kiv->says("STAND-IN hulls of 64 bytes", 20s)) << kiv->output();
  ASSERT_TRUE(soon([&] { return has_line(server.lines(), "got p Piece1"); }, 20s)) << kiv->output();
  const std::string out = kiv->output();
  EXPECT_LT(out.find("STAND-IN hulls of 64 bytes"), out.find("STAND-IN piece Piece1"));
}

TEST(CoreMode, WithoutTheLibraryTheJoinStopsWithTheMissingLibraryText) {
  test::TempDir place, user;
  make_place(place.path(), false);
  TestServer server({"--place", place.path().string(), "--stream", "2"});
  ASSERT_TRUE(server.started());
  // A library outside the application's folders is not taken.
  test::TempDir elsewhere;
  fs::copy_file(KIV_STAND_IN_VM_LIB, elsewhere / "libkiv.so");
  auto kiv = start_client(server, user.path(), {"KIV_CORE=" + (elsewhere / "libkiv.so").string()});
  ASSERT_TRUE(kiv->started());
  EXPECT_TRUE(kiv->says("The library for client scripts is missing on this computer", 30s)) << kiv->output();
  EXPECT_EQ(kiv->output().find("SCRIPTS stand-in"), std::string::npos);
  EXPECT_FALSE(has_line(server.lines(), "got p"));
}

#else

TEST(CoreMode, NeedsADevelopmentBuild) {
  GTEST_SKIP() << "the stand-in VM library is built in development builds only";
}

#endif

}  // namespace
}  // namespace kiv

// The launcher against the test hub and a test game server: the hub's two projects with their
// pictures and delays, Play through the five loading steps to the LOADING line (after which the
// content layer leaves its loading budgets), Cancel, a direct server, and a dead address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "assets.h"
#include "core/ui.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "platform/button.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/opener.h"
#include "support/joined_client.h"
#include "support/test_hub.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class LaunchE2e : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    ConfigFile settings;
    settings.set("game", "lang", std::string("en"));
    settings.save(Files::user_dir() / "settings.cfg");
    std::filesystem::remove(Files::user_dir() / "projects.json");
    std::filesystem::remove_all(Files::user_dir() / "pictures");
    ::unsetenv("KIV_REJOINED");
    hook = log::add_hook([this](log::Level, std::string_view line) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    });
  }
  void TearDown() override {
    log::remove_hook(hook);
    JoinedClient::TearDown();
  }
  // The client on its launcher, not joining by itself.
  Main* open(const std::string& address) {
    tree.set_scene([address] {
      return std::make_unique<Main>(std::vector<std::string>{"--server", address});
    });
    return main();
  }
  Launch* launch() { return main() && main()->ui ? main()->ui->start : nullptr; }
  json info() { return launch() ? launch()->info() : json(); }
  int line_index(std::string_view prefix) {
    std::lock_guard lock(lines_mutex);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with(prefix)) return int(i);
    return -1;
  }

  int hook = 0;
  std::mutex lines_mutex;
  std::vector<std::string> lines;
};

TEST_F(LaunchE2e, TheHubsTwoProjectsWithPicturesAndDelays) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  TestServer server({"--hub", hub.url()});
  ASSERT_TRUE(server.started());
  open(server.url());
  ASSERT_TRUE(frames_until([&] { return info().value("state", "") == "hub"; }, 10s)) << info().dump();
  // Both projects, the primary one first; the delay to the one listed server.
  ASSERT_TRUE(frames_until([&] { return !info()["delays"].empty() && info()["picture"] == true; }, 10s))
      << info().dump();
  json i = info();
  ASSERT_EQ(i["projects"].size(), 2u);
  EXPECT_EQ(i["projects"][0], json::array({"kiv", "open", 0, 1}));
  EXPECT_EQ(i["projects"][1], json::array({"garden", "soon", 0, 0}));
  EXPECT_EQ(i["chosen"], "kiv");
  EXPECT_EQ(i["menu"], true);
  EXPECT_EQ(i["play"], json::array({"Play", false}));
  EXPECT_GT(i["delays"][server.url()].get<double>(), 0);
  // No account yet for this hub: the side panel offers the sign-in.
  auto* account = dynamic_cast<Button*>(launch()->front->find("Tail/AccountButton"));
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->visible());
  EXPECT_EQ(account->text, "Sign in");
  // Pictures: the chosen project's two and the other's first plain one, cached under their
  // digests; the path that is not the hub's own was never asked for.
  EXPECT_TRUE(frames_until([&] { return launch()->shots.size() == 3; }, 5s));
  EXPECT_TRUE(Files::exists(Files::user_dir() / "pictures" / Launch::md5_hex("/pictures/town-1.png")));
  for (auto& l : hub.lines()) EXPECT_EQ(l.find("elsewhere"), std::string::npos) << l;
  // The list is kept for the next start at this address.
  auto kept = Files::read(Files::user_dir() / "projects.json");
  ASSERT_TRUE(kept);
  json k = json::parse(*kept);
  EXPECT_EQ(k["server"], server.url());
  EXPECT_EQ(k["publishers"][0]["projects"][0]["id"], "kiv");
}

TEST_F(LaunchE2e, PlayRunsTheStepsToTheLoadingLineAndThePlayingBudgets) {
  TestServer server;
  ASSERT_TRUE(server.started());
  open(server.url());
  ASSERT_TRUE(frames_until([&] { return info().value("state", "") == "direct"; }, 10s)) << info().dump();
  // Play: the five steps, the LOADING line, then the playing budgets.
  ASSERT_TRUE(Assets::hurry);
  launch()->go->click();
  std::vector<std::string> seen_steps;
  ASSERT_TRUE(frames_until(
      [&] {
        std::string s = info().value("loading", "");
        if (!s.empty() && (seen_steps.empty() || seen_steps.back() != s)) seen_steps.push_back(s);
        return line_index("LOADING around") >= 0;
      },
      30s))
      << info().dump();
  EXPECT_EQ(seen_steps.front(), "server");
  EXPECT_EQ(seen_steps.back(), "around");
  EXPECT_TRUE(frames_until([&] { return !launch()->visible(); }, 2s));
  EXPECT_FALSE(Assets::hurry);
  int loading = line_index("LOADING around"), left = line_index("ASSETS left the loading budgets");
  ASSERT_GE(left, 0);
  EXPECT_GT(left, loading);
  EXPECT_EQ(info()["loading"], "");
  EXPECT_TRUE(main()->hello);
  // Play saved the choice.
  ConfigFile settings;
  ASSERT_TRUE(settings.load(Files::user_dir() / "settings.cfg"));
  EXPECT_EQ(settings.get("player", "server", ""), server.url());
}

TEST_F(LaunchE2e, CancelLeavesWithoutANoteAndStays) {
  TestServer server;
  ASSERT_TRUE(server.started());
  open(server.url());
  ASSERT_TRUE(frames_until([&] { return info().value("state", "") == "direct"; }, 10s)) << info().dump();
  // A server without a hub: one project named after its map, one row at the typed address.
  json i = info();
  ASSERT_EQ(i["projects"].size(), 1u);
  EXPECT_EQ(i["projects"][0][0], "direct");
  EXPECT_EQ(launch()->list[0]["projects"][0]["name"], "Sample Town");
  launch()->step("server");
  ASSERT_EQ(info()["loading"], "server");
  launch()->step("server");  // the same step again changes nothing
  launch()->cancel();
  EXPECT_TRUE(Launch::stay);
  EXPECT_TRUE(Launch::note.empty());
  // The rebuilt launcher shows its front page again.
  ASSERT_TRUE(frames_until([&] { return launch() && info()["menu"] == true; }, 5s));
}

TEST_F(LaunchE2e, AFailureBeforeTheGameShowedStaysOnTheFrontPageAndALostGameReloads) {
  TestServer server;
  ASSERT_TRUE(server.started());
  open(server.url());
  ASSERT_TRUE(frames_until([&] { return info().value("state", "") == "direct"; }, 10s));
  int reloads = tree.reloads();
  launch()->step("server");
  main()->ui->error("The map could not be loaded from x");
  EXPECT_EQ(tree.reloads(), reloads);
  EXPECT_EQ(info()["menu"], true);
  EXPECT_EQ(info()["loading"], "");
  EXPECT_EQ(Launch::note["title"], "Could not join");
  EXPECT_EQ(Launch::note["again"], true);
  EXPECT_EQ(info()["play"][0], "Join again");
  EXPECT_FALSE(Launch::stay);
  // A lost game leaves through a scene reload; the new front page shows the note.
  main()->ui->error("Connection to the server lost", true);
  ASSERT_TRUE(
      frames_until([&] { return tree.reloads() > reloads && launch() && info()["menu"] == true; }, 5s));
  EXPECT_EQ(Launch::note["title"], "Disconnected");
  EXPECT_TRUE(Launch::stay);
  EXPECT_EQ(info()["play"][0], "Join again");
}

TEST_F(LaunchE2e, ADeadAddressOrHubIsProbedEveryThreeSeconds) {
  // Nothing listens on port 1 of the loopback address: once as the address itself, once as the
  // hub that a live game server names.
  TestServer server({"--hub", "http://127.0.0.1:1"});
  ASSERT_TRUE(server.started());
  for (std::string address : {std::string("http://127.0.0.1:1"), server.url()}) {
    open(address);
    ASSERT_TRUE(frames_until([&] { return info().value("state", "") == "dead"; }, 10s))
        << address << info().dump();
    EXPECT_EQ(info()["play"][1], true) << address;  // Play is off
    EXPECT_EQ(launch()->hub, "") << address;        // a dead hub is forgotten
    // Engine time runs at 0.25 s a frame: in 12 s of it, about four more probes (every 3 s plus
    // the request time), where a live address would see two.
    int before = launch()->probes;
    double t0 = tree.time();
    while (tree.time() - t0 < 12.0) {
      Loop::wait(std::chrono::milliseconds(2));
      tree.frame(0.25);
    }
    int more = launch()->probes - before;
    EXPECT_GE(more, 3) << address;
    EXPECT_LE(more, 4) << address;
  }
}

TEST_F(LaunchE2e, AVersionMismatchAsksForAnUpdateThroughThePrompt) {
  TestServer server;
  ASSERT_TRUE(server.started());
  open(server.url());
  ASSERT_TRUE(frames_until([&] { return info().value("state", "") == "direct"; }, 10s));
  Launch::version = "abc1234";  // the server runs another published build
  launch()->fill();
  ASSERT_TRUE(launch()->prompt);
  EXPECT_EQ(info()["play"], json::array({"Update", false}));
  // Later keeps it away until Play offers it again.
  launch()->dismiss_update();
  launch()->fill();
  EXPECT_FALSE(launch()->prompt);
  launch()->go->click();
  EXPECT_TRUE(launch()->prompt);
  Launch::version.clear();
}

TEST_F(LaunchE2e, TheUpdatePromptOpensTheBuildsReleasesPageAndOffersNoneWithoutOne) {
  TestServer server;
  ASSERT_TRUE(server.started());
  open(server.url());
  ASSERT_TRUE(frames_until([&] { return info().value("state", "") == "direct"; }, 10s));
  std::vector<std::string> opened;
  Opener::set_hook([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  const std::string kept = Launch::releases;
  Launch::version = "abc1234";
  // This build names no releases page: the prompt offers only "Later", which has the focus.
  Launch::releases.clear();
  launch()->fill();
  ASSERT_TRUE(launch()->prompt);
  EXPECT_EQ(launch()->prompt->find("Panel/Column/Buttons/UpdateNow"), nullptr);
  auto* later = dynamic_cast<Button*>(launch()->prompt->find("Panel/Column/Buttons/UpdateLater"));
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->has_focus());
  launch()->accept_update();
  EXPECT_TRUE(opened.empty());
  // A build that names one opens exactly that page.
  Launch::releases = "https://releases.kiv.test/client";
  launch()->go->click();
  ASSERT_TRUE(launch()->prompt);
  auto* now = dynamic_cast<Button*>(launch()->prompt->find("Panel/Column/Buttons/UpdateNow"));
  ASSERT_TRUE(now);
  now->click();
  EXPECT_EQ(opened, std::vector<std::string>{"https://releases.kiv.test/client"});
  Opener::reset_hook();
  Launch::releases = kept;
  Launch::version.clear();
}

}  // namespace
}  // namespace kiv

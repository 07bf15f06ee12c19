// The launcher against the test hub and a test game server: the hub's two projects with their
// pictures and delays, Play through the five loading steps to the LOADING line (after which the
// content layer leaves its loading budgets), Cancel, a direct server, and a dead address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "assets.h"
#include "core/look.h"
#include "core/ui.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "platform/button.h"
#include "platform/config_file.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/opener.h"
#include "platform/scroll_container.h"
#include "platform/task.h"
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

// The front page of the test hub's two projects, idle.
class FrontPage : public LaunchE2e {
 protected:
  void SetUp() override {
    LaunchE2e::SetUp();
    ASSERT_TRUE(hub.started());
    ASSERT_TRUE(server.started());
    open(server.url());
    ASSERT_TRUE(
        frames_until([&] { return info().value("state", "") == "hub" && info()["chosen"] == "kiv"; }, 10s))
        << info().dump();
    frames_for(50ms);
  }
  template <class T = Control>
  T* at(const std::string& path) {
    return launch() && launch()->front ? dynamic_cast<T*>(launch()->front->find(path)) : nullptr;
  }
  TestHub hub;
  TestServer server{{"--hub", hub.url()}};
};

TEST_F(FrontPage, TheSidePanelHasItsLinesAndSettingsAndPlayItsEnterHint) {
  // Thin lines after the project list and after the help topics.
  for (const char* line : {"Tail/AfterProjects", "Tail/AfterHelp"}) {
    auto* l = at(line);
    ASSERT_TRUE(l) << line;
    EXPECT_TRUE(l->visible_in_tree()) << line;
    EXPECT_NEAR(l->size().y, 1, 0.01) << line;
  }
  // Settings opens the in-game menu on its settings page.
  auto* settings = at<Button>("Tail/Settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->visible_in_tree());
  EXPECT_EQ(settings->text, "Settings");
  settings->click();
  EXPECT_TRUE(main()->ui->menu_open());
  main()->ui->menu();
  EXPECT_FALSE(main()->ui->menu_open());
  // "Enter" at Play's right while Play can be pressed, not on a touch screen.
  auto* key = at<Label>("Body/PlayRow/Play/Key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text, "Enter");
  EXPECT_TRUE(key->visible_in_tree());
  Look::touch = true;
  launch()->fill();
  EXPECT_FALSE(key->visible());
  Look::touch = false;
  launch()->choose("garden");  // "soon": Play is disabled
  EXPECT_TRUE(launch()->go->disabled);
  EXPECT_FALSE(key->visible());
}

TEST_F(FrontPage, FocusOnAnEntryChoosesItsProjectAndEnterThereFromPlaysIt) {
  auto* garden = at<Button>("Side/List/Project_garden");
  auto* kiv = at<Button>("Side/List/Project_kiv");
  ASSERT_TRUE(garden && kiv);
  garden->grab_focus();
  EXPECT_EQ(info()["chosen"], "garden");
  kiv->grab_focus();
  EXPECT_EQ(info()["chosen"], "kiv");
  // Enter on the focused entry presses Play: the join starts.
  KeyEvent k;
  k.physical = 40;
  k.key = 13;
  k.pressed = true;
  Engine::input().push(k);
  ASSERT_TRUE(frames_until([&] { return launch()->loading_shows(); }, 5s));
}

TEST_F(FrontPage, TheServerTableScrollsPastSixRows) {
  json list = json::parse(Files::read(Files::user_dir() / "projects.json").value_or("{}"))["publishers"];
  ASSERT_TRUE(list.is_array());
  auto servers = [&](int n) {
    json rows = json::array();
    for (int i = 0; i < n; ++i)
      rows.push_back({{"job", std::to_string(1000 + i) + "abcd"},
                      {"place", 100},
                      {"players", 1},
                      {"max", 8},
                      {"at", server.url()}});
    for (auto& p : list)
      for (auto& q : p["projects"])
        if (q["id"] == "kiv") q["servers"] = rows;
    launch()->set_projects(list);
    launch()->fill();
    frames_for(30ms);
  };
  auto* window = at<ScrollContainer>("Body/Servers/Scroll");
  ASSERT_TRUE(window);
  servers(3);
  auto* first = at("Body/Servers/Scroll/Rows/Server_1000");
  ASSERT_TRUE(first);
  const float row = first->size().y;
  EXPECT_NEAR(window->size().y, 3 * row + 2 * 2, 0.5);
  EXPECT_EQ(window->reach().y, 0);
  servers(9);
  EXPECT_NEAR(window->size().y, 6 * row + 5 * 2, 0.5);
  EXPECT_GT(window->reach().y, 2 * row);  // three more rows wait below
}

TEST_F(FrontPage, TheAccountCardStandsRightOfTheSidePanelAndOverAllWhileLoading) {
  Account* a = main()->account;
  a->hub = hub.url();
  spawn([](Account* a) -> Task<void> { co_await a->sign_in(); }(a), a);
  ASSERT_TRUE(frames_until([&] { return a->state == "ask"; }, 5s));
  frames_for(30ms);
  auto* side = at("Side");
  ASSERT_TRUE(side);
  const float w = launch()->size().x, left = side->size().x;
  auto centre = [&] {
    Rect2 r = a->card->global_rect();
    return r.x + r.w / 2;
  };
  EXPECT_NEAR(centre(), left + (w - left) / 2, 1);
  launch()->step("server");
  frames_for(30ms);
  EXPECT_NEAR(centre(), w / 2, 1);
  launch()->menu();
  a->settled.emit(false);
}

}  // namespace
}  // namespace kiv

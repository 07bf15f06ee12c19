// The settings, the sound buses and the in-game menu in a real session with kiv-testserver:
// keys go through the platform's input queue and the interface root as a player's would, and the
// sound is read from the null device's mix.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "core/insets.h"
#include "core/look.h"
#include "core/menu.h"
#include "core/settings.h"
#include "core/ui.h"
#include "keys.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/audio.h"
#include "platform/button.h"
#include "platform/config_file.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/label.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class MenuE2e : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    Files::remove(Settings::path());
  }
  void TearDown() override {
    JoinedClient::TearDown();
    Files::remove(Settings::path());
  }
  Main* joined(const TestServer& server) {
    Main* m = start(server, {}, "Mena");
    // The game takes the keys once the loading screen has settled and hidden the launcher.
    EXPECT_TRUE(
        frames_until([&] { return m->hello && m->me() && m->me()->node && !m->ui->start->visible(); }, 15s));
    return m;
  }
  void tap(int physical) { JoinedClient::tap(physical, std::chrono::milliseconds(30)); }
  static float loudest(const std::vector<float>& samples) {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    return peak;
  }
  static std::shared_ptr<const Sound> tone() {
    auto s = std::make_shared<Sound>();
    s->rate = Mixer::RATE;
    s->channels = 1;
    s->loop = true;
    s->loop_end = Mixer::RATE / 10;
    s->samples.resize(std::size_t(Mixer::RATE / 10));
    for (std::size_t i = 0; i < s->samples.size(); ++i)
      s->samples[i] = std::int16_t(16000 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / Mixer::RATE));
    return s;
  }
};

TEST_F(MenuE2e, AStoredMasterVolumeOfZeroSilencesEverySound) {
  ConfigFile cfg;
  cfg.set("game", "volume", 0.0);
  ASSERT_TRUE(cfg.save(Settings::path()));
  TestServer server;
  ASSERT_TRUE(server.started());
  joined(server);
  ASSERT_TRUE(Audio::null());
  int id = Audio::mixer().play(tone(), {.bus = "World", .loop = true});
  frames_for(250ms);
  EXPECT_EQ(loudest(Audio::recent(4800)), 0.0f);
  // The same sound is heard once the volume is up: the silence was the setting's.
  Settings::put("volume", 100.0);
  frames_for(250ms);
  EXPECT_GT(loudest(Audio::recent(4800)), 0.3f);
  Audio::mixer().stop(id);
}

TEST_F(MenuE2e, TheInterfaceSizeChosenOnThePageIsStoredBesideThePlayersSection) {
  ConfigFile cfg;
  cfg.set("player", "name", std::string("Mena"));
  cfg.set("voice", "on", false);
  ASSERT_TRUE(cfg.save(Settings::path()));
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  m->ui->menu("Display");
  ASSERT_TRUE(m->ui->menu_open());
  EXPECT_EQ(m->ui->menu_->page, "Display");
  auto* big = dynamic_cast<Button*>(m->ui->config->find("Display/Row/size_120"));
  if (!big) {
    // Rows share a name; find the button anywhere in the part.
    std::function<Button*(Node*)> seek = [&](Node* n) -> Button* {
      if (n->name() == "size_120") return dynamic_cast<Button*>(n);
      for (std::size_t i = 0; i < n->child_count(); ++i)
        if (Button* b = seek(n->child(i))) return b;
      return nullptr;
    };
    big = seek(m->ui->config);
  }
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->visible_in_tree());
  big->click();
  EXPECT_EQ(Settings::text("size"), "120");
  EXPECT_FLOAT_EQ(Insets::zoom, 1.2f);
  ConfigFile after;
  ASSERT_TRUE(after.load(Settings::path()));
  EXPECT_EQ(after.get("game", "size", ""), "120");
  EXPECT_EQ(after.get("player", "name", ""), "Mena");
  EXPECT_EQ(after.get("voice", "on", true), false);
  // Syncing the page stores nothing more.
  m->ui->config->sync();
  ConfigFile again;
  ASSERT_TRUE(again.load(Settings::path()));
  EXPECT_EQ(again.text(), after.text());
}

TEST_F(MenuE2e, EscapeOpensTheMenuWhosePeopleTabListsThePlayersWithTheirPings) {
  TestServer server({"--bots", "3"});
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_TRUE(frames_until([&] { return m->players.size() == 4; }, 5s));
  tap(Keys::ESCAPE);
  ASSERT_TRUE(m->ui->menu_open());
  Menu* menu = m->ui->menu_;
  EXPECT_EQ(menu->page, "People");
  EXPECT_EQ(menu->count->text, "4");
  // The own row first, then the bots with the server's pings; 150 ms and more in amber.
  ASSERT_EQ(menu->list->child_count(), 4u);
  EXPECT_EQ(menu->list->child(0)->name(), "Player" + std::to_string(m->you));
  for (auto [id, text] :
       std::vector<std::pair<int, std::string>>{{900, "40 ms"}, {901, "95 ms"}, {902, "150 ms"}}) {
    ASSERT_TRUE(menu->cells.count(id)) << id;
    EXPECT_EQ(menu->cells[id]->text, text);
    EXPECT_EQ(menu->cells[id]->color_overrides["font_color"] == Look::AMBER, id == 902) << id;
  }
  EXPECT_EQ(menu->sub->text.rfind("Mena   ", 0), 0u) << menu->sub->text;
  // The game's keys are kept away while it is open; Escape closes it and they reach the game.
  tap(Keys::C);
  EXPECT_EQ(m->stance.n, 0);
  tap(Keys::ESCAPE);
  EXPECT_FALSE(m->ui->menu_open());
  tap(Keys::C);
  EXPECT_EQ(m->stance.n, 1);
}

TEST_F(MenuE2e, RTwiceMoreThanAFractionOfASecondApartResetsTheCharacter) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  tap(Keys::ESCAPE);
  ASSERT_TRUE(m->ui->menu_open());
  // The menu's own clock, so that a slow machine (or a sanitizer build) cannot stretch 0.2 s.
  double now = Main::ms();
  m->ui->menu_->clock = [&] { return now; };
  // Twice 0.2 s apart: the second press is too soon and does nothing.
  tap(Menu::KEY_R);
  EXPECT_EQ(m->ui->menu_->armed, "Reset character");
  now += 200;
  tap(Menu::KEY_R);
  EXPECT_TRUE(m->ui->menu_open());
  EXPECT_FALSE(server.wait_line("recv reset", 500ms));
  // Closing disarms; twice 0.5 s apart resets and closes the menu.
  tap(Keys::ESCAPE);
  tap(Keys::ESCAPE);
  ASSERT_TRUE(m->ui->menu_open());
  EXPECT_TRUE(m->ui->menu_->armed.empty());
  tap(Menu::KEY_R);
  now += 500;
  tap(Menu::KEY_R);
  EXPECT_TRUE(server.wait_line("recv reset"));
  EXPECT_FALSE(m->ui->menu_open());
}

TEST_F(MenuE2e, LTwiceLeavesTheSessionForTheLauncher) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  tap(Keys::ESCAPE);
  ASSERT_TRUE(m->ui->menu_open());
  tap(Menu::KEY_L);
  EXPECT_EQ(m->ui->menu_->nav["Leave"]->text, "Press again to leave");
  frames_for(400ms);
  tap(Menu::KEY_L);
  // The scene reloads (the new main node may take the old one's address) into the launcher.
  ASSERT_TRUE(frames_until(
      [&] { return Launch::stay && !main()->hello && main()->ui && main()->ui->start->visible(); }, 10s));
  frames_for(300ms);
  EXPECT_FALSE(main()->hello);
  EXPECT_FALSE(main()->joining);
}

}  // namespace
}  // namespace kiv

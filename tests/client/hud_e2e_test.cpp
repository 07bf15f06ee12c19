// The HUD in a real session with kiv-testserver: the server's "note", "hp", "sim" and a granted
// car reach the cards, the health bar, the Studio notice and the dash; the sign-in button, the
// garage and Print Screen act as a player's keys and clicks would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/insets.h"
#include "core/notify.h"
#include "core/shop.h"
#include "core/topbar.h"
#include "core/ui.h"
#include "keys.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/grid_container.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/label.h"
#include "hud_steps.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using test::control;

using namespace std::chrono_literals;

class HudE2e : public JoinedClient {
 protected:
  void TearDown() override {
    ::unsetenv("XDG_PICTURES_DIR");
    JoinedClient::TearDown();
  }
  Main* joined(const TestServer& server) {
    Main* m = start(server, {}, "Huda");
    EXPECT_TRUE(frames_until([&] { return m->hello && m->ui && m->ui->in_game && playing(m); }, 15s));
    return m;
  }
  void tap(int physical) { JoinedClient::tap(physical, std::chrono::milliseconds(40)); }
  // Whole seconds of scene time at once: the cards' timers run on frame time, not on the clock.
  void skip(double seconds) {
    for (double t = 0; t < seconds; t += 0.25) tree.frame(0.25);
  }
  static std::vector<Notify::Card*> titled(UI* ui, const std::string& title) {
    std::vector<Notify::Card*> out;
    for (auto* c : ui->notes->cards)
      if (c->title->text == title) out.push_back(c);
    return out;
  }
};

TEST_F(HudE2e, ANoteShowsACardThatLeavesAfterItsTime) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_TRUE(control(server, "note?m=Server%20restarts%20soon"));
  ASSERT_TRUE(frames_until([&] { return !titled(m->ui, "Report").empty(); }));
  EXPECT_EQ(titled(m->ui, "Report")[0]->text->text, "Server restarts soon");
  skip(4.5);
  EXPECT_EQ(titled(m->ui, "Report").size(), 1u);
  skip(1.5);
  EXPECT_TRUE(titled(m->ui, "Report").empty());
}

TEST_F(HudE2e, DamageShowsTheHealthBar) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  EXPECT_FALSE(m->ui->topbar->health->visible());
  ASSERT_TRUE(control(server, "hp?hp=35"));
  ASSERT_TRUE(frames_until([&] { return m->ui->topbar->health->visible(); }));
  EXPECT_NEAR(m->ui->topbar->health->part, 0.35, 1e-6);
  EXPECT_FALSE(control(server, "hp?hp=nan"));
}

TEST_F(HudE2e, ChatLinesAndResetsGoToTheServerWhileNoScriptsRun) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_EQ(m->vm, nullptr);
  m->ui->said("hello there", "Team");  // a named channel, but no scripts run the chat
  EXPECT_TRUE(server.wait_line("recv chat"));
  m->ui->reset_character();
  EXPECT_TRUE(server.wait_line("recv reset"));
}

TEST_F(HudE2e, TwoSignedOutReportsGiveOneNoticeWhoseButtonSignsIn) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_TRUE(control(server, "sim?signin=1"));
  ASSERT_TRUE(control(server, "sim?signin=1"));
  ASSERT_TRUE(frames_until([&] { return m->ui->signed_out; }));
  frames_for(200ms);
  auto cards = titled(m->ui, "Studio is signed out");
  ASSERT_EQ(cards.size(), 1u);
  ASSERT_EQ(cards[0]->buttons.size(), 1u);
  static_cast<Button*>(cards[0]->buttons[0])->click();
  EXPECT_TRUE(server.wait_line("recv studio-signin"));
  EXPECT_EQ(m->ui->asked, 1);
}

TEST_F(HudE2e, PrintScreenWritesAPngUnderThePicturesFolder) {
  auto pictures = Files::user_dir() / "Pictures-e2e";
  std::filesystem::remove_all(pictures);
  ::setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  // The null renderer draws no pixels: the window's picture is a plain frame of its size.
  m->ui->grab = [] { return std::optional<Image>(Image{64, 36, 4, std::vector<uint8_t>(64 * 36 * 4, 90)}); };
  tap(UI::KEY_PRINT);
  tap(UI::KEY_PRINT);  // most likely in the same second: a second file, never an overwrite
  ASSERT_TRUE(frames_until([&] { return titled(m->ui, "Screenshot saved").size() == 2; }));
  EXPECT_TRUE(m->ui->notes->visible());
  std::vector<std::filesystem::path> pngs;
  for (auto& e : std::filesystem::directory_iterator(pictures / "Kiv")) pngs.push_back(e.path());
  ASSERT_EQ(pngs.size(), 2u);
  for (auto& p : pngs) {
    EXPECT_EQ(p.extension(), ".png");
    EXPECT_TRUE(p.filename().string().starts_with("Kiv "));
    auto bytes = Files::read(p);
    ASSERT_TRUE(bytes);
    auto image = ImageCodec::decode({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
  }
  bool told = false;
  for (auto* c : titled(m->ui, "Screenshot saved"))
    told |= c->text->text == m->ui->last_shot.filename().string();
  EXPECT_TRUE(told);
}

TEST_F(HudE2e, TheGarageSpawnsACarAndAGrantedCarShowsTheDash) {
  TestServer server;  // the sample place offers a car
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_NE(m->ui->topbar->button("Garage"), nullptr);
  tap(Keys::G);
  ASSERT_TRUE(frames_until([&] { return m->ui->garage_shown(); }, 2s));
  frames_for(400ms);
  CarCard* card = nullptr;
  for (auto& c : m->ui->grid->children())
    if (auto* k = dynamic_cast<CarCard*>(c.get()); k && !card) card = k;
  ASSERT_NE(card, nullptr) << m->ui->grid->child_count() << " cards, " << m->car_names.size()
                           << " cars, shown " << m->ui->garage_shown();
  // A click at the card's centre, in window pixels.
  Rect2 r = card->global_rect();
  Float2 at{(r.x + r.w / 2) * Insets::density, (r.y + r.h / 2) * Insets::density};
  MouseButtonEvent press;
  press.pressed = true;
  press.position = at;
  Engine::input().push(press);
  MouseButtonEvent release = press;
  release.pressed = false;
  Engine::input().push(release);
  frames_for(60ms);
  EXPECT_TRUE(server.wait_line("recv spawn"));
  EXPECT_FALSE(m->ui->garage_shown());

  ASSERT_TRUE(control(server, "car?model=" + card->car));
  ASSERT_TRUE(frames_until([&] { return m->ui->dash->visible(); }));
  frames_for(150ms);
  EXPECT_NEAR(m->ui->dash->speed, 12, 1e-6);
  EXPECT_EQ(m->ui->dash->gear, "2");
  EXPECT_TRUE(m->ui->dash->lights);
  EXPECT_NEAR(m->ui->notes->lift, 184 + 8, 1e-3);
}

}  // namespace
}  // namespace kiv

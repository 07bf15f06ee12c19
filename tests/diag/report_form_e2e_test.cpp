// The player report form in a whole client, signed in through the test hub and playing on a test
// game server that names that hub: each of its three entry points (the menu's "Report a problem",
// a player's flag in the menu's table, the character preview's "Report") is pressed with the
// mouse through the platform's input queue, and the server prints what reached it.
#include <gtest/gtest.h>

#include <string>

#include "core/character_view.h"
#include "core/insets.h"
#include "core/menu.h"
#include "core/people.h"
#include "diag/report.h"
#include "diag/report_form.h"
#include "keys.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/text_field.h"
#include "support/account_client.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class ReportFormE2e : public AccountClient {
 protected:
  // Clicks the middle of a control once its place has held still for three frames: a sanitized
  // client on a loaded machine may still be laying out a menu that already says it is open.
  void click(Control* c) {
    ASSERT_NE(c, nullptr);
    Rect2 last{};
    int still = 0;
    frames_until([&] {
      const Rect2 now = c->global_rect();
      still = now == last ? still + 1 : 0;
      last = now;
      return still >= 3;
    }, 5s);
    ASSERT_TRUE(c->visible_in_tree()) << c->name();
    Rect2 r = c->global_rect();
    MouseButtonEvent press;
    press.pressed = true;
    press.position = {(r.x + r.w / 2) * Insets::density, (r.y + r.h / 2) * Insets::density};
    Engine::input().push(press);
    MouseButtonEvent release = press;
    release.pressed = false;
    Engine::input().push(release);
    frames_for(60ms);
  }
  void type(const std::string& text) {
    Engine::input().push(TextEvent{text});
    frames_for(30ms);
  }
  ReportForm* form() { return main()->report ? main()->report->form() : nullptr; }
  bool form_shows() {
    return frames_until([&] { return main()->report->visible_form(); }, 10s);
  }
  Control* in_form(const std::string& name) {
    return dynamic_cast<Control*>(form()->reason_grid->find(name));
  }
  // The form's text box takes the typed text.
  void say(const std::string& text) {
    click(form()->what);
    type(text);
  }
  bool joined(TestHub& hub, TestServer& server) {
    if (!signed_in_playing(hub, server)) return false;
    return frames_until([&] { return playing(main()) && main()->players.size() == 2; }, 15s);
  }
  std::vector<std::string> logged;
  int hook_ = 0;
  void SetUp() override {
    AccountClient::SetUp();
    hook_ = log::add_hook([this](log::Level, std::string_view line) { logged.emplace_back(line); });
  }
  void TearDown() override {
    log::remove_hook(hook_);
    AccountClient::TearDown();
  }
};

TEST_F(ReportFormE2e, EachEntryPointSendsItsSubjectAndReasonToTheGameServer) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  TestServer server({"--hub", hub.url(), "--bots", "1"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(hub, server));
  Main* m = main();

  // 1. The menu's "Report a problem": the game, its four reasons; the text is stripped and cut.
  tap(Keys::ESCAPE, 60ms);
  ASSERT_TRUE(m->ui->menu_open());
  Menu* menu = m->ui->menu_;
  click(menu->nav["Report a problem"]);
  ASSERT_TRUE(form_shows());
  EXPECT_FALSE(m->ui->menu_open());
  EXPECT_EQ(form()->whom(), 0);
  EXPECT_TRUE(form()->send_button->disabled);
  click(in_form("WhyI"));
  say("  " + std::string(600, 'x') + "  ");
  click(form()->send_button);
  EXPECT_TRUE(server.wait_line("report why=I_am_stuck whom=game chars=500 text=xxxx", 3s));
  EXPECT_FALSE(m->report->visible_form());

  // 2. The flag on the bot's row of the menu's table.
  tap(Keys::ESCAPE, 60ms);
  ASSERT_TRUE(m->ui->menu_open());
  ASSERT_TRUE(frames_until([&] { return menu->list->find("Player900/Report900") != nullptr; }, 3s));
  EXPECT_EQ(menu->list->find("Player" + std::to_string(m->you) + "/Report" + std::to_string(m->you)),
            nullptr);
  click(dynamic_cast<Control*>(menu->list->find("Player900/Report900")));
  ASSERT_TRUE(form_shows());
  EXPECT_EQ(form()->whom(), 900);
  click(in_form("WhyCheating"));
  say("   ");
  click(form()->send_button);
  EXPECT_TRUE(server.wait_line("report why=Cheating whom=900 chars=0", 3s));

  // 3. The character preview's "Report".
  m->ui->people->choose(900);
  ASSERT_TRUE(frames_until([&] { return m->ui->preview() != nullptr; }, 2s));
  frames_for(300ms);  // laid out where the pointer will find it
  click(m->ui->preview()->report_button);
  ASSERT_TRUE(form_shows());
  EXPECT_EQ(m->ui->preview(), nullptr);
  EXPECT_EQ(form()->whom(), 900);
  click(in_form("WhyKilling"));
  say("he kept at it");
  // While the form shows, the game's keys stay away from the character.
  tap(Keys::C, 30ms);
  EXPECT_EQ(m->stance.n, 0);
  click(form()->send_button);
  EXPECT_TRUE(
      server.wait_line("report why=Killing_without_a_reason whom=900 chars=13 text=he_kept_at_it", 3s));

  // The typed texts went to the server only, never into the client's log.
  for (const auto& line : logged) {
    EXPECT_EQ(line.find("xxxxxxxx"), std::string::npos) << line;
    EXPECT_EQ(line.find("he kept at it"), std::string::npos) << line;
  }
}

TEST_F(ReportFormE2e, EscapeClosesTheFormWithoutSending) {
  TestHub hub;
  ASSERT_TRUE(hub.started());
  TestServer server({"--hub", hub.url(), "--bots", "1"});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(joined(hub, server));
  Main* m = main();
  m->report->open(900);
  ASSERT_TRUE(form_shows());
  click(in_form("WhyInsults"));
  tap(Keys::ESCAPE, 60ms);
  EXPECT_FALSE(m->report->visible_form());
  EXPECT_FALSE(m->ui->menu_open());  // the key was the form's: the menu stays shut
  frames_for(200ms);
  for (const auto& line : server.lines()) EXPECT_NE(line.rfind("report ", 0), 0u) << line;
}

}  // namespace
}  // namespace kiv

// The tool bar in a real session with kiv-testserver: the own player's Backpack of Tools reaches
// the bar, pressing 1 sends "equip" for the first tool, the server answers with the Tool's move
// into the character and the bar shows it held with its name flashed; pressing 1 again puts it
// back. A request for another player's tool is refused by the server. A press on a bot's row in the
// player list opens its character preview, which snapshots the bot's drawn avatar.
#include <gtest/gtest.h>

#include <chrono>

#include "belt.h"
#include "core/character_view.h"
#include "core/hotbar.h"
#include "core/people.h"
#include "core/ui.h"
#include "main_node.h"
#include "platform/http.h"
#include "platform/label.h"
#include "platform/ui_event.h"
#include "hud_steps.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using test::control;

using namespace std::chrono_literals;

class ToolsE2e : public JoinedClient {};

TEST_F(ToolsE2e, PressingOneEquipsTheFirstToolAndTheServersMoveShowsIt) {
  TestServer server({"--bots", "1"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {}, "Tomo");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->ui && m->ui->in_game && playing(m); }, 15s));
  Hotbar* bar = m->ui->hotbar;
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->bar->visible());  // no tools yet
  ASSERT_TRUE(control(server, "tools"));
  ASSERT_TRUE(frames_until([&] { return bar->tools.size() == 3; }));
  EXPECT_TRUE(bar->bar->visible());
  EXPECT_EQ(bar->held(), std::nullopt);
  const Hotbar::Id first = *bar->order[0];
  EXPECT_EQ(bar->tools.at(first).name, "Sword");  // the bot's tool is not ours

  tap(UI::KEY_1, 40ms);
  ASSERT_TRUE(server.wait_line("recv equip"));
  ASSERT_TRUE(server.wait_line("equip " + std::to_string(first)));
  ASSERT_TRUE(frames_until([&] { return bar->held() == first; }));
  EXPECT_EQ(*bar->order[0], first);  // the same slot, now held
  EXPECT_EQ(bar->flash->text, "A sharp blade");
  frames_for(200ms);
  EXPECT_GT(bar->flash->opacity, 0.5f);

  tap(UI::KEY_1, 40ms);
  ASSERT_TRUE(server.wait_line("equip none"));
  ASSERT_TRUE(frames_until([&] { return bar->held() == std::nullopt; }));

  // A tool that is not the player's is refused.
  m->say({{"t", "equip"}, {"id", 123}});
  EXPECT_TRUE(server.wait_line("equip refused"));
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// As the run script starts the server: characters in a generated place, the leaderboard's Player
// instances beside them, and the tools; the bar takes the own Player that came first.
TEST_F(ToolsE2e, ToolsShowBesideTheLeaderboardsPlayers) {
  TestServer server({"--bots", "2", "--dm", "1", "--people", "--tools"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {}, "Rin");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->ui && m->ui->in_game && playing(m); }, 15s));
  Hotbar* bar = m->ui->hotbar;
  ASSERT_TRUE(frames_until([&] { return bar->tools.size() == 3; }));
  tap(UI::KEY_1 + 2, 40ms);
  ASSERT_TRUE(server.wait_line("equip " + std::to_string(*bar->order[2])));
  ASSERT_TRUE(frames_until([&] { return bar->held() == *bar->order[2]; }));
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(ToolsE2e, APressOnABotsRowShowsItsCharacter) {
  TestServer server({"--bots", "1", "--dm", "1"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {}, "Sol");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->ui && m->ui->in_game && playing(m); }, 15s));

  // A press on the bot's row opens its character preview, which snapshots the bot's avatar.
  People* list = m->ui->people;
  int bot = 0;
  for (const auto& p : m->players)
    if (p.id != m->you && p.char_ != 0) bot = p.id;
  ASSERT_NE(bot, 0);
  ASSERT_TRUE(frames_until([&] {
    for (const auto& r : list->rows())
      if (r.kind == BoardRow::Kind::player && r.id == bot) return true;
    return false;
  }));
  list->choose(bot);
  CharacterView* view = list->preview;
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(m->ui->blocking());
  ASSERT_TRUE(frames_until([&] { return view->copies > 0; }, 10s));
  EXPECT_EQ(view->hint->text, "Drag to turn");
  EXPECT_TRUE(view->key(UiEvent::key_press(0, UI::KEY_ESCAPE)));
  EXPECT_EQ(list->preview, nullptr);
}

}  // namespace
}  // namespace kiv

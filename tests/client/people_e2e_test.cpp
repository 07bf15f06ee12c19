// The player list and the chat window in a real session with kiv-testserver: the server's teams, players and
// leaderstats reach the list at the top right, grouped by team with the primary column and its
// sums, and Tab hides and shows it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>

#include "core/chat.h"
#include "core/people.h"
#include "core/ui.h"
#include "keys.h"
#include "main_node.h"
#include "platform/text_field.h"
#include "platform/engine.h"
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

class PeopleE2e : public JoinedClient {
 protected:
  static std::vector<std::string> texts(Node* root) {
    std::vector<std::string> out;
    std::function<void(Node*)> walk = [&](Node* n) {
      if (auto* l = dynamic_cast<Label*>(n)) out.push_back(l->text);
      for (std::size_t i = 0; i < n->child_count(); ++i) walk(n->child(i));
    };
    walk(root);
    return out;
  }
};

TEST_F(PeopleE2e, TeamsPlayersAndLeaderstatsShowInTheList) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server, {}, "Pia");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->ui && m->ui->in_game && playing(m); }, 15s));
  People* list = m->ui->people;
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->visible());  // shown on joining a wide screen
  ASSERT_TRUE(control(server, "people"));
  ASSERT_TRUE(frames_until([&] { return list->rows().size() >= 6; }));
  EXPECT_EQ(list->cols(), (std::vector<std::string>{"Coins", "Level"}));
  std::vector<std::string> heads;
  for (const auto& r : list->rows())
    heads.push_back(r.kind == BoardRow::Kind::player ? r.name : r.kind == BoardRow::Kind::team ? "team " + r.head : "neutral");
  // Blue has nobody: a single empty team goes to the end.
  EXPECT_EQ(heads, (std::vector<std::string>{"team Red", "Pia", "Ada", "neutral", "Bo", "team Blue"}));
  // The teams' colours are palette rows well past the first few: Really red and Really blue.
  auto colour_of = [&](const std::string& team) {
    for (const auto& r : list->rows())
      if (r.kind == BoardRow::Kind::team && r.head == team && r.color)
        return std::array<long, 3>{std::lround(r.color->r * 255), std::lround(r.color->g * 255),
                                   std::lround(r.color->b * 255)};
    return std::array<long, 3>{-1, -1, -1};
  };
  EXPECT_EQ(colour_of("Red"), (std::array<long, 3>{255, 0, 0}));
  EXPECT_EQ(colour_of("Blue"), (std::array<long, 3>{0, 0, 255}));
  // Red's sum of Coins: Pia's 1,500 and Ada's 250.
  auto shown = texts(list);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "1,750"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "4,200"), shown.end());
  tap(UI::KEY_TAB, 40ms);
  frames_for(100ms);
  EXPECT_FALSE(list->visible());
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST_F(PeopleE2e, TypedChatReachesTheServerAndItsEchoShowsInTheWindow) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server, {}, "Pia");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->ui && m->ui->in_game && playing(m); }, 15s));
  Chat* chat = m->ui->chat_window;
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(chat->visible());
  tap(Keys::SLASH, 40ms);
  ASSERT_TRUE(frames_until([&] { return chat->typing(); }));
  chat->box->type("hello <b>all</b>");
  // Enter as the platform gives it: the layout's key code beside the scan code.
  test::enter();
  // The echo comes back only after the line went up.
  ASSERT_TRUE(frames_until([&] { return !chat->lines().empty(); }));
  EXPECT_TRUE(server.wait_line("recv chat"));
  EXPECT_EQ(RichText::plain(chat->log_->paragraphs().back()), "Pia: hello <b>all</b>");
  EXPECT_FALSE(chat->typing());
}

}  // namespace
}  // namespace kiv

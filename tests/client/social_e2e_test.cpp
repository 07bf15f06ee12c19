// The chat's bubbles, command hints and the name tags in a real session with kiv-testserver:
// a typed line reaches the server and its echo stands as a bubble over the speaker; "/" in the
// input bar shows the game's commands and Tab takes one; the bots' characters get name tags.
#include <gtest/gtest.h>

#include <chrono>

#include "../../tools/testserver/npc.h"
#include "core/bubbles.h"
#include "core/chat.h"
#include "core/hints.h"
#include "core/tags.h"
#include "core/ui.h"
#include "ent.h"
#include "keys.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/text_field.h"
#include "scene/avatar.h"
#include "hud_steps.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using test::enter;

using namespace std::chrono_literals;

class SocialE2e : public JoinedClient {
 protected:
  static bool shows(const Bubbles& b, const std::string& text) {
    for (const auto& d : b.drawn)
      if (!d.voice && d.text == text) return true;
    return false;
  }
};

TEST_F(SocialE2e, TypedChatsEchoStandsAsABubbleOverTheSpeaker) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server, {}, "Pia");
  ASSERT_TRUE(frames_until(
      [&] { return m->hello && m->ui && m->ui->in_game && playing(m) && m->me() && m->me()->node; }, 15s));
  Chat* chat = m->ui->chat_window;
  Bubbles* bubbles = m->ui->bubbles;
  ASSERT_NE(bubbles, nullptr);
  tap(Keys::SLASH, 40ms);
  ASSERT_TRUE(frames_until([&] { return chat->typing(); }));
  chat->box->type("hello <b>all</b> &amp; you");
  enter();
  // The echo comes back only after the line went up.
  ASSERT_TRUE(frames_until([&] { return !chat->lines().empty(); }));
  EXPECT_TRUE(server.wait_line("recv chat"));
  // The bubble strips the markup and stands above the own character's head on screen.
  ASSERT_TRUE(frames_until([&] { return shows(*bubbles, "hello all & you"); }));
  const auto& d = bubbles->drawn.back();
  Camera lens;
  lens.transform = m->cam->transform();
  lens.fov = float(m->rig.fov);
  auto head = lens.project(m->me()->node->head(), {bubbles->size().x, bubbles->size().y});
  ASSERT_TRUE(head);
  EXPECT_NEAR(d.rect.x + d.rect.w / 2, head->x, 2);
  EXPECT_LT(d.rect.y + d.rect.h, head->y);
}

TEST_F(SocialE2e, SlashShowsTheCommandHintsAndTabTakesOne) {
  // The sample place's scripts, played by the server, give the game's commands (the act
  // "chathints") and make a part speak (the act "bubble").
  TestServer server({"--vm"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--vm", "remote"}, "Pia");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->ui && m->ui->in_game && playing(m); }, 15s));
  Chat* chat = m->ui->chat_window;
  ASSERT_TRUE(frames_until([&] { return chat->hints->all.size() == 3; }));
  EXPECT_TRUE(frames_until([&] { return shows(*m->ui->bubbles, "Catch me if you can!"); }));
  EXPECT_EQ(m->ui->bubbles->drawn.front().who, -70000001);
  tap(Keys::SLASH, 40ms);
  ASSERT_TRUE(frames_until([&] { return chat->typing(); }));
  EXPECT_FALSE(chat->hints->visible());  // the opening key is not typed
  // Typed text arrives as the platform's text events.
  TextEvent t;
  t.text = "/";
  Engine::input().push(t);
  ASSERT_TRUE(frames_until([&] { return chat->hints->visible(); }));
  EXPECT_EQ(chat->hints->rows.size(), 3u);
  tap(43, 40ms);  // Tab takes the first row; the bar keeps the focus
  EXPECT_EQ(chat->box->text(), "/dance ");
  EXPECT_FALSE(chat->hints->visible());
  EXPECT_TRUE(chat->typing());
  enter();
  ASSERT_TRUE(frames_until([&] { return !chat->lines().empty(); }));
  EXPECT_TRUE(server.wait_line("recv chat"));
  EXPECT_NE(chat->lines().back().text.find("/dance"), std::string::npos);
}

TEST_F(SocialE2e, TheBotsCharactersGetNameTags) {
  TestServer server({"--bots", "2", "--people", "--dm", "1"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {}, "Pia");
  ASSERT_TRUE(frames_until([&] { return m->hello && m->ui && m->ui->in_game && playing(m); }, 15s));
  Tags* tags = m->ui->tags;
  ASSERT_NE(tags, nullptr);
  const bool seen = frames_until([&] { return tags->drawn.size() >= 1; }, 10s);
  int avatars = 0;
  for (const auto& [id, e] : m->ents) avatars += e && e->node ? 1 : 0;
  ASSERT_TRUE(seen) << m->players.size() << " players, " << avatars << " avatars, " << tags->bodies().size()
                    << " bodies, " << tags->seen.size() << " seen";
  for (const auto& [key, d] : tags->drawn) {
    if (key == "h" + std::to_string(testserver::Npc::HUMANOID)) continue;  // the place's guide, no player
    EXPECT_EQ(key[0], 'e') << key;  // a player's character: never a second, non-player tag
    EXPECT_FALSE(d.text.empty());
    EXPECT_NE(d.text, "Pia");  // never the own character
  }
}

}  // namespace
}  // namespace kiv

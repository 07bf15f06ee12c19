// Keys and the camera in a real session with kiv-testserver: platform key events reach the game
// through the interface root, the car keys send their messages, the camera orbits the own
// character and is what the renderer draws from.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/chat.h"
#include "core/people.h"
#include "core/ui.h"
#include "keys.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/camera.h"
#include "platform/engine.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/loop.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "platform/ui_event.h"
#include "scene/avatar.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class KeysE2e : public JoinedClient {
 protected:
  Main* start(const TestServer& server) { return JoinedClient::start(server, {}, "Kay"); }
  static void send(const TestServer& server, const json& message) {
    HttpRequest req;
    req.url = server.url() + "/test/session/send";
    req.method = HttpMethod::post;
    req.body = message.dump();
    req.timeout_ms = 5000;
    ASSERT_EQ(Http::perform(req).status, 200);
  }
  static UiEvent press(int physical) { return UiEvent::key_press(0, physical); }
};

TEST_F(KeysE2e, KeysReachTheGameAndTheCarKeysSendTheirMessages) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->hello && m->me() && m->me()->node && playing(m); }, 15s));

  // A platform key event goes through the interface root to the game: C crouches.
  KeyEvent c;
  c.physical = Keys::C;
  c.pressed = true;
  Engine::input().push(c);
  c.pressed = false;
  Engine::input().push(c);
  ASSERT_TRUE(frames_until([&] { return m->stance.n == 1; }, 2s));
  ASSERT_TRUE(frames_until([&] { return m->stance.low == Stance::CROUCH_LOW; }, 2s));

  // Escape opens and closes the in-game menu.
  m->input(press(Keys::ESCAPE));
  EXPECT_TRUE(m->ui->menu_open());
  m->input(press(Keys::ESCAPE));
  EXPECT_FALSE(m->ui->menu_open());

  // The server gives the player a car to drive.
  json st =
      json::array({5.0, 3.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  send(server,
       {{"t", "ent"}, {"e", {{"id", 900}, {"kind", "car"}, {"model", "van"}, {"ctl", m->you}, {"st", st}}}});
  send(server,
       {{"t", "players"}, {"p", {{{"id", m->you}, {"char", m->me()->id}, {"car", 900}, {"name", "Kay"}}}}});
  ASSERT_TRUE(frames_until([&] { return m->my_car() != nullptr; }, 5s));
  // A physics tick stands the character up in the car (a slow build may need a few frames for it).
  EXPECT_TRUE(frames_until([&] { return m->stance.n == 0; }, 2s));

  m->input(press(Keys::L));
  EXPECT_TRUE(server.wait_line("recv lights"));
  m->rig.zoom = 40;
  m->input(press(Keys::E));
  EXPECT_TRUE(server.wait_line("recv leave"));
  EXPECT_EQ(m->rig.zoom, 14);
  m->enter(900);
  EXPECT_TRUE(server.wait_line("recv enter"));
  EXPECT_EQ(m->rig.zoom, 26);
}

TEST_F(KeysE2e, WhileTheChatIsTypedInNoKeyIsTheGamesAndEscapeOnlyLeavesTheField) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->hello && m->me() && m->me()->node && playing(m); }, 15s));
  Chat* chat = m->ui->chat_window;
  tap(Keys::SLASH, 40ms);
  ASSERT_TRUE(frames_until([&] { return chat->typing(); }));
  // W and Space held down while typing: the filter sees them held, the input record does not.
  auto hold = [](int physical, int key, bool down) {
    KeyEvent k;
    k.physical = physical;
    k.key = key;
    k.pressed = down;
    Engine::input().push(k);
  };
  hold(Keys::W, 'w', true);
  hold(Keys::SPACE, ' ', true);
  frames_for(60ms);
  ASSERT_TRUE(m->pressed_keys.count(Keys::W));
  json rec = m->input_record();
  EXPECT_EQ(rec["f"], 0);
  EXPECT_EQ(rec["jump"], false);
  // A key the field does not type (Tab) does not reach the interface's game keys either.
  const bool list_shown = m->ui->people->shown();
  tap(UI::KEY_TAB, 40ms);
  EXPECT_EQ(m->ui->people->shown(), list_shown);
  EXPECT_TRUE(chat->typing());
  // Escape leaves the field; the in-game menu stays shut.
  chat->box->type("half a li");
  tap(Keys::ESCAPE, 40ms);
  EXPECT_FALSE(chat->typing());
  EXPECT_FALSE(m->ui->menu_open());
  EXPECT_EQ(chat->box->text(), "");
  // The keys still held now drive the character.
  rec = m->input_record();
  EXPECT_EQ(rec["f"], 1);
  EXPECT_EQ(rec["jump"], true);
  hold(Keys::W, 'w', false);
  hold(Keys::SPACE, ' ', false);
  frames_for(40ms);
}

TEST_F(KeysE2e, TheCameraOrbitsTheOwnCharacterAndTheRendererDrawsFromIt) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->hello && m->me() && m->me()->node && playing(m); }, 15s));
  frames_for(300ms);

  Vec3 root = m->me()->cur.position();
  Vec3 pivot = root + Vec3{0, 1.5f, 0};
  Vec3 at = m->cam->position();
  EXPECT_GT(m->rig.dist, 0.4);
  EXPECT_LE(m->rig.dist, 14.0 + 1e-6);
  EXPECT_NEAR(at.distance_to(pivot), m->rig.dist, 1e-3);
  Vec3 forward = -m->cam->transform().basis.column(2);
  EXPECT_NEAR((pivot - at).normalized().dot(forward), 1, 1e-4);  // it looks at the pivot
  RenderServer* rs = Engine::render();
  ASSERT_NE(rs, nullptr);
  const Camera* drawn = rs->viewport_camera(rs->main_viewport());
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->position(), at);
  EXPECT_NEAR(drawn->fov, 70, 1e-3);

  // The arrow keys turn the camera round the character, tick by tick.
  m->pressed_keys.insert(Keys::LEFT);
  frames_for(200ms);
  m->pressed_keys.clear();
  EXPECT_GT(m->rig.yaw, 0.1);
  frames_for(50ms);
  EXPECT_NEAR(m->cam->position().distance_to(pivot), m->rig.dist, 1e-3);
}

TEST_F(KeysE2e, HoldingForwardWalksTheOwnCharacterAndItsLimbsSwing) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->hello && m->me() && m->me()->node && playing(m); }, 15s));
  frames_for(300ms);
  const Vec3 start_at = m->me()->cur.position();
  // The client does not walk its character here: the server walks it from the input records.
  m->pressed_keys.insert(Keys::W);
  frames_for(800ms);
  m->pressed_keys.clear();
  const Vec3 now_at = m->me()->cur.position();
  EXPECT_GT(Vec3(now_at - start_at).length(), 4.0f) << "walked away from the spawn point";
  EXPECT_NEAR(now_at.y, 3.0f, 0.01f) << "on the town's ground";
  EXPECT_TRUE(m->me()->node->track[1]->playing()) << "the walk clip plays";
  EXPECT_GT(m->me()->node->track[1]->weight, 0);
}

}  // namespace
}  // namespace kiv

// The free camera in a client joined to a test server that grants developer access: it starts
// from the game camera, flies on the held keys while the character stays where it is (the server
// sees no movement), brings the character by the "tp" request, and gives the camera back.
#include <gtest/gtest.h>

#include <chrono>

#include "dev/dev_host.h"
#include "dev/free_camera.h"
#include "keys.h"
#include "platform/render_server.h"
#include "platform/ui_event.h"
#include "support/joined_client.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class FreeCameraE2e : public JoinedClient {
 protected:
  void TearDown() override {
    DevHost::fly.reset();
    JoinedClient::TearDown();
  }
  static void hold(int physical, bool down) {
    KeyEvent k;
    k.physical = physical;
    k.pressed = down;
    Engine::input().push(k);
  }
};

TEST_F(FreeCameraE2e, TheCameraFliesWhileTheCharacterStaysAndTheGameCameraComesBack) {
  TestServer server({"--dev", "fly-token"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->hello && m->me() && m->me()->node && playing(m); }, 15s));
  frames_for(300ms);
  ASSERT_EQ(m->dev->allowed, "yes");
  const Vec3 standing = m->me()->cur.position();
  const Vec3 game_at = m->cam->position();

  // The free camera's bind (Shift+P) calls this.
  m->dev->flight(true);
  ASSERT_NE(DevHost::fly, nullptr);
  EXPECT_TRUE(DevHost::keys());
  EXPECT_LT(DevHost::fly->at.distance_to(game_at), 1e-3) << "it starts where the game camera was";
  EXPECT_EQ(m->mouse_state.mode, MouseMode::DEV_LOOK);

  // Forward through the real key path, for most of a second.
  hold(Keys::W, true);
  frames_for(800ms);
  ASSERT_TRUE(m->pressed_keys.contains(Keys::W));
  EXPECT_EQ(m->input_record()["f"], 0) << "the game's movement keys are quiet";
  hold(Keys::W, false);
  frames_for(100ms);
  const Vec3 flown = DevHost::fly->at;
  EXPECT_GT(flown.distance_to(game_at), 15.0f) << "the camera flew";
  EXPECT_LT(m->cam->position().distance_to(flown), 2.0f) << "the game draws from the free camera";
  RenderServer* rs = Engine::render();
  ASSERT_NE(rs, nullptr);
  const Camera* drawn = rs->viewport_camera(rs->main_viewport());
  ASSERT_NE(drawn, nullptr);
  EXPECT_LT(drawn->position().distance_to(flown), 2.0f);
  EXPECT_LT(m->me()->cur.position().distance_to(standing), 0.05f) << "the character stayed";

  // Shift+click brings the character to the camera (nothing picked: the camera's position).
  UiEvent click = UiEvent::press({20, 20}, 1);
  click.modifiers = kModShift;
  const Vec3 target = DevHost::fly->at;
  ASSERT_TRUE(DevHost::fly->input(click));
  EXPECT_TRUE(server.wait_line("recv dev tp"));
  ASSERT_TRUE(frames_until([&] { return !m->dev->toast.empty(); }));
  char want[128];
  std::snprintf(want, sizeof want, "Your character is at %.0f, %.0f, %.0f", double(target.x),
                double(target.y), double(target.z));
  EXPECT_EQ(m->dev->toast, want);

  // Landing: the game places its camera round the character again.
  m->dev->flight(false);
  EXPECT_FALSE(DevHost::keys());
  frames_for(100ms);
  const Vec3 pivot = m->me()->cur.position() + Vec3{0, 1.5f, 0};
  EXPECT_NEAR(m->cam->position().distance_to(pivot), m->rig.dist, 0.05);
  EXPECT_NE(m->mouse_state.mode, MouseMode::DEV_LOOK);
}

TEST_F(FreeCameraE2e, WithoutFullAccessShiftClickBringsNothing) {
  TestServer server({"--diagnostics"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return m->hello && m->me() && m->me()->node && playing(m); }, 15s));
  ASSERT_TRUE(m->dev->diagnostics);
  m->dev->flight(true);
  ASSERT_NE(DevHost::fly, nullptr);
  UiEvent click = UiEvent::press({20, 20}, 1);
  click.modifiers = kModShift;
  EXPECT_FALSE(DevHost::fly->input(click));
  frames_for(200ms);
  for (const auto& line : server.lines()) EXPECT_EQ(line.find("recv dev"), std::string::npos) << line;
}

}  // namespace
}  // namespace kiv

// The touch controls in a real session with kiv-testserver: SDL finger events, through the
// platform's own translation and the interface root, move the character with the stick, turn the
// camera with a free finger, press an interface button through the emulated mouse (once per
// tap), a tap on a prompt card presses the prompt, and a lost focus leaves no finger held.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/finger_jump.h"
#include "core/finger_stick.h"
#include "core/fingers.h"
#include "core/insets.h"
#include "core/ui.h"
#include "main_node.h"
#include "place/prompts.h"
#include "platform/button.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/sdl_events.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class FingersE2e : public JoinedClient {
 protected:
  void SetUp() override {
    JoinedClient::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  void TearDown() override {
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    JoinedClient::TearDown();
  }

  Main* joined(const TestServer& server, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--touch", "1"});
    Main* m = start(server, args, "Tia");
    EXPECT_TRUE(frames_until([&] { return playing(m) && m->me() && m->pad && m->pad->on(); }, 15s));
    // The loading screen hands over in steps; the controls stay on once it has gone.
    frames_for(200ms);
    EXPECT_TRUE(m->pad && m->pad->on());
    return m;
  }

  // A finger event at a point in logical pixels, pushed through SDL and read back by the
  // platform's SDL translation into the input queue, as the window does.
  void finger(Uint32 type, int id, Vec2 at, Vec2 by = {}) {
    const float k = Insets::density > 0 ? Insets::density : 1;
    const Float2 size{Insets::size.x * k, Insets::size.y * k};
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = at.x * k / size.x;
    e.tfinger.y = at.y * k / size.y;
    e.tfinger.dx = by.x * k / size.x;
    e.tfinger.dy = by.y * k / size.y;
    e.tfinger.pressure = 1;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    SDL_Event got;
    while (SDL_PollEvent(&got))
      if (auto in = sdl_.translate(got, 1, size)) Engine::input().push(*in);
  }
  void down(int id, Vec2 at) { finger(SDL_FINGERDOWN, id, at); }
  void drag(int id, Vec2 from, Vec2 to) { finger(SDL_FINGERMOTION, id, to, to - from); }
  void up(int id, Vec2 at) { finger(SDL_FINGERUP, id, at); }

  SdlEvents sdl_;
};

TEST_F(FingersE2e, TheStickWalksTheCharacterAndAFreeFingerTurnsTheCamera) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_TRUE(m && m->pad);
  Fingers* pad = m->pad;
  frames_for(300ms);

  // The stick: pressed inside its area and pushed up beyond its running reach.
  const Rect2 area = pad->stick->global_rect();
  const float push = pad->stick->r * 1.45f;
  const Vec2 at{area.x + area.w / 2, area.y + area.h / 2};
  const Vec3 start_at = m->me()->cur.position();
  down(1, at);
  drag(1, at, at + Vec2{0, -push});
  ASSERT_TRUE(frames_until([&] { return pad->move.y > 0.99f; }, 2s))
      << pad->move.x << "," << pad->move.y << " finger " << pad->stick->finger.value_or(-1) << " from "
      << pad->stick->from.x << "," << pad->stick->from.y << " at " << pad->stick->at.x << ","
      << pad->stick->at.y << " area " << area.x << "," << area.y << "," << area.w << "," << area.h << " on "
      << pad->on();
  EXPECT_NEAR(pad->move.x, 0, 1e-5);
  EXPECT_TRUE(pad->stick_pushed());
  EXPECT_EQ(pad->mouse_, std::nullopt) << "the stick's finger is no mouse";
  frames_for(800ms);
  EXPECT_GT(Vec3(m->me()->cur.position() - start_at).length(), 3.0f) << "walked from the input records";
  up(1, at + Vec2{0, -push});
  ASSERT_TRUE(frames_until([&] { return pad->move == Vec2{}; }, 1s));

  // A free finger in the sky turns the camera: 100 to the right at the default sensitivity.
  const double yaw = m->rig.yaw, pitch = m->rig.pitch;
  const Vec2 sky{Insets::size.x * 0.6f, Insets::size.y * 0.3f};
  down(2, sky);
  frames_for(50ms);
  ASSERT_EQ(pad->eyes.size(), 1u);
  drag(2, sky, sky + Vec2{100, 20});
  frames_for(50ms);
  EXPECT_NEAR(m->rig.yaw, std::remainder(yaw - 100 * 0.0087, 2 * M_PI), 1e-6);
  EXPECT_NEAR(m->rig.pitch, std::clamp(pitch - 20 * 0.77 * 0.0087, -1.4, 1.4), 1e-6);
  up(2, sky + Vec2{100, 20});
  frames_for(50ms);
  EXPECT_TRUE(pad->eyes.empty());
}

TEST_F(FingersE2e, ATapPressesAnInterfaceButtonOnceThroughTheEmulatedMouse) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_TRUE(m && m->pad);
  auto* b = m->ui->hud->add<Button>("Tap me", "TapMe");
  b->anchors = {0, 0, 0, 0};
  b->offsets = {300, 120, 420, 170};
  b->set_rect({{300, 120}, {120, 50}});
  int clicks = 0;
  b->clicked.connect([&clicks] { ++clicks; });
  frames_for(100ms);
  const Vec2 on{360, 145};
  down(3, on);
  frames_for(50ms);
  EXPECT_EQ(m->pad->mouse_, 3);
  EXPECT_TRUE(m->pad->eyes.empty()) << "a touch on a control turns no camera";
  up(3, on);
  ASSERT_TRUE(frames_until([&] { return clicks > 0; }, 1s));
  frames_for(100ms);
  EXPECT_EQ(clicks, 1) << "one tap, one click";
  EXPECT_EQ(m->pad->mouse_, std::nullopt);

  // A tap while the app has no focus presses nothing.
  m->app_focus(false);
  down(4, on);
  up(4, on);
  frames_for(100ms);
  EXPECT_EQ(clicks, 1);
  m->app_focus(true);
}

TEST_F(FingersE2e, TwoFreeFingersPinchTheZoomAndTheFirstKeepsTheMouse) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_TRUE(m && m->pad);
  Fingers* pad = m->pad;
  m->rig.zoom = 20;
  const Vec2 a{Insets::size.x * 0.5f, Insets::size.y * 0.25f}, b = a + Vec2{100, 0};
  down(5, a);
  frames_for(30ms);
  down(6, b);
  frames_for(30ms);
  ASSERT_EQ(pad->eyes.size(), 2u);
  EXPECT_EQ(pad->mouse_, 5);
  drag(6, b, a + Vec2{200, 0});  // spread from 100 to 200 apart
  frames_for(30ms);
  EXPECT_NEAR(m->rig.zoom, 10, 1e-6);
  up(6, a + Vec2{200, 0});
  frames_for(30ms);
  EXPECT_EQ(pad->mouse_, 5) << "the mouse stays with the first finger";
  up(5, a);
  frames_for(30ms);
  EXPECT_EQ(pad->mouse_, std::nullopt);
}

TEST_F(FingersE2e, ATouchOnAPromptCardFiresItAndDrivesNeitherMouseNorCamera) {
  TestServer server({"--vm"});
  ASSERT_TRUE(server.started());
  Main* m = joined(server, {"--vm", "remote"});
  ASSERT_TRUE(m && m->pad && m->prompts);
  Fingers* pad = m->pad;
  // The scenario's bell stands beside the spawn with a prompt.
  constexpr Tree_::Id BELL = 70000011;
  ASSERT_TRUE(frames_until(
      [&] {
        auto it = m->prompts->shown.find(BELL);
        return it != m->prompts->shown.end() && !it->second.going && it->second.drawn && it->second.fade >= 1;
      },
      10s));
  // The camera settles behind the character; touch the card once it stays put.
  Rect2 r = m->prompts->shown.at(BELL).rect;
  int still = 0;
  ASSERT_TRUE(frames_until(
      [&] {
        const Rect2 now = m->prompts->shown.at(BELL).rect;
        still = now.x == r.x && now.y == r.y ? still + 1 : 0;
        r = now;
        return still >= 5;
      },
      5s));
  const Vec2 on{r.x + r.w / 2, r.y + r.h / 2};
  ASSERT_FALSE(pad->stick->global_rect().contains(on));
  ASSERT_FALSE(pad->jump->reaches(on));
  // The server logs each prompt message it hears; the scripts' calls name what it was.
  const auto count = [&](const char* start, const char* has) {
    int n = 0;
    for (const std::string& l : server.lines())
      if (l.rfind(start, 0) == 0 && l.find(has) != std::string::npos) ++n;
    return n;
  };
  const auto fired = [&] { return count("vm calls", "prompt:fire") > 0; };
  EXPECT_FALSE(fired());
  down(7, on);
  ASSERT_TRUE(frames_until(fired, 5s)) << "a tap fires at the press";
  EXPECT_TRUE(pad->cards.holds(7));
  EXPECT_EQ(pad->mouse_, std::nullopt) << "the card's finger is no mouse";
  EXPECT_TRUE(pad->eyes.empty()) << "nor a camera finger";
  drag(7, on, on + Vec2{80, 0});
  frames_for(50ms);
  EXPECT_TRUE(pad->eyes.empty());
  up(7, on + Vec2{80, 0});
  frames_for(200ms);
  EXPECT_EQ(count("recv prompt", ""), 1) << "one tap, one message";
  EXPECT_FALSE(pad->cards.holds(7));
}

TEST_F(FingersE2e, LosingTheFocusLeavesNoStickJumpOrCameraFingerHeld) {
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = joined(server);
  ASSERT_TRUE(m && m->pad);
  Fingers* pad = m->pad;
  const Rect2 area = pad->stick->global_rect();
  const Vec2 at{area.x + area.w / 2, area.y + area.h / 2};
  const Vec2 jump = pad->jump->centre();
  const Vec2 sky{Insets::size.x * 0.6f, Insets::size.y * 0.3f};
  down(1, at);
  drag(1, at, at + Vec2{-60, 0});
  down(2, jump);
  down(3, sky);
  ASSERT_TRUE(frames_until([&] { return pad->move.x < -0.99f && pad->jumped && pad->eyes.size() == 1; }, 2s));
  // The system takes the fingers away: their releases never come.
  m->app_focus(false);
  frames_for(200ms);  // past the jump's shortest hold
  EXPECT_EQ(pad->move, (Vec2{}));
  EXPECT_FALSE(pad->jumped);
  EXPECT_TRUE(pad->eyes.empty());
  EXPECT_EQ(pad->stick->finger, std::nullopt);
  EXPECT_EQ(pad->jump->finger, std::nullopt);
  const auto rec = m->input_record();
  EXPECT_EQ(rec["s"], 0);
  EXPECT_EQ(rec["jump"], false);
  // Back in focus, a drag of the old finger moves nothing.
  m->app_focus(true);
  drag(1, at + Vec2{-60, 0}, at + Vec2{-80, 0});
  frames_for(50ms);
  EXPECT_EQ(pad->move, (Vec2{}));
}

}  // namespace
}  // namespace kiv

// A real session with kiv-testserver: the place's Lighting and its children reach the world's
// environment, the town's sky-openness record reaches the volume, and the material library finds
// every picture it asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "assets.h"
#include "main_node.h"
#include "platform/sound_decoder.h"
#include "platform/log.h"
#include "support/joined_client.h"
#include "support/test_server.h"
#include "world/env.h"
#include "world/seen.h"
#include "world/world.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;

class LooksE2e : public JoinedClient {};

// The downloads the server had no file for, as the log says them.
class Missing {
 public:
  Missing()
      : hook_(log::add_hook([this](log::Level, std::string_view line) {
          if (!line.starts_with("DOWNLOAD ") || line.find("no such file") == std::string_view::npos) return;
          std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
        })) {}
  ~Missing() { log::remove_hook(hook_); }
  void check() {
    log::remove_hook(hook_);
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(lines_.empty()) << lines_.size() << " missing, first: " << (lines_.empty() ? "" : lines_[0]);
  }

 private:
  std::mutex mutex_;  // guards lines_: the hook runs on the thread that logs
  std::vector<std::string> lines_;
  int hook_;
};

Task<void> fetch_sound(std::string name, std::shared_ptr<Sound>* into, int* done) {
  *into = co_await Assets::sound(std::move(name), false);
  ++*done;
}

TEST_F(LooksE2e, ThePlacesLightingAndTheTownsOpennessArrive) {
  Missing missing;
  TestServer server({"--dm", "1"});
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return playing(m); }, 15s));
  ASSERT_NE(m->world, nullptr);
  Env* env = m->world->environment();
  ASSERT_NE(env, nullptr);
  // The server's Lighting has an Atmosphere and a ColorCorrectionEffect under it: fog from the
  // atmosphere, and a second grading table built on a worker.
  EXPECT_TRUE(frames_until([&] { return env->sky_air && env->grades_built >= 2 && !env->grading; }, 10s));
  EXPECT_GT(env->fog_density, 0);
  // Inside a building of the town the sky is hidden; far above it, open.
  EXPECT_FLOAT_EQ(Seen::light({0, 400, 0}), 1);
  bool sheltered = false;
  for (float x = -400; x < 400 && !sheltered; x += 8)
    for (float z = -400; z < 400 && !sheltered; z += 8) sheltered = Seen::light({x, 6, z}) < 0.5f;
  EXPECT_TRUE(sheltered);
  // Every material picture the library asked for was there.
  frames_until([] { return false; }, 1s);
  missing.check();
}

TEST_F(LooksE2e, TheCharactersBuiltInSoundsAreServed) {
  Missing missing;
  TestServer server;
  ASSERT_TRUE(server.started());
  Main* m = start(server);
  ASSERT_TRUE(frames_until([&] { return playing(m); }, 15s));
  const char* names[] = {"action_footsteps_plastic", "action_jump", "action_jump_land", "impact_water"};
  std::shared_ptr<Sound> got[4];
  int done = 0;
  for (int i = 0; i < 4; ++i) spawn(fetch_sound(names[i], &got[i], &done), m);
  ASSERT_TRUE(frames_until([&] { return done == 4; }, 10s));
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(got[i], nullptr) << names[i];
    EXPECT_EQ(got[i]->rate, 48000) << names[i];
    EXPECT_GT(got[i]->frames(), 4000) << names[i];
    bool heard = false;
    for (std::int16_t v : got[i]->samples) heard = heard || v != 0;
    EXPECT_TRUE(heard) << names[i] << " is silent";
  }
  missing.check();
}

}  // namespace
}  // namespace kiv

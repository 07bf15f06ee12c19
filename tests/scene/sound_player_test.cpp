// The tree's own players for Sound instances while no place sounds run, heard through a private
// mixer: the property mapping (Volume 0 is −80 dB, not silence; speed 0 plays at 0.01), playing
// set before the load starts on arrival, the stream is loaded once, and a running place-sound
// player takes the instances over. Also the characters' and cars' sounds.
#include "scene/sound_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "../../tools/testserver/car_file.h"
#include "assets.h"
#include "place/sounds.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/sound_decoder.h"
#include "scene/avatar.h"
#include "scene/car.h"
#include "scene/car_model.h"
#include "scene/tree_.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {
namespace {

using nlohmann::json;

std::shared_ptr<Sound> sine(double seconds, float amplitude = 0.5f) {
  auto s = std::make_shared<Sound>();
  s->rate = Mixer::RATE;
  s->channels = 1;
  s->samples.resize(std::size_t(seconds * s->rate));
  for (std::size_t i = 0; i < s->samples.size(); ++i)
    s->samples[i] = std::int16_t(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * 440 * double(i) / s->rate)));
  return s;
}

float peak(Mixer& m, int frames) {
  std::vector<float> out(std::size_t(frames) * 2);
  m.mix(out.data(), frames);
  float p = 0;
  for (float x : out) p = std::max(p, std::abs(x));
  return p;
}

struct Scene {
  std::unique_ptr<RenderServer> rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  SceneTree st;
  World world;
  Tree_* t = nullptr;
  Mixer mixer;
  std::vector<std::pair<std::string, bool>> asked;
  std::vector<Resolver<std::shared_ptr<Sound>>> waiting;
  std::shared_ptr<Sound> clip = sine(2);

  Scene() {
    log::set_quiet(true);
    mixer.add_bus("World");
    mixer.add_bus("People");
    mixer.add_bus("Cars");
    mixer.set_listener({0, 0, 0}, {1, 0, 0});
    SoundPlayer::mixer = &mixer;
    SoundPlayer::load = [this](std::string name, bool loop) -> Task<std::shared_ptr<Sound>> {
      asked.emplace_back(name, loop);
      auto [pending, resolver] = make_pending<std::shared_ptr<Sound>>();
      waiting.push_back(resolver);
      co_return co_await std::move(pending);
    };
    world.batches = std::make_unique<Batches>(nullptr);
    t = st.root()->add<Tree_>();
    t->world = &world;
    t->render = rs.get();
    Assets::eye = {};
    t->apply(json::array(
        {json::array({"new", 1, "Workspace", nullptr, json::object()}),
         json::array({"new",
                      2,
                      "Part",
                      1,
                      {{"Anchored", true}, {"CFrame", {"cf", 0, 0, -5, 1, 0, 0, 0, 1, 0, 0, 0, 1}}}})}));
  }
  ~Scene() {
    t->clear();
    SoundPlayer::mixer = nullptr;
    SoundPlayer::load = nullptr;
    Loop::clear();
  }
  void arrive() {
    for (auto& r : waiting) r.resolve(clip);
    waiting.clear();
    Loop::run_pending();
  }
  SoundPlayer* player(Tree_::Id id) {
    Tree_::N* n = t->get(id);
    return n ? dynamic_cast<SoundPlayer*>(n->node) : nullptr;
  }
  void sound(Tree_::Id id, json props) {
    t->apply(json::array({json::array({"new", id, "Sound", 2, props})}));
  }
  void set(Tree_::Id id, const char* key, json v) {
    t->apply(json::array({json::array({"set", id, key, v})}));
  }
};

TEST(TreeSounds, PropertiesMapOntoThePlayerAndPlayingWaitsForTheLoad) {
  Scene s;
  s.sound(10, {{"SoundId", "rbxassetid://4321"},
               {"Volume", 0},
               {"PlaybackSpeed", 0},
               {"Looped", true},
               {"Playing", true},
               {"RollOffMinDistance", 20},
               {"RollOffMaxDistance", 5}});
  SoundPlayer* p = s.player(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->options().bus, "World");
  EXPECT_FLOAT_EQ(p->options().volume_db, -80);  // a level, not silence by a special case
  EXPECT_FLOAT_EQ(p->options().pitch, 0.01f);
  // A minimum above the maximum is held to the maximum.
  EXPECT_EQ(p->options().unit_size, 5);
  EXPECT_EQ(p->options().max_distance, 5);
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked[0], std::make_pair(std::string("4321"), true));
  EXPECT_EQ(p->player(), 0);  // Playing, but nothing to play yet

  // Later SoundId and Looped changes keep the first load.
  s.set(10, "SoundId", "rbxassetid://9999");
  s.set(10, "Looped", false);
  EXPECT_EQ(s.asked.size(), 1u);

  s.arrive();
  EXPECT_NE(p->player(), 0);
  EXPECT_TRUE(p->playing());
  s.set(10, "Playing", false);
  EXPECT_EQ(p->player(), 0);
}

TEST(TreeSounds, TheyAreHeardByDistanceAndStopWithTheirPart) {
  Scene s;
  s.sound(11, {{"SoundId", "rbxassetid://4321"},
               {"Volume", 1},
               {"Playing", true},
               {"Looped", true},
               {"RollOffMinDistance", 10},
               {"RollOffMaxDistance", 100}});
  s.arrive();
  s.st.frame(0.016);
  float near = peak(s.mixer, 4800);
  EXPECT_NEAR(near, 0.5f, 0.02f);
  s.t->apply(json::array({json::array({"set", 2, "CFrame", {"cf", 0, 0, -40, 1, 0, 0, 0, 1, 0, 0, 0, 1}})}));
  for (int i = 0; i < 120; ++i) s.st.frame(0.05);  // the part slides there
  peak(s.mixer, 480);
  EXPECT_NEAR(peak(s.mixer, 4800), near * 10 / 40, 0.03f);
  // A wider reach while it plays: heard in full again, without starting over.
  int player = s.player(11)->player();
  s.set(11, "RollOffMinDistance", 40);
  EXPECT_EQ(s.player(11)->player(), player);
  peak(s.mixer, 480);
  EXPECT_NEAR(peak(s.mixer, 4800), near, 0.03f);
  // The instance goes: so does its sound.
  s.t->apply(json::array({json::array({"del", 11})}));
  s.st.frame(0.016);  // nodes are freed at the end of the frame
  peak(s.mixer, 480);
  EXPECT_EQ(peak(s.mixer, 4800), 0.0f);
}

TEST(TreeSounds, APlaceSoundPlayerTakesTheInstancesOver) {
  Scene s;
  Sounds place;
  Sounds::it = &place;
  s.sound(12, {{"SoundId", "rbxassetid://4321"}, {"Playing", true}});
  EXPECT_EQ(s.player(12), nullptr);
  EXPECT_TRUE(s.asked.empty());
  Sounds::it = nullptr;
}

TEST(TreeSounds, AnInstanceTheTreePlaysFallsSilentWhenPlaceSoundsStart) {
  Scene s;
  s.sound(13, {{"SoundId", "rbxassetid://4321"}, {"Volume", 1}, {"Playing", true}, {"Looped", true}});
  s.arrive();
  s.st.frame(0.016);
  ASSERT_TRUE(s.player(13) && s.player(13)->playing());
  EXPECT_GT(peak(s.mixer, 4800), 0.1f);
  {
    Sounds place;
    Sounds::it = &place;
    s.st.frame(0.016);
    EXPECT_FALSE(s.player(13)->playing());
    peak(s.mixer, 480);
    EXPECT_EQ(peak(s.mixer, 4800), 0.0f);
    // Changes while place sounds run do not start it again.
    s.set(13, "Playing", true);
    s.st.frame(0.016);
    EXPECT_FALSE(s.player(13)->playing());
    Sounds::it = nullptr;
  }
}

TEST(CharacterSounds, FootstepsAndOneShotsFollowThePlaceSoundsSwitch) {
  Scene s;
  auto* a = s.st.root()->add<Avatar>();
  Avatar::default_sound(*a, "steps:on");
  ASSERT_NE(a->steps, nullptr);
  EXPECT_EQ(s.asked.back(), std::make_pair(std::string("action_footsteps_plastic"), true));
  EXPECT_EQ(a->steps->options().bus, "People");
  EXPECT_FLOAT_EQ(a->steps->options().volume_db, Avatar::SOUND_DB);
  s.arrive();
  EXPECT_NE(a->steps->player(), 0);
  Avatar::default_sound(*a, "steps:off");
  EXPECT_EQ(a->steps->player(), 0);

  // With place sounds running and no ask for the defaults: quiet, nothing counted.
  Sounds place;
  Sounds::it = &place;
  Avatar::default_sound(*a, "steps:on");
  Avatar::default_sound(*a, "action_jump");
  EXPECT_EQ(a->steps->player(), 0);
  EXPECT_EQ(a->fx, nullptr);
  // Asked for: they play and are counted.
  place.defaults = true;
  Avatar::default_sound(*a, "steps:on");
  Avatar::default_sound(*a, "action_jump");
  s.arrive();
  EXPECT_EQ(place.own_steps, 1);
  EXPECT_EQ(place.own_fx, 1);
  ASSERT_NE(a->fx, nullptr);
  EXPECT_NE(a->fx->player(), 0);
  Sounds::it = nullptr;
}

TEST(CarSounds, TheEngineLoopsWhileDrivenAtItsPitch) {
  Scene s;
  CarModel model = *CarModel::read(testserver::CarFile::make());
  model.sound = "7777";
  auto* car = s.st.root()->add<Car>();
  car->setup("van", nlohmann::json::object());
  car->build(std::make_shared<const CarModel>(model));
  ASSERT_NE(car->engine, nullptr);
  EXPECT_EQ(s.asked.back(), std::make_pair(std::string("7777"), true));
  EXPECT_EQ(car->engine->options().bus, "Cars");
  EntityState st;
  st.v[6] = 1;
  st.v[15] = 2600;  // revolutions per minute
  car->update(st, 0.1, true, nullptr);
  EXPECT_EQ(car->engine->player(), 0);  // driven, but the sound is still loading
  s.arrive();
  EXPECT_NE(car->engine->player(), 0);
  EXPECT_NEAR(car->engine->options().pitch, 0.55 + 2600.0 / 5200, 1e-6);
  car->update(st, 0.1, false, nullptr);
  EXPECT_EQ(car->engine->player(), 0);
}

}  // namespace
}  // namespace kiv

// The place's sounds on a private mixer, read back as mixed samples: roll-off rules, distance and
// effect chains heard in the output, the virtual clock, the voice limit, chain order and the
// refusal of chains that would feed themselves, loudness and length news, and the VM host
// handing its flush's sound ops and acts over.
#include "place/sounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "main_node.h"
#include "place/game_vm.h"
#include "platform/loop.h"
#include "platform/sound_decoder.h"
#include "scene/tree_.h"
#include "support/stand_in_vm.h"

namespace kiv {
namespace {

using json = nlohmann::json;

std::shared_ptr<Sound> sine(double seconds, float amplitude = 0.5f, int rate = Mixer::RATE, float hz = 440) {
  auto s = std::make_shared<Sound>();
  s->rate = rate;
  s->channels = 1;
  s->samples.resize(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < s->samples.size(); ++i)
    s->samples[i] =
        std::int16_t(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
  return s;
}

// A sound whose every sample tells where it is: at 1000 frames a second, frame i holds i, so a
// mixed sample of value v means the player was v / 1000 s into it.
std::shared_ptr<Sound> ramp(double seconds) {
  auto s = std::make_shared<Sound>();
  s->rate = 1000;
  s->channels = 1;
  s->samples.resize(std::size_t(seconds * 1000));
  for (std::size_t i = 0; i < s->samples.size(); ++i) s->samples[i] = std::int16_t(i);
  return s;
}

float peak(const std::vector<float>& lr) {
  float p = 0;
  for (float x : lr) p = std::max(p, std::abs(x));
  return p;
}

class PlaceSounds : public ::testing::Test {
 protected:
  void SetUp() override {
    mixer.add_bus("World");
    s.mixer = &mixer;
    s.clock_us = [this] { return clock; };
    s.listener = [this] { return std::optional<Vec3>(ear); };
    s.tell = [this](json item) { news.push_back(std::move(item)); };
    s.reason = [](const std::string& name) { return "no file " + name; };
    s.load = [this](std::string name, bool loop) -> Task<std::shared_ptr<Sound>> {
      asked.emplace_back(name, loop);
      if (hold) {
        auto [pending, resolver] = make_pending<std::shared_ptr<Sound>>();
        waiting.push_back({name, resolver});
        co_return co_await std::move(pending);
      }
      auto it = have.find(name);
      co_return it == have.end() ? nullptr : it->second;
    };
  }
  void TearDown() override { Loop::clear(); }

  std::vector<float> run(int frames) {
    std::vector<float> out(std::size_t(frames) * 2);
    mixer.mix(out.data(), frames);
    return out;
  }
  // The start record of "snd".
  static json record(const std::string& link, json where = nullptr, json roll = false, double at = 0,
                     double v = 1, double speed = 1, bool loop = true, int chain = 0) {
    return json::array({link, at, v, speed, loop, where, roll, chain});
  }
  void snd(std::int64_t id, json rec) { s.hear(json::array({"snd", id, rec})); }

  Mixer mixer;
  Sounds s;
  double clock = 0;
  Vec3 ear{0, 0, 0};
  std::vector<json> news;
  std::map<std::string, std::shared_ptr<Sound>> have;
  std::vector<std::pair<std::string, bool>> asked;
  bool hold = false;
  std::vector<std::pair<std::string, Resolver<std::shared_ptr<Sound>>>> waiting;
};

TEST(PlaceSoundRules, RollOffModesAndCurves) {
  struct Case {
    double d;
    json r;
    double want;
  };
  const json curve = json::array({json::array({0, 1}), json::array({10, 0.5}), json::array({20, 0})});
  const std::vector<Case> cases = {
      {5, {10, 100, "Inverse"}, 1},
      {20, {10, 100, "Inverse"}, 0.5},
      {50, {10, 100, "Inverse"}, 0.2},
      {100, {10, 100, "Inverse"}, 0},
      {500, {10, 100, "Inverse"}, 0},
      {60, {10, 110, "Linear"}, 0.5},
      {60, {10, 110, "LinearSquare"}, 0.25},
      {60, {10, 110, "InverseTapered"}, 1.0 / 6},
      {20, {10, 100, "SomethingElse"}, 0.5},
      {5, json::array({10, 100, "Linear", curve}), 0.75},
      {25, json::array({0, 1e6, "Linear", curve}), 0},
      {15, json::array({0, 1e6, "Linear", curve}), 0.25},
      {7, false, 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(Sounds::gain(c.d, c.r), c.want, 1e-9) << c.r.dump() << " at " << c.d;
}

TEST(PlaceSoundRules, LinksBecomeStoreNamesOnlyThroughTheLinkChecks) {
  EXPECT_EQ(Sounds::name_of("rbxassetid://1234"), "1234");
  EXPECT_EQ(Sounds::name_of("rbxassetid://12"), "");  // too few digits to be an asset
  EXPECT_EQ(Sounds::name_of("http://www.roblox.com/asset/?id=1299"), "1299");
  EXPECT_EQ(Sounds::name_of("rbxasset://sounds/uuhhh.mp3"), "rbx/sounds/uuhhh.mp3");
  EXPECT_EQ(Sounds::name_of("rbxasset://../../secrets"), "");
  EXPECT_EQ(Sounds::name_of("rbxasset:///etc/passwd"), "");
  EXPECT_EQ(Sounds::name_of("no link at all"), "");
  EXPECT_EQ(Sounds::name_of(42), "");
}

TEST(PlaceSoundRules, EffectTableHoldsItsRanges) {
  auto eq = Sounds::effect("EqualizerSoundEffect", {{"LowGain", -100}, {"HighGain", 99}});
  ASSERT_TRUE(eq);
  ASSERT_EQ(eq->bands.size(), 6u);
  EXPECT_EQ(eq->bands[0].second, -60);
  EXPECT_EQ(eq->bands[3].second, -10);  // MidGain's default
  EXPECT_EQ(eq->bands[5].second, 24);
  auto echo = Sounds::effect("EchoSoundEffect", {{"Delay", 9}, {"Feedback", 5}});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->delay_ms, 1500);
  EXPECT_FLOAT_EQ(echo->feedback, 0.98f);
  auto chorus = Sounds::effect("ChorusSoundEffect", json::object());
  ASSERT_TRUE(chorus);
  EXPECT_EQ(chorus->voices, 3);
  EXPECT_NEAR(chorus->wet, 0.5 / std::sqrt(3.0), 1e-6);
  auto comp = Sounds::effect("CompressorSoundEffect", {{"Attack", NAN}, {"Ratio", 1000}});
  ASSERT_TRUE(comp);
  EXPECT_FLOAT_EQ(comp->attack_ms, 2);  // not a number takes the default, 10⁵ µs held to 2000 µs
  EXPECT_EQ(comp->ratio, 48);
  EXPECT_FALSE(Sounds::effect("TremoloSoundEffect", json::object()));
}

TEST_F(PlaceSounds, FarVoicesAreQuieterInTheMixAndSilentBeyondTheirReach) {
  have["9001"] = sine(2);
  // Straight ahead, so that panning leaves both sides alike.
  snd(1, record("rbxassetid://9001", {0, 0, 5}, {10, 100, "Inverse"}));
  ASSERT_EQ(s.all.size(), 1u);
  s.update(0.016);
  float near = peak(run(4800));
  EXPECT_NEAR(near, 0.5f, 0.02f);

  s.hear({"sndat", 1, 0, 0, 50});
  s.update(0.016);
  run(480);  // the new level lands
  float far = peak(run(4800));
  EXPECT_NEAR(far / near, 0.2f, 0.02f);

  s.hear({"sndat", 1, 0, 0, 150});
  s.update(0.016);
  EXPECT_EQ(s.sounding(), 0);  // silent: the player stopped, the voice stays
  EXPECT_EQ(s.all.size(), 1u);
  run(480);
  EXPECT_EQ(peak(run(4800)), 0.0f);
}

TEST_F(PlaceSounds, BrokenNumbersFromTheScriptsAreHeldSafe) {
  have["9001"] = sine(1);
  // Not-a-number volume and speed take their defaults; a huge volume is capped; the roll-off's
  // minimum above its maximum is taken as the maximum; a broken place is a sound without one.
  snd(1, json::array(
             {"rbxassetid://9001", NAN, NAN, NAN, true, json::array({NAN, 0, 0}), json::array({500, -3})}));
  snd(2, record("rbxassetid://9001", {0, 0, 0}, {200, 100, "Linear"}, 0, 1e9));
  ASSERT_TRUE(s.all.count(1) && s.all.count(2));
  EXPECT_EQ(s.all[1]->v, 1);
  EXPECT_EQ(s.all[1]->speed, 1);
  EXPECT_FALSE(s.all[1]->space);
  EXPECT_EQ(s.all[2]->v, Sounds::MOST_VOLUME);
  EXPECT_EQ(s.all[2]->r[0], 100);
  EXPECT_EQ(s.all[2]->r[1], 100);
  s.update(0.016);
  for (float x : run(4800)) ASSERT_TRUE(std::isfinite(x));
}

TEST_F(PlaceSounds, TheVirtualClockRunsWhileAVoiceIsSilent) {
  have["9007"] = ramp(10);
  // Starts far away (silent) at 2 s with speed 1.5.
  snd(7, record("rbxassetid://9007", {1000, 0, 0}, {10, 100, "Linear"}, 2, 1, 1.5, true));
  s.update(0.016);
  EXPECT_EQ(s.sounding(), 0);
  clock += 3e6;
  s.hear({"sndat", 7, 0, 0, 0});
  s.update(0.016);
  ASSERT_EQ(s.sounding(), 1);
  // 2 + 3 × 1.5 = 6.5 s into the sound.
  std::vector<float> out = run(4);
  EXPECT_NEAR(out[0] * 32768 / 1000, 6.5, 0.01);

  // A voice that is not looping and whose place is past its end has ended when it would resume.
  have["9008"] = ramp(5);
  snd(8, record("rbxassetid://9008", {1000, 0, 0}, {10, 100, "Linear"}, 2, 1, 1.5, false));
  s.update(0.016);
  clock += 3e6;
  s.hear({"sndat", 8, 0, 0, 0});
  s.update(0.016);
  EXPECT_FALSE(s.all.count(8));
}

TEST_F(PlaceSounds, SwitchingTheLoopOffReloadsAndGoesOnFromTheClock) {
  have["9003"] = ramp(10);
  snd(3, record("rbxassetid://9003", nullptr, false, 1, 1, 1, true));
  s.update(0.016);
  ASSERT_EQ(asked.back(), std::make_pair(std::string("9003"), true));
  clock += 2e6;
  s.hear({"sndset", 3, 1, 1, false});
  ASSERT_EQ(asked.back(), std::make_pair(std::string("9003"), false));
  EXPECT_FALSE(s.all[3]->loop);
  s.update(0.016);
  EXPECT_NEAR(run(4)[0] * 32768 / 1000, 3.0, 0.01);
}

TEST_F(PlaceSounds, VoiceLimitDropsTheQuietestOrTheNewcomer) {
  have["9001"] = sine(5);
  for (int i = 0; i < Sounds::MOST; ++i)
    snd(100 + i, record("rbxassetid://9001", nullptr, false, 0, 0.1 + i * 0.001));
  s.update(0.016);
  ASSERT_EQ(s.sounding(), Sounds::MOST);
  EXPECT_EQ(s.refused, 0);

  // Louder than the quietest: the quietest goes.
  snd(1, record("rbxassetid://9001", nullptr, false, 0, 0.5));
  EXPECT_EQ(s.refused, 1);
  EXPECT_FALSE(s.all.count(100));
  EXPECT_TRUE(s.all.count(1));
  // Quieter than every other: the newcomer goes.
  snd(2, record("rbxassetid://9001", nullptr, false, 0, 0.01));
  EXPECT_EQ(s.refused, 2);
  EXPECT_FALSE(s.all.count(2));
  EXPECT_EQ(s.sounding(), Sounds::MOST);

  // Still loading: it does not count, nothing is dropped; loaded, it plays as the 97th.
  hold = true;
  snd(3, record("rbxassetid://9009", nullptr, false, 0, 0.01));
  EXPECT_EQ(s.refused, 2);
  ASSERT_EQ(waiting.size(), 1u);
  waiting[0].second.resolve(sine(1));
  Loop::run_pending();
  EXPECT_EQ(s.sounding(), Sounds::MOST + 1);
  EXPECT_EQ(s.refused, 2);
}

TEST_F(PlaceSounds, FailedLoadsAndEmptyLinksForgetTheVoice) {
  snd(1, record("rbxassetid://9404"));
  EXPECT_FALSE(s.all.count(1));
  snd(2, record("not a link"));
  EXPECT_FALSE(s.all.count(2));
  have["9000"] = std::make_shared<Sound>();  // no frames at all
  snd(3, record("rbxassetid://9000"));
  EXPECT_FALSE(s.all.count(3));
  EXPECT_EQ(s.started, 3);
  // Ops for voices that do not exist are ignored; "snd" without a record stops a voice.
  s.hear({"sndset", 99, 1, 1, true});
  s.hear({"sndat", 99, 1, 2, 3});
  have["9001"] = sine(1);
  snd(4, record("rbxassetid://9001"));
  ASSERT_TRUE(s.all.count(4));
  s.hear({"snd", 4, nullptr});
  EXPECT_FALSE(s.all.count(4));
}

TEST_F(PlaceSounds, AChainsEffectChangesTheSamples) {
  have["9001"] = sine(2, 0.2f);
  s.hear({"fx", 4, 0, json::parse(R"([["DistortionSoundEffect", {"Level": 1}]])")});
  snd(1, record("rbxassetid://9001", nullptr, false, 0, 1, 1, true, 4));
  s.update(0.016);
  float driven = peak(run(4800));
  // The clean sine peaks at 0.2; driven hard it is clipped toward full scale, less the 6 dB after.
  EXPECT_GT(driven, 0.4f);
  EXPECT_LT(driven, 0.55f);
  s.hear({"sndbus", 1, 0});
  run(480);
  EXPECT_NEAR(peak(run(4800)), 0.2f, 0.01f);
}

TEST_F(PlaceSounds, ChainsComeAfterTheirTargetAndRebuildWhenMoved) {
  s.hear(
      {"fx", 5, 0, json::parse(R"([["EqualizerSoundEffect", {"LowGain": -3}], ["NoSuchSoundEffect", {}]])")});
  int five = mixer.bus_index("Fx5");
  ASSERT_GT(five, 0);
  EXPECT_EQ(mixer.bus_send(five), mixer.bus_index("World"));
  EXPECT_EQ(mixer.bus_effect_count(five), 1);  // the unknown kind leaves its place empty
  ASSERT_TRUE(s.buses[5].fx[0]);
  EXPECT_FALSE(s.buses[5].fx[1]);

  // Only a gain changes: re-tuned in place.
  s.hear({"fx", 5, 0,
          json::parse(R"([["EqualizerSoundEffect", {"LowGain": -12}], ["NoSuchSoundEffect", {}]])")});
  EXPECT_EQ(s.buses[5].fx[0]->bands[0].second, -12);
  EXPECT_EQ(mixer.bus_effect_count(five), 1);

  // Chain 9 comes later; chain 5 asked to feed it moves behind it and builds its effects anew.
  s.hear({"fx", 9, 0, json::parse(R"([["ReverbSoundEffect", {}]])")});
  s.hear({"fx", 5, 9, json::parse(R"([["EchoSoundEffect", {}]])")});
  int nine = mixer.bus_index("Fx9");
  five = mixer.bus_index("Fx5");
  EXPECT_LT(nine, five);
  EXPECT_EQ(mixer.bus_send(five), nine);
  EXPECT_EQ(mixer.bus_effect_kind(five, 0), AudioEffect::Kind::delay);
  EXPECT_EQ(s.state()["fx"],
            json::parse(R"([[5, ["EchoSoundEffect"], "Fx9"], [9, ["ReverbSoundEffect"], "World"]])"));

  // Leaving the scene takes every chain's bus away.
  s.exit_tree();
  EXPECT_EQ(mixer.bus_index("Fx5"), -1);
  EXPECT_EQ(mixer.bus_index("Fx9"), -1);
  EXPECT_EQ(mixer.bus_count(), 2);
}

TEST_F(PlaceSounds, ChainsThatWouldFeedThemselvesAndBadIdsAreRefused) {
  s.hear({"fx", 1, 0, json::array()});
  s.hear({"fx", 2, 1, json::array()});
  s.hear({"fx", 3, 2, json::array()});
  s.hear({"fx", 2, 2, json::array()});  // itself
  s.hear({"fx", 1, 3, json::array()});  // 1 → 3 → 2 → 1
  EXPECT_EQ(s.buses[1].target, 0);
  EXPECT_EQ(s.buses[2].target, 1);
  EXPECT_EQ(mixer.bus_send(mixer.bus_index("Fx2")), mixer.bus_index("Fx1"));
  for (json bad : {json(0), json(-4), json(Sounds::MOST_ID + 1), json("7"), json(1.5), json(nullptr)})
    s.hear({"fx", bad, 0, json::array()});
  EXPECT_EQ(s.buses.size(), 3u);
  for (int i = 0; i < 100; ++i) s.hear({"fx", 10 + i, 0, json::array()});
  EXPECT_EQ(s.buses.size(), Sounds::MOST_CHAINS);
}

TEST_F(PlaceSounds, RetuningKeepsAnEffectsTailAndRebuildingDropsIt) {
  have["9001"] = sine(0.1, 0.8f);
  const json reverb = json::parse(R"([["ReverbSoundEffect", {"DecayTime": 8, "DryLevel": -80}]])");
  s.hear({"fx", 6, 0, reverb});
  snd(1, record("rbxassetid://9001", nullptr, false, 0, 1, 1, false, 6));
  s.update(0.016);
  run(4800 + 480);  // the sound and a little more
  s.update(0.016);
  EXPECT_FALSE(s.all.count(1));  // it ended
  s.hear({"fx", 6, 0, json::parse(R"([["ReverbSoundEffect", {"DecayTime": 8, "DryLevel": -40}]])")});
  EXPECT_GT(peak(run(2400)), 0.0f);  // the tail rings on
  s.hear({"fx", 6, 0, json::parse(R"([["EchoSoundEffect", {}]])")});
  run(480);
  EXPECT_EQ(peak(run(2400)), 0.0f);  // a new kind: nothing left to ring
}

TEST_F(PlaceSounds, LoudnessNewsFollowTheSoundItself) {
  hold = true;
  snd(1, record("rbxassetid://9001", {0, 0, 0}, {10, 100, "Inverse"}, 0, 0.1));
  s.hear({"sndear", 1, true});
  s.update(1.0 / 60);
  EXPECT_TRUE(news.empty());  // nothing while the stream loads
  waiting[0].second.resolve(sine(2, 0.5f));
  Loop::run_pending();
  s.update(1.0 / 60);
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0][0], "loud");
  EXPECT_EQ(news[0][1], 1);
  // The sine's own level, before the voice's volume: 0.5 / √2 × 1000.
  EXPECT_NEAR(news[0][2].get<double>(), 353.6, 5);
  ear = {500, 0, 0};
  s.update(1.0 / 60);
  EXPECT_EQ(news.back(), json::array({"loud", 1, 0}));
  s.hear({"sndear", 1, false});
  news.clear();
  s.update(1.0 / 60);
  EXPECT_TRUE(news.empty());
}

TEST_F(PlaceSounds, LengthQueriesAnswerTheLengthOrTheStoresReason) {
  have["9055"] = sine(2.5);
  s.ask("rbxassetid://9055");
  s.ask("rbxassetid://9056");
  s.ask("nothing");
  ASSERT_EQ(news.size(), 3u);
  EXPECT_EQ(news[0], json::array({"sound", "rbxassetid://9055", 2.5}));
  EXPECT_EQ(news[1], json::array({"sound", "rbxassetid://9056", nullptr, "no file 9056"}));
  EXPECT_EQ(news[2], json::array({"sound", "nothing", nullptr, ""}));
}

// The host hands the flush's sound ops to its sounds node, and the acts reach it.
TEST(PlaceSoundHost, FlushOpsAndActsReachTheSoundsNode) {
  InstalledStandIn installed;
  Mixer mixer;  // outlives the host, whose sounds stop their players on it at the end
  mixer.add_bus("World");
  Tree_ tree;
  Main main{{}};
  main.dm = &tree;
  tree.apply(json::array({json::array({"new", 1, "Workspace", nullptr, json::object()})}));
  GameVm* h = GameVm::open(&main, "core");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->sounds, nullptr);
  EXPECT_EQ(h->sounds->name(), "Sounds");
  h->sounds->mixer = &mixer;
  h->sounds->load = [](std::string, bool) -> Task<std::shared_ptr<Sound>> { co_return sine(1.5); };
  double clock = 0;
  h->clock_us = [&] { return clock += 10; };
  h->to_server = [](const json&) {};
  h->physical_mib = [] { return std::int64_t{16384}; };
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  StandInVm& vm = *StandInVm::last();
  vm.flushes.push_back({{"gui",
                         {{"fx", 3, 0, json::parse(R"([["EchoSoundEffect", {}]])")},
                          {"snd", 8, {"rbxassetid://9011", 0, 1, 1, true, nullptr, false, 3}},
                          {"sndear", 8, true}}}});
  vm.during = [](StandInVm& v, const std::string& name, const json&) {
    if (name != "render") return;
    v.act("defaultSounds", {true});
    v.act("sound", {"rbxassetid://9012"});
  };
  h->frame(1.0 / 60);
  Sounds& s = *h->sounds;
  EXPECT_TRUE(s.defaults);
  ASSERT_TRUE(s.all.count(8));
  EXPECT_EQ(s.all[8]->bus, "Fx3");
  EXPECT_TRUE(s.all[8]->ears);
  EXPECT_NE(std::find(h->news.begin(), h->news.end(), json::array({"sound", "rbxassetid://9012", 1.5})),
            h->news.end());
  EXPECT_GT(mixer.bus_index("Fx3"), 0);
}

}  // namespace
}  // namespace kiv

// Particle emitters headless: capacity and rate rules, the ramps and crowd values, bursts and
// clears through the tree, the classic Fire and Smoke, explosions, and values from a place that
// must not become bad counts. Time is driven by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/effects.h"
#include "scene/fx_values.h"
#include "scene/tree_.h"
#include "texture_asset.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// Builds a range value in the tagged form that emitter properties use, lower bound first.
json nr(double a, double b) { return json::array({"nr", a, b}); }

// Capacity is the rate times the longest lifetime, held between 1 and 4000. In the last case 10 a
// second for 0.5 s gives 5, and being disabled clears emitting without reducing that capacity.
TEST(Effects, CapacityFollowsRateAndLifetime) {
  struct Case {
    json p;
    int capacity;
    float lifetime;
    bool emitting;
  } cases[] = {
      {json::object(), 200, 10, true},                                    // 20 a second for 10 s
      {{{"Rate", 0}}, 1, 10, false},                                      // stopped, capacity 1
      {{{"Rate", 1000}, {"Lifetime", nr(5, 10)}}, 4000, 10, true},        // capped at 4000
      {{{"Rate", 3e38}}, 4000, 10, true},                                 // a huge rate is capped too
      {{{"Rate", 1e300}}, 200, 10, true},                                 // overflowing: the default
      {{{"Rate", -4}}, 1, 10, false},                                     // negative: stopped
      {{{"Rate", 10}, {"Lifetime", nr(-5, -1)}}, 1, 0.1f, true},          // life at least 0.05 s
      {{{"Rate", 10}, {"Lifetime", nr(0.5, 0.5)}, {"Enabled", false}}, 5, 0.5f, false},
  };
  for (const Case& c : cases) {
    auto g = Effects::roblox(c.p);
    // The dumped properties tell which row failed, since the rows have no names.
    EXPECT_EQ(g->capacity, c.capacity) << c.p.dump();
    EXPECT_NEAR(g->lifetime, c.lifetime, 1e-4) << c.p.dump();
    EXPECT_EQ(g->emitting, c.emitting) << c.p.dump();
  }
}

TEST(Effects, RateChangesResizeWithoutARebuild) {
  json p = {{"Rate", 0}};
  auto g = Effects::roblox(p);
  p["Rate"] = 10;
  EXPECT_TRUE(Effects::changed(*g, p, "Rate"));
  EXPECT_TRUE(g->emitting);
  // Starting from a stopped emitter, the new rate is taken without headroom: 10 a second for the
  // default 10 s gives 100.
  EXPECT_EQ(g->capacity, 100);

  json q = {{"Rate", 20}};
  auto h = Effects::roblox(q);
  q["Rate"] = 30;
  EXPECT_TRUE(Effects::changed(*h, q, "Rate"));
  // A rate above the one the emitter was sized for makes it grow with headroom: 1.5 × 30 = 45, and
  // 45 × 10 s = 450. The share then scales the emission back to the 30 that was asked for.
  EXPECT_FLOAT_EQ(h->rate, 45);  // sized for 1.5 × the new rate
  EXPECT_EQ(h->capacity, 450);
  EXPECT_NEAR(h->share, 30.0f / 45, 1e-6);
  q["Rate"] = 10;
  EXPECT_TRUE(Effects::changed(*h, q, "Rate"));
  // Lowering the rate keeps the size and only reduces the share, to 10 / 45.
  EXPECT_EQ(h->capacity, 450);
  EXPECT_NEAR(h->share, 10.0f / 45, 1e-6);
}

// The fly record covers motion and the look record covers appearance. A change swaps in another
// record and leaves the old one as it was, because emitters with equal properties hold the same
// one.
TEST(Effects, ChangesReplaceOnlyWhatTheyTouch) {
  json p = json::object();
  auto g = Effects::roblox(p);
  auto fly = g->fly;
  auto look = g->look;
  p["Color"] = json::array({"c3", 1, 0, 0});
  EXPECT_TRUE(Effects::changed(*g, p, "Color"));
  EXPECT_EQ(g->fly, fly);
  EXPECT_NE(g->look, look);
  p["Speed"] = nr(1, 2);
  EXPECT_TRUE(Effects::changed(*g, p, "Speed"));
  EXPECT_NE(g->fly, fly);
  // False means the change cannot be made in place and the caller has to build a new emitter.
  for (const char* k : {"Lifetime", "LockedToPart", "WindAffectsDrag"}) EXPECT_FALSE(Effects::changed(*g, p, k)) << k;
  // A property that does not affect the emitter counts as handled, so it causes no rebuild.
  EXPECT_TRUE(Effects::changed(*g, p, "Name"));
  // Equal emitters share their records.
  auto a = Effects::roblox(json{{"Speed", nr(3, 4)}});
  auto b = Effects::roblox(json{{"Speed", nr(3, 4)}});
  EXPECT_EQ(a->fly, b->fly);
  EXPECT_EQ(a->look, b->look);
}

TEST(Effects, EmittersBirthAndRetireParticlesOnTheClock) {
  Effects::random().seed(7);
  SceneTree st;
  Node3D* holder = st.root()->add<Node3D>("Holder");
  holder->set_position({0, 10, 0});
  auto made = Effects::roblox(json{{"Rate", 20}, {"Lifetime", nr(1, 1)}, {"Speed", nr(2, 2)}});
  Emitter* g = static_cast<Emitter*>(holder->add_child(std::move(made)));
  EXPECT_EQ(g->capacity, 20);
  // A step of 1/16 s is exact in binary, so eight steps add up to exactly 0.5 s and the count of
  // ten does not depend on rounding.
  for (int i = 0; i < 8; ++i) g->step(0.0625);  // half a second: ten particles
  EXPECT_EQ(g->particles.size(), 10u);
  for (const auto& p : g->particles) {
    EXPECT_GE(p.pos.y, 10.0f);  // born at the emitter in world space, moving up
    // The lower and upper speed are both 2 and no drag is set, so the length of the velocity stays
    // the same while the particle lives.
    EXPECT_NEAR(p.vel.length(), 2.0f, 1e-4);
  }
  // Another 2.5 s is more than two lifetimes, so births and retirements overlap here and the limit
  // of 20 is really tested.
  for (int i = 0; i < 40; ++i) g->step(0.0625);
  EXPECT_LE(g->particles.size(), 20u);  // never above capacity
  g->emitting = false;
  // With emission off, one step slightly longer than the 1 s life is enough to retire even the
  // youngest particle.
  g->step(1.01);
  EXPECT_TRUE(g->particles.empty());  // all retired after their life
  // Time scale slows the clock down.
  g->emitting = true;
  g->time_scale = 0.5;
  // One second at half speed is 0.5 s on the emitter's clock, which gives ten births at 20 a
  // second.
  g->step(1.0);
  EXPECT_EQ(g->particles.size(), 10u);
  // Bad steps change nothing.
  g->step(std::numeric_limits<double>::quiet_NaN());
  // A negative step must neither bear particles nor make the living ones younger.
  g->step(-1);
  EXPECT_EQ(g->particles.size(), 10u);
}

// Both emitters get the same properties except WindAffectsDrag, and the wind is shared by all
// emitters, so a difference in drift comes from that flag.
TEST(Effects, WindBlowsOnlyWindAffectedParticles) {
  SceneTree st;
  Node3D* holder = st.root()->add<Node3D>("Holder");
  json p = {{"Rate", 20}, {"Lifetime", nr(5, 5)}, {"Speed", nr(0, 0)}, {"Drag", 2}};
  auto* still = static_cast<Emitter*>(holder->add_child(Effects::roblox(p)));
  p["WindAffectsDrag"] = true;
  auto* blown = static_cast<Emitter*>(holder->add_child(Effects::roblox(p)));
  Effects::wind({10, 0, 0});
  // The earlier wind of 10 along x must survive this call, or the blown particles would not pass x
  // = 5 below.
  Effects::wind({std::nanf(""), 0, 0});  // ignored
  // Sixty steps of 1/30 s make 2 s, well inside the 5 s life, so no particle has retired when the
  // positions are checked.
  for (int i = 0; i < 60; ++i) {
    still->step(1.0 / 30);
    blown->step(1.0 / 30);
  }
  // The wind outlives this test's tree, so it is set back to zero to keep it out of later tests.
  Effects::wind({});
  ASSERT_FALSE(blown->particles.empty());
  EXPECT_GT(blown->particles.front().pos.x, 5.0f);
  EXPECT_NEAR(still->particles.front().pos.x, 0.0f, 1e-4);
}

TEST(Effects, RampsAndCrowds) {
  // Constant sequences give a two-texel ramp, changing ones 128.
  EXPECT_EQ(Effects::course(json::object()).width, 2);
  Course c = Effects::course(json{{"Transparency", json::array({"ns", {0, 0, 0}, {1, 1, 0}})}, {"Brightness", 2}});
  ASSERT_EQ(c.width, 128);
  // Row 0 stores opacity in w as 1 minus the transparency, so a transparency running from 0 to 1
  // reads back as 1 to 0.
  EXPECT_NEAR(c.at(0, 0).w, 1.0f, 1e-6);
  EXPECT_NEAR(c.at(0, 1).w, 0.0f, 1e-6);
  // The middle falls between two of the 128 texels. The tolerance of 0.01 allows for one texel's
  // step, about 1/127 or 0.008.
  EXPECT_NEAR(c.at(0, 0.5f).w, 0.5f, 0.01f);
  EXPECT_NEAR(c.at(0, 0.5f).x, 2.0f, 1e-6);  // white × glow
  // Bad keypoint lists never read outside the list: empty, malformed, out of order, too long.
  json many = json::array({"ns"});
  for (int i = 0; i < 1000; ++i) many.push_back({i / 1000.0, i, 0});
  for (const json& s : {json::array({"ns"}), json::array({"ns", "x", {0.5}}), json::array({"ns", {1, 2, 0}, {0, 5, 0}}),
                        many, json::array({"cs"})}) {
    fx::Keys k = fx::numbers(json{{"Size", s}}, "Size", 1);
    // However broken the list is, at least one key comes back, so the code that mixes keys has a
    // value to work with.
    EXPECT_FALSE(k.empty()) << s.dump().substr(0, 40);
    EXPECT_LE(k.size(), fx::MAX_KEYS);
    EXPECT_TRUE(std::isfinite(fx::mixed(k, 0.7f, 0)));
    Course r = Effects::course(json{{"Size", s}, {"Color", s}});
    EXPECT_TRUE(std::isfinite(r.at(1, 0.3f).x));
  }
  // An empty key list mixes to 0. A missing property instead becomes keys holding the given
  // default, and a time past the end, such as 2, still gives that value.
  EXPECT_EQ(fx::mixed({}, 0.5f, 0), 0.0f);
  EXPECT_EQ(fx::mixed(fx::numbers(json::object(), "Size", 3), 2.0f, 0), 3.0f);

  // Crowd values come in steps of √2 between 1 and 400.
  for (int n : {0, 1, 10, 100, 1000, 100000}) {
    float cr = Effects::crowd(json{{"Speed", nr(0, 0)}}, n);
    // Twice the base-2 logarithm counts steps of √2, so it must be a whole number. A crowd of 4√2,
    // for example, gives 2 × 2.5 = 5.
    float steps = 2 * std::log2(cr);
    EXPECT_NEAR(steps, std::round(steps), 1e-3) << n;
    EXPECT_GE(cr, 1.0f);
    // The limit applies before rounding to a step, so the result may lie up to one step of √2
    // above 400.
    EXPECT_LE(cr, 400.0f * 1.42f);
  }
}

// An asset path is placed under "rbx/", and a web or id link is reduced to its digits. A path that
// climbs with "..", starts at the root or holds a backslash or line break gives an empty name, as
// does a number of 24 digits, which is too long for 64 bits.
TEST(Effects, PictureLinksStayInsideTheirFolder) {
  struct Case {
    const char* link;
    const char* name;
  } cases[] = {
      {"rbxasset://textures/particles/sparkles_main.dds", "rbx/textures/particles/sparkles_main.dds"},
      {"rbxasset://../secret", ""},
      {"rbxasset://a/../../b", ""},
      {"rbxasset:///etc/passwd", ""},
      {"rbxasset://a\\b", ""},
      {"rbxasset://a\nb", ""},
      {"rbxassetid://1234", "1234"},
      {"http://www.example.com/asset/?id=56", "56"},
      {"rbxassetid://123456789012345678901234", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fx::picture(c.link), c.name) << c.link;
  auto g = Effects::roblox(json{{"Texture", "rbxasset://../x"}});
  // A refused link leaves the emitter without a picture name, but the emitter is still made.
  EXPECT_EQ(g->look->pic, "");
}

TEST(Effects, TexturedLooksShowOnceTheirPictureArrives) {
  auto rs = std::make_unique<RenderServer>(std::make_unique<NullBackend>());
  // The picture loader is a shared hook, so the old one is kept here and put back at the end for
  // the other tests.
  auto saved = Effects::pictures;
  std::vector<std::pair<std::string, Effects::Done>> asked;
  // The callbacks are stored and not run, which lets the test choose the moment the picture
  // arrives.
  Effects::pictures = [&](const std::string& link, const Node*, Effects::Done done) {
    asked.emplace_back(link, std::move(done));
  };
  {
    // The inner scope destroys the tree and its emitter before the records for this render server
    // are forgotten.
    SceneTree st;
    auto* g = static_cast<Emitter*>(st.root()->add_child(
        Effects::roblox(json{{"Texture", "rbxasset://textures/spark.png"}, {"Rate", 50}})));
    g->step(0.5);
    g->upload(rs.get(), {});
    // A second upload while the picture is still on its way must not ask for it again.
    g->upload(rs.get(), {});
    ASSERT_EQ(asked.size(), 1u);  // asked once
    EXPECT_EQ(asked[0].first, "rbx/textures/spark.png");
    EXPECT_EQ(g->look->shown, 0.0f);
    TextureData d;
    d.width = d.height = 1;
    d.levels.push_back({255, 255, 255, 255});
    auto pic = std::make_shared<TextureAsset>(rs.get(), rs->texture_create(std::move(d)));
    TextureId id = pic->id;
    asked[0].second(pic);
    // Once the callback has run, the next upload is enough for the material to carry the texture
    // and the shown flag.
    g->upload(rs.get(), {});
    EXPECT_EQ(g->look->shown, 1.0f);
    EXPECT_EQ(std::get<TextureId>(rs->material_param(g->look->material, "pic")), id);
    EXPECT_EQ(std::get<float>(rs->material_param(g->look->material, "shown")), 1.0f);
  }
  Effects::pictures = saved;
  // This has to come before rs is destroyed at the end of the test, as it takes the render server.
  Effects::forget(rs.get());
}

TEST(Effects, FireAndSmokeBecomeEmitterProperties) {
  // The classic effects are first translated into ordinary emitter properties, which
  // Effects::roblox then builds like those of any other emitter. Heat 10 becomes a speed of 5 to
  // 8.
  json fire = Effects::classic("Fire", json{{"Heat", 10}});
  EXPECT_EQ(fx::pair(fire, "Speed", {}), (Float2{5, 8}));
  auto f = Effects::roblox(fire);
  EXPECT_EQ(f->fly->speed, (Float2{5, 8}));
  EXPECT_TRUE(f->look->additive);
  // Fire's light emission with a crowd above 30 draws the dense variant; at 30 or less the plain.
  json dense = fire;
  // Particles without speed pile up where they are born, and together with the high rate this
  // lifts the crowd above 30.
  dense["Speed"] = nr(0, 0);
  dense["Rate"] = 1000;
  auto d = Effects::roblox(dense);
  EXPECT_GT(d->look->crowd, 30);
  EXPECT_TRUE(d->look->dense);
  json thin = fire;
  thin["Rate"] = 1;
  auto t = Effects::roblox(thin);
  EXPECT_LE(t->look->crowd, 30);
  EXPECT_FALSE(t->look->dense);
  json smoke = Effects::classic("Smoke", json{{"RiseVelocity", 2}, {"Opacity", 0.25}});
  EXPECT_EQ(fx::pair(smoke, "Speed", {}), (Float2{2, 2.8f}));
  // Opacity is turned into its opposite: 0.25 becomes a transparency of 0.75.
  EXPECT_NEAR(fx::mixed(fx::numbers(smoke, "Transparency", 0), 0, 0), 0.75f, 1e-6);
}

TEST(Effects, ExplosionRadiusIsClamped) {
  SceneTree st;
  Node3D* holder = st.root()->add<Node3D>("Holder");
  // The radius is kept between 3 and 30, and NaN falls back to 4.
  for (auto [asked, drawn] : {std::pair{100.0f, 30.0f}, {1.0f, 3.0f}, {std::nanf(""), 4.0f}}) {
    Node3D* b = Effects::explosion({0, 0, 0}, *holder, asked);
    ASSERT_EQ(b->child_count(), 4u);
    auto* smoke = dynamic_cast<Emitter*>(b->child(0));
    ASSERT_NE(smoke, nullptr);
    // The smoke's top speed is 0.8 times the radius actually drawn, so an asked 100 gives 30 × 0.8
    // = 24. This shows the clamped radius without a separate field for it.
    EXPECT_NEAR(smoke->fly->speed.y, drawn * 0.8f, 1e-4) << asked;
    EXPECT_EQ(smoke->particles.size(), 25u);  // 0.96 of 26 at once
  }
  // Explosions and splashes free themselves when done.
  for (int i = 0; i < 400; ++i) st.frame(1.0 / 60);
  // The 400 frames last about 6.7 s, long enough for all three explosions to finish.
  EXPECT_EQ(holder->child_count(), 0u);
  Emitter* s = Effects::splash({}, *holder, 1000);
  EXPECT_EQ(s->n, 120);
  // The count is capped at 120, and NaN gives the default of 30 because it cannot be compared with
  // a limit.
  EXPECT_EQ(Effects::splash({}, *holder, std::nanf(""))->n, 30);
  for (int i = 0; i < 120; ++i) st.frame(1.0 / 60);
  EXPECT_EQ(holder->child_count(), 0u);
}

// ---- through the tree -------------------------------------------------------------------------

struct Place {
  // The scene is declared before the tree pointer because that pointer's initializer adds the tree
  // to it. The scene owns the tree, so t must not be deleted.
  SceneTree st;
  Tree_* t = st.root()->add<Tree_>();
  Place() {
    // Ids 3 and 4 are effects on a part in the workspace, while 6 is an emitter in storage, where
    // nothing is drawn.
    t->apply(json::parse(R"([
      ["new", 1, "Workspace", null, {}],
      ["new", 2, "Part", 1, {"Size": ["v3", 4, 1, 2]}],
      ["new", 3, "ParticleEmitter", 2, {"Rate": 5}],
      ["new", 4, "Fire", 2, {"Heat": 10}],
      ["new", 5, "ReplicatedStorage", null, {}],
      ["new", 6, "ParticleEmitter", 5, {}]
    ])"));
  }
  // Gives null when the instance has no node or the node is not an emitter. The id itself must
  // exist, since the result of get() is dereferenced unchecked.
  Emitter* emitter(Tree_::Id id) { return dynamic_cast<Emitter*>(t->get(id)->node); }
};

TEST(Effects, TheTreeMakesEmittersWhereTheyAreDrawn) {
  Place p;
  ASSERT_NE(p.emitter(3), nullptr);
  // The emitter takes over the Size of the part it sits on.
  EXPECT_EQ(p.emitter(3)->size, (Vec3{4, 1, 2}));
  EXPECT_EQ(p.emitter(3)->parent(), p.t->get(2)->node);
  ASSERT_NE(p.emitter(4), nullptr);
  EXPECT_EQ(p.t->get(6)->node, nullptr);  // nothing is drawn from storage
  // Changing Lifetime rebuilds the emitter; changing Color keeps it.
  Emitter* before = p.emitter(3);
  p.t->apply(json::parse(R"([["set", 3, "Color", ["c3", 1, 0, 0]]])"));
  EXPECT_EQ(p.emitter(3), before);
  p.t->apply(json::parse(R"([["set", 3, "Lifetime", ["nr", 1, 2]]])"));
  EXPECT_NE(p.emitter(3), before);
  // Of the range from 1 to 2, life holds the upper bound.
  EXPECT_FLOAT_EQ(p.emitter(3)->life, 2);
  // A Fire's Size rebuilds it; Enabled only stops it.
  Emitter* fire = p.emitter(4);
  p.t->apply(json::parse(R"([["set", 4, "Enabled", false]])"));
  EXPECT_EQ(p.emitter(4), fire);
  // A disabled fire keeps its node and stops emitting.
  EXPECT_FALSE(fire->emitting);
  p.t->apply(json::parse(R"([["set", 4, "Size", 8]])"));
  EXPECT_NE(p.emitter(4), fire);
}

TEST(Effects, BurstsReuseAtMostFourEmitters) {
  Place p;
  Emitter* g = p.emitter(3);
  struct Case {
    double count;
    int emitted;
  } counts[] = {{0, 1}, {500, 400}, {std::nan(""), 1}, {1e300, 400}, {-3, 1}};
  // Counts are held between 1 and 400, with zero, negative numbers and NaN all giving 1. The limit
  // has to apply before the conversion to an integer, since 1e300 fits in none.
  for (const Case& c : counts) {
    // Wiping first removes the burst of the previous row, so bursts[0] is the one just made.
    p.t->wipe(3);
    p.t->burst(3, c.count);
    ASSERT_EQ(g->bursts.size(), 1u);
    EXPECT_EQ(g->bursts[0]->particles.size(), std::size_t(c.emitted)) << c.count;
  }
  p.t->wipe(3);
  for (int i = 0; i < 5; ++i) p.t->burst(3, 10);
  EXPECT_EQ(g->bursts.size(), 4u);  // the fifth reused the oldest
  // The reused emitter also holds exactly 10, which shows that its old particles were dropped and
  // not added to.
  for (Emitter* b : g->bursts) EXPECT_EQ(b->particles.size(), 10u);
  // The clear op frees the bursts and restarts the main emitter.
  g->step(1);
  // One second at a rate of 5 gives the main emitter particles, so the emptiness checked after the
  // wipe means something.
  EXPECT_FALSE(g->particles.empty());
  p.t->wipe(3);
  EXPECT_TRUE(g->bursts.empty());
  EXPECT_TRUE(g->particles.empty());
  EXPECT_TRUE(g->emitting);
  // Ops on ids without an emitter do nothing.
  p.t->burst(6, 10);
  // Id 6 exists but has no node, while 99 is not in the tree at all; both have to be tolerated.
  p.t->burst(99, 10);
  p.t->wipe(99);
}

TEST(Effects, ExplosionsGoOffAtTheEndOfTheirFrame) {
  Place p;
  p.t->apply(json::parse(R"([
    ["new", 10, "Explosion", 1, {"Position": ["v3", 1, 2, 3], "BlastRadius": 100}],
    ["new", 11, "Explosion", 5, {}],
    ["new", 12, "Explosion", 1, {"Visible": false}]
  ])"));
  // Counts the explosion nodes by name among the tree's direct children, which is where they are
  // placed.
  auto blasts = [&] {
    int n = 0;
    for (const auto& c : p.t->children()) n += c->name() == "Explosion";
    return n;
  };
  // Applying the ops only queues the explosion; no node exists until the frame has run.
  EXPECT_EQ(blasts(), 0);
  p.st.frame(1.0 / 60);
  EXPECT_EQ(blasts(), 1);  // only the visible one in the workspace
}

}  // namespace
}  // namespace kiv

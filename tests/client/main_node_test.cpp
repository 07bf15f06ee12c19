#include "main_node.h"

#include <gtest/gtest.h>

#include "build_info.h"
#include "launch/account.h"
#include "phone.h"
#include "platform/config_file.h"

namespace kiv {
namespace {

OptionContext dev_build() {
  OptionContext c;
  c.version = "dev";
  c.default_server = "https://hub.example";
  c.control_available = true;  // a development build with the automation controller
  c.bridge_available = true;   // and the development bridge beside it
  return c;
}

TEST(Options, CommandLineRules) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      // A key followed by another key, or by nothing, reads "1".
      {{"--server", "--auto"}, {{"server", "1"}, {"auto", "1"}}},
      {{"--gfx"}, {{"gfx", "1"}}},
      // A key that is not in the table, and the value behind it, change nothing.
      {{"--bogus", "x", "--name", "ann"}, {{"name", "ann"}, {"server", "https://hub.example"}}},
      // A value that follows no key is ignored; a later setting wins.
      {{"stray", "--name", "a", "--name", "b"}, {{"name", "b"}}},
      // The hub wins over the server, whatever their order.
      {{"--hub", "http://h", "--server", "http://s"}, {{"server", "http://h"}, {"hub", "http://h"}}},
      {{"--server", "http://s", "--hub", "http://h"}, {{"server", "http://h"}}},
      // Defaults.
      {{}, {{"sim", "studio"}, {"auto", ""}, {"server", "https://hub.example"}}},
      // The engine's own options are no keys of the table.
      {{"--headless", "--quit-after", "2"}, {{"auto", ""}}},
  };
  for (auto& c : cases) {
    Options o = Main::read_options(nullptr, c.args, dev_build());
    for (auto& [k, v] : c.want)
      EXPECT_EQ(o[k], v) << k << " of case starting " << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(Options, PublishedBuildsAndMissingControllerForceSelfSimulation) {
  std::vector<std::string> args = {"--vm", "core",   "--walk", "sim",       "--sim",
                                   "none", "--demo", "d",      "--control", "9"};
  OptionContext published = dev_build();
  published.version = "abc1234";
  OptionContext no_controller = dev_build();
  no_controller.control_available = false;
  for (const OptionContext& ctx : {published, no_controller}) {
    Options o = Main::read_options(nullptr, args, ctx);
    EXPECT_EQ(o["sim"], "self");
    for (const char* k : {"walk", "demo", "control", "light"}) EXPECT_EQ(o[k], "") << k;
    // A development build keeps the script VM's mode without the controller; a published one never.
    EXPECT_EQ(o["vm"], ctx.version == "dev" ? "core" : "");
  }
  Options kept = Main::read_options(nullptr, args, dev_build());
  EXPECT_EQ(kept["vm"], "core");
  EXPECT_EQ(kept["sim"], "none");
  for (const char* k : {"walk", "demo", "control"}) EXPECT_NE(kept[k], "") << k;

  // Simulating through the development bridge needs the bridge beside the client; the other
  // development options stay without it.
  OptionContext no_bridge = dev_build();
  no_bridge.bridge_available = false;
  EXPECT_EQ(Main::read_options(nullptr, {}, no_bridge)["sim"], "self");
  EXPECT_EQ(Main::read_options(nullptr, {"--sim", "local"}, no_bridge)["sim"], "self");
  EXPECT_EQ(Main::read_options(nullptr, {"--sim", "none"}, no_bridge)["sim"], "none");
  EXPECT_EQ(Main::read_options(nullptr, {"--control", "9"}, no_bridge)["control"], "9");
  EXPECT_EQ(Main::read_options(nullptr, {"--sim", "local"}, dev_build())["sim"], "local");

  OptionContext phone = published;
  phone.mobile = true;
  phone.direct = true;
  EXPECT_EQ(Main::read_options(nullptr, {"--sim", "studio"}, phone)["sim"], "self");
}

TEST(Options, SettingsFileAndTheSavedLoopbackHub) {
  ConfigFile cfg;
  cfg.set("player", "name", std::string("zed"));
  cfg.set("player", "server", std::string("http://game.example:9000"));
  OptionContext ctx = dev_build();
  Options o = Main::read_options(&cfg, {}, ctx);
  EXPECT_EQ(o["name"], "zed");
  EXPECT_EQ(o["server"], "http://game.example:9000");
  EXPECT_EQ(Main::read_options(&cfg, {"--name", "cli"}, ctx)["name"], "cli");  // the command line wins
}

TEST(Phone, SavedLoopbackTestHubGivesWayToTheBuiltInDefault) {
  const std::string builtin(build::default_hub());
  for (const char* saved :
       {"127.0.0.1:7800", "http://127.0.0.1:7800/", " localhost:7800 ", "http://localhost:7800"})
    EXPECT_EQ(Phone::saved_server(saved, builtin), builtin) << saved;
  // Another packaged default, another port, or TLS: the saved address stands.
  EXPECT_EQ(Phone::saved_server("127.0.0.1:7800", "http://other"), "127.0.0.1:7800");
  EXPECT_EQ(Phone::saved_server("127.0.0.1:7801", builtin), "127.0.0.1:7801");
  EXPECT_EQ(Phone::saved_server("https://127.0.0.1:7800", builtin), "https://127.0.0.1:7800");
}

TEST(Account, CleanNormalisesAnAddress) {
  EXPECT_EQ(Account::clean("  example.com/ "), "http://example.com");
  EXPECT_EQ(Account::clean("https://a.b//"), "https://a.b/");  // only one trailing slash goes
  EXPECT_EQ(Account::clean("http://x"), "http://x");
}

EntPtr ent(int id, std::string kind, Vec3 at, int ctl = 0) {
  auto e = std::make_shared<Ent>();
  e->id = id;
  e->kind = std::move(kind);
  e->ctl = ctl;
  e->cur.v[0] = at.x;
  e->cur.v[1] = at.y;
  e->cur.v[2] = at.z;
  return e;
}

TEST(Main, NearCarAndTheOwnRows) {
  Main m({});
  EXPECT_EQ(m.near_car(), nullptr);  // no own character
  m.you = 7;
  m.players = {{7, 1, 0, "me", std::nullopt, 100}, {8, 2, 0, "them", 555, 100}};
  m.ents[1] = ent(1, "char", {0, 0, 0});
  m.ents[5] = ent(5, "car", {15, 0, 0});  // exactly 15 away: not near
  EXPECT_EQ(m.near_car(), nullptr);
  m.ents[6] = ent(6, "car", {0, 14.9f, 0}, /*ctl=*/8);  // someone drives it
  EXPECT_EQ(m.near_car(), nullptr);
  m.ents[9] = ent(9, "car", {0, 0, 10});
  m.ents[10] = ent(10, "car", {10, 0, 0});  // as near, met later: the first stays
  ASSERT_NE(m.near_car(), nullptr);
  EXPECT_EQ(m.near_car()->id, 9);
  EXPECT_EQ(m.uid(), 7);  // no uid: the player id stands for it
  m.players[0].car = 9;
  EXPECT_EQ(m.my_car()->id, 9);
  EXPECT_EQ(m.near_car(), nullptr);  // already driving

  Ent other;
  other.owner = 7;
  EXPECT_TRUE(m.mine(other));
  m.you = 0;
  other.owner = 0;
  EXPECT_FALSE(m.mine(other));
}

TEST(Main, HeldNeedsFocus) {
  Main m({});
  m.pressed_keys.insert(37);
  EXPECT_EQ(m.held(37), 1.0);
  EXPECT_EQ(m.held(38), 0.0);
  m.here = false;
  EXPECT_EQ(m.held(37), 0.0);
}

}  // namespace
}  // namespace kiv

// The whole client with a remote script VM, played by kiv-testserver from the sample place's
// scenario over a real loopback session: the scenario's part appears and moves, its acts show a
// notification and fetch an animation for the scripts, remote events go up in their order, every
// frame sends its calls, and leaving says "close".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/ui.h"
#include "core/words.h"
#include "main_node.h"
#include "keys.h"
#include "place/game_vm.h"
#include "place/prompts.h"
#include "place/shop.h"
#include "place/shop_picture.h"
#include "platform/image.h"
#include "platform/button.h"
#include "platform/label.h"
#include "platform/ui_event.h"
#include "platform/log.h"
#include "platform/task.h"
#include "platform/temp_dir.h"
#include "scene/tree_.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class VmE2e : public JoinedClient {};

// Index of the first printed line that begins with `prefix`, or -1.
int first_line(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return int(i);
  return -1;
}

// Whether a "vm calls" line names `call` among the calls of one frame.
bool any_call(const std::vector<std::string>& lines, const std::string& call) {
  for (const auto& line : lines)
    if (line.rfind("vm calls", 0) == 0 && (line + " ").find(" " + call + " ") != std::string::npos) return true;
  return false;
}

TEST_F(VmE2e, ScenarioActsOnTheClient) {
  std::mutex notes_mutex;  // guards notes
  std::vector<std::string> notes;
  int hook = log::add_hook([&](log::Level, std::string_view line) {
    if (line.rfind("NOTE ", 0) == 0) {
      std::lock_guard lock(notes_mutex);
      notes.emplace_back(line);
    }
  });

  TestServer server({"--vm"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--vm", "remote"});
  constexpr Tree_::Id MOVER = 70000001;

  // The scripts boot at the server's first "dm" and their part comes into the tree.
  ASSERT_TRUE(frames_until([&] { return m->dm && m->dm->get(MOVER); }, 20s));
  EXPECT_TRUE(server.wait_line("vm boot"));
  ASSERT_NE(m->vm, nullptr);
  EXPECT_EQ(m->vm->mode, "remote");
  EXPECT_TRUE(m->vm->on);
  Tree_::N* part = m->dm->get(MOVER);
  EXPECT_EQ(part->cls, "Part");
  ASSERT_NE(part->node, nullptr);
  float was = part->node->position().x;

  // It moves every frame: the pivot follows the scripts' moves, sliding toward each new place.
  ASSERT_TRUE(frames_until([&] { return m->dm->get(MOVER)->node->position().x > was + 0.2f; }, 10s));
  part = m->dm->get(MOVER);
  EXPECT_EQ(part->to.origin, Tree_::cf(part->p["CFrame"]).origin);
  const float x = part->node->position().x;
  EXPECT_GE(x, std::min(part->from.origin.x, part->to.origin.x) - 1e-4f);
  EXPECT_LE(x, std::max(part->from.origin.x, part->to.origin.x) + 1e-4f);
  EXPECT_FLOAT_EQ(part->node->position().y, 6);

  // The remote events: "an", "rm", "rf", "rr" in that order, though the scenario lists them
  // otherwise; the server's own remote event reached the scripts in a frame's calls.
  ASSERT_TRUE(server.wait_line("recv rr", 10s));
  // Keep the client's frames going until a frame's calls carry it (other calls may share it).
  ASSERT_TRUE(frames_until([&] { return any_call(server.lines(), "remote:70000002"); }, 10s));
  auto lines = server.lines();
  int an = first_line(lines, "recv an"), rm = first_line(lines, "recv rm"), rf = first_line(lines, "recv rf"),
      rr = first_line(lines, "recv rr");
  EXPECT_GE(an, 0);
  EXPECT_LT(an, rm);
  EXPECT_LT(rm, rf);
  EXPECT_LT(rf, rr);
  // Every frame carries the three frame calls at its end.
  int steady = 0;
  for (auto& l : lines)
    if (l.rfind("vm calls", 0) == 0 && l.size() >= 18 &&
        l.compare(l.size() - 18, 18, " render step after") == 0)
      ++steady;
  EXPECT_GE(steady, 2);

  // Its act "animation" fetched the server's animation file and handed it to the scripts.
  EXPECT_TRUE(frames_until([&] { return any_call(server.lines(), "animation"); }, 10s));

  // The scenario's act showed a notification.
  {
    std::lock_guard lock(notes_mutex);
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "NOTE Remote scripts: The place's scripts run on the test server"),
              notes.end());
  }

  // The scenario's bell has a prompt beside the spawn: its card shows, E fires it, and both the
  // server and the scripts hear of it.
  constexpr Tree_::Id BELL = 70000011;
  ASSERT_NE(m->prompts, nullptr);
  ASSERT_TRUE(frames_until(
      [&] {
        auto it = m->prompts->shown.find(BELL);
        return it != m->prompts->shown.end() && !it->second.going && it->second.drawn;
      },
      10s));
  EXPECT_EQ(m->prompts->shown.at(BELL).d["action"], "Ring");
  m->input(UiEvent::key_press(0, Keys::E));
  EXPECT_TRUE(server.wait_line("recv prompt", 5s));
  EXPECT_TRUE(frames_until(
      [&] {
        for (auto& l : server.lines())
          if (l.rfind("vm calls", 0) == 0 && l.find(" prompt:fire") != std::string::npos) return true;
        return false;
      },
      5s));

  // Leaving tells the remote side, before the socket closes.
  spawn(m->home(), m);
  EXPECT_TRUE(frames_until(
      [&] {
        auto l = server.lines();
        return first_line(l, "vm close") >= 0;
      },
      5s));
  log::remove_hook(hook);
}

TEST_F(VmE2e, AnActThatLeavesEndsTheGameAndTheRestIsNotTaken) {
  // The sample place with a scenario of its own: a leave, then an act that must not run.
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  std::ofstream(place / "leave.json") << R"({"boot": {}, "at": {"3": {"act": [
      ["leave", "The scripts sent you home"], ["reset"]]}}})";
  TestServer server({"--place", place.path().string(), "--vm", "leave.json"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--vm", "remote"});
  ASSERT_TRUE(frames_until([&] { return m->ui && m->ui->last_error == "The scripts sent you home"; }, 20s));
  EXPECT_TRUE(frames_until([&] { return first_line(server.lines(), "vm close") >= 0; }, 5s));
  EXPECT_EQ(first_line(server.lines(), "recv reset"), -1);
}

TEST_F(VmE2e, ThePurchaseCardWalksFromBuyToYoursNow) {
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  std::ofstream(place / "shop.json") << R"({"boot": {}, "shop": {"frame": 3, "offer":
      {"n": 7, "name": "Lantern", "text": "Lights the way", "owned": false, "sale": true,
       "price": 1200, "fail": false, "icon": "rbxthumb://type=Asset&id=5"}}})";
  // The item's thumbnail, as the server serves thumbnails: a 20 × 10 picture.
  fs::create_directories(place / "asset/thumb/Asset/5");
  {
    Image thumb{20, 10, 4, std::vector<std::uint8_t>(20 * 10 * 4, 180)};
    auto png = ImageCodec::encode_png(thumb);
    std::ofstream(place / "asset/thumb/Asset/5/150", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  TestServer server({"--place", place.path().string(), "--vm", "shop.json"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--vm", "remote"});
  ASSERT_TRUE(frames_until([&] { return m->vm && m->vm->shop() && m->vm->shop()->open(); }, 20s));
  Purchase* card = m->vm->shop();
  EXPECT_EQ(card->price->text, "1,200 Robux");
  // The thumbnail replaces the bag icon once it has come and been decoded.
  ASSERT_TRUE(frames_until([&] { return bool(card->picture); }, 5s));
  EXPECT_EQ(card->picture.size, (Vec2{20, 10}));
  EXPECT_EQ(card->pic->texture.image, card->picture.image);
  EXPECT_EQ(card->buy->text, "Buy");
  EXPECT_TRUE(m->ui->blocking());  // no game input, no prompts, while it shows
  card->buy->clicked.emit();
  EXPECT_EQ(card->buy->text, "Buying");
  ASSERT_TRUE(frames_until(
      [&] {
        for (auto& l : server.lines())
          if (l.rfind("vm calls", 0) == 0 && l.find(" shop:buy") != std::string::npos) return true;
        return false;
      },
      5s));
  ASSERT_TRUE(frames_until([&] { return card->price->text == "Yours now"; }, 5s));
  EXPECT_TRUE(frames_until([&] { return !card->open(); }, 5s));
  EXPECT_FALSE(m->ui->blocking());
}

TEST_F(VmE2e, ScriptWalkingGoesUpAsTheOwnState) {
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  std::ofstream(place / "walk.json")
      << R"({"boot": {}, "walk": {"from": 3, "to": 400, "at": [2, 3, 2], "by": [0, 0, -0.1]}})";
  TestServer server({"--place", place.path().string(), "--vm", "walk.json"});
  ASSERT_TRUE(server.started());
  // The scenario walks the own character, so the server leaves that character to the client.
  Main* m = start(server, {"--vm", "remote"});
  ASSERT_TRUE(frames_until([&] { return m->vm && m->vm->walks(); }, 20s));
  // The own character is drawn where the scripts walk it, and its state goes to the server as
  // the own-state uplink.
  ASSERT_TRUE(frames_until([&] { return m->me() && m->me()->cur.v[0] > 1.5; }, 5s));
  EXPECT_NEAR(m->me()->cur.v[0], 2, 1e-3);
  EXPECT_TRUE(frames_until([&] { return first_line(server.lines(), "recv st") >= 0; }, 5s));
  // And on along the scripts' path. Under load the state can reach the server in the very frame
  // the walk begins, so the step is waited for rather than read at once.
  EXPECT_TRUE(frames_until([&] { return m->me() && m->me()->cur.v[2] < 2; }, 5s));
}

TEST(VmScenario, TheServerRefusesAMissingOrBrokenScenario) {
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  std::ofstream(place / "broken.json") << "[1, 2";
  for (const char* file : {"broken.json", "absent.json", "../sample/vm.json"}) {
    TestServer server({"--place", place.path().string(), "--vm", file});
    EXPECT_FALSE(server.started()) << file;
  }
}

TEST_F(VmE2e, APlaceWithScriptsNeedsTheBuiltInEngine) {
  // The sample place, its status naming a script VM mode.
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  std::ofstream(place / "status.json", std::ios::trunc)
      << R"({"version": "dev", "phys": false, "files": "sample-1", "job": "local-sample", "vm": "core"})";
  TestServer server({"--place", place.path().string()});
  ASSERT_TRUE(server.started());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      // The status opens a "core" host, which has no library here.
      {{}, "The library for client scripts is missing on this computer (DEVELOPERS.md)"},
      {{"--vm", "remote"},
       "This map needs the built-in script engine. Start Kiv with --vm core or leave out --vm."},
  };
  for (auto& c : cases) {
    Main* m = start(server, c.args);
    ASSERT_TRUE(frames_until([&] { return m->ui && !m->ui->last_error.empty(); }, 20s)) << c.error;
    EXPECT_EQ(m->ui->last_error, c.error);
    EXPECT_FALSE(m->hello);
  }
}

// A script VM mode that is not a text is a broken status: the join refuses it as unreadable
// rather than asking for another engine.
TEST_F(VmE2e, AStatusWhoseVmIsNotATextIsRefused) {
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  for (const char* vm : {"5", "null", "{\"mode\": \"core\"}"}) {
    std::ofstream(place / "status.json", std::ios::trunc)
        << R"({"version": "dev", "phys": false, "files": "sample-1", "job": "local-sample", "vm": )" << vm
        << "}";
    TestServer server({"--place", place.path().string()});
    ASSERT_TRUE(server.started());
    Main* m = start(server, {"--vm", "remote"});
    ASSERT_TRUE(frames_until([&] { return m->ui && !m->ui->last_error.empty(); }, 20s)) << vm;
    EXPECT_EQ(m->ui->last_error, Words::say("No server at %s", {server.url()})) << vm;
    EXPECT_FALSE(m->hello);
  }
}

}  // namespace
}  // namespace kiv

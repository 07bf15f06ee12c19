// The Script profiler panel on the client side, through the in-process stand-in VM's profiler:
// starting and stopping, the live and timed refreshes on a fake clock, failures that keep the last
// report, the views' cells, the side switch and the export file.
#include "dev/prof_funcs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "dev/dev_host.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "platform/files.h"
#include "platform/scene_tree.h"
#include "support/stand_in_prof.h"
#include "support/stand_in_vm.h"

namespace kiv {
namespace {

using nlohmann::json;

// All rigs in this process share this clock and nothing resets it, so tests may rely only on
// elapsed time, not on its absolute value.
double fake_ms = 1000;

// Builds a small scene around the panel and drives it by hand. The tree owns the nodes, and the
// raw pointers only look into it. With `with_vm` false, `vm` stays null and the client side has
// nothing to ask.
struct ProfRig {
  SceneTree tree;
  Main* main = nullptr;
  DevHost* dev = nullptr;
  ScriptProf* panel = nullptr;
  StandInVm* vm = nullptr;
  StandInProf prof;
  ProfRig(bool with_vm = true) {
    main = static_cast<Main*>(tree.root()->add_child(std::make_unique<Main>(std::vector<std::string>{})));
    if (with_vm) {
      auto* host = main->add<GameVm>();
      main->vm = host;
      host->mode = "core";
      auto made = std::make_unique<StandInVm>();
      // The pointer is taken before ownership moves to the host, so tests can still read the
      // recorded calls and swap the profiler.
      vm = made.get();
      // The callback holds `this`, so a rig must stay where it was built. It answers with a JSON
      // string holding the report's text, not with a parsed object.
      vm->profiler = [this](std::string_view c) { return json(prof.prof(c)); };
      host->vm = std::move(made);
    }
    dev = static_cast<DevHost*>(tree.root()->add_child(std::make_unique<DevHost>()));
    dev->main = main;
    panel = static_cast<ScriptProf*>(tree.root()->add_child(std::make_unique<ScriptProf>()));
    panel->dev = dev;
    panel->clock = [] { return fake_ms; };
    panel->start();
  }
  ~ProfRig() {
    // This body runs before the tree is destroyed, so Main no longer points at its GameVm child
    // while the nodes go.
    if (main) main->vm = nullptr;
  }
  // Runs a panel task to its end by stepping frames, at most 50. A task that never finishes also
  // reads as false, so tests that expect false check `bad` as well.
  bool run(Task<bool> task) {
    std::optional<bool> out;
    // The lambda captures nothing because its closure dies with this statement while the coroutine
    // may still wait; parameters live on in the coroutine's frame.
    spawn([](Task<bool> t, std::optional<bool>* o) -> Task<void> { *o = co_await std::move(t); }(
                                                       std::move(task), &out));
    for (int i = 0; i < 50 && !out; ++i) tree.frame(1.0 / 60);
    return out.value_or(false);
  }
  // Moves the fake clock by one second, ticks the panel once, then steps three frames so that a
  // request begun by the tick can be answered. `run` leaves the clock alone, so recorded time
  // grows only here.
  void second() {
    fake_ms += 1000;
    panel->tick(1.0);
    for (int i = 0; i < 3; ++i) tree.frame(1.0 / 60);
  }
};

TEST(ScriptProfPanel, ClientProfileThroughTheInProcessVm) {
  ProfRig rig;
  ScriptProf& p = *rig.panel;
  EXPECT_EQ(p.summary()["why"], "nothing recorded");
  ASSERT_TRUE(rig.run(p.go("client", "measure")));
  EXPECT_TRUE(p.recording("client"));
  EXPECT_EQ(rig.vm->of("prof").front(), json::array({"start measure"}));
  ASSERT_TRUE(rig.run(p.stop("client")));
  EXPECT_FALSE(p.recording("client"));
  ASSERT_TRUE(p.data.ok());
  // The sum is in microseconds: 4000 shows as 4.00 ms in the cells below, and over 1.0 s as 4.0
  // ms/s in the summary.
  EXPECT_EQ(p.data.sum, 4000);
  // The call graph opens the categories: the category and the script's top rows show.
  ASSERT_EQ(p.rows_shown(), 2);
  EXPECT_EQ(p.cells(0), (std::vector<std::string>{"- Scripts", "4.00", "0.00", "100.0", "4.000", "0", ""}));
  EXPECT_EQ(p.cells(1)[0], "  + (script)  Hello");
  p.show_view("flat");
  // The figures hang together: 2.50 of 4.00 ms is 62.5 percent, and 2.70 ms over 5 calls is 540.00
  // µs a call.
  EXPECT_EQ(p.cells(0), (std::vector<std::string>{"greet", StandInProf::SCRIPT, "4", "2.70", "2.50", "62.5",
                                                  "2.700", "5", "540.00"}));
  p.show_view("scripts");
  EXPECT_EQ(p.cells(0),
            (std::vector<std::string>{StandInProf::SCRIPT, "4.00", "3.00", "100.0", "4.000", "6"}));
  EXPECT_EQ(p.summary(1)["about"],
            "client, 1.0 s, scripts 4.0 ms/s, garbage collection 0.1 ms/s, every call measured");

  const std::string path = p.save();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::path(path).parent_path(), Files::user_dir() / "profiles");
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("functions-client-", 0), 0u);
  std::ifstream in(path);
  // Parsing without exceptions turns a broken file into a discarded value, which the next check
  // reports as a plain failure.
  const json back = json::parse(in, nullptr, false);
  ASSERT_TRUE(back.is_object());
  EXPECT_EQ(back["Version"], 2);
  EXPECT_EQ(rig.dev->toast_text(), "Saved: " + path);
}

TEST(ScriptProfPanel, SampledCallsStayBlankAndLiveRefreshPollsOnlyTheShownSide) {
  ProfRig rig;
  ScriptProf& p = *rig.panel;
  p.live = true;
  // Zero turns the timed stop off.
  p.length = 0;
  ASSERT_TRUE(rig.run(p.go("client", "sample 1000")));
  rig.second();
  EXPECT_TRUE(p.recording("client")) << "until stopped";
  // One call for the start and one for the report that the live tick asked for.
  EXPECT_EQ(rig.vm->of("prof").size(), 2u);
  EXPECT_EQ(rig.vm->of("prof").back(), json::array({"report"}));
  ASSERT_TRUE(p.data.ok());
  EXPECT_EQ(p.cells(0)[5], "") << "no calls for a sampled profile";
  p.show_view("flat");
  // Cells 7 and 8 hold the call count and the time per call, which samples cannot tell.
  EXPECT_EQ(p.cells(0)[7], "");
  EXPECT_EQ(p.cells(0)[8], "");
  // Another side shown: the client's recording is not polled.
  p.press("server");
  rig.second();
  EXPECT_EQ(rig.vm->of("prof").size(), 2u);
  p.press("client");
  ASSERT_TRUE(rig.run(p.stop("client")));
}

TEST(ScriptProfPanel, ATimedRecordingStopsItselfAfterItsLength) {
  ProfRig rig;
  ScriptProf& p = *rig.panel;
  p.length = 5;
  ASSERT_TRUE(rig.run(p.go("client", "sample 1000")));
  // Four seconds stay below the length of 5; the next one reaches it, and its three frames let the
  // stop finish.
  for (int i = 0; i < 4; ++i) rig.second();
  EXPECT_TRUE(p.recording("client"));
  EXPECT_EQ(p.note(), "recording client: 4 s of 5");
  rig.second();
  EXPECT_FALSE(p.recording("client"));
  EXPECT_TRUE(p.data.ok());
}

TEST(ScriptProfPanel, FailuresSetTheTextAndKeepTheLastReport) {
  {
    ProfRig rig(false);
    EXPECT_FALSE(rig.run(rig.panel->go("client", "measure")));
    EXPECT_EQ(rig.panel->bad, ScriptProf::NO_CLIENT);
    EXPECT_FALSE(rig.panel->recording("client"));
    EXPECT_EQ(rig.panel->summary()["why"], ScriptProf::NO_CLIENT);
  }
  ProfRig rig;
  ScriptProf& p = *rig.panel;
  ASSERT_TRUE(rig.run(p.go("client", "measure")));
  EXPECT_FALSE(rig.run(p.go("client", "measure"))) << "the VM refuses a second start";
  EXPECT_EQ(p.bad, "a profile is already running");
  // The refused second start left the first recording running, so this stop still succeeds.
  ASSERT_TRUE(rig.run(p.stop("client")));
  // A stop with nothing running: the VM's text, the side idle, the report kept.
  EXPECT_FALSE(rig.run(p.stop("client")));
  EXPECT_EQ(p.bad, "no profile is running");
  EXPECT_TRUE(p.reports.count("client"));
  // A malformed report is refused with its reason and changes nothing.
  ASSERT_TRUE(rig.run(p.go("client", "measure")));
  rig.vm->profiler = [](std::string_view) {
    // The second node names 5 as its parent, but the list has only nodes 0 and 1.
    return json(R"({"nodes": [[0,0,0,0],[5,0,1,1]], "funcs": []})");
  };
  EXPECT_FALSE(rig.run(p.stop("client")));
  EXPECT_NE(p.bad.find("parent"), std::string::npos) << p.bad;
  // Still the sum from the last good stop.
  EXPECT_EQ(p.data.sum, 4000);
  // An unreadable text is no answer.
  rig.vm->profiler = [](std::string_view) { return json("{not json"); };
  EXPECT_FALSE(rig.run(p.stop("client")));
  EXPECT_EQ(p.bad, "no answer");
  // Switching the side clears the failure and shows the start hint.
  p.press("server");
  EXPECT_EQ(p.bad, "");
  // `data` follows the shown side, and the server has no report here.
  EXPECT_FALSE(p.data.ok());
}

TEST(ScriptProfPanel, ButtonsStepAndWrap) {
  ProfRig rig;
  ScriptProf& p = *rig.panel;
  EXPECT_EQ(p.length, 10);
  // Five presses go once round the lengths and end at the initial 10.
  for (int want : {60, 300, 0, 5, 10}) {
    p.press("length");
    EXPECT_EQ(p.length, want);
  }
  for (int want : {1, 2, 0}) {
    p.press("mode");
    EXPECT_EQ(p.mode, want);
  }
  p.press("live");
  EXPECT_TRUE(p.live);
}

}  // namespace
}  // namespace kiv

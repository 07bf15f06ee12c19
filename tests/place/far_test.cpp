// The remote VM proxy: what it sends, how it merges what comes back, and the caps on what the
// network may hand it in one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main_node.h"
#include "place/game_vm.h"
#include "place/game_vm_far.h"
#include "platform/log.h"
#include "scene/tree_.h"
#include "support/stand_in_vm.h"

namespace kiv {
namespace {

using json = nlohmann::json;

class Far : public ::testing::Test {
 protected:
  void SetUp() override {
    main.dm = &tree;
    host = GameVm::open(&main, "remote");
    host->to_server = [this](const json& m) { sent.push_back(m); };
    host->loading = [] { return false; };
  }
  GameVm::Far& far() { return *static_cast<GameVm::Far*>(host->vm.get()); }

  Tree_ tree;
  Main main{{}};
  GameVm* host = nullptr;
  std::vector<json> sent;
};

TEST_F(Far, BootsAndSendsTheFrameCallsEvenWithNoNews) {
  host->hear({{"t", "dm"}, {"ops", json::array()}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["t"], "vm");
  ASSERT_TRUE(sent[0]["boot"].is_array());
  EXPECT_EQ(sent[0]["boot"][0], "client");
  EXPECT_EQ(sent[0]["boot"].size(), 4u);  // no start texts, no callback
  EXPECT_EQ(host->room, 0);

  host->frame(0.5);
  ASSERT_EQ(sent.size(), 2u);
  const json& calls = sent[1]["calls"];
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0][0], "input");
  EXPECT_EQ(calls[1][0], "apply");
  EXPECT_EQ(calls[2], json::array({"start"}));
  EXPECT_EQ(calls[3], json::array({"render", 0.5}));
  EXPECT_EQ(calls[4], json::array({"step", 0.5}));
  EXPECT_EQ(calls[5], json::array({"after", 0.5}));

  // A frame with nothing queued still sends its three frame calls.
  host->frame(0.25);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["calls"], json::parse(R"([["render",0.25],["step",0.25],["after",0.25]])"));

  // Leaving says so.
  host->exit_tree();
  EXPECT_EQ(sent.back(), json({{"t", "vm"}, {"close", true}}));
}

TEST_F(Far, OutRecordsMergeInArrivalOrderAndUnknownKeysAreIgnored) {
  host->hear({{"t", "dm"}, {"ops", json::array()}});
  host->frame(0.016);
  sent.clear();
  json op1 = json::array({"new", 20, "Part", nullptr, json::object()});
  json op2 = json::array({"new", 21, "Part", nullptr, json::object()});
  host->hear_far({{"t", "vm"}, {"out", {{"ops", {op1}}, {"rm", {{0, 5, {1}}}}, {"secret", {1, 2}}}}});
  host->hear_far({{"t", "vm"}, {"out", {{"ops", {op2}}, {"rm", {{0, 6, {2}}}}, {"moves", "not a list"}}}});
  // Applied at the end of the next frame, after that frame's calls went.
  EXPECT_EQ(tree.get(20), nullptr);
  json out = far().got;
  EXPECT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].contains("secret"));
  host->frame(0.016);
  ASSERT_NE(tree.get(20), nullptr);
  ASSERT_NE(tree.get(21), nullptr);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["t"], "vm");
  EXPECT_EQ(sent[1], json({{"t", "rm"}, {"id", 5}, {"a", {1}}}));
  EXPECT_EQ(sent[2], json({{"t", "rm"}, {"id", 6}, {"a", {2}}}));
}

TEST_F(Far, ActsAndLogsActAtOnceWithinTheirCaps) {
  host->hear({{"t", "dm"}, {"ops", json::array()}});
  int id = 0;
  std::vector<std::string> lines;
  std::mutex lines_mutex;  // guards lines
  id = log::add_hook([&](log::Level, std::string_view s) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(s);
  });
  json acts = json::array();
  for (int i = 0; i < GameVm::Far::MOST_ACTS + 10; ++i) acts.push_back({"reset"});
  acts.push_back(42);  // not an act
  json logs = json::array({{"info", "remote says hi"}, {"info"}, {"warn", 3}});
  host->hear_far({{"t", "vm"}, {"act", acts}, {"log", logs}});
  log::remove_hook(id);
  EXPECT_EQ(sent.size(), 1u + GameVm::Far::MOST_ACTS);  // the boot, then one "reset" per act taken
  auto has = [&](std::string_view part) {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("SCRIPTS remote says hi"));
  EXPECT_TRUE(has("than a frame takes"));
  // The caps start again with the next frame.
  host->frame(0.016);
  sent.clear();
  host->hear_far({{"t", "vm"}, {"act", {{"reset"}}}});
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Far, MalformedMessagesAndActArgumentsAreSkipped) {
  host->hear({{"t", "dm"}, {"ops", json::array()}});
  host->frame(0.016);
  sent.clear();
  for (const char* text : {R"({"log": 5})", R"({"log": [[], [1], ["info"], ["info", 2, 3]]})",
                           R"({"act": 5})", R"({"act": [[], [5], {"x": 1}]})", R"({"out": []})",
                           R"({"out": {"ops": 5, "moves": {"a": 1}, "rm": "x"}})", R"([1, 2])", "null"})
    host->hear_far(json::parse(text));
  // Every act with no arguments and with arguments of the wrong kinds.
  for (const char* name :
       {"mouse", "camera",        "walk",    "sits",    "notify",  "equip", "activate", "animation",
        "sound", "defaultSounds", "textbox", "coregui", "chatter", "chat",  "chatlook", "chathints",
        "core",  "bubble",        "prompt",  "shop",    "unseat",  "pedals"})
    for (const char* args :
         {"[]", R"([null, null, null])", R"([{"a": 1}, [2], "three"])", R"([1e308, -1, true])"})
      host->act(name, json::parse(args));
  host->frame(0.016);
  // Only the acts whose arguments fit went out: "unseat" each time and "pedals" for the two
  // numbers; 1e308 is no instance id.
  std::vector<std::string> kinds;
  for (auto& m : sent)
    if (m["t"] != "vm") kinds.push_back(m["t"]);
  std::vector<std::string> want = {"leave", "leave", "leave", "leave", "pedals"};
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, want);
  EXPECT_TRUE(host->why.empty());
  EXPECT_NE(host->vm, nullptr);
}

TEST(FarIgnored, AVmMessageWhileTheNativeVmRunsIsDropped) {
  InstalledStandIn installed;
  Tree_ tree;
  Main main{{}};
  main.dm = &tree;
  GameVm* h = GameVm::open(&main, "core");
  h->hear({{"t", "dm"}, {"ops", json::array()}});
  h->hear_far({{"t", "vm"}, {"act", {{"chatter"}}}, {"out", {{"ops", {{"new", 9, "Part", nullptr, {}}}}}}});
  EXPECT_FALSE(h->chats);
  h->frame(0.016);
  EXPECT_EQ(tree.get(9), nullptr);
}

}  // namespace
}  // namespace kiv

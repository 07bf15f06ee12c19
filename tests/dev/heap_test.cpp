// The Memory panel on the client side, through the in-process stand-in VM's heap: the views'
// rows, growth against the compared snapshot, the twelve-snapshot window and the compare button,
// search and sort, and snapshots refused with a reason.
#include "dev/heap.h"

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

struct HeapRig {
  SceneTree tree;
  Main* main = nullptr;
  DevHost* dev = nullptr;
  HeapPanel* panel = nullptr;
  StandInVm* vm = nullptr;
  HeapRig() {
    main = static_cast<Main*>(tree.root()->add_child(std::make_unique<Main>(std::vector<std::string>{})));
    auto* host = main->add<GameVm>();
    main->vm = host;
    host->mode = "core";
    auto made = std::make_unique<StandInVm>();
    vm = made.get();
    // The raw pointer is taken before this move and stays good after it, since only the ownership
    // changes hands, not the object's address.
    host->vm = std::move(made);
    dev = static_cast<DevHost*>(tree.root()->add_child(std::make_unique<DevHost>()));
    dev->main = main;
    panel = static_cast<HeapPanel*>(tree.root()->add_child(std::make_unique<HeapPanel>()));
    panel->dev = dev;
    panel->start();
  }
  // This body runs before the members are destroyed, so main no longer points at its GameVm child
  // while the tree is torn down.
  ~HeapRig() { main->vm = nullptr; }
  // One snapshot whose heap is the stand-in's, changed by `edit`.
  bool shot(const std::function<void(json&)>& edit = nullptr) {
    json heap = json::parse(StandInProf::heap());
    if (edit) edit(heap);
    vm->answers["heap"].push_back(heap.dump());
    std::optional<bool> out;
    // The lambda captures nothing and takes its pointers as parameters: parameters are copied into
    // the coroutine frame, while captures would die with the temporary closure at the first
    // suspension.
    spawn([](HeapPanel* p, std::optional<bool>* o) -> Task<void> { *o = co_await p->shot("client"); }(panel,
                                                                                                      &out));
    for (int i = 0; i < 20 && !out; ++i) tree.frame(1.0 / 60);
    return out.value_or(false);
  }
  std::vector<std::string> column(int c) const {
    std::vector<std::string> out;
    for (const auto& r : panel->rows) out.push_back(r.cells[std::size_t(c)].text);
    return out;
  }
};

TEST(HeapPanel, ViewsOfOneSnapshot) {
  HeapRig rig;
  HeapPanel& p = *rig.panel;
  ASSERT_TRUE(rig.shot());
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].cells[0].text, StandInProf::SCRIPT);
  EXPECT_EQ(p.rows[0].cells[2].text, "") << "one snapshot: no growth";
  p.show_view("engine");
  // show_view() rebuilds the rows itself, so the column can be read straight after it.
  EXPECT_EQ(rig.column(0), (std::vector<std::string>{"(nobody's)", "(nobody's)"}));
  p.show_view("instance");
  EXPECT_EQ(rig.column(0), (std::vector<std::string>{"Part"}));
  EXPECT_EQ(rig.column(1), (std::vector<std::string>{"3"}));
  p.show_view("functions");
  EXPECT_EQ(rig.column(0), (std::vector<std::string>{"greet"}));
  EXPECT_EQ(rig.column(1), (std::vector<std::string>{StandInProf::SCRIPT})) << "the leading = goes";
  p.show_view("types");
  EXPECT_EQ(rig.column(0),
            (std::vector<std::string>{"table", "function", "string", "debug.setmemorycategory: Combat"}))
      << "the default category is left out";
  // The program view keeps its own order under its default sort, and reorders under another.
  p.show_view("program");
  ASSERT_GE(p.rows.size(), 6u);
  EXPECT_EQ(p.rows[0].cells[0].text, "Program, without the scripts");
  EXPECT_EQ(p.rows[1].cells[0].text, "  Nodes");
  p.fill();
  const std::string note = p.summary()["about"];
  // Only the start is compared, because the time taken differs from run to run. A KB is 1000 bytes
  // here: 65536 bytes read as 65.5 KB, not 64.0.
  EXPECT_EQ(note.rfind("client: scripts 65.5 KB in 700 objects, snapshot 1 of 1 took ", 0), 0u) << note;
  const std::string path = p.save();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("memory-client-", 0), 0u);
  std::ifstream in(path);
  // The saved file keeps the exact byte count, not the rounded figure of the summary.
  EXPECT_EQ(json::parse(in, nullptr, false)["bytes"], 65536);
}

TEST(HeapPanel, GrowthAgainstTheComparedSnapshot) {
  HeapRig rig;
  HeapPanel& p = *rig.panel;
  ASSERT_TRUE(rig.shot());
  // An owner row begins with kind, key, bytes and object count, so index 2 below is the size. Cell
  // 2 of a panel row shows the growth in bytes and cell 4 the growth in objects.
  ASSERT_TRUE(rig.shot([](json& h) {
    h["owners"][0][2] = 50000;  // Hello grew by 10000 bytes
    h["owners"].push_back({"script", "Workspace.New", 2048, 10, 0, 0, 0, 0, 0});
    h["bytes"] = 77824;
  }));
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].cells[2].text, "+10.0 KB");
  EXPECT_EQ(p.rows[1].cells[0].text, "Workspace.New");
  EXPECT_EQ(p.rows[1].cells[2].text, "+2.0 KB") << "new in the newest: its whole size grew";
  EXPECT_EQ(p.rows[1].cells[4].text, "+10");
  // The total's growth comes from the "bytes" field: 77824 - 65536 = 12288, shown as 12.3 KB. The
  // two owners' growth alone, 10000 + 2048, would read 12.0 KB.
  EXPECT_NE(p.summary()["about"].get<std::string>().find(", +12.3 KB since no. 1, "), std::string::npos)
      << p.summary()["about"];
  // Search keeps the rows whose key holds the word in any case.
  p.word = "new";
  p.fill();
  EXPECT_EQ(rig.column(0), (std::vector<std::string>{"Workspace.New"}));
}

TEST(HeapPanel, TwelveSnapshotsAndTheCompareButton) {
  HeapRig rig;
  HeapPanel& p = *rig.panel;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.shot([i](json& h) { h["bytes"] = 1000 * (i + 1); }));
  // The base is an index from 0, while the summary counts from 1, so 0 here is "no. 1" there. It
  // is still the first snapshot after three more have come.
  EXPECT_EQ(p.base["client"], 0);
  // Pressing moves no. 1 → 2 → 3 → 1: the newest is never offered.
  for (int want : {1, 2, 0}) {
    p.press("compare");
    EXPECT_EQ(p.base["client"], want);
  }
  // Nine more make thirteen, one over the limit. The one with 1000 bytes goes, and the one with
  // 2000 moves to the front.
  for (int i = 4; i < 13; ++i) ASSERT_TRUE(rig.shot([i](json& h) { h["bytes"] = 1000 * (i + 1); }));
  ASSERT_EQ(p.shots["client"].size(), HeapPanel::KEEP);
  EXPECT_EQ(p.shots["client"].front()["bytes"], 2000) << "the thirteenth drops the first";
  EXPECT_EQ(p.base["client"], 0) << "stays at 0, now the former second";
}

TEST(HeapPanel, SnapshotsOfTheWrongShapeAreRefused) {
  struct Case {
    const char* what;
    json record;
    const char* why;
  };
  json many = json::object({{"owners", json::array()}});
  // The loop runs to MOST_ROWS inclusive, which makes one row too many. Each row is well formed by
  // itself, so the count is what gets the record refused.
  for (std::size_t i = 0; i <= HeapPanel::MOST_ROWS; ++i) many["owners"].push_back({"script", "x", 1, 1});
  // json::array is spelled out where a row is short because nlohmann's brace lists turn a list of
  // string-first pairs into an object, and the row would then not be a list at all.
  const std::vector<Case> cases{
      {"a list", json::array(), "not an object"},
      {"owners not a list", {{"owners", 5}}, "not a list"},
      {"short owner", {{"owners", json::array({json::array({"script", "x"})})}}, "owner row"},
      {"types not rows", {{"types", json::array({5})}}, "types"},
      {"too many", many, "more than"},
  };
  for (const Case& c : cases) {
    std::string why;
    // A refusal is a null result with the reason written to why; a record that passes leaves why
    // empty.
    EXPECT_TRUE(HeapPanel::clean(c.record, why).is_null()) << c.what;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
  }
  std::string why;
  const json kept = HeapPanel::clean(
      {{"owners", {{"script", std::string(500, 'n'), 1, 2, 3, 4, 5, 6, 7}, {"odd", "y", 1, 1}}},
       {"bytes", -4},
       {"extra", "dropped"},
       {"ok", true}},
      why);
  ASSERT_EQ(why, "");
  EXPECT_EQ(kept["owners"].size(), 1u) << "an unknown kind is skipped";
  // A name of 500 letters is cut to the limit instead of failing the record, just as the negative
  // total below becomes 0.
  EXPECT_EQ(kept["owners"][0][1].get<std::string>().size(), HeapPanel::MOST_NAME);
  EXPECT_EQ(kept["bytes"], 0);
  EXPECT_FALSE(kept.contains("extra"));
  EXPECT_FALSE(kept.contains("ok"));
  // A heap text that does not parse fails the snapshot with the VM's error and keeps the others.
  HeapRig rig;
  ASSERT_TRUE(rig.shot());
  // The rig's shot() can only queue text that parses, so the broken answer is queued and the
  // coroutine started by hand.
  rig.vm->answers["heap"].push_back("{broken");
  rig.vm->errors.push_back("heap: out of memory");
  std::optional<bool> out;
  spawn([](HeapPanel* p, std::optional<bool>* o) -> Task<void> { *o = co_await p->shot("client"); }(rig.panel,
                                                                                                    &out));
  for (int i = 0; i < 20 && !out; ++i) rig.tree.frame(1.0 / 60);
  // An empty optional does not equal false, so this also proves that the snapshot finished within
  // the 20 frames.
  EXPECT_EQ(out, false);
  EXPECT_EQ(rig.panel->shots["client"].size(), 1u);
  EXPECT_FALSE(rig.panel->bad.empty());
}

}  // namespace
}  // namespace kiv

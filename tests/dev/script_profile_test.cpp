// Processing a script profile into totals and views, over the stand-in VM's fixed call tree (known
// totals) and a tree with a chain of built-in functions; and reports refused with a reason.
#include "dev/script_profile.h"

#include <gtest/gtest.h>

#include "support/stand_in_prof.h"

namespace kiv {
namespace {

using nlohmann::json;

// Checks with EXPECT because a gtest ASSERT can't be used in a function that returns a value. take
// answers an empty string when it accepts a report.
ScriptProfile fixed(bool measured = true) {
  ScriptProfile p;
  EXPECT_EQ(p.take(json::parse(StandInProf::report(measured, 1000))), "");
  return p;
}

// The tree is Scripts (1) > script (2) > greet (3) and wait (6), with an inner greet (4) and print
// (5) under node 3. Node 3's 2700 is 1500 of its own, 1000 from node 4 and 200 from node 5.
TEST(ScriptProfile, TotalsOfTheFixedTree) {
  const ScriptProfile p = fixed();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.sum, 4000);
  EXPECT_EQ(p.all, (std::vector<double>{4000, 4000, 4000, 2700, 1000, 200, 800}));
  EXPECT_EQ(p.kids[2], (std::vector<int>{6, 3})) << "children highest number first";
  // greet calls itself: its own time counts at every level, its total once.
  EXPECT_EQ(p.flat[2].own, 2500);
  // Adding both levels would give 3700; the inner 1000 is already part of the outer 2700.
  EXPECT_EQ(p.flat[2].total, 2700);
  EXPECT_EQ(p.flat[2].calls, 5);
  EXPECT_EQ(p.flat[3].total, 200);
  // The script's own time leaves out the built-in print and wait; its total is the outermost call's.
  ASSERT_EQ(p.scripts.size(), 1u);
  const auto& s = p.scripts.at(StandInProf::SCRIPT);
  // The script's 500 and greet's 2500; print's 200 and wait's 800 are left out.
  EXPECT_EQ(s.own, 3000);
  EXPECT_EQ(s.total, 4000);
  EXPECT_EQ(s.calls, 6);
  // name_of takes a function's number and title a node's, so 1 means the script here and the
  // category two lines below.
  EXPECT_EQ(p.name_of(1), "(script)");
  EXPECT_EQ(p.title(3), "greet  Hello");
  EXPECT_EQ(p.title(1), "Scripts");
}

// tree takes the unfolded nodes, a search word, the column to sort by (1 is total, 2 is own) and
// whether the largest comes first. Sorting happens among the children of one parent, so a row
// never leaves its place under its caller.
TEST(ScriptProfile, CallGraphRowsFoldGroupAndSearch) {
  const ScriptProfile p = fixed();
  // Folded: the category alone.
  auto rows = p.tree({}, "", 1, true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].kids);
  EXPECT_FALSE(rows[0].unfolded);
  // Everything open: the recursive greet is a row of its own under greet, sorted by total.
  rows = p.tree({1, 2, 3, 4}, "", 1, true);
  std::vector<int> nodes;
  for (auto& r : rows) nodes.push_back(r.node);
  EXPECT_EQ(nodes, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rows[3].depth, 3);
  EXPECT_EQ(rows[3].t.total, 1000);
  // Sorted by own time, wait (800) comes before greet (1500)? No: largest first, greet first.
  rows = p.tree({1, 2, 3}, "", 2, false);
  EXPECT_EQ(rows[2].node, 6) << "ascending by own: wait before greet";
  // A search word unfolds everything and keeps the groups on the way to a match.
  rows = p.tree({}, "print", 1, true);
  nodes.clear();
  for (auto& r : rows) nodes.push_back(r.node);
  // The inner greet (4) and wait (6) are gone: neither matches, and neither leads to print.
  EXPECT_EQ(nodes, (std::vector<int>{1, 2, 3, 5}));
}

TEST(ScriptProfile, SiblingsOfOneFunctionAreOneGroup) {
  // A function is name, source, line and whether it is built in; a node is parent, function, own
  // time and calls. Nodes 0 and 1 are the root and the category, so the two calls of f are nodes 2
  // and 3, which add up to 150 and 3 calls.
  json r{{"ms", 100},
         {"funcs", {{"Scripts", "@", 0, false}, {"f", "A.B", 3, false}}},
         {"nodes", {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 100, 1}, {1, 1, 50, 2}}}};
  ScriptProfile p;
  ASSERT_EQ(p.take(r), "");
  auto rows = p.tree({1}, "", 1, true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].node, 3) << "the first child (highest number) stands for the group";
  EXPECT_EQ(rows[1].t.total, 150);
  EXPECT_EQ(rows[1].t.calls, 3);
}

// The category and 6000 children make 6001 rows, so MOST_ROWS must stay at 6000 or below for the
// limit to be reached. The one row beyond it tells a cut list from one that is exactly full.
TEST(ScriptProfile, TheCallGraphStopsPastItsRowLimit) {
  json r{{"ms", 10},
         {"funcs", json::array({{"Scripts", "@", 0, false}})},
         {"nodes", json::array({{0, 0, 0, 0}, {0, 0, 0, 0}})}};
  for (int i = 0; i < 6000; ++i) {
    r["funcs"].push_back({"f" + std::to_string(i), "S.A", i, false});
    // Function 0 is the category, so the function added in round i has number i + 1. Each is a
    // different function, or the rows would fold into one group.
    r["nodes"].push_back({1, i + 1, 1, 1});
  }
  ScriptProfile p;
  ASSERT_EQ(p.take(r), "");
  const auto rows = p.tree({1}, "", 1, true);
  EXPECT_EQ(rows.size(), ScriptProfile::MOST_ROWS + 1);
}

TEST(ScriptProfile, BuiltInChainsCollapseAndStayOutOfScripts) {
  // Scripts > run (A) > pcall (C) > xpcall (C) > cb (B); a built-in leaf under pcall stays.
  json r{
      {"ms", 10},
      {"funcs",
       {{"Scripts", "@", 0, false},
        {"run", "S.A", 2, false},
        {"pcall", "[C]", 0, true},
        {"xpcall", "[C]", 0, true},
        {"cb", "S.B", 9, false},
        {"len", "[C]", 0, true}}},
      {"nodes",
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 10, 1}, {2, 2, 5, 1}, {3, 3, 5, 1}, {4, 4, 30, 1}, {3, 5, 7, 1}}}};
  ScriptProfile p;
  ASSERT_EQ(p.take(r), "");
  auto rows = p.tree({1, 2, 3, 4, 5}, "", 0, false);
  std::vector<int> nodes;
  for (auto& row : rows) nodes.push_back(row.node);
  EXPECT_EQ(nodes, (std::vector<int>{1, 2, 3, 5, 6})) << "xpcall (4) gives way to cb (5) under pcall";
  // cb takes the depth xpcall would have had, one below pcall.
  EXPECT_EQ(rows[3].depth, 3);
  EXPECT_EQ(p.scripts.size(), 2u);
  EXPECT_EQ(p.scripts.count("[C]"), 0u);
  // cb's script-level parent is run: another source, so B's total is cb's.
  EXPECT_EQ(p.scripts.at("S.B").total, 30);
  // Time in built-in functions still counts in the total of the script that called them: 10 + 5 +
  // 5 + 30 + 7 = 57.
  EXPECT_EQ(p.scripts.at("S.A").total, 57);
}

TEST(ScriptProfile, FunctionsAndScriptsViewsAndSummary) {
  const ScriptProfile p = fixed();
  auto f = p.functions("", 4, true);
  ASSERT_EQ(f.size(), 4u) << "the category is not a function row";
  EXPECT_EQ(f[0].func, 2);
  // The word is also looked for in the source, in any letter case: print and wait come from "[C]".
  EXPECT_EQ(p.functions("[c]", 4, true).size(), 2u);
  EXPECT_EQ(p.by_script("hello", 1, true).size(), 1u);
  EXPECT_TRUE(p.by_script("nothing", 1, true).empty());
  const json s = p.summary("client", 2);
  // Times are kept in microseconds and shown per second of recording: 4000 over 1000 ms is 4.0
  // ms/s. The 2 passed to summary limits the function lines.
  EXPECT_EQ(s["about"], "client, 1.0 s, scripts 4.0 ms/s, garbage collection 0.1 ms/s, every call measured");
  ASSERT_EQ(s["functions"].size(), 2u);
  EXPECT_EQ(s["functions"][0],
            std::string("greet ") + StandInProf::SCRIPT + ":4  own 2.500, total 2.700 ms/s, 5 calls");
  EXPECT_EQ(s["scripts"][0], std::string(StandInProf::SCRIPT) + "  total 4.000, own 3.000 ms/s, 6 calls");
  EXPECT_EQ(s["categories"][0], "Scripts 4.00 ms/s, 0 calls");
  EXPECT_EQ(fixed(false).line("server"),
            "server, 1.0 s, scripts 4.0 ms/s, garbage collection 0.1 ms/s, 4 samples at 1000 Hz");
}

TEST(ScriptProfile, ExportObject) {
  // The object keeps its keys in the order they were added, which the check of the text's
  // beginning relies on.
  const auto e = fixed().export_object();
  const std::string text = e.dump();
  EXPECT_EQ(
      text.rfind("{\"Version\":2,\"SessionStartTime\":1700000000000,\"SessionEndTime\":1700000001000,", 0),
      0u)
      << text.substr(0, 120);
  EXPECT_EQ(e["Categories"], nlohmann::ordered_json::parse(R"([{"Name":"Scripts","NodeId":1}])"));
  // The root is left out, so entry i is node i + 1. Ids in the export count from 1: function 5
  // below is wait, number 4 here, while node ids come out equal to the node numbers used here.
  ASSERT_EQ(e["Nodes"].size(), 6u);
  EXPECT_EQ(e["Nodes"][1]["TotalDuration"], 4000);
  EXPECT_EQ(e["Nodes"][1]["FunctionIds"], nlohmann::ordered_json::parse("[5,3]"));
  EXPECT_EQ(e["Nodes"][1]["NodeIds"], nlohmann::ordered_json::parse("[6,3]"));
  EXPECT_FALSE(e["Nodes"][5].contains("NodeIds"));
  EXPECT_FALSE(e["Functions"][0].contains("Source")) << "a category";
  EXPECT_EQ(e["Functions"][2]["TotalDuration"], 2700);
  EXPECT_EQ(e["Functions"][3]["Flags"], 1);
  EXPECT_EQ(e["KIV"]["ms"], 1000);
}

// Each case spoils a fresh copy of a good report in one way and looks for a fragment of the
// reason, so the rest of the wording may change freely.
TEST(ScriptProfile, MalformedReportsAreRefusedWithAReason) {
  const json good = json::parse(StandInProf::report(true, 0));
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    const char* why;
  };
  const std::vector<Case> cases{
      {"not an object", [](json& r) { r = json::array(); }, "not an object"},
      {"no nodes", [](json& r) { r["nodes"] = json::array(); }, "no call tree"},
      {"no funcs", [](json& r) { r.erase("funcs"); }, "no functions"},
      {"parent after child", [](json& r) { r["nodes"][2][0] = 5; }, "parent that does not come before"},
      {"parent of itself", [](json& r) { r["nodes"][2][0] = 2; }, "parent that does not come before"},
      {"missing function", [](json& r) { r["nodes"][3][1] = 99; }, "missing function"},
      {"negative time", [](json& r) { r["nodes"][3][2] = -1; }, "negative"},
      {"short node",
       [](json& r) {
         r["nodes"][3] = json::array({1, 1});
       },
       "not [parent"},
      {"function not a list", [](json& r) { r["funcs"][1] = "f"; }, "function of the profile"},
      {"too many nodes",
       [](json& r) {
         r["nodes"] = json::array();
         // The "<=" makes one node more than the limit, the smallest count that must be refused.
         for (std::size_t i = 0; i <= ScriptProfile::MOST_NODES; ++i) r["nodes"].push_back({0, 0, 0, 0});
       },
       "more than"},
      {"too deep",
       [](json& r) {
         r["nodes"] = json::array({{0, 0, 0, 0}});
         // Each node hangs under the one before, so the last lies MOST_DEPTH + 1 levels below the
         // root, one too deep.
         for (std::size_t i = 1; i <= ScriptProfile::MOST_DEPTH + 1; ++i)
           r["nodes"].push_back({i - 1, 1, 1, 1});
       },
       "deeper than"},
  };
  for (const Case& c : cases) {
    json r = good;
    c.spoil(r);
    ScriptProfile p;
    const std::string why = p.take(r);
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    EXPECT_FALSE(p.ok()) << c.what;
  }
  // Over-long names are cut, never split inside a character.
  json r = good;
  r["funcs"][2][0] = std::string(300, 'x') + "é";
  // "é" is two bytes in UTF-8, so a cut at MOST_NAME bytes would fall in its middle; the whole
  // character goes and the result is one byte shorter than the limit.
  r["funcs"][1][1] = std::string(ScriptProfile::MOST_NAME - 1, 'a') + "é";
  ScriptProfile p;
  ASSERT_EQ(p.take(r), "");
  EXPECT_EQ(p.funcs[2].name.size(), ScriptProfile::MOST_NAME);
  EXPECT_EQ(p.funcs[1].source, std::string(ScriptProfile::MOST_NAME - 1, 'a'));
}

}  // namespace
}  // namespace kiv

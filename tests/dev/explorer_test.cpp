// The Explorer's rules over a small tree: the order of children, the rows and their cells, the
// sheet's categories, folding and flashes, the search field, and edits that do not read.
#include "dev/explorer.h"

#include <gtest/gtest.h>

#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/things.h"
#include "ent.h"
#include "main_node.h"

namespace kiv {
namespace {

using nlohmann::json;
using Id = Things::Id;

TEST(ExplorerRules, NaturalOrderIgnoresCaseAndReadsNumbers) {
  const struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"part2", "part10", true}, {"Part10", "part2", false}, {"abc", "ABD", true},
      {"a", "a1", true},         {"x007", "x7", false},      {"03000house", "03000Zed", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Explorer::natural_less(c.a, c.b), c.less) << c.a << " " << c.b;
}

class ExplorerUnit : public ::testing::Test {
 protected:
  ExplorerUnit() {
    tree.apply(json::array({
                   json::array({"new", 2, "Workspace", 1, {{"Name", "Workspace"}}}),
                   json::array({"new", 10, "Part", 2, {{"Name", "Door10"}, {"Anchored", true}}}),
                   json::array({"new", 11, "Part", 2, {{"Name", "door2"}}}),
                   json::array({"new", 12, "Model", 2, {{"Name", "Zed"}}}),
                   json::array({"new", 13, "Part", 12, {{"Name", "Inner"}}}),
               }),
               true);
    things->live = {&tree, &players, &ents, &cars, false};
    things->learn_explorer(
        R"({"order": {"Model": 5}, "heads": {"Behavior": "Anchored", "Data": "Name,Size,Material", "-": "Secret"}})");
    things->learn_classes(R"({"classes": {"Part": {"p": {"Anchored": "Bool", "Size": "Vector3",
        "Name": "string", "Secret": "string", "Mass": "float!", "Material": "Enum.Material"},
        "d": {"Size": ["v3", 4, 1, 2]}}}, "enums": {"Material": {"Plastic": 256, "Neon": 288}}})");
    dev.allowed = "yes";
    dev.things = things;
    x = dynamic_cast<Explorer*>(dev.make("explorer"));
    x->clock_ms = [this] { return ms; };
    x->set_visible(true);
    x->set_size({400, 600});
    x->opened();
    x->tick(0.2);
  }
  ~ExplorerUnit() override {
    dev.shut("all");
    DevType::typing = 0;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < x->tree->count(); ++i) out.push_back(x->row_at(i).title);
    return out;
  }
  int line(const std::string& name) const {
    for (std::size_t i = 0; i < x->lines.size(); ++i)
      if (x->lines[i].name == name) return int(i);
    return -1;
  }

  Tree_ tree;
  std::vector<PlayerRecord> players;
  std::map<int, EntPtr> ents;
  json cars = json::object();
  std::shared_ptr<Things> things = std::make_shared<Things>();
  DevHost dev;
  Explorer* x = nullptr;
  double ms = 10000;
};

TEST_F(ExplorerUnit, TheFirstServiceOpensAndChildrenSortByWeightThenNaturally) {
  // The model sorts first by weight (Model 5), then the parts by title, numbers read as numbers.
  EXPECT_EQ(names(), (std::vector<std::string>{"Workspace", "Zed", "door2", "Door10", "<nil>", "Players",
                                               "Characters", "Cars", "Map"}));
  // Sorting by name alone puts the model among the parts.
  x->by_name = true;
  x->rebuild();
  EXPECT_EQ(names()[1], "door2");
  EXPECT_EQ(names()[3], "Zed");
  // A row's Name cell: indentation, room for the triangle and icon, the count of its children.
  const Explorer::Row zed = x->row_at(3);
  EXPECT_EQ(zed.depth, 1);
  EXPECT_EQ(Explorer::name_cell(zed), "       Zed  1");
  // A click on the triangle opens the row; a second closes it.
  x->tree_click(3, Table::PAD + 2 * DevType::cw + 1, false);
  EXPECT_EQ(names()[4], "Inner");
  EXPECT_EQ(x->row_at(4).depth, 2);
  x->tree_click(3, Table::PAD + 2 * DevType::cw + 1, false);
  EXPECT_EQ(names()[4], "<nil>");
  // Fixed roots and groups are folders, drawn blue; instances are not.
  const Explorer::Row people = x->row_at(5);
  EXPECT_TRUE(people.flags & 4);
  EXPECT_EQ(Explorer::name_colour(*things, people), DevType::BLUE);
  EXPECT_EQ(Explorer::name_colour(*things, x->row_at(1)), DevType::TEXT);
}

TEST_F(ExplorerUnit, TheSheetShowsCategoriesFoldsAndFlashesChanges) {
  dev.select(10);
  ASSERT_GE(line("Path"), 0);
  EXPECT_EQ(x->lines[std::size_t(line("Path"))].right.text, "Door10");
  EXPECT_EQ(x->lines[std::size_t(line("ClassName"))].right.text, "Part   id 10   0 children");
  // Anchored falls under Behavior; Size (not set) shows its class default; the hidden Secret and
  // the read-only Mass that is not set stay out.
  const int anchored = line("Anchored");
  ASSERT_GE(anchored, 0);
  EXPECT_LT(line("Behavior"), anchored);
  EXPECT_EQ(x->lines[std::size_t(line("Size"))].right.colour, DevType::DIM);
  EXPECT_EQ(line("Secret"), -1);
  EXPECT_EQ(line("Mass"), -1);
  EXPECT_EQ(x->lines[std::size_t(line("Tags"))].right.text, "none");
  // Only changed: the default Size goes.
  x->press("changed");
  EXPECT_EQ(line("Size"), -1);
  x->press("changed");
  // The filter text shows hidden properties too.
  x->filter->set_text("sec");
  x->fill();
  EXPECT_GE(line("Secret"), 0);
  EXPECT_GE(line("Hidden"), 0);
  x->filter->set_text("");
  x->fill();
  // A folded category keeps its header with "+" and hides its lines.
  x->sheet_click(line("Behavior"), 10, false);
  EXPECT_EQ(x->lines[std::size_t(line("Behavior"))].left.text, "+ Behavior");
  EXPECT_EQ(line("Anchored"), -1);
  x->sheet_click(line("Behavior"), 10, false);
  ASSERT_GE(line("Anchored"), 0);
  // A value that changes flashes and fades back over 1.5 s.
  tree.apply(json::array({json::array({"set", 10, "Anchored", false})}), true);
  x->fill();
  EXPECT_EQ(x->lines[std::size_t(line("Anchored"))].right.colour, DevType::FLASH);
  ms += 750;
  x->fill();
  const Color half = *x->lines[std::size_t(line("Anchored"))].right.colour;
  EXPECT_NE(half, DevType::FLASH);
  EXPECT_NE(half, DevType::TEXT);
  ms += 800;
  x->fill();
  EXPECT_EQ(x->lines[std::size_t(line("Anchored"))].right.colour, DevType::TEXT);
}

TEST_F(ExplorerUnit, EditsThatDoNotReadAreRefusedAndReadOnlyLinesSaySo) {
  dev.select(Things::CHARS);
  x->sheet_click(line("Children"), 200, true);
  EXPECT_EQ(dev.toast, "Children is read only");
  dev.select(10);
  const int size = line("Size");
  ASSERT_GE(size, 0);
  x->begin(size);
  ASSERT_TRUE(x->editor->visible());
  EXPECT_EQ(x->editor->placeholder, "Vector3");
  dev.toast.clear();
  x->commit("not a vector");
  EXPECT_FALSE(x->editor->visible());
  EXPECT_EQ(dev.toast.rfind("Size: ", 0), 0u) << dev.toast;
  EXPECT_EQ(dev.asked, 0);  // nothing was sent
  // Without full access the editor does not open.
  dev.allowed = "no";
  x->begin(size);
  EXPECT_FALSE(x->editor->visible());
  EXPECT_EQ(dev.toast, Explorer::READ_ONLY);
}

TEST_F(ExplorerUnit, AnEnumOpensItsItemsAndAPickedItemIsSent) {
  dev.select(10);
  const int material = line("Material");
  ASSERT_GE(material, 0);
  x->begin(material);
  ASSERT_TRUE(x->items->visible());
  EXPECT_EQ(x->item_names, (std::vector<std::string>{"Plastic", "Neon"}));
  x->items->picked.emit(1, 0, UiEvent{});
  EXPECT_FALSE(x->editor->visible());
  EXPECT_FALSE(x->items->visible());
  // The item read as the enum's value and went to the request channel, which has no game here.
  EXPECT_EQ(dev.toast, "Developer access required");
}

TEST_F(ExplorerUnit, SearchFindsRowsEnterSelectsAndEmptyingRevealsTheSelection) {
  x->searched("   ");
  EXPECT_FALSE(x->found);  // spaces alone are no search
  x->search->type("inner");
  ASSERT_TRUE(x->found);
  EXPECT_EQ(names(), std::vector<std::string>{"Inner"});
  x->search->submitted.emit("inner");
  EXPECT_EQ(dev.selected, 13);
  // Emptying the field brings the tree back with the selection's ancestors open and it marked.
  x->search->set_text("");
  x->searched("");
  EXPECT_FALSE(x->found);
  const auto all = names();
  const auto at = std::find(all.begin(), all.end(), "Inner");
  ASSERT_NE(at, all.end());
  EXPECT_EQ(x->tree->sel, int(at - all.begin()));
}

TEST_F(ExplorerUnit, TheSplitStacksWhenNarrowAndHidingEmptiesTheSelection) {
  x->tick(0.2);
  EXPECT_TRUE(x->split->vertical());
  x->set_size({700, 600});
  x->tick(0.2);
  EXPECT_FALSE(x->split->vertical());
  dev.select(10);
  dev.shut("explorer");
  EXPECT_EQ(dev.selected, 0);
  EXPECT_TRUE(x->lines.empty());
}

}  // namespace
}  // namespace kiv

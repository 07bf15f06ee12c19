// The chat's command hints: matching, rows, where the list goes, keys, and pointer drags.
#include "core/hints.h"

#include <gtest/gtest.h>

#include "keys.h"
#include "platform/ui_event.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

UiEvent key(int physical) {
  UiEvent e;
  e.kind = UiEvent::Kind::key;
  e.device = UiEvent::Device::keyboard;
  e.physical = physical;
  e.pressed = true;
  return e;
}

TEST(HintsMatch, AliasesAndTypedTexts) {
  struct Case {
    const char* alias;
    const char* typed;
    bool fits;
  } cases[] = {
      {"/team", "/", true},    {"/team", "/TE", true}, {"/team", "t", false},  // a letter never skips "/"
      {"/9lives", "9", false}, {"/!go", "!", true},    {"/me", "", false},     // empty typed text
      {"", "/", false},        {"help", "he", true},   {"help", "/he", false}, {"/e", "/em", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Hints::fits(c.alias, c.typed), c.fits) << c.alias << " / " << c.typed;
}

TEST(HintsMatch, ASecondTextThatMatchesComesFirstInItsRow) {
  std::vector<Hints::Entry> list{
      {"/w", "/whisper"}, {"/team", "/t"}, {"/emote", "Dance and wave"}, {"", "/x"}};
  auto rows = Hints::match_(list, "/wh");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Hints::Entry{"/whisper", "/w"}));
  EXPECT_EQ(Hints::match_(list, "/").size(), 4u);
  EXPECT_EQ(Hints::match_(list, "/x")[0], (Hints::Entry{"/x", ""}));
  // Lists from the scripts: pairs of texts only, everything else skipped.
  auto from = Hints::from_json(json::parse(R"([["/a","b"],["/c"],[1,2],"x",["/d",""]])"));
  EXPECT_EQ(from.size(), 2u);
  EXPECT_TRUE(Hints::from_json(json::object()).empty());
}

TEST(HintsPlace, AboveOrBelowTheBarAndRowsThatFit) {
  struct Case {
    int rows;
    float bar_y;  // the bar's top; the core inset spans 58..720 and rows are 24 high
    bool above;
    int shown;
  } cases[] = {
      {3, 58 + 8 + 30, false, 3},      // room for one row above, more below: below
      {1, 58 + 8 + 30, true, 1},       // one row that fits above: above
      {10, 600, true, 7},              // plenty of room above: seven rows
      {10, 58 + 8 + 24 * 3, true, 3},  // room for three rows of three: above
      {2, 58, false, 2},               // nothing above
  };
  for (const auto& c : cases) {
    auto p = Hints::place_for(c.rows, 24, c.bar_y, 28, 58, 720);
    EXPECT_EQ(p.above, c.above) << c.rows << " rows at " << c.bar_y;
    EXPECT_EQ(p.shown, c.shown) << c.rows << " rows at " << c.bar_y;
  }
}

class HintsList : public ::testing::Test {
 protected:
  void SetUp() override {
    test::headless_ui();
    test::fit_insets(1280, 720);
    std::vector<Hints::Entry> list;
    for (int i = 0; i < 10; ++i) list.push_back({"/c" + std::to_string(i), "command " + std::to_string(i)});
    hints.know(list);
    hints.picked.connect([this](const std::string& a) { picked.push_back(a); });
  }
  Hints hints;
  std::vector<std::string> picked;
};

TEST_F(HintsList, EmptyInputShowsNothingAndSlashShowsTheCommands) {
  hints.show_for("");
  EXPECT_FALSE(hints.visible());
  hints.show_for("/");
  EXPECT_TRUE(hints.visible());
  EXPECT_EQ(hints.rows.size(), 10u);
  EXPECT_EQ(hints.shown, Hints::MOST);
  EXPECT_TRUE(hints.shut());
  EXPECT_FALSE(hints.shut());
}

TEST_F(HintsList, KeysSelectWrapScrollAndChoose) {
  hints.show_for("/");
  // Enter with nothing selected goes to the bar; Up selects the last row and scrolls to it.
  EXPECT_FALSE(hints.key(key(Keys::ENTER)));
  EXPECT_TRUE(hints.key(key(Keys::UP)));
  EXPECT_EQ(hints.sel, 9);
  const float h = hints.high();
  EXPECT_FLOAT_EQ(hints.top, (9 + 1 - 7) * h);
  // Down on the last row wraps to the first and scrolls back.
  EXPECT_TRUE(hints.key(key(Keys::DOWN)));
  EXPECT_EQ(hints.sel, 0);
  EXPECT_FLOAT_EQ(hints.top, 0);
  EXPECT_TRUE(hints.key(key(Keys::DOWN)));
  EXPECT_TRUE(hints.key(key(Keys::ENTER)));
  EXPECT_EQ(picked, (std::vector<std::string>{"/c1"}));
  EXPECT_FALSE(hints.visible());
  // Tab with nothing selected takes the first row.
  hints.show_for("/c");
  EXPECT_TRUE(hints.key(key(43)));
  EXPECT_EQ(picked.back(), "/c0");
  // Other keys are the bar's.
  hints.show_for("/");
  EXPECT_FALSE(hints.key(key(Keys::LEFT)));
}

TEST_F(HintsList, ANewListKeepsTheSelectedRowByContent) {
  hints.show_for("/c");
  hints.key(key(Keys::DOWN));
  hints.key(key(Keys::DOWN));  // "/c1"
  hints.know({{"/c1", "again"}, {"/zz", ""}, {"/c1", "command 1"}});
  ASSERT_EQ(hints.rows.size(), 2u);
  EXPECT_EQ(hints.sel, 1);
  hints.know({{"/zz", ""}});
  EXPECT_FALSE(hints.visible());  // nothing matches any more
}

TEST_F(HintsList, ADragScrollsAndDoesNotChooseWhileAClickDoes) {
  hints.show_for("/");
  const float h = hints.high();
  UiEvent press = UiEvent::press({20, 4 + h * 2 + 2});
  hints.gui_input(press, press.position);
  UiEvent move;
  move.kind = UiEvent::Kind::motion;
  move.position = {20, press.position.y - 30};
  hints.gui_input(move, move.position);
  EXPECT_FLOAT_EQ(hints.top, 30);
  UiEvent up = press;
  up.kind = UiEvent::Kind::release;
  up.pressed = false;
  up.position = move.position;
  hints.gui_input(up, up.position);
  EXPECT_TRUE(picked.empty());
  // A click on the third row shown (scrolled by 30) chooses the row under it.
  hints.gui_input(press, press.position);
  up.position = press.position;
  hints.gui_input(up, up.position);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0], "/c3");  // floor((2h + 2 + 30) / h) with rows 22 high
}

}  // namespace
}  // namespace kiv

// The script reader: finding forwards and backwards around the text, a find without a match, a
// panel that clears on hiding, and the source's colours.
#include "dev/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/bar.h"
#include "dev/control.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/luau_colours.h"
#include "dev/source_view.h"

namespace kiv {
namespace {

using nlohmann::json;
using Pos = SourceView::Pos;

class ReaderUnit : public ::testing::Test {
 protected:
  ReaderUnit() {
    reader.dev = &dev;
    reader.start();
    reader.view->set_size({700, DevType::ROW * 10});
    reader.show_script("StarterPlayer.StarterPlayerScripts.Hello", SOURCE);
  }
  void seek(const std::string& text, bool backwards = false) {
    reader.find->set_text(text);
    reader.find_text(backwards);
  }
  Pos sel() const { return reader.view->selection_start(); }

  static constexpr const char* SOURCE =
      "local door = workspace.Door\n"  // line 0
      "print(door)\n"                  // line 1
      "-- the door opens\n"            // line 2
      "door.Open = true\n";            // line 3
  DevHost dev;
  Reader reader;
};

TEST_F(ReaderUnit, ForwardFindsStepThroughMatchesAndBackwardFindsStepBack) {
  seek("door");
  EXPECT_EQ(sel(), (Pos{0, 6}));
  EXPECT_EQ(reader.view->caret, (Pos{0, 10})) << "the caret goes to the match's end";
  reader.find_text(false);
  EXPECT_EQ(sel(), (Pos{1, 6}));
  reader.find_text(false);
  EXPECT_EQ(sel(), (Pos{2, 7}));
  reader.find_text(false);
  EXPECT_EQ(sel(), (Pos{3, 0}));
  reader.find_text(false);
  EXPECT_EQ(sel(), (Pos{0, 6})) << "on past the end at the start";
  // Back from the first match: before the text's start it goes on at the end.
  reader.find_text(true);
  EXPECT_EQ(sel(), (Pos{3, 0}));
  // A selection at a line's first column goes back from the end of the line above.
  reader.find_text(true);
  EXPECT_EQ(sel(), (Pos{2, 7}));
  reader.find_text(true);
  EXPECT_EQ(sel(), (Pos{1, 6}));
  // The Up and Down arrows of the field find backwards and forwards.
  reader.find->up_down.emit(1);
  EXPECT_EQ(sel(), (Pos{2, 7}));
  reader.find->up_down.emit(-1);
  EXPECT_EQ(sel(), (Pos{1, 6}));
  reader.buttons->pressed.emit(std::string("next"));
  EXPECT_EQ(sel(), (Pos{2, 7}));
}

TEST_F(ReaderUnit, NoMatchSaysSoAndKeepsTheSelection) {
  seek("print");
  ASSERT_EQ(sel(), (Pos{1, 0}));
  seek("window");
  EXPECT_EQ(dev.toast_text(), Reader::NO_MATCH);
  EXPECT_EQ(sel(), (Pos{1, 0}));
  EXPECT_TRUE(reader.view->has_selection());
  // An empty find text does nothing at all.
  dev.toast.clear();
  seek("");
  EXPECT_EQ(dev.toast, "");
}

TEST_F(ReaderUnit, AMatchFarDownScrollsItsLineToTheMiddle) {
  std::string long_source;
  for (int i = 0; i < 200; ++i) long_source += (i == 150 ? "needle" : "hay") + std::string("\n");
  reader.show_script("x", long_source);
  EXPECT_EQ(reader.view->top, 0);
  seek("needle");
  EXPECT_EQ(sel(), (Pos{150, 0}));
  EXPECT_EQ(reader.view->top, 150 - reader.view->rows() / 2);
  // A new script starts from the top again, with nothing selected.
  reader.show_script("y", "a\nb\n");
  EXPECT_EQ(reader.view->top, 0);
  EXPECT_FALSE(reader.view->has_selection());
  EXPECT_EQ(reader.view->caret, (Pos{0, 0}));
  EXPECT_EQ(reader.find->text(), "");
}

TEST_F(ReaderUnit, HidingClearsTheSourceAndTheTextCaptureNeverListsIt) {
  seek("workspace");
  json shown = Control_::texts(&reader);
  for (const auto& t : shown)
    EXPECT_EQ(t["text"].get<std::string>().find("workspace"), std::string::npos) << t.dump();
  EXPECT_EQ(reader.note(), "StarterPlayer.StarterPlayerScripts.Hello");
  reader.shut();
  EXPECT_EQ(reader.view->text(), "");
  EXPECT_EQ(reader.view->lines(), std::vector<std::string>{""});
  EXPECT_EQ(reader.find->text(), "");
  EXPECT_EQ(reader.note(), "");
  for (const auto& line : dev.log_.copy()) EXPECT_EQ(line.text.find("door"), std::string::npos) << line.text;
}

TEST(LuauColours, KeywordsNamesNumbersStringsAndComments) {
  using S = LuauColours::Span;
  auto spans = LuauColours::of({
      "local function greet(name) return \"hi \\\" \" .. name end",
      "x = 0x1F + 2.5e-3 -- note",
      "--[[ block",
      "still ]] y = 'a",
      "print(`t`) M.go:run()",
  });
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[0], (std::vector<S>{{0, 5, DevType::PINK},
                                      {6, 14, DevType::PINK},
                                      {15, 20, DevType::BLUE},
                                      {27, 33, DevType::PINK},
                                      {34, 42, DevType::GOOD},
                                      {51, 54, DevType::PINK}}));
  EXPECT_EQ(spans[1],
            (std::vector<S>{{4, 8, DevType::WARN}, {11, 17, DevType::WARN}, {18, 25, DevType::DIM}}));
  EXPECT_EQ(spans[2], (std::vector<S>{{0, 10, DevType::DIM}}));
  EXPECT_EQ(spans[3], (std::vector<S>{{0, 8, DevType::DIM}, {13, 15, DevType::GOOD}}))
      << "a block comment spans lines; a string ends with its line";
  EXPECT_EQ(spans[4],
            (std::vector<S>{{0, 5, DevType::BLUE}, {6, 9, DevType::GOOD}, {16, 19, DevType::BLUE}}));
}

}  // namespace
}  // namespace kiv

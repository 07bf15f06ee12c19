// What a layout and drawing pass keeps between frames: an unchanged frame shapes no text and
// works out no minimum size twice; a changed text is shaped and measured again with what
// depends on it, and the picture is what a tree built fresh draws; a layout override that sets
// texts is seen in the same pass.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/box_container.h"
#include "platform/canvas.h"
#include "platform/control_tree.h"
#include "platform/font.h"
#include "platform/label.h"
#include "platform/layer.h"
#include "platform/rich_text.h"
#include "platform/theme.h"

namespace kiv {
namespace {

bool have_font() { return Font::interface({}) != nullptr; }

// A column of labels under a themed layer, laid out and drawn as a frame of the interface is.
struct Screen {
  Layer root;
  BoxContainer* column = nullptr;
  std::vector<Label*> labels;
  Canvas canvas;

  explicit Screen(const std::vector<std::string>& texts) {
    column = root.add<BoxContainer>(true);
    column->cover();
    column->theme = std::make_shared<Theme>();
    for (const auto& t : texts) labels.push_back(column->add<Label>(t));
  }
  void frame() {
    ControlTree::layout(&root, {400, 300});
    ControlTree::draw(&root, canvas);
  }
};

// The glyphs and where they sit, item by item: what the GL drawer would put on the screen.
std::string picture(const Canvas& canvas) {
  std::string out;
  for (const CanvasLayer* l : canvas.layers())
    for (const CanvasItem& item : l->items()) {
      out += "[" + std::to_string(item.transform.tx) + "," + std::to_string(item.transform.ty) + "]";
      if (auto* t = std::get_if<CanvasItem::Text>(&item.shape)) {
        out += "(" + std::to_string(t->origin.x) + "," + std::to_string(t->origin.y) + ")";
        for (const auto& g : t->glyphs)
          out += std::to_string(g.id) + "@" + std::to_string(g.pen.x) + "," + std::to_string(g.pen.y) + " ";
      }
      out += "|";
    }
  return out;
}

TEST(LayoutPass, AnUnchangedFrameShapesAndMeasuresNothingAgain) {
  if (!have_font()) GTEST_SKIP() << "the Inter font is not installed";
  Screen s({"Servers near you", "Play", "Settings"});
  s.frame();
  const std::string first = picture(s.canvas);
  const auto shaped = Font::shape_counts().shaped;
  const auto measured = Control::measured();
  s.frame();
  EXPECT_EQ(Font::shape_counts().shaped, shaped);
  // Each control's minimum size is worked out once a pass, however often containers ask.
  EXPECT_LE(Control::measured() - measured, 1 + s.labels.size());
  EXPECT_EQ(picture(s.canvas), first);
}

TEST(LayoutPass, AChangedTextIsLaidOutAgainAndDrawsAsAFreshTree) {
  if (!have_font()) GTEST_SKIP() << "the Inter font is not installed";
  Screen s({"Alpha", "Beta gamma", "Delta"});
  s.frame();
  const Vec2 before_b = s.labels[1]->size();
  const Vec2 before_c = s.labels[2]->position();
  const auto shaped = Font::shape_counts().shaped;
  s.labels[0]->text = "Alpha, and a longer line now that kept nothing";
  s.frame();
  // The one new text was shaped; the others came from what was kept.
  EXPECT_EQ(Font::shape_counts().shaped - shaped, 1u);
  EXPECT_GT(s.labels[0]->size().x, 0);
  EXPECT_EQ(s.labels[1]->size(), before_b);
  EXPECT_EQ(s.labels[2]->position(), before_c);

  Screen fresh({"Alpha, and a longer line now that kept nothing", "Beta gamma", "Delta"});
  fresh.frame();
  EXPECT_EQ(picture(s.canvas), picture(fresh.canvas));
  EXPECT_EQ(s.column->min_size(), fresh.column->min_size());
}

TEST(LayoutPass, ChangesBetweenPassesAreAlwaysSeen) {
  if (!have_font()) GTEST_SKIP() << "the Inter font is not installed";
  Screen s({"One", "Two"});
  s.frame();
  const float tall = s.column->min_size().y;
  s.labels[1]->set_visible(false);
  s.frame();
  EXPECT_LT(s.column->min_size().y, tall);
  s.labels[1]->set_visible(true);
  s.labels[0]->custom_min_size = {0, 100};
  s.frame();
  EXPECT_GE(s.column->min_size().y, 100 + s.labels[1]->min_size().y);
  // Outside a pass a minimum size is worked out on every call.
  const auto measured = Control::measured();
  (void)s.labels[0]->min_size();
  (void)s.labels[0]->min_size();
  EXPECT_EQ(Control::measured() - measured, 2u);
}

TEST(LayoutPass, AHiddenPanelIsLaidOutOnlyOnceItShows) {
  if (!have_font()) GTEST_SKIP() << "the Inter font is not installed";
  Layer root;
  auto* shown = root.add<Label>("Shown");
  shown->theme = std::make_shared<Theme>();
  // A hidden panel as the interface keeps many: a column of texts, placed by anchors.
  auto* panel = root.add<Control>();
  panel->theme = shown->theme;
  panel->cover();
  auto* column = panel->add<BoxContainer>(true);
  column->cover();
  std::vector<Label*> texts;
  for (const char* t : {"Servers", "Friends", "Settings", "Leave"}) texts.push_back(column->add<Label>(t));
  panel->set_visible(false);
  ControlTree::layout(&root, {400, 300});
  const auto measured = Control::measured();
  ControlTree::layout(&root, {400, 300});
  // The shown label and the panel's own place; nothing below the panel.
  EXPECT_LE(Control::measured() - measured, 2u);
  EXPECT_EQ(texts[0]->size(), Vec2{});

  // Shown, the next pass lays it out as one that was never hidden.
  panel->set_visible(true);
  ControlTree::layout(&root, {400, 300});
  EXPECT_EQ(column->size(), (Vec2{400, 300}));
  float y = 0;
  for (Label* l : texts) {
    EXPECT_EQ(l->position().y, y) << l->text;
    EXPECT_EQ(l->size().y, l->min_size().y) << l->text;
    EXPECT_GT(l->size().y, 0) << l->text;
    y += l->size().y + column->separation();
  }
}

// A log of styled paragraphs covering its layer, laid out and drawn as a frame does.
struct Log {
  Layer root;
  RichText* text = nullptr;
  Canvas canvas;
  Log() {
    text = root.add<RichText>();
    text->cover();
  }
  void say(const std::string& words, bool bold = false) { text->add({{words, {1, 1, 1, 1}, bold}}); }
  std::string frame(Vec2 screen) {
    ControlTree::layout(&root, screen);
    ControlTree::draw(&root, canvas);
    return picture(canvas);
  }
};

TEST(LayoutPass, ALogKeepsItsLinesUntilItsWidthOrFacesChange) {
  if (!have_font()) GTEST_SKIP() << "the Inter font is not installed";
  const std::vector<std::pair<std::string, bool>> said{
      {"first words", false},
      {"a longer line that wraps in a narrow view of the log", true},
      {"last", false},
  };
  Log log;
  for (const auto& [w, b] : said) log.say(w, b);
  const std::string wide = log.frame({400, 300});
  EXPECT_EQ(log.frame({400, 300}), wide);
  // Each change draws what a log made afresh with it draws.
  auto fresh = [&](Vec2 screen, float size, std::size_t from) {
    Log f;
    f.text->text_size = size;
    for (std::size_t i = from; i < said.size(); ++i) f.say(said[i].first, said[i].second);
    return f.frame(screen);
  };
  const std::string narrow = log.frame({120, 300});
  EXPECT_NE(narrow, wide);
  EXPECT_EQ(narrow, fresh({120, 300}, 14, 0));
  EXPECT_EQ(log.frame({400, 300}), wide);
  log.text->text_size = 20;
  EXPECT_EQ(log.frame({120, 300}), fresh({120, 300}, 20, 0));
  log.text->remove_first();
  EXPECT_EQ(log.frame({120, 300}), fresh({120, 300}, 20, 1));
  log.text->clear();
  log.say("last");
  EXPECT_EQ(log.frame({120, 300}), fresh({120, 300}, 20, 2));
}

// A control whose layout sets the text of a label beside it, as the launcher's pages do.
class Titled : public BoxContainer {
 public:
  Titled() : BoxContainer(true) {}
  Label* title = nullptr;
  std::string next;
  void layout() override {
    title->text = next;
    BoxContainer::layout();
  }
  bool reshapes() const override { return true; }
};

TEST(LayoutPass, ALayoutThatSetsTextsIsSeenInTheSamePass) {
  if (!have_font()) GTEST_SKIP() << "the Inter font is not installed";
  Layer root;
  auto* t = root.add<Titled>();
  t->theme = std::make_shared<Theme>();
  t->title = t->add<Label>("x");
  ControlTree::layout(&root, {400, 300});
  t->next = "A much wider title than before";
  ControlTree::layout(&root, {400, 300});
  EXPECT_EQ(t->title->size().x, TextLayout::measure(t->title->font(), t->next).x);
}

TEST(LayoutPass, KeptRunsAndLayoutsMatchFreshOnes) {
  auto font = Font::interface({});
  if (!font) GTEST_SKIP() << "the Inter font is not installed";
  const std::string text = "Kept 1234 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  ShapedRun a = font->shape(text);
  const auto reused = Font::shape_counts().reused;
  ShapedRun b = font->shape(text);
  EXPECT_EQ(Font::shape_counts().reused, reused + 1);
  ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
  for (size_t i = 0; i < a.glyphs.size(); ++i) {
    EXPECT_EQ(a.glyphs[i].id, b.glyphs[i].id);
    EXPECT_EQ(a.glyphs[i].cluster, b.glyphs[i].cluster);
  }
  // Layouts are kept per options: a wrapped one is not the unbounded one.
  TextLayout::Options wrapped;
  wrapped.width = 40;
  wrapped.wrap = true;
  EXPECT_GT(TextLayout::make(font, text, wrapped).lines().size(), 1u);
  EXPECT_EQ(TextLayout::make(font, text).lines().size(), 1u);
  EXPECT_EQ(TextLayout::measure(font, text, wrapped), TextLayout::make(font, text, wrapped).size());
  // Other sizes are other fonts, and other runs.
  FontStyle big;
  big.size = 30;
  EXPECT_GT(Font::interface(big)->shape(text).advance, a.advance);
  // A text too long to keep is shaped every time, and right.
  std::string chat(Font::kKeptText + 10, 'a');
  const auto shaped = Font::shape_counts().shaped;
  EXPECT_EQ(font->shape(chat).glyphs.size(), chat.size());
  EXPECT_EQ(font->shape(chat).glyphs.size(), chat.size());
  EXPECT_EQ(Font::shape_counts().shaped, shaped + 2);
}

}  // namespace
}  // namespace kiv

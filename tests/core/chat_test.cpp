// The chat window: name colours, the chat markup, lines and their tabs and channels, unread
// counts, sending and the layout rules.
#include <gtest/gtest.h>

#include <cmath>

#include "core/chat.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/settings.h"
#include "core/words.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

using nlohmann::json;

std::string styled(const RichText::Paragraph& p) {
  // Each run as its text with B/I/U/S marks and, where it is not white, its colour's red.
  std::string out;
  for (const auto& r : p) {
    out += "[" + r.text;
    if (r.bold) out += "|B";
    if (r.italic) out += "|I";
    if (r.underline) out += "|U";
    if (r.strike) out += "|S";
    if (!(r.colour == Color{1, 1, 1, 1})) out += "|" + std::to_string(std::lround(r.colour.r * 255));
    out += "]";
  }
  return out;
}

TEST(ChatColour, NameSumPicksTheColourAndBrighteningMovesDarkOnesTowardWhite) {
  Color c = Chat::colour("abc");
  // Index 4, (218, 133, 65), L ≈ 0.573: moved 5.6 % toward white.
  const float k = (0.62f - (0.2126f * 218 / 255 + 0.7152f * 133 / 255 + 0.0722f * 65 / 255)) * 1.2f;
  EXPECT_NEAR(c.r, 218 / 255.0f + (1 - 218 / 255.0f) * k, 1e-4);
  EXPECT_NEAR(k, 0.056f, 0.002f);
  // A light colour stays as it is.
  Color light{232 / 255.0f, 186 / 255.0f, 200 / 255.0f, 1};
  EXPECT_EQ(Chat::bright(light), light);
  // Every name, even an empty or a long one, gets one of the eight.
  std::string longname(10000, 'z');
  Chat::colour("");
  Chat::colour(longname);
}

TEST(ChatMarkup, TagsEntitiesAndWhatIsNotATag) {
  const Color white{1, 1, 1, 1};
  std::pair<std::string, std::string> cases[] = {
      {"<b>x</b> y", "[x|B][ y]"},
      {"a<b>b</i>c", "[a][b|B][c]"},  // any closing tag closes the newest style
      {"one<br>two", "[one two]"},
      {"one<br/>two", "[one two]"},
      {"&amp;lt; &lt;b&gt;", "[&lt; <b>]"},
      {"<font color='#ff0000'>r</font>", "[r|255]"},
      {"<font color = \"rgb( 0 , 255, 0 )\">g</font>", "[g|0]"},
      {"<b>open to the end", "[open to the end|B]"},
      {"a < b and c<", "[a < b and c<]"},
      {"<b unclosed", "[<b unclosed]"},
      {"</b>stray close", "[stray close]"},
      {"<i><u><s>all</s></u></i>", "[all|I|U|S]"},
      {"<FONT>soft</FONT>", "[soft|255]"},  // white at 0.96
      {"<unknown>x</unknown>y", "[xy]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(styled(Chat::spell(in, white)), want) << in;
  // A font without a known colour is white at 0.96.
  auto p = Chat::spell("<font size='3'>t</font>", white);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_FLOAT_EQ(p[0].colour.a, 0.96f);
  // Long text with many tags is scanned, never recursed over.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "<b>x";
  EXPECT_EQ(RichText::plain(Chat::spell(big, white)).size(), 20000u);
}

TEST(ChatSheets, ChannelsToTabs) {
  EXPECT_EQ(Chat::sheet("", ""), "General");
  EXPECT_EQ(Chat::sheet("RBXGeneral", "x"), "General");
  EXPECT_EQ(Chat::sheet("RBXSystem", ""), "General");
  EXPECT_EQ(Chat::sheet("RBXTeamRed", ""), "Team");
  EXPECT_EQ(Chat::sheet("Whisper:7", "Bob"), "Bob");
  EXPECT_EQ(Chat::sheet("Trade", ""), "Trade");
}

struct ChatWindow : ::testing::Test {
  SceneTree scene;
  Chat* chat = nullptr;
  std::vector<std::pair<std::string, std::string>> sent;
  std::vector<int> unread;
  void SetUp() override {
    test::headless_ui();
    test::fit_insets(1280, 720);
    chat = scene.root()->add<Chat>();
    chat->said.connect([this](std::string t, std::string c) { sent.emplace_back(t, c); });
    chat->unread_changed.connect([this](int n) { unread.push_back(n); });
  }
  void TearDown() override {
    chat->queue_free();
    scene.frame(0);
    Settings::reset();
    Look::reset();
    Insets::reset();
    Words::reset();
  }
  std::string last() const { return RichText::plain(chat->log_->paragraphs().back()); }
};

TEST_F(ChatWindow, PlayerLinesShowAsTypedAndScriptLinesKeepTheirMarkup) {
  chat->show_chat(true);
  chat->add("Bob", "<b>hi</b> & bye");
  EXPECT_EQ(last(), "Bob: <b>hi</b> & bye");
  for (const auto& r : chat->log_->paragraphs().back())
    if (r.text.find("hi") != std::string::npos) EXPECT_FALSE(r.bold);
  chat->rich("Bob:", "<b>hi</b>", json::object());
  EXPECT_EQ(last(), "Bob: hi");  // exactly one ":"
  EXPECT_TRUE(chat->log_->paragraphs().back().back().bold);
  chat->add("", "System speaks");
  EXPECT_EQ(last(), "System speaks");
}

TEST_F(ChatWindow, TheOldestOfTwoHundredAndOneGoes) {
  chat->show_chat(true);
  for (int i = 0; i < 201; ++i) chat->add("p", std::to_string(i));
  ASSERT_EQ(chat->lines().size(), Chat::MOST);
  EXPECT_EQ(chat->lines().front().text, "1");
  EXPECT_EQ(chat->log_->count(), Chat::MOST);
  EXPECT_EQ(RichText::plain(chat->log_->paragraphs().front()), "p: 1");
}

TEST_F(ChatWindow, UnreadCountsPlayerLinesWhileHiddenAndShowingResetsIt) {
  chat->show_chat(false);
  chat->add("Bob", "one");
  chat->add("", "system");
  chat->rich("Sys", "x", {{"ch", "RBXSystem"}});
  chat->rich("Ann", "team", {{"ch", "RBXTeamRed"}});
  EXPECT_EQ(chat->unread, 2);
  chat->show_chat(true);
  EXPECT_EQ(chat->unread, 0);
  EXPECT_EQ(unread, (std::vector<int>{1, 2, 0}));
}

TEST_F(ChatWindow, OwnChannelsAreDroppedWhenTheGameSaysSo) {
  chat->look({{"window", {{"own", true}}}});
  chat->rich("a", "1", {{"ch", "Trade"}});
  chat->rich("a", "2", json::object());
  chat->rich("a", "3", {{"ch", "RBXGeneral"}});
  chat->rich("a", "4", {{"ch", "RBXTeamBlue"}});
  ASSERT_EQ(chat->lines().size(), 3u);
  EXPECT_EQ(chat->lines().front().text, "2");
}

TEST_F(ChatWindow, SendingChoosesTheChannelAndBlankTextIsNotSent) {
  chat->look({{"tabs", {{"on", true}}}, {"bar", {{"to", "RBXGeneral"}}}});
  chat->show_chat(true);
  chat->rich("a", "x", {{"ch", "RBXTeamRed"}});
  chat->rich("b", "y", {{"ch", "RBXTeamBlue"}});
  chat->box->set_text("   ");
  chat->submit();
  EXPECT_TRUE(sent.empty());
  chat->box->set_text("gg ");
  chat->submit();
  chat->choose_tab("Team");
  EXPECT_EQ(chat->log_->count(), 2u);
  chat->box->set_text("to the team");
  chat->submit();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::pair<std::string, std::string>{"gg ", ""}));  // as typed; RBXGeneral is general
  EXPECT_EQ(sent[1], (std::pair<std::string, std::string>{"to the team", "RBXTeamRed"}));
  EXPECT_TRUE(chat->box->text().empty());
  // 200 characters at most.
  chat->box->set_text(std::string(300, 'a'));
  chat->submit();
  EXPECT_EQ(sent.back().first.size(), 200u);
}

TEST_F(ChatWindow, TheInputBarStopsAtTwoHundredCharactersWhateverTheirBytes) {
  chat->show_chat(true);
  // Two-byte letters: 250 of them are 500 bytes, far under any byte limit of 800.
  std::string ya;
  for (int i = 0; i < 250; ++i) ya += "я";
  chat->box->type(ya);
  EXPECT_EQ(chat->box->text().size(), 400u);  // 200 letters
  chat->box->type("b");                       // full: nothing more goes in
  EXPECT_EQ(chat->box->text().size(), 400u);
  // A paste into a nearly full bar keeps the whole characters that fit, never half of one.
  chat->box->set_text(std::string(198, 'a'));
  chat->box->set_caret(198);
  chat->box->type("€€€");  // three bytes each
  EXPECT_EQ(chat->box->text(), std::string(198, 'a') + "€€");
  chat->submit();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().first, std::string(198, 'a') + "€€");
}

TEST_F(ChatWindow, TheBarAndTheWindowSwitchesAndTheSizeRules) {
  chat->look({{"bar", {{"on", false}}}});
  chat->show_chat(true);
  EXPECT_FALSE(chat->hotkey("Slash"));
  chat->open();
  scene.frame(0.01);
  EXPECT_FALSE(chat->typing());
  chat->layout();
  EXPECT_FLOAT_EQ(chat->offsets.bottom - chat->offsets.top - chat->log_->offsets.bottom, 7.0f);
  chat->look({{"bar", {{"on", false}}}, {"window", {{"on", false}}}});
  chat->show_chat(true);
  EXPECT_FALSE(chat->visible());
  chat->look({{"window", {{"h", 2}}}});
  Rect2 c = Insets::core();
  EXPECT_FLOAT_EQ(chat->offsets.bottom - chat->offsets.top, std::round(std::clamp(504.0f, 100.0f, c.h * 0.62f)));
  EXPECT_TRUE(chat->hotkey("Slash"));
  chat->look({{"bar", {{"key", "Quote"}}}});
  EXPECT_TRUE(chat->hotkey("Quote"));
  EXPECT_FALSE(chat->hotkey("Unknown"));
}

TEST_F(ChatWindow, OpeningFocusesTheBarAtTheFrameEndAndTheChromeFades) {
  chat->show_chat(true);
  chat->open();
  EXPECT_FALSE(chat->typing());
  scene.frame(0.01);
  EXPECT_TRUE(chat->typing());
  chat->close();
  EXPECT_FALSE(chat->typing());
  for (int i = 0; i < 40; ++i) scene.frame(0.1);  // 1 s of chrome, then 0.35 s of fading
  EXPECT_FLOAT_EQ(chat->chrome, 0.0f);
  EXPECT_FALSE(chat->box->visible());
  EXPECT_GT(chat->words, 0.0f);  // the text stays 30 s
}

}  // namespace
}  // namespace kiv

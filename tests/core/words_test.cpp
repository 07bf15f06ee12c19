// Translations: the table's integrity, `say` with placeholders and missing keys, `use`, `of`
// and `mb`.
#include "core/words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "platform/label.h"
#include "platform/translations.h"

namespace kiv {
namespace {

// Words keeps the chosen language in static state shared by the whole test program, so reset runs
// on both sides of each test and a language picked in one does not carry into the next.
struct WordsTest : ::testing::Test {
  void SetUp() override { Words::reset(); }
  void TearDown() override { Words::reset(); }
};

// Collects printf-style placeholders in order, flags and width included: "Valid for %d:%02d" gives
// "%d" and "%02d". Comparing two such lists catches a translation that drops, reorders or
// reformats one. A space counts as a flag, so "100% sure" would give "% s".
std::vector<std::string> placeholders(std::string_view text) {
  static const std::regex re("%[-+ #0-9.]*[sdif]");
  std::vector<std::string> out;
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

TEST_F(WordsTest, TableHasEveryPairOnceWithMatchingPlaceholders) {
  // The size is pinned: adding or removing a pair means changing this number too.
  EXPECT_EQ(Words::RU().size(), 341u);
  std::set<std::string_view> keys;
  for (auto [key, text] : Words::RU()) {
    EXPECT_TRUE(keys.insert(key).second) << key;
    EXPECT_FALSE(text.empty()) << key;
    EXPECT_EQ(placeholders(key), placeholders(text)) << key;
  }
}

TEST_F(WordsTest, SayTranslatesFillsAndFallsBack) {
  Words::use("ru");
  EXPECT_EQ(Words::lang, "ru");
  EXPECT_EQ(Words::say("%d s", {5LL}), "5 с");
  EXPECT_EQ(Words::say("Valid for %d:%02d", {4LL, 7LL}), "Осталось 4:07");
  EXPECT_EQ(Words::say("You have %s. Use client version %s to join this server.", {"a1", "b2"}),
            "У вас версия a1. Для входа на этот сервер нужен клиент версии b2.");
  EXPECT_EQ(Words::say("Could not join."), "Не удалось войти.");
  EXPECT_EQ(Words::say("Who are you?."), "Who are you?.");  // no added variant
  EXPECT_EQ(Words::say("Not in the table %d", {3LL}), "Not in the table 3");
  // Without arguments a percent sign is shown as written.
  EXPECT_EQ(Words::say("100% sure"), "100% sure");
  // A placeholder without its argument stays.
  EXPECT_EQ(Words::say("%d of %d", {1LL}), "1 из %d");
  Words::use("en");
  EXPECT_EQ(Words::say("%d s", {5LL}), "5 s");
  EXPECT_EQ(Words::say("Could not join"), "Could not join");
}

TEST_F(WordsTest, UsePicksOfferedSystemOrEnglish) {
  const char* saved = std::getenv("LANG");
  // Copied before the first setenv, which may invalidate the pointer from getenv. Later `saved`
  // only tells whether LANG was set at all.
  std::string keep = saved ? saved : "";
  // These two take precedence over LANG in the usual locale lookup, so they are cleared to let
  // LANG alone decide.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "de_DE.UTF-8", 1);
  Words::use("auto");
  EXPECT_EQ(Words::lang, "en");
  setenv("LANG", "ru_RU.UTF-8", 1);
  Words::use("auto");
  EXPECT_EQ(Words::lang, "ru");
  Words::use("fr");
  EXPECT_EQ(Words::lang, "ru");  // not offered: the system's language
  Words::use("en");
  EXPECT_EQ(Words::lang, "en");
  // An unset LANG is unset again, not left as an empty string.
  if (saved)
    setenv("LANG", keep.c_str(), 1);
  else
    unsetenv("LANG");
}

TEST_F(WordsTest, ControlsFollowTheLanguageUnlessTurnedOff) {
  Label play("Play");
  Words::use("ru");
  EXPECT_EQ(play.tr(play.text), "Играть");
  Words::use("en");
  EXPECT_EQ(play.tr(play.text), "Play");
  Words::use("ru");
  Control hud;
  auto* name = hud.add<Label>("Play");
  // The switch is on the parent only. The label's own flag is untouched, so its lookup has to
  // respect what is above it.
  hud.auto_translate = false;
  EXPECT_EQ(name->tr(name->text), "Play");
}

TEST_F(WordsTest, OfPicksTheLanguageThenEnglishThenFirst) {
  Words::use("ru");
  EXPECT_EQ(Words::of(nlohmann::json{{"en", "Hi"}, {"ru", "Привет"}}), "Привет");
  EXPECT_EQ(Words::of(nlohmann::json{{"en", "Hi"}, {"de", "Hallo"}}), "Hi");
  EXPECT_EQ(Words::of(nlohmann::json{{"de", "Hallo"}}), "Hallo");
  // An empty object and a null value both have nothing to pick from and give an empty string.
  EXPECT_EQ(Words::of(nlohmann::json::object()), "");
  EXPECT_EQ(Words::of(nlohmann::json()), "");
  EXPECT_EQ(Words::of(5), "5");
  EXPECT_EQ(Words::of("plain"), "plain");
}

TEST_F(WordsTest, MegabytesWholeFromTenAndCommaInRussian) {
  const double MB = 1048576;
  struct Case {
    double bytes;
    const char* en;
    const char* ru;
  };
  // The boundary cases: 9.99 MB is under ten, so it keeps one decimal and rounds to "10.0", while
  // one byte less than 100 MB is cut down to "99", not rounded up to "100".
  for (const Case& c :
       {Case{10 * MB, "10", "10"}, Case{9.99 * MB, "10.0", "10,0"}, Case{100 * MB - 1, "99", "99"},
        Case{1.5 * MB, "1.5", "1,5"}, Case{0, "0.0", "0,0"}}) {
    Words::use("en");
    EXPECT_EQ(Words::mb(c.bytes), c.en);
    Words::use("ru");
    EXPECT_EQ(Words::mb(c.bytes), c.ru);
  }
}

}  // namespace
}  // namespace kiv

/*
 * Pins down the records that ReportRecords builds from plain values: the player's report, the
 * trouble note, the missing files, the error table and the memory figure. No client or socket is
 * needed, as each call takes its input as arguments and returns its result. Text limits are
 * checked with multi-byte letters as well as plain ones, because they count characters while
 * size() counts bytes.
 */
#include "diag/report_records.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(ReportRecords, CutCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string cut;
  } cases[] = {
      {"hello", 3, "hel"},
      {"hello", 10, "hello"},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 2, "\xd0\x9f\xd1\x80"},  // Cyrillic, 2 bytes each
      {"a\xf0\x9f\x98\x80"
       "b",
       2, "a\xf0\x9f\x98\x80"},  // an emoji is one character
      {"\xe2\x82\xac\xe2\x82\xac", 1, "\xe2\x82\xac"},
      {"\xd0", 5, "\xd0"},  // a sequence cut short by the end
      {"\xff\xfe"
       "ab",
       3,
       "\xff\xfe"
       "a"},  // stray bytes count one each
      {"", 4, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportRecords::cut(c.text, c.n), c.cut) << c.text;
}

// The text is stripped at both ends, and blanks alone leave an empty string rather than no field.
// A whom of 0 stands for the game and leaves the key out. The limit is 500 characters, so 600
// two-byte letters come back as 1000 bytes.
TEST(ReportRecords, PlayerReportStripsAndCutsTheText) {
  auto game = ReportRecords::player_report("I am stuck", "  help \n", 0);
  EXPECT_EQ(game, nlohmann::json({{"t", "report"}, {"why", "I am stuck"}, {"text", "help"}}));
  EXPECT_FALSE(game.contains("whom"));
  EXPECT_EQ(ReportRecords::player_report("Cheating", " \t\n ", 42)["text"], "");
  EXPECT_EQ(ReportRecords::player_report("Cheating", "", 42)["whom"], 42);
  EXPECT_EQ(
      ReportRecords::player_report("Cheating", std::string(600, 'x'), 42)["text"].get<std::string>().size(),
      500u);
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\xd1\x8f";
  EXPECT_EQ(ReportRecords::player_report("Cheating", wide, 7)["text"].get<std::string>().size(), 1000u);
}

// The short "what" stops before "from" and the address, while "text" keeps the whole message with
// its secrets masked. A message without an address has nothing to stop at, so there "what" relies
// on the masking too.
TEST(ReportRecords, TroubleNoteWhatEndsBeforeTheAddress) {
  auto n = ReportRecords::trouble_note("Could not load place from http://127.0.0.1:1/x", "Linux", "dev");
  EXPECT_EQ(n["what"], "Could not load place");
  EXPECT_EQ(n["text"], "Could not load place from http://…/x");  // the address is redacted
  EXPECT_EQ(n["platform"], "Linux, Kiv dev");
  // A ticket in the quoted address does not leave the machine.
  std::string ticket(40, 'Z');
  auto t = ReportRecords::trouble_note("Refused from http://h/join?t=" + ticket + " now", "Linux", "dev");
  EXPECT_EQ(t["what"], "Refused");
  EXPECT_EQ(t["text"].get<std::string>().find(ticket), std::string::npos) << t["text"];
  EXPECT_EQ(
      ReportRecords::trouble_note("token=" + ticket, "Linux", "dev")["what"].get<std::string>().find(ticket),
      std::string::npos);
  // 70 times 6 is 420 characters, past both limits: 80 for "what" and 300 for "text".
  std::string words;
  for (int i = 0; i < 70; ++i) words += "error ";
  auto long_one = ReportRecords::trouble_note(words, "Linux", "dev");
  EXPECT_EQ(long_one["what"].get<std::string>().size(), 80u);
  EXPECT_EQ(long_one["text"].get<std::string>().size(), 300u);
}

// The first letter of a key picks its group and is then removed: t and o both lead to pictures, a
// and s both to sounds. The 21 sounds are held to 15, a name to 60 characters, and without lost
// keys the result is an empty object.
TEST(ReportRecords, MissingGroupsLostKeysByKind) {
  std::vector<std::string> lost = {"mrock", "tgrass", "orock", "aboom", "zdata", "k" + std::string(70, 'w'),
                                   ""};
  for (int i = 0; i < 20; ++i) lost.push_back("sclip" + std::to_string(i));
  auto m = ReportRecords::missing(lost);
  EXPECT_EQ(m["meshes"], nlohmann::json({"rock"}));
  EXPECT_EQ(m["pictures"], nlohmann::json({"grass", "rock"}));
  EXPECT_EQ(m["files"], nlohmann::json({"data"}));
  EXPECT_EQ(m["sounds"].size(), 15u);
  EXPECT_EQ(m["sounds"][0], "boom");
  EXPECT_EQ(m["animations"][0].get<std::string>().size(), 60u);
  EXPECT_EQ(ReportRecords::missing({}), nlohmann::json::object());
}

// Twelve entries go in and eleven come out, since the blank one is left out. "error 9" is last, at
// index 10.
TEST(ReportRecords, ErrorsAreRedactedPairsWithTheirCounts) {
  std::map<std::string, int> table;
  for (int i = 0; i < 10; ++i) table["error " + std::to_string(i) + " near Alice"] = 1;
  table["boom"] = 50;
  table["   "] = 3;  // nothing left after redaction
  auto errs = ReportRecords::errors(table, {"Alice"});
  ASSERT_EQ(errs.size(), 11u);
  EXPECT_EQ(errs[10], nlohmann::json({"error 9 near (player)", 1}));
  EXPECT_EQ(errs[0], nlohmann::json({"boom", 50}));
}

// The file gives kB and the result is whole MiB: 204800 / 1024 is 200, and 1023 rounds down to 0.
// A missing line or number gives -1, so it can't be mistaken for a small process.
TEST(ReportRecords, ResidentMemoryFromTheStatusFile) {
  EXPECT_EQ(ReportRecords::rss_mib("Name:\tkiv\nVmPeak:\t 9000 kB\nVmRSS:\t  204800 kB\n"), 200);
  EXPECT_EQ(ReportRecords::rss_mib("VmRSS:\t1023 kB"), 0);
  EXPECT_EQ(ReportRecords::rss_mib("Name:\tkiv\n"), -1);
  EXPECT_EQ(ReportRecords::rss_mib("VmRSS:\n"), -1);
  std::string far;
  for (int i = 0; i < 60; ++i) far += "X:\t1\n";
  EXPECT_EQ(ReportRecords::rss_mib(far + "VmRSS:\t2048 kB\n"), -1);  // past the lines read
}

}  // namespace
}  // namespace kiv

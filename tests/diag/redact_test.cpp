/*
 * Runs sample text through clean and compares the lines that come back. The single-line cases go
 * through one, so they also require exactly one line in return; the last test calls clean directly
 * because it checks how many lines survive and how long they may be. The mask depends on what was
 * found: a home folder or user name becomes ~, a player's name (player), and addresses, secrets
 * and long tokens GONE.
 */
#include "diag/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::diag {
namespace {

const std::string GONE = "\xE2\x80\xA6";

// Gives a line count in brackets when clean returns none or several, so a failed comparison shows
// that count and an empty vector is not indexed.
std::string one(std::string_view text, std::vector<std::string> names = {}, std::string_view home = "") {
  auto lines = clean(text, names, home);
  return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

TEST(Redact, HomeFolderAndUserName) {
  struct Case {
    std::string home, in, out;
  } cases[] = {
      {"/home/alice", "open /home/alice/x", "open ~/x"},
      {"/home/alice", "open /HOME/ALICE/y", "open /HOME/~/y"},
      {"C:\\Users\\alice", "at C:\\Users\\alice\\AppData and C:/Users/alice/z", "at ~\\AppData and ~/z"},
      {"C:\\Users\\alice", "D:\\Backup\\ALICE\\f", "D:\\Backup\\~\\f"},
      {"/h", "/h/x stays", "/h/x stays"},  // a home of 2 characters is left
      {"/home/al", "/home/al/x", "~/x"},   // the home goes, the short name alone not
      {"/home/al", "/srv/al/x", "/srv/al/x"},
      {"/home/\xD0\xB0\xD0\xBB", "/srv/\xD0\xB0\xD0\xBB/x", "/srv/\xD0\xB0\xD0\xBB/x"},  // 2 letters, 4 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(one(c.in, {}, c.home), c.out) << c.in;
}

TEST(Redact, PlayerNamesLongerThanTwoCharacters) {
  EXPECT_EQ(one("Bo met Bob", {"Bo", "Bob"}), "Bo met (player)");
  // Two Cyrillic letters are two characters although they are four bytes.
  EXPECT_EQ(one("\xD0\x91\xD0\xBE waves", {"\xD0\x91\xD0\xBE"}), "\xD0\x91\xD0\xBE waves");
  EXPECT_EQ(one("\xD0\x91\xD0\xBE\xD0\xB1 waves", {"\xD0\x91\xD0\xBE\xD0\xB1"}), "(player) waves");
}

TEST(Redact, SecretsInALine) {
  // The close pairs mark the limits: a value directly after "Code:" is masked but one after a
  // space stays, and "monkey:" does not count as a key. A run of 28 characters goes while 27 stay;
  // 20 + 2 + 6 in the last case shows that - and _ belong to the run.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"mail bob.smith@example.org now", "mail " + GONE + " now"},
      {"a@b is no address", "a@b is no address"},
      {"GET https://hub.example/v1/join?ticket=abc&x=1 failed",
       "GET https://hub.example/v1/join?" + GONE + " failed"},
      {"https://hub.example/path stays", "https://hub.example/path stays"},
      {"peer 192.168.1.20:7890 gone", "peer " + GONE + " gone"},
      {"peer [fe80::1]:80 and 2001:db8:0:0:0:0:2:1", "peer [" + GONE + "]:80 and " + GONE},
      {"at 12:30:45 ok", "at 12:30:45 ok"},
      {"token=abc123 code: ZXCV-1234", "token=" + GONE + " code: ZXCV-1234"},
      {"Code:ZXCV-1234 api_key=k1", "Code:" + GONE + " api_key=" + GONE},
      {"monkey:banana", "monkey:banana"},
      {std::string(28, 'a') + " x", GONE + " x"},
      {std::string(27, 'a') + " x", std::string(27, 'a') + " x"},
      {"id " + std::string(20, 'Q') + "-_" + std::string(6, '9'), "id " + GONE},
  };
  for (const auto& c : cases) EXPECT_EQ(one(c.in), c.out) << c.in;
}

TEST(Redact, LinesAreKeptByCountAndCutByCharacters) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\n\n  \r\n";
  auto lines = clean(text, {}, "");
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 10");
  EXPECT_EQ(lines.back(), "line 49");

  // 400 two-byte letters are cut to 300 letters (600 bytes), never inside a letter.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xC3\xA9";
  auto cut = clean(wide, {}, "");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(chars(cut[0]), 300u);
  EXPECT_EQ(cut[0].size(), 600u);
}

}  // namespace
}  // namespace kiv::diag

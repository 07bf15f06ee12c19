/*
 * Checks how FileList reads a JSON object that maps each name to an id, a size and, for multi-part
 * files, a list of parts given as offset, size and id. Parsing fails at two levels: text that is
 * no JSON object gives no list at all, while a bad entry is left out and its neighbours stay. The
 * last test pins id_of, which derives such ids from content.
 */
#include "file_list.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace kiv {
namespace {

const std::string A = "0123456789abcdef0123456789abcdef";
const std::string B = "fedcba9876543210fedcba9876543210";

TEST(FileList, ReadsSingleAndMultiPartEntries) {
  auto list = FileList::parse(R"({
    "data/world.json": [")" + A +
                              R"(", 1200],
    "data/world.more": [")" + B +
                              R"(", 300, [[0, 50, ")" + A + R"("], [100, 100, ")" + B + R"("]]],
    "asset/7": [")" + A + R"(", 5.0]
  })");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 3u);
  const auto* single = list->find("data/world.json");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->id, A);
  EXPECT_EQ(single->size, 1200);
  EXPECT_FALSE(single->multi());
  const auto* more = list->find("data/world.more");
  ASSERT_NE(more, nullptr);
  ASSERT_EQ(more->parts.size(), 2u);
  // Parts need not cover the file: bytes 50 to 99 and 200 to 299 belong to no part here, and the
  // entry still parses.
  EXPECT_EQ(more->parts[1].offset, 100);
  EXPECT_EQ(more->parts[1].size, 100);
  EXPECT_EQ(more->parts[1].id, B);
  // Written as 5.0 in the JSON: a zero fraction counts as a whole number, while 1.5 is refused
  // below.
  EXPECT_EQ(list->find("asset/7")->size, 5);
  EXPECT_EQ(list->find("asset/8"), nullptr);
}

TEST(FileList, SkipsEntriesThatCannotBeTrustedAndRefusesWhatIsNoObject) {
  log::set_quiet(true);
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"an id that is not 32 hex digits", R"(["ABCDEF", 1])"},
      {"upper-case hex", "[\"" + std::string(32, 'A') + "\", 1]"},
      {"a negative size", "[\"" + A + "\", -1]"},
      {"a fractional size", "[\"" + A + "\", 1.5]"},
      {"a size past what the client takes", "[\"" + A + "\", 4294967296]"},
      {"a size as text", "[\"" + A + "\", \"12\"]"},
      {"too many fields", "[\"" + A + "\", 1, [], 4]"},
      {"no parts", "[\"" + A + "\", 100, []]"},
      {"a part past the end", "[\"" + A + "\", 100, [[60, 50, \"" + B + "\"]]]"},
      {"overlapping parts", "[\"" + A + "\", 300, [[0, 50, \"" + B + "\"], [40, 10, \"" + B + "\"]]]"},
      {"a part with a bad id", "[\"" + A + "\", 300, [[0, 50, \"../../etc\"]]]"},
  };
  // A good entry follows each bad one, so giving up on the whole list would fail too. The part
  // past the end, for example, runs to 60 + 50 = 110 in a file of 100 bytes.
  for (const auto& [what, value] : bad) {
    auto list = FileList::parse("{\"x\": " + value + ", \"ok\": [\"" + A + "\", 1]}");
    ASSERT_TRUE(list) << what;
    EXPECT_EQ(list->find("x"), nullptr) << what;
    EXPECT_NE(list->find("ok"), nullptr) << what;
  }
  for (const char* text : {"", "[]", "\"text\"", "{\"a\": ", "\xff\xfe"})
    EXPECT_FALSE(FileList::parse(text)) << text;
  log::set_quiet(false);
}

TEST(FileList, ContentIdIsTheFirstHalfOfTheSha256) {
  EXPECT_EQ(FileList::id_of(""), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(FileList::id_of("abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_TRUE(FileList::is_id(FileList::id_of("abc")));
}

}  // namespace
}  // namespace kiv

/*
 * Exercises ConfigFile, a store of typed values (text, true/false, real, whole number) under a
 * section and a key, through its text form, its plain file and its encrypted file.
 * tricky_entries() is the shared data: filled() puts it into a ConfigFile and expect_same() checks
 * a reread copy against it, so an entry added there reaches the text, file and encrypted round
 * trips. Failed loads mostly start from filled() as well, so that an empty result proves the old
 * content was thrown away.
 */
#include "platform/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Value = ConfigFile::Value;

// Collects warnings for the duration of a test.
class Warnings {
 public:
  Warnings() {
    log::set_quiet(true);
    // The hook captures this, so the object must stay in place while the hook is registered. The
    // line arrives as a view and is copied into an owned string for later reading.
    id_ = log::add_hook([this](log::Level level, std::string_view line) {
      if (level == log::Level::warning) lines.emplace_back(line);
    });
  }
  ~Warnings() {
    // Has to happen before lines is destroyed, or a later warning would write through a dangling
    // pointer.
    log::remove_hook(id_);
    log::set_quiet(false);
  }
  std::string all() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  std::vector<std::string> lines;

 private:
  int id_ = 0;
};

std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

struct Entry {
  std::string section;
  std::string key;
  Value value;
};

// Every type, with the values and names most likely to break a text format.
std::vector<Entry> tricky_entries() {
  const double inf = std::numeric_limits<double>::infinity();
  // Each section and key pair must be unique, because expect_same() compares the number of stored
  // keys with the size of this list. The text with a NUL needs its length, 6 + 1 + 5 = 12, since
  // construction from a bare literal stops at the NUL.
  return {
      {"game", "lang", std::string("ru")},
      {"game", "empty", std::string()},
      {"game", "quotes", std::string("say \"hi\" \\\"")},
      {"game", "lines", std::string("one\ntwo\r\nthree\\n")},
      {"game", "markers", std::string("a=b [c] ; d # e")},
      {"game", "nul", std::string("before\0after", 12)},
      {"game", "bytes", all_bytes()},
      {"game", "utf8", std::string("Привет, мир")},
      {"game", "padded", std::string("  spaces and\ttab  ")},
      {"game", "looks_bool", std::string("true")},
      {"game", "looks_number", std::string("100")},
      {"game", "fullscreen", false},
      {"game", "lock", true},
      {"game", "volume", 100.0},
      {"game", "tenth", 0.1},
      {"game", "third", 1.0 / 3.0},
      {"game", "negzero", -0.0},
      {"game", "huge", DBL_MAX},
      {"game", "tiny", 5e-324},
      {"game", "big_round", 1e21},
      {"game", "inf", inf},
      {"game", "neginf", -inf},
      {"game", "zero_int", std::int64_t{0}},
      {"game", "minus_one", std::int64_t{-1}},
      {"game", "int_min", std::numeric_limits<std::int64_t>::min()},
      {"game", "int_max", std::numeric_limits<std::int64_t>::max()},
      {"game", "hundred", std::int64_t{100}},
      // Hub addresses and game-server addresses are section names and keys.
      {"https://hub.example.org:8443/x?a=b", "token", std::string("t0k3n")},
      {"servers", "ws://10.0.0.1:7777", std::string("https://hub.example.org:8443/x?a=b")},
      {"with space", "key with = and ]", std::int64_t{1}},
      {"[bracketed]", "\"quoted\"", true},
      {"", "", std::string("empty names")},
      {"ünïcode", "ключ", 2.5},
  };
}

ConfigFile filled() {
  ConfigFile cfg;
  for (const auto& e : tricky_entries()) cfg.set(e.section, e.key, e.value);
  return cfg;
}

// Exact comparison: same type, and for reals the same bits (so -0.0 is not 0.0).
void expect_same(const ConfigFile& cfg) {
  auto entries = tricky_entries();
  std::size_t count = 0;
  // Counting the keys of all sections catches extra entries, which the lookups below would not
  // notice.
  for (const auto& s : cfg.sections()) count += cfg.keys(s).size();
  EXPECT_EQ(count, entries.size());
  for (const auto& e : entries) {
    SCOPED_TRACE("[" + e.section + "] " + e.key);
    auto got = cfg.value(e.section, e.key);
    ASSERT_TRUE(got);
    // The type must match before std::get below, which throws on the wrong alternative. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(got->index(), e.value.index());
    if (const auto* d = std::get_if<double>(&e.value)) {
      double g = std::get<double>(*got);
      EXPECT_EQ(std::memcmp(&g, d, sizeof g), 0) << g << " vs " << *d;
    } else {
      EXPECT_EQ(*got, e.value);
    }
  }
}

TEST(ConfigFileTest, TextRoundTripKeepsEveryTypeAndByte) {
  ConfigFile cfg = filled();
  ConfigFile back;
  ASSERT_TRUE(back.parse(cfg.text()));
  expect_same(back);
  EXPECT_EQ(back.text(), cfg.text());
}

TEST(ConfigFileTest, FileRoundTrip) {
  test::TempDir tmp;
  fs::path path = tmp / "settings.cfg";
  ASSERT_TRUE(filled().save(path));
  ConfigFile back;
  ASSERT_TRUE(back.load(path));
  expect_same(back);
}

TEST(ConfigFileTest, TextIsReadableAndRealsKeepTheirPoint) {
  ConfigFile cfg;
  cfg.set("game", "volume", 100.0);
  cfg.set("game", "lang", "ru");
  cfg.set("game", "fullscreen", false);
  cfg.set("auto", "level10", 3);
  cfg.set("auto", "big", 1e300);
  // Sections and keys come out sorted, not in the order they were set. 100.0 keeps its point and
  // 1e300 its exponent; without such a mark a real would read back as a whole number, the way
  // level10=3 does.
  EXPECT_EQ(cfg.text(),
            "[auto]\n"
            "big=1e+300\n"
            "level10=3\n"
            "\n"
            "[game]\n"
            "fullscreen=false\n"
            "lang=\"ru\"\n"
            "volume=100.0\n");
}

TEST(ConfigFileTest, ReadsHandWrittenText) {
  ConfigFile cfg;
  // Blanks around names and values are dropped, and CRLF line ends are accepted. The doubled
  // backslashes reach the parser as \t and \x41, a tab and the letter A.
  ASSERT_TRUE(
      cfg.parse("; a comment\r\n"
                "# another\n"
                "\n"
                "  [ game ]  \r\n"
                "  volume = 80.5 \r\n"
                "mouse=1e2\n"
                "count = -7\n"
                "calm=true\n"
                "lang = \"en\"\t\n"
                "[\"odd section\"]\n"
                "\"odd key\"=\"x\\ty\\x41\"\n"
                "[game]\n"
                "count=8\n"));  // a repeated section merges; the later key wins
  EXPECT_EQ(cfg.value("game", "volume"), Value(80.5));
  EXPECT_EQ(cfg.value("game", "mouse"), Value(100.0));
  EXPECT_EQ(cfg.value("game", "count"), Value(std::int64_t{8}));
  EXPECT_EQ(cfg.value("game", "calm"), Value(true));
  EXPECT_EQ(cfg.value("game", "lang"), Value(std::string("en")));
  EXPECT_EQ(cfg.value("odd section", "odd key"), Value(std::string("x\tyA")));
}

TEST(ConfigFileTest, TypedGetAnswersOnlyAnExactTypeMatch) {
  ConfigFile cfg;
  ASSERT_TRUE(
      cfg.parse("[game]\nvolume=100\nlock=\"true\"\nmouse=150.0\nlang=\"en\"\nstats=false\nlevel=4\n"));
  // A whole number is not a real, and a text is not a true/false.
  EXPECT_EQ(cfg.get("game", "volume", 55.0), 55.0);
  EXPECT_EQ(cfg.get("game", "lock", false), false);
  EXPECT_EQ(cfg.get("game", "mouse", 100.0), 150.0);
  // The default's type picks the type asked for. 7 asks for a whole number, so the stored real
  // 150.0 is passed over and 7 comes back.
  EXPECT_EQ(cfg.get("game", "mouse", 7), 7);
  EXPECT_EQ(cfg.get("game", "level", 7), 4);
  EXPECT_EQ(cfg.get("game", "level", std::int64_t{7}), 4);
  EXPECT_EQ(cfg.get("game", "stats", true), false);
  EXPECT_EQ(cfg.get("game", "lang", "ru"), "en");
  EXPECT_EQ(cfg.get("game", "lang", std::string("ru")), "en");
  EXPECT_EQ(cfg.get("game", "stats", "ru"), "ru");
  EXPECT_EQ(cfg.get("game", "missing", "ru"), "ru");
  EXPECT_EQ(cfg.get("other", "lang", "ru"), "ru");
  // A literal default gives an owned std::string, not a pointer, and an int default widens to 64
  // bits, so a large stored number is not cut short.
  static_assert(std::is_same_v<decltype(cfg.get("a", "b", "c")), std::string>);
  static_assert(std::is_same_v<decltype(cfg.get("a", "b", 1)), std::int64_t>);
}

TEST(ConfigFileTest, SetEraseAndListing) {
  ConfigFile cfg;
  EXPECT_TRUE(cfg.empty());
  cfg.set("voice", "on", true);
  cfg.set("game", "volume", 100.0);
  cfg.set("game", "lang", "ru");
  EXPECT_EQ(cfg.value("game", "lang"), Value(std::string("ru")));  // a literal is a text, not a bool
  cfg.set("game", "volume", std::int64_t{5});                      // a later set may change the type
  EXPECT_EQ(cfg.value("game", "volume"), Value(std::int64_t{5}));
  EXPECT_EQ(cfg.sections(), (std::vector<std::string>{"game", "voice"}));
  EXPECT_EQ(cfg.keys("game"), (std::vector<std::string>{"lang", "volume"}));
  EXPECT_TRUE(cfg.keys("missing").empty());
  EXPECT_TRUE(cfg.has("voice", "on"));
  EXPECT_TRUE(cfg.erase("voice", "on"));
  EXPECT_FALSE(cfg.erase("voice", "on"));
  EXPECT_FALSE(cfg.has("voice", "on"));
  EXPECT_EQ(cfg.sections(), std::vector<std::string>{"game"});  // an emptied section goes
}

TEST(ConfigFileTest, BrokenLineIsSkippedAndTheRestKept) {
  // Bare empty names, as in =5 and [], are refused, although empty names can be stored:
  // tricky_entries() has such an entry and it survives the round trip.
  const char* broken_lines[] = {
      "novalue=",
      "text=unquoted",
      "s=\"unterminated",
      "s=\"ends in escape\\",
      "s=\"unknown \\q escape\"",
      "s=\"short \\x4\"",
      "s=\"bad \\xZZ hex\"",
      "s=\"x\" trailing",
      "b=TRUE",
      "n=99999999999999999999",
      "n=-99999999999999999999",
      "n=1.2.3",
      "n=+5",
      "n=5 6",
      "=5",
      "just words",
      "key \"x\"",
      "[unclosed",
      "[a] trailing",
      "[]",
  };
  for (const char* broken : broken_lines) {
    SCOPED_TRACE(broken);
    Warnings warnings;
    ConfigFile cfg;
    ASSERT_TRUE(cfg.parse(std::string("[s]\nbefore=1\n") + broken + "\n[s]\nafter=2\n"));
    EXPECT_EQ(cfg.sections(), std::vector<std::string>{"s"});
    EXPECT_EQ(cfg.keys("s"), (std::vector<std::string>{"after", "before"}));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_NE(warnings.lines[0].find("line 3"), std::string::npos) << warnings.lines[0];
  }
}

TEST(ConfigFileTest, KeysUnderABrokenHeaderOrNoHeaderAreNotMisfiled) {
  Warnings warnings;
  ConfigFile cfg;
  ASSERT_TRUE(cfg.parse("orphan=1\n[good]\na=1\n[broken\nb=2\nc=3\n[next]\nd=4\n"));
  EXPECT_EQ(cfg.sections(), (std::vector<std::string>{"good", "next"}));
  EXPECT_EQ(cfg.keys("good"), std::vector<std::string>{"a"});
  EXPECT_EQ(cfg.keys("next"), std::vector<std::string>{"d"});
  // One warning sums up the whole parse. Its 4 counts orphan=1, the header [broken, and the keys
  // b=2 and c=3 that follow it.
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_NE(warnings.lines[0].find("skipped 4"), std::string::npos) << warnings.lines[0];
}

TEST(ConfigFileTest, LogsNeverCarryTheContentOfABrokenLine) {
  Warnings warnings;
  ConfigFile cfg;
  // The unterminated text is skipped in both calls. The first succeeds because its header is good;
  // in the second nothing is readable, so parse() returns false.
  EXPECT_TRUE(cfg.parse("[hub]\ntoken=\"s3cr3t-token\n"));
  EXPECT_FALSE(cfg.parse("token=\"s3cr3t-token\n"));
  EXPECT_EQ(warnings.all().find("s3cr3t"), std::string::npos) << warnings.all();
}

TEST(ConfigFileTest, BrokenOrMissingFileLoadsAsEmpty) {
  test::TempDir tmp;
  Warnings warnings;
  // A load fails when there is content but none of it is usable; an empty file or one with just
  // comments succeeds. The length 24 keeps the NUL bytes in the string.
  struct Case {
    const char* name;
    std::string content;
    bool ok;
  } cases[] = {
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR[s]\na=1\n", 24), false},
      {"nothing readable", "this is not\na settings file\n", false},
      {"empty", "", true},
      {"only comments", "; nothing here\n\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = tmp / c.name;
    ASSERT_TRUE(Files::write_atomic(path, c.content));
    ConfigFile cfg = filled();  // a failed load must not leave the old content behind
    EXPECT_EQ(cfg.load(path), c.ok);
    EXPECT_TRUE(cfg.empty());
  }
  ConfigFile cfg = filled();
  EXPECT_FALSE(cfg.load(tmp / "missing.cfg"));
  EXPECT_TRUE(cfg.empty());
  EXPECT_FALSE(cfg.load(tmp.path()));  // a folder
  EXPECT_TRUE(cfg.empty());
}

TEST(ConfigFileTest, WritersOfDifferentSectionsKeepEachOthersKeys) {
  test::TempDir tmp;
  fs::path path = tmp / "settings.cfg";
  // Each call starts from a fresh ConfigFile and rewrites the whole file, so the other sections
  // survive only because load() comes before set().
  auto store = [&](const char* section, const char* key, Value value) {
    ConfigFile cfg;
    cfg.load(path);  // missing at first: starts empty
    cfg.set(section, key, std::move(value));
    return cfg.save(path);
  };
  ASSERT_TRUE(store("player", "name", std::string("ann")));
  ASSERT_TRUE(store("game", "volume", 40.0));
  ASSERT_TRUE(store("auto", "level10", 6));
  ASSERT_TRUE(store("game", "volume", 45.0));
  ConfigFile cfg;
  ASSERT_TRUE(cfg.load(path));
  EXPECT_EQ(cfg.get("player", "name", ""), "ann");
  EXPECT_EQ(cfg.get("game", "volume", 0.0), 45.0);
  EXPECT_EQ(cfg.get("auto", "level10", 0), 6);
}

TEST(ConfigFileTest, FailedSaveLeavesTheOldFile) {
  test::TempDir tmp;
  fs::path path = tmp / "settings.cfg";
  ConfigFile cfg;
  cfg.set("game", "volume", 40.0);
  ASSERT_TRUE(cfg.save(path));
  fs::path temp = path;
  // Relies on save() first writing to the target's name plus a dot and the process id. A folder of
  // that name makes the write fail. If save() names its temporary differently, this must follow,
  // or nothing is blocked.
  temp += "." + std::to_string(::getpid());
  fs::create_directory(temp);  // blocks the temporary
  Warnings warnings;
  cfg.set("game", "volume", 50.0);
  EXPECT_FALSE(cfg.save(path));
  ConfigFile back;
  ASSERT_TRUE(back.load(path));
  EXPECT_EQ(back.get("game", "volume", 0.0), 40.0);
}

// The encrypted variant.

constexpr const char* PASS = "4f1e0c0a-device-id";

// Gives 0 when stat fails, so a missing file cannot match 0600. The mask drops the file type bits:
// 0100600 becomes 0600.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(ConfigFileTest, EncryptedRoundTripHidesTheText) {
  test::TempDir tmp;
  fs::path path = tmp / "account.dat";
  ConfigFile cfg = filled();
  ASSERT_TRUE(cfg.save_encrypted(path, PASS));
  EXPECT_EQ(mode_of(path), 0600u);
  auto bytes = Files::read(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 5), std::string("KIVC\x01"));
  EXPECT_EQ(bytes->find("t0k3n"), std::string::npos);
  EXPECT_EQ(bytes->find("servers"), std::string::npos);

  ConfigFile back;
  ASSERT_TRUE(back.load_encrypted(path, PASS));
  expect_same(back);

  // Each save draws a new salt and nonce.
  ASSERT_TRUE(cfg.save_encrypted(tmp / "again.dat", PASS));
  EXPECT_NE(Files::read(tmp / "again.dat"), bytes);

  // An empty file encrypts and opens as empty.
  ASSERT_TRUE(ConfigFile().save_encrypted(tmp / "empty.dat", PASS));
  // Starts full, so both the true result and the emptiness have to come from the load.
  ConfigFile none = filled();
  EXPECT_TRUE(none.load_encrypted(tmp / "empty.dat", PASS));
  EXPECT_TRUE(none.empty());
}

TEST(ConfigFileTest, EncryptedFileThatDoesNotOpenReadsAsEmpty) {
  test::TempDir tmp;
  Warnings warnings;
  fs::path path = tmp / "account.dat";
  ASSERT_TRUE(filled().save_encrypted(path, PASS));
  std::string good = *Files::read(path);

  ConfigFile cfg = filled();
  EXPECT_FALSE(cfg.load_encrypted(path, "another device"));
  EXPECT_TRUE(cfg.empty());
  EXPECT_FALSE(cfg.load_encrypted(path, ""));
  EXPECT_FALSE(cfg.load_encrypted(tmp / "missing.dat", PASS));

  // One flipped bit in each part of the file: magic, version, salt, nonce, ciphertext, tag.
  const std::size_t positions[] = {
      0, 4, 5, 20, 21, 32, 33, good.size() / 2, good.size() - 17, good.size() - 1};
  // The offsets hit both ends of most parts: salt 5 to 20, nonce 21 to 32, ciphertext from 33 to
  // size - 17, then a 16-byte tag. A change to the file's layout has to be carried over to these
  // numbers.
  for (std::size_t at : positions) {
    SCOPED_TRACE("flipped byte " + std::to_string(at));
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    ASSERT_TRUE(Files::write_atomic(path, bad));
    // Refilled each round; otherwise the empty state left by the previous round would satisfy the
    // check below.
    cfg = filled();
    EXPECT_FALSE(cfg.load_encrypted(path, PASS));
    EXPECT_TRUE(cfg.empty());
  }

  // Most cuts fall where a part ends: magic at 4, version at 5, salt at 21, nonce at 33. 49 is 33
  // + 16, room for a header and a tag with no ciphertext.
  const std::size_t lengths[] = {0, 4, 5, 21, 33, 49, good.size() - 1};
  for (std::size_t n : lengths) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    ASSERT_TRUE(Files::write_atomic(path, good.substr(0, n)));
    cfg = filled();
    EXPECT_FALSE(cfg.load_encrypted(path, PASS));
    EXPECT_TRUE(cfg.empty());
  }
  ASSERT_TRUE(Files::write_atomic(path, good + "x"));
  EXPECT_FALSE(cfg.load_encrypted(path, PASS));

  // A plain settings file is not an encrypted one.
  ASSERT_TRUE(filled().save(path));
  EXPECT_FALSE(cfg.load_encrypted(path, PASS));
  EXPECT_TRUE(cfg.empty());

  // And the untouched file still opens.
  ASSERT_TRUE(Files::write_atomic(path, good));
  // Shows that the failures above came from the changed bytes or passphrase, not from a load that
  // fails regardless.
  EXPECT_TRUE(cfg.load_encrypted(path, PASS));
  expect_same(cfg);
}

}  // namespace
}  // namespace kiv

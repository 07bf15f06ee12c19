/*
 * Feeds sample lines to LogMask::clean and compares the exact output: some words or shapes blank
 * the whole line, long runs and some addresses lose only themselves, and listed people become
 * [player]. The first two tests pass an empty people list, so names play no part in them.
 */
#include "launch/log_mask.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(LogMask, PrivateLinesAreMaskedWhole) {
  const char* whole[] = {
      "renewed the TOKEN for the hub",
      "Bearer abc",
      "the code: 1234",
      "code=9",
      "state = 3",
      "mail me@example.org",
      "/home/pat/kiv/log",
      "C:\\Users\\pat\\x",
      "user_id 77",
      "Authorization header",
      "auth: on",
      "my password is x",
      "a uid 5",
      "state changed",
      "Session ended",
      "DisplayName changed",
  };
  for (const char* t : whole) EXPECT_EQ(LogMask::clean(t, {}), "[private]") << t;
  // Near misses that must come back unchanged: "statement" and "encode" hold "state" and "code"
  // only inside longer words.
  const char* open[] = {"the statement ran", "real estate agent", "hotkey pressed",
                        "keyboard: on",      "encode 5",          "/var/homes/x"};
  for (const char* t : open) EXPECT_EQ(LogMask::clean(t, {}), t) << t;
}

TEST(LogMask, OpaqueRunsAndAddressesAreHidden) {
  std::string run27(27, 'a'), run28(27, 'a');
  // The 28th character, a digit, tips the run from kept to hidden.
  run28 += '9';
  EXPECT_EQ(LogMask::clean("id " + run27 + " ok", {}), "id " + run27 + " ok");
  EXPECT_EQ(LogMask::clean("id " + run28 + " ok", {}), "id [hidden] ok");
  EXPECT_EQ(LogMask::clean("joined wss://game.example/x?y=1 now", {}), "joined [hidden] now");
  EXPECT_EQ(LogMask::clean("see http://127.0.0.1:9/a", {}), "see [hidden]");
  EXPECT_EQ(LogMask::clean("ftp://x stays", {}), "ftp://x stays");
}

TEST(LogMask, PeopleAreReplacedInAnyCase) {
  // The empty name must match nothing, or "nobody here" would change.
  std::vector<std::string> people = {"Pat", "", "Robo_7"};
  EXPECT_EQ(LogMask::clean("PAT met pat and robo_7", people), "[player] met [player] and [player]");
  EXPECT_EQ(LogMask::clean("nobody here", people), "nobody here");
}

}  // namespace
}  // namespace kiv

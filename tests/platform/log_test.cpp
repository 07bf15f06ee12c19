// Rate-limited warnings, on a fake clock.
#include "platform/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kiv {
namespace {

class LogRepeats : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    log::set_clock([this] { return now; });
    hook = log::add_hook([this](log::Level, std::string_view l) { lines.emplace_back(l); });
  }
  void TearDown() override {
    log::remove_hook(hook);
    log::set_clock({});
    log::set_quiet(false);
  }
  std::int64_t now = 1000;
  std::vector<std::string> lines;
  int hook = 0;
};

// A flood of 450 lines a second writes one line a window: the first, then each window's count,
// and every line is accounted for.
TEST_F(LogRepeats, AFloodWritesOneLineAWindowWithItsCount) {
  const std::int64_t start = now;
  for (int i = 0; i < 450 * 3; ++i) {
    now = start + i * 1000 / 450;
    log::warning_limited("junk", "SESSION junk " + std::to_string(i));
  }
  EXPECT_EQ(lines.size(), 3u);
  log::flush_repeats();  // the last window is still open
  EXPECT_EQ(lines.size(), 3u);
  now += log::REPEAT_MS;
  log::flush_repeats();
  EXPECT_EQ(lines, (std::vector<std::string>{"SESSION junk 0", "\u2026 449 more like this: SESSION junk 449",
                                             "\u2026 450 more like this: SESSION junk 899",
                                             "\u2026 450 more like this: SESSION junk 1349"}));
}

TEST_F(LogRepeats, KindsAreCountedApartAndQuietKindsStartAfresh) {
  log::warning_limited("a", "a 1");
  log::warning_limited("b", "b 1");
  log::warning_limited("a", "a 2");
  log::warning_limited("a", "a 3");
  EXPECT_EQ(lines, (std::vector<std::string>{"a 1", "b 1"}));

  // A line of any kind after the window tells what was held.
  now += log::REPEAT_MS;
  log::warning("other");
  EXPECT_EQ(lines, (std::vector<std::string>{"a 1", "b 1", "\u2026 2 more like this: a 3", "other"}));

  // "a" told its window and "b" held nothing: both write their next line at once.
  log::warning_limited("a", "a 4");
  log::warning_limited("b", "b 2");
  EXPECT_EQ(lines.back(), "b 2");
  EXPECT_EQ(lines[lines.size() - 2], "a 4");

  // Nothing held: no count line, ever.
  now += 10 * log::REPEAT_MS;
  log::flush_repeats();
  EXPECT_EQ(lines.size(), 6u);
}

// Other threads may still write lines, repeated ones too, while the process exits and static
// objects are destroyed (the content store's download lines do). A child process exits under
// such a thread and must end cleanly (the sanitizer build reports a use after free otherwise).
// A text from outside cannot steer the terminal or forge a line: every control character, C1
// control and byte that is not UTF-8 is written as an escape, in the streams and the hooks alike.
TEST_F(LogRepeats, ControlCharactersAreEscapedInEveryLine) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"CHAT Bo: hi\nERROR: Could not join: forged line", "CHAT Bo: hi\\nERROR: Could not join: forged line"},
      {"a\x1b[2Jb\rc\td", "a\\x1b[2Jb\\rc\\td"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},  // CSI as a C1 control in UTF-8
      {"raw \x9b"
       "31m",
       "raw \\x9b31m"},                    // a lone byte that is not UTF-8
      {"cut \xe2\x80", "cut \\xe2\\x80"},  // a character cut short
      {"ok \xd0\x9f\xd1\x80\xd0\xb8 \xe2\x80\xa6 \xf0\x9f\x99\x82",
       "ok \xd0\x9f\xd1\x80\xd0\xb8 \xe2\x80\xa6 \xf0\x9f\x99\x82"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    lines.clear();
    log::print(c.in);
    log::limited(log::Level::warning, "outside", c.in);
    now += log::REPEAT_MS;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.out);
    EXPECT_EQ(lines[1], c.out);
    EXPECT_EQ(log::escaped(c.in), c.out);
  }
}

TEST(LogOutside, LongTextsAreCutAtACharacterBoundary) {
  EXPECT_EQ(log::outside("short"), "short");
  EXPECT_EQ(log::outside(std::string(log::OUTSIDE_MOST, 'x')), std::string(log::OUTSIDE_MOST, 'x'));
  EXPECT_EQ(log::outside(std::string(log::OUTSIDE_MOST + 1, 'x')),
            std::string(log::OUTSIDE_MOST, 'x') + "\u2026");
  // "ab" and a two-byte letter, cut at 3 bytes: the letter goes whole.
  EXPECT_EQ(log::outside("ab\xd0\x9fz", 3), "ab\u2026");
}

TEST(LogAtExit, LinesWrittenWhileTheProcessExitsAreSafe) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log::set_quiet(true);
    log::warning_limited("exit", "held");
    std::thread([] {
      for (;;) {
        log::warning_limited("exit", "held");
        log::warning("plain");
      }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::exit(0);
  }
  // A child caught in freed memory may hang instead of dying: it gets 10 s.
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child hung while exiting";
  }
  ASSERT_EQ(done, child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kiv

// The Console panel over a bare host: the command history under Up and Down, blank lines, a
// refused command logged as an error under its own source, and clearing that keeps the total.
#include "dev/console.h"

#include <gtest/gtest.h>

#include "dev/dev_host.h"
#include "dev/field.h"
#include "main_node.h"

namespace kiv {
namespace {

class ConsoleUnit : public ::testing::Test {
 protected:
  ConsoleUnit() {
    dev.main = &main;
    console.dev = &dev;
    console.start();
  }
  ~ConsoleUnit() override { dev.main = nullptr; }
  std::vector<ClientLogLine> of(std::string_view from) {
    std::vector<ClientLogLine> out;
    for (auto& l : dev.log_.copy())
      if (l.from == from) out.push_back(l);
    return out;
  }
  Main main{{}};
  DevHost dev;
  Console console;
};

TEST_F(ConsoleUnit, HistoryMovesWithUpAndDownAndBlankLinesSendNothing) {
  console.browse(-1);
  EXPECT_EQ(console.line->text(), "");
  console.run("  \t ");
  EXPECT_TRUE(console.history.empty());
  EXPECT_TRUE(of("command").empty());
  console.show_tab("memory");
  console.run("one");
  EXPECT_EQ(console.tab, "log");
  console.run("two");
  EXPECT_EQ(console.line->text(), "");
  console.browse(-1);
  EXPECT_EQ(console.line->text(), "two");
  EXPECT_EQ(console.line->caret(), 3u);
  console.browse(-1);
  console.browse(-1);  // never before the first
  EXPECT_EQ(console.line->text(), "one");
  console.browse(1);
  console.browse(1);  // past the newest: empty
  EXPECT_EQ(console.line->text(), "");
  console.browse(1);
  EXPECT_EQ(console.cursor, 2u);

  // Without access the request fails at once: the reason is an error line of the command source.
  const auto lines = of("command");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "> one");
  EXPECT_EQ(lines[0].level, "info");
  EXPECT_EQ(lines[1].text, "Developer access required");
  EXPECT_EQ(lines[1].level, "error");
}

TEST_F(ConsoleUnit, ClearEmptiesTheLogAndItsErrorsButKeepsTheTotal) {
  dev.log_.add("error", "bad", "client");
  dev.log_.add("info", "fine", "server");
  const auto total = dev.log_.total();
  console.fill();
  EXPECT_EQ(console.rows.size(), 2u);
  console.press("server");  // hidden
  EXPECT_EQ(console.rows.size(), 1u);
  console.press("server");
  console.press("clear");
  EXPECT_TRUE(console.rows.empty());
  EXPECT_EQ(dev.log_.errors(), 0u);
  EXPECT_EQ(dev.log_.total(), total);
}

}  // namespace
}  // namespace kiv

// The command line before start-up: --help lists every option once, and an option nobody knows
// ends the program with a message instead of starting a client.
#include "usage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "main_node.h"

namespace kiv {
namespace {

TEST(Usage, HelpListsTheEnginesAndTheClientsOptionsOnceEach) {
  std::ostringstream out, err;
  EXPECT_EQ(usage::check({"--server", "http://x", "--help"}, out, err), 0);
  EXPECT_TRUE(err.str().empty());
  const std::string help = out.str();
  auto lines_with = [&](const std::string& option) {
    int n = 0;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("  " + option + " ", 0) == 0) ++n;
    return n;
  };
  for (const char* engine : {"--headless", "--quit-after", "--screenshot"})
    EXPECT_EQ(lines_with(engine), 1) << engine;
  for (auto& [key, value] : Main::defaults("")) EXPECT_EQ(lines_with("--" + key), 1) << key;
  EXPECT_EQ(lines_with("--fkeys"), 1);
  std::ostringstream short_out;
  EXPECT_EQ(usage::check({"-h"}, short_out, err), 0);
  EXPECT_EQ(short_out.str(), help);
}

TEST(Usage, UnknownOptionsStopTheStart) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;
    std::string bad;
  };
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"--server", "http://127.0.0.1:9", "--auto", "--name", "Tess"}, std::nullopt, ""},
      {{"--gfx"}, std::nullopt, ""},                       // a bare switch
      {{"--fkeys", "--touch", "1"}, std::nullopt, ""},     // the function-key switch is known too
      {{"--name", "-odd-but-a-value"}, std::nullopt, ""},  // values are the table's business
      {{"--bogus"}, 2, "--bogus"},
      {{"--auto", "--sever", "http://x"}, 2, "--sever"},  // a typo is not silently ignored
      {{"--"}, std::nullopt, ""},                         // no name: not an option
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(usage::check(c.args, out, err), c.code) << c.bad;
    EXPECT_EQ(usage::unknown(c.args), c.bad);
    if (c.code) {
      EXPECT_NE(err.str().find("unknown option " + c.bad), std::string::npos) << err.str();
      EXPECT_NE(err.str().find("--help"), std::string::npos);
      EXPECT_TRUE(out.str().empty());
    }
  }
}

}  // namespace
}  // namespace kiv

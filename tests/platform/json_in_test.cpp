/*
 * Checks the guarded way into JSON, where bad input gives an empty result and not an exception.
 * Numbers are converted only when a 64-bit signed integer can hold them, nesting is measured on
 * the raw text, and parsing enforces limits on depth and size and reports which rule refused the
 * text.
 */
#include "platform/json_in.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kiv {
namespace {

TEST(JsonIn, IntegerReadsWholeNumbersAndRefusesWhatNoIntegerHolds) {
  using nlohmann::json;
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions are cut toward zero, so -7.9 gives -7. The range is uneven: -2^63 fits exactly,
  // while 2^63 is one past the largest value.
  const std::pair<json, std::optional<std::int64_t>> cases[] = {
      {json(7), 7},
      {json(-7), -7},
      {json(7.9), 7},
      {json(-7.9), -7},
      {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
      {json(std::uint64_t{1} << 62), std::int64_t{1} << 62},
      {json(1e308), std::nullopt},
      {json(-1e308), std::nullopt},
      {json(9223372036854775808.0), std::nullopt},  // 2^63
      {json(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
      {json(inf), std::nullopt},
      {json(std::nan("")), std::nullopt},
      {json("7"), std::nullopt},
      {json(true), std::nullopt},
      {json(), std::nullopt},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(json_in::integer(v), want) << v.dump();
  const json o = {{"players", 1e308}, {"max", 8}};
  EXPECT_EQ(json_in::integer(o, "players"), std::nullopt);
  EXPECT_EQ(json_in::integer(o, "max"), 8);
  EXPECT_EQ(json_in::integer(o, "none"), std::nullopt);
  // Looking up a name in an array yields nothing, just as a missing name does.
  EXPECT_EQ(json_in::integer(json::array({1}), "max"), std::nullopt);
}

TEST(JsonIn, DepthCountsNestingAndSkipsStrings) {
  struct Case {
    const char* text;
    int depth;
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {"{\"a\":[1,{\"b\":[]}]}", 4},
      {"[\"[[[[\", \"\\\"[[\"]", 1},  // brackets inside strings, an escaped quote
      {"[[]][[[]]]", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(json_in::depth(c.text), c.depth) << c.text;
}

TEST(JsonIn, RefusesTooDeepTooLargeAndMalformedWithoutThrowing) {
  json_in::Refusal why{};
  // The brackets balance, so nesting is what refuses this text, not its syntax.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(json_in::parse(deep, {}, &why));
  EXPECT_EQ(why, json_in::Refusal::too_deep);

  std::string at_limit(json_in::MAX_DEPTH, '[');
  at_limit += std::string(json_in::MAX_DEPTH, ']');
  // The limit is inclusive: exactly MAX_DEPTH levels still parse.
  EXPECT_TRUE(json_in::parse(at_limit));

  // Seven bytes against a limit of four, with a depth of 1 well inside 8.
  EXPECT_FALSE(json_in::parse("[1,2,3]", {.depth = 8, .bytes = 4}, &why));
  EXPECT_EQ(why, json_in::Refusal::too_large);

  EXPECT_FALSE(json_in::parse("{\"t\":", {}, &why));
  EXPECT_EQ(why, json_in::Refusal::malformed);

  auto ok = json_in::parse(R"({"t":"dm","ops":[["new",1,"Part"]]})", {}, &why);
  ASSERT_TRUE(ok);
  // The variable still held malformed from the call before, so success must overwrite it.
  EXPECT_EQ(why, json_in::Refusal::none);
  EXPECT_EQ((*ok)["t"], "dm");
}

}  // namespace
}  // namespace kiv

#include "platform/json_in.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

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
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(json_in::parse(deep, {}, &why));
  EXPECT_EQ(why, json_in::Refusal::too_deep);

  std::string at_limit(json_in::MAX_DEPTH, '[');
  at_limit += std::string(json_in::MAX_DEPTH, ']');
  EXPECT_TRUE(json_in::parse(at_limit));

  EXPECT_FALSE(json_in::parse("[1,2,3]", {.depth = 8, .bytes = 4}, &why));
  EXPECT_EQ(why, json_in::Refusal::too_large);

  EXPECT_FALSE(json_in::parse("{\"t\":", {}, &why));
  EXPECT_EQ(why, json_in::Refusal::malformed);

  auto ok = json_in::parse(R"({"t":"dm","ops":[["new",1,"Part"]]})", {}, &why);
  ASSERT_TRUE(ok);
  EXPECT_EQ(why, json_in::Refusal::none);
  EXPECT_EQ((*ok)["t"], "dm");
}

}  // namespace
}  // namespace kiv

// A function of a lazily loaded library called through its stub: the first call, which looks the
// function up, hands it every argument as the caller passed it (integer and vector registers,
// the register count of a variadic call, arguments on the stack), and later calls answer the same.
#include <SDL2/SDL_stdinc.h>
#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

std::string formatted() {
  char out[256] = {};
  // Eight whole numbers and a string fill the six argument registers and go on to the stack; the
  // two reals travel in vector registers, their count in the variadic call's register.
  SDL_snprintf(out, sizeof out, "%d %d %d %d %d %d %d %d %s %.3f %.1f", 1, 2, 3, 4, 5, 6, 7, 8, "eight", 2.125,
               -0.5);
  return out;
}

TEST(LazyLink, FirstAndLaterCallsPassEveryArgument) {
  const std::string want = "1 2 3 4 5 6 7 8 eight 2.125 -0.5";
  EXPECT_EQ(formatted(), want);
  EXPECT_EQ(formatted(), want);
  // A real argument and a real answer.
  EXPECT_DOUBLE_EQ(SDL_pow(2.0, 10.0), 1024.0);
  EXPECT_DOUBLE_EQ(SDL_pow(3.0, 2.0), 9.0);
}

}  // namespace
}  // namespace kiv

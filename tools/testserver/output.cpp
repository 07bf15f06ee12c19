/*
 * Writes whole lines to stdout under one lock, and reduces text to a single unbroken word that
 * fits in one.
 */
#include "output.h"

#include <cstdio>
#include <mutex>

namespace kiv::testserver {
namespace {
std::mutex stdout_mutex;  // guards stdout
}

void out_line(std::string_view line) {
  std::lock_guard lock(stdout_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string printable(std::string_view text) {
  std::string s;
  for (char c : text.substr(0, 64)) {
    // Without the cast, UTF-8 bytes would be negative where char is signed, and become '_'.
    auto u = static_cast<unsigned char>(c);
    s += (u <= ' ' || u == 0x7f) ? '_' : c;
  }
  // Empty text still yields a visible word.
  return s.empty() ? "_" : s;
}

}  // namespace kiv::testserver

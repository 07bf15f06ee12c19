#pragma once
#include <string_view>

namespace kiv::build {
// Build id of this client: seven hex digits in a published build, "dev" otherwise.
std::string_view version();
// The hub address joined when neither the settings nor the command line name one.
std::string_view default_hub();
// The public releases page the update prompt opens; empty when the build names none.
std::string_view releases();
// The operating system this build is for, as the servers name it: "Windows", "Android", "OSX"
// or "Linux".
constexpr std::string_view os() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__ANDROID__)
  return "Android";
#elif defined(__APPLE__)
  return "OSX";
#else
  return "Linux";
#endif
}
}  // namespace kiv::build

#pragma once
// Small helpers of the native-library loaders (the script VM's and the datagram lane's): the
// environment's paths, canonical paths, and the lower-case system names their descriptors use.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kiv::library_files {

// An environment variable's value; empty when unset.
inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The canonical form of an existing path, or empty.
inline std::filesystem::path real(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path r = std::filesystem::canonical(p, ec);
  return ec ? std::filesystem::path() : r;
}

// ASCII lower case.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace kiv::library_files

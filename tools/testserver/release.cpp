/*
 * Makes up a release in memory: text files for each platform, and a manifest that lists them with
 * size and hash. All of it lands in one map from request path to bytes.
 */
#include "release.h"

#include <nlohmann/json.hpp>

#include "platform/crypto.h"

namespace kiv::testserver {

Release Release::make(const std::string& channel) {
  Release r;
  // The platforms this release has a build for, with the core library's name on each.
  const std::map<std::string, std::string> cores = {{"linux", "libkiv.so"}, {"windows", "kiv.dll"}};
  nlohmann::json platforms = nlohmann::json::object();
  for (const auto& [platform, core] : cores) {
    nlohmann::json files = nlohmann::json::array();
    for (const std::string& name : {std::string("kiv.pack"), core}) {
      std::string bytes;
      // The channel is part of the text, so hashes differ between channels. For channel "main",
      // kiv.pack on linux is 64 lines of 34 bytes, 2176 in all.
      for (int i = 0; i < 64; ++i) bytes += name + " of branch " + channel + " for " + platform + "\n";
      // Size and hash must be taken before the bytes are moved below.
      files.push_back({{"path", name}, {"size", bytes.size()}, {"sha256", Crypto::sha256_hex(bytes)}});
      r.files["/release/" + platform + "/" + name] = std::move(bytes);
    }
    platforms[platform] = {{"files", files}, {"base", {{"path", "/release/" + platform + "/"}}}};
  }
  const nlohmann::json manifest = {{"channel", channel}, {"platforms", platforms}};
  r.files["/release/manifest.json"] = manifest.dump(2);
  return r;
}

}  // namespace kiv::testserver

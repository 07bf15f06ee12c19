#pragma once
// The release a branch server publishes (--branch NAME): the manifest at "/release/manifest.json"
// and, for each platform it holds a build for, the client pack and that platform's core library
// under "/release/PLATFORM/". The files are small generated stand-ins, but the manifest names
// their real sizes and SHA-256 digests, so a client that checks them checks something.
#include <map>
#include <string>

namespace kiv::testserver {

struct Release {
  // Request path ("/release/manifest.json", "/release/linux/kiv.pack", ...) to its bytes.
  std::map<std::string, std::string> files;

  // The release of branch `channel`: builds for Linux and Windows, none for macOS.
  static Release make(const std::string& channel);
};

}  // namespace kiv::testserver

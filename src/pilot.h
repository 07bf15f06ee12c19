#pragma once
// The datagram lane's opener: a second, receive-only path for motion beside the session socket
// (see quic_receiver.h for the lane itself). The lane runs only for one configured game-server
// origin and only with a lane library whose SHA-256 is pinned for this system: the pins are made
// at build time from the library this build ships, so a library swapped in afterwards (or any
// other) is refused. The library is looked for only in the application's own folder, next to the
// core library that KIV_CORE names, and loaded from the very bytes whose digest was checked.
//
// Every failure while opening leaves the session on its socket alone: `open` then simply
// answers false and nothing else changes.
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kiv {

class Main;
class ConfigFile;

struct Pilot {
  using Pins = std::map<std::string, std::string, std::less<>>;
  // Operating system name → the lane library's expected SHA-256, 64 hexadecimal characters.
  // Made at build time from the library built beside this program.
  static const Pins HASHES;
  // The lane library's file name by operating system; empty for a system without one.
  static std::string_view LIBRARIES(std::string_view os);

  // The game-server origin (scheme and host, as the `server` option names it) that the lane is
  // used for, and that origin's session URL: both settings (section "lane", keys "origin" and
  // "url"; the URL defaults to "wss://" + the origin's host + "/ws"). Empty, as this build
  // starts: no lane.
  static std::string ORIGIN;
  static std::string URL;
  static void configure(const ConfigFile* settings);

  // Everything the library search reads, so that tests can set each case.
  struct Where {
    std::string os = "Linux";
    std::filesystem::path app;  // the application's folder (the executable's)
    std::string core;           // KIV_CORE: the core library's path
    std::string motion;         // KIV_MOTION
  };
  // This process's places; read once, and settable by tests.
  static Where& where();

  // The path of a pinned lane library, or empty: the system has a pin and a file name, KIV_CORE
  // is an absolute file path (no URL), the library lies in the same folder, that folder is the
  // application's own, and the file's SHA-256 equals the pin.
  static std::string library(const Where& where, const Pins& pins);
  static std::string library();
  // KIV_MOTION is not "wss" and a pinned library is there.
  static bool available();
  // Whether the hello offers the lane for this session URL.
  static bool offers(std::string_view url);

  // The native-extension descriptor for a library path, and whether a text is exactly that.
  static std::string descriptor(std::string_view os, const std::string& library);
  static bool verify(std::string_view text, std::string_view os, const std::string& library);
  // Creates `path` as a new file readable by this user alone (0600) holding `text`; false when
  // anything is already there (a file, or a link in its place), which is then left as it was.
  static bool create_private(const std::filesystem::path& path, std::string_view text);
  // Writes the descriptor (a new file of its own, 0600) into `folder`, reads it back, loads
  // the library through it when its bytes still match the pin, and deletes the descriptor
  // again whatever happened. True when the lane class is installed afterwards.
  static bool load(const std::filesystem::path& folder, std::string_view os, const std::string& library,
                   const Pins& pins, std::string& error);

  // The welcome's lane values, checked: `quic` 64 lower-case hexadecimal characters (its 32
  // bytes into `secret`), `quic_ca` a text of 1 to 4096 characters.
  static bool lane_values(const nlohmann::json& welcome, std::string& secret, std::string& ca);
  // Opens the lane for the game's present socket when everything fits; true when it opened.
  static bool open(Main& game, const nlohmann::json& welcome);
};

}  // namespace kiv

#pragma once
// A streamed place for the map-piece streaming of clients whose scripts run in-process
// (--stream N): N generated map pieces, each one Zstandard frame of a few kilobytes, served as
// the store files "place/<key>", and the state snapshot "now/1" (its unpacked size in 4 bytes,
// then a Zstandard frame of a JSON text). A piece is the JSON text {"piece": NAME, "parts":
// [[x, y, z], ...], "fill": ...}: three parts near the spawn point each, which the development
// stand-in VM makes into Parts. After the welcome every session is sent its first data-model
// message (the Workspace; as a wire frame when the hello offered the wire, its body the ops'
// JSON text, which is what the stand-in VM reads), one "place" message naming the pieces (with
// one malformed entry the client must skip) and one "now" message. The control
// "/test/session/late" sends a second "place" message naming the piece "Far1", whose FAR parts
// lie 300 units and more along +x, listed farthest first. The server checks each "got" it
// receives against what it named and prints
//   got p NAME ...      the pieces the client loaded, in its order
//   got now N           the snapshot it loaded (0: it could not)
//   got far NAME ...    pieces it asks the server to drop
//   got unknown NAME    a name the server never named
// For the client physics it also serves the hull table "/hulls" and "/hulls.bin", gives the
// client the assembly OWNED ({"t": "own"}) and sends one remote state of the assembly REMOTE
// ({"t": "as"}); the owned states the client sends back are printed as "as rows N: ROOT ...".
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace kiv::testserver {

class Stream {
 public:
  // The pieces and the snapshot, and the files to serve for them (store name, bytes).
  static Stream make(int pieces);
  std::vector<std::pair<std::string, std::string>> files;
  nlohmann::json place;  // the "place" message
  nlohmann::json now;    // the "now" message
  nlohmann::json late;   // the "place" message of the far piece
  nlohmann::json ops;    // the first data-model ops
  static constexpr int FAR = 24;
  static constexpr long long SPACE = 7000000;  // the Workspace's id
  static constexpr long long OWNED = 80000001, REMOTE = 80000002;
  std::string hulls, hulls_bin;
  // The "own" and "as" messages for a player at server time `now_ms`.
  nlohmann::json own(int player) const;
  nlohmann::json states(double now_ms) const;
  std::set<std::string> names;

  // The lines a "got" message gives.
  std::vector<std::string> check(const nlohmann::json& got) const;
};

}  // namespace kiv::testserver

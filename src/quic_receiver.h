#pragma once
// The datagram lane itself: a node named "QuicReceiver" under the main node that takes what the
// lane library received, at most 64 datagrams a frame, into the same paths as the socket's
// binary frames: assembly deltas go through the main node's dispatch, snapshot rows into the
// entities' buffers under the datagram rule (only the entity's own version, only into a buffer
// that the socket started, only newer than the newest state). Keyframes and version changes
// come over the socket alone.
//
// It lives as long as the socket it was opened for: when the session ends or another socket
// takes its place, and when nothing came for 3 s after opening or for 0.8 s after the last
// datagram, it drops its connection and removes itself. It never touches the socket, so a lane
// that fails leaves the session as it was.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/node.h"

namespace kiv {

class KivQuic;
class DevHost;
class Main;
class WebSocket;
struct Snapshot;

class QuicReceiver : public Node {
 public:
  static constexpr const char* NAME = "QuicReceiver";
  static constexpr double FIRST_MS = 3000;  // the first datagram's wait
  static constexpr double QUIET_MS = 800;   // silence that ends a running lane
  static constexpr int PER_FRAME = 64;

  QuicReceiver(std::unique_ptr<KivQuic> peer, DevHost* dev, Main* game, WebSocket* session);
  ~QuicReceiver() override;

  std::unique_ptr<KivQuic> peer;
  bool received = false;  // a datagram arrived
  DevHost* dev = nullptr;
  Main* game = nullptr;
  WebSocket* session = nullptr;  // the socket the lane was opened for; compared, never used
  double deadline = 0;           // Main::ms() after which the lane ends

  void process(double dt) override;

  enum class Datagram { keep_alive, assembly, snapshot, refused };
  // One datagram into the game. Its size is checked before any byte is read: one byte is a
  // keep-alive, anything else must be the size of a motion frame.
  static Datagram read(Main& game, std::span<const std::uint8_t> bytes, Snapshot& scratch);

  // The game's lane while it runs for the present socket and is not ending; none otherwise.
  static QuicReceiver* of(const Main& game);

 private:
  bool belongs() const;  // the session is live on the socket the lane was made for
  void end();
  std::unique_ptr<Snapshot> scratch_;
};

}  // namespace kiv

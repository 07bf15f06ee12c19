#pragma once
// The server's end of the datagram lane (--quic): one UDP socket on 127.0.0.1 at the same port
// number as the session listener, serving QUIC on the client's own stack (native/quic). Each
// welcome that the lane is offered in carries a fresh session secret and the server's
// certificate as its authority; a client that connects and sends that secret on its first
// stream gets the session's motion as datagrams from then on ("quic open"), while the session
// socket stops carrying motion. Once a second the lane logs "quic sent N datagrams" (the total
// so far); a quiet lane sends a one-byte keep-alive every 250 ms. When the session ends, the
// lane's connection is closed; when the lane ends first (the client dropped it, or it timed
// out), the session's motion goes on the socket again.
//
// With the lossy switch (--quic-lossy) every third datagram is dropped and every fifth is held
// back and sent after the one that follows it, so that the client sees loss and late arrivals.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kiv::testserver {

class QuicLane {
 public:
  static QuicLane& shared();
  ~QuicLane();

  // Binds the lane and starts its thread; false (with a message on stderr) when it cannot.
  bool start(int port, const std::string& cert_pem, const std::string& key_pem, bool lossy);
  bool running() const { return running_; }

  // A new session secret (64 lower-case hexadecimal characters) for a welcome, and the
  // authority the client checks the lane's certificate against.
  std::string offer();
  const std::string& authority() const { return cert_; }
  // Whether a client proved this secret and its lane runs.
  bool open(const std::string& secret);
  // Queues one datagram for the lane of this secret; false when it has no open lane (or the
  // datagram is larger than a lane carries), so that the caller sends it on the socket.
  bool send(const std::string& secret, std::string datagram);
  // The session of this secret ended: its lane closes and the secret is forgotten.
  void end(const std::string& secret);

  struct Impl;

 private:
  void run();

  std::string cert_, key_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace kiv::testserver

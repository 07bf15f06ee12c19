/*
 * Drains the lane's datagrams into the game each frame and ends the lane once its socket or its
 * supply is gone. process() checks the socket first, then hands packets to read(), which sorts
 * them by kind and passes them to the matching decoder, and judges the deadline last. Snapshots
 * share one scratch buffer, valid until the next decode.
 */
#include "quic_receiver.h"

#include <algorithm>

#include "assembly.h"
#include "dev/dev_host.h"
#include "format.h"
#include "main_node.h"
#include "motion.h"
#include "native/kiv_quic.h"
#include "platform/log.h"
#include "platform/web_socket.h"

namespace kiv {

namespace {

// The smallest and the largest motion frame of either kind.
constexpr std::size_t LEAST = std::min<std::size_t>(Format::MIN_BYTES, 24);
constexpr std::size_t MOST = std::max(Format::MAX_BYTES, Assembly::MAX_BYTES);

}  // namespace

QuicReceiver::QuicReceiver(std::unique_ptr<KivQuic> p, DevHost* d, Main* g, WebSocket* s)
    : Node(NAME),
      peer(std::move(p)),
      dev(d),
      game(g),
      session(s),
      deadline(Main::ms() + FIRST_MS),
      scratch_(std::make_unique<Snapshot>()) {}

QuicReceiver::~QuicReceiver() = default;

// The pointer comparison has to come before the state check: `session` may outlast its socket, so
// it is dereferenced only once it equals the one the game still owns.
bool QuicReceiver::belongs() const {
  return game && game->live && game->ws && game->ws.get() == session &&
         session->state() == WebSocket::State::open;
}

// Dropping the peer at once makes process() and of() treat the lane as gone while the deletion is
// still queued.
void QuicReceiver::end() {
  peer.reset();
  set_process(false);
  queue_free();
}

QuicReceiver* QuicReceiver::of(const Main& game) {
  auto* r = dynamic_cast<QuicReceiver*>(game.find(NAME));
  if (!r || r->queued_for_deletion() || !r->peer || !r->belongs()) return nullptr;
  return r;
}

QuicReceiver::Datagram QuicReceiver::read(Main& game, std::span<const std::uint8_t> bytes,
                                          Snapshot& scratch) {
  if (bytes.size() == 1) return Datagram::keep_alive;
  if (bytes.size() < LEAST || bytes.size() > MOST) return Datagram::refused;
  const Motion::Channel kind = Motion::channel(bytes, game.binary_motion);
  if (kind == Motion::Channel::assembly && game.assemblies) {
    nlohmann::json m = game.assemblies->decode(bytes, true);
    if (m.empty()) return Datagram::refused;
    game.on(m);
    return Datagram::assembly;
  }
  if (kind != Motion::Channel::snapshot || !Motion::decode_into(bytes, scratch)) return Datagram::refused;
  for (const SnapshotRow& row : scratch.e) {
    // The range is checked before the cast, which could otherwise turn a wide id into another
    // entity's number.
    auto it = row.id > 0 && row.id <= std::numeric_limits<int>::max() ? game.ents.find(int(row.id))
                                                                      : game.ents.end();
    if (it == game.ents.end()) continue;
    Ent& e = *it->second;
    if (game.mine(e)) continue;
    const double ts = row.stamp.value_or(scratch.ts);
    if (Motion::accept(e, ts, row.ver.value_or(0), true)) game.push(e, ts, row.st);
  }
  return Datagram::snapshot;
}

void QuicReceiver::process(double) {
  if (!peer) return;
  if (!belongs()) {
    log::print("LANE ended with its socket");
    end();
    return;
  }
  for (int n = 0; n < PER_FRAME; ++n) {
    std::vector<std::uint8_t> d = peer->packet();
    if (d.empty()) break;
    // Even a keep-alive or a refused datagram renews the wait: one taken at 10000 ms holds the
    // lane until 10800.
    deadline = Main::ms() + QUIET_MS;
    received = true;
    if (dev) dev->packet(2, d.size());
    if (read(*game, d, *scratch_) == Datagram::refused)
      log::warning_limited("lane-datagram",
                           "LANE a datagram of " + std::to_string(d.size()) + " bytes was dropped");
  }
  // Judged after the drain, so datagrams that waited through a long frame still renew the
  // deadline.
  if (Main::ms() > deadline) {
    log::print(std::string("LANE ended: ") + (received ? "no datagram for 0.8 s" : "nothing came in 3 s"));
    end();
  }
}

}  // namespace kiv

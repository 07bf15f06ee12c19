#pragma once
// What both ends of the datagram lane share: the QUIC plumbing over ngtcp2 with its GnuTLS
// helper, a UDP socket, the clock and the random source that ngtcp2 asks for, and the write
// loop that flushes a connection's packets. The lane library (the client's end) and the test
// server's lane (tools/testserver) both build on it, so both speak the same stack.
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiv::quic {

// The application protocol both ends name in the handshake.
constexpr std::string_view ALPN = "kiv-lane/1";
// TLS 1.3 only, without the middlebox compatibility mode that QUIC forbids.
constexpr const char* PRIORITY = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
// The largest datagram a lane carries: a whole motion snapshot or assembly frame fits.
constexpr std::size_t MAX_DATAGRAM = 1200;
// The UDP payload the lane's packets are cut to; loopback and most paths carry it whole.
constexpr std::size_t MAX_UDP = 1452;
// The session secret's length in bytes.
constexpr std::size_t SECRET = 32;
constexpr std::size_t CID = 18;

// A monotonic time in nanoseconds, as ngtcp2 counts it.
ngtcp2_tstamp now();
void random_bytes(std::uint8_t* out, std::size_t n);
// The callbacks every lane connection takes from the crypto helper, plus random, fresh
// connection ids and path challenges.
void base_callbacks(ngtcp2_callbacks& cb, bool server);
// ngtcp2's settings with the lane's packet size and the given start time.
void settings(ngtcp2_settings& s, ngtcp2_tstamp start);

// A numeric address "host:port" or "[v6]:port"; nothing for anything else.
std::optional<sockaddr_storage> parse_address(std::string_view text, socklen_t& len);

// Bytes to send once on a stream, closed after them.
struct StreamOut {
  std::int64_t id = -1;  // none yet
  std::span<const std::uint8_t> data;
  std::size_t sent = 0;
  bool done = false;  // every byte and the end of the stream are out
};
// Sends every packet the connection has ready (acknowledgements, handshake, and the rest of
// `stream` when given). False when the connection failed.
bool flush(ngtcp2_conn* conn, int fd, const sockaddr* to, socklen_t to_len, StreamOut* stream = nullptr);
// Writes one datagram frame and sends it. False when the connection failed; `accepted` tells
// whether the datagram went out (a too large one, or one that did not fit now, does not).
bool send_datagram(ngtcp2_conn* conn, int fd, const sockaddr* to, socklen_t to_len,
                   std::span<const std::uint8_t> data, bool& accepted);
// Sends the connection's close (application error `code`) so the other end ends at once.
void send_close(ngtcp2_conn* conn, int fd, const sockaddr* to, socklen_t to_len, std::uint64_t code);

// Milliseconds until the connection's next timer, at most `cap`.
int wait_ms(ngtcp2_conn* conn, int cap);

// Comparing secrets without a timing leak.
bool same_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace kiv::quic

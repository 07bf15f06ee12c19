/*
 * Drives an ngtcp2 connection over a UDP socket and owns neither: the caller passes in the
 * connection, the descriptor and the peer's address. base_callbacks and settings fill the
 * structures a connection is created from. After that flush, send_datagram and send_close let
 * ngtcp2 write packets into a stack buffer and hand them to put. Packet writes and wait_ms take
 * the time from now, so the start given to settings must come from it too.
 */
#include "native/quic/quic_link.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kiv::quic {

ngtcp2_tstamp now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void random_bytes(std::uint8_t* out, std::size_t n) { gnutls_rnd(GNUTLS_RND_RANDOM, out, n); }

namespace {

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

// The token is plain random bytes, not derived from the id, so it cannot be computed again later.
// Returning 0 reports success to ngtcp2.
int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
  random_bytes(cid->data, cidlen);
  cid->datalen = cidlen;
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

}  // namespace

// Clears the whole structure first, so a caller must add its own callbacks after this call or lose
// them. Only a client opens the handshake and can receive a Retry.
void base_callbacks(ngtcp2_callbacks& cb, bool server) {
  std::memset(&cb, 0, sizeof cb);
  if (server)
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
}

void settings(ngtcp2_settings& s, ngtcp2_tstamp start) {
  ngtcp2_settings_default(&s);
  s.initial_ts = start;
  s.max_tx_udp_payload_size = MAX_UDP;
  s.handshake_timeout = 5ull * NGTCP2_SECONDS;
}

// Tries the host as IPv4, then as IPv6, and looks up no names; `len` is written only on success.
// "[::1]:7800" has "]:" at index 4, giving host "::1" and port "7800".
std::optional<sockaddr_storage> parse_address(std::string_view text, socklen_t& len) {
  std::string host, port;
  if (text.starts_with("[")) {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port = std::string(text.substr(close + 2));
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port = std::string(text.substr(colon + 1));
  }
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // At most five digits get here, so stoi cannot throw; the range check then refuses 0 and, say,
  // 70000.
  int p = std::stoi(port);
  if (p <= 0 || p > 65535) return std::nullopt;
  sockaddr_storage out{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(p));
    len = sizeof(sockaddr_in);
    return out;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(p));
    len = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

namespace {

void put(int fd, const std::uint8_t* data, std::size_t n, const sockaddr* to, socklen_t to_len) {
  // A full send buffer loses the packet; QUIC's own recovery sends it again.
  (void)::sendto(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL, to, to_len);
}

}  // namespace

// Writes one packet a round until ngtcp2 has nothing to send or 64 are out; the rest waits for the
// next call. `stream->sent` keeps the progress between calls. ngtcp2 may send the stream's bytes
// again, so they must stay in place until acknowledged.
bool flush(ngtcp2_conn* conn, int fd, const sockaddr* to, socklen_t to_len, StreamOut* stream) {
  std::uint8_t buf[MAX_UDP];
  for (int rounds = 0; rounds < 64; ++rounds) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    ngtcp2_ssize n = 0;
    if (stream && stream->id >= 0 && !stream->done) {
      std::size_t left = stream->data.size() - stream->sent;
      ngtcp2_vec v{const_cast<std::uint8_t*>(stream->data.data()) + stream->sent, left};
      ngtcp2_ssize took = -1;
      // The end of the stream goes out only with the last byte. Of 3000 bytes, a packet that takes
      // 1100 leaves 1900 for the next round; `took` stays -1 when no stream data went in.
      n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf, sizeof buf, &took, NGTCP2_WRITE_STREAM_FLAG_FIN,
                                    stream->id, &v, 1, now());
      if (took >= 0) {
        stream->sent += static_cast<std::size_t>(took);
        if (static_cast<std::size_t>(took) == left) stream->done = true;
      }
      // A stream that is blocked or shut for writing must not hold back acknowledgements, so a
      // packet without it is written instead.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR)
        n = ngtcp2_conn_write_pkt(conn, &ps.path, &pi, buf, sizeof buf, now());
    } else {
      n = ngtcp2_conn_write_pkt(conn, &ps.path, &pi, buf, sizeof buf, now());
    }
    if (n < 0) return !ngtcp2_err_is_fatal(static_cast<int>(n));
    if (n == 0) return true;
    put(fd, buf, static_cast<std::size_t>(n), to, to_len);
  }
  return true;
}

bool send_datagram(ngtcp2_conn* conn, int fd, const sockaddr* to, socklen_t to_len,
                   std::span<const std::uint8_t> data, bool& accepted) {
  accepted = false;
  std::uint8_t buf[MAX_UDP];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  ngtcp2_vec v{const_cast<std::uint8_t*>(data.data()), data.size()};
  int took = 0;
  static std::uint64_t next_id = 0;
  ngtcp2_ssize n =
      ngtcp2_conn_writev_datagram(conn, &ps.path, &pi, buf, sizeof buf, &took, 0, ++next_id, &v, 1, now());
  if (n < 0) {
    // Too large for the peer, or not allowed: that datagram is lost, the connection lives.
    return !ngtcp2_err_is_fatal(static_cast<int>(n));
  }
  // ngtcp2 can fill a packet with other frames and leave the datagram out. That packet is still
  // sent, with `accepted` false.
  accepted = took != 0;
  if (n > 0) put(fd, buf, static_cast<std::size_t>(n), to, to_len);
  return true;
}

void send_close(ngtcp2_conn* conn, int fd, const sockaddr* to, socklen_t to_len, std::uint64_t code) {
  if (ngtcp2_conn_is_in_closing_period(conn) || ngtcp2_conn_is_in_draining_period(conn)) return;
  std::uint8_t buf[MAX_UDP];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  ngtcp2_connection_close_error err;
  ngtcp2_connection_close_error_set_application_error(&err, code, nullptr, 0);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf, sizeof buf, &err, now());
  if (n > 0) put(fd, buf, static_cast<std::size_t>(n), to, to_len);
}

int wait_ms(ngtcp2_conn* conn, int cap) {
  ngtcp2_tstamp at = ngtcp2_conn_get_expiry(conn), t = now();
  if (at == UINT64_MAX) return cap;
  if (at <= t) return 0;
  // Rounds up: 1 ns ahead gives 1 ms, 2000001 ns gives 3. Rounding down would give 0 shortly
  // before the timer and make a waiting loop spin.
  std::uint64_t ms = (at - t + 999999) / 1000000;
  return static_cast<int>(std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(cap)));
}

bool same_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  // Gathers the differences of all bytes without an early exit, so the time taken does not show
  // where the first mismatch is.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kiv::quic

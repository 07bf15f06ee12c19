// The lane library's own class: the client's end of the datagram lane. One connection per
// instance, run on a thread of its own; received datagrams wait in a bounded queue for the
// main thread's `packet`. The server's certificate must chain to the authority the session
// handed over and name the host connected to; the session secret then goes to the server on
// the connection's first stream, which is how the server ties the lane to its session.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "native/kiv_quic.h"
#include "native/quic/quic_link.h"

namespace kiv::quic {

namespace {

// Datagrams waiting for the main thread; beyond this the oldest go, since only the newest
// motion matters.
constexpr std::size_t INBOX = 256;
constexpr int IDLE_WAIT_MS = 100;

class LanePeer final : public KivQuic {
 public:
  LanePeer() {
    ref_.user_data = this;
    ref_.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<LanePeer*>(r->user_data)->conn_; };
  }
  ~LanePeer() override;

  bool start_public(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ca,
                    std::string_view host) override;
  std::vector<std::uint8_t> packet() override;

 private:
  bool setup_tls(std::span<const std::uint8_t> ca, const std::string& host);
  void run();
  bool pump();  // reads what arrived; false when the connection is over
  void take(const std::uint8_t* data, std::size_t n);

  static int on_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t n, void* self) {
    static_cast<LanePeer*>(self)->take(data, n);
    return 0;
  }
  static int on_handshake(ngtcp2_conn*, void* self) {
    static_cast<LanePeer*>(self)->shaken_ = true;
    return 0;
  }

  ngtcp2_crypto_conn_ref ref_{};
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  gnutls_certificate_credentials_t cred_ = nullptr;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  sockaddr_storage remote_{};
  socklen_t remote_len_ = 0;
  std::array<std::uint8_t, SECRET> secret_{};
  StreamOut proof_;
  unsigned char ip_[16] = {};
  std::string name_;
  gnutls_typed_vdata_st check_{};  // what the certificate must name; kept for the handshake
  bool shaken_ = false;            // network thread only, once started
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::mutex inbox_mutex_;  // guards inbox_
  std::deque<std::vector<std::uint8_t>> inbox_;
};

LanePeer::~LanePeer() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char c = 0;
    (void)::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (conn_ && fd_ >= 0) send_close(conn_, fd_, reinterpret_cast<sockaddr*>(&remote_), remote_len_, 0);
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
  if (cred_) gnutls_certificate_free_credentials(cred_);
  for (int f : {fd_, wake_[0], wake_[1]})
    if (f >= 0) ::close(f);
}

bool LanePeer::setup_tls(std::span<const std::uint8_t> ca, const std::string& host) {
  if (gnutls_certificate_allocate_credentials(&cred_) != 0) return false;
  gnutls_datum_t pem{const_cast<unsigned char*>(ca.data()), static_cast<unsigned>(ca.size())};
  if (gnutls_certificate_set_x509_trust_mem(cred_, &pem, GNUTLS_X509_FMT_PEM) <= 0) return false;
  if (gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0)
    return false;
  if (gnutls_priority_set_direct(tls_, PRIORITY, nullptr) != 0) return false;
  if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) return false;
  gnutls_session_set_ptr(tls_, &ref_);
  if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, cred_) != 0) return false;
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(ALPN.data())),
                      static_cast<unsigned>(ALPN.size())};
  if (gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0) return false;
  // The chain must end at the given authority and the certificate must name the host: an
  // address is matched against the certificate's addresses, a name against its names.
  if (inet_pton(AF_INET, host.c_str(), ip_) == 1) {
    check_ = {GNUTLS_DT_IP_ADDRESS, ip_, 4};
  } else if (inet_pton(AF_INET6, host.c_str(), ip_) == 1) {
    check_ = {GNUTLS_DT_IP_ADDRESS, ip_, 16};
  } else {
    name_ = host;
    check_ = {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(name_.data()), 0};
  }
  gnutls_session_set_verify_cert2(tls_, &check_, 1, 0);
  return true;
}

bool LanePeer::start_public(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ca,
                            std::string_view host) {
  if (conn_ || secret.size() != SECRET || ca.empty() || ca.size() > 4096) return false;
  auto remote = parse_address(host, remote_len_);
  if (!remote) return false;
  remote_ = *remote;
  // The host without its port (and without the brackets of an IPv6 address).
  const bool v6 = host.starts_with("[");
  std::string name(v6 ? host.substr(1, host.find(']') - 1) : host.substr(0, host.rfind(':')));
  std::memcpy(secret_.data(), secret.data(), SECRET);
  proof_.data = secret_;

  fd_ = ::socket(remote_.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&remote_), remote_len_) != 0) return false;
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return false;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (!setup_tls(ca, name)) return false;

  ngtcp2_cid dcid, scid;
  dcid.datalen = scid.datalen = CID;
  random_bytes(dcid.data, CID);
  random_bytes(scid.data, CID);
  ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), local_len},
                   {reinterpret_cast<sockaddr*>(&remote_), remote_len_},
                   nullptr};
  ngtcp2_callbacks cb;
  base_callbacks(cb, false);
  cb.recv_datagram = on_datagram;
  cb.handshake_completed = on_handshake;
  ngtcp2_settings st;
  settings(st, now());
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 1024;
  params.initial_max_data = 1024;
  params.max_idle_timeout = 10ull * NGTCP2_SECONDS;
  params.max_datagram_frame_size = MAX_DATAGRAM;
  if (ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &st, &params, nullptr,
                             this) != 0) {
    conn_ = nullptr;
    return false;
  }
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  if (!flush(conn_, fd_, reinterpret_cast<sockaddr*>(&remote_), remote_len_)) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void LanePeer::take(const std::uint8_t* data, std::size_t n) {
  // Nothing empty and nothing larger than a lane frame is kept.
  if (n == 0 || n > MAX_DATAGRAM) return;
  std::lock_guard lock(inbox_mutex_);
  if (inbox_.size() >= INBOX) inbox_.pop_front();
  inbox_.emplace_back(data, data + n);
}

std::vector<std::uint8_t> LanePeer::packet() {
  std::lock_guard lock(inbox_mutex_);
  if (inbox_.empty()) return {};
  std::vector<std::uint8_t> out = std::move(inbox_.front());
  inbox_.pop_front();
  return out;
}

bool LanePeer::pump() {
  std::uint8_t buf[65536];
  ngtcp2_path path{{nullptr, 0}, {reinterpret_cast<sockaddr*>(&remote_), remote_len_}, nullptr};
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_len);
  path.local = {reinterpret_cast<sockaddr*>(&local), local_len};
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return true;  // nothing more now (or an error the timers will notice)
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, buf, static_cast<std::size_t>(n), now());
    if (rv != 0 && (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING || ngtcp2_err_is_fatal(rv)))
      return false;
  }
}

void LanePeer::run() {
  auto* to = reinterpret_cast<sockaddr*>(&remote_);
  while (!stop_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rv = ::poll(fds, 2, wait_ms(conn_, IDLE_WAIT_MS));
    if (stop_) return;
    if (rv > 0 && (fds[0].revents & POLLIN) && !pump()) return;
    if (ngtcp2_conn_handle_expiry(conn_, now()) != 0) return;  // idle or handshake time-out
    if (shaken_ && proof_.id < 0) {
      std::int64_t id = -1;
      if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) == 0) proof_.id = id;
    }
    if (!flush(conn_, fd_, to, remote_len_, &proof_)) return;
  }
}

}  // namespace

}  // namespace kiv::quic

extern "C" __attribute__((visibility("default"))) bool kiv_quic_entry(kiv::KivQuic::Class* c) {
  if (!c) return false;
  c->calls = kiv::KivQuic::START_PUBLIC | kiv::KivQuic::PACKET;
  c->make = [] { return std::unique_ptr<kiv::KivQuic>(new kiv::quic::LanePeer()); };
  return true;
}

/*
 * Runs a QUIC server on one thread that alone touches the connections and the socket once started.
 * Other threads reach it through a mutex-guarded table of secrets and two queues, then write to a
 * pipe to wake it. A connection begins unproved, collects a secret from its stream, and is tied to
 * a session when that secret matches an offered one. From then on queued datagrams for that secret
 * go out on it, until either the session or the connection ends. start() must succeed before
 * offer() is called, since the shared state is created there.
 */
#include "quic_lane.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "native/quic/quic_link.h"
#include "output.h"

namespace kiv::testserver {

using namespace kiv::quic;

namespace {

constexpr auto kKeepAlive = std::chrono::milliseconds(250);
constexpr auto kReportEvery = std::chrono::seconds(1);
// Upper bound on one poll, so keep-alives and the report are looked at about every 20 ms even when
// nothing arrives.
constexpr int kWaitMs = 20;

std::string hex_of(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Reverses hex_of: "a5" becomes the byte 165. stoi throws on a pair that does not start with a
// hexadecimal digit, so this is for strings that hex_of made.
std::vector<std::uint8_t> bytes_of(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Must stay at one address for its whole life, because the TLS session and the QUIC callbacks hold
// pointers into it. That is why the map stores it by unique_ptr.
struct ServerConn {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  sockaddr_storage remote{};
  socklen_t remote_len = 0;
  std::vector<std::uint8_t> got;  // the secret as it arrives on the first stream
  bool refused = false;
  std::string secret;  // the session this lane serves, once proved
  std::chrono::steady_clock::time_point last_sent{};
  std::uint64_t count = 0;  // datagrams that the lossy switch has seen
  std::string held;         // a datagram held back to arrive late

  // The connection goes first because it uses the TLS session as its native handle.
  ~ServerConn() {
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
  }
};

// Runs inside ngtcp2_conn_read_pkt and only records what came, as the connection must not be
// deleted during its own callback. The secret may arrive in several pieces; going past SECRET
// bytes marks the connection refused, and run() closes it after the read returns.
int on_stream_data(ngtcp2_conn*, std::uint32_t, std::int64_t, std::uint64_t, const std::uint8_t* data,
                   std::size_t n, void* user, void*) {
  auto* c = static_cast<ServerConn*>(user);
  if (c->got.size() + n > SECRET)
    c->refused = true;
  else
    c->got.insert(c->got.end(), data, data + n);
  return 0;
}

}  // namespace

struct QuicLane::Impl {
  int fd = -1;
  // A pipe: run() polls the read end [0], and poke() writes to [1].
  int wake[2] = {-1, -1};
  sockaddr_in local{};
  gnutls_certificate_credentials_t cred = nullptr;
  bool lossy = false;
  std::map<std::string, std::unique_ptr<ServerConn>> conns;  // by the peer's address bytes

  std::mutex mutex;                     // guards the fields below
  std::map<std::string, bool> secrets;  // secret → a client proved it
  // Pairs of secret and datagram, in the order they were queued.
  std::deque<std::pair<std::string, std::string>> out;
  std::vector<std::string> ended;

  // Used by the lane's thread alone, so outside the mutex. The second is the total last logged.
  std::uint64_t sent = 0, reported = 0;
  std::chrono::steady_clock::time_point report_at{};

  // The write result can be ignored: the pipe does not block, and if it is full a wake-up is
  // already pending.
  void poke() {
    char c = 0;
    (void)::write(wake[1], &c, 1);
  }
  const sockaddr* to(const ServerConn& c) const { return reinterpret_cast<const sockaddr*>(&c.remote); }

  // Creates the connection for a first packet from a new address, or returns null if ngtcp2 does
  // not accept the packet or a setup step fails. It enters the map only at the end, so an early
  // return frees everything through the destructor.
  ServerConn* accept(const std::uint8_t* pkt, std::size_t n, const sockaddr_storage& from,
                     socklen_t from_len) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, pkt, n) != 0) return nullptr;
    auto c = std::make_unique<ServerConn>();
    c->remote = from;
    c->remote_len = from_len;
    c->ref.user_data = c.get();
    c->ref.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<ServerConn*>(r->user_data)->conn; };
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(ALPN.data())),
                        static_cast<unsigned>(ALPN.size())};
    if (gnutls_init(&c->tls, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
        gnutls_priority_set_direct(c->tls, PRIORITY, nullptr) != 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(c->tls) != 0 ||
        gnutls_credentials_set(c->tls, GNUTLS_CRD_CERTIFICATE, cred) != 0 ||
        gnutls_alpn_set_protocols(c->tls, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0)
      return nullptr;
    // The crypto callbacks get only the TLS session, and find the connection through this pointer
    // and get_conn.
    gnutls_session_set_ptr(c->tls, &c->ref);
    ngtcp2_cid scid;
    scid.datalen = CID;
    random_bytes(scid.data, CID);
    ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), sizeof local},
                     {reinterpret_cast<sockaddr*>(&c->remote), c->remote_len},
                     nullptr};
    ngtcp2_callbacks cb;
    base_callbacks(cb, true);
    cb.recv_stream_data = on_stream_data;
    ngtcp2_settings st;
    settings(st, now());
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    // One stream with 256 bytes of credit is all a client gets, since it has only the secret to
    // send there.
    params.initial_max_streams_bidi = 1;
    params.initial_max_stream_data_bidi_remote = 256;
    params.initial_max_data = 256;
    params.max_idle_timeout = 10ull * NGTCP2_SECONDS;
    params.max_datagram_frame_size = MAX_DATAGRAM;
    // QUIC has the client check that the server repeats the destination id of its first packet;
    // without it the handshake fails.
    params.original_dcid = hd.dcid;
    if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &cb, &st, &params, nullptr,
                               c.get()) != 0) {
      c->conn = nullptr;
      return nullptr;
    }
    ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);
    // The raw address bytes are the key, so run() must build it the same way to find this
    // connection again.
    std::string key(reinterpret_cast<const char*>(&from), from_len);
    return (conns[key] = std::move(c)).get();
  }

  // A lane that ended hands its session's motion back to the socket.
  void drop(std::map<std::string, std::unique_ptr<ServerConn>>::iterator it) {
    if (!it->second->secret.empty()) {
      std::lock_guard lock(mutex);
      // Clearing the flag makes send() return false, and lets a new connection prove the same
      // secret. The entry may be missing if end() has already removed it.
      if (auto s = secrets.find(it->second->secret); s != secrets.end()) s->second = false;
      out_line("quic lane ended; motion goes on the socket");
    }
    conns.erase(it);
  }

  // The secret arrived whole: the lane now serves the session that holds it, or is refused.
  bool prove(ServerConn& c) {
    // Secrets already open are skipped, so one secret serves at most one connection at a time.
    std::lock_guard lock(mutex);
    for (auto& [secret, open] : secrets) {
      if (open || !same_secret(bytes_of(secret), c.got)) continue;
      open = true;
      c.secret = secret;
      out_line("quic open");
      return true;
    }
    out_line("quic refused: a secret that no session holds");
    return false;
  }

  // last_sent moves even if the datagram was not accepted, so the keep-alive timer measures
  // attempts, while sent counts accepted ones only.
  void put(ServerConn& c, const std::string& d) {
    bool accepted = false;
    send_datagram(c.conn, fd, to(c), c.remote_len,
                  {reinterpret_cast<const std::uint8_t*>(d.data()), d.size()}, accepted);
    c.last_sent = std::chrono::steady_clock::now();
    if (accepted) ++sent;
  }

  // One datagram of the session's motion, through the lossy switch when it is on.
  void motion(ServerConn& c, std::string d) {
    // With the switch on, datagrams 1, 2 and 4 go out, 3 and 6 are lost, 5 is held, and 7 is
    // followed by 5. Number 15 divides by both and is lost. Keep-alives call put() directly and
    // are not counted here.
    if (!lossy) return put(c, d);
    ++c.count;
    if (c.count % 3 == 0) {
      // A lost datagram still counts as activity, so the loss does not bring a keep-alive forward.
      c.last_sent = std::chrono::steady_clock::now();
      return;  // lost
    }
    if (c.count % 5 == 0 && c.held.empty()) {
      c.held = std::move(d);  // arrives after the next one
      return;
    }
    put(c, d);
    if (!c.held.empty()) {
      put(c, c.held);
      c.held.clear();
    }
  }
};

QuicLane& QuicLane::shared() {
  static QuicLane lane;
  return lane;
}

QuicLane::~QuicLane() {
  // Set before the wake-up, so that the thread sees it when poll returns. Joining comes before any
  // cleanup because the thread uses all of it, and the connections go before the credentials their
  // TLS sessions refer to.
  stop_ = true;
  if (impl_ && impl_->wake[1] >= 0) impl_->poke();
  if (thread_.joinable()) thread_.join();
  if (impl_) {
    impl_->conns.clear();
    if (impl_->cred) gnutls_certificate_free_credentials(impl_->cred);
    for (int f : {impl_->fd, impl_->wake[0], impl_->wake[1]})
      if (f >= 0) ::close(f);
  }
}

// On failure impl_ stays in place with whatever was opened, and the destructor closes it;
// running() stays false.
bool QuicLane::start(int port, const std::string& cert_pem, const std::string& key_pem, bool lossy) {
  impl_ = std::make_unique<Impl>();
  Impl& m = *impl_;
  cert_ = cert_pem;
  key_ = key_pem;
  m.lossy = lossy;
  m.local.sin_family = AF_INET;
  m.local.sin_port = htons(static_cast<std::uint16_t>(port));
  m.local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  m.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m.fd < 0 || ::bind(m.fd, reinterpret_cast<sockaddr*>(&m.local), sizeof m.local) != 0) {
    std::fprintf(stderr, "kiv-testserver: cannot bind the QUIC lane on UDP port %d\n", port);
    return false;
  }
  gnutls_datum_t c{reinterpret_cast<unsigned char*>(cert_.data()), static_cast<unsigned>(cert_.size())};
  gnutls_datum_t k{reinterpret_cast<unsigned char*>(key_.data()), static_cast<unsigned>(key_.size())};
  if (::pipe2(m.wake, O_CLOEXEC | O_NONBLOCK) != 0 || gnutls_certificate_allocate_credentials(&m.cred) != 0 ||
      gnutls_certificate_set_x509_key_mem(m.cred, &c, &k, GNUTLS_X509_FMT_PEM) < 0) {
    std::fprintf(stderr, "kiv-testserver: cannot set up the QUIC lane's certificate\n");
    return false;
  }
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

std::string QuicLane::offer() {
  std::uint8_t raw[SECRET];
  random_bytes(raw, SECRET);
  std::string secret = hex_of(raw, SECRET);
  std::lock_guard lock(impl_->mutex);
  // False means offered but not yet proved; prove() changes it.
  impl_->secrets[secret] = false;
  return secret;
}

bool QuicLane::open(const std::string& secret) {
  if (!impl_) return false;
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->secrets.find(secret);
  return it != impl_->secrets.end() && it->second;
}

// True means queued, not delivered: the lane may still end before its thread takes the datagram.
bool QuicLane::send(const std::string& secret, std::string datagram) {
  if (!impl_ || datagram.size() > MAX_DATAGRAM) return false;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->secrets.find(secret);
    if (it == impl_->secrets.end() || !it->second) return false;
    impl_->out.emplace_back(secret, std::move(datagram));
  }
  impl_->poke();
  return true;
}

void QuicLane::end(const std::string& secret) {
  if (!impl_ || secret.empty()) return;
  {
    std::lock_guard lock(impl_->mutex);
    // An unknown secret, or a second call for the same one, stops here and queues nothing.
    if (!impl_->secrets.erase(secret)) return;
    impl_->ended.push_back(secret);
  }
  impl_->poke();
}

void QuicLane::run() {
  Impl& m = *impl_;
  std::uint8_t buf[65536];
  m.report_at = std::chrono::steady_clock::now() + kReportEvery;
  while (!stop_) {
    int wait = kWaitMs;
    // Sleeps no longer than the nearest QUIC timer of any connection, so retransmissions are not
    // late.
    for (auto& [key, c] : m.conns) wait = std::min(wait, wait_ms(c->conn, kWaitMs));
    pollfd fds[2] = {{m.fd, POLLIN, 0}, {m.wake[0], POLLIN, 0}};
    ::poll(fds, 2, wait);
    if (stop_) return;
    // The pipe is emptied completely, or the next poll would return at once.
    if (fds[1].revents & POLLIN)
      while (::read(m.wake[0], buf, sizeof buf) > 0) {
      }
    // What arrived.
    for (;;) {
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      ssize_t n =
          ::recvfrom(m.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n <= 0) break;
      std::string key(reinterpret_cast<const char*>(&from), from_len);
      auto it = m.conns.find(key);
      // A packet from an unknown address has to open a connection; otherwise it is skipped.
      ServerConn* c = it != m.conns.end() ? it->second.get() : m.accept(buf, std::size_t(n), from, from_len);
      if (!c) continue;
      ngtcp2_path path{{reinterpret_cast<sockaddr*>(&m.local), sizeof m.local},
                       {reinterpret_cast<sockaddr*>(&c->remote), c->remote_len},
                       nullptr};
      ngtcp2_pkt_info pi{};
      int rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, buf, std::size_t(n), now());
      // Draining means that the peer has closed. drop() destroys c, so the loop must move on at
      // once; other errors leave the connection in use.
      if (rv != 0 && (rv == NGTCP2_ERR_DRAINING || ngtcp2_err_is_fatal(rv))) {
        m.drop(m.conns.find(key));
        continue;
      }
      // prove() runs only for a full secret that was not refused, and a success keeps the
      // connection. A failure erases it without drop(), as no session was tied to it.
      if (c->secret.empty() && (c->refused || c->got.size() == SECRET) && (c->refused || !m.prove(*c))) {
        send_close(c->conn, m.fd, m.to(*c), c->remote_len, 1);
        m.conns.erase(key);
      }
    }
    // What the sessions hand over, and the sessions that ended.
    std::deque<std::pair<std::string, std::string>> out;
    std::vector<std::string> ended;
    {
      // Swapping keeps the lock short, so callers of send() do not wait while datagrams are sent.
      std::lock_guard lock(m.mutex);
      out.swap(m.out);
      ended.swap(m.ended);
    }
    // Runs before the ended list, so datagrams queued before end() are handled while their
    // connection still exists. Moving d is fine because at most one connection has that secret.
    for (auto& [secret, d] : out)
      for (auto& [key, c] : m.conns)
        if (c->secret == secret) m.motion(*c, std::move(d));
    // end() has already removed the secret from the table, so there is no flag to reset and drop()
    // is not needed.
    for (const std::string& secret : ended)
      for (auto it = m.conns.begin(); it != m.conns.end();) {
        if (it->second->secret == secret) {
          send_close(it->second->conn, m.fd, m.to(*it->second), it->second->remote_len, 0);
          out_line("quic closed with its session");
          it = m.conns.erase(it);
        } else {
          ++it;
        }
      }
    // Timers, keep-alives and everything ready to go.
    const auto t = std::chrono::steady_clock::now();
    for (auto it = m.conns.begin(); it != m.conns.end();) {
      ServerConn& c = *it->second;
      // Fails when a timer ends the connection, such as the ten-second idle timeout; it is then
      // dropped below.
      bool alive = ngtcp2_conn_handle_expiry(c.conn, now()) == 0;
      if (alive && !c.secret.empty() && t - c.last_sent >= kKeepAlive) m.put(c, std::string(1, '\0'));
      alive = alive && flush(c.conn, m.fd, m.to(c), c.remote_len);
      if (alive) {
        ++it;
      } else {
        // Steps past the entry before drop() erases it; erasing from a map leaves the other
        // iterators valid.
        auto gone = it++;
        m.drop(gone);
      }
    }
    if (t >= m.report_at) {
      m.report_at = t + kReportEvery;
      // An unchanged total is not logged again. Keep-alives are part of it.
      if (m.sent != m.reported) {
        m.reported = m.sent;
        out_line("quic sent " + std::to_string(m.sent) + " datagrams");
      }
    }
  }
}

}  // namespace kiv::testserver

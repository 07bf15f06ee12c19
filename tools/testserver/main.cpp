// kiv-testserver: the local game server for tests and for trying the client without a real one.
// Serves one place folder over HTTP and WebSocket on 127.0.0.1.
//
//   kiv-testserver [--port N] [--place DIR] [--tls CERT_FILE] [--parent PID] [--bots N] [--dm SEED] [--content DIR] [--gen COUNT] [--gen-bytes N]
//
// A place folder that holds neither "data/world.json" nor "data/world.bin" is served the sample
// town (town.h) as its map, generated at start-up.
// --content names the folder served through "/files" (the place folder by default); --gen fills
// it with COUNT generated files first (see files_service.h). --bots puts N walking bots (at most
// 14) into every game session (bot_path.h). --dm SEED sends every welcomed session the
// replication ops of a generated place, a step of changes every 200 ms (dm_ops.h).
//
// The first line on stdout is "listening on http://127.0.0.1:PORT"; later lines report what
// the sessions receive and the closes the server sends (see ws_session.h). With --tls the server
// speaks HTTPS and WSS only, under a fresh self-signed certificate for 127.0.0.1 that it writes
// to CERT_FILE for clients to trust, and the first line names https. With --parent the server
// ends when that process does (a test that crashed must not leave its server holding the test's
// output open).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/ssl.hpp>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files_service.h"
#include "http_session.h"
#include "output.h"
#include "place.h"
#include "bot_path.h"
#include "self_signed.h"
#include "sessions.h"
#include "town.h"

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace kiv::testserver {
namespace {

constexpr int kThreads = 4;

struct Options {
  unsigned short port = 0;
  std::string place = KIV_SAMPLE_PLACE;
  std::string tls_cert_out;  // empty: plain HTTP
  long parent = 0;           // 0: outlive whoever started us
};

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "kiv-testserver: %s needs a value\n", argv[i]);
      return false;
    }
    std::string_view value = argv[++i];
    if (arg == "--port") {
      unsigned v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size() || v > 65535) {
        std::fprintf(stderr, "kiv-testserver: bad port %s\n", argv[i]);
        return false;
      }
      o.port = static_cast<unsigned short>(v);
    } else if (arg == "--place") {
      o.place = std::string(value);
    } else if (arg == "--parent") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.parent);
      if (ec != std::errc() || end != value.data() + value.size() || o.parent <= 0) {
        std::fprintf(stderr, "kiv-testserver: bad parent %s\n", argv[i]);
        return false;
      }
    } else if (arg == "--tls") {
      o.tls_cert_out = std::string(value);
    } else if (arg == "--bots") {
      int v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size() || v < 0 || v > BotPath::MOST) {
        std::fprintf(stderr, "kiv-testserver: bad bot count %s\n", argv[i]);
        return false;
      }
      Sessions::shared().bots = v;
    } else if (arg == "--dm") {
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size()) {
        std::fprintf(stderr, "kiv-testserver: bad replication seed %s\n", argv[i]);
        return false;
      }
      Sessions::shared().dm_seed = v;
    } else if (FilesService::shared().option(arg, value)) {
    } else {
      std::fprintf(stderr, "kiv-testserver: unknown option %s\n", argv[i - 1]);
      return false;
    }
  }
  return true;
}

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, const Place& place, net::ssl::context* tls)
      : ioc_(ioc), acceptor_(ioc), place_(place), tls_(tls) {}

  bool open(unsigned short port) {
    boost::system::error_code ec;
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      std::fprintf(stderr, "kiv-testserver: cannot listen on port %u: %s\n", port, ec.message().c_str());
      return false;
    }
    return true;
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void accept_next() {
    acceptor_.async_accept(net::make_strand(ioc_), [self = shared_from_this()](boost::system::error_code ec,
                                                                               tcp::socket socket) {
      if (!ec) {
        if (self->tls_) {
          using Tls = beast::ssl_stream<beast::tcp_stream>;
          std::make_shared<HttpSession<Tls>>(Tls(std::move(socket), *self->tls_), self->place_)->run();
        } else {
          std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), self->place_)
              ->run();
        }
      }
      if (ec != net::error::operation_aborted) self->accept_next();
    });
  }

 private:
  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  const Place& place_;
  net::ssl::context* tls_;
};

// Makes the certificate, writes it where clients will look for it, and loads it with its key.
bool setup_tls(net::ssl::context& ctx, const std::string& cert_out) {
  auto cert = make_self_signed();
  if (!cert) {
    std::fprintf(stderr, "kiv-testserver: cannot make a certificate\n");
    return false;
  }
  std::ofstream(cert_out, std::ios::binary | std::ios::trunc) << cert->cert_pem;
  boost::system::error_code ec;
  ctx.use_certificate_chain(net::buffer(cert->cert_pem), ec);
  if (!ec) ctx.use_private_key(net::buffer(cert->key_pem), net::ssl::context::pem, ec);
  if (ec || !std::ifstream(cert_out)) {
    std::fprintf(stderr, "kiv-testserver: cannot set up TLS with %s\n", cert_out.c_str());
    return false;
  }
  return true;
}

// A handler that throws ends only its own connection; the server goes on.
void run_loop(net::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kiv-testserver: %s\n", e.what());
    }
  }
}

}  // namespace
}  // namespace kiv::testserver

int main(int argc, char** argv) {
  using namespace kiv::testserver;
  Options opt;
  if (!parse_options(argc, argv, opt)) {
    std::fprintf(stderr, "usage: kiv-testserver [--port N] [--place DIR] [--tls CERT_FILE] [--parent PID] [--bots N]\n");
    return 2;
  }
  if (opt.parent > 0) {
    // The signal comes when the parent goes; a parent already gone is seen through getppid.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != static_cast<pid_t>(opt.parent)) return 1;
  }
  Place place(opt.place);
  if (!place.ok()) {
    std::fprintf(stderr, "kiv-testserver: no place folder at %s\n", opt.place.c_str());
    return 2;
  }
  if (!place.read("/data/world.json") && !place.read("/data/world.bin")) {
    // A place without a map of its own gets the sample town.
    Town town = Town::make();
    std::string head = town.head.dump();
    FilesService::shared().provide("data/world.json", head);
    FilesService::shared().provide("data/world.bin", town.bin);
    place.provide("/data/world.json", std::move(head));
    place.provide("/data/world.bin", std::move(town.bin));
  }
  if (!FilesService::shared().setup(place.root())) return 2;
  std::signal(SIGPIPE, SIG_IGN);

  net::ssl::context tls(net::ssl::context::tls_server);
  bool use_tls = !opt.tls_cert_out.empty();
  if (use_tls && !setup_tls(tls, opt.tls_cert_out)) return 1;

  net::io_context ioc(kThreads);
  auto listener = std::make_shared<Listener>(ioc, place, use_tls ? &tls : nullptr);
  if (!listener->open(opt.port)) return 1;
  out_line(std::string("listening on ") + (use_tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(listener->port()));
  listener->accept_next();

  net::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { ioc.stop(); });

  std::vector<std::thread> pool;
  for (int i = 1; i < kThreads; ++i) pool.emplace_back([&] { run_loop(ioc); });
  run_loop(ioc);
  for (auto& t : pool) t.join();
  return 0;
}

// kiv-testserver: the local game server for tests and for trying the client without a real one.
// Serves one place folder over HTTP and WebSocket on 127.0.0.1.
//
//   kiv-testserver [--port N] [--place DIR] [--tls CERT_FILE] [--parent PID] [--bots N] [--dm SEED]
//   [--live N] [--vm [FILE]] [--content DIR] [--gen COUNT] [--gen-bytes N] [--parts N] [--cells] [--cell-holes N] [--terrain]
//   [--hub URL] [--secret S] [--stream N] [--people] [--tools] [--voice-bot] [--bridge-drop N]
//   [--branch NAME] [--quic] [--quic-lossy]
//
// A place folder that holds neither "data/world.json" nor "data/world.bin" is served the sample
// town (town.h) as its map, generated at start-up; with --parts N, a generated map of exactly N
// parts laid out like the town (`Town::sprawl`) in its place, for scale tests; with --terrain,
// the sample coast (coast.h): terrain hills running down a beach into the sea.
// --content names the folder served through "/files" (the place folder by default); --gen fills
// it with COUNT generated files first (see files_service.h). --bots puts N walking bots (at most
// 1,000) into every game session (bot_path.h). --dm SEED sends every welcomed session the
// replication ops of a generated place, a step of changes every 200 ms, with a dressed
// non-player character whose shirt changes every 8 steps (dm_ops.h, npc.h). --vm plays the
// remote script VM for clients started with "--vm remote", from the scenario FILE of the place
// folder ("vm.json" when no name follows; vm_play.h). --live N sends every welcomed session a
// place of N like parts that sway, a highlighted model, a board with pictures and a union, with
// their files served (live_ops.h). --stream N sends every welcomed session a streamed place of N
// map pieces and a state snapshot, and checks what the client reports loaded (stream.h).
// --people sends every welcomed session two teams, Player instances with leaderstats and two
// made-up players for the player list (people_ops.h). --tools sends every welcomed session the
// players' characters with a Backpack of Tools each, and carries out the own player's "equip"
// requests as moves of those Tools (tool_ops.h).
// Sessions that turn voice chat on hear each other through the server; --voice-bot adds a bot
// beside them that speaks a tone in bursts (voice_room.h). "/voice" plays the development bridge's voice endpoint; --bridge-drop N closes
// its first connection after N microphone frames (bridge_voice.h).
//
// The first line on stdout is "listening on http://127.0.0.1:PORT"; later lines report what
// the sessions receive and the closes the server sends (see ws_session.h). With --tls the server
// speaks HTTPS and WSS only, under a fresh self-signed certificate for 127.0.0.1 that it writes
// to CERT_FILE for clients to trust, and the first line names https. With --parent the server
// ends when that process does (a test that crashed must not leave its server holding the test's
// output open). With --hub the status names that hub, the server tells the hub where it is, and
// only a hello whose ticket the hub issued (under the shared --secret) is welcomed; any other
// hello is closed with 4004. With --branch the server is the branch server NAME that a test hub
// started: it publishes that branch's release (release.h), and tells the hub its address as the
// branch's, not as the address of the hub's seats. With --quic (which needs --tls) the welcome
// offers the QUIC datagram lane and the motion of a session whose client joins it goes out as
// datagrams (quic_lane.h); --quic-lossy also drops and delays some of them.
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

#include "car_file.h"
#include "figures.h"
#include "people.h"
#include "files_service.h"
#include "live_ops.h"
#include "gzip.h"
#include "looks_files.h"
#include "sound_files.h"
#include "http_session.h"
#include "output.h"
#include "dev_data.h"
#include "dev_shop.h"
#include "place.h"
#include "bot_path.h"
#include "quic_lane.h"
#include "self_signed.h"
#include "sessions.h"
#include "bridge_voice.h"
#include "voice_room.h"
#include "coast.h"
#include "town.h"
#include "phone_cells.h"
#include "vm_play.h"
#include "release.h"
#include "../testhub/ticket.h"
#include <boost/beast/http.hpp>
#include <chrono>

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
  bool quic = false;         // the datagram lane (--quic)
  bool quic_lossy = false;   // the lane drops and delays datagrams (--quic-lossy)
  long parent = 0;           // 0: outlive whoever started us
  std::string secret;        // the hub's ticket secret (--secret; see testhub/ticket.h)
  std::string vm;            // the remote VM scenario's file in the place folder; empty: none
  int parts = -1;            // a generated map of this many parts in place of the town; -1: the town
  bool terrain = false;      // the sample coast (terrain, hills, a shore and sea) in place of the town
  bool cells = false;        // bake the map's cells even when it is small enough to go without them
  int cell_holes = 0;        // layers of a cut-out picture file the baked cells use (--cell-holes); 0: none
  int stream = 0;            // map pieces of a streamed place (--stream); 0: none
  std::string branch;        // the branch this server runs for a test hub (--branch); empty: none
};

// The most parts --parts takes: far beyond any scale test, short of a map the server cannot hold.
constexpr int kMostParts = 5'000'000;

// Tells a test hub on plain http on this computer where this server is, so that its seats point here. A hub that
// does not answer is reported; the server serves on (its seats then need the hub's --game).
void tell_hub(const std::string& hub, const std::string& self, const std::string& branch) {
  if (!hub.starts_with("http://")) return;
  std::string rest = hub.substr(7);
  std::string host_port = rest.substr(0, rest.find('/'));
  auto colon = host_port.rfind(':');
  std::string host = colon == std::string::npos ? host_port : host_port.substr(0, colon);
  std::string port = colon == std::string::npos ? "80" : host_port.substr(colon + 1);
  // Only a hub on this computer: the test tools never reach out.
  if (host != "127.0.0.1" && host != "localhost") return;
  try {
    net::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(3));
    stream.connect(resolver.resolve(host, port));
    const std::string target = branch.empty() ? "/test/hub/game" : "/test/hub/game?branch=" + branch;
    beast::http::request<beast::http::string_body> req{beast::http::verb::post, target, 11};
    req.set(beast::http::field::host, host_port);
    req.body() = self;
    req.prepare_payload();
    beast::http::write(stream, req);
    beast::flat_buffer buf;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(stream, buf, res);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kiv-testserver: the hub at %s did not answer: %s\n", hub.c_str(), e.what());
  }
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--vm" && (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--"))) {
      o.vm = "vm.json";
      continue;
    }
    if (arg == "--terrain") {
      o.terrain = true;
      continue;
    }
    if (arg == "--quic" || arg == "--quic-lossy") {
      o.quic = true;
      o.quic_lossy = o.quic_lossy || arg == "--quic-lossy";
      continue;
    }
    if (arg == "--cells") {
      o.cells = true;
      continue;
    }
    if (arg == "--tools") {
      Sessions::shared().tools = true;
      continue;
    }
    if (arg == "--people") {
      Sessions::shared().people = true;
      continue;
    }
    if (arg == "--diagnostics") {
      Sessions::shared().diagnostics = true;
      continue;
    }
    if (arg == "--voice-bot") {
      VoiceRoom::shared().start_bot();
      continue;
    }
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
    } else if (arg == "--parts") {
      int v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size() || v < 0 || v > kMostParts) {
        std::fprintf(stderr, "kiv-testserver: bad part count %s (0 to %d)\n", argv[i], kMostParts);
        return false;
      }
      o.parts = v;
    } else if (arg == "--cell-holes") {
      int v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size() || v < 0 || v > 1024) {
        std::fprintf(stderr, "kiv-testserver: bad cut-out layer count %s (0 to 1024)\n", argv[i]);
        return false;
      }
      o.cell_holes = v;
    } else if (arg == "--vm") {
      o.vm = std::string(value);
    } else if (arg == "--stream") {
      int n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 1000) return false;
      o.stream = n;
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
    } else if (arg == "--bridge-drop") {
      int v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size() || v < 0) {
        std::fprintf(stderr, "kiv-testserver: bad bridge drop %s\n", argv[i]);
        return false;
      }
      BridgeVoice::drop_after() = v;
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
    } else if (arg == "--live") {
      int v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size() || v < 0 || v > 100000) {
        std::fprintf(stderr, "kiv-testserver: bad live part count %s\n", argv[i]);
        return false;
      }
      Sessions::shared().live = v;
    } else if (arg == "--hub") {
      Sessions::shared().hub = std::string(value);
    } else if (arg == "--dev") {
      // The developer token the welcome grants; a token is one line of plain characters.
      bool plain = !value.empty() && value.size() <= 200;
      for (char c : value) plain = plain && c > ' ' && c < 127;
      if (!plain) {
        std::fprintf(stderr, "kiv-testserver: bad developer token\n");
        return false;
      }
      Sessions::shared().dev_token = std::string(value);
    } else if (arg == "--secret") {
      o.secret = std::string(value);
    } else if (arg == "--branch") {
      // It goes into a path and a manifest: the hub's own rule for branch names.
      bool plain = !value.empty() && value.size() <= 40 && value.front() != '-' && value.back() != '-';
      for (char c : value) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
      if (!plain) {
        std::fprintf(stderr, "kiv-testserver: bad branch name %s\n", argv[i]);
        return false;
      }
      o.branch = std::string(value);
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
bool setup_tls(net::ssl::context& ctx, const std::string& cert_out, std::optional<SelfSigned>& cert) {
  cert = make_self_signed();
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
    std::fprintf(stderr,
                 "usage: kiv-testserver [--port N] [--place DIR] [--tls CERT_FILE] [--parent PID] [--bots N] "
                 "[--dm SEED] [--live N] [--vm [FILE]] [--parts N] [--cells] [--cell-holes N] [--terrain] [--stream N] [--people] [--tools] [--voice-bot] [--bridge-drop N] [--branch NAME] [--quic] [--quic-lossy] [--dev TOKEN] [--diagnostics]\n");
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
  // The developer data stores and shop: the place's own, else the sample place's.
  if (!Sessions::shared().dev_token.empty()) {
    DevData::shared().load(opt.place, KIV_SAMPLE_PLACE);
    DevShop::shared().load(opt.place, KIV_SAMPLE_PLACE);
  }
  if (!opt.vm.empty()) {
    auto text = place.read("/" + opt.vm);
    auto scenario = text ? VmPlay::read(*text) : std::nullopt;
    if (!scenario) {
      std::fprintf(stderr, text ? "kiv-testserver: %s is not a remote VM scenario (a JSON object)\n"
                                : "kiv-testserver: no remote VM scenario %s in the place folder\n",
                   opt.vm.c_str());
      return 2;
    }
    Sessions::shared().vm = std::move(*scenario);
  }
  if (!place.read("/data/world.json") && !place.read("/data/world.bin")) {
    // A place without a map of its own gets the sample town, or the generated map asked for.
    // With --terrain, the sample coast.
    Town town;
    if (opt.terrain) {
      Coast coast = Coast::make();
      town.head = std::move(coast.head);
      town.bin = std::move(coast.bin);
    } else {
      town = opt.parts >= 0 ? Town::sprawl(opt.parts) : Town::make();
    }
    std::string head = town.head.dump();
    FilesService::shared().provide("data/world.json", head);
    FilesService::shared().provide("data/world.bin", town.bin);
    place.provide("/data/world.json", std::move(head));
    place.provide("/data/world.bin", std::move(town.bin));
    Sessions::shared().solids = std::move(town.solids);
  }
  serve_cells(place, opt.cells, opt.cell_holes);
  // The built-in character clips and the generated car, unless the place has its own.
  for (auto& [id, text] : Figures::clips())
    if (!place.read("/anim/" + id)) {
      FilesService::shared().provide("anim/" + id, text);
      place.provide("/anim/" + id, std::move(text));
    }
  // The material library's pictures and the standard sky, unless the place has its own.
  for (auto& [name, bytes] : LooksFiles::pictures())
    if (!place.read("/" + name)) {
      FilesService::shared().provide(name, bytes);
      place.provide("/" + name, std::move(bytes));
    }
  if (auto car = gzip(CarFile::make()); car && !place.read("/car/1")) {
    FilesService::shared().provide("car/1", *car);
    place.provide("/car/1", std::move(*car));
  }
  // The characters' built-in sounds, unless the place has its own.
  for (auto& [name, bytes] : SoundFiles::files())
    if (!place.read("/" + name)) {
      FilesService::shared().provide(name, bytes);
      place.provide("/" + name, std::move(bytes));
    }
  // The characters' built-in content and clothing, unless the place has its own.
  for (auto& [name, bytes] : People::files())
    if (!place.read("/" + name)) {
      FilesService::shared().provide(name, bytes);
      place.provide("/" + name, std::move(bytes));
    }
  if (opt.stream > 0) {
    Sessions::shared().stream = Stream::make(opt.stream);
    for (auto& [name, bytes] : Sessions::shared().stream.files) FilesService::shared().provide(name, bytes);
    const Stream& s = Sessions::shared().stream;
    FilesService::shared().provide("hulls", s.hulls);
    FilesService::shared().provide("hulls.bin", s.hulls_bin);
    place.provide("/hulls", s.hulls);
    place.provide("/hulls.bin", s.hulls_bin);
  }
  if (!opt.branch.empty())
    for (auto& [path, bytes] : Release::make(opt.branch).files) place.provide(path, std::move(bytes));
  // The pictures and the union mesh of the live-parts place.
  if (Sessions::shared().live > 0)
    for (auto& [name, bytes] : LiveOps::files()) FilesService::shared().provide(name, std::move(bytes));
  if (!FilesService::shared().setup(place.root())) return 2;
  std::signal(SIGPIPE, SIG_IGN);

  net::ssl::context tls(net::ssl::context::tls_server);
  bool use_tls = !opt.tls_cert_out.empty();
  std::optional<SelfSigned> cert;
  if (use_tls && !setup_tls(tls, opt.tls_cert_out, cert)) return 1;
  if (opt.quic && !use_tls) {
    std::fprintf(stderr, "kiv-testserver: --quic needs --tls\n");
    return 2;
  }

  net::io_context ioc(kThreads);
  auto listener = std::make_shared<Listener>(ioc, place, use_tls ? &tls : nullptr);
  if (!listener->open(opt.port)) return 1;
  // The lane listens on the session's port number, over UDP.
  if (opt.quic && !QuicLane::shared().start(listener->port(), cert->cert_pem, cert->key_pem, opt.quic_lossy))
    return 1;
  // The hub learns where this server is before anyone is told that it listens.
  if (!Sessions::shared().hub.empty()) {
    Sessions::shared().hub_secret = kiv::testhub::secret_from(opt.secret);
    tell_hub(Sessions::shared().hub,
             std::string(use_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(listener->port()),
             opt.branch);
  }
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

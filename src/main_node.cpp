#include "main_node.h"

#include <SDL2/SDL_scancode.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "assembly.h"
#include "assets.h"
#include "build_info.h"
#include "core/fingers.h"
#include "core/hotbar.h"
#include "core/insets.h"
#include "core/people.h"
#include "core/settings.h"
#include "core/ui.h"
#include "core/voice.h"
#include "core/words.h"
#include "dev/control.h"
#include "dev/dev_host.h"
#include "dev/join.h"
#include "dev/network.h"
#include "dev/profile_zone.h"
#include "dev/tap.h"
#include "diag/crash_reporter.h"
#include "diag/perf_snap.h"
#include "diag/report.h"
#include "fkeys.h"
#include "key_feed.h"
#include "keys_window.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "motion.h"
#include "native/boot.h"
#include "native/kiv_vm.h"
#include "pad.h"
#include "phone.h"
#include "pilot.h"
#include "place/game_vm.h"
#include "place/place.h"
#include "place/prompts.h"
#include "place/shop.h"
#include "platform/audio.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/crypto.h"
#include "textures.h"
#if defined(__APPLE__)
#include <TargetConditionals.h>
#endif
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "platform/ui_event.h"
#include "platform/web_socket.h"
#include "scene/avatar.h"
#include "scene/bodies.h"
#include "scene/body.h"
#include "scene/car.h"
#include "scene/part_looks.h"
#include "scene/parts.h"
#include "scene/tree_.h"
#include "store.h"
#include "uplink.h"
#include "wire.h"
#include "world/near.h"
#include "world/wave_map.h"
#include "world/world.h"

extern char** environ;

namespace kiv {

namespace {

using nlohmann::json;

constexpr std::size_t MOST_GAPS = 600;
constexpr double OWN_RESYNC = 400;  // ms: an own-stream offset this far off is learned anew
constexpr const char* LOST = "Connection to the server lost";

// Readers for records from the wire: a field of the wrong type reads as absent.
const json* field(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}
std::string text(const json& j, const char* key, std::string fallback = {}) {
  const json* f = field(j, key);
  return f && f->is_string() ? f->get<std::string>() : fallback;
}
double number(const json& j, const char* key, double fallback = 0) {
  const json* f = field(j, key);
  if (!f || !f->is_number()) return fallback;
  double x = f->get<double>();
  return std::isfinite(x) ? x : fallback;
}
// Ids and counts: whole numbers in int range.
int whole(const json& j, const char* key, int fallback = 0) {
  const json* f = field(j, key);
  if (!f || !f->is_number_integer()) return fallback;
  auto x = f->get<std::int64_t>();
  return x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max() ? int(x) : fallback;
}
bool flag(const json& j, const char* key, bool fallback = false) {
  const json* f = field(j, key);
  return f && f->is_boolean() ? f->get<bool>() : fallback;
}

// The sentence in the interface's language, with the address in place of %s.
std::string with_address(std::string_view sentence, const std::string& address) {
  return Words::say(sentence, {address});
}

// To a multiple of 1/n: dividing by n gives the nearest double to the decimal (7.1, not 7.1000…05).
double round_to(double x, double step) {
  double n = std::round(1 / step);
  return std::round(x * n) / n;
}

std::vector<PlayerRecord> read_players(const json& list) {
  std::vector<PlayerRecord> out;
  if (!list.is_array()) return out;
  for (const auto& p : list) {
    if (!p.is_object()) continue;
    PlayerRecord r;
    r.id = whole(p, "id");
    r.char_ = whole(p, "char");
    r.car = whole(p, "car");
    r.name = text(p, "name");
    if (r.name.size() > PlayerRecord::NAME_MOST) {
      std::size_t cut = PlayerRecord::NAME_MOST;
      while (cut > 0 && (static_cast<unsigned char>(r.name[cut]) & 0xC0) == 0x80) --cut;
      r.name.resize(cut);
    }
    // A ping that is no finite number is none; a huge one is held to the largest shown.
    r.ping = int(std::clamp(std::round(number(p, "ping", 0)), 0.0, double(PlayerRecord::PING_MOST)));
    if (const json* u = field(p, "uid"); u && u->is_number_integer()) r.uid = u->get<long long>();
    r.hp = number(p, "hp", 100);
    out.push_back(std::move(r));
  }
  return out;
}

std::string kind_of(const json& m) { return text(m, "t"); }

}  // namespace

const std::map<int, std::string>& Main::LEFT() {
  static const std::map<int, std::string> left = {
      {4002, "You joined from somewhere else"},
      {4003, "You were removed from the server"},
      {4004, "The server did not let you in"},
  };
  return left;
}

std::string_view Main::VERSION() { return build::version(); }

Main::Main(std::vector<std::string> args) : Node3D("Main"), args_(std::move(args)) {}

Main::~Main() {
  if (Phone::main == this) Phone::main = nullptr;
  if (Settings::host == this) Settings::host = nullptr;  // the live table outlives the node
  if (answers_close_) {
    Engine::set_close_handler(nullptr);
    Engine::set_pause_handler(nullptr);
  }
  stop_bridge();
  if (dev && dev->main == this) dev->main = nullptr;
}

Options Main::defaults(std::string_view default_server) {
  Options o;
  for (const char* k : {"server", "name", "sim", "auto", "demo", "light", "gfx", "control", "voice", "away",
                        "vm", "walk", "profile", "place", "touch", "menu", "channel", "hub", "crash"})
    o[k] = "";
  o["server"] = std::string(default_server);
  o["sim"] = "studio";
  return o;
}

Options Main::read_options(const ConfigFile* settings, const std::vector<std::string>& args,
                           const OptionContext& ctx) {
  Options o = defaults(ctx.default_server);
  if (settings) {
    o["name"] = settings->get("player", "name", "");
    o["server"] =
        Phone::saved_server(settings->get("player", "server", ctx.default_server), ctx.default_server);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() <= 2 || a.compare(0, 2, "--") != 0) continue;  // a value that follows no key
    auto it = o.find(std::string_view(a).substr(2));
    if (it == o.end()) continue;
    bool has_value = i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0;
    it->second = has_value ? args[++i] : "1";
  }
  if (!o["hub"].empty()) o["server"] = o["hub"];
  if (ctx.version != "dev" || !ctx.control_available) {
    o["sim"] = "self";
    for (const char* k : {"control", "demo", "light", "walk", "crash"}) o[k] = "";
    // The script VM's mode needs no automation controller: only published builds drop it.
    if (ctx.version != "dev") o["vm"] = "";
  } else if (!ctx.bridge_available && o["sim"] != "none") {
    // Simulating through the bridge needs the bridge: without it the client simulates itself.
    o["sim"] = "self";
  }
  if (ctx.mobile && ctx.version != "dev" && ctx.direct) o["sim"] = "self";
  return o;
}

double Main::ms() { return static_cast<double>(Clock::ticks_usec()) / 1000.0; }

EntPtr Main::me() const {
  for (auto& p : players)
    if (p.id == you) {
      auto it = ents.find(p.char_);
      return it == ents.end() ? nullptr : it->second;
    }
  return nullptr;
}

EntPtr Main::my_car() const {
  for (auto& p : players)
    if (p.id == you) {
      if (p.car == 0) return nullptr;
      auto it = ents.find(p.car);
      return it == ents.end() ? nullptr : it->second;
    }
  return nullptr;
}

EntPtr Main::near_car() const {
  EntPtr own = me();
  if (!own || my_car()) return nullptr;
  Vec3 at = own->cur.position();
  EntPtr best_car;
  float best_d = 15.0f;
  for (auto& [id, e] : ents) {
    if (e->kind != "car" || e->ctl != 0) continue;
    float d = e->cur.position().distance_to(at);
    if (d < best_d) {  // strictly closer: on equal distances the first met stays
      best_d = d;
      best_car = e;
    }
  }
  return best_car;
}

long long Main::uid() const {
  for (auto& p : players)
    if (p.id == you) return p.uid.value_or(p.id);
  return you;
}

double Main::held(int key) const {
  if (!here || !pressed_keys.count(key)) return 0.0;
  if (ui && ui->blocking()) return 0.0;
  if (DevHost::keys()) return 0.0;
  return 1.0;
}

Task<std::optional<std::string>> Main::fetch(std::string path, std::size_t most) {
  HttpRequest req;
  req.url = opt["server"] + path;
  req.timeout_ms = 20000;
  req.follow_redirects = false;
  req.accept_gzip = true;
  req.max_bytes = most;
  if (dev && dev->sends_headers(opt["server"], path))
    for (const std::string& line : dev->headers)
      if (auto colon = line.find(": "); colon != std::string::npos)
        req.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  HttpResponse res = co_await Http::request(std::move(req));
  if (res.failure != HttpFailure::none) {
    log::warning("JOIN " + path + " could not be read: " + res.error);
    co_return std::nullopt;
  }
  if (res.status != 200) co_return std::nullopt;
  co_return std::move(res.body);
}

// ---------------------------------------------------------------------------------------------
// Joining

namespace {

// A text from the server, parsed; a refused text (too deep, too large, not JSON) is logged with
// its reason and gives a discarded value.
json outside(std::string_view text, std::string_view what) {
  json_in::Refusal why = json_in::Refusal::none;
  auto parsed = json_in::parse(text, {}, &why);
  if (parsed) return std::move(*parsed);
  log::warning("JOIN " + std::string(what) + " was refused: " + json_in::describe(why));
  return json(json::value_t::discarded);
}

// A status the join can read: an object whose script VM mode, when it names one, is a text. A
// number there is a broken status, not a place that needs another engine.
bool readable_status(const json& status) {
  if (!status.is_object()) return false;
  const json* mode = field(status, "vm");
  return !mode || mode->is_string();
}

}  // namespace

bool Main::bridged() const {
  if (VERSION() != "dev") return false;
  auto it = opt.find("sim");
  std::string s = it == opt.end() ? "" : it->second;
  return s != "none" && s != "self";
}

void Main::scripts(const json& status) {
  const json* mode = field(status, "vm");
  placed = mode != nullptr;
  phys = flag(status, "phys");
  if (opt["vm"].empty() && mode && mode->is_string() && !vm) {
    vm = GameVm::open(this, mode->get<std::string>());
    if (opt["sim"] == "studio") opt["sim"] = "local";
  }
}

void Main::outdated() {
  if (ui) ui->error(Launch::version_error(VERSION(), server_version), true, true);
}

std::string Main::session_url(std::string_view server) {
  return "ws" + std::string(server.size() > 4 ? server.substr(4) : std::string_view()) + "/ws";
}

json Main::hello_record(const std::optional<std::string>& ticket) const {
  auto o = [&](const char* k) {
    auto it = opt.find(k);
    return it == opt.end() ? std::string() : it->second;
  };
  json h = {{"t", "hello"},
            {"v", PROTOCOL},
            {"b", std::string(VERSION())},
            {"name", o("name")},
            {"os", std::string(build::os())},
            {"sim", bridged() || Phone::walks(*this) ? "studio" : "none"}};
  for (auto& [k, v] : motion_caps.items()) h[k] = v;
  json wire = Wire::caps(*this);
  for (auto& [k, v] : wire.items()) h[k] = v;
  if (ticket) h["ticket"] = *ticket;
  if (Phone::here()) h["near"] = Phone::NEAR;
  return h;
}

void Main::fail(const std::string& sentence) {
  if (ui) ui->error(sentence);
}

Task<void> Main::join(json want) {
  if (joining) co_return;  // the launcher's Play is off while a join runs
  joining = true;
  co_await join_steps(std::move(want));
  joining = false;
}

Task<void> Main::join_steps(json want) {
  // 1. The address.
  opt["server"] = Account::clean(opt["server"]);
  Assets::host = opt["server"];
  if (ui && ui->start) ui->start->step("server");

  // 2. The status, and what the head start brought with it.
  // The head start's answer is the status: a server it could not read is not asked again (that
  // would double the wait for a server that does not answer). The files it brought are in the
  // store already.
  std::optional<std::string> body;
  bool asked = false;
  if (head_start_) {
    std::optional<Pending<HeadStart::Result>> early = std::move(head_start_);
    head_start_.reset();
    if (head_start_server_ == opt["server"]) {
      HeadStart::Result r = co_await std::move(*early);
      asked = r.asked;
      body = std::move(r.status);
      if (!r.failure.empty()) log::warning("JOIN /status could not be read: " + r.failure);
    }
  }
  if (!asked) body = co_await fetch("/status");
  json status = body ? outside(*body, "/status") : json();
  if (!readable_status(status)) {
    fail(with_address("No server at %s", opt["server"]));
    co_return;
  }

  // 3. The version.
  server_version = text(status, "version", "unknown");
  if (server_version != VERSION() && opt["channel"].empty()) {
    if (server_version == "dev" || VERSION() == "dev") {
      Launch::version = server_version;
      log::warning("JOIN the server runs version " + server_version + ", this client " +
                   std::string(VERSION()));
      if (ui) ui->idle();
    } else {
      outdated();
    }
    co_return;
  }

  // 4. Scripts and physics.
  scripts(status);

  // 5 and 6. A seat when the server is hub-managed, and the seat's own status.
  std::optional<SeatRecord> seat;
  if (field(status, "hub")) {
    SeatRecord s = co_await account->join(status, want);
    if (s.empty()) co_return;
    seat = s;
    opt["server"] = s.base;
    Assets::host = s.base;
    if (!s.job.empty()) Launch::loading_job = s.job;
    auto again = co_await fetch("/status");
    json second = again ? outside(*again, "/status") : json();
    status = readable_status(second) ? std::move(second) : json::object();
    scripts(status);
    if (!opt["channel"].empty()) server_version = text(status, "version", server_version);
  }

  // 7. A place with scripts needs a usable VM.
  if (placed) {
    std::string why = GameVm::place_error(vm);
    if (!why.empty()) {
      fail(why);
      co_return;
    }
  }

  // 8. The content file list.
  if (ui && ui->start) ui->start->step("files");
  std::string files = text(status, "files");
  if (!co_await Assets::open(files)) {
    fail(with_address("The list of files could not be loaded from %s", opt["server"]));
    co_return;
  }

  // 9. The map head, the map rows and the car list (they already download side by side).
  std::string head_bytes = co_await Assets::file("/data/world.json");
  std::string rows = co_await Assets::file("/data/world.bin");
  std::string car_list = co_await Assets::file("/cars.json");
  const bool no_head = head_bytes.empty();
  json head = no_head ? json() : outside(head_bytes, "/data/world.json");
  std::string().swap(head_bytes);  // parsed: a large map's head text need not stay for the whole join
  if (no_head || rows.empty() || car_list.empty() || !head.is_object()) {
    fail(with_address("The map could not be loaded from %s", opt["server"]));
    co_return;
  }

  // 10 and 11. The car list.
  if (ui && ui->start) ui->start->step("map");
  Phone::note("map read");
  json defs = outside(car_list, "/cars.json");
  cars = json::object();
  if (defs.is_array()) {
    for (auto& d : defs)
      if (std::string name = text(d, "name"); !name.empty()) cars[name] = d;
  } else {
    log::warning("JOIN the car list is not a JSON array; no cars are known");
  }

  // 12. The static map for the native physics, shared with the world that is built from it.
  auto shared_head = std::make_shared<const json>(std::move(head));
  auto shared_rows = std::make_shared<const std::string>(std::move(rows));
  Bodies::map_head = shared_head;
  Bodies::map_rows = shared_rows;
  Bodies::answers = placed && vm && vm->mode == "core" && phys && KivVm::has("ray");

  // 13. A seat that waited too long is renewed.
  if (seat) {
    SeatRecord s = co_await account->fresh(*seat);
    if (s.empty()) co_return;
    seat = s;
    opt["server"] = s.base;
    Assets::host = s.base;
    if (!s.job.empty()) Launch::loading_job = s.job;
  }

  // 14 and 15. The session URL, through the bridge when bridged.
  std::string url = session_url(opt["server"]);
  if (bridged() && !co_await start_bridge(url, files)) co_return;

  // 16. The world.
  co_await world->build(std::move(shared_head), std::move(shared_rows));
  Phone::note("map built");

  // 17. The connect loop.
  for (int attempt = 1; attempt <= CONNECT_TRIES; ++attempt) {
    ws = std::make_unique<WebSocket>();
    ws->set_inbound_buffer(SESSION_BUFFER);
    ws->set_max_queued_packets(SESSION_PACKETS);
    ws->connect(url);
    double started = ms();
    int frames = 0;
    while (ws->state() == WebSocket::State::connecting) {
      co_await tree()->wait(0);
      ws->poll();
      ++frames;
      if (bridge >= 0 && ms() - started >= 700 && frames >= 10) break;
    }
    if (ws->state() == WebSocket::State::open) {
      live = true;
      motion_caps = Motion::capabilities(url, VERSION() == "dev");
      if (!motion_caps.empty() && Pilot::offers(url)) motion_caps["quic"] = true;
      hello_at = ms();
      say(hello_record(seat ? std::optional<std::string>(seat->ticket) : std::nullopt));
      // A bridged address carries the session key in its query: the log names it without.
      log::print("SESSION connected to " + url.substr(0, url.find('?')) + " after " +
                 std::to_string(attempt) + " attempt" + (attempt == 1 ? "" : "s"));
      co_return;
    }
    if (ws->state() == WebSocket::State::connecting) ws->close();
    if (bridge >= 0 && !bridge_running()) {
      fail(
          "A part of Kiv, kiv-bridge, ended right after it started. Start Kiv again. If this stays, a virus "
          "scanner may have stopped it: allow Kiv there");
      co_return;
    }
    co_await tree()->wait(CONNECT_GAP);
  }
  fail("Could not connect. Start Kiv again; if this stays, allow Kiv in your firewall or virus scanner");
}

// The development bridge: a local relay process between this client and the game server.
Task<bool> Main::start_bridge(std::string& url, const std::string& files) {
  if (opt["sim"] != "studio" && !(ws && ws->state() == WebSocket::State::open)) stop_bridge();
  std::random_device rd;
  bridge_port = 21000 + int(rd() % 18001);
  key = Crypto::hex(Crypto::random_bytes(8));
  url = "ws://127.0.0.1:" + std::to_string(bridge_port) + "/client?k=" + key;

  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto exe = self.parent_path() / "kiv-bridge";
  if (ec || !std::filesystem::is_regular_file(exe, ec)) {
    fail("A file of Kiv, kiv-bridge, is gone. Quit Kiv and open it again. If this stays, install Kiv anew");
    co_return false;
  }
  // Every value goes as an argument of its own: no shell ever reads them. The session key is
  // not among them: a command line is readable by every user of the machine, so the key goes
  // in the bridge's environment.
  std::vector<std::string> args = {exe.string(),
                                   "--server",
                                   opt["server"],
                                   "--port",
                                   std::to_string(bridge_port),
                                   "--sim",
                                   opt["sim"],
                                   "--parent",
                                   std::to_string(::getpid()),
                                   "--store",
                                   std::filesystem::absolute(Files::user_dir() / "store", ec).string(),
                                   "--files",
                                   files};
  if (Bodies::answers && opt["sim"] == "local") {
    args.push_back("--bare");
    args.push_back("1");
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, std::string_view(BRIDGE_KEY_ENV).size() + 1) !=
        std::string(BRIDGE_KEY_ENV) + "=")
      env_text.emplace_back(*e);
  env_text.push_back(std::string(BRIDGE_KEY_ENV) + "=" + key);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    fail("A file of Kiv, kiv-bridge, is gone. Quit Kiv and open it again. If this stays, install Kiv anew");
    co_return false;
  }
  bridge = pid;
  log::print("BRIDGE started on port " + std::to_string(bridge_port));
  co_return true;
}

bool Main::bridge_running() const {
  if (bridge < 0) return false;
  int status = 0;
  return ::waitpid(bridge, &status, WNOHANG) == 0;
}

void Main::stop_bridge() {
  if (bridge < 0) return;
  if (bridge_running()) {
    ::kill(bridge, SIGTERM);
    int status = 0;
    // A bridge that does not end within a second is killed: leaving never hangs on it.
    for (int i = 0; i < 100 && ::waitpid(bridge, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(bridge, &status, WNOHANG) == 0) {
      ::kill(bridge, SIGKILL);
      ::waitpid(bridge, &status, 0);
    }
  }
  bridge = -1;
}

// ---------------------------------------------------------------------------------------------
// Messages

std::string Main::text_of(const json& message) {
  std::string s = message.dump(-1, ' ', false, json::error_handler_t::replace);
  // The writer escapes a vertical tab as \u000b already. Texts that hold one, or a backslash
  // followed by "v", also carry their backslashes as \u005c, so that no reader meets "\v".
  bool rewrite = s.find("\\u000b") != std::string::npos || s.find("\\\\v") != std::string::npos;
  if (!rewrite) return s;
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == '\\') {
        out += "\\u005c";
      } else {
        out += s[i];
        out += s[i + 1];
      }
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

void Main::say(const json& message) {
  if (server_stand_in) {
    server_stand_in(message);
    return;
  }
  if (!ws || ws->state() != WebSocket::State::open) return;
  std::string kind = kind_of(message);
  if (uplink && (kind == "inp" || kind == "st")) {
    int sent = uplink->send([&](std::span<const std::uint8_t> frame) { return ws->send_binary(frame); },
                            message, static_cast<std::int64_t>(ms()));
    if (sent > 0 && dev) dev->packet(1, std::size_t(sent));
    if (sent > 0 && DevHost::tap) DevHost::tap->sent(kind, std::size_t(sent));
    if (sent >= 0) return;
  }
  std::string t = text_of(message);
  if (!ws->send_text(t)) return;
  if (dev) dev->packet(1, t.size());
  if (DevHost::tap) DevHost::tap->sent(kind, t.size());
}

void Main::say_bin(std::string_view kind, std::span<const std::uint8_t> bytes) {
  if (!ws || ws->state() != WebSocket::State::open) return;
  if (!ws->send_binary(bytes)) return;
  if (dev) dev->packet(1, bytes.size());
  if (DevHost::tap) DevHost::tap->sent(kind, bytes.size());
}

void Main::deliver(const json& m, std::size_t size) {
  if (DevHost::tap)
    DevHost::tap->take([this](const json& x) { on(x); }, m, size);
  else
    on(m);
}

void Main::on(const json& m) {
  if (!m.is_object()) return;
  std::string t = kind_of(m);
  if (t.empty()) {
    log::warning_limited("session-no-kind", "SESSION a message without a kind was dropped");
    return;
  }
  if (t == "welcome") {
    welcome(m);
  } else if (t == "ent") {
    if (const json* e = field(m, "e"); e && e->is_object())
      adopt(*e);
    else
      log::warning_limited("session-ent", "SESSION an \"ent\" without its record was dropped");
  } else if (t == "grant") {
    if (ents.count(whole(m, "id"))) adopt(m);
  } else if (t == "gone") {
    auto it = ents.find(whole(m, "id"));
    if (it == ents.end()) return;
    if (it->second->node) it->second->node->queue_free();
    if (it->second->car) it->second->car->queue_free();
    ents.erase(it);
  } else if (t == "fix") {
    auto it = ents.find(whole(m, "id"));
    if (it == ents.end()) return;
    const json* st = field(m, "st");
    auto state = st ? EntityState::from(*st) : std::nullopt;
    if (!state) {
      log::warning_limited("session-fix", "SESSION a \"fix\" without 17 finite numbers was dropped");
      return;
    }
    Ent& e = *it->second;
    e.reset_motion();
    e.cur = *state;
    if (const json* v = field(m, "ver"); v && v->is_number_integer()) e.ver = v->get<std::int64_t>();
    if (e.kind == "char" && mine(e) && vm) vm->put(e.cur, false);
  } else if (t == "s") {
    auto s = Motion::read(m);
    if (!s) {
      log::warning_limited("session-s", "SESSION an \"s\" without a time or rows was dropped");
      return;
    }
    snapshot(*s);
  } else if (t == "o") {
    own_stream(m);
  } else if (t == "sim") {
    sim = {{"kind", text(m, "kind")}, {"hz", number(m, "hz")}, {"note", text(m, "note")}};
    if (ui) ui->studio(m);
  } else if (t == "players") {
    const json* list = field(m, "p");
    players = read_players(list ? *list : json());
    if (ui) ui->roster();
  } else if (t == "att") {
    auto it = ents.find(whole(m, "id"));
    if (it != ents.end() && text(m, "k") == "lights" && it->second->car)
      it->second->car->lights = flag(m, "v");
  } else if (t == "dm") {
    const json* ops = field(m, "ops");
    if (!ops || !ops->is_array()) {
      log::warning_limited("session-dm", "SESSION a \"dm\" without ops was dropped");
      return;
    }
    if (vm && vm->lag())
      vm->late(*ops);
    else if (dm)
      dm->apply(*ops, true);
    if (ui) ui->ops(*ops);
    if (vm) vm->hear(m);
  } else if (t == "rm" || t == "rf" || t == "rr" || t == "an" || t == "place" || t == "now" || t == "own" ||
             t == "as") {
    if (vm) vm->hear(m);
  } else if (t == "vm") {
    if (vm) vm->hear_far(m);
  } else if (t == "dev") {
    if (dev && dev->allowed == "yes") dev->hear(m);
  } else if (t == "note") {
    if (ui) ui->notify({{"Title", "Report"}, {"Text", text(m, "m")}});
  } else if (t == "out") {
    out = text(m, "m");
  } else if (t == "chat") {
    std::string from = text(m, "from");
    if (!from.empty() && vm && vm->chats) return;
    // A system line (no sender) is the server's own text, in the interface's language.
    if (ui) ui->chat(from, from.empty() ? Words::say(text(m, "m")) : text(m, "m"));
  } else if (t == "hp") {
    if (ui) ui->health(whole(m, "id"), number(m, "hp"));
  } else if (t == "voice") {
    if (voice) voice->on_message(m);
  } else if (t == "pong") {
    pong(m);
  } else {
    log::warning_limited("session-unknown-kind",
                         "SESSION a message of the unknown kind \"" + log::outside(t, 32) + "\" was dropped");
  }
}

void Main::welcome(const json& m) {
  binary_motion = motion_caps.contains("bin") && whole(m, "bin") == Format::VERSION;
  Wire::welcome(m);
  assemblies.reset();
  uplink.reset();
  if (binary_motion && motion_caps.contains("asm") && whole(m, "asm") == Assembly::VERSION)
    assemblies = std::make_unique<Assembly>();
  if (binary_motion && motion_caps.contains("up") && whole(m, "up") == Format::UPLINK)
    uplink = std::make_unique<Uplink>();
  if (field(m, "quic")) Pilot::open(*this, m);

  const json* a = field(m, "at");
  at = a && a->is_object() ? *a : json::object();
  you = whole(m, "you");
  offset = number(m, "now") - ms();
  const json* list = field(m, "players");
  players = read_players(list ? *list : json());
  phys = flag(m, "phys");
  if (!phys) {
    Bodies::map_head.reset();
    Bodies::map_rows.reset();
  }
  car_names.clear();
  if (const json* c = field(m, "cars"); c && c->is_array())
    for (auto& name : *c)
      if (name.is_string()) car_names.push_back(name.get<std::string>());
  if (const json* e = field(m, "ents"); e && e->is_array())
    for (auto& record : *e) adopt(record);

  if (dev) dev->session(text(m, "inspector"), flag(m, "diagnostics"), field(m, "quic") != nullptr);
  hello = true;
  if (ui) ui->joined();
  if (dev && dev->diagnostics && ui && ui->start && ui->start->stats_on_join()) dev->open_stats();
  log::print("SESSION welcome: player " + std::to_string(you) + ", " + std::to_string(ents.size()) +
             " entities, " + std::to_string(players.size()) + " players" +
             (binary_motion ? ", binary motion" : "") + (uplink ? ", binary uplink" : ""));
}

void Main::snapshot(const Snapshot& s) {
  if (s.bad > 0)
    log::warning_limited("session-state-rows",
                         "SESSION " + std::to_string(s.bad) + " malformed state rows were dropped");
  for (const SnapshotRow& row : s.e) {
    auto it = row.id > 0 && row.id <= std::numeric_limits<int>::max() ? ents.find(int(row.id)) : ents.end();
    if (it == ents.end()) {
      log::warning_limited("session-state-entity", "SESSION a state for the unknown entity " +
                                                       std::to_string(row.id) + " was dropped");
      continue;
    }
    Ent& e = *it->second;
    if (mine(e)) continue;
    double ts = row.stamp.value_or(s.ts);
    std::int64_t ver = row.ver.value_or(e.ver);
    if (Motion::accept(e, ts, ver, false)) push(e, ts, row.st);
  }
}

// ---------------------------------------------------------------------------------------------
// Entities and clock

void Main::adopt(const json& r) {
  const json* idf = field(r, "id");
  const json* stf = field(r, "st");
  auto state = stf ? EntityState::from(*stf) : std::nullopt;
  if (!idf || !idf->is_number_integer() || !state) {
    log::warning_limited("session-entity-record",
                         "SESSION an entity record without an id or 17 finite numbers was dropped");
    return;
  }
  int id = whole(r, "id");
  EntPtr& slot = ents[id];
  if (!slot) {
    slot = std::make_shared<Ent>();
    slot->id = id;
    slot->kind = text(r, "kind", "char");
    slot->model = text(r, "model");
  }
  Ent& e = *slot;
  e.ctl = whole(r, "ctl");
  e.owner = whole(r, "sim");
  e.cur = *state;
  e.reset_motion();
  const json* v = field(r, "ver");
  e.ver = v && v->is_number_integer() ? v->get<std::int64_t>() : 0;
  if (mine(e)) own_off = std::numeric_limits<double>::infinity();
  if (e.kind == "char" && e.ctl == you && you > 0 && vm) vm->put(e.cur, !field(r, "hard"));
  if (const json* attrs = field(r, "attrs"); attrs && attrs->is_object()) {
    e.seat = whole(*attrs, "seat");
    e.on = whole(*attrs, "on");
  }
  if (e.kind == "car" && !e.car) {
    e.car = add<Car>();
    const json* def = field(cars, e.model.c_str());
    e.car->setup(e.model, def ? *def : json::object());
    const json* attrs = field(r, "attrs");
    e.car->lights = attrs ? flag(*attrs, "lights") : false;
  }
  if (e.kind == "char" && !e.node) {
    std::string name;
    for (auto& p : players)
      if (p.char_ == id) name = p.name;
    e.node = add<Avatar>();
    e.node->setup(e.ctl, name, e.ctl == you && you > 0);
  }
}

bool Main::remote_walker(const Ent& e) const {
  return e.kind == "char" && e.ctl != you && !mine(e) && e.on == 0 && e.seat == 0;
}

void Main::push(Ent& e, double ts, const EntityState& st) { e.push(ts, st, remote_walker(e), now()); }

EntityState Main::sample(const Ent& e, double t) const { return e.sample(t, remote_walker(e)); }

void Main::remote_frame(Ent& e, double dt) { e.remote_frame(now(), dt); }

void Main::own_stream(const json& m) {
  const json* rows = field(m, "e");
  const json* tsf = field(m, "ts");
  if (!rows || !rows->is_array() || !tsf || !tsf->is_number()) {
    log::warning_limited("session-o", "SESSION an \"o\" without a time or rows was dropped");
    return;
  }
  double ts = tsf->get<double>();
  if (!std::isfinite(ts)) return;
  double t = ms(), d = t - ts;
  if (last_o > 0) {
    gaps.push_back(t - last_o);
    if (gaps.size() > MOST_GAPS) gaps.pop_front();
  }
  last_o = t;
  if (std::isinf(own_off) || std::abs(d - own_off) > OWN_RESYNC) {
    own_off = d;
    for (auto& [id, e] : ents)
      if (mine(*e)) e->buf.clear();
  }
  own_off = std::min(own_off + 0.02, d);
  int bad = 0;
  for (const auto& row : *rows) {
    if (!row.is_array() || row.size() < 2 || !row[0].is_number_integer()) {
      ++bad;
      continue;
    }
    auto st = EntityState::from(row[1]);
    if (!st) {
      ++bad;
      continue;
    }
    auto it = ents.find(
        int(std::clamp<std::int64_t>(row[0].get<std::int64_t>(), -1, std::numeric_limits<int>::max())));
    if (it != ents.end() && mine(*it->second)) push(*it->second, ts, *st);
  }
  if (bad)
    log::warning_limited("session-own-rows",
                         "SESSION " + std::to_string(bad) + " malformed own-stream rows were dropped");
}

void Main::pong(const json& m) {
  const json* c = field(m, "c");
  if (!c || !c->is_number()) return;
  double r = ms() - c->get<double>();
  if (!std::isfinite(r) || r < 0) return;
  if (rtt == 0 || r <= rtt / 2)
    rtt = r;
  else
    rtt += (r - rtt) * 0.2;
  best += 0.5;
  if (vm) vm->news.push_back(json::array({"ping", uid(), rtt}));
  if (DevHost::network) {
    const json* stats = field(m, "stats");
    DevHost::network->pong(r, stats && stats->is_object() ? *stats : json::object());
  }
  if (r < best) {
    const json* server_now = field(m, "now");
    if (server_now && server_now->is_number() && std::isfinite(server_now->get<double>())) {
      best = r;
      offset = server_now->get<double>() + r / 2 - ms();
    }
  }
}

Transform3D Main::SEAT() {
  auto shift = [](float y) {
    Transform3D t;
    t.origin = {0, y, 0};
    return t;
  };
  Transform3D turn;
  turn.basis = Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, 13.0f * 3.14159265358979f / 180.0f));
  return shift(-0.5f) * turn * shift(1.5f);
}

void Main::link_avatars() {
  for (auto& p : players) {
    auto it = ents.find(p.char_);
    if (it == ents.end() || !it->second->node) continue;
    Avatar* a = it->second->node;
    if (dm->all.count(a->model)) continue;
    long long user = p.uid.value_or(p.id);
    for (auto& [id, n] : dm->all) {
      if (n->cls != "Player") continue;
      const json* u = field(n->p, "UserId");
      const json* c = field(n->p, "Character");
      if (!u || !u->is_number() || u->get<double>() != double(user)) continue;
      std::optional<Tree_::Id> model = c ? Tree_::ref_of(*c) : std::nullopt;
      if (!model) continue;
      a->dm = dm;
      a->model = *model;
      a->known = -1;
      break;
    }
  }
}

void Main::ents_frame(double dt) {
  for (auto& [id, ep] : ents) {
    Ent& e = *ep;
    if (!e.node && !e.car) continue;
    if (e.kind == "char" && e.on != 0 && Bodies::it) continue;  // the physics assemblies place it
    if (remote_walker(e))
      remote_frame(e, dt);
    else if (vm && e.kind == "char" && e.ctl == you && mine(e) && vm->walks())
      e.cur = vm->walked;
    else if (mine(e) && std::isfinite(own_off))
      e.cur = sample(e, ms() - own_off - OWN_DELAY);
    else
      e.cur = sample(e, now() - INTERP);
    if (e.car) e.car->update(e.cur, dt, e.ctl != 0, world);
  }
  if (vm && dm && tree() && tree()->frames() % 16 == 0) link_avatars();
  for (auto& [id, ep] : ents) {
    Ent& e = *ep;
    if (!e.node) continue;
    e.node->seated = e.on != 0;
    auto ride = e.seat ? ents.find(e.seat) : ents.end();
    if (ride != ents.end()) {
      EntityState s = ride->second->cur;
      s.v[15] = Avatar::SIT;
      e.node->update(s, dt);
      e.node->set_transform(e.node->transform() * SEAT());
    } else if (e.on != 0 && Bodies::it) {
      Bodies::it->sit(e, dt);
    } else {
      e.node->update(e.cur, dt);
    }
  }
  if (dm) {
    dm->bent.clear();
    dm->tinted.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Frame loop

CloseOutcome Main::closing(int code, bool may_rejoin, bool woke_recently, const std::string& out_text,
                           const std::string& reason) {
  if (code == 4000) return {CloseOutcome::outdated, ""};
  if (may_rejoin) return {CloseOutcome::rejoin, ""};
  if (woke_recently && (code == -1 || code == 1000 || code == 1005 || code == 1006))
    return {CloseOutcome::return_, ""};
  if (code == 4003) {
    if (!out_text.empty()) return {CloseOutcome::error, out_text};
    if (!reason.empty() && reason != "kicked") return {CloseOutcome::error, reason};
  }
  auto it = LEFT().find(code);
  return {CloseOutcome::error, it == LEFT().end() ? LOST : it->second};
}

void Main::closed() {
  live = false;
  hello = false;
  if (dev) dev->session("", false, false);
  int code = ws->close_code();
  log::print("SESSION closed with code " + std::to_string(code) +
             (ws->close_reason().empty() ? "" : " (" + ws->close_reason().substr(0, 64) + ")"));
  bool woke_recently = woke > 0 && ms() - woke < WAKE_GRACE;
  CloseOutcome o =
      closing(code, account && account->may_rejoin(code), woke_recently, out, ws->close_reason());
  switch (o.kind) {
    case CloseOutcome::outdated:
      outdated();
      break;
    case CloseOutcome::rejoin:
      account->rejoin();
      break;
    case CloseOutcome::return_:
      return_();
      break;
    case CloseOutcome::error:
      if (ui) ui->error(o.text, true);
      break;
  }
}

void Main::drain() {
  // A session that has ended (closed, timed out, left) dispatches nothing more, not even what
  // arrived before its end: that would run a welcome or ops on a client that is back at the
  // launcher. What still waits is taken and dropped.
  while (ws && ws->available() > 0) {
    WebSocket::Packet packet = ws->take();
    if (live) receive(packet.text, packet.bytes);
  }
}

void Main::receive(bool is_text, std::span<const std::uint8_t> bytes) {
  if (dev) dev->packet(0, bytes.size());
  if (is_text) {
    // The first "dm" of the session is timed: decoding, then dispatch.
    double t0 = Wire::first.is_null() ? ms() : 0;
    json_in::Refusal why = json_in::Refusal::none;
    auto parsed =
        json_in::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {}, &why);
    if (!parsed || !parsed->is_object()) {
      if (parsed)
        log::warning_limited("session-not-object",
                             "SESSION a text frame that is not a JSON object was dropped");
      else
        log::warning_limited("session-refused",
                             std::string("SESSION a text frame was dropped: ") + json_in::describe(why));
      return;
    }
    json m = std::move(*parsed);
    std::string t = kind_of(m);
    if (assemblies) {
      // Binary deltas for these assemblies must wait for their next keyframe.
      if (t == "own") {
        if (const json* id = field(m, "id"); id && id->is_number_unsigned())
          assemblies->forget(id->get<std::uint32_t>());
      } else if (t == "as") {
        if (const json* e = field(m, "e"); e && e->is_array())
          for (auto& row : *e)
            if (row.is_array() && !row.empty() && row[0].is_number_unsigned())
              assemblies->forget(row[0].get<std::uint32_t>());
      }
    }
    bool first_dm = Wire::first.is_null() && t == "dm";
    double t1 = first_dm ? ms() : 0;
    deliver(m, bytes.size());
    if (first_dm) Wire::took(bytes.size(), t0, t1, ms());
    return;
  }
  switch (Motion::channel(bytes, binary_motion)) {
    case Motion::Channel::voice:
      if (voice) voice->packet(bytes);
      return;
    case Motion::Channel::assembly: {
      if (!assemblies) return;
      json m = assemblies->decode(bytes, false);
      if (!m.empty()) deliver(m, bytes.size());
      return;
    }
    case Motion::Channel::snapshot:
      if (!decoded_) decoded_ = std::make_unique<Snapshot>();
      if (Motion::decode_into(bytes, *decoded_)) {
        if (!DevHost::tap) {
          snapshot(*decoded_);
        } else {
          const auto t0 = std::chrono::steady_clock::now();
          snapshot(*decoded_);
          DevHost::tap->took(
              "s", bytes.size(),
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
          for (const SnapshotRow& row : decoded_->e) DevHost::tap->update(row.id);
        }
      } else
        log::warning_limited("session-snapshot", "SESSION a motion snapshot of " +
                                                     std::to_string(bytes.size()) + " bytes was rejected");
      return;
    case Motion::Channel::none:
      break;
  }
  if (!bytes.empty() && bytes[0] == Wire::FRAME && Wire::on) {
    double t0 = ms();
    json m = Wire::take(*this, bytes);
    if (m.empty()) return;
    bool first_dm = Wire::first.is_null() && kind_of(m) == "dm";
    double t1 = ms();
    deliver(m, bytes.size());
    if (first_dm) Wire::took(bytes.size(), t0, t1, ms());
    return;
  }
  log::warning_limited("session-binary",
                       "SESSION a binary frame of " + std::to_string(bytes.size()) + " bytes was dropped");
}

void Main::process(double dt) {
  if (dt > 0) fps_ = fps_ == 0 ? 1 / dt : fps_ + (1 / dt - fps_) * 0.05;
  watch_focus();
  // The pointer's mode follows whatever it reads, also changes no input announced (the menu
  // closing by itself, the start screen showing).
  if (ui) mouse();
  stance.step(dt);
  const bool counting = DevHost::perf_on;
  auto t_frame = std::chrono::steady_clock::now();
  auto since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
  };

  ProfileZone::begin("J14");
  // 2 to 4. The socket: a close ends the session; every packet is dispatched.
  // What arrived before a close belongs to the session and goes first, in arrival order (an
  // "out" text before the 4003 it explains); after the close nothing more is dispatched.
  if (ws) ws->poll();
  const bool ended = live && ws && ws->state() == WebSocket::State::closed;
  drain();
  if (ended && live) closed();
  if (live && !hello && hello_at > 0 && ms() - hello_at > WELCOME_WAIT) {
    log::warning("SESSION no welcome came within " + std::to_string(int(WELCOME_WAIT / 1000)) + " s");
    live = false;
    if (dev) dev->session("", false, false);
    ws->close();
    if (ui) ui->error(LOST, true);
  }
  if (counting) DevHost::perf_add("net", since(t_frame));

  // 6. Nothing more until the welcome.
  if (!hello) return;

  // 7 and 8. Performance snapshots, then the scripts' frame.
  if (perf_snap) perf_snap->note(dt);
  ProfileZone::next("J15");
  if (vm) {
    if (vm->on) {
      for (auto& p : players) {
        auto it = ents.find(p.char_);
        if (it == ents.end() || !it->second->node) continue;
        const Ent& e = *it->second;
        if (e.on != 0 || e.seat != 0 || p.hp <= 0) continue;
        if (p.id == you && vm->walks()) continue;
        vm->person(p.id, p.uid.value_or(p.id), e.node->transform(), e.cur);
      }
    }
    vm->frame(dt);
  }
  // The content cache lets go of what nothing holds, while the scripts keep up.
  sweeping.frame(ms(), !(vm && vm->lag()) && !(vm && vm->baked && vm->baked->busy()));

  // 9. The ping.
  ProfileZone::next("J16");
  if (ms() - pinged > PING_EVERY) {
    pinged = ms();
    json ping{{"t", "ping"}, {"c", pinged}, {"rtt", rtt}};
    // The Network panel shows the server's queue and timings, which it sends only when asked.
    if (DevHost::network) ping["stats"] = true;
    say(ping);
  }

  // 10. The entities.
  auto t_ents = std::chrono::steady_clock::now();
  ProfileZone::next("J17");
  ents_frame(dt);
  if (counting) DevHost::perf_add("ents", since(t_ents));

  // 11. The rest needs the own character's avatar.
  auto t_cam = std::chrono::steady_clock::now();
  ProfileZone::next("J18");
  EntPtr own = me();
  if (!own || !own->node) {
    if (counting) DevHost::perf_add("cam", since(t_cam));
    return;
  }

  // 12. The camera, and whether the own body shows.
  Transform3D view = place_camera(dt, *own);
  CameraRig lens = rig;
  if (vm) view = vm->eye(view, lens.fov, &rig);
  game_eye = view;
  game_fov = lens.fov;
  view = DevHost::eye(*this, view, dt, lens.fov);
  if (cam) cam->set_transform(view);
  // Positional sounds are heard from the camera, panned by its right-hand side.
  Audio::mixer().set_listener({view.origin.x, view.origin.y, view.origin.z},
                              {view.basis.column(0).x, view.basis.column(0).y, view.basis.column(0).z});
  lens.show(view, near_plane, far_plane);
  // The free camera sees the own body from anywhere, first person or not.
  own->node->show_body(rig.dist > 1.2 || DevHost::fly, vm && vm->leads);

  // 13. Water at the camera.
  bool wet = world && cam && world->in_water(cam->position());
  if (ui) ui->wet(wet);
  if (world) world->wet(wet);

  // 14. The content layer orders its work around the eye.
  bool riding = my_car() || own->on != 0;
  Assets::eye = own->cur.position() + Vec3{0, riding ? 2.5f : 0.0f, 0};
  if (cam) Assets::ahead_ = -cam->transform().basis.column(2);
  if (world) world->look_again();

  // 15. The interface.
  ProfileZone::next("J19");
  if (ui) ui->tick(dt);
  Settings::fit(dt);
  ProfileZone::next("J20");
  if (counting) DevHost::perf_add("cam", since(t_cam));
}

json Main::input_record() const {
  bool lock = vm && vm->leads ? vm->turns() : locked || first();
  Keys::Touch touch;
  if (pad) {
    touch.x = pad->move.x;
    touch.y = pad->move.y;
    touch.jump = pad->jumped;
    touch.pushed = pad->stick_pushed();
  }
  return Keys::record([this](int key) { return held(key); }, touch, stance.n, rig.yaw, rig.pitch, lock);
}

void Main::physics_process(double dt) {
  // 1. The engine's own physics runs on one tick in 60, with or without a session.
  if (SceneTree* t = tree()) t->set_physics_active(t->physics_frames() % 60 == 0);
  if (!hello) return;
  rig.turn_keys(held(Keys::LEFT) - held(Keys::RIGHT), dt);
  // A jump or getting into a car stands the character up.
  if (stance.n != Stance::STAND && (held(Keys::SPACE) > 0 || (pad && pad->jumped) || my_car()))
    stance.set(Stance::STAND);
  if (opt["sim"] == "self") Phone::send(*this);
  say({{"t", "inp"}, {"i", input_record()}});
}

// ---------------------------------------------------------------------------------------------
// Keys, stance and camera

bool Main::input(const UiEvent& e) {
  using Kind = UiEvent::Kind;
  // The developer tools see what the interface left first.
  if (dev && dev->input(e)) return true;
  // 1 and 2. Nothing before the welcome; real pointer input brings the focus back.
  if (!hello) return false;
  recover_pointer(e);
  const bool mouse_event = e.device == UiEvent::Device::mouse && e.pointer();
  const bool gesture = e.kind == Kind::gesture;
  const bool mouse_button = mouse_event && (e.kind == Kind::press || e.kind == Kind::release);
  // 3. The pointer is not the game's.
  if ((mouse_event || gesture) && !game_mouse()) return false;
  // 4. A prompt takes a button, a touch or a pad button.
  bool touch = e.device == UiEvent::Device::touch && (e.kind == Kind::press || e.kind == Kind::release);
  if ((mouse_button || touch || e.kind == Kind::pad) && prompts && prompts->act(e)) return true;
  // 5. The place's scripts have the camera.
  if ((mouse_event || gesture) && vm && vm->leads) return false;
  // 6. The right button drags the camera round.
  if (mouse_button && e.button == 3) {
    drag = e.pressed;
    mouse();
    return true;
  }
  // 7. Wheel, other buttons and gestures: zoom and turn.
  if (mouse_button || (mouse_event && e.kind == Kind::wheel) || gesture) {
    camera_scroll(e);
    return true;
  }
  // 8. Captured motion turns the camera; its delta comes in logical pixels, the turn is per
  // window pixel.
  if (mouse_event && e.kind == Kind::motion) {
    if (!holds()) return false;
    last_mouse = ms();
    float k = Insets::density > 0 ? Insets::density : 1;
    rig.turn(e.delta.x * k, e.delta.y * k, sensitivity(), inverted());
    return true;
  }
  if (e.kind != Kind::key) return false;
  // 9. A release ends a held prompt.
  if (!e.pressed) return prompts && prompts->act(e);
  // While a text field has the keyboard no key press is the game's: what the field does not
  // take itself (Ctrl, Tab, the arrows, F11 …) must not act on the game behind it either.
  if (auto* field = dynamic_cast<TextField*>(Control::focused()); field && field->visible_in_tree())
    return false;
  // 10. A press, by the key table; Escape first cancels an open purchase.
  if (e.repeat) return false;
  if (e.physical == Keys::ESCAPE && vm && vm->shop() && vm->shop()->open()) {
    vm->shop()->say("cancel");
    return true;
  }
  Keys::State st;
  st.game_mouse = game_mouse();
  st.scripts_lead = vm && vm->leads;
  st.scripts_walk = vm && vm->walks();
  st.scripts_run = vm && vm->on;
  st.driving = my_car() != nullptr;
  switch (Keys::press(e.physical, st)) {
    case Keys::Act::none:
      return true;
    case Keys::Act::shift_lock:
      // With shift-lock not allowed, Ctrl only ever turns it off.
      locked = lock_allowed() && !locked;
      mouse();
      return true;
    case Keys::Act::leave_car:
      say({{"t", "leave"}});
      rig.zoom = CameraRig::ZOOM;
      return true;
    case Keys::Act::prompt:
      return prompts && prompts->act(e);
    case Keys::Act::stance:
      set_stance((stance.n + 1) % 3);
      return true;
    case Keys::Act::garage:
      if (ui) ui->garage();
      return true;
    case Keys::Act::lights:
      say({{"t", "lights"}});
      return true;
    case Keys::Act::chat:
      if (ui) ui->open_chat();
      return true;
    case Keys::Act::menu:
      if (ui) ui->menu();
      return true;
    case Keys::Act::fullscreen:
      toggle_fullscreen();
      return true;
    case Keys::Act::other:
      break;
  }
  if (prompts && prompts->act(e)) return true;
  return ui && ui->key(e.physical);
}

void Main::camera_scroll(const UiEvent& e) {
  if (e.kind == UiEvent::Kind::wheel) {
    if (!(e.delta.y != 0)) return;  // a sideways (or broken) wheel turn zooms nothing
    rig.wheel(e.delta.y > 0, std::abs(e.delta.y));
    mouse();
  } else if (e.gesture == UiEvent::Gesture::pan) {
    // A trackpad's coasting pans after a swipe turn nothing.
    if (e.mark == UiEvent::Mark::coasting) return;
    double k = CameraRig::PAN_TURN * sensitivity() / 100;
    rig.pan(e.delta.x, e.delta.y, k, inverted());
  } else if (e.gesture == UiEvent::Gesture::magnify) {
    rig.pinch(e.factor);
    mouse();
  }
}

void Main::enter(int car) {
  say({{"t", "enter"}, {"id", car}});
  rig.zoom = 26;
  rig.pitch = -0.28;
}

bool Main::game_mouse() const { return MouseMode::game(mouse_state.resolve(*this)); }

bool Main::holds() const { return MouseMode::captured(mouse_state.resolve(*this)); }

void Main::mouse() { mouse_state.update(*this); }

void Main::focus(bool on) {
  if (here == on) return;
  here = on;
  if (Settings::host) Settings::focus(on);
  if (!on) cancel_input(true);
  if (!on && voice) voice->unfocus();
  if (vm && vm->on) vm->keys.push_back(json::array({"focus", on}));
  if (ui) mouse();
}

void Main::pointer(bool on) {
  if (inside == on) return;
  inside = on;
  if (!on) {
    cancel_input(false);
    if (vm && vm->on && here) vm->keys.push_back(json::array({"leave"}));
  }
  if (ui) mouse();
}

void Main::recover_pointer(const UiEvent& e) {
  std::optional<WindowView> view;
  if (auto w = KeysWindow::view()) view = WindowView{w->shown, w->focused, Insets::size};
  recover_pointer(e, view);
}

void Main::recover_pointer(const UiEvent& e, const std::optional<WindowView>& window) {
  const bool mouse_event = e.device == UiEvent::Device::mouse && e.pointer();
  if (!mouse_event && e.kind != UiEvent::Kind::gesture) return;
  if (!window || !window->shown) return;
  if (mouse_event && !holds()) {
    const Vec2 p = e.position;
    if (!(p.x >= 0 && p.y >= 0 && p.x < window->size.x && p.y < window->size.y)) return;
  }
  if (!inside) {
    entered = true;
    pointer(true);
  }
  if (here) return;
  bool press = mouse_event && e.kind == UiEvent::Kind::press;
  bool lock_on = locked || (vm && vm->turns());
  if (press || !lock_on || window->focused) {
    app_active = window_active = awake = true;
    focus(true);
  }
}

void Main::cancel_input(bool all) {
  drag = false;
  Pad::cancel_press();
  // The trackpad's hold-to-aim and the push-to-talk microphone join here once those parts hold
  // input. Losing the focus drops every touch, so no stick or jump stays held.
  if (pad && all) pad->cancel_touch();
  if (prompts) prompts->cancel(all);
  if (ui && ui->hotbar) ui->hotbar->cancel_press();
  if (ui && ui->people) ui->people->cancel_press();
  if (all) pressed_keys.clear();
}

void Main::app_focus(bool on) {
  app_active = on;
  focus(app_active && window_active && awake);
}

void Main::window_focus(bool on) {
  window_active = on;
  if (on) app_active = true;
  focus(app_active && window_active && awake);
}

void Main::paused(bool on) {
  awake = !on;
  if (auto* crash = dynamic_cast<CrashReporter*>(find("Crash"))) crash->paused(on);
  if (!on) woke = ms();
  focus(app_active && window_active && awake);
}

void Main::pointer_entered(bool on) {
  if (holds()) return;
  entered = on;
  pointer(on);
}

void Main::watch_focus() {
  auto w = KeysWindow::view();
  if (!w) return;
  bool f = w->focused;
  if (window_focus_ == f) return;
  window_focus_ = f;
  window_focus(f);
}

Transform3D Main::place_camera(double dt, const Ent& own) {
  CameraRig::Frame f;
  f.dt = dt;
  f.root = own.cur.position();
  // The ride: the car driven, or the character itself while it sits on a seat part.
  EntPtr car = my_car();
  const Ent* ride = car ? car.get() : own.on != 0 ? &own : nullptr;
  if (ride)
    f.ride = CameraRig::Ride{ride->cur.rotation(),
                             {float(ride->cur.v[7]), float(ride->cur.v[8]), float(ride->cur.v[9])}};
  f.low = stance.low;
  f.shoulder = locked;
  f.quiet_ms = ms() - last_mouse;
  if (world) f.ray = [w = world](Vec3 a, Vec3 b) { return w->ray(a, b); };
  return rig.place(f);
}

double Main::sensitivity() const { return Settings::real("mouse"); }

bool Main::inverted() const { return Settings::yes("invert"); }

bool Main::lock_allowed() const { return Settings::yes("lock"); }

void Main::toggle_fullscreen() {
  auto now_full = KeysWindow::fullscreen();
  if (!now_full) return;  // no window, no window mode
  Settings::put("fullscreen", !*now_full);
}

// ---------------------------------------------------------------------------------------------
// Close and leave

Task<void> Main::settle_socket() {
  // The scripts' "close" goes first, a frame ahead: closing the socket drops what still waits.
  if (vm && vm->vm) {
    vm->shut();
    co_await tree()->wait(0);
  }
  if (vm) vm->shut();
  if (ws) ws->close();
  for (int i = 0; i < 10; ++i) {
    co_await tree()->wait(0);
    if (ws) ws->poll();
  }
}

Task<void> Main::close_socket(double limit_ms) {
  if (vm && vm->vm) {
    vm->shut();
    co_await tree()->wait(0);
  }
  if (vm) vm->shut();
  if (!ws) co_return;
  ws->close();
  // The handshake is a round trip: waited on as the socket tells it, not for a count of frames,
  // and never past the limit, however slow a frame is.
  const double until = ms() + limit_ms;
  ws->poll();
  while (ws && ws->state() != WebSocket::State::closed && ms() < until) {
    co_await tree()->wait(0);
    if (ws) ws->poll();
  }
}

Task<void> Main::again() {
  live = false;
  hello = false;
  if (dev) dev->session("", false, false);
  co_await settle_socket();
  if (Boot* boot = Boot::find(tree())) {
    boot->args = Boot::relaunch(args_);
    boot->restart();
    co_return;
  }
  co_await Assets::still();
  log::print("SESSION restarting in place");
  Parts::leave();
  Body::leave();
  tree()->reload_scene();
}

void Main::return_() {
  Account::again = true;
  spawn(again(), this);
}

Task<void> Main::home() {
  if (homing) co_return;
  homing = true;
  Assets::shut = true;
  live = false;
  hello = false;
  if (dev) dev->session("", false, false);
  if (perf_snap) perf_snap->reset();
  stop_bridge();
  Account::again = false;
  co_await settle_socket();
  co_await Assets::still();
  // The place's meshes, textures and sounds go with it. (A native VM offers no release of its
  // own yet, so there is nothing to trim after the scene change.)
  Assets::leave();
  log::print("SESSION left for the launcher");
  Parts::leave();
  Body::leave();
  tree()->reload_scene();
}

Task<void> Main::quit() {
  if (quitting_) co_return;
  quitting_ = true;
  live = false;
  hello = false;
  // Nobody looks at the world any more: drawing it, or its reflections and viewport frames
  // (seconds a frame on a software renderer), would only hold the close up.
  RenderServer* rs = Assets::render ? Assets::render : Engine::render();
  if (rs) rs->views_off();
  log::print("SESSION quitting");
  co_await close_socket(kQuitWaitMs);
  co_await Assets::still();
  tree()->quit();
}

void Main::back() {
  if (hello) {
    KeyFeed::tap(27, SDL_SCANCODE_ESCAPE);  // the in-game menu opens or closes as with the key
    return;
  }
  if (account && account->visible()) {
    if (auto* b = account->box ? dynamic_cast<Button*>(account->box->find("Back")) : nullptr) b->click();
    return;
  }
  if (ui && ui->menu_open()) {
    ui->menu();
    return;
  }
  // On the launcher; while a join runs its Play button is off and the request does nothing.
  if (!joining) spawn(quit(), this);
}

json Main::info() const {
  auto r1 = [](double x) { return round_to(x, 0.1); };
  auto r2 = [](double x) { return round_to(x, 0.01); };
  // The renderer's own measurements: GPU time where the backend times its frames (0 where it
  // does not), and the main view's render scale. The settings give the quality and sound record.
  RenderServer* rs = Assets::render ? Assets::render : Engine::render();
  json o = {{"focus", here},
            {"fps", std::round(fps_)},
            {"gfx", Settings::info()},
            {"gpu", rs ? r1(rs->backend().gpu_ms()) : 0.0},
            {"scale", rs ? r2(rs->viewport_render_scale(rs->main_viewport())) : 1.0},
            {"rtt", r1(rtt)},
            {"sim", sim.value("kind", "")},
            {"hz", sim.value("hz", 0.0)},
            {"note", sim.value("note", "")},
            {"players", players.size()}};
  EntPtr own = me();
  static constexpr const char* STATES[] = {"air", "ground", "swim", "climb", "sit", "crouch", "lie"};
  if (own) {
    const auto& v = own->cur.v;
    o["pos"] = {r2(v[0]), r2(v[1]), r2(v[2])};
    o["v"] = r1(std::hypot(v[7], v[9]));
    o["vy"] = r1(v[8]);
    int s = int(v[15]);
    o["state"] = s >= 0 && s < 7 ? STATES[s] : "";
  } else {
    o["pos"] = nullptr;
    o["v"] = 0;
    o["vy"] = 0;
    o["state"] = "";
  }
  std::vector<double> sorted(gaps.begin(), gaps.end());
  std::sort(sorted.begin(), sorted.end());
  auto at_share = [&](double share) {
    if (sorted.empty()) return 0.0;
    auto i = std::min(sorted.size() - 1, std::size_t(std::floor(sorted.size() * share)));
    return r1(sorted[i]);
  };
  o["gap_p50"] = at_share(0.5);
  o["gap_p95"] = at_share(0.95);
  o["gap_max"] = sorted.empty() ? 0.0 : r1(sorted.back());
  o["assets"] = {Assets::ok, Assets::failed};
  o["store"] = Store::health();
  if (EntPtr car = my_car()) {
    json c = json::array({car->model});
    for (double x : car->cur.v) c.push_back(r2(x));
    o["car"] = c;
  } else {
    o["car"] = nullptr;
  }
  json others = json::array();
  if (own)
    for (auto& [id, e] : ents)
      if (e != own) others.push_back({id, r1(e->cur.v[0]), r1(e->cur.v[1]), r1(e->cur.v[2])});
  o["others"] = others;
  return o;
}

// ---------------------------------------------------------------------------------------------
// Start-up

void Main::ready() {
  // 1. The options.
  ConfigFile settings;
  bool have_settings = settings.load(Files::user_dir() / "settings.cfg");
  std::vector<std::string> args = args_;
  for (auto& a : Phone::args()) args.push_back(a);
  OptionContext ctx;
  ctx.version = std::string(VERSION());
  ctx.default_server = std::string(build::default_hub());
  ctx.control_available = Control_::AVAILABLE;
  {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    ctx.bridge_available = !ec && std::filesystem::is_regular_file(self.parent_path() / "kiv-bridge", ec);
  }
  ctx.mobile = false;
  ctx.direct = false;
  opt = read_options(have_settings ? &settings : nullptr, args, ctx);
  Pilot::configure(have_settings ? &settings : nullptr);

  // 2. The content layer, and the phone profile's view of this node.
  Assets::tree = tree();
  Assets::shut = false;
  Phone::main = this;
  if (Phone::here()) Textures::shrink = Phone::shrink;

  // A join at once gets its network head start now, before anything below brings up the
  // renderer.
  const bool early = (!opt["auto"].empty() && opt["menu"].empty() && !Launch::stay) || Account::again;
  if (early && opt["light"].empty()) {
    head_start_server_ = Account::clean(opt["server"]);
    head_start_ = HeadStart::begin(
        head_start_server_, Files::user_dir() / Store::DIR,
        [](std::string id, std::string bytes) { Store::offer(id, std::move(bytes)); }, lifetime());
    // The world's generated pictures need nothing from the server: drawn meanwhile, they are
    // ready when the world is built instead of holding up its build.
    WaveMap::prepare();
    PartLooks::prepare();
  }

  // 3. The world, then the replicated tree tied to it.
  world = Phone::here() ? add<Near>() : add<World>();
  auto tree_node = std::make_unique<Tree_>();
  tree_node->world = world;
  tree_node->render = Assets::render ? Assets::render : Engine::render();
  tree_node->lit = [w = world](const json& props, const json& parts) { w->lighting(props, parts); };
  tree_node->cloudy = [w = world](const json& props) { w->cloudy(props); };
  dm = static_cast<Tree_*>(add_child(std::move(tree_node)));

  // 4. The camera.
  cam = add<Node3D>("Camera");
  cam->set_transform(Transform3D::looking_at({60, 45, 80}, {0, 0, 0}));

  // 5. A window close request leaves through `quit`, so the session closes cleanly.
  Engine::set_close_handler([this] { spawn(quit(), this); });
  // Going to the background and coming back: the return after waking counts from `woke`.
  Engine::set_pause_handler([this](bool on) { paused(on); });
  answers_close_ = true;

  // 6. The interface root, the account, the prompts and the touch controls.
  ui = add<UI>();
  account = add<Account>();
  account->setup(this);
  ui->setup(this);
  ui->game = [this](const UiEvent& e) { return input(e); };
  prompts = ui->near->add<Prompts>();
  prompts->setup(this);
  if (auto fingers = Fingers::open(this)) {
    pad = static_cast<Fingers*>(ui->hud->add_child(std::move(fingers)));
    ui->hud->move_child(pad, 0);
  }

  // 7. The idle game socket; the join replaces it.
  ws = std::make_unique<WebSocket>();
  ws->set_inbound_buffer(std::size_t{1} << 22);
  ws->set_max_queued_packets(8192);

  // 8. The main view's upscale from a reduced render scale: bilinear on phones and tablets,
  // along the picture's edges with sharpening elsewhere. The renderer times every frame itself.
#if defined(__ANDROID__) || (defined(TARGET_OS_IPHONE) && TARGET_OS_IPHONE)
  Settings::scaling = Upscale::bilinear;
#else
  Settings::scaling = Upscale::edges;
#endif
  if (RenderServer* rs = Engine::render()) {
    ViewQuality q = rs->viewport_quality(rs->main_viewport());
    q.upscale = Settings::scaling;
    rs->viewport_set_quality(rs->main_viewport(), q);
  }

  // 9. The render-comparison job takes over and nothing else starts.
  if (!opt["light"].empty()) {
    dev::Light::run(this, opt["light"]);
    return;
  }

  // 10 to 13. Settings, voice, crash reporter, developer host, snapshots, input filters, VM.
  Settings::open(this);
  ui->build_settings();
  voice = add<Voice>();
  voice->setup(this);
  voice->changed.connect([this] { ui->voice_changed(); }, lifetime());
  auto watcher = std::make_unique<CrashReporter>();
  watcher->setup(this);
  auto* crash = static_cast<CrashReporter*>(add_child(std::move(watcher)));
  // The developer host is made once and kept for the run: a reloaded scene finds it again.
  dev = nullptr;
  for (const auto& c : tree()->root()->children())
    if (auto* d = dynamic_cast<DevHost*>(c.get()); d && !d->queued_for_deletion()) dev = d;
  if (!dev) {
    auto made = std::make_unique<DevHost>();
    made->keep_on_reload = true;
    dev = static_cast<DevHost*>(tree()->root()->add_child(std::move(made)));
  }
  dev->main = this;
#ifdef KIV_DEVELOPMENT
  // The join tracer: development builds only, asked for by KIV_JOIN.
  if (const char* join = std::getenv("KIV_JOIN"); join && *join) add<Join>(this, join);
#endif
  perf_snap = add<PerfSnap>();
  perf_snap->main = this;
  report = add<Report>();
  report->setup(this);
  auto* fkeys = add<FKeys>(this);
  add<Pad>();
  ui->first = [this, fkeys, crash](UiEvent& e) {
    crash->input(e);
    if (e.kind == UiEvent::Kind::gesture) Pad::take(e, ms());
    if (fkeys->filter(e)) return true;
    return pad && pad->take(e);
  };
  vm = GameVm::open(this, opt["vm"]);

  // 14. The automation controller.
  if (!opt["control"].empty()) Control_::open(this, std::atoi(opt["control"].c_str()));

  // 15. Join at once, or wait in the launcher for Play.
  log::print("kiv " + std::string(VERSION()) + " started");
  const bool join_now = (!opt["auto"].empty() && opt["menu"].empty() && !Launch::stay) || Account::again;
  if (join_now)
    spawn(join(), this);
  else
    head_start_.reset();  // a later join asks afresh

  // 16. A demo.
  if (!opt["demo"].empty()) Demo::run(this, opt["demo"]);
}

}  // namespace kiv

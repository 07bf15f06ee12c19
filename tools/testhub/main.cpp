// kiv-testhub: the local account server (hub) for tests and for trying the client's sign-in and
// seats without a real hub. HTTP on 127.0.0.1, one thread per connection; with --tls HTTPS only,
// under a fresh self-signed certificate for 127.0.0.1 written to CERT_FILE for clients to trust
// (SSL_CERT_FILE), and the first line names https.
//
//   kiv-testhub [--port N] [--approve] [--signin code|claim|verified] [--roblox] [--game URL]
//               [--secret S] [--return-port N] [--tls CERT_FILE] [--parent PID] [--testserver PATH]
//
// The first line on stdout is "listening on http://127.0.0.1:PORT"; then one line
// "recv <METHOD> <PATH>" per request, the query left out, and never a token, code or ticket.
// --approve approves every device code the moment it is made. --game names the game server that
// seats point to (a game server started with --hub names itself through /test/hub/game).
// --secret is shared with the game server, which checks the tickets (ticket.h).
//
// Client endpoints: GET /status, /v1/projects (404 with --no-projects), /pictures/*; POST /v1/session,
// /v1/join (bearer), GET /v1/places, POST /v1/signin, /v1/signin/poll, /v1/claim, /v1/claim/poll, /v1/roblox,
// /v1/roblox/finish (signed: links the account), /v1/unlink (bearer), /v1/beta/bot (bot sign-in with the team key, --team-key; bots get user ids above 8000000000000), /v1/beta/confirm (bearer, an
// admin approves a developer page code), GET and POST /v1/asks (bearer), POST /v1/play, /v1/signout, GET
// /v1/face/ID (bearer; 1000 redirects elsewhere); GET /v1/me (bearer, with the account's sign-ins). GET /dev: the developer page with a new code. Browser pages: GET /device?code=C[&no=1] (the player's yes or no to
// a code), GET /oauth?state=S (Roblox's sign-in: redirects to the client's loopback receiver with a code, or
// with error=access_denied after /test/hub/decline). Test controls, under /test/hub/ (GET unless said):
//   approve                       approves every device code waiting
//   refuse?status=N&error=E[&times=K][&until=MS][&why=TEXT]   the next K joins (1) are refused
//   expire                        every token is forgotten: the next signed request gets 401
//   places?n=N                    "/v1/places" lists N places (1 by default)
//   signin?kind=K[&roblox=1]      the sign-in kind and the Roblox offer
//   claim?answer=yes|no|seen|gone the waiting claim's answer on "the other computer"
// A claim of the Roblox name "Uninvited" is refused as "not_invited".
//   taken?name=R[&owner=N]        claims of Roblox name R must ask the other computer (N's, through
//                                 GET /v1/asks, answered by POST /v1/asks {"no", "ok"})
//   return?port=N                 the port the Roblox page sends the browser back to
//   decline                       the next Roblox page sends the browser back with an error
//   admin?name=N[&on=0]           account N is an admin (proved), with rights on unless on=0
//   said?name=N&roblox=R          account N has said (not proved) that it is Roblox's R
//   link?roblox=R[&out=K]         the next link of a signed-in account finds R (else the name it
//                                 said) and "out" K; POST /v1/unlink drops the link again
//   line?place=P[&waiting=W]      "not_invited" refusals carry this place in the waitlist
//   devport?port=N                the port the developer page's link hands its code to
//   devcodes                      {"codes": {code: approved}} of the developer page
//   digest?bad=1                  the branch list names a wrong digest for every manifest
// Branch servers (GET /v1/branches, POST /v1/branches/start|stop, admins only), with --testserver
// PATH only: real kiv-testserver processes run by the keeper (keeper.h); "beta" starts with the hub,
// "old-one" is stopped. Their output comes out here as "branch NAME: LINE". A join that names a
// channel gets a seat on that branch's server (503 "no_server" while it does not run). The hub's
// "/status" names the hub itself, so a client given the hub's address joins through it.
//   branches                      {name: process id, -1 when it does not run}
//   POST game[?branch=NAME]       the body is the game server's base address for seats (a branch
//                                 server's own word is not taken for that: the keeper knows it)
//   state                         counts: {"sessions", "joins", "signins", "claims", "tokens"}
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "../testserver/output.h"
#include "../testserver/self_signed.h"
#include "platform/crypto.h"
#include "crash_desk.h"
#include "diag_reports.h"
#include "keeper.h"
#include "platform/image.h"
#include "ticket.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace kiv::testhub {
namespace {

using testserver::out_line;

struct Code {
  std::string show;
  std::string name;
  int answer = 0;  // 0 waiting, 1 yes, -1 no
};
struct Claim {
  std::string name, roblox;
  std::string answer;  // "", "seen", "yes", "no", "gone"
  long long no = 0;    // the question's number on the other computer
  std::string device, platform;
};
struct Exchange {
  std::string state, code;
  std::string owner;  // the signed-in account that links its Roblox name, "" for a sign-in
};
struct Refusal {
  int status = 0;
  std::string error, why;
  double until = 0;
  int times = 0;
};

struct Hub {
  std::mutex state_mutex;  // guards every member below
  std::string kind = "code";
  bool roblox = false;
  bool approve = false;
  std::string game;
  std::string secret;
  int return_port = 7899;
  int places = 1;
  int place_in_line = 0, waiting = 0;  // with a "not_invited" refusal: the waitlist
  bool no_projects = false;  // --no-projects: /v1/projects answers 404
  bool decline = false;
  std::map<std::string, std::string> tokens;  // token -> account name
  std::map<std::string, Code> codes;          // ticket id -> code
  std::map<std::string, Claim> claims;        // wait id -> claim
  std::map<std::string, Exchange> exchanges;  // Roblox exchange id -> its state
  std::map<std::string, std::string> taken;   // Roblox names in use elsewhere
  Refusal refusal;
  std::map<std::string, bool> admins;         // account name -> admin rights switched on
  std::map<std::string, std::string> said;    // account name -> Roblox name it only said
  std::map<std::string, std::string> linked;  // account name -> Roblox name Roblox confirmed
  std::string link_roblox;                    // what the next link finds ("" : the said name)
  int link_out = 0;                           // "out" of the next link
  std::string team_key = "team-key";          // --team-key: what bot sign-ins must send
  std::map<std::string, bool> dev_codes;      // developer page code -> approved
  int dev_port = 7898;                        // the client's loopback receiver the page links to
  int bots = 0;
  std::map<std::string, long long> bot_ids;  // bot account name -> its user id (test accounts' range)
  long long next_no = 1;
  struct Session {
    long long id = 0;
    std::string device;
    double used = 0;
  };
  std::map<std::string, Session> sessions_of;  // token -> its sign-in
  long long next_session = 1;
  std::map<std::string, json> plays;          // account name -> the person it plays as
  bool bad_digest = false;                    // the branch list names a wrong manifest digest
  std::map<std::string, std::string> answers;  // question number -> "yes" or "no" as answered
  int sessions = 0, joins = 0, signins = 0, claim_count = 0;
  std::string self;  // this hub's own address
};

Hub hub;
Keeper keeper;  // the branch servers; off without --testserver

std::map<std::string, std::string> query_of(std::string_view q) {
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        int v = 0;
        auto [end, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
        if (ec == std::errc() && end == s.data() + i + 3) {
          out += static_cast<char>(v);
          i += 2;
          continue;
        }
      }
      out += s[i] == '+' ? ' ' : s[i];
    }
    return out;
  };
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto item = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    auto eq = item.find('=');
    out[decode(item.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(item.substr(eq + 1));
  }
  return out;
}

int to_int(const std::string& s, int fallback) {
  int v = fallback;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : fallback;
}

std::string percent(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The caller holds the lock.
json account_of(const std::string& name) {
  auto admin = hub.admins.find(name);
  if (admin != hub.admins.end()) {
    auto as = hub.plays.find(name);
    return {{"name", name},       {"role", "admin"},
            {"proved", true},     {"admin_on", admin->second},
            {"roblox", name},     {"user_id", 1000},
            {"plays", as == hub.plays.end() ? json(nullptr) : as->second}};
  }
  json a = {{"name", name}, {"role", "player"}, {"proved", false}, {"admin_on", false}, {"plays", nullptr}};
  if (auto l = hub.linked.find(name); l != hub.linked.end()) {
    a["roblox"] = l->second;
    a["proved"] = true;
    a["user_id"] = 3000;
  } else if (auto s = hub.said.find(name); s != hub.said.end()) {
    a["roblox"] = s->second;
  }
  if (auto b = hub.bot_ids.find(name); b != hub.bot_ids.end()) a["user_id"] = b->second;
  return a;
}

bool bot_name_ok(const std::string& name) {
  if (name.size() < 3 || name.size() > 20 || name.front() == '_' || name.back() == '_') return false;
  int unders = 0;
  for (char c : name) {
    if (c == '_') ++unders;
    else if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return unders <= 1;
}

// A new token for an account; the caller holds the lock.
json signed_in(const std::string& name, const std::string& device = "A computer") {
  std::string token = random_hex(24);
  hub.tokens[token] = name;
  hub.sessions_of[token] = {hub.next_session++, device, 1.7e12};
  return {{"token", token}, {"account", account_of(name)}};
}

struct Answer {
  Answer(int s = 200, json b = json::object()) : status(s), body(std::move(b)) {}
  int status;
  json body;
  std::string location;  // a redirect
  std::string text;      // a page instead of JSON
  std::string png;       // a picture instead of JSON
};

// A picture for a project: a diagonal gradient between two colours, as PNG bytes.
std::string picture_png(std::uint32_t from, std::uint32_t to) {
  kiv::Image image;
  image.width = 160;
  image.height = 90;
  image.channels = 4;
  image.pixels.resize(std::size_t(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      float f = float(x + y) / float(image.width + image.height);
      std::uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        float a = float((from >> (16 - 8 * c)) & 255), b = float((to >> (16 - 8 * c)) & 255);
        p[c] = std::uint8_t(a + (b - a) * f);
      }
      p[3] = 255;
    }
  auto bytes = kiv::ImageCodec::encode_png(image);
  return std::string(bytes.begin(), bytes.end());
}

// The two projects of "/v1/projects": the primary one (its server: the game server once it is
// known) under its publisher, listed second so that the client has to move it first; and one
// that opens soon. Its second picture path is not a path of this hub at all, which the client
// must refuse to ask for.
json projects_of(const std::string& game, int players) {
  json servers = json::array();
  if (!game.empty())
    servers.push_back({{"job", "abcd1234"}, {"place", 100}, {"players", players}, {"max", 8}, {"at", game}});
  json kiv = {{"id", "kiv"},
              {"name", {{"en", "Kiv Town"}, {"ru", "Kiv Town"}}},
              {"line", "A small town to walk around"},
              {"state", "open"},
              {"pictures", {"/pictures/town-1.png", "/pictures/town-2.png"}},
              {"players", players},
              {"max", nullptr},
              {"places", {100}},
              {"servers", servers}};
  json garden = {{"id", "garden"},
                 {"name", "Garden"},
                 {"line", nullptr},
                 {"state", "soon"},
                 {"pictures", {"/pictures/garden.png", "//elsewhere.example/x.png"}},
                 {"players", 0},
                 {"max", nullptr},
                 {"places", {200}},
                 {"servers", json::array()}};
  return {{"version", "dev"},
          {"starts", true},
          {"publishers",
           {{{"id", "friends"}, {"name", "Friends"}, {"projects", {garden}}},
            {{"id", "kiv"}, {"name", ""}, {"projects", {kiv}}}}}};
}

Answer route(const std::string& method, const std::string& path, const std::map<std::string, std::string>& q,
             const std::string& raw_body, const std::string& bearer) {
  json body = json::parse(raw_body.empty() ? "{}" : raw_body, nullptr, false);
  if (!body.is_object()) body = json::object();
  auto arg = [&](const char* k) {
    auto it = q.find(k);
    return it == q.end() ? std::string() : it->second;
  };
  auto field = [&](const char* k) {
    auto it = body.find(k);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (auto d = kiv::testhub::diag_route(method, path, q, body)) return {d->first, d->second};
  std::lock_guard lock(hub.state_mutex);
  auto who = hub.tokens.find(bearer);
  bool known = !bearer.empty() && who != hub.tokens.end();
  bool post = method == "POST";
  if (auto crash = testhub::crash_desk(method, path, q, raw_body, known)) return {crash->first, crash->second};

  if (path == "/status")
    return {200, {{"signin", hub.kind}, {"roblox", hub.roblox}, {"hub", {{"at", hub.self}}}}};
  if (path == "/v1/session" && post) {
    if (!known) return {401, {{"error", "token"}}};
    ++hub.sessions;
    std::string name = who->second;
    hub.tokens.erase(who);
    return {200, signed_in(name)};
  }
  if (path == "/v1/me") {
    if (!known) return {401, {{"error", "token"}}};
    json sessions = json::array();
    for (const auto& [token, name] : hub.tokens)
      if (name == who->second) {
        const auto& s = hub.sessions_of[token];
        sessions.push_back({{"id", s.id}, {"device_name", s.device}, {"used", s.used}, {"current", token == bearer}});
      }
    return {200, {{"account", account_of(who->second)}, {"sessions", sessions}}};
  }
  if (path == "/v1/signout" && post) {
    if (!known) return {401, {{"error", "token"}}};
    const long long id = body.value("session", 0LL);
    for (auto it = hub.tokens.begin(); it != hub.tokens.end();) {
      const bool mine = it->second == who->second;
      if (mine && (id == 0 ? it->first == bearer : hub.sessions_of[it->first].id == id))
        it = hub.tokens.erase(it);
      else
        ++it;
    }
    return {200, {{"ok", true}}};
  }
  if (path == "/v1/play" && post) {
    if (!known) return {401, {{"error", "token"}}};
    if (!hub.admins.count(who->second)) return {403, {{"error", "role"}}};
    if (body.contains("admin")) hub.admins[who->second] = body.value("admin", false);
    if (body.contains("as")) {
      const json as = body["as"];
      if (as.is_null())
        hub.plays.erase(who->second);
      else if (as.is_string() && as.get<std::string>() == "Busy")
        return {409, {{"error", "playing"}}};
      else if (as.is_string())
        hub.plays[who->second] = {{"name", as.get<std::string>()}, {"user_id", 2000}};
    }
    return {200, {{"account", account_of(who->second)}}};
  }
  if (path.starts_with("/v1/face/")) {
    if (!known) return {401, {{"error", "token"}}};
    if (path == "/v1/face/1000") {
      // A redirect to another place: the client must not take its token there.
      Answer a{302};
      a.location = "http://127.0.0.1:9/elsewhere.png";
      return a;
    }
    Answer a;
    a.png = picture_png(0xc08040, 0x4080c0);
    return a;
  }
  if (path == "/v1/projects") {
    if (hub.no_projects) return {404, {{"error", "path"}}};
    return {200, projects_of(hub.game, 0)};
  }
  if (path.starts_with("/pictures/")) {
    Answer a;
    if (path == "/pictures/town-1.png")
      a.png = picture_png(0x2a6fdb, 0xf2b134);
    else if (path == "/pictures/town-2.png")
      a.png = picture_png(0x1b998b, 0x2d3047);
    else if (path == "/pictures/garden.png")
      a.png = picture_png(0x4cd964, 0x0b3d2e);
    else
      return {404, {{"error", "path"}}};
    return a;
  }
  if (path == "/v1/places") {
    json list = json::array();
    for (int i = 0; i < hub.places; ++i)
      list.push_back({{"id", 100 + i}, {"name", "Place " + std::to_string(i + 1)}});
    return {200, {{"places", list}}};
  }
  if (path == "/v1/join" && post) {
    ++hub.joins;
    if (!known) return {401, {{"error", "token"}}};
    if (hub.refusal.times > 0) {
      --hub.refusal.times;
      json r = {{"error", hub.refusal.error}};
      if (hub.refusal.until > 0) r["until"] = hub.refusal.until;
      if (!hub.refusal.why.empty()) r["why"] = hub.refusal.why;
      if (hub.refusal.error == "not_invited") {
        r["uuid"] = "hub-knows-" + std::to_string(hub.joins);
        if (hub.place_in_line > 0) r["place"] = hub.place_in_line;
        if (hub.waiting > 0) r["waiting"] = hub.waiting;
      }
      return {hub.refusal.status, r};
    }
    if (const std::string channel = field("channel"); !channel.empty()) {
      const std::string base = keeper.base_of(channel);
      if (base.empty()) return {503, {{"error", "no_server"}}};
      return {200,
              {{"base", base},
               {"ticket", make_ticket(hub.secret, "branch-" + channel)},
               {"job", "branch-" + channel}}};
    }
    if (hub.game.empty()) return {503, {{"error", "no_server"}}};
    std::string job = field("job");
    if (job.empty()) job = "local-sample";
    return {200, {{"base", hub.game}, {"ticket", make_ticket(hub.secret, job)}, {"job", job}}};
  }
  if (path == "/v1/signin" && post) {
    ++hub.signins;
    std::string id = random_hex(8);
    std::string show = random_hex(3);
    for (char& c : show) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    hub.codes[id] = {show, field("name").empty() ? "Player" : field("name"), hub.approve ? 1 : 0};
    return {201, {{"id", id}, {"code", show}, {"url", hub.self + "/device?code=" + show}, {"every", 1000}}};
  }
  if (path == "/v1/signin/poll" && post) {
    auto it = hub.codes.find(field("id"));
    if (it == hub.codes.end()) return {410, {{"error", "over"}}};
    if (it->second.answer < 0) return {403, {{"error", "refused"}}};
    if (it->second.answer == 0) return {202, {{"waiting", true}}};
    std::string name = it->second.name;
    hub.codes.erase(it);
    return {200, signed_in(name)};
  }
  if (path == "/device") {
    for (auto& [id, c] : hub.codes)
      if (c.show == arg("code")) {
        c.answer = arg("no") == "1" ? -1 : 1;
        Answer a{200};
        a.text = "Done";
        return a;
      }
    return {404, {{"error", "code"}}};
  }
  if (path == "/v1/claim" && post) {
    ++hub.claim_count;
    std::string name = field("name"), roblox = field("roblox");
    if (roblox.size() < 3 || roblox.size() > 20) return {400, {{"error", "roblox_name"}}};
    if (roblox == "Uninvited") return {403, {{"error", "not_invited"}, {"uuid", "claim-device"}}};
    if (hub.taken.count(roblox)) {
      std::string id = random_hex(8);
      const json device = body.value("device", json::object());
      auto text = [&](const char* k) {
        auto it = device.is_object() ? device.find(k) : device.end();
        return it != device.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      hub.claims[id] = {name, roblox, "", hub.next_no++, text("name"), text("platform")};
      return {200, {{"ask", {{"id", id}, {"every", 1000}}}}};
    }
    const json device = body.value("device", json::object());
    std::string device_name = "A computer";
    if (device.is_object() && device.value("name", json()).is_string()) device_name = device["name"];
    Answer a{201, signed_in(name.empty() ? roblox : name, device_name)};
    return a;
  }
  if (path == "/v1/claim/poll" && post) {
    auto it = hub.claims.find(field("id"));
    if (it == hub.claims.end() || it->second.answer == "gone") return {410, {{"error", "over"}}};
    if (it->second.answer == "no") return {403, {{"error", "refused"}}};
    if (it->second.answer == "yes") {
      std::string name = it->second.name;
      hub.claims.erase(it);
      return {200, signed_in(name)};
    }
    return {202, {{"seen", it->second.answer == "seen"}}};
  }
  if (path == "/v1/asks") {
    // The other computer's side of a claim: questions for the account that uses the name.
    if (!known) return {401, {{"error", "token"}}};
    if (post) {
      const std::string no = std::to_string(body.value("no", 0LL));
      const bool ok = body.value("ok", false);
      for (auto& [id, c] : hub.claims)
        if (std::to_string(c.no) == no && hub.taken[c.roblox] == who->second) {
          c.answer = ok ? "yes" : "no";
          hub.answers[no] = c.answer;
        }
      return {200, {{"ok", true}}};
    }
    json asks = json::array();
    for (const auto& [id, c] : hub.claims)
      if (c.answer.empty() && hub.taken[c.roblox] == who->second)
        asks.push_back({{"no", c.no}, {"device", c.device}, {"platform", c.platform}});
    return {200, {{"asks", asks}}};
  }
  if (path == "/v1/branches" || path == "/v1/branches/start" || path == "/v1/branches/stop") {
    if (!known) return {401, {{"error", "token"}}};
    if (!hub.admins.count(who->second)) return {403, {{"error", "role"}}};
    if (!keeper.on()) return {200, {{"keeper", false}}};
    if (post) {
      std::string why;
      const int status =
          path.ends_with("start") ? keeper.start(field("name"), why) : keeper.stop(field("name"), why);
      if (status == 202) return {202, {{"ok", true}}};
      return why.empty() ? Answer{status, json::object()} : Answer{status, {{"why", why}}};
    }
    return {200, keeper.list(hub.bad_digest)};
  }
  if (path == "/v1/beta/bot" && post) {
    ++hub.bots;
    if (!bot_name_ok(field("username"))) return {400, {{"error", "name"}}};
    if (field("secret") != hub.team_key) return {401, {{"error", "key"}}};
    for (const auto& [token, name] : hub.tokens)
      if (name == field("username")) return {409, {{"error", "taken"}}};
    hub.bot_ids[field("username")] = 8000000000000LL + static_cast<long long>(hub.bot_ids.size()) + 1;
    return {201, signed_in(field("username"))};
  }
  if (path == "/v1/beta/confirm" && post) {
    if (!known) return {401, {{"error", "token"}}};
    auto admin = hub.admins.find(who->second);
    if (admin == hub.admins.end() || !admin->second) return {403, {{"error", "role"}}};
    auto it = hub.dev_codes.find(field("code"));
    if (it == hub.dev_codes.end() || it->second) return {410, {{"error", "over"}}};
    it->second = true;
    return {200, {{"ok", true}}};
  }
  if (path == "/dev") {
    // The developer page: a fresh code, and the link that hands it to the client on this
    // computer. The link sends the page's origin, which the client's receiver checks.
    std::string code = random_hex(4);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    hub.dev_codes[code] = false;
    std::string link = "http://127.0.0.1:" + std::to_string(hub.dev_port) + "/kiv-dev?code=" + code;
    Answer a{200};
    a.text = "<!doctype html><title>Vez Odo</title><p>Code <b id=\"code\">" + code +
             "</b></p><p><a id=\"kiv\" referrerpolicy=\"origin\" href=\"" + link + "\">Sign in with Kiv</a></p>";
    return a;
  }
  if (path == "/v1/roblox" && post) {
    std::string id = random_hex(8), state = random_hex(16);
    hub.exchanges[id] = {state, "", known ? who->second : ""};
    return {201, {{"id", id}, {"state", state}, {"url", hub.self + "/oauth?state=" + state}}};
  }
  if (path == "/oauth") {
    for (auto& [id, x] : hub.exchanges)
      if (x.state == arg("state")) {
        Answer a{302};
        std::string back =
            "http://127.0.0.1:" + std::to_string(hub.return_port) + "/roblox?state=" + percent(x.state);
        if (hub.decline) {
          hub.decline = false;
          back += "&error=access_denied";
        } else {
          x.code = random_hex(12);
          back += "&code=" + percent(x.code);
        }
        a.location = back;
        return a;
      }
    return {404, {{"error", "state"}}};
  }
  if (path == "/v1/roblox/finish" && post) {
    auto it = hub.exchanges.find(field("id"));
    if (it == hub.exchanges.end() || it->second.state != field("state"))
      return {403, {{"error", "roblox_no"}}};
    if (!field("error").empty()) {
      hub.exchanges.erase(it);
      return {403, {{"error", "roblox_refused"}}};
    }
    if (it->second.code.empty() || it->second.code != field("code")) return {403, {{"error", "roblox_no"}}};
    const std::string owner = it->second.owner;
    hub.exchanges.erase(it);
    if (!owner.empty()) {
      // A signed-in account links the Roblox name that Roblox confirmed.
      std::string roblox = hub.link_roblox;
      if (roblox.empty()) roblox = hub.said.count(owner) ? hub.said[owner] : owner;
      hub.linked[owner] = roblox;
      json r = signed_in(owner);
      r["out"] = hub.link_out;
      hub.link_roblox.clear();
      hub.link_out = 0;
      return {200, r};
    }
    json r = signed_in("RobloxPlayer");
    r["out"] = 0;
    return {200, r};
  }
  if (path == "/v1/unlink" && post) {
    if (!known) return {401, {{"error", "token"}}};
    hub.linked.erase(who->second);
    return {200, {{"gone", false}}};
  }

  // Test controls.
  if (path == "/test/hub/approve") {
    for (auto& [id, c] : hub.codes) c.answer = 1;
  } else if (path == "/test/hub/refuse") {
    hub.refusal = {to_int(arg("status"), 403), arg("error"), arg("why"),
                   static_cast<double>(to_int(arg("until"), 0)), to_int(arg("times"), 1)};
    if (!arg("until").empty()) hub.refusal.until = std::strtod(arg("until").c_str(), nullptr);
  } else if (path == "/test/hub/expire") {
    hub.tokens.clear();
  } else if (path == "/test/hub/places") {
    hub.places = to_int(arg("n"), 1);
  } else if (path == "/test/hub/signin") {
    hub.kind = arg("kind").empty() ? "code" : arg("kind");
    hub.roblox = arg("roblox") == "1";
  } else if (path == "/test/hub/claim") {
    for (auto& [id, c] : hub.claims) c.answer = arg("answer");
  } else if (path == "/test/hub/taken") {
    hub.taken[arg("name")] = arg("owner").empty() ? "elsewhere" : arg("owner");
  } else if (path == "/test/hub/return") {
    hub.return_port = to_int(arg("port"), 7899);
  } else if (path == "/test/hub/decline") {
    hub.decline = true;
  } else if (path == "/test/hub/game" && post) {
    if (arg("branch").empty()) hub.game = raw_body;
  } else if (path == "/test/hub/branches") {
    return {200, keeper.pids()};
  } else if (path == "/test/hub/digest") {
    hub.bad_digest = arg("bad") == "1";
  } else if (path == "/test/hub/admin") {
    hub.admins[arg("name")] = arg("on") != "0";
  } else if (path == "/test/hub/said") {
    hub.said[arg("name")] = arg("roblox");
  } else if (path == "/test/hub/link") {
    hub.link_roblox = arg("roblox");
    hub.link_out = to_int(arg("out"), 0);
  } else if (path == "/test/hub/line") {
    hub.place_in_line = to_int(arg("place"), 0);
    hub.waiting = to_int(arg("waiting"), 0);
  } else if (path == "/test/hub/devport") {
    hub.dev_port = to_int(arg("port"), 7898);
  } else if (path == "/test/hub/devcodes") {
    json codes = json::object();
    for (const auto& [code, approved] : hub.dev_codes) codes[code] = approved;
    return {200, {{"codes", codes}}};
  } else if (path == "/test/hub/state") {
    return {200,
            {{"sessions", hub.sessions},
             {"joins", hub.joins},
             {"signins", hub.signins},
             {"claims", hub.claim_count},
             {"bots", hub.bots},
             {"tokens", hub.tokens.size()}}};
  } else {
    return {404, {{"error", "path"}}};
  }
  return {200, {{"ok", true}}};
}

// One connection: requests until the client stops keeping it alive. `Stream` is the socket, or
// a TLS stream over it.
template <class Stream>
void serve_on(Stream& stream) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 << 10);
    parser.body_limit(1 << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) break;
    auto req = parser.release();
    std::string target(req.target());
    auto qpos = target.find('?');
    std::string path = target.substr(0, qpos);
    auto q =
        query_of(qpos == std::string::npos ? std::string_view() : std::string_view(target).substr(qpos + 1));
    std::string method(req.method_string());
    out_line("recv " + testserver::printable(method) + " " + testserver::printable(path));
    std::string bearer;
    if (auto auth = req[http::field::authorization]; auth.starts_with("Bearer "))
      bearer = std::string(auth.substr(7));
    Answer a = route(method, path, q, req.body(), bearer);
    http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
    res.set(http::field::server, "kiv-testhub");
    res.set(http::field::cache_control, "no-store");
    if (!a.location.empty()) {
      res.set(http::field::location, a.location);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
    } else if (!a.png.empty()) {
      res.set(http::field::content_type, "image/png");
      res.body() = a.png;
    } else if (!a.text.empty()) {
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.body() = a.text;
    } else {
      res.set(http::field::content_type, "application/json");
      res.body() = a.body.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !res.keep_alive()) break;
  }
}

void serve(tcp::socket socket, net::ssl::context* tls) {
  beast::error_code ec;
  // A client that stalls must not hold its thread for good.
  timeval tv{30, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (tls) {
    net::ssl::stream<tcp::socket&> stream(socket, *tls);
    stream.handshake(net::ssl::stream_base::server, ec);
    if (!ec) {
      serve_on(stream);
      stream.shutdown(ec);
    }
  } else {
    serve_on(socket);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace
}  // namespace kiv::testhub

int main(int argc, char** argv) {
  using namespace kiv::testhub;
  unsigned port = 0;
  long parent = 0;
  std::string secret_option;
  std::string tls_out;  // with --tls: HTTPS only, under a fresh certificate written here
  std::string testserver;  // the kiv-testserver that branch servers run
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kiv-testhub: %s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      port = static_cast<unsigned>(to_int(value(), -1));
      if (port > 65535) {
        std::fprintf(stderr, "kiv-testhub: bad port\n");
        return 2;
      }
    } else if (a == "--no-projects") {
      hub.no_projects = true;
    } else if (a == "--approve") {
      hub.approve = true;
    } else if (a == "--roblox") {
      hub.roblox = true;
    } else if (a == "--signin") {
      hub.kind = value();
    } else if (a == "--game") {
      hub.game = value();
    } else if (a == "--secret") {
      secret_option = value();
    } else if (a == "--team-key") {
      hub.team_key = value();
    } else if (a == "--return-port") {
      hub.return_port = to_int(value(), 7899);
    } else if (a == "--tls") {
      tls_out = value();
    } else if (a == "--parent") {
      parent = to_int(value(), 0);
    } else if (a == "--testserver") {
      testserver = value();
    } else {
      std::fprintf(
          stderr,
          "usage: kiv-testhub [--port N] [--approve] [--signin KIND] [--roblox] [--game URL] [--secret S] "
          "[--return-port N] [--team-key K] [--tls CERT_FILE] [--parent PID] [--testserver PATH]\n");
      return 2;
    }
  }
  hub.secret = secret_from(secret_option);
  if (parent > 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != static_cast<pid_t>(parent)) return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  net::ssl::context tls(net::ssl::context::tls_server);
  if (!tls_out.empty()) {
    auto cert = kiv::testserver::make_self_signed();
    beast::error_code ec;
    if (cert) {
      std::ofstream(tls_out, std::ios::binary | std::ios::trunc) << cert->cert_pem;
      tls.use_certificate_chain(net::buffer(cert->cert_pem), ec);
      if (!ec) tls.use_private_key(net::buffer(cert->key_pem), net::ssl::context::pem, ec);
    }
    if (!cert || ec || !std::ifstream(tls_out)) {
      std::fprintf(stderr, "kiv-testhub: cannot set up TLS with %s\n", tls_out.c_str());
      return 1;
    }
  }
  net::io_context ioc;
  tcp::acceptor acceptor(ioc);
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "kiv-testhub: cannot listen on port %u: %s\n", port, ec.message().c_str());
    return 1;
  }
  hub.self = std::string(tls_out.empty() ? "http" : "https") +
             "://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  out_line("listening on " + hub.self);
  // Branch servers speak plain HTTP: under a TLS hub a client would refuse their bases anyway.
  if (!testserver.empty() && tls_out.empty()) keeper.setup(testserver, hub.self, hub.secret);
  for (;;) {
    tcp::socket s(ioc);
    acceptor.accept(s, ec);
    if (ec) continue;
    std::thread(serve, std::move(s), tls_out.empty() ? nullptr : &tls).detach();
  }
}

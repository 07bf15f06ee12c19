// The account layer's foundation: hub requests, the address rules, the account file and the
// device description. The sign-in pages are in sign_in.cpp, the join gate in account_join.cpp.
#include "launch/account.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/words.h"
#include "launch/beta.h"
#include "launch/letin.h"
#include "launch/profile.h"
#include "launch/proof.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/crypto.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json_in.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/panel_container.h"
#include "platform/text_field.h"

namespace kiv {

using nlohmann::json;

bool Account::again = false;
std::string Account::site = "kiv.gg";

namespace {

std::string trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string cut(std::string s, std::size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return j.is_object() && it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A true member: a non-empty text, a non-zero number, true.
bool truthy(const json& v) {
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_boolean()) return v.get<bool>();
  return false;
}

std::string first_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return trim(line);
}

std::string cpuinfo(const char* key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0)
      if (auto colon = line.find(':'); colon != std::string::npos) return trim(line.substr(colon + 1));
  return "";
}

// The host part of an http(s) address, brackets of an IPv6 host removed.
std::string host_of(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return close == std::string_view::npos ? "" : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& Account::WORDS() {
  static const std::vector<std::pair<std::string_view, std::string_view>> words = {
      {"kiv_only", "Only Kiv admins can join this server"},
      {"not_invited", "This Roblox account is not on the guest list"},
      {"no_server", "No server is running at the moment"},
      {"full", "All servers are full"},
      {"playing",
       "The person you want to play as is playing right now. Play as yourself or as somebody else"},
      {"role", "Only admins can do this"},
      {"start_failed", "The server did not start"},
      {"slow_down", "Too many tries. Wait a minute"},
      {"place", "This place does not exist any more"},
      {"identity", " does not answer"},
      {"roblox", "Roblox does not answer. Try again in a moment"},
      {"roblox_name", "A Roblox name has 3 to 20 letters, digits or _"},
      {"roblox_unknown", "Nobody on Roblox has this name"},
      {"taken",
       "This Roblox name is already used on another computer. If it is yours, say yes there, sign in with "
       "Roblox, or ask an admin to let you in"},
      {"roblox_no", "Roblox could not verify your account. Try signing in again"},
      {"roblox_refused", "Roblox sign-in was cancelled or declined"},
      {"over", "That took too long. Try again"},
      {"port",
       "Another program on this computer uses port 7899, which Roblox answers to. Close it and try again"},
      {"refused", "The answer on the other computer was no"},
      {"branch_role", "Only Kiv admins can join branch servers"},
      {"branch_update", "This branch has a newer build. Restart Kiv and choose the branch again."},
      {"branch_down", "The branch server is not running. Start it from the branch list."},
      {"", "The account server does not answer"},
  };
  return words;
}

std::string Account::word(std::string_view key) {
  for (auto& [k, v] : WORDS())
    if (k == key && !k.empty()) return key == "identity" ? site + std::string(v) : std::string(v);
  return "The account server does not answer";
}

bool Account::is_word(std::string_view text) {
  for (auto& entry : WORDS()) {
    std::string m = word(entry.first);
    if (text == m || text == Words::say(m)) return true;
  }
  return false;
}

Account::Account() : Control("Account") {}

Account::~Account() = default;

std::string Account::opt(const char* key) const {
  if (!main_) return "";
  auto it = main_->opt.find(key);
  return it == main_->opt.end() ? "" : it->second;
}

// ---------------------------------------------------------------------------------------------
// Address rules

std::string Account::clean(std::string_view address) {
  std::string out = trim(address);
  if (!out.empty() && out.back() == '/') out.pop_back();
  if (out.rfind("http", 0) != 0) out = "http://" + out;
  return out;
}

bool Account::endpoint(std::string_view source, std::string_view target) {
  if (target.starts_with("https://")) return true;
  return target.starts_with("http://") && !source.starts_with("https://");
}

bool Account::loopback(std::string_view address) {
  std::string host = lower(host_of(address));
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t dot = host.find('.', i);
    std::string part = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
        std::stoi(part) > 255)
      return false;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

bool Account::token_safe(std::string_view address) {
  if (address.starts_with("https://")) return !host_of(address).empty();
  return address.starts_with("http://") && loopback(address);
}

// ---------------------------------------------------------------------------------------------
// Requests

HubReply Account::reply_of(int status, std::string_view body) {
  json r = json::object();
  if (!body.empty())
    if (auto parsed = json_in::parse(body); parsed && parsed->is_object()) r = std::move(*parsed);
  if (auto c = r.find(std::string("code")); c != r.end()) {
    json v = *c;
    r.erase(c);
    if (truthy(v)) r["show"] = std::move(v);
  }
  r["code"] = status;
  return r;
}

Task<HubReply> Account::ask(std::string path, std::optional<json> body, bool signed_, std::string at,
                            std::string session) {
  if (at.empty()) at = hub;
  // 1. The address pair; and a token never goes over plain http to another computer.
  if (!endpoint(clean(opt("server")), at)) co_return json{{"code", 0}};
  if (signed_ && !token_safe(at)) {
    log::warning_limited("hub-plain-token",
                         "HUB a signed request to a hub over plain http elsewhere is refused");
    co_return json{{"code", 0}};
  }
  // 2 and 3. One request, no redirects, 30 s.
  HttpRequest req;
  req.method = body ? HttpMethod::post : HttpMethod::get;
  req.url = at + path;
  req.timeout_ms = ASK_TIMEOUT_MS;
  req.max_bytes = ASK_MOST;
  req.follow_redirects = false;
  req.headers.emplace_back("Content-Type", "application/json");
  if (signed_) {
    read();
    std::string token = session.empty() ? cfg.get(at, "token", "") : session;
    req.headers.emplace_back("Authorization", "Bearer " + token);
    Crypto::wipe(token.data(), token.size());
  }
  if (body) req.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  // 4 and 5.
  HttpResponse res = co_await Http::request(std::move(req));
  if (res.failure == HttpFailure::bad_url) co_return json{{"code", 0}};
  if (res.failure == HttpFailure::too_large) log::warning("HUB " + path + " could not be read: " + res.error);
  co_return reply_of(res.failure == HttpFailure::none ? res.status : 0, res.body);
}

void Account::find_hub(const json& status) {
  std::string server = clean(opt("server"));
  std::string at;
  if (auto h = status.find(std::string("hub")); h != status.end() && h->is_object()) at = text_of(*h, "at");
  if (at.starts_with(':')) {
    auto sep = server.find("://");
    std::string scheme = sep == std::string::npos ? "http" : server.substr(0, sep);
    std::string rest = sep == std::string::npos ? server : server.substr(sep + 3);
    std::string host = rest.substr(0, rest.find('/'));
    auto colon = host.rfind(':');
    auto bracket = host.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.resize(colon);
    at = scheme + "://" + host + at;
  }
  if (!endpoint(server, at)) {
    hub.clear();
    return;
  }
  // A hub over plain http on another computer would get the token in the clear.
  if (!token_safe(at)) {
    // The launcher asks for every listed server's status again and again: one line a window.
    log::warning_limited("hub-plain-http",
                         "HUB the server names a hub over plain http on another computer; it is not used");
    hub.clear();
    return;
  }
  hub = at;
  kind = text_of(status, "signin");
  auto r = status.find(std::string("roblox"));
  proves = r != status.end() && r->is_boolean() && r->get<bool>();
  read();
  if (cfg.get("servers", server, "") != hub) {
    cfg.set("servers", server, hub);
    write();
  }
}

Task<void> Account::learn() {
  HubReply r = co_await ask("/status", std::nullopt, false);
  kind = text_of(r, "signin");
  if (kind.empty()) kind = "code";
  auto p = r.find(std::string("roblox"));
  proves = p != r.end() && p->is_boolean() && p->get<bool>();
}

// ---------------------------------------------------------------------------------------------
// The account file

std::filesystem::path Account::path() const {
  std::string profile = opt("profile");
  if (profile.empty()) return Files::user_dir() / "account.dat";
  for (char& c : profile)
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos ||
        static_cast<unsigned char>(c) < 32)
      c = '_';
  return Files::user_dir() / ("account-" + profile + ".dat");
}

std::string Account::pass() const {
  std::string id = first_line("/etc/machine-id");
  return id.empty() ? pass_fallback_ : id;
}

void Account::read() {
  auto p = path();
  if (cfg.load_encrypted(p, pass())) return;
  if (!Files::exists(p)) return;
  // It exists but does not open (another device's file, a damaged one): keep it aside so that
  // the next save cannot overwrite the tokens it may still hold.
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::filesystem::path aside = p;
  aside += ".unreadable-" + std::to_string(now.count());
  for (int n = 1; Files::exists(aside); ++n) {
    aside = p;
    aside += ".unreadable-" + std::to_string(now.count()) + "-" + std::to_string(n);
  }
  if (Files::rename(p, aside))
    log::warning("ACCOUNT " + p.filename().string() + " does not open here; kept as " +
                 aside.filename().string());
  else
    log::warning("ACCOUNT " + p.filename().string() + " does not open here and could not be moved aside");
}

bool Account::write() {
  auto p = path();
  // Never write over a file that exists but did not open: read() moves it aside, so one
  // that is still there means the move failed.
  if (Files::exists(p)) {
    ConfigFile probe;
    if (!probe.load_encrypted(p, pass())) {
      log::warning("ACCOUNT the account file does not open and is not overwritten");
      return false;
    }
  }
  std::filesystem::path next = p;
  next += ".new";
  // save_encrypted creates the file 0600 from the start, never wider first.
  if (!cfg.save_encrypted(next, pass())) {
    Files::remove(next);
    return false;
  }
  return Files::rename(next, p);
}

bool Account::valid_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = t[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return t[14] == '4' && std::string_view("89ab").find(t[19]) != std::string_view::npos;
}

std::string Account::uuid() {
  std::filesystem::path p = path();
  p += ".uuid";
  if (auto have = Files::read(p)) {
    std::string t = trim(*have);
    if (valid_uuid(t)) return t;
  }
  std::string b = Crypto::random_bytes(16);
  if (b.size() != 16) return "";
  b[6] = static_cast<char>(0x40 | (b[6] & 0x0f));
  b[8] = static_cast<char>(0x80 | (b[8] & 0x3f));
  std::string h = Crypto::hex(b);
  std::string id = h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
                   "-" + h.substr(20);
  Files::write_atomic(p, id, 0600);  // a failed store is ignored: the next start makes another
  return id;
}

json Account::device() {
  if (device_) return *device_;
  read();
  if (cfg.get("device", "id", "").empty()) {
    cfg.set("device", "id", Crypto::hex(Crypto::random_bytes(16)));
    write();
  }
  utsname u{};
  ::uname(&u);
  std::string model = first_line("/sys/devices/virtual/dmi/id/product_name");
  if (model.empty() || model == "GenericDevice") model = "Linux computer";
  long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  long long ram = pages > 0 && page > 0 ? (static_cast<long long>(pages) * page) >> 20 : 0;
  device_ = json{{"id", cfg.get("device", "id", "")},
                 {"name", cut(model, 64)},
                 {"platform", "linux"},
                 {"uuid", uuid()},
                 {"os", cut(std::string("Linux ") + u.release, 64)},
                 {"cpu", cut(cpuinfo("model name"), 96)},
                 {"gpu", cut(Engine::gpu(), 96)},
                 {"ram_mb", std::clamp(ram, 0LL, 4194304LL)}};
  return *device_;
}

void Account::keep(const HubReply& reply) {
  read();
  cfg.set(hub, "token", text_of(reply, "token"));
  note_(reply.is_object() && reply.contains(std::string("account")) ? reply["account"] : json::object());
  renewed[hub] = true;
  write();
}

void Account::note_(const json& record) {
  stats_identity(record);
  cfg.set(hub, "name", text_of(record, "name"));
  std::string as;
  if (record.is_object())
    if (auto p = record.find(std::string("plays")); p != record.end() && p->is_object())
      as = text_of(*p, "name");
  cfg.set(hub, "as", as);
}

void Account::forget() {
  stats_key.clear();
  read();
  bool had = false;
  for (const auto& k : cfg.keys(hub)) had = cfg.erase(hub, k) || had;
  if (had) write();
}

std::string Account::known(std::string_view address) {
  read();
  std::string at = cfg.get("servers", clean(address), "");
  if (at.empty()) return "";
  std::string name = cfg.get(at, "name", ""), as = cfg.get(at, "as", "");
  if (!name.empty() && !as.empty()) return Words::say("%s as %s", {name, as});
  return name;
}

namespace {

// A record's "user_id" as a whole number; 0 when it is absent, null, not a number or out of range.
long long user_id_of(const json& record) {
  if (!record.is_object()) return 0;
  auto u = record.find(std::string("user_id"));
  if (u == record.end()) return 0;
  if (u->is_number_integer() && !u->is_number_unsigned()) return u->get<long long>();
  if (u->is_number_unsigned()) {
    const auto v = u->get<unsigned long long>();
    return v <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()) ? static_cast<long long>(v)
                                                                                        : 0;
  }
  if (u->is_number_float()) {
    const double v = std::trunc(u->get<double>());
    // Outside this range the cast is undefined; such an id is nobody's.
    return std::isfinite(v) && v > -9.2e18 && v < 9.2e18 ? static_cast<long long>(v) : 0;
  }
  return 0;
}

}  // namespace

void Account::stats_identity(const json& record) {
  // The key ties the stored "stats on join" choice to one admin at one hub; any other account
  // has none, so it neither reads nor writes that choice.
  stats_key.clear();
  const long long user = user_id_of(record);
  if (user <= 0 || !Beta::authorized(json{{"code", 200}, {"account", record}})) return;
  stats_key = Crypto::sha256_hex(hub + "/" + std::to_string(user));
}

std::string Account::said(const HubReply& reply) const {
  std::string m = word(text_of(reply, "error"));
  // Without Roblox sign-in at this hub the message must not point to it.
  constexpr std::string_view hint = " sign in with Roblox,";
  if (!proves)
    if (auto at = m.find(hint); at != std::string::npos) m.erase(at, hint.size());
  return Words::say(m) + ".";
}

// ---------------------------------------------------------------------------------------------
// Set-up and frame

void Account::setup(Main* main) {
  main_ = main;
  set_name("Account");
  set_visible(false);
  cover();
  mouse_filter = MouseFilter::stop;
  ConfigFile settings;
  if (settings.load(Files::user_dir() / "settings.cfg")) {
    site = settings.get("account", "site", site);
    pass_fallback_ = settings.get("account", "pass", pass_fallback_);
  }
  read();

  auto* panel = add<PanelContainer>("AccountCard");
  panel->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
  panel->style_overrides["panel"] = Look::box({1, 1, 1, 0}, Look::R_PANEL, 28, 24);
  Glass::put(panel, Look::R_PANEL, 0.34f);
  card = panel;
  box = panel->add<BoxContainer>(true, "Column");
  box->constant_overrides["separation"] = 7;
  box->custom_min_size = {320, 0};
  beta = add<Beta>(this);
  door = add<LetIn>(this);
}

namespace {

// A wrapped label asks only for one line; on the card it needs the height of its text at the
// column's width, so that the rows below it do not cover it.
void fit_wrapped(Node* node, float width) {
  if (auto* l = dynamic_cast<Label*>(node); l && l->wrap && l->visible())
    l->custom_min_size.y = l->text.empty() ? 0 : l->lay(std::max(width, l->custom_min_size.x)).size().y;
  for (auto& child : node->children()) fit_wrapped(child.get(), width);
}

}  // namespace

void Account::layout() {
  if (box && card) {
    fit_wrapped(box, std::max(box->size().x, 320.0f));
    if (auto* scroll = dynamic_cast<Control*>(box->find("ProfileScroll")); scroll && scroll->child_count() > 0) {
      // The profile's window: the page's own height, within the screen's safe area.
      float page = 0;
      for (auto& c : scroll->children())
        if (auto* p = dynamic_cast<Profile*>(c.get())) page = p->min_size().y;
      const float safe = Insets::device().h > 0 ? Insets::device().h : size().y;
      scroll->custom_min_size.y = Profile::scroll_height(page, safe);
    }
    Vec2 m = card->min_size();
    card->offsets = {-m.x / 2, -m.y / 2, m.x / 2, m.y / 2};
  }
  Control::layout();
}

}  // namespace kiv

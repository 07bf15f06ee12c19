/*
 * Polls the hub for its branch servers, draws one row for each and turns the row buttons into hub
 * orders or a client start. Data moves one way: `refresh` stores the answer of `ask` in `data`,
 * `fill` draws the room line and the rows from it, and `put` fills a row. `play` holds the
 * branch's name in `busy` while `check` and then `relaunch` run; until that is cleared, polls are
 * skipped, buttons are disabled and `dismiss` does nothing. `show_for` must run before the first
 * `fill`, which uses `room` and `list` without a null test. Every wait is a coroutine, so state is
 * tested again after it.
 */
#include "launch/branch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/insets.h"
#include "core/look.h"
#include "core/words.h"
#include "launch/account.h"
#include "main_node.h"
#include "native/boot.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/json_in.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"
#include "platform/scroll_container.h"

extern char** environ;

namespace kiv {

using nlohmann::json;

namespace {

// Reads a field of an answer without throwing: a value that is not an object, a missing key and a
// field that is not a string all give "".
std::string text_of(const json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return j.is_object() && it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Starts `program` with `args` as a process of its own, without a shell, with this run's core
// library path and crash mark left out of its environment.
long start_detached(const std::string& program, const std::vector<std::string>& args) {
  // The strings in `keep` own the bytes that `envp` points to. The pointers are taken only once
  // `keep` is complete, because a later push could move the strings and leave them dangling; `all`
  // and `argv` follow the same order.
  std::vector<std::string> keep;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("KIV_CORE=") || v.starts_with("KIV_CRASH=")) continue;
    keep.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& v : keep) envp.push_back(v.data());
  // Both arrays must end with a null pointer, which is how the new process finds their end.
  envp.push_back(nullptr);
  // By convention the first argument is the program itself, so the caller's list starts at index
  // 1.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, so any non-zero result is a
  // failure. It takes the program as a path and does not search PATH.
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  // A child that ends stays a zombie until its parent waits for it. The detached thread does that
  // without blocking the caller, and waits again when a signal interrupts it.
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace

// The core library's file name by platform key. `playable` looks for exactly this name in a
// manifest's file list.
const std::map<std::string, std::string>& Branches::CORES() {
  static const std::map<std::string, std::string> m = {
      {"windows", "kiv.dll"}, {"macos", "libkiv.dylib"}, {"linux", "libkiv.so"}};
  return m;
}
// The amber tag `put` shows for each platform a packed branch lacks. `put` reads it with `at`,
// which throws on an unknown key, so a platform added to its loop needs an entry here too.
const std::map<std::string, std::string>& Branches::TAGS() {
  static const std::map<std::string, std::string> m = {
      {"windows", "no Windows"}, {"macos", "no macOS"}, {"linux", "no Linux"}};
  return m;
}
// The words shown for the hub's state names. `put` shows a state that is not listed here as the
// hub sent it.
const std::map<std::string, std::string>& Branches::STATES() {
  static const std::map<std::string, std::string> m = {{"stopped", "Stopped"},   {"building", "Building"},
                                                       {"starting", "Starting"}, {"running", "Running"},
                                                       {"stopping", "Stopping"}, {"failed", "Failed"}};
  return m;
}

std::string Branches::platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "";
#endif
}

// Besides the length and the letters, this refuses a "-" at either end: "my-branch2" passes,
// "-auto" and "a-" do not. A name that passes therefore cannot be read as an option on the command
// line `relaunch` builds.
bool Branches::valid(std::string_view name) {
  if (name.empty() || name.size() > 40 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string Branches::gb(double mb, bool ru) {
  char buf[32];
  // A value that is not finite counts as 0. For example, 1536 MB gives "1.5", or "1,5" with `ru`.
  std::snprintf(buf, sizeof buf, "%.1f", (std::isfinite(mb) ? mb : 0) / 1024);
  std::string s = buf;
  if (ru)
    for (char& c : s)
      if (c == '.') c = ',';
  return s;
}

bool Branches::playable(const json& files) {
  if (!files.is_array()) return false;
  auto core = CORES().find(platform());
  // On a platform without a key, `platform()` is empty and finds no entry, so nothing is playable
  // there.
  if (core == CORES().end()) return false;
  bool pack = false, lib = false;
  for (const json& f : files) {
    const std::string p = text_of(f, "path");
    // The paths must match whole, so a file of the right name inside a folder does not count.
    pack |= p == PACK;
    lib |= p == core->second;
  }
  return pack && lib;
}

Branches::Branches() : Control("Branches") {
  cover();
  mouse_filter = MouseFilter::stop;
  // Within this class the plain name `spawn` means this replaceable member, which starts a
  // process. Coroutines are started with `kiv::spawn`, and the prefix cannot be dropped.
  spawn = [](const std::string& program, const std::vector<std::string>& args) {
    return start_detached(program, args);
  };
  leave = [this] {
    if (account && account->main()) kiv::spawn(account->main()->quit(), account->main());
  };
  // True only when the main node's "kiv/base" option is present and not empty; `check` refuses to
  // go on otherwise.
  launcher = [this] {
    return account && account->main() && account->main()->opt.count("kiv/base") &&
           !account->main()->opt.at("kiv/base").empty();
  };
}

void Branches::show_for(Account* a, std::string address) {
  account = a;
  hub = std::move(address);
  auto* card = add<PanelContainer>("Card");
  // All four anchors sit at the overlay's centre, so the offsets set in `layout` are distances
  // from that centre.
  card->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
  card->style_overrides["panel"] = Look::box(Look::WELL, Look::R_PANEL, 20, 16);
  auto* col = card->add<BoxContainer>(true, "Column");
  col->constant_overrides["separation"] = 8;
  auto* top = col->add<BoxContainer>(false, "Top");
  auto title = Look::label("Branch servers", Look::TITLE, std::nullopt, 680);
  title->expand_h = true;
  top->add_child(std::move(title));
  auto close = Look::button("Close");
  close->set_name("CloseBranches");
  auto* c = static_cast<Button*>(top->add_child(std::move(close)));
  c->clicked.connect([this] { dismiss(); }, lifetime());
  auto r = Look::label("", Look::SMALL, Look::SOFT);
  r->set_name("Room");
  // Hidden until `fill` has a good answer with figures to show.
  r->set_visible(false);
  room = static_cast<Label*>(col->add_child(std::move(r)));
  auto s = Look::label("Loading", Look::SMALL, Look::SOFT);
  s->set_name("Said");
  s->wrap = true;
  said = static_cast<Label*>(col->add_child(std::move(s)));
  auto* rows_window = col->add<ScrollContainer>("Rows");
  rows_window->follow_focus = true;
  list = rows_window->add<BoxContainer>(true, "List");
  c->grab_focus();
  // Comes last, since `refresh` ends in `fill`, which needs `room`, `said` and `list` to exist.
  kiv::spawn(refresh(), this);
}

void Branches::layout() {
  auto* card = dynamic_cast<Control*>(find("Card"));
  auto* col = dynamic_cast<Control*>(find("Card/Column"));
  auto* window = dynamic_cast<Control*>(find("Card/Column/Rows"));
  if (card && col && window && list) {
    const Rect2 d = Insets::device();
    // Without a reported device area the whole overlay is used.
    const Vec2 area = d.w > 0 && d.h > 0 ? Vec2{d.w, d.h} : size();
    // The card leaves 24 of the area's width free, and 40 more comes off for the column. With an
    // area 400 wide and pt(620) above 376, the column gets 336; a tiny area gives 0, not a
    // negative width.
    const float width = std::max(std::min(static_cast<float>(Look::pt(620)), area.x - 24) - 40, 0.0f);
    col->custom_min_size.x = width;
    const float most = std::max(area.y * 0.62f - static_cast<float>(Look::pt(110)), Look::tall());
    window->custom_min_size.y = std::min(list->min_size().y, most);
    // The height of wrapped text depends on the width, so it is laid out at the column's new
    // width. This and the list's height must be set before the card's minimum size is read below.
    if (said && said->wrap) said->custom_min_size.y = said->text.empty() ? 0 : said->lay(width).size().y;
    const Vec2 m = card->min_size();
    // The distance from the overlay's centre to the device area's centre. An area from 0 to 300 in
    // an overlay 400 wide gives 150 - 200 = -50, so the card moves 50 to the left.
    const float cx = d.w > 0 ? d.x + d.w / 2 - size().x / 2 : 0, cy = d.h > 0 ? d.y + d.h / 2 - size().y / 2 : 0;
    card->offsets = {cx - m.x / 2, cy - m.y / 2, cx + m.x / 2, cy + m.y / 2};
  }
  // Runs after the sizes and offsets are set, so that the base class places the children with the
  // new values.
  Control::layout();
}

void Branches::dismiss() {
  if (!busy.empty()) return;  // a start in progress cannot be left
  dismissed.emit(true);
}

void Branches::process(double dt) {
  clock_ += dt;
  if (clock_ < EVERY) return;
  clock_ = 0;
  kiv::spawn(refresh(), this);
}

Task<json> Branches::ask(std::string path, std::optional<json> body) {
  // Code 0 stands for no answer at all: it is returned when no request could be made and when the
  // transfer failed.
  json out = {{"code", 0}};
  if (!account || !account->main()) co_return out;
  auto it = account->main()->opt.find("server");
  const std::string server = it == account->main()->opt.end() ? "" : it->second;
  // The stored token goes into the request below, so a hub address that fails either test ends
  // here, before anything is sent.
  if (!Account::endpoint(Account::clean(server), hub) || !Account::token_safe(hub)) co_return out;
  account->read();
  HttpRequest req;
  req.url = hub + path;
  req.method = body ? HttpMethod::post : HttpMethod::get;
  if (body) req.body = body->dump();
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", "Bearer " + account->cfg.get(hub, "token", "")}};
  req.timeout_ms = ASK_MS;
  // A redirect is not followed, so the request with its token goes to the hub's address and
  // nowhere else.
  req.follow_redirects = false;
  req.max_bytes = Account::ASK_MOST;
  HttpResponse res = co_await Http::request(std::move(req));
  if (res.failure == HttpFailure::bad_url) co_return out;
  // An empty, unreadable or non-object body becomes an empty object, so callers can read fields
  // without testing the type and still get the status.
  auto parsed = res.body.empty() ? std::optional<json>(json::object()) : json_in::parse(res.body);
  out = parsed && parsed->is_object() ? *parsed : json::object();
  // Written last, so a "code" field in the hub's own body cannot replace the HTTP status.
  out["code"] = res.failure == HttpFailure::none ? res.status : 0;
  co_return out;
}

// Fetches without the token and hands back the body unparsed, because `check` must hash the exact
// bytes.
Task<json> Branches::get_(std::string url) {
  HttpRequest req;
  req.url = url;
  req.timeout_ms = ASK_MS;
  req.follow_redirects = false;
  req.max_bytes = MANIFEST_MOST;
  HttpResponse res = co_await Http::request(std::move(req));
  if (res.failure == HttpFailure::bad_url) co_return json{{"code", 0}};
  co_return json{{"code", res.failure == HttpFailure::none ? res.status : 0}, {"bytes", res.body}};
}

Task<void> Branches::refresh() {
  // A request may take up to 15 s while `process` asks every 3 s, so `asking` keeps polls from
  // piling up.
  if (asking || !busy.empty()) co_return;
  asking = true;
  json r = co_await ask("/v1/branches");
  asking = false;
  // A start may have begun while the request was out; its answer is then dropped and the rows stay
  // as `play` drew them.
  if (!busy.empty() || !r.is_object()) co_return;
  data = r;
  fill();
}

// Shows `text` as given, so the caller translates it first. An empty text hides the line.
void Branches::status(const std::string& text, bool soft) {
  if (!said) return;
  said->text = text;
  said->color_overrides["font_color"] = soft ? Look::SOFT : Look::AMBER;
  said->set_visible(!text.empty());
}

namespace {

// Hides a container's children and frees them at the end of the frame (at once outside a tree):
// a row's own button may be what asked for the rebuild, and it is still being clicked.
void drop_children(Control* c) {
  if (!c->inside_tree()) {
    while (c->child_count() > 0) c->remove_child(c->child(c->child_count() - 1));
    return;
  }
  // The children still count until they are freed, so `child_count` does not drop to 0 here. They
  // are hidden at once so that old and new rows never show together.
  for (std::size_t i = 0; i < c->child_count(); ++i) {
    if (auto* k = dynamic_cast<Control*>(c->child(i))) k->set_visible(false);
    c->child(i)->queue_free();
  }
}

}  // namespace

void Branches::fill() {
  const int code = data.value("code", 0);
  // Entries that are not objects are left out: they have no name to show.
  json branches = data.value("branches", json());
  if (branches.is_array()) {
    json kept = json::array();
    for (const json& b : branches)
      if (b.is_object()) kept.push_back(b);
    branches = std::move(kept);
  }
  // A 200 alone is not enough: "keeper" must be exactly true and "branches" a list. A 200 that
  // lacks either is reported as offline.
  const bool ok = code == 200 && data.value("keeper", json()) == true && branches.is_array();
  const json room_of = data.value("room", json()).is_object() ? data["room"] : json::object();
  // A missing or odd "fits" counts as no room, which disables the Start buttons.
  const bool fits = room_of.value("fits", json()) == true;
  // While a branch is being started the line belongs to `play`, whose progress text must not be
  // overwritten.
  if (busy.empty()) {
    std::string text;
    if (!ok)
      text = code == 200 || code == 503 ? "Branch servers are offline"
             : code == 403              ? "Only Kiv admins can join branch servers"
             : code == 401              ? "Sign in again"
                                        : "The account server does not answer";
    status(Words::say(text));
  }
  room->set_visible(ok);
  if (ok) {
    auto num = [&](const char* k) {
      const json v = room_of.value(k, json());
      return v.is_number() ? v.get<double>() : 0.0;
    };
    const bool ru = Words::lang == "ru";
    std::string line = Words::say("%d servers, %s of %s GB",
                                  {static_cast<long long>(num("servers")), gb(num("used_mb"), ru), gb(num("max_mb"), ru)});
    if (!fits) line += "   ·   " + Words::say("No room for another server");
    room->text = line;
    room->color_overrides["font_color"] = fits ? Look::SOFT : Look::AMBER;
  }
  // The signature is the names in order. While it stays the same, the row nodes are kept across
  // polls and only their contents are redrawn; a new, gone or moved name rebuilds the list.
  std::string sig;
  if (ok)
    for (const json& b : branches) sig += text_of(b, "name") + "\n";
  // The empty-list test covers the first fill, when a hub without branches gives the same empty
  // signature as the initial `shown`.
  if (sig != shown || list->child_count() == 0) {
    shown = sig;
    drop_children(list);
    rows.clear();
    if (ok && branches.empty()) list->add_child(Look::label("No branches yet.", Look::BODY, Look::SOFT));
    if (ok)
      for (const json& b : branches) {
        const std::string name = text_of(b, "name");
        auto* row = list->add<BoxContainer>(false, "Branch_" + name);
        row->custom_min_size.y = 52;
        rows[name] = row;
      }
  }
  if (ok)
    for (const json& b : branches)
      if (auto it = rows.find(text_of(b, "name")); it != rows.end()) put(it->second, b, fits);
}

// Rebuilds a row's contents from one entry. Start shows for a stopped or failed server, Stop for a
// running one, and Play in every state but those two, enabled only when the branch runs, has a
// pack for this computer and no start is under way.
void Branches::put(BoxContainer* row, const json& entry, bool fits) {
  drop_children(row);
  const std::string here = platform();
  const std::string s = text_of(entry, "state");
  const bool running = s == "running";
  const bool packed = entry.value("manifest", json()).is_object();
  const bool has = packed && !here.empty() && entry.value(here, json()) == true;
  const bool starting = !busy.empty();
  auto* words = row->add<BoxContainer>(true, "Words");
  words->expand_h = true;
  auto plain = [&](const std::string& text, const char* name, int size, std::optional<Color> colour) {
    auto l = Look::label(text, size, colour);
    l->set_name(name);
    // Names and hub texts are shown as they are; the parts that need translating have already been
    // through `Words::say`.
    l->auto_translate = false;
    l->ellipsis = true;  // a narrow card cuts the texts, not the buttons
    return static_cast<Label*>(words->add_child(std::move(l)));
  };
  const std::string name = text_of(entry, "name"), branch = text_of(entry, "branch");
  plain(name, "Name", Look::BODY, std::nullopt);
  // The branch name is shown only where it differs from the server's name.
  plain(branch != name ? branch : "", "Code", Look::SMALL, Look::SOFT);
  std::string detail = text_of(entry, "sha").substr(0, 7);
  auto st = STATES().find(s);
  detail += "   ·   " + (st != STATES().end() ? Words::say(st->second) : s);
  if (running) {
    auto n = [&](const char* k) {
      const json v = entry.value(k, json());
      return static_cast<long long>(json_in::integer(v).value_or(0));
    };
    detail += "   ·   " + Words::say("%d of %d players", {n("players"), n("max")});
  }
  plain(detail, "Detail", Look::SMALL, Look::SOFT);
  std::string tags;
  for (const char* p : {"windows", "macos", "linux"}) {
    // A missing Linux pack is mentioned only to players on Linux.
    if (std::string(p) == "linux" && here != "linux") continue;
    if (packed && entry.value(p, json()) != true) tags += (tags.empty() ? "" : "   ") + Words::say(TAGS().at(p));
  }
  plain(tags, "Tags", Look::SMALL, Look::AMBER);
  std::string why = text_of(entry, "why");
  // For a running branch that cannot be played here, this replaces the hub's own reason. For a
  // stopped or failed one the hub's reason wins, and the lack of room is named only when there is
  // none.
  if (running && !has)
    why = Words::say(packed ? "This branch has no pack for this computer" : "No pack for this computer yet");
  else if ((s == "stopped" || s == "failed") && !fits && why.empty())
    why = Words::say("No room for another server");
  Label* reason = plain(why, "Reason", Look::SMALL, (s == "failed" || running || !fits) ? Look::AMBER : Look::SOFT);
  reason->set_visible(!why.empty());
  auto button = [&](const char* text, bool disabled, std::function<void()> act) {
    auto b = Look::button(Words::say(text));
    // The node is named by the English text, so its name does not change with the language.
    b->set_name(text);
    Look::least(b.get(), 30, 84);
    auto* raw = static_cast<Button*>(row->add_child(std::move(b)));
    raw->disabled = disabled;
    raw->clicked.connect(std::move(act), lifetime());
    return raw;
  };
  const bool startable = s == "stopped" || s == "failed";
  if (startable) button("Start", !fits || starting, [this, name] { kiv::spawn(order("start", name), this); });
  if (running) button("Stop", starting, [this, name] { kiv::spawn(order("stop", name), this); });
  if (!startable) {
    // The lambda holds a copy of the entry, so `play` works with the manifest as it was when the
    // row was drawn, even if `data` is replaced later.
    Button* p = button("Play", !(running && has) || starting, [this, entry] { kiv::spawn(play(entry), this); });
    // In a passing state the disabled button shows that state in place of "Play".
    if (s == "building" || s == "starting" || s == "stopping") p->text = Words::say(STATES().at(s));
  }
}

// `what` is the last part of the path: order("stop", "x") posts {"name": "x"} to
// /v1/branches/stop. Only 202 counts as accepted.
Task<void> Branches::order(std::string what, std::string name) {
  json body = {{"name", name}};
  json r = co_await ask("/v1/branches/" + what, body);
  // The overlay may have left the tree during the request; its labels must not be touched then.
  if (!inside_tree()) co_return;
  const int code = r.value("code", 0);
  if (code != 202) {
    std::string why = text_of(r, "why");
    if (why.empty())
      why = Words::say(code == 409   ? "No room for another server"
                       : code == 503 ? "Branch servers are offline"
                                     : "The account server does not answer");
    status(why);
  }
  co_await refresh();
}

Task<void> Branches::play(json entry) {
  if (!busy.empty() || !entry.value("manifest", json()).is_object()) co_return;
  // Set before `fill`, so that the redraw disables the buttons and a second start cannot begin.
  busy = text_of(entry, "name");
  fill();
  status(Words::say("Checking the branch"), true);
  std::string error = co_await check(entry);
  if (!inside_tree()) co_return;
  if (error.empty()) {
    status(Words::say("Starting the branch"), true);
    // When this succeeds `busy` stays set, so the overlay stays locked while the client quits.
    error = relaunch(busy, text_of(entry, "base"));
  }
  if (!error.empty()) {
    // The order matters: `fill` enables the buttons only once `busy` is empty, and it then writes
    // the status line itself, so the error must be written after it.
    busy.clear();
    fill();
    status(Words::say(error));
  }
}

// Gives "" when the branch may be started, otherwise the English message that `play` translates.
// The cheap tests come first, so a refused entry costs no download.
Task<std::string> Branches::check(json entry) {
  const std::string name = text_of(entry, "name"), base = text_of(entry, "base");
  const json manifest = entry.value("manifest", json());
  // The manifest must lie at the fixed path under `base`, which ties the release checked here to
  // the server the new client will be given.
  if (!valid(name) || !manifest.is_object() || text_of(manifest, "url") != base + "/release/manifest.json" ||
      !Account::endpoint(hub, base))
    co_return "The server sent a strange name";
  if (!launcher || !launcher()) co_return "Branches play in the installed Kiv";
  json got = co_await get_(text_of(manifest, "url"));
  if (got.value("code", 0) != 200) co_return "The download was interrupted";
  const std::string bytes = got.value("bytes", "");
  // The hash is checked on the raw bytes before they are parsed. Lowering the expected value lets
  // the hub write its hexadecimal digits in either case.
  if (Crypto::sha256_hex(bytes) != lower(text_of(manifest, "sha256"))) co_return "The branch pack failed its check";
  auto doc = json_in::parse(bytes);
  if (!doc || !doc->is_object()) co_return "The branch pack failed its check";
  // A manifest without a channel passes as this branch's; one that names another channel, or holds
  // something other than a string, is refused.
  const json channel = doc->value("channel", json(name));
  if (channel != name) co_return "The branch pack failed its check";
  const json platforms = doc->value("platforms", json());
  const json mine = platforms.is_object() ? platforms.value(platform(), json()) : json();
  if (!mine.is_object() || !mine.value("files", json()).is_array() || !mine.value("base", json()).is_object() ||
      !playable(mine["files"]))
    co_return "This branch has no pack for this computer";
  co_return "";
}

std::string Branches::relaunch(const std::string& name, const std::string& base) {
  // The base goes onto a command line: only an http(s) address, which cannot pass as an option.
  if (!(base.starts_with("http://") || base.starts_with("https://")) || !valid(name))
    return "The server sent a strange name";
  if (tree() && tree()->root())
    for (std::size_t i = 0; i < tree()->root()->child_count(); ++i)
      if (auto* boot = dynamic_cast<Boot*>(tree()->root()->child(i))) boot->close_door();
  std::vector<std::string> args = {"--", "--server", base, "--hub", hub, "--channel", name, "--auto"};
  if (account && account->main())
    if (auto it = account->main()->opt.find("profile"); it != account->main()->opt.end() && !it->second.empty()) {
      args.push_back("--profile");
      args.push_back(it->second);
    }
  std::error_code ec;
  const std::string self =
      !program.empty() ? program : std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // With `program` set no link is read and `ec` stays clear. A failed lookup or an empty path
  // gives -1, the same result as a failed start.
  const long pid = ec || self.empty() ? -1 : spawn(self, args);
  if (pid <= 0) return "Kiv could not start the branch";
  // Only after the new process has started, so a failed start leaves the player in this client
  // with a message.
  if (leave) leave();
  return "";
}

}  // namespace kiv

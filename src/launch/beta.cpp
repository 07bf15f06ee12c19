/*
 * Runs the closed-beta pages on the account card: bot sign-in, approval of a browser code, and the
 * notice for a device that isn't let in. A code arrives through a small HTTP receiver on this
 * computer, polled from process(), or is typed by hand; both ways lead to approve(), which asks
 * the hub about the account before it shows the page, and then to confirm(). show_page() names the
 * page in the account's `state` and waits for `settled`, so buttons close a page by emitting that
 * signal. The coroutines that ask the hub check again afterwards that the hub or page is still the
 * one they started with.
 */
#include "launch/beta.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/look.h"
#include "core/ui.h"
#include "core/words.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/json_in.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/opener.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"

namespace kiv {

using nlohmann::json;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower() is undefined for negative values other
  // than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return "";
  // For " ab " the first kept index is 1 and the last is 2, giving a length of 2. Text of blanks
  // alone has already returned, so both searches succeed here.
  return std::string(s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1));
}

bool digits(std::string_view s) {
  // Empty text doesn't count as digits, so a bare colon without a port fails in trusted().
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "scheme://host[:port]" of an address, in lower case; empty when it has no scheme.
std::string origin_of(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  auto end = address.find_first_of("/?#", scheme + 3);
  std::string o = lower(address.substr(0, end));
  // Text that holds just the scheme and its slashes has no host and yields an empty origin.
  return o.size() > scheme + 3 ? o : "";
}

// The values of every header line "name: value" (the name in lower case), trimmed.
std::vector<std::string> fields_of(std::string_view header, std::string_view name) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < header.size()) {
    auto end = header.find("\r\n", at);
    std::string_view line = header.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    auto colon = line.find(':');
    // The name is compared up to the colon without trimming, so a blank before the colon makes the
    // line not match. The request line passes through here too.
    if (colon != std::string_view::npos && lower(line.substr(0, colon)) == name)
      out.push_back(trimmed(line.substr(colon + 1)));
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The receiver

std::optional<std::string> DevHubReturn::code_of(std::string_view header, std::string_view hub) {
  auto first = header.find("\r\n");
  std::string_view line = header.substr(0, first);
  constexpr std::string_view head = "GET /kiv-dev?code=";
  constexpr std::size_t CODE = Beta::CODE_SIZE;
  // The 9 is the length of " HTTP/1.0". Demanding the exact length rules out further query
  // parameters and keeps the substr() calls below in range.
  if (!line.starts_with(head) || line.size() != head.size() + CODE + 9) return std::nullopt;
  std::string code(line.substr(head.size(), CODE));
  // Upper-case hex digits only; typed_code() is the one that accepts lower case and converts it.
  for (char c : code)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  std::string_view rest = line.substr(head.size() + CODE);
  if (rest != " HTTP/1.0" && rest != " HTTP/1.1") return std::nullopt;
  // Each header that is checked below must come once: a second copy could say otherwise to
  // whoever reads the other one.
  std::map<std::string, std::optional<std::string>> once;
  for (const char* name : {"host", "origin", "referer", "sec-fetch-site"}) {
    auto all = fields_of(header, name);
    if (all.size() > 1) return std::nullopt;
    once[name] = all.empty() ? std::nullopt : std::optional(std::move(all.front()));
  }
  // The exact Host line, so that a page cannot reach the receiver through a name that points
  // here (DNS rebinding).
  const std::string host = "\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // The line break in front stops a match in the middle of another header's value, and the one
  // appended lets Host match when it is the last line.
  if ((lower(header) + "\r\n").find(host) == std::string::npos) return std::nullopt;
  // Only the hub's own page may hand a code over.
  const std::string mine = origin_of(hub);
  // Without an origin for the hub there is nothing to compare with, so the request is refused.
  if (mine.empty()) return std::nullopt;
  bool named = false;
  for (const char* name : {"origin", "referer"})
    if (const auto& v = once[name]) {
      // A value without a scheme, such as an Origin of "null", gives an empty origin and is
      // refused here. When both headers are present, both must match.
      if (origin_of(*v) != mine) return std::nullopt;
      named = true;
    }
  // A missing Sec-Fetch-Site reads as empty and passes both tests below.
  const std::string site = lower(once["sec-fetch-site"].value_or(""));
  if (site == "cross-site" && !named) return std::nullopt;
  // Another port of this computer is the same site: only the hub's Origin tells its page apart
  // (a navigation from such a page, sent without a Referer, names nobody).
  if (site == "same-site" && !once["origin"]) return std::nullopt;
  return code;
}

std::string DevHubReturn::answer(bool ready) {
  return std::string(ready ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
         "\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
         "Connection: close\r\n\r\n" +
         (ready ? "Check the code in Kiv. Return to your browser after confirming."
                : "Open the Kiv launcher, sign in and try again.");
}

bool DevHubReturn::listen() {
  // Calling this again while listening does nothing. The socket is bound to the IPv4 loopback,
  // which fits the Host line that code_of() demands.
  if (listener_.is_listening()) return true;
  return listener_.listen(static_cast<std::uint16_t>(port), TcpListener::Loopback::v4);
}

void DevHubReturn::stop() {
  guests_.clear();
  listener_.stop();
}

void DevHubReturn::poll(double now, std::string_view hub,
                        const std::function<bool(const std::optional<std::string>&)>& take) {
  if (!listener_.is_listening()) return;
  guests_.poll(now, {&listener_}, [&](std::string_view header, TcpConnection& link) {
    // `take` is also called with no code when the request was refused, so its result alone picks
    // between the 200 and the 400 answer.
    const bool ready = take(code_of(header, hub));
    link.send(answer(ready), std::chrono::milliseconds(500));
    return false;
  });
}

// ---------------------------------------------------------------------------------------------
// Tests

bool Beta::authorized(const json& me) {
  // Fields are read with a null default and compared as JSON, so a missing or wrongly typed one
  // refuses instead of throwing. An account needs the role admin or owner, and both `proved` and
  // `admin_on` must be true.
  if (!me.is_object() || me.value("code", json()) != 200) return false;
  auto it = me.find("account");
  if (it == me.end() || !it->is_object()) return false;
  const json& a = *it;
  const json role = a.value("role", json());
  return (role == "admin" || role == "owner") && a.value("proved", json()) == true &&
         a.value("admin_on", json()) == true;
}

// Accepts https with a host of letters, digits, dots and hyphens, and plain http for the three
// loopback names alone. After the host comes nothing or a port: "localhost:8080" passes over http,
// but "localhost.example" fails at the dot. A path or even a closing slash fails too.
bool Beta::trusted(std::string_view address) {
  auto port_ok = [](std::string_view rest) { return rest.empty() || (rest[0] == ':' && digits(rest.substr(1))); };
  if (address.starts_with("https://")) {
    std::string_view rest = address.substr(8);
    std::size_t n = 0;
    while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '.' || rest[n] == '-'))
      ++n;
    return n > 0 && port_ok(rest.substr(n));
  }
  if (address.starts_with("http://")) {
    std::string_view rest = address.substr(7);
    for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"})
      if (rest.starts_with(host)) return port_ok(rest.substr(host.size()));
  }
  return false;
}

bool Beta::bot_name_ok(std::string_view name) {
  // The length is tested first, so front() and back() are never called on an empty name. "ab_c"
  // passes; "a_b_c" has two underscores and fails.
  if (name.size() < 3 || name.size() > BOT_MOST || name.front() == '_' || name.back() == '_') return false;
  int unders = 0;
  for (char c : name) {
    if (c == '_') {
      ++unders;
      continue;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return unders <= 1;
}

// Turns typed text into the upper-case form that code_of() also returns. Nothing is trimmed, so a
// blank in the text or a wrong length gives no code.
std::optional<std::string> Beta::typed_code(std::string_view text) {
  if (text.size() != CODE_SIZE) return std::nullopt;
  std::string out;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The text is returned untranslated because warn() passes it through Words::say. A reply without a
// code arrives as 0 and takes the default.
std::string Beta::bot_refusal(int status) {
  switch (status) {
    case 400:
      return "Check both names.";
    case 401:
      return "Team key rejected.";
    case 403:
      return "Bot sign-in denied.";
    case 409:
      return "Username is already taken.";
    case 429:
      return "Try again in a minute.";
    default:
      return "Bot sign-in is unavailable.";
  }
}

// ---------------------------------------------------------------------------------------------
// The component

Beta::Beta(Account* account) : account_(account) { set_name("Beta"); }

Beta::~Beta() { receiver_.stop(); }

// Leaving the tree closes the port without waiting for the destructor; process() can open it again
// later.
void Beta::exit_tree() { receiver_.stop(); }

bool Beta::has_token(const std::string& address) const {
  return !address.empty() && !account_->cfg.get(address, "token", "").empty();
}

// True when the front page shows with no help, menu, account card or `hello` in the way. As the
// account card must be hidden, this is false while one of this component's own pages is open, and
// approve() and the receiver depend on that.
bool Beta::available() const {
  Main* m = account_->main();
  if (!m || !m->ui || !m->ui->start) return false;
  return m->ui->start->visible() && m->ui->start->front_shows() && !m->ui->start->help_open() &&
         !account_->visible() && !m->ui->menu_open() && !m->hello;
}

bool Beta::key(int physical, int key, std::uint16_t modifiers, bool pressed, bool repeat) {
  constexpr int kScanD = 7, kKeyD = 'd', kScanEscape = 41;
  if (!pressed || repeat) return false;
  // Escape goes back from this component's own pages, whichever control has the focus.
  const std::string& state = account_->state;
  if (physical == kScanEscape && account_->visible() &&
      (state == "beta" || state == "approval" || state == "denied")) {
    // This has to come before the available() test below, which fails while the card is visible.
    account_->settled.emit(false);
    return true;
  }
  // Alt is required with either the physical D key or the key that types "d", so the shortcut
  // works where a keyboard layout puts them apart.
  if (!(modifiers & kModAlt) || (physical != kScanD && key != kKeyD)) return false;
  if (!available()) return false;
  spawn(open_dev(), this);
  return true;
}

void Beta::process(double) {
  Main* m = account_->main();
  // The receiver is a desktop path; under the automation controller only when a test asks.
  const bool driven = m && m->opt.count("control") && !m->opt.at("control").empty();
  if (driven && !std::getenv("KIV_TEST_IPC")) return;
  const double now = Main::ms();
  if (!receiver_.listening()) {
    if (now < next_listen_) return;
    // The next try is set before the checks, so a failure in one of them also waits RETRY_MS
    // instead of repeating on the next call.
    next_listen_ = now + DevHubReturn::RETRY_MS;
    account_->read();
    if (!available() || account_->hub.empty() || !has_token(account_->hub)) return;
    if (!receiver_.listen()) return;  // the port is taken: try again later, quietly
  }
  receiver_.poll(now, account_->hub, [this](const std::optional<std::string>& code) {
    // The port stays open once taken, so the conditions are tested again for each code. `ready`
    // means only that approve() was started; the hub may still refuse the account, and then no
    // page opens.
    const bool ready = code && !checking && available() && trusted(account_->hub);
    if (ready) spawn(approve(account_->hub, *code), this);
    return ready;
  });
}

void Beta::warn(const std::string& text) {
  // `warning_` is null once the page has closed or changed, so a late message is dropped. Empty
  // text hides the line.
  if (!warning_) return;
  warning_->text = Words::say(text);
  warning_->set_visible(!text.empty());
}

// Callers spawn this and add their controls straight after, so the card must be cleared before the
// first wait. After `settled`, whatever its value, the shared fields are reset for the next page.
Task<void> Beta::show_page(std::string state, std::string title, std::string text) {
  account_->state = state;
  account_->clear(title, text);
  account_->show_card(true);
  co_await account_->settled.next();
  // The team key is wiped from its field before the pointer is let go.
  if (key_) key_->set_text("");
  key_ = nullptr;
  warning_ = nullptr;
  at.clear();
  shown_code.clear();
  // Closing the card: back to the start screen's main card unless a game runs.
  account_->state.clear();
  account_->show_card(false);
  Main* m = account_->main();
  if (m && m->ui && !m->hello) m->ui->idle();
}

void Beta::denied(const json& reply, bool signing) {
  Main* m = account_->main();
  if (!signing && m && m->ui) m->ui->idle();
  std::string title = "Closed beta";
  std::string text = Words::say("This device needs approval. Send its ID to a Kiv admin, then try joining again.");
  const json place = reply.value("place", json());
  // A positive `place` selects the waitlist text. Without a usable `waiting` the place stands in
  // for the total, so place 7 reads as 7 of 7; a missing place counts as 0 and keeps the approval
  // text.
  if (const long long p = json_in::integer(place).value_or(0); p > 0) {
    const json waiting = reply.value("waiting", json());
    const long long w = json_in::integer(waiting).value_or(p);
    title = "Waitlist";
    text = Words::say(
        "You are number %d of %d in line. We let people in in the order they asked. Press Play again later to "
        "see your place. The ID below is only needed if you write to a Kiv admin.",
        {p, w});
  }
  if (signing) {
    // Inside a sign-in the page is one of its pages: its `settled` ends that sign-in.
    account_->state = "denied";
    account_->clear(title, text);
  } else {
    spawn(show_page("denied", title, text), this);
  }
  // The hub's `uuid` is preferred; the account's own is shown when the reply has none or it isn't
  // a string.
  std::string id = reply.value("uuid", json()).is_string() ? reply["uuid"].get<std::string>() : "";
  if (id.empty()) id = account_->uuid();
  auto field = std::make_unique<TextField>("DeviceID");
  field->editable = false;
  field->set_text(id);
  Look::least(field.get(), 34);
  account_->box->add_child(std::move(field));
  // The button is made with an empty action and connected afterwards, because the handler needs
  // the button's pointer to change its text.
  Button* copy = account_->press("Copy device ID", "main", [] {}, "CopyDeviceID");
  copy->clicked.connect(
      [copy, id] {
        Clipboard::set(id);
        copy->text = "Copied";
      },
      lifetime());
  account_->press("Back", "", [this] { account_->settled.emit(false); });
}

Task<void> Beta::open_dev() { co_await authorize(false); }

Task<json> Beta::control(json args) {
#ifndef KIV_DEVELOPMENT
  // Published builds have no automation path at all, least of all one that stores a token.
  (void)args;
  co_return json::object();
#else
  Main* m = account_->main();
  const bool driven = m && m->opt.count("control") && !m->opt.at("control").empty();
  if (!driven || !available() || !args.is_array() || args.empty() || args.size() > 3) co_return json::object();
  // The number of arguments picks the action: one runs authorize(), two return the device, and
  // three store a token. The last two must repeat the current hub's address in the second
  // argument.
  if (args.size() == 1) {
    co_await authorize();
    co_return json{{"ok", account_->state == "beta"}};
  }
  const std::string address = account_->hub;
  if (!args[1].is_string() || args[1].get<std::string>() != address || !trusted(address)) co_return json::object();
  if (args.size() == 2) co_return json{{"device", account_->device()}};
  if (!args[2].is_string()) co_return json::object();
  const std::string token = args[2].get<std::string>();
  if (token.empty() || token.size() > KEY_MOST) co_return json::object();
  // The token is tried against the hub before it is kept, and availability and the hub are checked
  // again after the wait.
  HubReply me = co_await account_->ask("/v1/me", std::nullopt, true, address, token);
  if (!available() || account_->hub != address || me.value("code", 0) != 200) co_return json::object();
  const json a = me.value("account", json());
  // Just an unproved player account passes. A missing `proved` is null, not false, and is refused
  // too; so is a user id that isn't above TEST_IDS.
  if (!a.is_object() || a.value("role", json()) != "player" || a.value("proved", json()) != false) co_return json::object();
  const json id = a.value("user_id", json());
  if (!id.is_number_integer() || id.get<long long>() <= TEST_IDS) co_return json::object();
  account_->keep(json{{"account", a}, {"token", token}});
  if (m->ui && m->ui->start) m->ui->start->fill();
  co_return json{{"ok", true}};
#endif
}

Task<bool> Beta::authorize(bool portal) {
  std::string address = account_->hub;
  account_->read();
  // `checking` keeps a second account check from starting while one is running. It is cleared
  // right after the reply, before any return, or later attempts would stay blocked.
  if (checking || !trusted(address) || !has_token(address)) co_return false;
  checking = true;
  HubReply me = co_await account_->ask("/v1/me", std::nullopt, true, address);
  checking = false;
  if (account_->hub != address || !available() || !authorized(me)) co_return false;
  if (portal) {
    const bool driven = account_->main() && account_->main()->opt.count("control") &&
                        !account_->main()->opt.at("control").empty();
    // If the browser can't be opened, the address is shown as a message instead, except under the
    // automation controller.
    if (!Opener::open(address + "/dev") && !driven && account_->main() && account_->main()->ui)
      account_->main()->ui->error(address);
    co_return true;
  }
  // bot_page() shows and tests `at`, so it must be set first.
  at = address;
  bot_page();
  co_return true;
}

void Beta::bot_page() {
  const bool ok = trusted(at);
  // This clears the card, so it has to run before the fields are added below.
  spawn(show_page("beta", "Developer sign-in", at.empty() ? "Waiting for a hub connection." : at), this);
  auto labelled = [&](const char* label, const char* name, const char* hint, std::size_t most) {
    account_->box->add_child(Look::label(label, Look::SMALL, Look::SOFT));
    auto f = std::make_unique<TextField>(name);
    f->placeholder = hint;
    f->max_length = most;
    Look::least(f.get(), 34);
    // The card's box owns the field from here on; the returned pointer is valid as long as the
    // page stands.
    return static_cast<TextField*>(account_->box->add_child(std::move(f)));
  };
  TextField* bot = labelled("Bot username", "BotUsername", "3–20 letters, digits or _", BOT_MOST);
  TextField* display = labelled("Display name", "BotDisplay", "Same as username", DISPLAY_MOST);
  key_ = labelled("Team key", "BotSecret", "Enter your team key", KEY_MOST);
  key_->secret = true;
  // Enter moves from the username to the display name, then to the team key, and from there sends
  // the form.
  bot->submitted.connect([display](std::string) { display->grab_focus(); }, lifetime());
  display->submitted.connect([this](std::string) { key_->grab_focus(); }, lifetime());
  key_->submitted.connect([this](std::string) { spawn(send_bot(), this); }, lifetime());
  auto line = Look::label("", Look::SMALL, Look::AMBER);
  line->set_name("Wrong");
  line->wrap = true;
  line->set_visible(false);
  warning_ = static_cast<Label*>(account_->box->add_child(std::move(line)));
  Button* go = account_->press("Sign in as bot", "main", [this] { spawn(send_bot(), this); }, "BotSignIn");
  if (ok) account_->press("Enter Vez Odo code", "", [this] { code_page(); }, "ManualDev");
  account_->press("Back", "", [this] { account_->settled.emit(false); });
  // With an address that trusted() refuses, the page still opens but its main button stays
  // disabled, and send_bot() returns early when Enter is pressed.
  if (!ok) {
    go->disabled = true;
    warn("Choose an HTTPS hub or a local test hub first.");
  }
  bot->grab_focus();
}

Task<void> Beta::send_bot() {
  auto* go = dynamic_cast<Button*>(account_->box->find("BotSignIn"));
  auto* bot = dynamic_cast<TextField*>(account_->box->find("BotUsername"));
  auto* display = dynamic_cast<TextField*>(account_->box->find("BotDisplay"));
  // The controls are looked up by name, so a page that has been replaced gives null and nothing is
  // sent. The disabled button also stops a second request from Enter while one is under way.
  if (!go || go->disabled || account_->state != "beta" || !bot || !display || !key_) co_return;
  const std::string name = trimmed(bot->text());
  if (!bot_name_ok(name)) {
    warn("Use letters and digits, with at most one underscore between them.");
    co_return;
  }
  const std::string secret = trimmed(key_->text());
  if (secret.empty()) {
    warn("Enter the team key.");
    co_return;
  }
  const std::string address = at;
  // The page belongs to the hub it was opened for; the key must not go to another one chosen
  // since.
  if (address != account_->hub || !trusted(address)) {
    warn("The hub changed. Reopen this panel.");
    co_return;
  }
  go->disabled = true;
  std::string shown = trimmed(display->text());
  json body = {{"device", account_->device()},
               {"secret", secret},
               {"username", name},
               {"display", shown.empty() ? name : shown}};
  // The key leaves the field once it is in the request body, so it has to be typed again after a
  // refusal.
  key_->set_text("");
  HubReply r = co_await account_->ask("/v1/beta/bot", body, false, address);
  auto* now = account_->box ? dynamic_cast<Button*>(account_->box->find("BotSignIn")) : nullptr;
  // The page may have closed or been rebuilt during the wait. `go` is only compared here and is
  // used again once it is known to be the button still in the box.
  if (now != go || account_->state != "beta") co_return;
  go->disabled = false;
  if (account_->hub != address) {
    warn("The hub changed. Reopen this panel.");
    co_return;
  }
  const int code = r.value("code", 0);
  // Both the token and the account must be present before the reply is kept; a 200 without them
  // ends in the default refusal text.
  if ((code == 200 || code == 201) && r.contains("token") && r.contains("account")) {
    account_->keep(r);
    account_->settled.emit(true);
    co_return;
  }
  warn(bot_refusal(code));
}

void Beta::code_page() {
  // This page replaces the card's content without a show_page() of its own: the wait started by
  // bot_page() goes on and cleans up after it. `at` therefore still holds the hub's address.
  if (key_) key_->set_text("");
  key_ = nullptr;
  warning_ = nullptr;
  account_->state = "approval";
  account_->clear("Vez Odo", "Enter the code from your own Vez Odo tab.");
  account_->box->add_child(Look::label("Browser code", Look::SMALL, Look::SOFT));
  auto f = std::make_unique<TextField>("BrowserCode");
  f->placeholder = "A1B2C3D4";
  f->max_length = CODE_SIZE;
  Look::least(f.get(), 34);
  auto* field = static_cast<TextField*>(account_->box->add_child(std::move(f)));
  Button* check = account_->press("Check code", "main", [] {}, "CheckDev");
  check->disabled = true;
  auto go = [this, field] {
    auto code = typed_code(field->text());
    const std::string address = at;
    if (checking || address != account_->hub || !code) return;
    // The code and address are copied before this signal, since closing the page clears `at`. The
    // signal comes first so that the old page can close while approve() waits for the hub.
    account_->settled.emit(false);
    spawn(approve(address, *code), this);
  };
  check->clicked.connect(go, lifetime());
  // The button is enabled only while the text is a full code. Enter bypasses the button, so the
  // handler tests the code itself.
  field->changed.connect([check](std::string t) { check->disabled = !typed_code(t); }, lifetime());
  field->submitted.connect([go](std::string) { go(); }, lifetime());
  account_->press("Back", "", [this] { account_->settled.emit(false); });
  field->grab_focus();
}

Task<void> Beta::approve(std::string address, std::string code) {
  // Both callers test `checking` before they start this, so it is set here without a test.
  checking = true;
  HubReply me = co_await account_->ask("/v1/me", std::nullopt, true, address);
  checking = false;
  // The previous page may still be closing (its `settled` ran this frame): let it finish.
  co_await tree()->wait(0);
  // If the account card were still visible, available() would fail here and the approval page
  // would not open.
  if (account_->hub != address || !available() || !authorized(me)) co_return;
  spawn(show_page("approval", "Sign in to Vez Odo?",
                  Words::say("Allow only if you opened Vez Odo and this code matches your browser.") + "\n\n" +
                      address),
        this);
  at = address;
  // close_later() compares this with its own copy to tell whether the same code is still on the
  // page.
  shown_code = code;
  auto big = Look::label(code, 32, std::nullopt, 640);
  big->set_name("DevCode");
  big->align = TextLayout::Align::center;
  account_->box->add_child(std::move(big));
  account_->press("Approve sign-in", "main", [this, address, code] { spawn(confirm(address, code), this); },
                  "ApproveDev");
  Button* back = account_->press("Back", "", [this] { account_->settled.emit(false); });
  // Focus starts on Back, not on the button that approves.
  back->grab_focus();
  spawn(close_later(code), this);
}

Task<void> Beta::close_later(std::string code) {
  co_await tree()->wait(APPROVAL_S);
  // Closes the page after APPROVAL_S unless another code has taken its place. A failed confirm()
  // clears `shown_code` but leaves the state, so this comparison keeps the timer from closing the
  // failure page.
  if (account_->state == "approval" && shown_code == code) account_->settled.emit(false);
}

Task<void> Beta::confirm(std::string address, std::string code) {
  auto* go = dynamic_cast<Button*>(account_->box->find("ApproveDev"));
  // A press counts only while the approval page for this hub is open and its button is enabled, so
  // a double click sends one request.
  if (!go || go->disabled || account_->hub != address || account_->state != "approval") co_return;
  go->disabled = true;
  json body = {{"code", code}};
  HubReply r = co_await account_->ask("/v1/beta/confirm", body, true, address);
  auto* now = account_->box ? dynamic_cast<Button*>(account_->box->find("ApproveDev")) : nullptr;
  // If the page closed or was rebuilt during the wait, the reply is ignored and a newer page stays
  // untouched.
  if (now != go || account_->state != "approval") co_return;
  const int status = r.value("code", 0);
  if (status == 200 || status == 204) {
    account_->settled.emit(true);
    co_return;
  }
  shown_code.clear();
  // The content is replaced within the same open page, so the waiting show_page() still does the
  // closing when Back emits `settled`.
  account_->clear("Sign-in failed", "Start a new sign-in from Vez Odo.");
  account_->press("Back", "", [this] { account_->settled.emit(false); });
}

}  // namespace kiv

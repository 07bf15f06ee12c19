/*
 * Builds the profile page from the hub's last reply, kept in `me`. Entering the tree starts
 * load(), which fills `me`; draw() then takes the whole page down and builds it again from there.
 * Buttons either flip `confirming` and redraw, or spawn a coroutine that asks the hub and ends in
 * draw(), load() or the `left` signal. draw() makes a new, hidden warning line, so a message has
 * to be set after it. Account::open() puts the page on the card, and `left` leads to
 * Account::shut().
 */
#include "launch/profile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/look.h"
#include "core/ui.h"
#include "core/words.h"
#include "core/insets.h"
#include "launch/account.h"
#include "launch/proof.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/canvas_item.h"
#include "platform/http.h"
#include "platform/image.h"
#include "platform/json_in.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/color_rect.h"
#include "platform/panel_container.h"
#include "platform/scroll_container.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"

namespace kiv {

using nlohmann::json;

namespace {

// A missing key, a value that is not a string and a `j` that is not an object all give "", so a
// reply of an unexpected shape does not throw here.
std::string text_of(const json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return j.is_object() && it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// 0 stands for a missing or non-integer id; the callers that fetch faces go on only with ids above
// 0.
long long id_of(const json& j, const char* key) { return json_in::integer(j, key).value_or(0); }

std::string trimmed(std::string_view s) {
  auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return "";
  // The second search cannot fail, because the first one has already found a character that is not
  // blank.
  return std::string(s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1));
}

// Wall-clock time, not a steady clock, because it is compared with times that the hub counted from
// 1970.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The face: a round picture (already cut to its circle) when there is one, else the person icon
// on a dark grey disc.
class Face : public Control {
 public:
  explicit Face(float side, std::string name) : Control(std::move(name)) { custom_min_size = {side, side}; }
  Texture picture;
  void draw(CanvasLayer& layer) const override {
    const Vec2 s = size();
    const float side = std::min(s.x, s.y);
    const Vec2 at{(s.x - side) / 2, (s.y - side) / 2};
    if (picture) {
      // The centred square of the picture, which `round` cut to its circle.
      const float p = std::min(picture.size.x, picture.size.y);
      const Rect2 from{(picture.size.x - p) / 2, (picture.size.y - p) / 2, p, p};
      layer.add_texture(Rect2{at, {side, side}}, picture.image, from, {1, 1, 1, 1});
      return;
    }
    layer.add_circle({s.x / 2, s.y / 2}, side / 2, Color{0x3a / 255.0f, 0x3d / 255.0f, 0x46 / 255.0f, 1});
    // The icon grows with the window scale but never beyond the disc, which matters for the small
    // face.
    const float icon = std::min(side, Profile::ICON * Look::win);
    Texture person = Look::icon("person", static_cast<int>(std::lround(icon)));
    if (person)
      layer.add_texture(Rect2{{(s.x - icon) / 2, (s.y - icon) / 2}, {icon, icon}}, person.image,
                        Rect2{{}, person.size}, Look::FAINT);
  }
};

}  // namespace

std::map<long long, Texture>& Profile::faces() {
  static std::map<long long, Texture> cache;
  return cache;
}

std::string Profile::ago(double ms) { return ago(ms, now_ms()); }

// Units are cut, not rounded: 90 seconds are 1 minute and read "just now", 2879 minutes are 47
// hours, and 2880 minutes are the first to read as days, 2 of them. A time in the future gives
// negative minutes and so also reads "just now".
std::string Profile::ago(double ms, double now) {
  // The time comes from the hub: one that no integer holds counts as now, or as long ago.
  const double minutes = std::floor((now - ms) / 60000.0);
  // The clamp comes before the cast because converting a double outside the range of long long is
  // undefined; NaN and infinity become 0.
  const long long m = std::isfinite(minutes) ? static_cast<long long>(std::clamp(minutes, -1e15, 1e15)) : 0;
  if (m < 2) return Words::say("just now");
  if (m < 60) return Words::say("%d min ago", {m});
  if (m < 2880) return Words::say("%d h ago", {m / 60});
  return Words::say("%d days ago", {m / 1440});
}

// A changed name wins over the count of other computers, so at most one line comes back. With
// `before` empty, as on a first link, there is no change to report and the count is looked at.
std::string Profile::link_reason(const std::string& before, const json& result) {
  if (!result.is_object()) return "";
  if (result.value("code", 0) == 200) {
    const std::string now = text_of(result.value("account", json()), "roblox");
    if (!before.empty() && !now.empty() && now != before)
      return Words::say("Roblox says you are @%s, so this is that account now.", {now});
    const json out = result.value("out", json());
    const long long n = json_in::integer(out).value_or(0);
    if (n > 0)
      return Words::say(n == 1 ? "%d other computer had only said this name and cannot use it any more."
                               : "%d other computers had only said this name and cannot use it any more.",
                        {n});
    return "";
  }
  return "";
}

// A row takes 35 with its allowance: 3 entries give 107, shown in full normally but cut to 72 when
// compact; 5 entries give 177 and are cut to 144. Beyond the cut the list scrolls.
float Profile::list_height(std::size_t entries, bool compact) {
  const float rows = (ROW + 5) * static_cast<float>(entries) + 2;
  return std::min(rows, compact ? 72.0f : 144.0f);
}

// The lower bound is applied last and so wins: a page of 900 with `safe` 600 gets 480, but with
// `safe` 200 it gets 100, not 80.
float Profile::scroll_height(float page, float safe) { return std::max(100.0f, std::min(page, safe - 120)); }

// Only the alpha byte changes, and it is scaled rather than set, so parts that were already clear
// stay clear. Run it once per picture: an edge pixel with cover 0.5 goes from 255 to 128, and a
// second run would take it to 64. Images without four channels are left as they are.
void Profile::round(Image& image) {
  if (image.channels != 4 || image.width <= 0 || image.height <= 0) return;
  const float side = static_cast<float>(std::min(image.width, image.height));
  const float cx = image.width / 2.0f, cy = image.height / 2.0f, r = side / 2;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Distances are measured from the pixel's middle, hence the 0.5. With r = 28, a middle 27.5
      // or less from the centre is fully covered, one at 28 is half covered, and one at 28.5 or
      // more is clear.
      const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      // Coverage of the pixel by the disc, over a one-pixel edge.
      const float cover = std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      std::uint8_t& a = image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
      a = static_cast<std::uint8_t>(std::lround(a * cover));
    }
}

Profile::Profile(Account* account) : BoxContainer(true, "Profile"), account_(account) {
  constant_overrides["separation"] = 8;
  custom_min_size = {360, 0};
}

// A node can enter the tree more than once; `loaded_` keeps a later entry from starting a second
// load on top of the page.
void Profile::enter_tree() {
  if (loaded_) return;
  loaded_ = true;
  add_child(Look::label("Loading", Look::BODY, Look::SOFT));
  spawn(load(), this);
}

void Profile::process(double) { trash_.clear(); }

// The controls are only moved to `trash_` here, and process() frees them. `warning` points at one
// of them, so it is reset in the same step.
void Profile::empty_page() {
  while (child_count() > 0) trash_.push_back(remove_child(child(child_count() - 1)));
  warning = nullptr;
}

void Profile::warn(const std::string& text) {
  // Between empty_page() and the next draw() there is no warning line, and a message given then is
  // dropped.
  if (!warning) return;
  warning->text = text;
  warning->set_visible(!text.empty());
}

// Ends in one of three ways: 401 means the stored sign-in no longer counts, so it is removed here
// and `left` closes the card; another failure shows a retry button and leaves `me` untouched; an
// account object replaces `me` and is drawn.
Task<void> Profile::load(std::string reason) {
  HubReply r = co_await account_->ask("/v1/me");
  const int code = r.value("code", 0);
  if (code == 401) {
    account_->forget();
    account_->write();
    left.emit(true);
    co_return;
  }
  // A 200 without an account object is treated as no answer, because draw() and its helpers read
  // the account from `me`.
  if (code != 200 || !r.value("account", json()).is_object()) {
    empty_page();
    add_child(Look::label("The account server does not answer.", Look::BODY, Look::SOFT));
    auto again = Look::button("Try again");
    again->set_name("TryAgain");
    static_cast<Button*>(add_child(std::move(again)))->clicked.connect([this] { spawn(load(), this); }, lifetime());
    co_return;
  }
  me = r;
  // Fresh data closes an open unlink question, so a reload never lands on the confirmation.
  confirming = false;
  draw();
  warn(reason);
}

// Needs a `me` that holds an account. It can be called without asking the hub, as the unlink
// question does, because the page depends only on `me` and `confirming`.
void Profile::draw() {
  empty_page();
  const json& a = me["account"];
  person(a);
  const std::string role = text_of(a, "role");
  if (role == "admin" || role == "owner") admin_card(a);
  roblox_card(a);
  auto line = Look::label("", Look::SMALL, Look::AMBER);
  line->set_name("Wrong");
  // Made empty and hidden on each draw; warn() shows it once it has a text.
  line->wrap = true;
  line->set_visible(false);
  warning = static_cast<Label*>(add_child(std::move(line)));
  devices();
  auto out = Look::button("Sign out", "", "red");
  out->set_name("SignOut");
  static_cast<Button*>(add_child(std::move(out)))->clicked.connect([this] { spawn(sign_out_here(), this); },
                                                                  lifetime());
}

void Profile::person(const json& a) {
  auto* row = add<BoxContainer>(false, "Person");
  row->constant_overrides["separation"] = 12;
  auto* pic = row->add<Face>(FACE, "Face");
  if (long long id = id_of(a, "user_id"); id > 0) spawn(face(id, pic), this);
  auto* col = row->add<BoxContainer>(true, "Who");
  auto name = Look::label(text_of(a, "name"), Look::TITLE, std::nullopt, 680);
  name->set_name("Name");
  name->ellipsis = true;
  // The name is a person's own text, not one of the program's phrases, so it must not go through
  // translation.
  name->auto_translate = false;
  col->add_child(std::move(name));
  const std::string role = text_of(a, "role");
  if (!role.empty() && role != "player") {
    std::string shown = role;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold. Index 0 exists since an empty role was ruled out above.
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    auto l = Look::label(shown, Look::SMALL, Look::SOFT);
    l->set_name("Role");
    col->add_child(std::move(l));
  }
  const std::string roblox = text_of(a, "roblox");
  auto linked = roblox.empty() ? Look::label("No Roblox account", Look::SMALL, Look::AMBER)
                               : Look::label(Words::say("@%s on Roblox", {roblox}), Look::SMALL, Look::SOFT);
  linked->set_name("Linked");
  linked->auto_translate = false;
  col->add_child(std::move(linked));
}

void Profile::admin_card(const json& a) {
  auto* card = add<BoxContainer>(true, "AdminCard");
  auto* top = card->add<BoxContainer>(false, "Top");
  auto* words = top->add<BoxContainer>(true, "Words");
  words->expand_h = true;
  words->add_child(Look::label("Kiv admin", Look::BODY, std::nullopt, 620));
  // Comparing a json value with true makes a missing or non-boolean field count as off, where a
  // typed read could throw.
  const bool on = a.value("admin_on", json()) == true;
  words->add_child(Look::label(on ? "You have admin rights in the games." : "You play like everybody else.",
                               Look::SMALL, Look::SOFT));
  auto sw = Look::button(on ? "On" : "Off");
  sw->set_name("AdminSwitch");
  // `on` is captured as it was drawn, so the click asks for the opposite of what the switch shows.
  // The redraw after the reply makes a new button with the new value.
  static_cast<Button*>(top->add_child(std::move(sw)))
      ->clicked.connect([this, on] { spawn(play(json{{"admin", !on}}), this); }, lifetime());
  // An object here means somebody is being played as, and the card offers the way back; anything
  // else brings up the name field instead.
  const json plays = a.value("plays", json());
  if (plays.is_object()) {
    auto* row = card->add<BoxContainer>(false, "Plays");
    auto* small = row->add<Face>(AS_FACE, "AsFace");
    if (long long id = id_of(plays, "user_id"); id > 0) spawn(face(id, small), this);
    auto as = Look::label(Words::say("You play as @%s", {text_of(plays, "name")}), Look::BODY);
    as->set_name("PlaysAs");
    as->ellipsis = true;
    as->auto_translate = false;
    row->add_child(std::move(as));
    card->add_child(Look::label("With their look and progress. Nothing is saved for them.", Look::SMALL, Look::SOFT));
    auto self = Look::button("Be yourself");
    self->set_name("BeYourself");
    // JSON null in "as" is the counterpart of the name that the other branch sends in the same
    // field.
    static_cast<Button*>(card->add_child(std::move(self)))
        ->clicked.connect([this] { spawn(play(json{{"as", nullptr}}), this); }, lifetime());
  } else {
    card->add_child(Look::label("Play as somebody else", Look::BODY));
    auto f = std::make_unique<TextField>("PlayAs");
    f->placeholder = "Roblox name or id";
    f->max_length = PLAY_AS_MOST;
    auto* field = static_cast<TextField*>(card->add_child(std::move(f)));
    auto go = Look::button("Play as them");
    go->set_name("PlayAsGo");
    // Shared by the button and by submitting the field, so both trim in the same way and neither
    // sends a blank name.
    auto send = [this, field] {
      const std::string who = trimmed(field->text());
      if (!who.empty()) spawn(play(json{{"as", who}}), this);
    };
    static_cast<Button*>(card->add_child(std::move(go)))->clicked.connect(send, lifetime());
    field->submitted.connect([send](std::string) { send(); }, lifetime());
  }
}

// Shows one of three states: the unlink question, linked, or not linked. `confirming` counts only
// while the account is proved, so the question cannot appear for an account without a confirmed
// link. Opening and cancelling the question redraw without a request; only "Unlink" inside it asks
// the hub.
void Profile::roblox_card(const json& a) {
  auto* card = add<BoxContainer>(true, "RobloxCard");
  const bool proved = a.value("proved", json()) == true;
  if (proved && confirming) {
    auto l = Look::label(
        "Without a Roblox account you cannot play. Your account here waits until you link the same one again.",
        Look::BODY);
    l->wrap = true;
    card->add_child(std::move(l));
    auto* row = card->add<BoxContainer>(false, "Row");
    auto cancel = Look::button("Cancel");
    static_cast<Button*>(row->add_child(std::move(cancel)))->clicked.connect([this] {
      confirming = false;
      draw();
    }, lifetime());
    auto yes = Look::button("Unlink", "", "red");
    yes->set_name("UnlinkYes");
    static_cast<Button*>(row->add_child(std::move(yes)))->clicked.connect([this] { spawn(unlink(), this); },
                                                                         lifetime());
  } else if (proved) {
    card->add_child(Look::label("Linked with Roblox", Look::BODY, std::nullopt, 620));
    card->add_child(Look::label("Roblox has confirmed that this is you.", Look::SMALL, Look::SOFT));
    auto b = Look::button("Unlink");
    b->set_name("Unlink");
    static_cast<Button*>(card->add_child(std::move(b)))->clicked.connect([this] {
      confirming = true;
      draw();
    }, lifetime());
  } else {
    card->add_child(Look::label("Not linked with Roblox", Look::BODY, std::nullopt, 620));
    // A name can be present without proof. It is then shown as unconfirmed, and the link button is
    // offered in both cases if `proves` is set.
    const std::string roblox = text_of(a, "roblox");
    auto l = roblox.empty() ? Look::label("Without a Roblox account you cannot play.", Look::SMALL, Look::SOFT)
                            : Look::label(Words::say("Roblox has not confirmed @%s yet.", {roblox}), Look::SMALL,
                                          Look::SOFT);
    l->wrap = true;
    card->add_child(std::move(l));
    if (account_->proves) {
      auto b = Look::button("Link with Roblox", "", "main");
      b->set_name("LinkRoblox");
      static_cast<Button*>(card->add_child(std::move(b)))->clicked.connect([this] { spawn(link(), this); },
                                                                          lifetime());
    }
  }
}

void Profile::devices() {
  add_child(Look::label("Signed in on", Look::SMALL, Look::SOFT));
  const json sessions = me.value("sessions", json());
  std::size_t entries = 0;
  // Counts with the same test as the loop that builds the rows, so the window's height fits the
  // rows really made. Without a list the count stays 0 and an empty frame is shown.
  if (sessions.is_array())
    for (const json& s : sessions) entries += s.is_object() ? 1 : 0;
  // The framed list in its own window, so that many sign-ins do not push "Sign out" away.
  auto* window = add<ScrollContainer>("DeviceScroll");
  window->follow_focus = true;
  window->custom_min_size = {0, list_height(entries, Insets::compact())};
  auto* frame = window->add<PanelContainer>("Frame");
  frame->style_overrides["panel"] = Look::box(Look::on(0.05f), Look::R_CARD, 10, 0);
  auto* list = frame->add<BoxContainer>(true, "Devices");
  list->constant_overrides["separation"] = 0;
  if (!sessions.is_array()) return;
  for (const json& s : sessions) {
    if (!s.is_object()) continue;
    // The line goes before a row, not after it, so there is none above the first or below the
    // last, even when entries are skipped.
    if (list->child_count() > 0) {
      auto* rule = list->add<ColorRect>(Look::LINE, "Rule");
      rule->custom_min_size = {0, 1};
    }
    auto* row = list->add<BoxContainer>(false, "Device");
    row->custom_min_size = {0, ROW};
    const bool current = s.value("current", json()) == true;
    const std::string name = text_of(s, "device_name");
    // Indexing a const json needs the key to exist; the is_number() test before it makes sure of
    // that.
    const double used = s.value("used", json()).is_number() ? s["used"].get<double>() : 0;
    auto what = Look::label(current ? name : Words::say("%s, %s", {name, ago(used)}), Look::BODY);
    what->expand_h = true;
    what->auto_translate = false;
    what->set_name("What");
    row->add_child(std::move(what));
    // The session in use has no button in its row; it is ended by the page's own "Sign out", which
    // also forgets the stored account.
    if (current) {
      row->add_child(Look::label("This computer", Look::SMALL, Look::SOFT));
      continue;
    }
    const long long id = id_of(s, "id");
    auto b = Look::button("Sign out");
    b->set_name("SignOut" + std::to_string(id));
    Look::least(b.get(), 26, 60);
    auto* raw = static_cast<Button*>(row->add_child(std::move(b)));
    raw->clicked.connect([this, raw, id] {
      // Disabled before the request starts, so a second click cannot send it twice. The reload in
      // sign_out() then replaces the row.
      raw->disabled = true;
      spawn(sign_out(id), this);
    }, lifetime());
  }
}

// Only an accepted change with an account object replaces the account in `me`. Otherwise the page
// is drawn from the unchanged `me`, which puts the controls back to the last known state, and the
// hub's refusal is shown.
Task<void> Profile::play(json change) {
  warn("");
  HubReply r = co_await account_->ask("/v1/play", change);
  if (!inside_tree()) co_return;
  if (r.value("code", 0) == 200 && r.value("account", json()).is_object()) {
    me["account"] = r["account"];
    account_->read();
    account_->note_(r["account"]);
    account_->write();
    draw();
    Main* m = account_->main();
    // Comes after draw(), which has just replaced the warning line.
    if (m && m->hello) warn(Words::say("This counts from your next join on."));
    co_return;
  }
  draw();
  warn(account_->said(r));
}

Task<void> Profile::link() {
  // Taken before the sign-in, since link_reason() compares it with the new name and load() will
  // overwrite `me`.
  const std::string before = text_of(me.value("account", json()), "roblox");
  empty_page();
  auto title = Look::label("Link with Roblox", Look::TITLE, std::nullopt, 680);
  title->set_name("LinkTitle");
  add_child(std::move(title));
  auto* panel = add<Proof>(account_);
  // Waits here until the panel reports its one result, be it success, an error or a cancel. They
  // all end in load(), which brings the page back; a cancel adds no message.
  auto [result] = co_await panel->over.next();
  if (!inside_tree()) co_return;
  std::string reason;
  if (result.value("code", 0) == 200) {
    account_->keep(result);
    reason = link_reason(before, result);
  } else if (result.value("error", json()) != "cancelled") {
    reason = account_->said(result);
  }
  co_await load(reason);
}

Task<void> Profile::unlink() {
  // An explicit empty object, because a default-made json would be sent as null.
  json body = json::object();
  HubReply r = co_await account_->ask("/v1/unlink", body);
  // "gone" means that there is no account left to show, so the stored one is dropped and the card
  // closes. Any other reply reloads the page, which also closes the question.
  if (r.value("gone", json()) == true) {
    account_->forget();
    account_->write();
    left.emit(true);
    co_return;
  }
  if (inside_tree()) co_await load();
}

Task<void> Profile::sign_out(long long session) {
  json body = {{"session", session}};
  // The reply is not looked at: the reload shows whether the session is still in the list.
  co_await account_->ask("/v1/signout", body);
  if (inside_tree()) co_await load();
}

// Forgets the account on this device whatever the hub replies, so signing out also works here
// while the hub is out of reach.
Task<void> Profile::sign_out_here() {
  json body = json::object();
  co_await account_->ask("/v1/signout", body);
  account_->forget();
  account_->write();
  left.emit(true);
}

Task<void> Profile::face(long long user_id, Control* into) {
  // `into` has to be a Face; the header knows only Control because Face is local to this source.
  auto* pic = static_cast<Face*>(into);
  auto& cache = faces();
  // A cached face is set without a request, so a redraw does not download it again. Failures are
  // not cached, and a later draw tries once more.
  if (auto it = cache.find(user_id); it != cache.end()) {
    pic->picture = it->second;
    co_return;
  }
  const std::string hub = account_->hub;
  account_->read();
  const std::string token = account_->cfg.get(hub, "token", "");
  if (hub.empty() || token.empty() || !Account::token_safe(hub)) co_return;
  HttpRequest req;
  req.url = hub + "/v1/face/" + std::to_string(user_id);
  req.headers = {{"Authorization", "Bearer " + token}};
  req.timeout_ms = 20000;
  // The token goes to the hub only: a redirect is not followed.
  req.follow_redirects = false;
  req.max_bytes = FACE_MOST;
  HttpResponse res = co_await Http::request(std::move(req));
  if (!inside_tree() || res.status != 200) co_return;
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length is tested first, since memcmp would otherwise read past the end of a short body.
  if (res.body.size() < 8 || std::memcmp(res.body.data(), kPng, 8) != 0) co_return;
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(res.body.data()), res.body.size());
  // Four channels are asked for because round() leaves an image without an alpha channel uncut.
  auto image = ImageCodec::decode(bytes, 4);
  if (!image || image->width > FACE_SIDE || image->height > FACE_SIDE) co_return;
  // Cut before it is stored, so the cache holds finished pictures and none is cut twice.
  round(*image);
  Texture t;
  t.size = {static_cast<float>(image->width), static_cast<float>(image->height)};
  t.image = std::make_shared<const Image>(std::move(*image));
  cache[user_id] = t;
  pic->picture = t;
}

// ---------------------------------------------------------------------------------------------
// The account card's profile state

Task<void> Account::open(std::string address) {
  // Without `hello`, the hub and kind of an earlier opening are dropped, so that they are found
  // again for the address given now. With it they are kept.
  if (!main_ || !main_->hello) {
    hub.clear();
    kind.clear();
  }
  state = "page";
  show_card(true);
  clear("Profile");
  read();
  if (hub.empty()) hub = cfg.get("servers", clean(address), "");
  if (kind.empty() && !hub.empty()) co_await learn();
  // shut() may have cleared `state` while learn() was waiting; building the page then would fill a
  // card that is already closed.
  if (state != "page") co_return;
  // The page scrolls in its own window, which the card's layout keeps within the screen.
  auto* scroll = box->add<ScrollContainer>("ProfileScroll");
  scroll->follow_focus = true;
  auto* page = scroll->add<Profile>(this);
  page->left.connect([this](bool) { shut(); }, lifetime());
  Button* back = press("Back", "", [this] { shut(); });
  Look::bare(back, Look::BODY);
  back->grab_focus();
}

// Clearing `state` is also what stops an open() that is still waiting.
void Account::shut() {
  state.clear();
  show_card(false);
  if (main_ && main_->ui && !main_->hello) main_->ui->idle();
}

}  // namespace kiv

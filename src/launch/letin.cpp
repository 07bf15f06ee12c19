/*
 * Asks this player whether another device may play as them and returns the answer to the hub that
 * asked. tick runs each frame: it times the hold on the yes button and starts a poll when the
 * countdown ends. poll passes the first question to show, which builds the panel once and refills
 * it for a new number, or calls hide. A click goes through answer to send, and shown_no links
 * them: show compares it to spot a repeat, answer sends it.
 */
#include "launch/letin.h"

#include <algorithm>
#include <cctype>

#include "core/glass.h"
#include "core/look.h"
#include "core/ui.h"
#include "core/words.h"
#include "launch/account.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/engine.h"
#include "platform/label.h"
#include "platform/panel_container.h"
#include "platform/window.h"

namespace kiv {

using nlohmann::json;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

LetIn::LetIn(Account* account) : account_(account) { set_name("LetInDoor"); }

std::string LetIn::system_name(std::string_view p) {
  if (p == "windows") return "Windows";
  if (p == "macos") return "Mac";
  if (p == "linux") return "Linux";
  if (p == "android") return "Android";
  if (p == "ios") return "iOS";
  return "";
}

std::string LetIn::plain(std::string_view name) {
  std::string out;
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  if (out.size() > NAME_MOST) {
    // Byte 48 is the first one to drop. The cut steps back while it falls on a UTF-8 continuation
    // byte: with a three-byte character at bytes 47 to 49 it moves to 47, so the whole character
    // goes and 47 bytes stay.
    std::size_t cut = NAME_MOST;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// The system is added only when the name lacks it, ignoring case: "Desk-7" with "windows" becomes
// "Desk-7 (Windows)", while "MacBook" with "macos" stays as it is.
std::string LetIn::question(std::string_view device, std::string_view platform) {
  std::string name = plain(device);
  const std::string system = system_name(platform);
  if (!system.empty() && lower(name).find(lower(system)) == std::string::npos) name += " (" + system + ")";
  return Words::say("%s wants to play as you", {name});
}

// The account's own hub comes first; without one, the server option is cleaned and looked up under
// "servers" in the settings. An empty result makes tick hide the prompt instead of polling.
std::string LetIn::hub_address() {
  if (!account_->hub.empty()) return account_->hub;
  Main* m = account_->main();
  if (!m) return "";
  auto it = m->opt.find("server");
  if (it == m->opt.end()) return "";
  return account_->cfg.get("servers", Account::clean(it->second), "");
}

void LetIn::tick(double dt) {
  if (panel && panel->visible()) {
    held += dt;
    // The test of no keeps an answered prompt from getting its yes button back, since answer
    // disables both.
    if (yes && yes->disabled && no && !no->disabled && held >= HOLD_S) yes->disabled = false;
  }
  next -= dt;
  // The countdown runs on during a poll, so a poll that outlasts EVERY is followed by the next one
  // on the first tick after it ends.
  if (next > 0 || polling) return;
  next = EVERY;
  const std::string hub = hub_address();
  const bool other_page = account_->visible() && account_->state != "page";
  if (hub.empty() || account_->cfg.get(hub, "token", "").empty() || other_page) {
    hide();
    return;
  }
  spawn(poll(hub), this);
}

// hub is taken by value because the coroutine outlives the call in tick, whose local string is
// gone by the time the reply arrives.
Task<void> LetIn::poll(std::string hub) {
  polling = true;
  HubReply r = co_await account_->ask("/v1/asks", std::nullopt, true, hub);
  polling = false;
  const json asks = r.value("asks", json());
  if (r.value("code", 0) == 200 && asks.is_array() && !asks.empty() && asks[0].is_object()) {
    answered_at_ = hub;
    show(asks[0]);
  } else {
    hide();
  }
}

void LetIn::hide() {
  if (panel) panel->set_visible(false);
  shown_no = 0;
}

void LetIn::show(const json& ask) {
  const json n = ask.value("no", json());
  if (!n.is_number_integer()) {
    hide();
    return;
  }
  const long long number = n.get<long long>();
  // A repeat leaves the panel alone; refilling it would restart held and disable yes at each poll,
  // and would bring an answered question back.
  if (number == shown_no) return;
  Main* m = account_->main();
  if (!panel) {
    if (!m || !m->ui) return;
    panel = m->ui->add<PanelContainer>("LetIn");
    panel->style_overrides["panel"] = Look::box({1, 1, 1, 0}, Look::R_PANEL, 20, 16);
    Glass::put(panel, Look::R_PANEL, 0.42f);
    panel->anchors = {0.5f, 0, 0.5f, 0};
    auto* column = panel->add<BoxContainer>(true, "Column");
    column->constant_overrides["separation"] = 8;
    column->custom_min_size = {380, 0};
    auto line = Look::label("", Look::LARGE, std::nullopt, 620);
    line->set_name("Wants");
    line->wrap = true;
    wants = static_cast<Label*>(column->add_child(std::move(line)));
    auto note = Look::label("Only say yes if this is your own computer: it can then do everything you can.",
                            Look::SMALL, Look::SOFT);
    note->wrap = true;
    column->add_child(std::move(note));
    auto* row = column->add<BoxContainer>(false, "Row");
    for (bool ok : {false, true}) {
      auto b = Look::button(ok ? "Let it in" : "No", "", ok ? "main" : "");
      b->set_name(ok ? "LetInYes" : "LetInNo");
      b->expand_h = true;
      b->focusable = false;
      Look::least(b.get(), 30);
      auto* raw = static_cast<Button*>(row->add_child(std::move(b)));
      raw->clicked.connect([this, ok] { answer(ok); }, lifetime());
      (ok ? yes : no) = raw;
    }
  }
  shown_no = number;
  const json device = ask.value("device", json()), platform = ask.value("platform", json());
  wants->text = question(device.is_string() ? device.get<std::string>() : "",
                         platform.is_string() ? platform.get<std::string>() : "");
  no->disabled = false;
  yes->disabled = true;  // until the prompt has shown for a moment
  held = 0;
  if (panel->parent()) panel->parent()->move_child(panel, panel->parent()->child_count() - 1);
  panel->custom_min_size = {};
  const float w = panel->min_size().x;
  panel->offsets = {-w / 2, 70, w / 2, 70};
  panel->set_visible(true);
  if (Window* win = Engine::window()) win->flash();
}

void LetIn::answer(bool ok) {
  if (!panel || !panel->visible() || shown_no == 0 || (ok && yes->disabled) || no->disabled) return;
  // Both buttons go off before the request starts, so a second click fails the check above and
  // does not send another answer.
  no->disabled = true;
  yes->disabled = true;
  spawn(send(answered_at_, shown_no, ok), this);
}

Task<void> LetIn::send(std::string hub, long long number, bool ok) {
  json body = {{"no", number}, {"ok", ok}};
  co_await account_->ask("/v1/asks", body, true, hub);
  if (panel) panel->set_visible(false);
  next = AFTER;
}

}  // namespace kiv

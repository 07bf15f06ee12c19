// The sign-in pages on the account card and their state machine: the device code ("ask",
// "code"), the claim with its wait ("claim", "wait"), the Roblox-only page ("verified") and the
// Roblox sign-in panel ("proof"). Every poll loop belongs to one ticket and one state; a new
// ticket, another state or a settled sign-in ends it at its next wake-up, and a late reply is
// dropped, also when it carries a token.
#include <algorithm>
#include <cmath>

#include "core/look.h"
#include "core/ui.h"
#include "core/words.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "launch/beta.h"
#include "launch/letin.h"
#include "launch/proof.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/clipboard.h"
#include "platform/engine.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/opener.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "platform/window.h"

namespace kiv {

using nlohmann::json;

namespace {

std::string trimmed(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// A missing or non-string id gives "". The poll loops compare this with the id they were started
// with, so resetting `begun` or `asked` to null also ends a loop that has a real id.
std::string id_of(const json& j) {
  return j.is_object() && j.contains(std::string("id")) && j["id"].is_string() ? j["id"].get<std::string>()
                                                                               : "";
}

// Opens a link from the hub, but only an https one (or plain http to this computer).
void open_link(const std::string& url, bool driven) {
  // `driven` is true when the "control" option is set; then the browser stays closed without a
  // warning.
  if (driven || url.empty()) return;
  if (!Account::openable(url)) {
    log::warning("ACCOUNT a link from the hub is not https; it is not opened");
    return;
  }
  Opener::open(url);
}

}  // namespace

double Account::clamp_every(const json& every) {
  double ms = every.is_number() ? every.get<double>() : POLL_MIN_MS;
  // This test has to precede the clamp, because std::clamp hands a NaN back unchanged and the poll
  // loop would then wait for NaN seconds.
  if (!std::isfinite(ms)) ms = POLL_MIN_MS;
  return std::clamp(ms, POLL_MIN_MS, POLL_MAX_MS);
}

// The account card and the launcher's own card take turns: showing one hides the other. The start
// screen is made visible along with the account card but is not hidden with it.
void Account::show_card(bool on) {
  set_visible(on);
  if (main_ && main_->ui) {
    if (on && main_->ui->start) main_->ui->start->set_visible(true);
    if (main_->ui->card) main_->ui->card->set_visible(!on);
    // What the card does may change the account (a sign-in, a sign-out, another person to play
    // as): the admin entries go and are asked for again once the front page refreshes.
    if (main_->ui->start) main_->ui->start->hide_portal();
  }
}

Task<bool> Account::sign_in(std::string why) {
  // 1 and 2. The hub's kind decides the first page.
  if (kind.empty()) co_await learn();
  if (kind == "claim" || kind == "verified")
    claim_page(why);
  else
    ask_page(why);
  // 3 and 4.
  show_card(true);
  // Sleeps here while the pages replace one another. Their Back buttons emit false; a finished
  // claim, poll or Roblox sign-in emits true, and that value is the result of the whole call.
  auto [ok] = co_await settled.next();
  // An empty state matches no page, so a poll loop or a request still under way gives up at its
  // next state check.
  state.clear();
  show_card(false);
  co_return ok;
}

// Empties the page for the next one. The name fields move into roblox_kept_ and mine_kept_ first,
// which keeps the typed text and keeps the raw pointers `roblox` and `mine` valid while the fields
// are off the page.
void Account::clear(const std::string& title, const std::string& text) {
  // The two name fields leave the column unharmed; everything else goes.
  if (roblox && roblox->parent())
    roblox_kept_.reset(static_cast<TextField*>(roblox->parent()->remove_child(roblox).release()));
  if (mine && mine->parent())
    mine_kept_.reset(static_cast<TextField*>(mine->parent()->remove_child(mine).release()));
  // A page is often cleared from a click of one of its own buttons: the old controls live on
  // until the next frame, so the click handler never runs in a freed button.
  while (box->child_count() > 0) trash_.push_back(box->remove_child(box->child(box->child_count() - 1)));
  // These point at controls that have just gone to the trash and are freed on the next frame. With
  // `count` null, process() leaves the countdown alone; with `proof` null, run_proof() sees that
  // its panel is gone.
  wrong = nullptr;
  count = nullptr;
  proof = nullptr;
  auto t = Look::label(title, Look::TITLE, std::nullopt, 680);
  t->set_name("Title");
  box->add_child(std::move(t));
  if (!text.empty()) {
    auto body = Look::label(text, Look::BODY, Look::SOFT);
    body->set_name("Body");
    body->wrap = true;
    body->custom_min_size = {320, 0};
    box->add_child(std::move(body));
  }
}

Button* Account::press(const std::string& text, std::string_view look, std::function<void()> action,
                       std::string id) {
  auto b = Look::button(text, "", look);
  // Without an id the button is named after its text minus the spaces, so "Back" is found as
  // "Back". Buttons that are looked up under another name, such as "SignIn" and "Claim", pass an
  // id that does not change with the text.
  if (id.empty())
    for (char c : text)
      if (c != ' ') id += c;
  b->set_name(id);
  Look::least(b.get(), 30);
  auto* raw = static_cast<Button*>(box->add_child(std::move(b)));
  raw->clicked.connect(std::move(action), lifetime());
  return raw;
}

json Account::info() const {
  // An open Roblox panel's link wins over that of a device code ticket.
  std::string url = proof ? proof->url() : begun.is_object() ? begun.value(std::string("url"), "") : "";
  std::string code;
  if (begun.is_object() && begun.contains(std::string("show")) && begun["show"].is_string())
    code = begun["show"].get<std::string>();
  return {{"state", state},
          {"hub", hub},
          {"url", url},
          {"code", code},
          {"known", cfg.get(hub, "name", "")},
          {"wrong", state == "claim" && wrong ? wrong->text : ""}};
}

void Account::process(double dt) {
  trash_.clear();
  if (door) door->tick(dt);
  if (state != "code" && state != "wait") return;
  // Each waiting page has its own ticket: `begun` for the device code, `asked` for the claim.
  const json& t = state == "code" ? begun : asked;
  if (!count || !t.is_object() || !t.contains(std::string("until"))) return;
  // The hub's time: a value no count of seconds holds shows as the longest wait, never a cast.
  const json& until = t["until"];
  // `until` was written by start_code() or wait_page() from Main::ms(), the same clock as here, so
  // the countdown does not depend on the hub's clock. With 125000 ms left, s is 125 and the label
  // reads 2:05.
  const double rest = std::max(0.0, (until.is_number() ? until.get<double>() : 0.0) - Main::ms());
  const long long s = static_cast<long long>(std::min(rest / 1000, 1e9));
  count->text = Words::say("Valid for %d:%02d", {s / 60, s % 60});
}

// ---------------------------------------------------------------------------------------------
// Device code

void Account::ask_page(std::string why) {
  // Leaving "code" for "ask" is also how Cancel works: poll_code() notices the changed state and
  // returns.
  state = "ask";
  // One sentence with the site in its place, so that a language may put it where it belongs.
  std::string text =
      !why.empty()
          ? why
          : Words::say("Kiv uses your %s account. Your browser opens: say yes there, then come back.",
                       {site});
  clear("Sign in", text);
  Button* go = press(
      "Sign in", "main", [this] { spawn(start_code(), this); }, "SignIn");
  go->grab_focus();
  press("Back", "", [this] { settled.emit(false); });
}

// Asks the hub for a device code ticket, shows the code and starts poll_code(). The disabled
// button guards against a second click while the request runs; a refusal rebuilds the page through
// ask_page(), which brings a fresh, enabled button.
Task<void> Account::start_code() {
  auto* go = dynamic_cast<Button*>(box->find("SignIn"));
  if (state != "ask" || !go || go->disabled) co_return;
  go->disabled = true;
  read();
  json body = {{"device", device()}, {"name", opt("name")}};
  HubReply r = co_await ask("/v1/signin", body, false);
  // The page may have changed during the request, for example through Back; the reply is then
  // dropped.
  if (state != "ask") co_return;
  if (r.value(std::string("code"), 0) != 201) {
    ask_page(Words::say(word(r.value(std::string("error"), ""))) + ".");
    co_return;
  }
  begun = r;
  // Replaces any "until" in the reply with a deadline on the local clock, which process() and
  // poll_code() compare with Main::ms().
  begun["until"] = Main::ms() + TICKET_MS;
  state = "code";
  clear("Check the code", "Your browser must show the same code. Say yes there only if it does.");
  auto* well = box->add<PanelContainer>("Well");
  well->style_overrides["panel"] = Look::box(Look::WELL);
  // A reply without a text in "show" gives an empty code label instead of an exception from get().
  auto code = Look::label(
      r.contains(std::string("show")) && r["show"].is_string() ? r["show"].get<std::string>() : "", 34,
      std::nullopt, 640);
  code->set_name("Code");
  code->align = TextLayout::Align::center;
  code->font_override = Look::font(640, true, true);
  well->add_child(std::move(code));
  auto line = Look::label("", Look::SMALL, Look::FAINT);
  line->set_name("Count");
  line->align = TextLayout::Align::center;
  count = static_cast<Label*>(box->add_child(std::move(line)));
  std::string url = r.value(std::string("url"), "");
  bool driven = !opt("control").empty();
  // A click opens the link even when the automatic opening below is held back by the "control"
  // option, hence the fixed false.
  press(
      "Open the browser again", "", [url] { open_link(url, false); }, "OpenAgain");
  auto* row = box->add<BoxContainer>(false, "Row");
  for (int i = 0; i < 2; ++i) {
    std::string text = i == 0 ? "Copy the link" : "Cancel";
    std::string name = i == 0 ? "CopyLink" : "Cancel";
    auto b = Look::button(text);
    b->set_name(name);
    b->expand_h = true;
    Look::least(b.get(), 30);
    auto* raw = static_cast<Button*>(row->add_child(std::move(b)));
    if (name == "Cancel")
      raw->clicked.connect([this] { ask_page(""); }, lifetime());
    else
      raw->clicked.connect([url] { Clipboard::set(url); }, lifetime());
  }
  open_link(url, driven);
  // Started last, because the loop's checks need the state "code" and the new `begun`.
  spawn(poll_code(id_of(begun), clamp_every(r.value(std::string("every"), json()))), this);
}

// Polls one ticket until the hub decides, the time runs out or the page moves on. The first poll
// comes one interval after the start; `every` is in milliseconds, while wait() is given seconds.
Task<void> Account::poll_code(std::string id, double every) {
  for (;;) {
    co_await tree()->wait(every / 1000.0);
    if (state != "code" || id_of(begun) != id) co_return;
    // The hub should end the ticket with 410; a hub that never does (or never answers) must not
    // keep this loop alive for good.
    if (Main::ms() > begun.value(std::string("until"), 0.0) + POLL_GRACE_MS) {
      begun = json();
      ask_page("The code has run out.");
      co_return;
    }
    json poll = {{"id", id}};
    HubReply r = co_await ask("/v1/signin/poll", poll, false);
    // Checked again because the request also suspends. The state alone is not enough: after Cancel
    // and a new sign-in it is "code" once more, but `begun` holds another id.
    if (state != "code" || id_of(begun) != id) co_return;
    int code = r.value(std::string("code"), 0);
    if (code == 200) {
      begun = json();
      // The reply is handed to keep() before `settled` wakes sign_in(), whose caller goes on from
      // there.
      keep(r);
      settled.emit(true);
      if (Window* w = Engine::window()) w->raise();
      co_return;
    }
    // These two codes are final. Any other code, including the 0 used when the reply has none,
    // leads to another round until the deadline above.
    if (code == 403 || code == 410) {
      begun = json();
      ask_page(code == 403 ? "You said no in the browser." : "The code has run out.");
      co_return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Claim and its wait

void Account::claim_page(std::string why) {
  state = "claim";
  clear("Who are you?");
  // The fields are built once. On later visits clear() has already put them back into the kept
  // pointers, so their text and their Enter handlers are still there.
  if (!roblox_kept_ && !roblox) {
    roblox_kept_ = std::make_unique<TextField>("RobloxName");
    roblox_kept_->placeholder = "As on your Roblox profile";
    roblox_kept_->max_length = 20;
    roblox_kept_->submitted.connect([this](std::string) { spawn(claim(), this); }, lifetime());
    roblox = roblox_kept_.get();
    mine_kept_ = std::make_unique<TextField>("YourName");
    mine_kept_->placeholder = "Any name";
    mine_kept_->max_length = 20;
    mine_kept_->submitted.connect([this](std::string) { spawn(claim(), this); }, lifetime());
    mine = mine_kept_.get();
  }
  // The saved name fills an empty field only, so a name typed earlier stays.
  if (mine->text().empty()) mine->set_text(opt("name"));

  if (kind == "verified") {
    // With this state claim() refuses to run. The name fields are not added to this page and stay
    // owned by the kept pointers.
    state = "verified";
    auto notice =
        Look::label("For beta approval, Kiv shares your device ID, OS, CPU, GPU and RAM with admins.",
                    Look::SMALL, Look::SOFT);
    notice->wrap = true;
    notice->custom_min_size = {320, 0};
    box->add_child(std::move(notice));
    if (!why.empty()) {
      auto w = Look::label(why, Look::SMALL, Look::AMBER);
      w->set_name("Wrong");
      w->wrap = true;
      w->custom_min_size = {320, 0};
      wrong = static_cast<Label*>(box->add_child(std::move(w)));
    }
    press(
        "Sign in with Roblox", "main", [this] { proof_page(); }, "RobloxSignIn");
    press("Back", "", [this] { settled.emit(false); });
    return;
  }

  if (proves)
    press(
        "Sign in with Roblox", "main", [this] { proof_page(); }, "RobloxSignIn");
  box->add_child(Look::label("Your Roblox name", Look::SMALL, Look::SOFT));
  // Ownership passes to the page here, but the object stays the same, so `roblox` remains valid
  // for claim() and wait_text(). clear() takes it back.
  box->add_child(std::move(roblox_kept_));
  box->add_child(Look::label("What people call you here", Look::SMALL, Look::SOFT));
  box->add_child(std::move(mine_kept_));
  auto w = Look::label(why, Look::SMALL, Look::AMBER);
  w->set_name("Wrong");
  w->wrap = true;
  w->custom_min_size = {320, 0};
  // Added even without a message, but hidden, so that claim() can show an error later without
  // rebuilding the page.
  w->set_visible(!why.empty());
  wrong = static_cast<Label*>(box->add_child(std::move(w)));
  // While the start screen is at a loading step (at >= 0), the button says "Play"; its id stays
  // "Claim", which is what claim() looks for.
  bool loading = main_ && main_->ui && main_->ui->start && main_->ui->start->at >= 0;
  press(
      loading ? "Play" : "Sign in", proves ? "" : "main", [this] { spawn(claim(), this); }, "Claim");
  press("Back", "", [this] { settled.emit(false); });
  roblox->grab_focus();
}

// Reached from the button and from Enter in either name field. The disabled button serves as the
// lock for all three, so one request runs at a time on this page.
Task<void> Account::claim() {
  auto* go = dynamic_cast<Button*>(box->find("Claim"));
  if (state != "claim" || !go || go->disabled) co_return;
  go->disabled = true;
  read();
  json body = {{"device", device()}, {"name", trimmed(mine->text())}, {"roblox", trimmed(roblox->text())}};
  HubReply r = co_await ask("/v1/claim", body, false);
  if (state != "claim") co_return;
  if (r.value(std::string("code"), 0) == 201) {
    keep(r);
    settled.emit(true);
    co_return;
  }
  // A non-empty "ask" object means the claim needs a yes from elsewhere; its id and poll interval
  // go to the wait page.
  if (auto a = r.find(std::string("ask")); a != r.end() && a->is_object() && !a->empty()) {
    wait_page(*a);
    co_return;
  }
  if (r.value(std::string("code"), 0) == 403 && r.value(std::string("error"), json()) == "not_invited") {
    if (beta) beta->denied(r, true);
    co_return;
  }
  // Looked up again by name because the page may have been rebuilt during the request, which would
  // leave `go` pointing at an old button.
  if (auto* again_go = dynamic_cast<Button*>(box->find("Claim"))) again_go->disabled = false;
  if (wrong) {
    wrong->text = said(r);
    wrong->set_visible(true);
  }
  roblox->grab_focus();
  roblox->set_caret(roblox->text().size());
}

void Account::wait_page(json a) {
  asked = a;
  // The deadline is set on the local clock, as for the device code.
  asked["until"] = Main::ms() + TICKET_MS;
  state = "wait";
  seen = false;
  clear("Say yes on your other computer");
  auto where = Look::label("", Look::BODY, Look::SOFT);
  where->set_name("Where");
  where->wrap = true;
  where->custom_min_size = {320, 0};
  // Added empty; wait_text() finds it by name and fills it once the page is complete.
  box->add_child(std::move(where));
  auto line = Look::label("", Look::SMALL, Look::FAINT);
  line->set_name("Count");
  count = static_cast<Label*>(box->add_child(std::move(line)));
  // claim_page() changes the state, which ends poll_claim() at its next check; the typed names are
  // still in the fields.
  press("Back", "", [this] { claim_page(""); });
  wait_text();
  spawn(poll_claim(id_of(asked), clamp_every(a.value(std::string("every"), json()))), this);
}

// Rebuilds the sentence from `seen`, so poll_claim() can call it every round. The name comes from
// the `roblox` field, which is off the page at this time but still owned by roblox_kept_.
void Account::wait_text() {
  auto* where = dynamic_cast<Label*>(box->find("Where"));
  if (!where) return;
  std::string t =
      Words::say("%s is already playing on another computer.", {trimmed(roblox ? roblox->text() : "")}) + " ";
  if (seen)
    t += Words::say("It shows the question right now: press") + " \"" + Words::say("Let it in") + "\" " +
         Words::say("there.");
  else
    t += Words::say("Start Kiv there: it then asks whether this computer may play as you.");
  t += "\n\n" + Words::say("Here it goes on by itself. An admin can let you in too.");
  where->text = t;
}

// Works like poll_code(), with the state and id checked after each suspension, but also redraws
// the text at the top of each round, so a changed `seen` shows before the next wait.
Task<void> Account::poll_claim(std::string id, double every) {
  for (;;) {
    if (state != "wait" || id_of(asked) != id) co_return;
    wait_text();
    co_await tree()->wait(every / 1000.0);
    if (state != "wait" || id_of(asked) != id) co_return;
    if (Main::ms() > asked.value(std::string("until"), 0.0) + POLL_GRACE_MS) {
      asked = json();
      claim_page("Nobody answered on the other computer. Try again.");
      co_return;
    }
    json poll = {{"id", id}};
    HubReply r = co_await ask("/v1/claim/poll", poll, false);
    if (state != "wait" || id_of(asked) != id) co_return;
    int code = r.value(std::string("code"), 0);
    if (code == 200) {
      asked = json();
      keep(r);
      settled.emit(true);
      if (Window* w = Engine::window()) w->flash();
      co_return;
    }
    if (code == 202) {
      auto s = r.find(std::string("seen"));
      // A missing or non-boolean "seen" counts as false, so the text can also go back to asking
      // the player to start Kiv there.
      seen = s != r.end() && s->is_boolean() && s->get<bool>();
    } else if (code == 403 || code == 410) {
      asked = json();
      claim_page(code == 403 ? word("refused") + "." : "Nobody answered on the other computer. Try again.");
      co_return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Roblox sign-in

void Account::proof_page() {
  state = "proof";
  clear("Sign in with Roblox");
  // Set after clear(), which nulls `proof`, and before run_proof() is spawned, which reads it.
  proof = box->add<Proof>(this);
  spawn(run_proof(), this);
}

Task<void> Account::run_proof() {
  // Remembers which panel this task belongs to. After the wait the pointer is only compared, not
  // followed, because the panel may have been replaced and freed by then.
  Proof* panel = proof;
  auto [result] = co_await panel->over.next();
  if (state != "proof" || proof != panel) co_return;
  proof = nullptr;
  if (result.value(std::string("code"), 0) == 200) {
    keep(result);
    settled.emit(true);
    co_return;
  }
  std::string error = result.value(std::string("error"), "");
  if (error == "not_invited" && beta) {
    beta->denied(result, true);
    co_return;
  }
  // A cancelled sign-in returns to the first page without a message; other errors are put into
  // words by said(). claim_page() picks the name page or the Roblox-only page by `kind`.
  claim_page(error == "cancelled" ? "" : said(result));
}

}  // namespace kiv

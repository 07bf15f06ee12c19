/*
 * Runs one Roblox sign-in as a panel and reports it once through `over`. begin() listens on a
 * local port, asks the hub for a sign-in and opens its link; process() then polls the receiver
 * each frame, and finish() hands the answer to the hub. The ways out lead through end(), which
 * closes the receiver, and leaving the tree closes it as well.
 */
#include "launch/proof.h"

#include <algorithm>
#include <cmath>

#include "core/look.h"
#include "core/words.h"
#include "launch/account.h"
#include "main_node.h"
#include "platform/json_in.h"
#include "platform/button.h"
#include "platform/clipboard.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/opener.h"
#include "platform/scene_tree.h"

namespace kiv {

using nlohmann::json;

// Starts at PORT but can be changed while running; begin() clamps it to the range of a port
// number.
int Proof::port = Proof::PORT;

Proof::Proof(Account* account) : BoxContainer(true, "Proof"), account_(account) {
  constant_overrides["separation"] = 7;
  auto line = Look::label("Opening Roblox in your browser");
  line->set_name("ProofSays");
  line->wrap = true;
  says = static_cast<Label*>(add_child(std::move(line)));
  auto count = Look::label("", Look::SMALL, Look::FAINT);
  count->set_name("ProofLeft");
  left = static_cast<Label*>(add_child(std::move(count)));
  row_ = add<BoxContainer>(false, "ProofButtons");
  auto add_button = [&](const char* text, const char* name, std::function<void()> fn) {
    auto b = Look::button(text);
    b->set_name(name);
    b->expand_h = true;
    auto* raw = static_cast<Button*>(row_->add_child(std::move(b)));
    raw->clicked.connect(std::move(fn), lifetime());
  };
  add_button("Open it again", "ProofAgain", [this] { browse(); });
  add_button("Copy the link", "ProofCopy", [this] { Clipboard::set(url_); });
  add_button("Cancel", "ProofCancel", [this] { end(json{{"code", 0}, {"error", "cancelled"}}); });
}

Proof::~Proof() { receiver_.close(); }

// The sign-in starts on the first entry only; a panel put back into the tree does not begin
// another.
void Proof::enter_tree() {
  if (began_) return;
  began_ = true;
  spawn(begin(), this);
}

void Proof::exit_tree() { receiver_.close(); }

void Proof::browse() {
  if (url_.empty()) return;
  // The link comes from the hub's reply, so it is checked on each press, not just on the first
  // opening.
  if (!Account::openable(url_)) {
    log::warning("ACCOUNT the hub's Roblox link is not https; it is not opened");
    return;
  }
  Opener::open(url_);
}

// The first result wins: a cancel followed by a late reply emits only the cancel.
void Proof::end(json result) {
  if (ended_) return;
  ended_ = true;
  waiting_ = false;
  receiver_.close();
  over.emit(std::move(result));
}

Task<void> Proof::begin() {
  // The port is taken before the hub is asked, so no sign-in is begun whose answer could not be
  // received.
  if (receiver_.listen(static_cast<std::uint16_t>(std::clamp(port, 0, 65535))) != 0) {
    // Without this wait the result could be emitted while the panel is still being added, before
    // Profile::link() waits for it.
    co_await tree()->wait(0);  // the result goes out at the end of the current frame
    end(json{{"code", 0}, {"error", "port"}});
    co_return;
  }
  account_->read();
  json body = {{"device", account_->device()}};
  HubReply r = co_await account_->ask("/v1/roblox", body, true);
  // Cancel can be pressed while the request is under way; its result has then gone out already.
  if (!inside_tree() || ended_) co_return;
  if (r.value(std::string("code"), 0) != 201) {
    end(r);
    co_return;
  }
  std::string state = r.value(std::string("state"), "");
  if (receiver_.start(state, LIVES, Words::lang == "ru") != 0) {
    end(json{{"code", 0}, {"error", "port"}});
    co_return;
  }
  reply_ = r;
  url_ = r.value(std::string("url"), "");
  deadline_ = Main::ms() + LIVES;
  waiting_ = true;
  says->text =
      Look::touch
          ? "After you allow access on Roblox, switch back to Kiv even if the browser is still loading."
          : "Sign in at Roblox in your browser and allow Kiv to see your name and picture. Here it goes "
            "on by itself.";
  if (auto limit = r.find(std::string("limit")); limit != r.end() && json_in::integer(*limit)) {
    auto note = Look::label(
        Words::say("Until Roblox has reviewed Kiv, only %d people can do this. If Roblox shows an "
                   "error instead of the question, that is why.",
                   {static_cast<long long>(*json_in::integer(*limit))}),
        Look::TINY, Look::FAINT);
    note->set_name("ProofLimit");
    note->wrap = true;
    // Moves the note from the end to index 1, between the instructions and the countdown.
    move_child(add_child(std::move(note)), 1);
  }
  Main* main = account_->main();
  // With a "control" option set, the browser does not open by itself; the button still opens it.
  bool driven = main && !main->opt["control"].empty();
  if (!driven) browse();
}

// The countdown is display only: 61,500 ms left read as 1:01, and reaching 0:00 ends nothing here.
// The end of the time arrives from the receiver as an answer with the error "over".
void Proof::process(double) {
  if (!waiting_) return;
  double rest = std::max(0.0, deadline_ - Main::ms());
  int s = static_cast<int>(rest / 1000);
  left->text =
      Words::say("Valid for %d:%02d", {static_cast<long long>(s / 60), static_cast<long long>(s % 60)});
  json a = receiver_.take();
  if (a.empty()) return;
  receiver_.close();
  // Stops the polling, so that one answer starts finish() only once.
  waiting_ = false;
  if (a.value(std::string("error"), "") == "over") {
    end(json{{"code", 0}, {"error", "over"}});
    return;
  }
  // Hiding the row takes Cancel away while the hub completes the sign-in.
  row_->set_visible(false);
  left->set_visible(false);
  says->text = "One moment";
  spawn(finish(std::move(a)), this);
}

Task<void> Proof::finish(json answer) {
  json body = {{"id", reply_.value(std::string("id"), "")},
               {"state", reply_.value(std::string("state"), "")}};
  for (auto& [k, v] : answer.items()) body[k] = v;
  HubReply r = co_await account_->ask("/v1/roblox/finish", body, false);
  // A refusal is passed on just like a success; the listener tells them apart by "code".
  if (inside_tree()) end(r);
}

}  // namespace kiv

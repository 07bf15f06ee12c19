// The join gate: a token, one session renewal per hub, a seat from the hub, and every refusal
// turned into its page or text; `fresh` for seats that waited too long; the rejoin after a lost
// connection.
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "core/ui.h"
#include "core/words.h"
#include "diag/report.h"
#include "launch/account.h"
#include "launch/beta.h"
#include "main_node.h"
#include "platform/json_in.h"
#include "platform/log.h"

namespace kiv {

using nlohmann::json;

namespace {

// Rounds of the join loop (each a new sign-in) before a hub that keeps answering 401 is given up.
constexpr int MOST_ROUNDS = 5;

// Wall-clock seconds, because the value is stored as text in KIV_REJOINED by rejoin() and compared
// by a later may_rejoin().
double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Shows the refusal's `error` word and returns an empty seat, so a caller can end with `co_return
// fail(...)`. A reply with no string under `error` is looked up under the empty key.
SeatRecord Account::fail(const HubReply& reply) {
  std::string key = reply.is_object() && reply.contains(std::string("error")) && reply["error"].is_string()
                        ? reply["error"].get<std::string>()
                        : "";
  if (main_ && main_->ui) main_->ui->error(Words::say(word(key)));
  return {};
}

// Builds the ban page from optional parts: a missing or non-integer `until` and a missing or empty
// `why` just leave out their sentence. `until` is in milliseconds, so 1700000000000 becomes
// 1700000000 seconds and reads "2023-11-14 22:13".
std::string Account::ban_text(const HubReply& r) {
  std::string t = Words::say("You are banned") + ".";
  if (auto u = r.find(std::string("until")); u != r.end() && json_in::integer(*u)) {
    std::time_t at = static_cast<std::time_t>(*json_in::integer(*u) / 1000);
    std::tm tm{};
    gmtime_r(&at, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    t += " " + Words::say("Until %s UTC.", {std::string(when)});
  }
  if (auto w = r.find(std::string("why")); w != r.end() && w->is_string() && !w->get<std::string>().empty())
    t += " " + Words::say("Reason: %s", {w->get<std::string>()});
  return t;
}

Task<SeatRecord> Account::join(json status, json want) {
  auto show = [this](const std::string& text) {
    if (main_ && main_->ui) main_->ui->error(Words::say(text));
  };
  auto idle = [this] {
    if (main_ && main_->ui) main_->ui->idle();
  };
  if (!want.is_object()) want = json::object();
  // 1. The hub named by the status.
  if (status.is_object() && status.contains(std::string("hub"))) {
    // A status that names a hub also clears the flag set by rejoin(). A string `job` in it
    // replaces the whole of `want`, so whatever else the caller asked for is dropped.
    find_hub(status);
    again = false;
    if (auto j = status.find(std::string("job")); j != status.end() && j->is_string())
      want = json{{"job", *j}};
  }
  // 2.
  if (hub.empty()) {
    show("The server needs an HTTPS account address");
    co_return SeatRecord{};
  }
  // 3. The place asked for on the command line or kept over an automatic rejoin; the variable
  // serves one join only.
  std::string place = opt("place");
  // The command-line option wins over the variable. The variable is removed in either case, or a
  // later join would pick up the old place.
  if (const char* kept = std::getenv("KIV_PLACE"); place.empty() && kept) place = kept;
  ::unsetenv("KIV_PLACE");
  if (!place.empty()) {
    // `chosen` is set even when `want` already names a place, which then stays in the request.
    // fresh() and rejoin() read `chosen` later and take zero as no choice.
    chosen = std::atoll(place.c_str());
    if (!want.contains(std::string("place"))) want["place"] = chosen;
  }
  std::string branch = opt("channel");

  // 4.
  for (int round = 0;; ++round) {
    // Rounds 0 to 4 run and the next pass gives up. A round starts over after a 401 from the
    // session or join request, or after a new sign-in that followed a 403. The made-up reply has
    // no `error`, so fail() uses the empty key.
    if (round >= MOST_ROUNDS) {
      log::warning("JOIN the hub keeps refusing fresh sign-ins; giving up");
      co_return fail(json{{"code", 0}});
    }
    read();
    if (cfg.get(hub, "token", "").empty()) {
      bool ok = co_await sign_in();
      if (!ok) {
        idle();
        co_return SeatRecord{};
      }
    }
    // A hub listed in `renewed` skips this request. A 401 starts the round again after forget();
    // another code, or a reply without one (read as 0), ends the join.
    if (!renewed.count(hub)) {
      json session = {{"device", device()}};
      HubReply r = co_await ask("/v1/session", session);
      int code = r.value(std::string("code"), 0);
      if (code == 200) {
        keep(r);
      } else if (code == 401) {
        forget();
        continue;
      } else {
        co_return fail(r);
      }
    }
    // Nothing was asked for, so the list of places decides. Two or more end the join with an empty
    // seat and an idle screen; one, none or a failed listing goes on with `chosen` or just the
    // build. `want` is filled here, so later rounds don't ask again.
    if (want.empty() && branch.empty()) {
      HubReply r = co_await ask("/v1/places", std::nullopt, false);
      auto p = r.find(std::string("places"));
      if (p != r.end() && p->is_array() && p->size() > 1) {
        idle();
        co_return SeatRecord{};
      }
      want = chosen ? json{{"place", chosen}} : json{{"build", std::string(Main::VERSION())}};
    }
    // The defaults go into a copy. Put into `want`, they would make it non-empty and change the
    // test above in the next round.
    json body = want;
    if (!body.contains(std::string("build"))) body["build"] = std::string(Main::VERSION());
    if (!body.contains(std::string("device"))) body["device"] = device();
    if (!branch.empty() && !body.contains(std::string("channel"))) body["channel"] = branch;
    if (main_ && main_->report) main_->report->asked = static_cast<std::uint64_t>(Main::ms());
    HubReply r = co_await ask("/v1/join", body);
    int code = r.value(std::string("code"), 0);
    std::string error = r.value(std::string("error"), "");
    if (code == 200) {
      std::string base = r.value(std::string("base"), "");
      // The game address must pass endpoint() against this hub before a seat is filled in; an
      // empty one is refused as well.
      if (base.empty() || !endpoint(hub, base)) {
        show("The account server needs an HTTPS game address");
        co_return SeatRecord{};
      }
      SeatRecord seat;
      seat.base = clean(base);
      seat.ticket = r.value(std::string("ticket"), "");
      seat.job = r.value(std::string("job"), "");
      // The seat's age counts from here; fresh() compares it with SEAT_MS.
      seat.at = Main::ms();
      co_return seat;
    }
    if (code == 401) {
      forget();
      continue;
    }
    // With a channel asked for, these refusals get their own texts. They must come before the
    // general 426 case, which would call outdated() instead.
    if (!branch.empty()) {
      if (code == 426) co_return fail(json{{"error", "branch_update"}});
      if (code == 403 && error == "role") co_return fail(json{{"error", "branch_role"}});
      if (code == 503 && error == "no_server") co_return fail(json{{"error", "branch_down"}});
    }
    if (code == 426) {
      if (main_) main_->outdated();
      co_return SeatRecord{};
    }
    // The named 403 errors must be handled before the plain 403 below, which takes what is left as
    // a missing Roblox link and asks for a new sign-in.
    if (code == 403 && error == "banned") {
      if (main_ && main_->ui) main_->ui->error(ban_text(r));
      co_return SeatRecord{};
    }
    if (code == 403 && error == "kiv_only") co_return fail(r);
    if (code == 403 && error == "not_invited") {
      if (beta) beta->denied(r);
      co_return SeatRecord{};
    }
    if (code == 403) {
      std::string why = kind == "claim"
                            ? Words::say("Link a Roblox account first: without one nobody can play.")
                            : Words::say("Your account has no Roblox account linked to it. Link one at") +
                                  " " + site + Words::say(", then sign in again.");
      bool ok = co_await sign_in(why);
      if (!ok) {
        idle();
        co_return SeatRecord{};
      }
      continue;
    }
    co_return fail(r);
  }
}

// A seat younger than SEAT_MS comes back untouched; an older one is replaced by a new join for the
// same job. The empty status makes join() keep the current hub.
Task<SeatRecord> Account::fresh(SeatRecord seat) {
  if (Main::ms() - seat.at < SEAT_MS) co_return seat;
  json want = {{"job", seat.job}};
  if (chosen) want["place"] = chosen;
  co_return co_await join(json::object(), want);
}

// Codes below 4000 and 4001 itself allow a rejoin, while 4000 and 4002 don't. Without KIV_REJOINED
// the last time is 0, so the gap test passes on the first loss.
bool Account::may_rejoin(int code) const {
  if (hub.empty() || !(code < 4000 || code == 4001)) return false;
  double last = 0;
  if (const char* t = std::getenv("KIV_REJOINED"); t && *t) last = std::atof(t);
  return unix_now() - last > REJOIN_GAP_S;
}

void Account::rejoin() {
  ::setenv("KIV_REJOINED", std::to_string(static_cast<long long>(unix_now())).c_str(), 1);
  // The time and place travel in the environment, where may_rejoin() and join() read them, so they
  // must be set before main_->again() is started.
  again = true;
  if (chosen) ::setenv("KIV_PLACE", std::to_string(chosen).c_str(), 1);
  if (main_) spawn(main_->again(), main_);
}

}  // namespace kiv

#pragma once
// The account layer: the client's only link to the hub, the account server that a game server
// may name in its status. It owns
//   - `ask`, the one path of every hub request: the address rules decide whether a request may
//     go at all, the bearer token of the target hub is added, and the answer comes back as a
//     `HubReply` map whose "code" is the HTTP status (0 when the hub gave no answer);
//   - the account file (one bearer token per hub, encrypted) and the device id file beside it;
//   - the sign-in pages on its card (device code, claim with its wait, Roblox sign-in) and their
//     state machine, ended by `settled`;
//   - the join gate: a token, one session renewal per hub, a seat from "/v1/join", every refusal
//     turned into its page or text; `fresh` for seats that waited too long; the rejoin after a
//     lost connection, at most once a minute.
//
// It is a full-screen overlay that stops the mouse while a page shows; the interface root puts
// it into the start screen. One `Account` is made per scene load; what must outlive the scene
// (`again`) is class-wide. Main thread only: every request is a coroutine that resumes on the
// main thread, and the account file is re-read before each signed request and each change.
//
// Secrets: tokens, tickets, device codes and OAuth codes never go into a log line, a
// notification or a shown text; a token travels only over https, or plain http to a loopback
// address.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/config_file.h"
#include "platform/control.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class Main;
class BoxContainer;
class Button;
class Label;
class TextField;
class Proof;
class Beta;
class LetIn;

// The hub's reply: every member of the JSON object it sent, "code" set to the HTTP status (0 for
// no answer), a true "code" member of the hub's own moved to "show".
using HubReply = nlohmann::json;

// The hub's answer to a join, with "at" added on receipt (engine ms).
struct SeatRecord {
  std::string base;    // the game server's base address
  std::string ticket;  // goes into the hello
  std::string job;     // shown on the loading screen
  double at = 0;       // engine ms when the seat arrived
  bool empty() const { return base.empty(); }
};

class Account : public Control {
 public:
  static constexpr double SEAT_MS = 40000;      // a seat older than this is renewed
  static constexpr double REJOIN_GAP_S = 60;    // seconds between automatic rejoins at least
  static constexpr double TICKET_MS = 600000;   // a sign-in code or claim wait lives 10 minutes
  static constexpr int ASK_TIMEOUT_MS = 30000;  // one hub request
  // The largest hub answer taken, on the wire and unpacked: its records are small JSON.
  static constexpr std::size_t ASK_MOST = std::size_t{4} << 20;
  // Poll intervals from the hub are held to this range, and polling ends this long after the
  // ticket's own end even when the hub never says so (or never answers).
  static constexpr double POLL_MIN_MS = 1000, POLL_MAX_MS = 30000, POLL_GRACE_MS = 60000;

  // Hub error key to message; the empty key is the default for every other key and for no reply.
  static const std::vector<std::pair<std::string_view, std::string_view>>& WORDS();
  // The message of a key, the default one for a key not in the table.
  static std::string word(std::string_view key);
  // True when the text is one of the messages (the shell does not file these as trouble).
  static bool is_word(std::string_view text);

  Account();
  ~Account() override;

  // Names the node, hides it, reads the account file and the account settings.
  void setup(Main* main);
  Main* main() const { return main_; }

  // ---- Address rules ----
  // Trims white space, drops one trailing "/", and puts "http://" in front unless the address
  // begins with "http".
  static std::string clean(std::string_view address);
  // Whether a request that starts from `source` may go to `target`: https always, plain http
  // only from a source that is not https.
  static bool endpoint(std::string_view source, std::string_view target);
  // The host of an http(s) address is a loopback address (127.0.0.0/8, ::1, localhost).
  static bool loopback(std::string_view address);
  // A bearer token may be sent there: https, or http to a loopback address.
  static bool token_safe(std::string_view address);
  // A link from the hub may be opened in the browser: the same rule.
  static bool openable(std::string_view address) { return token_safe(address); }

  // ---- Hub requests ----
  // One request to the hub at `at` (the current hub when empty): GET without a body, else POST
  // of the body as JSON. `signed_` adds the stored token of that hub, or `session` instead.
  Task<HubReply> ask(std::string path, std::optional<nlohmann::json> body = std::nullopt, bool signed_ = true,
                     std::string at = {}, std::string session = {});
  // Builds the reply map from an HTTP answer (status 0 for none).
  static HubReply reply_of(int status, std::string_view body);
  // Takes a game server's status: sets `hub`, `kind`, `proves` and the "servers" entry.
  void find_hub(const nlohmann::json& status);
  // Asks the hub's "/status" for `kind` and `proves`.
  Task<void> learn();

  // ---- Account file ----
  std::filesystem::path path() const;
  // A fresh in-memory file from disk; missing or unreadable reads as empty. A file that exists
  // but does not open is moved aside first (kept, never overwritten).
  void read();
  // Saves to the path + ".new" (created 0600), then moves it over the old file; a failed save
  // leaves the old file as it was.
  bool write();
  // The device id file beside the account file: one version-4 UUID, made when missing or bad.
  std::string uuid();
  static bool valid_uuid(std::string_view text);
  // The device description sent with sign-in, session and join requests; built once.
  nlohmann::json device();
  // Stores the token and account of a successful sign-in or renewal, and marks the hub renewed.
  void keep(const HubReply& reply);
  // Records name and played-as name in the file in memory (the caller writes).
  void note_(const nlohmann::json& record);
  // Drops everything kept for the current hub; the "servers" entries stay.
  void forget();
  // Who is signed in for the game server at `address` ("name as other", or the name).
  std::string known(std::string_view address);
  // `stats_key` of an account record: the lower-case hex SHA-256 of hub + "/" + its "user_id"
  // when that is a whole number above 0 and the record is an admin's with rights on
  // (Beta::authorized), else "".
  void stats_identity(const nlohmann::json& record);
  // The message for a refused reply, with an end stop.
  std::string said(const HubReply& reply) const;

  // ---- Sign-in pages ----
  Task<bool> sign_in(std::string why = {});
  void ask_page(std::string why);
  void claim_page(std::string why);
  void proof_page();
  void wait_page(nlohmann::json ask);
  // Empties the card and puts the title, and a body text under it when given.
  void clear(const std::string& title, const std::string& text = "");
  // Appends a button of the style kit, named `id` or its text without blanks.
  Button* press(const std::string& text, std::string_view kind, std::function<void()> action,
                std::string id = "");
  // The state for the automation controller: "state", "hub", "url", "code", "known", "wrong".
  nlohmann::json info() const;
  void process(double dt) override;
  // Centres the card and gives wrapped lines their height.
  void layout() override;
  bool reshapes() const override { return true; }

  // ---- Profile page ----
  // Shows the profile of the hub saved for `address` (profile.cpp).
  Task<void> open(std::string address);
  // Closes the card; back to the start screen's main card unless a game runs.
  void shut();

  // ---- Join gate ----
  // A seat for the wanted place or job; empty means stop (the page or message is already shown).
  Task<SeatRecord> join(nlohmann::json status, nlohmann::json want = nlohmann::json::object());
  // The same seat while it is young, else a new one for the same job (and chosen place).
  Task<SeatRecord> fresh(SeatRecord seat);
  // Shows the message of the reply's "error" and answers an empty seat.
  SeatRecord fail(const HubReply& reply);
  // A hub is known, the code is below 4000 or is 4001, and the last automatic rejoin
  // (KIV_REJOINED, Unix seconds) is more than 60 s ago.
  bool may_rejoin(int code) const;
  // Marks the rejoin (KIV_REJOINED, KIV_PLACE) and restarts to join again at once.
  void rejoin();
  // A poll interval from the hub (ms) held to POLL_MIN_MS … POLL_MAX_MS; not a number: the least.
  static double clamp_every(const nlohmann::json& every);
  // The ban text of a 403 "banned" reply.
  static std::string ban_text(const HubReply& reply);

  // True when the next start-up is an automatic rejoin or return and must join at once.
  static bool again;
  // The domain of the site that issues the hub's accounts (setting "site" of section "account").
  static std::string site;

  std::string hub;                      // the current hub, "" when none
  std::string kind;                     // "code", "claim" or "verified"; "" while still to be learned
  bool proves = false;                  // the hub offers sign-in with Roblox
  std::string state;                    // the page on the card, "" when hidden
  std::map<std::string, bool> renewed;  // hubs whose token was stored during this life
  std::string stats_key;                // key of the signed-in admin in section "stats_join", else ""
  long long chosen = 0;         // chosen place id, 0 when none
  std::string place_name;       // the chosen place's name
  ConfigFile cfg;               // the account file as last read
  BoxContainer* box = nullptr;  // the current page's content
  Control* card = nullptr;      // "AccountCard"
  Signal<bool> settled;
  // Sign-in state kept across pages.
  nlohmann::json begun;         // the device-code ticket, empty when none
  nlohmann::json asked;         // the claim wait, empty when none
  TextField* roblox = nullptr;  // the claim page's two name fields (kept when pages change)
  TextField* mine = nullptr;
  Label* wrong = nullptr;  // the claim page's warning line
  Label* count = nullptr;  // the countdown line of the pages "code" and "wait"
  Proof* proof = nullptr;  // the open Roblox sign-in panel
  Beta* beta = nullptr;    // the closed-beta pages, developer sign-in and approval
  LetIn* door = nullptr;   // the let-in prompt
  bool seen = false;       // the other computer shows the question

 private:
  friend class Beta;
  Task<void> start_code();
  Task<void> poll_code(std::string id, double every);
  Task<void> claim();
  Task<void> poll_claim(std::string id, double every);
  Task<void> run_proof();
  Task<bool> sign_in_with(std::string why);
  void show_card(bool on);
  void wait_text();
  std::string opt(const char* key) const;
  std::string pass() const;

  Main* main_ = nullptr;
  std::optional<nlohmann::json> device_;
  std::string pass_fallback_ = "wuz";
  std::unique_ptr<TextField> roblox_kept_, mine_kept_;  // the name fields while off the card
  std::vector<std::unique_ptr<Node>> trash_;            // a cleared page's controls, freed next frame
};

}  // namespace kiv

#pragma once
// The account layer's beta component: the closed-beta and waitlist page a "not_invited" refusal
// leads to, the developer (bot) sign-in an admin opens with Alt+D on the start screen, and the
// approval of a browser's sign-in to the hub's developer page ("Vez Odo") by a typed code or by
// the small loopback receiver on port 7898 that the page sends the browser to.
//
// It also holds the tests other parts use: `available` (the start screen is idle), `trusted`
// (an address the developer paths may talk to) and `authorized` (an admin with rights on).
//
// Safety: the receiver listens on 127.0.0.1 only and takes a code only from a request that the
// hub's own page made (an Origin or Referer of another site, or a cross-site fetch without the
// hub's origin, is refused), so that no other web page can put a code in front of the admin.
// The team key, tokens and codes never reach a log line; the key field is emptied after every
// send and when its page closes. Main thread only: the receiver is polled once a frame without
// blocking.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/node.h"
#include "platform/task.h"
#include "platform/tcp_guests.h"
#include "platform/tcp_listener.h"

namespace kiv {

class Account;
class Button;
class Label;
class TextField;

// The loopback receiver of the developer page's return: at most MOST_GUESTS connections, each
// dropped after GUEST_MS, MOST_BYTES, or a second without its request line (`TcpGuests`); every
// whole request header is answered at once.
class DevHubReturn {
 public:
  static constexpr int PORT = 7898;
  static constexpr int MOST_GUESTS = 4;
  static constexpr std::size_t MOST_BYTES = 8192;
  static constexpr double GUEST_MS = 3000;
  static constexpr double RETRY_MS = 3000;
  // The port listened on (tests move it off the real one).
  static inline int port = PORT;

  // The code in a request header (the text before the first empty line), or nothing. The
  // request line must be exactly "GET /kiv-dev?code=" with 8 characters 0-9 or A-F and
  // "HTTP/1.0" or "HTTP/1.1"; the header must hold "host: 127.0.0.1:<port>" (lower case, one
  // blank). `hub` is the hub's address: a request whose Origin or Referer is another origin, one
  // marked "Sec-Fetch-Site: cross-site" that names no hub origin, one marked "same-site" without
  // the hub's Origin, or one that repeats its Host, Origin, Referer or Sec-Fetch-Site line, gives
  // no code.
  static std::optional<std::string> code_of(std::string_view header, std::string_view hub);
  // The whole HTTP answer, ready or refused.
  static std::string answer(bool ready);

  bool listening() const { return listener_.is_listening(); }
  bool listen();
  void stop();
  // One round: accepts, reads, drops stale guests, and for every whole header calls `take`
  // with its code (or nothing; `hub` as for code_of); `take` answers whether the request is ready.
  void poll(double now_ms, std::string_view hub,
            const std::function<bool(const std::optional<std::string>&)>& take);

 private:
  TcpListener listener_;
  TcpGuests guests_{{MOST_GUESTS, MOST_BYTES, GUEST_MS}};
};

class Beta : public Node {
 public:
  static constexpr std::size_t BOT_MOST = 20, DISPLAY_MOST = 20, KEY_MOST = 512, CODE_SIZE = 8;
  static constexpr double APPROVAL_S = 120;

  explicit Beta(Account* account);
  ~Beta() override;

  // An admin with rights switched on: "code" 200, "account" an object whose "role" is "admin" or
  // "owner", "proved" exactly true and "admin_on" exactly true.
  static bool authorized(const nlohmann::json& me);
  // "https://host[:port]" of letters, digits, "." and "-", or "http://" to localhost, 127.0.0.1
  // or [::1] with an optional port; nothing after.
  static bool trusted(std::string_view address);
  // 3 to 20 letters and digits with at most one "_", not at either end.
  static bool bot_name_ok(std::string_view name);
  // A typed code: 8 hexadecimal characters of either case, given back in upper case.
  static std::optional<std::string> typed_code(std::string_view text);
  // The warning for a refused bot sign-in by its status.
  static std::string bot_refusal(int status);

  // The start screen's front page shows without its help overlay, the account card is hidden,
  // the in-game menu is closed and no game runs.
  bool available() const;
  // The closed-beta or waitlist page of a "not_invited" refusal: from the join flow its own
  // page, or with `signing` a page of the running sign-in, whose `settled` ends it.
  void denied(const nlohmann::json& reply, bool signing = false);
  // The admin check, then the developer sign-in page (or with `portal` the developer page in the
  // browser).
  Task<bool> authorize(bool portal = false);
  // The automation controller's entry, only while it drives the client (option "control") and
  // `available()` holds; otherwise, and in every published build, an empty map.
  //   [x]               the admin check and the developer sign-in page: {"ok": on that page}
  //   [x, hub]          {"device": the device record} when `hub` is the current, trusted hub
  //   [x, hub, token]   signs in with a hub test account's token (a player, not proved, user id
  //                     above TEST_IDS) and keeps it: {"ok": true}
  // The token goes only to the current trusted hub and reaches no log line.
  Task<nlohmann::json> control(nlohmann::json args);
  static constexpr long long TEST_IDS = 8000000000000;

  // Alt+D on the start screen, and Escape on the closed-beta, developer sign-in and Vez Odo
  // pages (which then close); true when the key was taken.
  bool key(int physical, int key, std::uint16_t modifiers, bool pressed, bool repeat);

  void process(double dt) override;
  void exit_tree() override;

  bool checking = false;  // an admin check is out
  // The page's address while a developer page or the approval shows.
  std::string at;
  // The code shown on the approval page.
  std::string shown_code;

 private:
  Task<void> open_dev();
  Task<void> show_page(std::string state, std::string title, std::string text);
  void bot_page();
  void code_page();
  Task<void> send_bot();
  Task<void> approve(std::string address, std::string code);
  Task<void> confirm(std::string address, std::string code);
  Task<void> close_later(std::string code);
  void warn(const std::string& text);
  bool has_token(const std::string& address) const;

  Account* account_;
  DevHubReturn receiver_;
  double next_listen_ = 0;
  TextField* key_ = nullptr;  // the team key field while the developer page shows
  Label* warning_ = nullptr;
};

}  // namespace kiv

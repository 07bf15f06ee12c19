#pragma once
// The profile page on the account card: who is signed in at the hub of the typed address, the
// admin's switch and playing as somebody else, the Roblox link (unlinking), the devices signed in
// with the account (signing one out from here) and signing out here. The page reloads from
// "/v1/me"; changes redraw from the hub's reply, so a refused change shows the hub's state.
//
// Faces come from the hub's "/v1/face/<id>" with the stored token: redirects are not followed
// (the token must not travel to wherever a redirect points), the answer is capped at FACE_MOST
// bytes and must be a PNG; it is cut to a circle once, when it arrives. Linking runs the Roblox
// sign-in panel inside the page and reloads with the reason the result gives. The account card
// puts the page into its own scroll area ("ProfileScroll"); the device list scrolls on its own.
// Main thread only.
#include <map>
#include <memory>
#include <vector>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/box_container.h"
#include "platform/image.h"
#include "platform/signal.h"
#include "platform/task.h"
#include "platform/texture.h"

namespace kiv {

class Account;
class Button;
class Label;

class Profile : public BoxContainer {
 public:
  static constexpr std::size_t FACE_MOST = std::size_t{1} << 20;
  static constexpr int FACE_SIDE = 1024;
  static constexpr std::size_t PLAY_AS_MOST = 21;
  static constexpr float FACE = 56, AS_FACE = 32, ICON = 32;
  static constexpr float ROW = 30;  // a device row at least

  explicit Profile(Account* account);

  // How long ago a time in ms since 1970 was, from `now_ms`.
  static std::string ago(double ms, double now_ms);
  static std::string ago(double ms);
  // The line the page shows after a link: `before` is the Roblox name the account had, `result`
  // the Roblox sign-in's result; "" for none.
  static std::string link_reason(const std::string& before, const nlohmann::json& result);
  // The height of the device list's window for `entries` rows.
  static float list_height(std::size_t entries, bool compact);
  // The height of the page's scroll area: the page's own, at most the safe area's less 120,
  // never below 100.
  static float scroll_height(float page, float safe);
  // Cuts a picture to the circle inside its centred square: outside it is clear, with a
  // one-pixel soft edge.
  static void round(Image& image);

  // Loads "/v1/me" and draws; `reason` goes into the warning line.
  Task<void> load(std::string reason = {});
  void enter_tree() override;
  void process(double dt) override;

  // Emitted when the account is gone from this device.
  Signal<bool> left;
  nlohmann::json me;            // the last "/v1/me" reply
  bool confirming = false;      // the unlink confirmation is open
  Label* warning = nullptr;     // "Wrong"
  // Faces by Roblox user id, for the whole run.
  static std::map<long long, Texture>& faces();

 private:
  void draw();
  void person(const nlohmann::json& account);
  void admin_card(const nlohmann::json& account);
  void roblox_card(const nlohmann::json& account);
  void devices();
  Task<void> play(nlohmann::json change);
  Task<void> unlink();
  Task<void> link();
  Task<void> sign_out(long long session);
  Task<void> sign_out_here();
  Task<void> face(long long user_id, Control* into);
  void warn(const std::string& text);
  void empty_page();

  Account* account_;
  bool loaded_ = false;
  // Controls taken off the page, freed a frame later: a redraw often comes from a click of one
  // of the page's own buttons, whose handler must not run on in a freed button.
  std::vector<std::unique_ptr<Node>> trash_;
};

}  // namespace kiv

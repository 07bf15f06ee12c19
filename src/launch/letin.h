#pragma once
// The let-in prompt: the asked side of a claim on another computer. While a token is stored for
// the hub, it polls the hub's "/v1/asks" every EVERY seconds (on the start screen and during a
// game alike), shows the first question as "%s wants to play as you" with the asking device's
// name, and sends the answer of "No" or "Let it in". Polls never overlap, a question is shown
// once (also after it was answered), and a poll without questions hides the prompt.
//
// The device name is the claimant's own text: it is shown plain, cut and without control
// characters. "Let it in" is enabled only after the prompt has shown for HOLD_S, so that a click
// meant for the game cannot answer a prompt that appeared under the pointer; neither button
// takes the keyboard focus. Main thread only.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class Account;
class Button;
class Label;
class PanelContainer;

class LetIn : public Node {
 public:
  static constexpr double EVERY = 5.0;   // seconds between polls
  static constexpr double FIRST = 2.0;   // the first poll after the prompt is made
  static constexpr double AFTER = 1.0;   // the next poll after an answer
  static constexpr double HOLD_S = 1.0;  // "Let it in" stays off this long after showing
  static constexpr std::size_t NAME_MOST = 48;

  explicit LetIn(Account* account);

  // Called by the account component each frame.
  void tick(double dt);
  // The action of both buttons ("Let it in" true, "No" false).
  void answer(bool ok);

  // The question line for a device name and its platform key.
  static std::string question(std::string_view device, std::string_view platform);
  // A platform key's shown system name; empty for an unknown one.
  static std::string system_name(std::string_view platform);
  // The device name as shown: control characters dropped, cut to NAME_MOST bytes at a
  // character boundary.
  static std::string plain(std::string_view name);

  long long shown_no = 0;  // the question shown, 0 when none
  bool polling = false;
  double next = FIRST;     // seconds to the next poll
  double held = 0;         // seconds the current question has shown
  PanelContainer* panel = nullptr;  // "LetIn", made on the first question
  Label* wants = nullptr;
  Button* no = nullptr;
  Button* yes = nullptr;

 private:
  Task<void> poll(std::string hub);
  Task<void> send(std::string hub, long long number, bool ok);
  void show(const nlohmann::json& ask);
  void hide();
  std::string hub_address();

  Account* account_;
  std::string answered_at_;  // the hub the shown question came from
};

}  // namespace kiv

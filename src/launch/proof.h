#pragma once
// The Roblox sign-in panel on the account card: it opens the loopback receiver, asks the hub to
// start the exchange ("/v1/roblox"), opens Roblox's page in the browser, counts the ten minutes
// down, and once the browser came back hands what arrived to the hub ("/v1/roblox/finish").
// `over` is emitted exactly once with the result: the hub's reply, or one made here
// ({"code": 0, "error": "cancelled" | "port" | "over"}). Main thread only; the receiver's
// worker thread is behind `OauthReturn`.
#include <nlohmann/json.hpp>
#include <string>

#include "launch/proof_return.h"
#include "platform/box_container.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class Account;
class Button;
class Label;

class Proof : public BoxContainer {
 public:
  static constexpr int PORT = 7899;
  static constexpr int LIVES = 600000;  // ms the exchange may take
  // The port the receiver listens on; tests move it off the fixed one.
  static int port;

  explicit Proof(Account* account);
  ~Proof() override;

  Signal<nlohmann::json> over;
  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  // Opens the Roblox link in the browser again.
  void browse();
  // Emits `over` once, after closing the receiver.
  void end(nlohmann::json result);

  const std::string& url() const { return url_; }
  bool ended() const { return ended_; }
  Label* says = nullptr;
  Label* left = nullptr;

 private:
  Task<void> begin();
  Task<void> finish(nlohmann::json answer);

  Account* account_;
  OauthReturn receiver_;
  nlohmann::json reply_;
  std::string url_;
  double deadline_ = 0;
  bool waiting_ = false;
  bool began_ = false;
  bool ended_ = false;
  Control* row_ = nullptr;
};

}  // namespace kiv

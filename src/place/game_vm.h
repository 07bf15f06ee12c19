#pragma once
// The host of the place's client scripts. The script VM itself is not part of this build yet:
// the host takes what the session hands it and drops what it cannot use.
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ent.h"
#include "native/kiv_vm.h"
#include "platform/node.h"

namespace kiv {

class Main;

class GameVm : public Node {
 public:
  GameVm() : Node("Vm") {}
  ~GameVm() override;

  // Makes the host "Vm" under the main node for the mode; none for an empty mode or "off".
  static GameVm* open(Main* main, std::string_view mode);
  // Whether the native VM class exists (the scripts' `ready`; Node has its own).
  static bool vm_ready();
  // Why a place with scripts cannot run: the host's own reason in mode "core" (empty when the
  // library loaded); otherwise the text that the map needs the built-in script engine.
  static std::string place_error(const GameVm* host);

  // Starts the scripts' VM now.
  void begin();
  // A message from the server for the scripts ("dm", "rm", "rf", "rr", "an", "place", "now",
  // "own", "as", and "vm" for the remote VM).
  void hear(const nlohmann::json& message);
  // Ops from the server that wait behind those already late.
  void late(const nlohmann::json& ops);
  bool lag() const { return !late_.empty(); }
  // The own character's placement for the scripts.
  void put(const EntityState& state, bool soft);
  // Where another character is, for the scripts.
  void person(int id, long long uid, const Transform3D& at, const EntityState& state);
  // The VM's frame: runs the queued calls (there is no VM to run them yet, so they go).
  void frame(double dt);
  // The scripts walked the own character within the last 1500 ms.
  bool walks() const { return false; }
  // The scripts' mouse behaviour is "LockCenter".
  bool turns() const { return false; }
  void log_(std::string_view level, std::string_view text, std::string_view trace = {});

  std::string mode;                  // "core" for the in-process VM
  std::string why;                   // the fatal reason that stops the scripts, empty when none
  bool on = false;                   // the scripts have started
  bool chats = false;                // the scripts run the chat themselves
  bool leads = false;                // the scripts lead the camera
  std::unique_ptr<KivVm> vm;         // the VM instance; none before the scripts start
  std::vector<nlohmann::json> news;  // calls into the VM, run at its next frame
  std::vector<nlohmann::json> keys;  // input items for the scripts (["focus", on], ["leave"], …)
  EntityState walked;                // the own character as the scripts walked it

 private:
  Main* main_ = nullptr;
  std::vector<nlohmann::json> late_;
  std::set<std::string, std::less<>> dropped_;  // kinds already reported as dropped
};

}  // namespace kiv

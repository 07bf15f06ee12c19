#pragma once
// The branch list: an overlay of the start screen through which the hub's admins see the branch
// servers (game servers that each run a named branch and publish their own release), start and
// stop them, and play on one. Playing checks the branch's release manifest (its address, its
// SHA-256, its channel and that it holds this computer's files), then starts a new client on the
// branch and quits this one.
//
// The overlay makes its own hub requests with the stored token (no redirects). The new client
// is started with an argument list, never through a shell, and only with a base that is an
// http(s) address; the core library path and the crash variable of this run are left out of its
// environment. `spawn`, `leave` and `launcher` are replaceable so that tests drive it without
// side effects. Main thread only.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/control.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class Account;
class BoxContainer;
class Button;
class Label;

class Branches : public Control {
 public:
  static constexpr double EVERY = 3.0;
  static constexpr int ASK_MS = 15000;
  static constexpr std::size_t MANIFEST_MOST = std::size_t{4} << 20;
  // The client pack's file name in a build's file list (shared with the boot loader).
  static inline std::string PACK = "kiv.pack";
  static const std::map<std::string, std::string>& CORES();
  static const std::map<std::string, std::string>& TAGS();
  static const std::map<std::string, std::string>& STATES();

  Branches();

  // This computer's platform key: "windows", "macos", "linux", or empty.
  static std::string platform();
  // 1 to 40 characters of lower-case letters, digits and inner "-".
  static bool valid(std::string_view name);
  // Megabytes as gigabytes with one decimal (a comma in Russian).
  static std::string gb(double mb, bool ru = false);
  // The file list holds the client pack and this platform's core library.
  static bool playable(const nlohmann::json& files);

  // Builds the overlay for `hub`, refreshes now and every EVERY seconds.
  void show_for(Account* account, std::string hub);
  Signal<bool> dismissed;

  Task<nlohmann::json> ask(std::string path, std::optional<nlohmann::json> body = std::nullopt);
  Task<nlohmann::json> get_(std::string url);
  Task<void> refresh();
  void fill();
  Task<void> order(std::string what, std::string name);
  Task<void> play(nlohmann::json entry);
  Task<std::string> check(nlohmann::json entry);
  std::string relaunch(const std::string& name, const std::string& base);
  void dismiss();

  void process(double dt) override;
  // Fits the card to the safe area: pt(620) wide at most the area less 24, the list as tall as
  // its rows up to 62 % of the area's height less pt(110) (never below one row), where it scrolls.
  void layout() override;
  bool reshapes() const override { return true; }

  // Replaceable operations.
  std::function<long(const std::string& program, const std::vector<std::string>& args)> spawn;
  std::function<void()> leave;
  std::function<bool()> launcher;
  // The client's own executable, which a relaunch starts; empty: this process's. Tests that run
  // the client inside a test program name the built client here.
  std::string program;

  Account* account = nullptr;
  std::string hub;
  nlohmann::json data;
  std::string busy;
  bool asking = false;
  std::string shown;
  std::map<std::string, BoxContainer*> rows;
  Label* said = nullptr;
  Label* room = nullptr;
  BoxContainer* list = nullptr;

 private:
  void put(BoxContainer* row, const nlohmann::json& entry, bool fits);
  void status(const std::string& text, bool soft = false);
  double clock_ = 0;
};

}  // namespace kiv

#pragma once
// The developer host: access granted by the server, panels and per-frame counters. The panels
// come with the developer tools; for now it keeps the access the server grants, the traffic
// counts, the client log ring and the developer request channel.
//
// The request channel: numbered requests ("t" "dev", "n") over the game socket, each matched to
// the server's reply of the same number while the game runs on; every failure comes back as a
// value {"ok": false, "why": text}. Replies nobody waits for are dropped, so a server cannot
// grow the client's memory with replies it was never asked for. Unnumbered pushes carry log
// lines (into the log ring, with the side as their source), statistics and script lists.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "dev/log_ring.h"
#include "platform/math.h"
#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class Main;
class FreeCamera;

class DevHost : public Node {
 public:
  // Installs the client log ring as a log hook, so it hears every line from now on.
  DevHost();

  // The session's developer access: full access with a token, diagnostics with a token or
  // `stats`; no token and no stats end it.
  void session(std::string_view token, bool stats, bool quic);
  // Counts traffic: 0 inbound, 1 outbound, 2 the datagram lane.
  void packet(int direction, std::size_t bytes);
  // Developer replies and pushes from the server (main hands them over only with full access).
  void hear(const nlohmann::json& message);
  // Sends a request and waits across frames for its reply: 30 s for "run", 5 s for the rest,
  // and no longer than the game connection lives. Answers {"ok", "why", "r"}; callers read "r"
  // only when "ok" is true.
  Task<nlohmann::json> ask(nlohmann::json request);
  // Would open the network and performance panels when diagnostics are on; those panels come
  // with the developer tools, so for now it opens nothing (the start screen's "Stats on join"
  // choice is stored but has no effect yet).
  void open_stats() {}

  // Starts the free camera from the game camera's placement and view, or ends it; nothing when
  // it already flies (or not) as asked. The mouse mode follows.
  void flight(bool on);
  // Brings the own character (full access) to where the free camera is, by the "tp" request;
  // a toast tells where it went or why not. Picking the point under the cursor comes with the
  // inspection model; until then the target is always the camera's position.
  void bring();
  // A short message on screen for five seconds, also written to the client log.
  void say(std::string_view text);
  void exit_tree() override;

  Main* main = nullptr;
  std::string allowed;  // "yes" with full access, "no" without, empty outside a session
  bool diagnostics = false;
  std::uint64_t traffic[3] = {0, 0, 0};
  // The client's recent log lines, for the developer tools.
  LogRing log_;
  // The request counter and the replies not taken yet, by number.
  std::int64_t asked = 0;
  std::map<std::int64_t, nlohmann::json> answers;
  // The latest pushed statistics of the server and of the bridge, and the pushed script lists
  // by side and name ("server:Foo").
  nlohmann::json server = nlohmann::json::object();
  nlohmann::json bridge = nlohmann::json::object();
  std::map<std::string, nlohmann::json> scripts;
  // The toast and the monotonic ms at which it goes (0: none).
  std::string toast;
  double toast_until = 0;
  static constexpr double TOAST_MS = 5000;

  static constexpr double WAIT_MS = 5000;
  static constexpr double RUN_WAIT_MS = 30000;
  // Ids at and above this name instances of the client's own script VM.
  static constexpr std::int64_t CLIENT_VM_IDS = std::int64_t{1} << 30;

  // The free camera while it flies, else none.
  static std::unique_ptr<FreeCamera> fly;
  // The mouse was freed from the game with the "cursor" action.
  static inline bool unlocked = false;
  // True while the free camera flies or a developer text field holds the keyboard: the game then
  // ignores its movement keys and its key presses.
  static bool keys();
  // Whether the mouse stays captured: while flying, while the camera looks around or turns;
  // otherwise what the game wants, unless the developer freed the mouse.
  static bool grab(bool want);
  // Main passes the game camera's placement and lens through here every frame: while the free
  // camera flies its placement and field of view replace them; otherwise they pass unchanged.
  static Transform3D eye(Main& main, const Transform3D& view, double dt, double& fov);
  // The per-frame counters are on; `perf_add` adds microseconds to a named counter.
  static bool perf_on;
  static void perf_add(std::string_view name, double us);

 private:
  void push(const nlohmann::json& message);
  Task<void> bring_to(Vec3 target);

  std::string token_;
  // Numbers of the requests still waiting: only their replies are kept.
  std::set<std::int64_t> waiting_;
};

}  // namespace kiv

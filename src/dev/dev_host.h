#pragma once
// The developer host: made once at start-up and kept for the whole run. It holds the access the
// game server grants in its welcome, turns the key table into a key map and performs the bound
// actions, makes, opens and closes the developer panels on the desk, shows toasts, and owns the
// client log ring and the developer request channel. Its static side is the set of hooks that
// code all over the client calls without an instance: the sub-timers, the keyboard and mouse
// hand-over, and the freed mouse.
//
// The request channel: numbered requests ("t" "dev", "n") over the game socket, each matched to
// the server's reply of the same number while the game runs on; every failure comes back as a
// value {"ok": false, "why": text}. Replies nobody waits for are dropped, so a server cannot
// grow the client's memory with replies it was never asked for. Unnumbered pushes carry log
// lines (into the log ring, with the side as their source), statistics and script lists.
//
// The bearer line in `headers` goes only with requests for "/dev/" paths to the game server that
// granted it; the token itself is never logged, toasted or stored.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dev/log_ring.h"
#include "dev/pick.h"
#include "dev/profile_zone.h"
#include "platform/math.h"
#include "platform/node.h"
#include "platform/task.h"
#include "platform/vec2.h"

namespace kiv {

class DevDesk;
class FreeCamera;
class Layer;
class Main;
class Panel_;
class NetworkPanel;
class TrafficTap;
class Things;
struct UiEvent;

class DevHost : public Node {
 public:
  // Installs the client log ring as a log hook, so it hears every line from now on, and builds
  // the key map. Idle until access is granted and something is opened.
  DevHost();
  ~DevHost() override;
  void exit_tree() override;
  void process(double dt) override;

  // The session's developer access: full access with a token, diagnostics with a token or
  // `stats`. Called at every welcome and, without arguments, whenever the game is left; the
  // tools made under diagnostics are thrown away then.
  void session(std::string_view token = "", bool stats = false, bool quic = false);
  // With diagnostics on, opens the network and performance panels (the start screen's "Stats on
  // join" choice).
  void open_stats();
  // Counts traffic: 0 received on the game socket, 1 sent on it, 2 received on the datagram lane.
  void packet(int direction, std::size_t bytes);
  // Developer replies and pushes from the server (main hands them over only with full access).
  void hear(const nlohmann::json& message);
  // Sends a request and waits across frames for its reply: 30 s for "run", 5 s for the rest,
  // and no longer than the game connection lives. Answers {"ok", "why", "r"}; callers read "r"
  // only when "ok" is true.
  Task<nlohmann::json> ask(nlohmann::json request);
  // Tells the development bridge who simulates this player's objects ("studio" or "local").
  void physics(std::string_view kind);

  // The automation steps of the developer tools (see DevSteps): their names; whether a step
  // belongs here (a name of STEPS, "log" with no argument or a level word, "perf" with at most
  // one argument, "pick" with at least two); and a step carried out. Without full access only
  // "keys", "dbl" and the bare "dev" run; the rest answer "Developer access required".
  static const std::array<std::string_view, 33> STEPS;
  static bool takes(const nlohmann::json& step);
  Task<nlohmann::json> step(nlohmann::json step);

  // Whether main's requests for `path` to `server` carry `headers`: only "/dev/" paths, and only
  // to the game server whose welcome granted the token.
  bool sends_headers(std::string_view server, std::string_view path) const;

  // Whether the access allows the tool or action `id`.
  bool can_use(std::string_view id) const;
  // Shows a tool's panel (made when needed); none when the access does not allow it or the tool
  // has no panel in this build.
  Panel_* open(std::string_view id);
  // Hides the panels of `id`, or every panel for "all" (which also ends the free camera).
  void shut(std::string_view id = "all");
  // The tool's panel, made hidden on the desk when missing; none for a tool without a panel.
  Panel_* make(std::string_view id);
  bool is_open(std::string_view id) const;
  bool any_open() const;
  // Performs a bound action; nothing when the access does not allow it.
  void act(std::string_view id);
  // Whether `act(id)` does something in this build: panels and modes not built yet are absent,
  // so their keys stay the game's.
  bool acts(std::string_view id) const;
  // Starts the free camera from the game camera's placement and view, or ends it; nothing when
  // it already flies (or not) as asked. The mouse mode follows.
  void flight(bool on);
  // Brings the own character (full access) to the point under the cursor (the view's centre
  // while the mouse is captured), raised by 3.5 studs, or to the free camera's position when
  // nothing is there, by the "tp" request; a toast tells where it went or why not.
  void bring();
  // The thing under a point of the view (interface units), through the game camera's ray; none
  // without a model or when nothing is hit.
  std::optional<Pick::Result> pick_at(Vec2 point, bool unseen = false);
  // Whether a shown developer panel lies under a point of the window.
  bool over_panel(Vec2 point) const;
  // Sets the selection and tells every callback in `chosen`.
  void select(std::int64_t id);
  // Flies the free camera (started with mouse-look off when it is not flying) to look at the
  // thing's box; nothing without a model or a box.
  void focus(std::int64_t id);
  // A toast: shown for five seconds on the desk and written to the client log.
  void say(std::string_view text);
  // Recomputes what must run: per-frame work, pointer tracking, the desk layer, the log
  // subscription.
  void wake();
  // An input event nothing in the interface took; true when the developer tools handled it.
  bool input(const UiEvent& event);
  // Per-frame work and pointer tracking are on.
  bool working() const { return working_; }
  // The toast on show, or empty.
  std::string_view toast_text() const;

  Main* main = nullptr;
  std::string allowed = "no";  // "yes" with full access
  bool diagnostics = false;
  bool offered = false;  // the welcome offered the datagram lane
  // "Authorization: Bearer <token>" with full access, else empty.
  std::vector<std::string> headers;
  // Received on the game socket, sent on it, received on the datagram lane, while the loading
  // screen runs; empty otherwise.
  std::vector<std::uint64_t> loading;
  std::uint64_t traffic[3] = {0, 0, 0};
  // The client's recent log lines, for the developer tools.
  LogRing log_;
  // The request counter and the replies not taken yet, by number.
  std::int64_t asked = 0;
  std::map<std::int64_t, nlohmann::json> answers;
  // The latest pushed statistics of the server and of the bridge, and the pushed script lists
  // by side and name ("server:Foo"), at most MOST_SCRIPTS of them.
  nlohmann::json server = nlohmann::json::object();
  nlohmann::json bridge = nlohmann::json::object();
  std::map<std::string, nlohmann::json> scripts;
  std::uint64_t scripts_dropped = 0;
  // Tool id → panel, in order of creation.
  std::vector<std::pair<std::string, Panel_*>> tools;
  // The desk and its drawing layer (above the game's interface), made with the first panel or
  // toast under main's interface; none before, and none once that interface is gone.
  DevDesk* desk() const;
  Layer* layer() const;
  // The file where the desk keeps its panels' placements; empty: `dev.cfg` in the user data
  // folder. Read when the desk is made.
  std::filesystem::path desk_file;
  // The desk's scale: laid out again for the window; interface units per desk unit.
  void fit();
  float unit() const;
  // The inspection model: made and opened with the first panel under full access, dropped by
  // every new grant; none before. Shared with its loading, which may outlive a drop.
  std::shared_ptr<Things> things;
  // The model, made and opened when missing; none without full access.
  Things* inspect();
  // Chord text → row of the key table.
  std::map<std::string, int> keys_;
  std::string toast;
  double toast_until = 0;  // monotonic ms; 0: no toast
  std::int64_t selected = 0;
  std::vector<std::function<void(std::int64_t)>> chosen;
  bool subscribed = false;
  Vec2 mouse;
  int lock_was = -1;

  static constexpr double WAIT_MS = 5000;
  static constexpr double RUN_WAIT_MS = 30000;
  static constexpr double TOAST_MS = 5000;
  static constexpr std::size_t MOST_SCRIPTS = 4096;
  // Ids at and above this name instances of the client's own script VM.
  static constexpr std::int64_t CLIENT_VM_IDS = std::int64_t{1} << 30;

  // The recorder slot: while it holds a span recorder, the zones the client marks go into it
  // (see ProfileZone); empty, marking costs one test.
  static inline std::shared_ptr<ProfRec>& rec = ProfileZone::slot;

  // The mouse was freed from the game with the "cursor" action.
  static inline bool unlocked = false;
  // The free camera while it flies, else none.
  static std::unique_ptr<FreeCamera> fly;
  // The traffic tap while a panel that reads traffic is open (the Console, the Performance
  // panel, the MicroProfiler, the Explorer), else none; a later one starts again from zero.
  static std::unique_ptr<TrafficTap> tap;
  // The Network panel while it is open, else none: main then asks the server for statistics in
  // its pings and hands over every pong.
  static inline NetworkPanel* network = nullptr;
  // True while the free camera flies or a developer text field holds the keyboard: the game then
  // ignores its movement keys and its key presses.
  static bool keys();
  static bool flying() { return fly != nullptr; }
  // Whether the mouse stays captured: while flying, while the camera looks around or turns;
  // otherwise what the game wants, unless the developer freed the mouse.
  static bool grab(bool want);
  // Main passes the game camera's placement and lens through here every frame: while the free
  // camera flies its placement and field of view replace them; otherwise they pass unchanged.
  static Transform3D eye(Main& main, const Transform3D& view, double dt, double& fov);
  // The sub-timers: consumers watch with +1 and stop with −1; while anyone watches,
  // instrumented code adds its microseconds under its key.
  static inline int perf_watchers = 0;
  static inline bool perf_on = false;
  using Totals = std::map<std::string, double, std::less<>>;
  static Totals perf_sub;
  static void perf_watch(int delta);
  static void perf_add(std::string_view key, double us);
  static Totals perf_snap() { return perf_sub; }
  static const std::array<std::string_view, 15> PERF_KEYS;

 private:
  void push(const nlohmann::json& message);
  Panel_* find(std::string_view id) const;
  // Frees the layer, the desk and every panel.
  void drop_tools();
  // Makes the layer and the desk when missing.
  DevDesk* lay();
  // The toast in the desk's status box.
  void show_status();
  bool fires(const UiEvent& event, int row) const;
  Task<void> bring_to(Vec3 target);

  bool working_ = false;
  std::string granted_;  // the game server whose welcome granted the token
  DevDesk* desk_ = nullptr;
  LifetimeRef desk_life_;  // expires with the desk, which main's interface owns
  Vec2 fitted_;            // the window size the desk was last fitted to
  // Numbers of the requests still waiting: only their replies are kept.
  std::set<std::int64_t> waiting_;
};

}  // namespace kiv

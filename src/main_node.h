#pragma once
// The root of the running client: it creates every other part in a fixed order, owns the
// game-server session and lives until the scene reloads or the application quits. Every part
// that needs the session keeps a pointer to it and reaches the other parts through it.
//
// The session: `join` reads the server's status, loads the file list and the map, builds the
// world and opens the WebSocket with the hello; the welcome starts the session. Each frame
// `process` reads the socket, dispatches every message (`on`), keeps the clock and moves the
// entities; each physics tick sends the input record. A closed socket ends the session with a
// text by its close code, or rejoins.
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera_rig.h"
#include "ent.h"
#include "head_start.h"
#include "keys.h"
#include "mouse_mode.h"
#include "platform/node.h"
#include "platform/task.h"
#include "platform/vec2.h"
#include "stance.h"
#include "sweep.h"

namespace kiv {

class World;
class Tree_;
class UI;
class Account;
class Report;
class Prompts;
class Voice;
class Fingers;
class GameVm;
class DevHost;
class PerfSnap;
class WebSocket;
class ConfigFile;
class Uplink;
class Assembly;
struct Snapshot;
struct UiEvent;

// One entry of the server's players list.
struct PlayerRecord {
  int id = 0;
  int char_ = 0;  // entity id of the player's character
  int car = 0;    // entity id of the car the player drives, 0 when none
  std::string name;
  std::optional<long long> uid;  // platform user id; the player id stands for it when absent
  double hp = 100;
  int ping = 0;  // the server's round-trip time to the player, whole ms (0 when not given)
  // The longest name kept, in bytes: a longer one is cut at a character boundary.
  static constexpr std::size_t NAME_MOST = 64;
  static constexpr int PING_MOST = 99999;
};

// The option table: texts only; an empty text is off and a bare switch is "1".
using Options = std::map<std::string, std::string, std::less<>>;

// Everything that decides how the options are read, so tests can set each case.
struct OptionContext {
  std::string version;             // the build id: "dev" in a development build
  std::string default_server;      // the packaged default address
  bool control_available = false;  // the automation controller exists in this build
  bool bridge_available = false;   // the development bridge ships beside the client
  bool mobile = false;
  bool direct = false;  // the project setting that forces self-simulation
};

// What a closed session socket leads to.
struct CloseOutcome {
  enum Kind { outdated, rejoin, return_, error };
  Kind kind = error;
  std::string text;  // the error text for `error`
  bool operator==(const CloseOutcome&) const = default;
};

class Main : public Node3D {
 public:
  static constexpr int PROTOCOL = 2;
  static constexpr double INTERP = Ent::INTERP;  // ms behind server time for entities others simulate
  static constexpr double OWN_DELAY = 8.0;       // ms behind the own clock for entities we simulate
  static constexpr int CONNECT_TRIES = 60;
  static constexpr double CONNECT_GAP = 0.15;  // s between connect attempts
  static constexpr std::size_t SESSION_BUFFER = std::size_t{1} << 25;
  static constexpr std::size_t SESSION_PACKETS = 8192;
  // A server that takes the hello but sends no welcome this long (ms) is given up.
  static constexpr double WELCOME_WAIT = 20000;
  static constexpr double PING_EVERY = 1000;        // ms
  static constexpr double WAKE_GRACE = 8000;        // ms after waking in which a dropped socket returns
  static const std::map<int, std::string>& LEFT();  // texts for close codes 4002, 4003, 4004
  static std::string_view VERSION();

  explicit Main(std::vector<std::string> args);
  ~Main() override;
  void ready() override;
  // The per-frame callback: socket, messages, VM, ping, entities, interface.
  void process(double dt) override;
  // The physics tick: the input record and the own state.
  void physics_process(double dt) override;

  // The option table's keys, in table order, with their defaults.
  static Options defaults(std::string_view default_server);
  // Reads the options: defaults, then section "player" of the settings (when given), then the
  // arguments, then the hub and published-build rules.
  static Options read_options(const ConfigFile* settings, const std::vector<std::string>& args,
                              const OptionContext& ctx);

  // Monotonic milliseconds.
  static double ms();
  // The server clock in ms.
  double now() const { return ms() + offset; }
  EntPtr me() const;
  EntPtr my_car() const;
  // The free car (no controller) nearest the own character and strictly within 15 units;
  // none while driving or without a character.
  EntPtr near_car() const;
  bool mine(const Ent& e) const { return you > 0 && e.owner == you; }
  long long uid() const;
  // 1.0 while the key is physically held and nothing else takes the keyboard, else 0.0.
  double held(int key) const;
  // The largest status answer taken; a status record is a few hundred bytes.
  static constexpr std::size_t STATUS_MOST = HeadStart::STATUS_MOST;
  // GET of `server` + path; the body on status 200, none otherwise (a failed transfer, an answer
  // past `most` bytes on the wire or unpacked, is logged with its reason).
  Task<std::optional<std::string>> fetch(std::string path, std::size_t most = STATUS_MOST);

  // ---- Joining ----
  // From the launcher (with the chosen `place` and `job`) or start-up: status, version check,
  // seat, file list, map, world, socket and hello. Every failure ends with one sentence shown
  // by the interface.
  Task<void> join(nlohmann::json want = nlohmann::json::object());
  // The session runs through the local development bridge; never in a published build.
  bool bridged() const;
  // Takes the status's script VM mode and physics flag.
  void scripts(const nlohmann::json& status);
  // The version-mismatch error, offering the update.
  void outdated();
  // "ws" + the address from its fifth character + "/ws": http gives ws://, https gives wss://.
  static std::string session_url(std::string_view server);
  // The hello for this session: base fields, the motion and wire offers, the seat's ticket.
  nlohmann::json hello_record(const std::optional<std::string>& ticket) const;

  // ---- Messages ----
  // Sends one message (dropped while the socket is not open); "inp" and "st" go as binary
  // uplink frames when negotiated.
  void say(const nlohmann::json& message);
  // Stands in for the game server where there is none (the developer tools' self-check): while
  // set, every message `say` would send goes here instead, and nothing goes to the socket.
  std::function<void(const nlohmann::json&)> server_stand_in;
  // Sends bytes as one binary frame; dropped while the socket is not open.
  void say_bin(std::string_view kind, std::span<const std::uint8_t> bytes);
  // One inbound frame: text is read as a JSON object, binary frames are sorted by their first
  // bytes (voice, assembly states, motion snapshots, data-model wire) and decoded; then the
  // message is dispatched. Whatever cannot be read is logged and dropped.
  void receive(bool text, std::span<const std::uint8_t> bytes);
  // Dispatches one inbound message by its kind; unknown kinds are logged and dropped.
  void on(const nlohmann::json& message);
  // Dispatches a message decoded from a socket packet of `size` bytes, through the traffic tap
  // while one runs.
  void deliver(const nlohmann::json& message, std::size_t size);
  // An "s" message: states of entities others simulate.
  void snapshot(const Snapshot& s);
  // Compact standard JSON: a vertical tab travels as \u000b, never as backslash-v.
  static std::string text_of(const nlohmann::json& message);

  // ---- Entities and clock ----
  void adopt(const nlohmann::json& record);
  void push(Ent& ent, double ts, const EntityState& state);
  EntityState sample(const Ent& ent, double t) const;
  // A character controlled by another player, simulated elsewhere, sitting on nothing.
  bool remote_walker(const Ent& ent) const;
  void remote_frame(Ent& ent, double dt);
  // The per-frame entity step: motion, cars, the link to the tree, avatars and seats.
  void ents_frame(double dt);
  // The seat pose of a character in a vehicle.
  static Transform3D SEAT();

  // ---- Frame loop, close and leave ----
  // What a close with this code leads to, given whether a rejoin is allowed and whether the app
  // woke a moment ago; `out` is the stored "out" text and `reason` the close reason.
  static CloseOutcome closing(int code, bool may_rejoin, bool woke_recently, const std::string& out,
                              const std::string& reason);
  // Restarts in place (reloads the scene; start-up joins again when `again` of Account is set).
  Task<void> again();
  // Marks that the restart must join at once, and restarts.
  void return_();
  // Leaves the session for the launcher, once.
  Task<void> home();
  // Closes and quits, once: the world stops being drawn, the socket is closed and waited on
  // until it has closed (at most kQuitWaitMs), the content layer's node-bound work ends, and the
  // application quits.
  Task<void> quit();
  static constexpr double kQuitWaitMs = 300;
  // The platform's back request.
  void back();
  // Live diagnostics for the developer console and automation.
  nlohmann::json info() const;
  // The input record of this physics tick.
  nlohmann::json input_record() const;

  // ---- Keys, stance and camera ----
  // The game's share of an input event the interface did not take; true when the game used it
  // (keys it does not use go on to `key` of the interface).
  bool input(const UiEvent& event);
  // Zoom and turn by wheel, pan and pinch.
  void camera_scroll(const UiEvent& event);
  // Gets into a free car: "enter" goes and the camera pulls back.
  void enter(int car);
  void set_stance(int n) { stance.set(n); }
  bool first() const { return rig.first(); }
  // The pointer belongs to the game (not the system cursor, not outside).
  bool game_mouse() const;
  // The pointer is captured: hidden and held, reporting only motion.
  bool holds() const;
  // Re-resolves the pointer's mode and applies it: the drag ends when the pointer stops being
  // the game's, and the platform pointer is captured exactly while `holds`.
  void mouse();
  // The app counts as focused or not; losing focus cancels every held input.
  void focus(bool on);
  // The pointer is inside the window or not; leaving cancels the pointer's held input.
  void pointer(bool on);
  // What `recover_pointer` needs of the window: shown (neither hidden nor minimised), focused as
  // the platform reports it, and its size in the events' logical pixels.
  struct WindowView {
    bool shown = true;
    bool focused = false;
    Vec2 size;
  };
  // Real mouse or gesture input brings the pointer and the focus back; without a window nothing.
  void recover_pointer(const UiEvent& event);
  void recover_pointer(const UiEvent& event, const std::optional<WindowView>& window);
  // Cancels held input: all of it (held keys, the prompts' key memory) or only the pointer's (the
  // drag, a prompt held by a click).
  void cancel_input(bool all);
  // The platform's focus notifications.
  void app_focus(bool on);
  void window_focus(bool on);
  void paused(bool on);
  void pointer_entered(bool on);
  // The camera's view for this frame around the own character (follow, guard, collision ray).
  Transform3D place_camera(double dt, const Ent& own);
  // The player's camera settings: sensitivity in percent (10 … 300), inversion, shift-lock allowed.
  double sensitivity() const;
  bool inverted() const;
  bool lock_allowed() const;

  Options opt;
  bool live = false;
  bool hello = false;
  int you = 0;
  std::vector<PlayerRecord> players;
  std::map<int, EntPtr> ents;
  nlohmann::json at = nlohmann::json::object();
  bool placed = false;
  bool phys = false;
  std::string server_version = "unknown";
  nlohmann::json cars = nlohmann::json::object();
  std::vector<std::string> car_names;
  nlohmann::json sim = {{"kind", ""}, {"hz", 0}, {"note", ""}};
  double rtt = 0, best = 1e9, offset = 0, own_off = std::numeric_limits<double>::infinity();
  std::deque<double> gaps;  // the last 600 intervals between own-stream messages, ms
  double last_o = 0;        // ms() of the last own-stream message
  std::unique_ptr<WebSocket> ws;
  nlohmann::json motion_caps = nlohmann::json::object();  // what the hello offered
  bool binary_motion = false;                             // the welcome accepted snapshots
  std::unique_ptr<Uplink> uplink;                         // the binary uplink, when accepted
  std::unique_ptr<Assembly> assemblies;                   // the assembly decoder, when accepted
  int bridge = -1, bridge_port = 0;
  // The bridge's session key: in the bridge's environment under BRIDGE_KEY_ENV and in the query
  // of its loopback addresses, never on a command line or in a log line.
  std::string key;
  static constexpr const char* BRIDGE_KEY_ENV = "KIV_BRIDGE_KEY";

  World* world = nullptr;
  Tree_* dm = nullptr;
  Node3D* cam = nullptr;
  UI* ui = nullptr;
  Account* account = nullptr;
  Prompts* prompts = nullptr;
  Voice* voice = nullptr;
  Fingers* pad = nullptr;
  GameVm* vm = nullptr;
  DevHost* dev = nullptr;
  PerfSnap* perf_snap = nullptr;
  Report* report = nullptr;  // health reports and trouble notes

  // The camera: heading, pitch, zoom, distance and field of view; the lens's near and far planes.
  CameraRig rig;
  // The game camera's own placement and lens of the last frame that placed it, before the
  // developer's free camera could take them over.
  Transform3D game_eye;
  double game_fov = CameraRig::FOV;
  double near_plane = 0.1, far_plane = 4000;
  bool locked = false;    // shift-lock: the pointer centred and the view over the shoulder
  bool drag = false;      // the right mouse button is held in the game
  double last_mouse = 0;  // ms() of the last captured mouse motion
  Stance stance;          // standing, crouching or lying, and the pivot's lowering
  // Focus: the app, the window, not paused; `here` is all three. The pointer: entered, inside.
  bool here = true, app_active = true, window_active = true, awake = true;
  bool entered = true, inside = true;
  std::set<int> pressed_keys;
  // The pointer's mode, re-resolved by `mouse`.
  MouseMode mouse_state;

  double woke = 0;       // ms() when the app last resumed from the background
  bool homing = false;   // a leave is under way
  bool joining = false;  // a join runs
  double pinged = 0;     // ms() of the last ping
  double hello_at = 0;   // ms() when the hello went
  std::string out;       // the last "out" text, shown when the server then closes with 4003
  SweepClock sweeping;   // frees cache entries nothing holds any more, in passes over frames

 private:
  // The status, the file list and the map, fetched while the renderer comes up when the node
  // joins at once (see head_start.h); taken by the first join.
  std::optional<Pending<HeadStart::Result>> head_start_;
  std::string head_start_server_;

  Task<void> join_steps(nlohmann::json want);
  Task<bool> start_bridge(std::string& url, const std::string& files);
  bool bridge_running() const;
  void stop_bridge();
  void closed();
  void drain();
  void welcome(const nlohmann::json& m);
  void own_stream(const nlohmann::json& m);
  void pong(const nlohmann::json& m);
  void link_avatars();
  void fail(const std::string& text);
  void toggle_fullscreen();
  void watch_focus();
  Task<void> settle_socket();
  // Closes the socket and waits until the close handshake is done or `limit_ms` has passed.
  Task<void> close_socket(double limit_ms);
  bool quitting_ = false;

  std::vector<std::string> args_;
  double fps_ = 0;
  bool answers_close_ = false;         // the engine's close handler is this node's
  std::optional<bool> window_focus_;   // the window's focus as last seen
  std::unique_ptr<Snapshot> decoded_;  // the last binary snapshot; its rows' storage is reused
};

}  // namespace kiv

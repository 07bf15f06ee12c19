#pragma once
// The host of the place's client scripts: the node "Vm" under the main node (`main.vm`), at
// most one per client. The scripts run either in the native VM inside the process (mode
// "core", `KivVm`) or at the other end of the game socket (any other mode name, through the
// proxy `Far`); everything else of the host works the same in both modes.
//
// The host boots the VM when the first server message for the scripts arrives (`hear`), feeds
// it once a frame (the news queue, the input batch as one "input" call, then "render", "step"
// and "after"), and applies what it hands back: the flush record's replication ops (to the tree,
// as not coming from the server), moves, GUI and sound ops, remote events to the server, and at
// any time during a call its log lines and acts. Big op batches wait in the backlog `lag` and
// are applied six ops at a time within a time slice per frame, so that the tree never stalls a
// frame; server ops that arrive meanwhile queue behind them (`late`).
//
// A failure that stops the scripts sets `why` once; from then on the host does nothing more.
// Main thread only. The place's sounds are the child "Sounds" (`sounds`).
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ent.h"
#include "native/kiv_vm.h"
#include "platform/math.h"
#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class CameraRig;
class Control;
class Gui;
class Pen;
class Place;
struct Image;
struct UiEvent;
class Main;
class Physics;
class Purchase;
class Sounds;
class Tree_;

class GameVm : public Node {
 public:
  using json = nlohmann::json;
  class Far;

  static constexpr int LONG = 32;          // a flush with this many ops goes to the backlog
  static constexpr int STEP = 6;           // backlog ops applied per step
  static constexpr double FULL_FOR = 3.0;  // s at the memory limit that stop the scripts
  // One news pass runs at most this many items, counting those queued while it runs; the rest
  // wait for the next frame, so a call that answers by queueing more cannot spin a frame.
  static constexpr std::size_t PASS = 8192;
  static constexpr const char* FAILED_START = "Could not start the scripts for this map. Try joining again.";
  static constexpr const char* OUT_OF_MEMORY = "The game's scripts ran out of memory. Restart to go on.";

  GameVm() : Node("Vm") {}
  ~GameVm() override;

  // ---- Class-wide ----
  // Makes the host under the main node for the mode; none for an empty mode or "off". In mode
  // "core" without a VM class, `why` holds the reason (also logged as a warning).
  static GameVm* open(Main* main, std::string_view mode);
  // Whether the VM class exists, loading the library first if needed (Node has its own `ready`).
  static bool vm_ready();
  // The native library's path, or empty.
  static std::string library();
  // The VM's start texts.
  static json texts();
  // The error that stops a join to a place with scripts: the host's `why` in mode "core", else
  // the text that the map needs the built-in engine.
  static std::string place_error(const GameVm* host);
  // The default memory limit in MB for a machine's physical memory in MiB: a quarter, clamped
  // to 1024..2048.
  static std::int64_t default_room(std::int64_t physical_mib);
  // The notification record for the interface from the scripts' act "notify": "Title", "Text",
  // "Duration", "Icon", and "Button%d" for each non-empty entry of "buttons" by its position.
  static json notice(const json& record);
  // The backlog's time slice in microseconds for this many waiting batches.
  static double slice_us(std::size_t entries);
  // Frees a value the VM handed over and leaves null: nested arrays and objects are taken apart
  // depth first, well over twice as fast as the library's own destructor (which moves every
  // element through a stack of its own); below DROP_DEPTH levels the library's destructor
  // takes the rest, so a deep value cannot exhaust the call stack.
  static void drop(json& value, int depth = 0);
  static constexpr int DROP_DEPTH = 64;

  // ---- The host ----
  // Boots the VM now (a "core" host without a class, or a stopped host, does nothing).
  void begin();
  // A server message for the scripts: "dm", "rm", "rf", "rr", "an", "place", "now", "own",
  // "as", and their wire forms (with `bin` and `call`).
  void hear(const json& message);
  // The proxy's inbound "vm" message; dropped unless the VM is a `Far`.
  void hear_far(const json& message);
  // The per-frame step.
  void frame(double dt);
  // One VM call; "@bin" runs a wire frame. A raised error is logged. Answers the call's result.
  json run(std::string_view name, const json& args = json::array());
  // Reads the VM's error; logs a non-empty one and answers whether it was empty.
  bool check();
  // Stops the scripts with a reason shown to the user.
  void failed_place(std::string_view reason);
  // The callback handed to the VM at boot: "log", "act" and "query".
  json outside(std::string_view what, const json& args);
  // A script log line; level "missing" is written as a warning prefixed "missing: ".
  void log_(std::string_view level, std::string_view text, std::string_view trace = {});
  // The client root, or null for a host alone (tests).
  Main* main() const { return main_; }
  // The purchase overlay while it exists (made at the first "shop" act), else null.
  Purchase* shop() const { return offer_life_.expired() ? nullptr : offer; }
  // ---- Camera ----
  // The view to show, given the client orbit's `view`; sets `fov` (degrees) when the scripts'
  // camera shows, and aligns `rig` with a led "Custom" camera.
  Transform3D eye(const Transform3D& view, double& fov, CameraRig* rig);
  // The scripts lead the camera and the own character is not in a vehicle seat.
  bool mine() const;
  // A rotation made orthonormal; a degenerate one becomes none, never NaN.
  static Basis orthonormal(const Basis& b);
  Transform3D told;     // the client view last reported to the scripts
  double told_fov = 0;
  // The anchors, set once a frame after the news and input and before the scripts' "render":
  // the scripts work out their view before this frame's walking step and physics move the own
  // character, so a led "Custom" camera is moved on by the character's own movement since.
  void anchors();
  // Draws the camera instance's parts at their "CFrame" moved by `shift`; a last pass at their
  // own "CFrame" once the shift is back to zero.
  void carry(std::int64_t camera_id, Vec3 shift);
  std::int64_t ride_seat = 0;  // the carried seat the own character rides this frame, 0 for none
  Vec3 ride_from;              // the own character's position when the frame began, while riding
  Vec3 walk_from{std::numeric_limits<float>::infinity(), 0, 0};  // infinite: no walking anchor
  bool carried = false;        // the last frame shifted the camera's parts

  // A scene query of the scripts ("soil", "ray", "block", "sphere" or an overlap), answered at once.
  json look(std::string_view kind, const json& args) const;
  // A host act by name.
  void act(std::string_view name, const json& args);

  // ---- Traffic ----
  // Ops that wait behind the backlog; `server` tells where they came from, `record` is the
  // flush record they came with (empty when none).
  void late(json ops, bool server = true, json record = json::object());
  bool lag() const { return !lag_.empty(); }
  std::size_t lag_entries() const { return lag_.size(); }
  // Applies a flush record.
  void give(json record);
  // Applies backlog ops within the frame's time slice.
  void catch_up();
  // Moves: a flat list [id, CFrame, ...].
  void move(const json& list);
  // Parts that leave the client physics, then move.
  void still(const json& list);

  // The own character's placement for the scripts; another character's pose.
  void put(const EntityState& state, bool soft);
  void person(int id, long long uid, const Transform3D& at, const EntityState& state);
  // The scripts walked the own character within the last 1500 ms.
  bool walks() const;
  // The act "walk" [CFrame, velocity, state name, placement number]; false when refused.
  bool walk(const json& args);
  // The act "sits" [user id, CFrame].
  void sit(const json& args);
  // A CFrame of exactly 12 finite numbers as a rigid transform; none otherwise.
  static std::optional<Transform3D> pose(const json& cf);
  // The character state (slot 15) of a Humanoid state name.
  static int gait(std::string_view state);
  static constexpr double WALK_FOR_MS = 1500;
  static constexpr std::size_t MOST_SITS = 4096;
  // The scripts' mouse behaviour is "LockCenter".
  bool turns() const { return behaviour == "LockCenter"; }
  bool locked() const { return behaviour != "Default"; }

  // ---- Script input and cursor (vm_input.cpp) ----
  // The scripts' name of a physical key (scan code), empty for a key without one; `right` says
  // which side a modifier lies on.
  static std::string key(int physical, bool right);
  // A pad button's name (by the platform's controller button), empty for none.
  static std::string pad(int button);
  static constexpr int MOUSE_LEFT = 1, MOUSE_RIGHT = 2, MOUSE_MIDDLE = 3;  // the scripts' buttons
  static constexpr int WHEEL_UP = 1, WHEEL_DOWN = -1;
  // Every event, before the interface's controls see it: its input item, if any, with its
  // processed flag set.
  void translate(const UiEvent& event);
  // An event that no interface control took: its item's flag is set to what the game's own
  // readers (prompt cards, blocking screens) make of it.
  void untaken(const UiEvent& event);
  // A wheel, pan or pinch as an input item; `pending` marks one the interface may still take.
  void scroll(const UiEvent& event, bool pending);
  // Ends the trackpad's right-button hold and reports the right button released.
  void loose();
  // A right button that the platform no longer holds is reported released (once a frame).
  void lost_releases();
  // The menu report, the centre aim and the arrow pointer.
  void point();
  // Queues the "size" item.
  void size();
  // The scripts' pointer picture (a link, empty for none) and whether they show the pointer.
  void pointer(const std::string& picture, bool on);
  // The act "textbox": opens, updates or (id 0) ends the scripts' text box.
  void write(std::int64_t id, const json& record);
  // Reads the text box and reports a change (or Enter) as a "text" item.
  void typed(bool enter = false);
  // For a gesture: whether the client's own interface has the pointer.
  bool ours(const UiEvent& event) const;

  std::string icon;                       // the scripts' pointer picture link, empty for none
  Control* aim = nullptr;                 // the centre aim, made on the first picture
  std::shared_ptr<const Image> picture;   // the loaded pointer picture, or null
  const Image* native_cursor = nullptr;   // the picture now used as the arrow pointer
  bool menu_open = false;                 // the in-game menu's state last reported
  std::int64_t box = 0;                   // the scripts' text box being edited, 0 for none
  Pen* pen = nullptr;                     // the hidden editor, or null
  json sent = json::array();              // [text, caret, anchor] last reported for the box
  bool filling = false;                   // the host writes the scripts' state into the editor
  std::unordered_map<int, bool> down;     // the scripts' mouse button -> held, as last reported
  // Fetches a picture's bytes by store name (the GUI's fetch by default); tests set their own.
  std::function<void(const std::string&, std::function<void(std::string)>)> fetch;

  // Closes the VM (for the remote VM a "close" message) while the session can still carry it;
  // leaving the tree does the same for a host still open.
  void shut();
  void exit_tree() override;

  std::string mode;                   // "core" for the in-process VM
  std::string why;                    // the fatal reason that stops the scripts, empty when none
  bool on = false;                    // the scripts have started (first data-model message)
  bool chats = false;                 // the scripts run the chat themselves
  bool leads = false;                 // the scripts lead the camera
  std::unique_ptr<KivVm> vm;          // the VM or the proxy; null before boot and after a failed boot
  std::vector<json> news;             // calls into the VM, run at its next frame
  std::vector<json> keys;             // input items, handed over once a frame as one "input" call
  Purchase* offer = nullptr;          // the purchase overlay; read through `shop()`
  EntityState walked;                 // the own character as the scripts walked it
  bool walked_any = false;            // a walk state was taken
  double step_at = 0;                 // ms of the last accepted walk state
  std::int64_t puts = 0;              // placements of the own character queued so far
  std::int64_t walked_put = 0;        // the placement the last walk state answered
  std::string behaviour = "Default";  // the scripts' mouse behaviour
  bool shown = true;                  // the scripts show the pointer
  json sits = json::object();         // user id -> seated pose (12 numbers)
  std::int64_t space = 0;             // the Workspace instance's id
  std::int64_t camera = 0;            // the first live Camera instance's id
  std::int64_t room = 0;              // memory limit in MB; 0 in remote mode
  double full = 0;                    // seconds the VM's memory has stayed at the limit
  double tidy_ms = 2.0, tidy_from = 0.9;
  double took = 0;  // smoothed ms per frame from the news to the end
  std::unordered_map<std::string, double> parts{{"in", 0}, {"scripts", 0}, {"flush", 0}, {"out", 0}};
  std::int64_t frames = 0;

  // Seams the tests and the clock read: microseconds now, and the physical memory in MiB.
  std::function<double()> clock_us;
  std::function<std::int64_t()> physical_mib;
  // Whether the client still loads (the backlog then applies at once); `Assets::hurry` by default.
  std::function<bool()> loading;
  // The own character that the scripts may walk: exists, on no seat part and in no vehicle
  // seat; its entity id and version. The main node's own character unless set.
  struct Walker {
    int id = 0;
    std::int64_t ver = 0;
  };
  std::function<std::optional<Walker>()> walker;
  // Where messages for the server go: the main node's `say` and `say_bin` unless set.
  std::function<void(const json&)> to_server;
  std::function<void(std::string_view kind, std::span<const std::uint8_t>)> to_server_bin;
  // The tree and collision world of a host that has no main node (tests).
  Tree_* lone = nullptr;
  const Physics* lone_physics = nullptr;
  // The place GUI renderer: made with the host on a canvas layer of its own at level 0 beneath
  // the interface (tests without a main node set their own). It takes every flush's and every
  // server "dm" message's replication ops, then the flush's layout list.
  Gui* gui = nullptr;
  // The client physics' simulation step (installed by `Bodies::open`), empty when none; a
  // non-null answer goes to the scripts.
  std::function<json(double)> simulate;
  // The map-piece streamer of a streamed place, made on the first "place" or "now" message.
  Place* baked = nullptr;
  // The place's sounds: the child "Sounds", made with the host; the flush's sound ops and the
  // acts "sound" and "defaultSounds" go to it.
  Sounds* sounds = nullptr;

 private:
  friend class Place;
  struct Late {
    json ops;
    bool server = false;
    json record;  // the flush record the ops came with, or empty
    std::size_t next = 0;
  };

  Main* main_ = nullptr;
  Tree_* tree() const;
  double now_us() const;
  void boot();
  void say(const json& message);
  void send_events(const json& record);
  void apply_ops(const json& ops, bool server);
  void taken(const json& ops);
  void home(const json& ops);
  void rest(const json& gui);
  void settled();
  void notify(const json& record);
  void stop_on_memory();
  Task<void> clip(std::string id);
  // Input items: appended with the index of their processed flag (-1 for none).
  void tell(json item, int flag);
  bool mouse_game() const;
  bool pointer_captured() const;
  void show_picture(const std::string& link, std::string bytes);
  void cursor_to(const Image* image);
  void hook();
  std::ptrdiff_t last_ = -1;  // the index in `keys` of the item of the event being handled
  int place_ = -1;            // the index of its processed flag, -1 for none
  int size_id_ = 0;           // the safe-area listener

  std::deque<Late> lag_;
  std::unordered_map<std::int64_t, Transform3D> missed_;
  std::vector<std::int64_t> missed_order_;
  bool first_dm_ = false;  // the first data-model message came
  bool shut_ = false;      // closed for good: no boot again
  // A VM closed while one of its own calls may still be running (an act that leaves the game
  // closes it from inside a call): kept alive until the next frame or the host's end.
  std::unique_ptr<KivVm> gone_;
  LifetimeRef offer_life_;
  bool told_any_ = false;  // the camera was told to the scripts at least once
};

}  // namespace kiv

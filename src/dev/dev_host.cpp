/*
 * Runs the developer tools: who may use them, which panels exist, what their keys do, and the
 * requests sent to the server. `session` sets the access that `can_use` and `ask` test, and drops
 * the previous desk if there were diagnostics. A key passes from `input` through the bind table
 * and `fires` to `act`, which opens or shuts a panel or drives the free camera. Changes to what is
 * shown end in `wake`, which turns the per-frame work, the layer, the log subscription and the
 * traffic tap on or off. `ask` sends a numbered request and waits until `hear` has stored the
 * reply with that number.
 */
#include "dev/dev_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "camera_rig.h"
#include "core/insets.h"
#include "core/ui.h"
#include "dev/binds.h"
#include "dev/console.h"
#include "dev/data_panel.h"
#include "dev/dev_desk.h"
#include "dev/dev_type.h"
#include "dev/drawing.h"
#include "dev/explorer.h"
#include "dev/field.h"
#include "dev/free_camera.h"
#include "dev/help.h"
#include "dev/look.h"
#include "dev/network.h"
#include "dev/panel_.h"
#include "dev/perf.h"
#include "dev/prof.h"
#include "dev/prof_funcs.h"
#include "dev/heap.h"
#include "dev/reader.h"
#include "dev/shop.h"
#include "dev/steps.h"
#include "dev/tap.h"
#include "dev/things.h"
#include "diag/perf_snap.h"
#include "fkeys.h"
#include "keys.h"
#include "main_node.h"
#include "platform/camera.h"
#include "platform/input.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/scene_tree.h"
#include "platform/ui_event.h"

namespace kiv {

using nlohmann::json;

const std::array<std::string_view, 15> DevHost::PERF_KEYS = {"luau",  "sim",    "flush", "ui",     "stream",
                                                             "net",   "ents",   "cam",   "hlod",   "grass",
                                                             "lamps", "sounds", "tags",  "mirror", "near"};

namespace {

// Starts each known key at zero, so a reader finds an entry even before the first time is added.
DevHost::Totals zero_totals() {
  DevHost::Totals out;
  for (auto k : DevHost::PERF_KEYS) out.emplace(std::string(k), 0.0);
  return out;
}

// The shape of `ask`'s own refusals; unlike a rebuilt server reply, it carries no "r".
json failure(std::string_view why) { return json{{"ok", false}, {"why", std::string(why)}}; }

// The toast after the character was brought.
std::string landed(Vec3 at) {
  char text[128];
  std::snprintf(text, sizeof text, "Your character is at %.0f, %.0f, %.0f", double(at.x), double(at.y),
                double(at.z));
  return text;
}

// A character brought to a picked point stands this far above it.
constexpr float BRING_RISE = 3.5f;

// Holds only the action and the point; `ask` adds the message type and the number.
json tp_request(Vec3 at) { return json{{"do", "tp"}, {"at", {at.x, at.y, at.z}}}; }

// Pushed log text is plain text of bounded length.
constexpr std::size_t PUSHED_TEXT_MOST = 4000;

// The panels this build has. The other tools are absent: they open nothing and their keys stay
// the game's.
bool has_panel(std::string_view id) {
  // These ids must match those in `build_panel`. One listed here alone would take its key from the
  // game and open nothing.
  if (id == "console") return true;
  if (id == "network") return true;
  if (id == "help") return true;
  if (id == "source") return true;
  if (id == "prof") return true;
  if (id == "draw") return true;
  if (id == "perf") return true;
  if (id == "funcs") return true;
  if (id == "heap") return true;
  if (id == "explorer") return true;
  if (id == "store") return true;
  if (id == "shop") return true;
  return false;
}
// An unknown id gives null, which `make` and `open` pass on to their callers.
std::unique_ptr<Panel_> build_panel(std::string_view id) {
  if (id == "console") return std::make_unique<Console>();
  if (id == "network") return std::make_unique<NetworkPanel>();
  if (id == "help") return std::make_unique<Help>();
  if (id == "source") return std::make_unique<Reader>();
  if (id == "prof") return std::make_unique<Prof>();
  if (id == "draw") return std::make_unique<Drawing>();
  if (id == "perf") return std::make_unique<Perf>();
  if (id == "funcs") return std::make_unique<ScriptProf>();
  if (id == "heap") return std::make_unique<HeapPanel>();
  if (id == "explorer") return std::make_unique<Explorer>();
  if (id == "store") return std::make_unique<DataPanel>();
  if (id == "shop") return std::make_unique<ShopPanel>();
  return nullptr;
}

// Relies on the twelve key codes following one another from F1.
bool is_function_key(int physical) { return physical >= FKeys::F1 && physical < FKeys::F1 + 12; }

}  // namespace

DevHost::Totals DevHost::perf_sub = zero_totals();
std::unique_ptr<FreeCamera> DevHost::fly;
std::unique_ptr<TrafficTap> DevHost::tap;

DevHost::DevHost() : Node("Dev") {
  log_.hook();
  keys_ = Binds::key_map();
  // Nothing runs per frame until `wake` finds work.
  set_process(false);
}

DevHost::~DevHost() {
  // Main may point to another host by now, and that pointer must be left alone.
  if (main && main->dev == this) main->dev = nullptr;
}

void DevHost::exit_tree() {
  log_.unhook();
  // The slots are the process's: a camera left in them would outlive its host.
  fly.reset();
  tap.reset();
  network = nullptr;
  unlocked = false;
  // The count is shared by the process; left above zero, it would keep `keys()` true and hold the
  // keyboard back from the game.
  DevType::typing = 0;
}

// ---------------------------------------------------------------------------------------------
// Access

void DevHost::session(std::string_view token, bool stats, bool quic) {
  if (diagnostics) {
    // Done while the desk still stands, so that each open panel gets its `shut` call; it ends a
    // flight too.
    shut("all");
    unlocked = false;
    drop_tools();
    // Panels register these callbacks, so they must go together with the panels.
    chosen.clear();
    selected = 0;
    if (main && main->ui) main->mouse();
  }
  // A new grant starts a new model with the next panel; the old one lets go of the world first.
  if (things) things->shut();
  things.reset();
  // A token gives full access. `stats` alone turns on diagnostics, and with them just the tools
  // that `Binds::is_local` names.
  allowed = token.empty() ? "no" : "yes";
  diagnostics = stats || !token.empty();
  offered = quic;
  headers.clear();
  granted_.clear();
  if (!token.empty()) {
    headers.push_back("Authorization: Bearer " + std::string(token));
    // Remembers which server the token belongs to. Without a main node this stays empty, and
    // `sends_headers` then refuses.
    if (main) granted_ = main->opt["server"];
  }
}

bool DevHost::sends_headers(std::string_view server, std::string_view path) const {
  // The token goes out for one server and one path prefix: "/dev/x" matches, while "/device" or
  // another server does not.
  return !headers.empty() && !granted_.empty() && server == granted_ && path.starts_with("/dev/");
}

bool DevHost::can_use(std::string_view id) const {
  if (allowed == "yes") return true;
  return diagnostics && !id.empty() && Binds::is_local(id);
}

void DevHost::open_stats() {
  if (!diagnostics) return;
  open("network");
  open("perf");
}

void DevHost::packet(int direction, std::size_t bytes) {
  // `direction` indexes the counters below, so anything but 0, 1 or 2 is dropped.
  if (direction < 0 || direction > 2) return;
  traffic[direction] += bytes;
  if (network) network->packet(direction, bytes);
  if (loading.size() == 3) loading[std::size_t(direction)] += bytes;
}

// ---------------------------------------------------------------------------------------------
// Tools

Panel_* DevHost::find(std::string_view id) const {
  // Once the desk is gone the pointers in `tools` are dead, so the list must not be searched.
  if (!desk()) return nullptr;
  for (const auto& [tid, p] : tools)
    if (tid == id) return p;
  return nullptr;
}

// The desk belongs to the interface's tree and can go before the host does. Its lifetime token
// tells, and callers go through here instead of using `desk_`.
DevDesk* DevHost::desk() const { return desk_ && !desk_life_.expired() ? desk_ : nullptr; }

Layer* DevHost::layer() const { return desk() ? desk()->layer() : nullptr; }

DevDesk* DevHost::lay() {
  // Calling it again is harmless: a living desk is returned as it is.
  if (DevDesk* d = desk()) return d;
  // Panels of a desk that went with an earlier interface went with it.
  tools.clear();
  // The layer lies in main's interface, where the interface draws and routes it; a bare main
  // node without one (tests) keeps the desk under the host, undrawn.
  Node* under = main && main->ui ? static_cast<Node*>(main->ui) : this;
  desk_ = DevDesk::lay(under, desk_file);
  desk_life_ = desk_->lifetime();
  // Noted so that `process` fits the desk again only when the interface's size differs.
  fitted_ = Insets::size;
  return desk_;
}

void DevHost::fit() {
  if (DevDesk* d = desk()) {
    fitted_ = Insets::size;
    d->fit();
  }
}

float DevHost::unit() const { return desk() ? desk()->unit() : 1.0f; }

Panel_* DevHost::make(std::string_view id) {
  if (Panel_* p = find(id)) return p;
  auto made = build_panel(id);
  if (!made) return nullptr;
  DevDesk* d = lay();
  if (!d) return nullptr;
  // The id must be set before `put`, which looks up the panel's section of the desk file by it.
  made->id = std::string(id);
  made->dev = this;
  Panel_* p = d->put(std::move(made));
  // Listed before `start` runs, so that `find` already knows the panel if its start asks for it.
  tools.emplace_back(std::string(id), p);
  // The lambda keeps its own copy of the id, because the view passed in may not outlive this call.
  p->closed.connect([this, tid = std::string(id)] { shut(tid); }, lifetime());
  // Begins loading the model first, so a panel that reads `things` in its start finds it there,
  // though perhaps not yet loaded.
  if (allowed == "yes") inspect();
  p->start();
  return p;
}

Things* DevHost::inspect() {
  // Needs full access; a session with diagnostics alone gets null and loads nothing.
  if (allowed != "yes" || !main) return nullptr;
  if (!things) {
    things = std::make_shared<Things>();
    // The load holds the model, so that a drop while it runs frees nothing under it; it ends
    // with the main node.
    spawn(
        [](std::shared_ptr<Things> model, Main* m) -> Task<void> { co_await model->open(*m); }(things, main),
        main);
  }
  return things.get();
}

Panel_* DevHost::open(std::string_view id) {
  if (!can_use(id) || !Binds::is_tool(id)) return nullptr;
  Panel_* p = make(id);
  if (!p) return nullptr;
  // A panel already showing is returned untouched, and `opened` is not called a second time.
  if (p->visible()) return p;
  // Must come before `wake`, which looks at the visible panels to decide what runs.
  p->set_visible(true);
  wake();
  p->opened();
  if (DevDesk* d = desk()) d->arrange();
  // Mouse-look ends so that the pointer can reach the new panel. The "perf" panel is the exception
  // and leaves the flight's mouse as it was.
  if (fly && fly->looks && id != "perf") {
    fly->looks = false;
    if (main && main->ui) main->mouse();
  }
  return p;
}

void DevHost::shut(std::string_view id) {
  if (!desk()) tools.clear();
  const bool all = id == "all";
  for (const auto& [tid, p] : tools) {
    // Panels that are already hidden are passed over, so `shut` is called once for each opening.
    if (!p->visible() || (!all && tid != id)) continue;
    p->set_visible(false);
    p->shut();
  }
  // The free camera is no panel, so "all" has to end it separately.
  if (all) flight(false);
  if (DevDesk* d = desk()) d->arrange();
  wake();
}

bool DevHost::is_open(std::string_view id) const {
  const Panel_* p = find(id);
  return p && p->visible();
}

bool DevHost::any_open() const {
  if (!desk()) return false;
  return std::any_of(tools.begin(), tools.end(), [](const auto& t) { return t.second->visible(); });
}

void DevHost::drop_tools() {
  // The layer is freed later, not at once. The members are cleared right away so that `desk()`
  // stops answering with it in the meantime.
  if (Layer* l = layer()) l->queue_free();
  desk_ = nullptr;
  desk_life_ = {};
  tools.clear();
}

// Says whether an id does anything here. `fires` turns a key down on false, and the key then goes
// on to the game.
bool DevHost::acts(std::string_view id) const {
  if (id == "shut" || id == "cursor" || id == "fly") return true;
  if (Binds::is_tool(id)) return find(id) != nullptr || has_panel(id);
  // Picture modes switch on the renderer; the overlays the Drawing panel does not draw keep
  // their keys for the game.
  if (id == "next" || Drawing::is_picture(id)) return has_panel("draw");
  if (Drawing::is_overlay(id)) return has_panel("draw") && Drawing::draws(id);
  if (id == "hold") return has_panel("perf");
  if (id == "focus" || id == "find") return has_panel("explorer");
  if (id == "snap") return main && main->perf_snap;
  return false;
}

void DevHost::act(std::string_view id) {
  if (!can_use(id)) return;
  if (id == "fly") {
    flight(!flying());
  } else if (id == "cursor") {
    unlocked = !unlocked;
    if (main && main->ui) main->mouse();
    say(unlocked ? "The mouse is free: F2 gives it back to the game" : "The game has the mouse");
  } else if (id == "shut") {
    shut("all");
    // Overlays work with the Drawing panel hidden, so shutting the panels does not end them; the
    // reset does.
    if (auto* d = dynamic_cast<Drawing*>(find("draw"))) d->reset();
  } else if (id == "focus") {
    focus(selected);
  } else if (id == "find") {
    if (auto* x = dynamic_cast<Explorer*>(find("explorer")); x && x->visible() && x->search)
      x->search->grab_focus();
  } else if (id == "snap") {
    if (main && main->perf_snap) main->perf_snap->start_capture("manual", "", true);
  } else if (id == "hold") {
    // Flips the state: a running graph is held and a held one runs on.
    if (auto* p = dynamic_cast<Perf*>(find("perf")); p && is_open("perf")) p->hold(!p->graph.held);
  } else if (id == "next" || Drawing::is_picture(id) || Drawing::is_overlay(id)) {
    // Uses `make`, not `open`: the panel must exist to draw, but it need not be shown.
    if (auto* d = dynamic_cast<Drawing*>(make("draw"))) d->toggle(id);
  } else if (Binds::is_tool(id)) {
    if (is_open(id))
      shut(id);
    else
      open(id);
  }
}

void DevHost::say(std::string_view text) {
  toast = std::string(text);
  toast_until = Main::ms() + TOAST_MS;
  // The toast goes by, so its text is put in the log as well, under "tools".
  log_.add("info", text, "tools");
  if (main && main->live) wake();
}

std::string_view DevHost::toast_text() const {
  // The view points into `toast`, so it is good only until the next `say`.
  return toast_until > 0 && Main::ms() < toast_until ? std::string_view(toast) : std::string_view();
}

void DevHost::wake() {
  const bool toasting = Main::ms() < toast_until;
  auto* drawing = dynamic_cast<Drawing*>(find("draw"));
  const bool working = any_open() || flying() || toasting || (drawing && drawing->busy());
  // A toast is drawn by the desk's status box, so it needs a desk even when no tool was ever
  // opened.
  if (toasting) lay();
  // The log subscription follows the Console.
  const bool console = is_open("console");
  // Compared with the last state sent, so repeated wakes send nothing. Both the bridge and the
  // server are told, each by its own message.
  if (console != subscribed && main) {
    subscribed = console;
    main->say({{"t", "dev"}, {"to", "bridge"}, {"do", "sub"}, {"on", subscribed}});
    // The reply is not waited for.
    spawn([](DevHost* d, json r) -> Task<void> { co_await d->ask(std::move(r)); }(
                                     this, {{"do", "sub"}, {"on", subscribed}}),
          this);
  }
  // The tap runs while anything reads it.
  const bool tapping = console || is_open("perf") || is_open("prof") || is_open("explorer");
  // Dropping the tap discards what it gathered; the next reader starts a new one from the current
  // time.
  if (!tapping)
    tap.reset();
  else if (!tap)
    tap = std::make_unique<TrafficTap>(Main::ms());
  working_ = working;
  set_process(working);
  if (Layer* l = layer())
    l->visible = working;
  else if (working && !toasting)
    make("help");
  show_status();
}

void DevHost::show_status() {
  if (DevDesk* d = desk()) {
    // Built from nothing each time, with the flight's line first and the toast below it, so an
    // expired toast simply isn't added again.
    d->status.clear();
    if (fly)
      d->status.push_back(DevDesk::flying(fly->speed, fly->at, fly->pitch, fly->yaw, fly->fov, fly->looks));
    if (auto t = toast_text(); !t.empty()) d->status.emplace_back(t);
  }
}

void DevHost::process(double dt) {
  ProfileZone::next("J2");
  // Comes before the panels, so that they read the tap as of this frame.
  if (tap) tap->tick(Main::ms());
  if (!desk()) tools.clear();
  for (const auto& t : tools)
    if (t.second->visible()) t.second->tick(dt);
  // Called apart from the loop above because Drawing can be busy while its panel is hidden.
  if (auto* drawing = dynamic_cast<Drawing*>(find("draw")); drawing && drawing->busy()) drawing->work(dt);
  if (toast_until > 0 && Main::ms() >= toast_until) {
    // Set to zero first, so this branch runs once for each toast; `wake` may then stop the
    // per-frame work.
    toast_until = 0;
    wake();
  }
  if (DevDesk* d = desk()) {
    if (Insets::size != fitted_) fit();
    show_status();
    // Gives the desk its chance to write placements whose rest period has ended.
    d->tick();
  }
}

// ---------------------------------------------------------------------------------------------
// The free camera

bool DevHost::keys() { return fly != nullptr || DevType::typing > 0; }

bool DevHost::grab(bool want) {
  // In flight the camera alone decides and `want` is not looked at. Otherwise the game gets the
  // mouse if it wants it and the "cursor" key has not freed it.
  if (fly) return fly->looks || fly->turning;
  return want && !unlocked;
}

Transform3D DevHost::eye(Main&, const Transform3D& view, double dt, double& fov) {
  // Without a flight the game's view passes through and `fov` stays as it was; in flight the
  // camera gives the view and can change `fov`.
  if (!fly) return view;
  return fly->place(fov, dt);
}

void DevHost::flight(bool on) {
  // Asking for the state already reached does nothing, so a running flight is not started afresh
  // from the game's camera.
  if (on == (fly != nullptr)) return;
  if (on) {
    // The game camera as it placed itself last, before any flight took it over.
    auto camera = std::make_unique<FreeCamera>();
    camera->begin(this, main ? main->game_eye : Transform3D{}, main ? main->game_fov : CameraRig::FOV);
    // Mouse-look is on while no panel is open, so the mouse stays free for the panels.
    camera->looks = !any_open();
    fly = std::move(camera);
  } else {
    fly.reset();
  }
  if (main && main->ui) main->mouse();
  wake();
}

void DevHost::select(std::int64_t id) {
  // Stored before the callbacks run, so that they already see the new selection; 0 stands for
  // none.
  selected = id;
  // A callback may change the list (a panel made while it runs): walk a copy.
  const auto callbacks = chosen;
  for (const auto& c : callbacks) c(id);
}

void DevHost::focus(std::int64_t id) {
  if (!things || id == 0) return;
  const auto box = things->box(id);
  if (!box) return;
  if (!fly) {
    flight(true);
    // Starting a flight may turn mouse-look on; here it is switched off so that the view stays on
    // the thing and the pointer stays free.
    if (fly) fly->looks = false;
    if (main && main->ui) main->mouse();
  }
  // Passes the box's diagonal as its size: 3 by 4 by 12 gives 13.
  if (fly) fly->look(box->at.origin, double(box->size.length()));
}

void DevHost::bring() {
  if (allowed != "yes" || !fly) return;
  inspect();
  // While the game holds the mouse, the last pointer position says nothing about the aim, so the
  // middle of the view is used.
  const Vec2 point = main && main->holds() ? Insets::size * 0.5f : mouse;
  const auto hit = pick_at(point);
  // A surface hit at height 10 gives a target at 13.5. With no hit the camera's own position is
  // the target, without the rise.
  spawn(bring_to(hit ? hit->at + Vec3{0, BRING_RISE, 0} : fly->at), this);
}

std::optional<Pick::Result> DevHost::pick_at(Vec2 point, bool unseen) {
  if (!things || !main || !main->cam) return std::nullopt;
  Camera lens;
  lens.transform = main->cam->global_transform();
  // The lens must have the field of view now on screen, the flight's or the rig's, or the ray
  // would miss what lies under the pointer.
  lens.fov = float(fly ? fly->fov : main->rig.fov);
  const Vec2 view = Insets::size;
  if (view.x <= 0 || view.y <= 0) return std::nullopt;
  const Ray ray = lens.unproject({point.x, point.y}, {view.x, view.y});
  return things->pick(ray.origin, ray.direction, unseen);
}

bool DevHost::over_panel(Vec2 point) const {
  // The point is taken into each panel's own space first, because the desk's scale differs from
  // the interface's.
  if (DevDesk* d = desk())
    for (const Panel_* p : d->panels())
      if (p && p->visible() && Rect2{{}, p->size()}.contains(p->to_local(point))) return true;
  return false;
}

Task<void> DevHost::bring_to(Vec3 target) {
  // The request goes through `ask`, so its checks and time limit hold here too, and a refusal's
  // "why" becomes the toast.
  json request = tp_request(target);
  const json reply = co_await ask(std::move(request));
  if (reply.value("ok", false))
    say(landed(target));
  else
    say(reply.value("why", std::string("The server did not answer")));
}

// ---------------------------------------------------------------------------------------------
// Input

bool DevHost::fires(const UiEvent& e, int row) const {
  const Bind& b = Binds::BINDS[std::size_t(row)];
  if (!can_use(b.id) || !acts(b.id)) return false;
  // A bind with a context works only while that tool is open; at other times its key is left to
  // the game.
  if (!b.context.empty() && !is_open(b.context)) return false;
  const bool ctrl = e.modifiers & (kModCtrl | kModMeta);
  // While a developer field is typed in, plain keys are text for it; Ctrl or Meta chords and F1 to
  // F12 still act.
  if (DevType::typing > 0 && !ctrl && !is_function_key(e.physical)) return false;
  // With nothing selected the key would do nothing, so it is passed on.
  if (b.id == "focus" && selected == 0) return false;
  return true;
}

bool DevHost::input(const UiEvent& e) {
  using Kind = UiEvent::Kind;
  // Stored before the checks below, so that `bring` has a pointer position even when the event
  // goes on to others.
  if (working_ && e.device == UiEvent::Device::mouse && e.pointer()) mouse = e.position;
  // 1. Only in a session with diagnostics.
  if (!main || !main->hello || !diagnostics) return false;
  // 2. The key table.
  if (e.kind == Kind::key && e.pressed && !e.repeat) {
    const bool interface_holds = main->ui && main->ui->blocking();
    // Alt chords give way while the interface blocks; other chords are still looked up.
    if (!((e.modifiers & kModAlt) && interface_holds)) {
      auto it = keys_.find(Binds::chord(e));
      if (it != keys_.end() && fires(e, it->second)) {
        // A Ctrl press toggled the game's mouse lock; a Ctrl chord leaves it as it was.
        if ((e.modifiers & (kModCtrl | kModMeta)) && lock_was >= 0 && !flying()) {
          main->locked = lock_was == 1;
          if (main->ui) main->mouse();
        }
        // The note is used up, so a later chord cannot bring back an outdated lock state.
        lock_was = -1;
        act(Binds::BINDS[std::size_t(it->second)].id);
        return true;
      }
    }
    // Notes the lock before the Ctrl press goes on to the game. The chord branch above restores
    // it; −1 means there is no note.
    if (e.physical == Keys::LEFT_CTRL || e.physical == Keys::RIGHT_CTRL) lock_was = main->locked ? 1 : 0;
  }
  // 3. A click ends typing in a developer field; the click goes on.
  if (e.kind == Kind::press && e.device == UiEvent::Device::mouse && DevType::typing > 0)
    if (Control* f = Control::focused()) f->release_focus();
  // 4. The free camera.
  if (fly && fly->input(e)) return true;
  // 5. No key reaches the game while a developer field is typed in.
  if (DevType::typing > 0 && e.kind == Kind::key) return true;
  // 6. A left click into the picture selects what is under it, while the Explorer picks.
  if (e.kind == Kind::press && e.device == UiEvent::Device::mouse && e.button == 1 && !main->holds()) {
    auto* x = dynamic_cast<Explorer*>(find("explorer"));
    if (x && x->visible() && x->picking) {
      // With Alt held, the pick is asked to take in what is unseen too.
      const auto hit = pick_at(e.position, (e.modifiers & kModAlt) != 0);
      // A click that hits nothing selects 0, which clears the selection. The click is taken from
      // the game either way.
      select(hit && things ? things->real(hit->id) : 0);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Sub-timers

void DevHost::perf_watch(int delta) {
  // A counter, since several readers may watch at once; it stops at zero, so one release too many
  // does not swallow the next watch.
  perf_watchers = std::max(perf_watchers + delta, 0);
  perf_on = perf_watchers > 0;
  if (!perf_on)
    for (auto& [k, v] : perf_sub) v = 0;
}

void DevHost::perf_add(std::string_view key, double us) {
  if (!perf_on) return;
  // Negative and non-finite times count as zero; a single NaN would otherwise spoil the total for
  // good.
  const double add = std::isfinite(us) ? std::max(us, 0.0) : 0.0;
  auto it = perf_sub.find(key);
  if (it == perf_sub.end())
    perf_sub.emplace(std::string(key), add);
  else
    it->second += add;
}

// ---------------------------------------------------------------------------------------------
// The request channel

void DevHost::hear(const json& message) {
  if (!message.is_object()) return;
  if (auto n = message.find("n"); n != message.end()) {
    // A reply: kept only while its request waits; anything else of it is not read here.
    const auto number = json_in::integer(*n);
    // A reply that comes after its wait has ended finds no number in `waiting_` and is dropped, so
    // `answers` does not fill up.
    if (number && waiting_.contains(*number)) answers[*number] = message;
    return;
  }
  push(message);
}

void DevHost::push(const json& message) {
  // Anything not marked "bridge" counts as coming from the server.
  std::string side = "server";
  if (auto f = message.find("from"); f != message.end() && f->is_string() && *f == "bridge") side = "bridge";
  if (auto l = message.find("log"); l != message.end() && l->is_array()) {
    for (const json& e : *l) {
      // An entry is level, text, then optionally a count and a time. One without two leading
      // strings is skipped, and the rest of the list is still read.
      if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) continue;
      std::string level = e[0].get<std::string>();
      if (level != "error" && level != "warn" && level != "info" && level != "print") level = "print";
      std::int64_t count = 1;
      if (e.size() > 2)
        if (auto c = json_in::integer(e[2]); c && *c >= 1) count = *c;
      // The time arrives in milliseconds and is kept in seconds: 2500 becomes 2.5. Zero stands for
      // a time that was absent or unusable.
      double at = 0;
      if (e.size() > 3 && e[3].is_number() && std::isfinite(e[3].get<double>()) && e[3].get<double>() > 0)
        at = e[3].get<double>() / 1000;
      log_.add(level, log::outside(e[1].get<std::string>(), PUSHED_TEXT_MOST), side, "", count, at);
    }
  }
  if (auto pr = message.find("prof"); pr != message.end() && is_open("prof"))
    if (auto* p = dynamic_cast<Prof*>(find("prof"))) p->hear(side, *pr);
  if (auto st = message.find("stats"); st != message.end() && st->is_object())
    (side == "bridge" ? bridge : server) = *st;
  if (auto sc = message.find("scripts"); sc != message.end() && sc->is_array()) {
    for (const json& e : *sc) {
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) continue;
      // The side is part of the key, so a script of the same name on the bridge and on the server
      // gets two entries.
      std::string key = side + ":" + log::outside(e["name"].get<std::string>(), PUSHED_TEXT_MOST);
      // A server naming ever new scripts must not grow the list without bound: past the cap,
      // entries of new names are counted and dropped; known names still update.
      auto it = scripts.find(key);
      if (it == scripts.end() && scripts.size() >= MOST_SCRIPTS) {
        // Warns at the first dropped entry and merely counts the later ones, so that the log isn't
        // flooded.
        if (scripts_dropped++ == 0)
          log::warning("DEV the server names more than " + std::to_string(MOST_SCRIPTS) +
                       " scripts; the rest are not kept");
        continue;
      }
      json entry = e;
      entry["side"] = side;
      if (it == scripts.end())
        scripts.emplace(std::move(key), std::move(entry));
      else
        it->second = std::move(entry);
    }
  }
  // "prof" spans belong to the MicroProfiler, which this build does not have: dropped.
}

void DevHost::physics(std::string_view kind) {
  if (allowed != "yes" || !main) return;
  main->say({{"t", "dev"}, {"to", "bridge"}, {"do", "physics"}, {"kind", std::string(kind)}});
}

Task<json> DevHost::ask(json request) {
  // Access is tested here as well as at the keys, because panels and steps call this directly.
  if (allowed != "yes" || !main) co_return failure("Developer access required");
  if (!request.is_object()) co_return failure("The server did not answer");
  const auto d = request.find("do");
  const std::string what = d != request.end() && d->is_string() ? d->get<std::string>() : "";
  if (what == "set" || what == "att" || what == "tag" || what == "get" || what == "del") {
    // Edits of the client's own script VM never leave the client: the VM carries them out once
    // the server has confirmed the developer access.
    if (auto id = request.find("id"); id != request.end()) {
      if (auto v = json_in::integer(*id); v && *v >= CLIENT_VM_IDS) {
        // Held as a plain pointer for the comparison after the wait, not to keep the object alive.
        VmLook* look = things && things->look && things->look->ok() ? things->look : nullptr;
        if (!look) co_return failure("No client inspector");
        // "hi" is not one of the edit actions, so this inner call goes straight to the server and
        // does not come back here.
        auto hi = ask(json{{"do", "hi"}});
        json granted = co_await hi;
        if (!granted.value("ok", false)) co_return granted;
        // The model may have been dropped or replaced during the wait, so the pointer is checked
        // again before use.
        if (!things || things->look != look || !look->ok()) co_return failure("No client inspector");
        co_return look->edit(request);
      }
    }
  }
  const std::int64_t n = ++asked;
  request["t"] = "dev";
  request["n"] = n;
  // Must come before the message is sent, since `hear` throws away replies whose number is not
  // waiting.
  waiting_.insert(n);
  main->say(request);
  // "run" has a time limit of its own; the other actions share one.
  const double deadline = Main::ms() + (what == "run" ? RUN_WAIT_MS : WAIT_MS);
  // The host outlives the main node: a new one (or none) ends the wait as a lost connection does.
  Main* m = main;
  // Looks once a frame, and gives up at the deadline, on a lost connection, or when the host has
  // left the tree.
  while (!answers.contains(n) && Main::ms() < deadline && main == m && m->live && tree())
    co_await tree()->process_frame.next();
  // Ends the wait on each outcome, so an answer arriving later is dropped.
  waiting_.erase(n);
  auto it = answers.find(n);
  if (it == answers.end()) co_return failure("The server did not answer");
  json reply = std::move(it->second);
  answers.erase(it);
  const auto ok = reply.find("ok");
  // The reply is rebuilt from checked parts: "ok" is true only for a real boolean true, so a 1 or
  // a "true" counts as a refusal, and "why" is copied only if it is text.
  json out{{"ok", ok != reply.end() && ok->is_boolean() && ok->get<bool>()}};
  if (auto w = reply.find("why"); w != reply.end() && w->is_string()) out["why"] = *w;
  json r = reply.value("r", json::object());
  // Callers can look into "r" without testing it, because anything but an object becomes an empty
  // one.
  out["r"] = r.is_object() ? r : json::object();
  co_return out;
}

// Names that `takes` accepts whatever their arguments; "log", "perf" and "pick" are absent because
// it checks theirs.
const std::array<std::string_view, 33> DevHost::STEPS = {
    "dev",     "tree",    "props", "find", "select", "selected", "edit",    "attr",  "tag",
    "delete",  "lua",     "fly",   "fov",  "tp",     "draw",     "shapes",  "net",   "mem",
    "scripts", "physics", "assets", "missing", "binds", "focus",  "keys",    "dbl",   "data",
    "shop",    "prof",    "funcs", "heap", "inject", "snap"};

bool DevHost::takes(const json& step) {
  if (!step.is_array() || step.empty() || !step[0].is_string()) return false;
  const std::string name = step[0].get<std::string>();
  if (std::find(STEPS.begin(), STEPS.end(), name) != STEPS.end()) return true;
  if (name == "log") {
    // Plain ["log"] passes, as does ["log", "warn"]; a level outside the list does not.
    if (step.size() == 1) return true;
    const json& level = step[1];
    return level == "error" || level == "warn" || level == "info" || level == "print" || level == "all";
  }
  if (name == "perf") return step.size() <= 2;
  // Needs two values after the name, so ["pick", 100, 200] passes and ["pick", 100] does not.
  if (name == "pick") return step.size() >= 3;
  return false;
}

Task<json> DevHost::step(json step) {
  const std::string name = step.is_array() && !step.empty() && step[0].is_string() ? step[0].get<std::string>() : "";
  // Without full access just "keys", "dbl" and a bare ["dev"] go through; ["dev", "x"] is refused.
  const bool open_to_all = name == "keys" || name == "dbl" || (name == "dev" && step.size() == 1);
  if (allowed != "yes" && !open_to_all) co_return json("Developer access required");
  // `step` is moved away here, which is why its name was copied out first.
  auto job = DevSteps::run(*this, std::move(step));
  json r = co_await job;
  co_return r;
}

}  // namespace kiv

// The scripts' view of the player's input: device events as input items in the scripts' own key
// and pad naming with their processed flag, the screen report, the scripts' pointer (mouse
// behaviour, picture and centre aim) and their text boxes through a hidden editor.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/insets.h"
#include "core/ui.h"
#include "dev/dev_host.h"
#include "main_node.h"
#include "pad.h"
#include "place/game_vm.h"
#include "place/gui.h"
#include "place/pen.h"
#include "place/prompts.h"
#include "platform/canvas_layer.h"
#include "platform/control_tree.h"
#include "platform/engine.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/ui_event.h"
#include "platform/window.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// The platform's mouse buttons (1 left, 2 middle, 3 right) as the scripts number them.
int script_button(int platform) {
  switch (platform) {
    case 1: return GameVm::MOUSE_LEFT;
    case 2: return GameVm::MOUSE_MIDDLE;
    case 3: return GameVm::MOUSE_RIGHT;
    // Zero marks a button the scripts have no number for; `translate` sends nothing for it.
    default: return 0;
  }
}

constexpr int AXIS_LEFT_X = 0, AXIS_LEFT_Y = 1, AXIS_RIGHT_X = 2, AXIS_RIGHT_Y = 3, AXIS_L2 = 4, AXIS_R2 = 5;
constexpr std::uint32_t RIGHT_HELD = 1u << 2;  // the platform's right button (3) in its button bits
constexpr std::size_t MOST_CURSOR = 256;       // the largest picture the platform's pointer takes

// The centre aim: the scripts' pointer picture at the middle of the view.
class Aim : public Control {
 public:
  // Ignoring the mouse matters because this control lies over the GUI and must not take presses
  // meant for what is beneath it.
  Aim() : Control("Aim") {
    mouse_filter = MouseFilter::ignore;
    set_visible(false);
  }
  void draw(CanvasLayer& layer) const override {
    if (image) layer.add_texture({{}, size()}, image);
  }
  std::shared_ptr<const Image> image;
};

const char* const WORDS[] = {"Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"};

std::unordered_map<int, std::string> make_keys() {
  std::unordered_map<int, std::string> k;
  for (int i = 0; i < 26; ++i) k[4 + i] = std::string(1, char('A' + i));
  // Scan codes put the digits in the order One to Nine, then Zero: i = 1 gives 30, i = 9 gives 38,
  // and Zero needs its own line at 39. The keypad below follows the same pattern.
  for (int i = 1; i <= 9; ++i) k[29 + i] = WORDS[i];
  k[39] = "Zero";
  for (int i = 1; i <= 9; ++i) k[88 + i] = std::string("Keypad") + WORDS[i];
  k[98] = "KeypadZero";
  for (int i = 1; i <= 12; ++i) k[57 + i] = "F" + std::to_string(i);
  for (int i = 13; i <= 15; ++i) k[104 + i - 13] = "F" + std::to_string(i);
  const std::pair<int, const char*> rest[] = {
      {40, "Return"},      {41, "Escape"},       {42, "Backspace"},     {43, "Tab"},          {44, "Space"},
      {45, "Minus"},       {46, "Equals"},       {47, "LeftBracket"},   {48, "RightBracket"}, {49, "BackSlash"},
      {51, "Semicolon"},   {52, "Quote"},        {53, "Backquote"},     {54, "Comma"},        {55, "Period"},
      {56, "Slash"},       {57, "CapsLock"},     {70, "Print"},         {71, "ScrollLock"},   {72, "Pause"},
      {73, "Insert"},      {74, "Home"},         {75, "PageUp"},        {76, "Delete"},       {77, "End"},
      {78, "PageDown"},    {79, "Right"},        {80, "Left"},          {81, "Down"},         {82, "Up"},
      {83, "NumLock"},     {84, "KeypadDivide"}, {85, "KeypadMultiply"}, {86, "KeypadMinus"}, {87, "KeypadPlus"},
      {88, "KeypadEnter"}, {99, "KeypadPeriod"}, {101, "Menu"},         {118, "Menu"}};
  for (auto& [code, name] : rest) k[code] = name;
  return k;
}

// The modifier a scan code is, or empty.
std::string_view modifier(int physical) {
  // The left and right key of a pair share one name here; `key` puts the side in front.
  switch (physical) {
    case 224: case 228: return "Control";
    case 225: case 229: return "Shift";
    case 226: case 230: return "Alt";
    case 227: case 231: return "Meta";
    default: return {};
  }
}

}  // namespace

// Modifiers are answered before the table, and `right` matters only for them: 228 with `right` set
// gives "RightControl". A code without a name gives an empty string, which `translate` drops.
std::string GameVm::key(int physical, bool right) {
  if (auto m = modifier(physical); !m.empty()) return std::string(right ? "Right" : "Left") + std::string(m);
  static const auto KEYS = make_keys();  // built once, on first use
  auto it = KEYS.find(physical);
  return it == KEYS.end() ? std::string() : it->second;
}

std::string GameVm::pad(int button) {
  static const char* const PAD[] = {"ButtonA",  "ButtonB",  "ButtonX",  "ButtonY",  "ButtonSelect",
                                    nullptr,    "ButtonStart", "ButtonL3", "ButtonR3", "ButtonL1",
                                    "ButtonR1", "DPadUp",   "DPadDown", "DPadLeft", "DPadRight"};
  // Index 5 has no name, so it answers empty just like an index outside 0 to 14.
  if (button < 0 || button >= int(std::size(PAD)) || !PAD[button]) return {};
  return PAD[button];
}

// Queues an item and remembers where its processed flag sits, so that `untaken` can still change
// it once the interface has seen the event. In ["key", name, pressed, flag] that is index 3; -1
// means there is no flag to settle later.
void GameVm::tell(json item, int flag) {
  keys.push_back(std::move(item));
  last_ = std::ptrdiff_t(keys.size()) - 1;
  place_ = flag;
}

bool GameVm::mouse_game() const { return main_ && main_->mouse_state.game(); }

bool GameVm::pointer_captured() const {
  // The window's actual state decides if there is a window; the wished mode counts only without
  // one. The two can differ, which the `loose_lock` flag in `translate` depends on.
  if (Window* w = Engine::window()) return w->mouse_captured();
  return main_ && main_->mouse_state.captured();
}

void GameVm::translate(const UiEvent& e) {
  using Kind = UiEvent::Kind;
  // Reset for each event, since an event that queues nothing must not let `untaken` change the
  // item of an earlier one.
  last_ = -1;
  place_ = -1;
  // A pad's connection is news whether or not the scripts run yet.
  if (e.kind == Kind::link) {
    keys.push_back(json::array({"pad", "connected", e.pressed}));
    return;
  }
  if (!on || !why.empty()) return;
  const bool pointer = e.device == UiEvent::Device::mouse || e.kind == Kind::gesture;
  // Pointer events that the touch controls make up are theirs.
  if (pointer && e.emulated != 0) return;
  if (main_) main_->recover_pointer(e);

  if (e.kind == Kind::key) {
    const bool right = e.physical >= 228 && e.physical <= 231;
    std::string name = key(e.physical, right);
    // The flag starts out true, meaning the interface took the key. Only `untaken`, which runs for
    // events nobody claimed, can turn it false. Repeats are left out, so a held key gives one
    // press and one release.
    if (!name.empty() && !e.repeat) tell(json::array({"key", name, e.pressed, true}), 3);
    return;
  }
  if (e.device == UiEvent::Device::touch) {
    // The order of the tests matters: a drag is a move whatever `pressed` says, and a cancelled
    // touch must not be reported as an ordinary end.
    const char* phase = e.kind == Kind::drag ? "move" : e.cancelled ? "cancel" : e.pressed ? "begin" : "end";
    tell(json::array({"touch", e.button, phase, e.position.x, e.position.y, true}), 5);
    return;
  }
  if (e.kind == Kind::pad) {
    std::string name = pad(e.button);
    if (!name.empty()) tell(json::array({"pad", name, e.pressed ? 1 : 0, true}), 3);
    return;
  }
  if (e.kind == Kind::axis) {
    // The triggers go out under button names but with their analogue value, and without a
    // processed flag.
    if (e.axis == AXIS_L2 || e.axis == AXIS_R2) {
      tell(json::array({"pad", e.axis == AXIS_L2 ? "ButtonL2" : "ButtonR2", e.value}), -1);
      return;
    }
    const bool left = e.axis == AXIS_LEFT_X || e.axis == AXIS_LEFT_Y;
    // An event brings one axis, while the scripts get both of a stick at once, so the pair is read
    // from the input state.
    const Input& in = Engine::input();
    float x = in.pad_axis(e.pad, left ? AXIS_LEFT_X : AXIS_RIGHT_X);
    float y = in.pad_axis(e.pad, left ? AXIS_LEFT_Y : AXIS_RIGHT_Y);
    // The platform's sticks point down for positive y; the scripts' point up.
    tell(json::array({"pad", left ? "Thumbstick1" : "Thumbstick2", json::array({x, -y})}), -1);
    return;
  }
  if (!pointer) return;

  const bool button = e.kind == Kind::press || e.kind == Kind::release;
  const int n = button ? script_button(e.button) : 0;
  if (!mouse_game()) {
    // Outside the game's modes only the text-editing mode lets the pointer through.
    if (!(main_ && main_->mouse_state.editor())) return;
    // In the text-editing mode motion is reported with zero deltas, so the scripts see a place but
    // no movement.
    if (e.kind == Kind::motion)
      tell(json::array({"mouse", e.position.x, e.position.y, 0, 0, false}), -1);
    else if (n)
      tell(json::array({"button", n, e.pressed, e.position.x, e.position.y, true}), 5);
    return;
  }
  if (e.kind == Kind::motion) {
    // True while the scripts want the pointer locked but the platform has not captured it.
    const bool loose_lock = locked() && !pointer_captured();
    tell(json::array({"mouse", e.position.x, e.position.y, e.delta.x, e.delta.y, loose_lock}), -1);
    return;
  }
  const bool holding = Pad::hold;  // a press while aiming ends the hold inside `keeps`
  // A right-button event that `Pad::keeps` claims is not passed on. If it was the press that ended
  // a hold, `loose` sends the release instead; without it the scripts would go on seeing the
  // button as down.
  if (button && e.button == 3 && Pad::keeps(e.pressed, turns(), main_ ? main_->ms() : 0)) {
    if (e.pressed && holding) loose();
    return;
  }
  if (n) {
    // Remembered so that `lost_releases` can later tell whether a release is still owed.
    down[n] = e.pressed;
    tell(json::array({"button", n, e.pressed, e.position.x, e.position.y, true}), 5);
    return;
  }
  if (e.kind == Kind::wheel || e.kind == Kind::gesture) {
    // Only a purely sideways wheel becomes a pan; with any vertical part it goes to `scroll` as a
    // wheel.
    if (e.kind == Kind::wheel && e.delta.y == 0 && e.delta.x != 0) {
      // The tilt wheel: a sideways pan.
      const double f = std::abs(e.delta.x);
      // One unit of tilt counts as 100, with the sign turned round: a delta of -2 sends 200.
      tell(json::array({"pan", e.delta.x < 0 ? 100 * f : -100 * f, 0, e.position.x, e.position.y, true, true}), 5);
      return;
    }
    scroll(e, true);
  }
}

// `pending` is both the flag's first value and the choice whether it can still change: true
// registers its index for `untaken`, false sends the item as final.
void GameVm::scroll(const UiEvent& event, bool pending) {
  if (!on || !why.empty()) return;
  // Worked on as a copy, because `Pad::take` is handed the event to change; this is why the pan's
  // deltas are tested for zero only after that call.
  UiEvent e = event;
  const double now = main_ ? main_->ms() : 0;
  if (e.kind == UiEvent::Kind::wheel) {
    if (e.delta.y == 0) return;
    Pad::here = false;  // a real wheel
    const double f = std::abs(e.delta.y) > 0 ? std::abs(e.delta.y) : 1;
    // Several notches in one event make one item: a delta of -2 sends twice WHEEL_DOWN.
    const int step = e.delta.y > 0 ? WHEEL_UP : WHEEL_DOWN;
    tell(json::array({"wheel", step * f, e.position.x, e.position.y, pending}), pending ? 4 : -1);
  } else if (e.gesture == UiEvent::Gesture::pan) {
    const bool coasting = Pad::take(e, now);
    if (e.delta.x == 0 && e.delta.y == 0) return;
    tell(json::array({"pan", -e.delta.x, -e.delta.y, e.position.x, e.position.y, pending, coasting, Pad::scale}),
         pending ? 5 : -1);
  } else if (e.gesture == UiEvent::Gesture::magnify) {
    // The answer is not needed for a pinch. The item carries the change from 1, so a factor of 1.1
    // goes out as 0.1 and 0.9 as -0.1.
    Pad::take(e, now);
    tell(json::array({"pinch", e.factor - 1, e.position.x, e.position.y, pending}), pending ? 4 : -1);
  }
}

// Whether a pointer event belongs to the interface. Outside the game's mouse modes it does in any
// case; a captured pointer is over no control, so then it does not.
bool GameVm::ours(const UiEvent& e) const {
  if (!mouse_game()) return true;
  if (pointer_captured()) return false;
  UI* ui = main_ ? main_->ui : nullptr;
  if (!ui) return false;
  // The walk goes up from the control that was hit, so a child that lets the mouse through still
  // counts if a panel around it stops it.
  for (Control* c = ControlTree::hit(ui, e.position); c; c = c->parent_control())
    if (c->mouse_filter == MouseFilter::stop) return true;
  return false;
}

void GameVm::untaken(const UiEvent& e) {
  // The indices are checked against the queue as it is now, since items may have left it after
  // `translate` ran.
  if (last_ < 0 || place_ < 0 || std::size_t(last_) >= keys.size()) return;
  json& item = keys[std::size_t(last_)];
  if (!item.is_array() || std::size_t(place_) >= item.size()) return;
  bool flag;
  if (e.kind == UiEvent::Kind::gesture) {
    flag = ours(e);
  } else {
    const bool prompt = main_ && main_->prompts && main_->prompts->wants(e);
    // Blocking applies to presses only. A release stays unprocessed unless a prompt wants it, so
    // scripts that saw the press before a menu opened still get their key up.
    const bool press = e.kind == UiEvent::Kind::key && e.pressed;
    const bool blocked = main_ && main_->ui && main_->ui->blocking();
    flag = prompt || (press && (blocked || DevHost::keys()));
  }
  item[std::size_t(place_)] = flag;
}

// Ends a held right button: the hold and the remembered state are cleared and the scripts are told
// of a release that no device event brought.
void GameVm::loose() {
  Pad::hold = false;
  down[MOUSE_RIGHT] = false;
  Float2 p = Engine::input().mouse_position();
  // The position is divided by the screen density, so 300 at density 2 becomes 150; a density of
  // zero or less counts as 1.
  const float k = Insets::density > 0 ? Insets::density : 1;
  keys.push_back(json::array({"button", MOUSE_RIGHT, false, p.x / k, p.y / k, false}));
}

// Makes up for a right-button release that never arrived, by comparing the remembered state with
// the buttons the platform reports as held. During `Pad::hold` the button is down for the scripts
// without being pressed, so it is left alone.
void GameVm::lost_releases() {
  auto it = down.find(MOUSE_RIGHT);
  if (it == down.end() || !it->second || Pad::hold) return;
  if (Engine::input().mouse_buttons() & RIGHT_HELD) return;
  it->second = false;
  Float2 p = Engine::input().mouse_position();
  const float k = Insets::density > 0 ? Insets::density : 1;
  keys.push_back(json::array({"button", MOUSE_RIGHT, false, p.x / k, p.y / k, false}));
}

// ---- The pointer ----

void GameVm::pointer(const std::string& link, bool shown_now) {
  // Set before the early return, because the scripts may show or hide the pointer without changing
  // its picture.
  shown = shown_now;
  if (link == icon) return;
  if (!aim) {
    Node* level = gui && gui->parent() ? gui->parent() : static_cast<Node*>(this);
    aim = level->add<Aim>();  // added after the GUI, so drawn over it
  }
  // The link is stored before the fetch starts, because the answer is accepted only if it still
  // matches; the former picture is dropped at once and does not stand in while the new one loads.
  icon = link;
  picture.reset();
  static_cast<Aim*>(aim)->image.reset();
  if (link.empty()) return;
  auto get = fetch ? fetch : gui ? gui->fetch : nullptr;
  if (!get) return;
  // The answer may come after this node is gone, so the callback tests `alive` before it reads any
  // member.
  LifetimeRef alive = lifetime();
  get(Gui::asset(link), [this, alive, link](std::string bytes) {
    if (alive.expired() || icon != link) return;  // stale: another picture was asked since
    show_picture(link, std::move(bytes));
  });
}

void GameVm::show_picture(const std::string& link, std::string bytes) {
  (void)link;
  auto img = ImageCodec::decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 4);
  // `icon` keeps the link after a failure, so asking for the same picture again does not fetch it
  // again.
  if (!img || img->width <= 0 || img->height <= 0) {
    log::warning("VM the scripts' pointer picture did not load");
    return;
  }
  picture = std::make_shared<const Image>(std::move(*img));
  if (aim) static_cast<Aim*>(aim)->image = picture;
  point();
}

void GameVm::cursor_to(const Image* image) {
  // A picture too large for the platform's pointer leaves its own arrow.
  if (image && (std::size_t(image->width) > MOST_CURSOR || std::size_t(image->height) > MOST_CURSOR)) image = nullptr;
  // `point` comes here often, so the platform is told only when the picture changes. The hot spot
  // is the picture's centre: 64 by 32 gives (32, 16).
  if (image == native_cursor) return;
  native_cursor = image;
  Window* w = Engine::window();
  if (!w) return;
  if (!image)
    w->set_cursor_image({}, 0, 0, {});
  else
    w->set_cursor_image(image->pixels, image->width, image->height,
                        {float(image->width) / 2, float(image->height) / 2});
}

void GameVm::point() {
  UI* ui = main_ ? main_->ui : nullptr;
  const bool open_now = ui && ui->menu_open();
  // Sent once per change, and before the test for `aim`, so the scripts learn of the menu even if
  // they never set a pointer picture.
  if (open_now != menu_open) {
    menu_open = open_now;
    keys.push_back(json::array({"menu", open_now}));
  }
  if (!aim) return;
  const bool active = shown && !(main_ && main_->pad) && mouse_game();
  const bool centre = main_ && main_->mouse_state.center();
  // The aim needs a captured pointer and the platform cursor below a free one, so the picture
  // never appears in both places.
  const bool show = active && centre && turns() && pointer_captured() && picture;
  aim->set_visible(show);
  if (show) {
    if (ui && ui->cross) ui->cross->set_visible(false);
    const float w = float(picture->width), h = float(picture->height);
    // All four anchors sit at the middle and the offsets reach half the size each way: a picture
    // 64 wide spans -32 to 32 around the centre.
    aim->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
    aim->offsets = {-w / 2, -h / 2, w / 2, h / 2};
  }
  const bool visible_pointer = !pointer_captured();
  cursor_to(active && !locked() && visible_pointer ? picture.get() : nullptr);
}

void GameVm::size() {
  if (aim) point();
  if (!vm) return;
  const Rect2 F = Insets::full(), D = Insets::device(), C = Insets::core(), B = Insets::topbar();
  auto right = [](const Rect2& r) { return r.x + r.w; };
  auto bottom = [](const Rect2& r) { return r.y + r.h; };
  // The first eight numbers are gaps in the order left, top, right, bottom. With a screen 1000
  // wide and the device area from 40 to 960, both side gaps are 40. The top bar goes out as its
  // edges instead.
  json insets = json::array({C.x - D.x, C.y - D.y, right(D) - right(C), bottom(D) - bottom(C),  // core in device
                             D.x, D.y, F.w - right(D), F.h - bottom(D),                        // device in screen
                             B.x, B.y, right(B), bottom(B)});                                  // the top bar's stretch
  keys.push_back(json::array({"size", F.w, F.h, std::move(insets)}));
}

// ---- Text boxes ----

void GameVm::write(std::int64_t id, const json& record) {
  const json& r = record.is_object() ? record : json::object();
  const bool multi = r.value("multi", false);
  // Browsers' page text fields do not exist in this build: the hidden editor serves everywhere.
  if (pen && (id == 0 || pen->multi != multi)) {
    // Whether the editor takes several lines is fixed when it is made, so a change needs a new
    // one. `pen` is cleared here so that the code below builds it.
    if (pen->has_focus()) pen->release_focus();
    pen->queue_free();
    pen = nullptr;
  }
  const bool was = box != 0;
  box = id;
  // The mouse mode is refreshed only when editing begins or ends, not when it passes from one box
  // to another. `box` is assigned first, so the refresh runs with the new state.
  if (was != (box != 0) && main_) main_->mouse();
  if (id == 0) return;
  if (!pen) {
    Node* parent = gui ? static_cast<Node*>(gui) : static_cast<Node*>(this);
    pen = parent->add<Pen>(multi);
    pen->submitted.connect([this](const std::string&) { typed(true); }, lifetime());
  }
  // While this is set `typed` returns at once, so filling the editor and giving it focus are not
  // reported back to the scripts as typing.
  filling = true;
  pen->editable = r.value("editable", true);
  auto number = [&](const char* k, long long fallback) {
    // `r` is const, and reading an absent key from a const json object is undefined, hence the
    // `contains` test first.
    const json& v = r.contains(k) ? r[k] : json();
    if (!v.is_number()) return fallback;
    double d = v.get<double>();
    if (!std::isfinite(d)) return fallback;
    // Clamped before the cast, since converting a double outside the integer's range is undefined:
    // 1e300 becomes `Pen::MOST`.
    return static_cast<long long>(std::clamp(d, -1.0, double(Pen::MOST)));
  };
  const json& text = r.contains("text") ? r["text"] : json();
  pen->fill(text.is_string() ? text.get_ref<const std::string&>() : std::string(), number("caret", 0),
            number("from", -1));
  if (!pen->has_focus()) pen->grab_focus();
  filling = false;
  // Read back from the editor and not taken from the record, so the first comparison in `typed` is
  // with what the editor really holds.
  sent = json::array({pen->text(), pen->caret_chars(), pen->anchor_chars()});
}

void GameVm::typed(bool enter) {
  if (!pen || filling) return;
  // The editor takes the focus back if it lost it while a box is open, as pressing enter may do.
  if (!pen->has_focus()) pen->grab_focus();
  json now = json::array({pen->text(), pen->caret_chars(), pen->anchor_chars()});
  // Enter is sent even when text and caret are unchanged, because it is news in itself.
  if (now == sent && !enter) return;
  sent = now;
  keys.push_back(json::array({"text", box, now[0], enter, now[1], now[2]}));
}

// `watch` queues the item and `unclaimed` settles its flag, so for one event `watch` has to run
// first. The interface may outlive this node, so each callback tests the lifetime before it uses
// `this`.
void GameVm::hook() {
  if (!main_) return;
  LifetimeRef alive = lifetime();
  if (UI* ui = main_->ui) {
    ui->watch = [this, alive](const UiEvent& e) {
      if (!alive.expired()) translate(e);
    };
    ui->unclaimed = [this, alive](const UiEvent& e) {
      if (!alive.expired()) untaken(e);
    };
  }
  size_id_ = Insets::hear([this, alive] {
    if (!alive.expired()) size();
  }, alive);
}

}  // namespace kiv

/*
 * Gives each touch an owner when it is pressed, trying the stick, the jump button, the prompt
 * cards and then the emulated mouse, and matches later drags and releases to that owner by touch
 * id. A touch that no control claims can also become a camera finger, which turns the view alone
 * or zooms together with another. Emulated mouse events wait in a queue until process has updated
 * the stick and jump state and queued the changes for the place's scripts.
 */
#include "core/fingers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/finger_jump.h"
#include "core/finger_stick.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/settings.h"
#include "core/ui.h"
#include "main_node.h"
#include "phone.h"
#include "place/game_vm.h"
#include "platform/button.h"
#include "platform/control_tree.h"
#include "platform/engine.h"

namespace kiv {

float Fingers::fake_keys = 0;

namespace {

constexpr double PI = std::numbers::pi;

// Brings an angle into the range from -PI up to, but not including, PI. fmod keeps the sign of its
// dividend, so a negative remainder is raised by one turn before the shift back; 3.5 becomes about
// -2.78.
double wrap(double a) {
  a = std::fmod(a + PI, 2 * PI);
  if (a < 0) a += 2 * PI;
  return a - PI;
}

std::unique_ptr<Button> dark_button(const char* text, const char* name) {
  auto b = Look::button(text);
  b->set_name(name);
  auto box = Look::box({0, 0, 0, 0.45f}, Look::R_CONTROL, 8, 5);
  auto down = Look::box({0, 0, 0, 0.62f}, Look::R_CONTROL, 8, 5);
  for (const char* s : {"normal", "hover", "focus_normal"}) b->style_overrides[s] = box;
  for (const char* s : {"pressed", "hover_pressed"}) b->style_overrides[s] = down;
  // Starts hidden; process shows it while there is a car to drive.
  b->set_visible(false);
  return b;
}

}  // namespace

Fingers::Fingers(Main* m) : Control("Fingers"), main(m) {
  mouse_filter = MouseFilter::ignore;
  cover();
  stick = add<FingerStick>();
  jump = add<FingerJump>();
  get_out = static_cast<Button*>(add_child(dark_button("Get out", "GetOut")));
  lights = static_cast<Button*>(add_child(dark_button("Lights", "Lights")));
  get_out->clicked.connect([this] {
    main->say({{"t", "leave"}});
    main->rig.zoom = 14;
  });
  lights->clicked.connect([this] { main->say({{"t", "lights"}}); });
  set_visible(false);
}

Fingers::~Fingers() = default;

std::unique_ptr<Fingers> Fingers::open(Main* main) {
  if (!Phone::here() && main->opt["touch"].empty()) return nullptr;
  // The platform layer never turns touches into mouse events of its own (it drops those it is
  // sent), so the only emulated mouse is the one made here.
  return std::make_unique<Fingers>(main);
}

bool Fingers::is_mouse(const UiEvent& e) {
  return e.device == UiEvent::Device::mouse && e.emulated == EMULATED;
}

float Fingers::keys() {
  if (fake_keys != 0) return fake_keys;
  // The desktop platforms have no on-screen keyboard to measure.
  return 0;
}

Fingers::Sizes Fingers::sizes(Vec2 window) {
  // The smaller side decides: a 1024 by 768 window is large and gets a gap of 210, while 844 by
  // 390 is not and gets 90.
  const bool large = std::min(window.x, window.y) > LARGE;
  Sizes s;
  s.r = large ? 60 : 40;
  s.j = large ? 120 : 70;
  s.gap = large ? 1.75f * s.j : s.j + 20;
  return s;
}

Rect2 Fingers::stick_area(const Rect2& d) {
  const bool portrait = d.h > d.w;
  // The area runs from here to the bottom edge: the lower two fifths in portrait, the lower two
  // thirds otherwise.
  float top = d.y + d.h * (portrait ? 0.6f : 0.3333f);
  return {d.x, top, 0.4f * d.w, d.y + d.h - top};
}

Rect2 Fingers::jump_rect(const Rect2& d, Vec2 window) {
  Sizes s = sizes(window);
  // The space left on the right is half the side less 10: 25 for a side of 70, 50 for 120.
  return {d.x + d.w - (1.5f * s.j - 10), d.y + d.h - s.gap, s.j, s.j};
}

float Fingers::lift_for(float bottom, float height, float keys) {
  if (keys <= 0) return 0;
  // Lifts just enough to leave 10 pixels between field and keyboard, but by no more than the
  // keyboard's height. A bottom of 700 in a height of 800 with 300 of keyboard gives 710 - 500 =
  // 210.
  return std::clamp(bottom + 10 - (height - keys), 0.0f, keys);
}

double Fingers::pinch(double zoom, double a, double b) {
  // Besides ignoring fingers that are close together, this keeps b well away from zero as a
  // divisor.
  if (a <= PINCH || b <= PINCH) return zoom;
  // Spreading the fingers from 100 to 200 takes zoom 14 to 7. A result below 1.2 becomes 0.
  double z = std::clamp(std::max(zoom, 0.8) * a / b, 0.8, 128.0);
  return z < 1.2 ? 0 : z;
}

void Fingers::layout() {
  const Rect2 d = Insets::device();
  const Vec2 window = Insets::size;
  set_rect({{0, 0}, window});
  stick->r = sizes(window).r;
  stick->set_rect(stick_area(d));
  const Rect2 j = jump_rect(d, window);
  jump->set_rect(j);
  const float cx = j.x + j.w / 2;
  // Both buttons are centred over the jump button: this one ends 16 above it, and the next ends 8
  // above this one.
  get_out->set_rect({cx - 48, j.y - 60, 96, 44});
  lights->set_rect({cx - 48, j.y - 60 - 52, 96, 44});
}

float Fingers::highest() const {
  // Tested from the top down, so the order must follow the stacking in layout.
  if (lights->visible()) return lights->global_rect().y;
  if (get_out->visible()) return get_out->global_rect().y;
  return jump->global_rect().y;
}

bool Fingers::stick_pushed() const { return on_ && stick->pushed(); }

void Fingers::prompt(PromptCard* card, Prompts* prompts) { cards.add(card, prompts); }

bool Fingers::free_at(Vec2 p) const {
  // With no VM running there is no script GUI to take the point, so it is free. Any reply other
  // than a boolean true also counts as free.
  if (!main->vm || !main->vm->on) return true;
  nlohmann::json sinks = main->vm->run("sinks", nlohmann::json::array({p.x, p.y}));
  return !(sinks.is_boolean() && sinks.get<bool>());
}

bool Fingers::interface_takes(Vec2 p) const {
  if (!main->ui) return false;
  // As the interface routes a press: up from the topmost control under the point until one
  // stops it; controls that pass hand it on.
  for (Control* c = ControlTree::hit(main->ui, p); c; c = c->parent_control()) {
    if (c->mouse_filter == MouseFilter::stop) return true;
  }
  return false;
}

void Fingers::emulate(InputEvent event) { pending_.push_back(std::move(event)); }

bool Fingers::take(const UiEvent& e) {
  if (e.device != UiEvent::Device::touch) return false;
  const int f = e.button;
  const Vec2 p = e.position;
  // Touch points are logical, but the emulated events carry window pixels, so positions and deltas
  // are scaled by k. At density 2 a touch at (100, 50) becomes (200, 100).
  const float k = Insets::density > 0 ? Insets::density : 1;
  const Float2 window{p.x * k, p.y * k};
  const double now = Main::ms();
  const bool ends = e.kind == UiEvent::Kind::release || e.cancelled;

  if (e.kind == UiEvent::Kind::press && !e.cancelled) {
    // free_at comes last because it can call into the VM. A second touch in the area of a held
    // stick fails here and falls through to the other candidates.
    if (on_ && stick->global_rect().contains(p) && !stick->finger && free_at(p)) return stick->press(f, p);
    if (on_ && jump->reaches(p) && !jump->finger && free_at(p)) return jump->press(f, now);
    if (cards.press(f, p)) return true;
    // One finger at a time drives the mouse; further ones skip this block but can still become
    // camera fingers.
    if (main->here && !mouse_) {
      mouse_ = f;
      // The motion is queued ahead of the button, so the pointer is already at the touch when the
      // press arrives.
      MouseMotionEvent m;
      m.position = window;
      m.emulated = EMULATED;
      emulate(m);
      MouseButtonEvent b;
      b.pressed = true;
      b.position = window;
      b.emulated = EMULATED;
      emulate(b);
    }
  } else if (e.kind == UiEvent::Kind::drag) {
    if (stick->drag(f, p)) return true;
    if (jump->finger == f || cards.holds(f)) return true;
    if (mouse_ == f) {
      MouseMotionEvent m;
      m.position = window;
      m.relative = {e.delta.x * k, e.delta.y * k};
      m.buttons = 1;
      m.emulated = EMULATED;
      emulate(m);
    }
  } else if (ends) {
    if (stick->release(f) || jump->release(f) || cards.release(f)) return true;
    if (mouse_ == f) {
      mouse_.reset();
      MouseButtonEvent b;
      b.pressed = false;
      b.position = window;
      b.emulated = EMULATED;
      emulate(b);
    }
  }

  // The scripts' input translation sees every touch the controls did not claim.
  UI* ui = main->ui;
  if (ui && ui->watch) ui->watch(e);
  auto eye = std::find_if(eyes.begin(), eyes.end(), [f](const auto& x) { return x.first == f; });
  if (ends) {
    if (eye != eyes.end()) eyes.erase(eye);
  } else if (e.kind == UiEvent::Kind::press) {
    // A press on an interface control stops here: it gets no camera entry, and the two handlers at
    // the end do not see it.
    if (interface_takes(p)) return true;
    if (on_ && eye == eyes.end()) eyes.emplace_back(f, p);
  } else if (eye != eyes.end()) {
    Vec2 from = eye->second;
    eye->second = p;
    camera(f, from, p);
  }
  // Drags are passed on for camera fingers only, so one that began on an interface control ends
  // here.
  if (ends || eye != eyes.end() || e.kind == UiEvent::Kind::press) {
    if (ui && ui->unclaimed) ui->unclaimed(e);
    if (ui && ui->game) ui->game(e);
  }
  return true;
}

void Fingers::camera(int finger, Vec2 from, Vec2 to) {
  if (main->vm && main->vm->mine()) return;
  CameraRig& rig = main->rig;
  if (eyes.size() == 1) {
    // At a mouse setting of 100, a drag of 100 pixels sideways turns the yaw by 0.87 radians.
    // Pitch moves at 0.77 of that rate and stops at 1.4 either way.
    const double k = 0.0087 * Settings::real("mouse") / 100;
    main->last_mouse = Main::ms();
    rig.yaw = wrap(rig.yaw - (to.x - from.x) * k);
    rig.pitch = std::clamp(rig.pitch - (to.y - from.y) * 0.77 * k, -1.4, 1.4);
    return;
  }
  // The earliest other finger serves as the fixed point of the pinch. Each drag moves one finger,
  // so when both move, their changes are applied in turn.
  const auto other =
      std::find_if(eyes.begin(), eyes.end(), [finger](const auto& x) { return x.first != finger; });
  if (other == eyes.end()) return;
  const Vec2 o = other->second;
  rig.zoom = pinch(rig.zoom, (from - o).length(), (to - o).length());
}

void Fingers::cancel_touch() {
  stick->clear();
  jump->clear();
  mouse_.reset();
  eyes.clear();
  cards.clear();
  pending_.clear();
  move = told = {};
  jumped = told_jump = false;
}

// Both directions start from released controls. The mouse finger is kept, so an emulated button
// that is down still gets its release.
void Fingers::switch_on(bool on) {
  on_ = on;
  set_visible(on);
  stick->clear();
  jump->clear();
  eyes.clear();
  // Makes process check visibility in the same frame instead of waiting out the interval.
  redraw_ = 0;
}

void Fingers::lift() {
  UI* ui = main->ui;
  if (!ui) return;
  const float h = keys();
  float lifted = 0;
  Control* f = Control::focused();
  if (h > 0 && f && f->kind() == "TextField" && f->visible_in_tree()) {
    // Only a field inside this interface counts; for one elsewhere lifted stays 0, which also
    // undoes an earlier lift.
    for (Node* n = f; n; n = n->parent())
      if (n == ui) {
        Rect2 g = f->global_rect();
        // The layer is shifted already: the field's bottom as it would be unshifted.
        lifted = lift_for(g.y + g.h - ui->offset.y, Insets::size.y, h);
        break;
      }
  }
  if (ui->offset.y != -lifted) ui->offset.y = -lifted;
}

void Fingers::process(double dt) {
  const double now = Main::ms();
  lift();
  UI* ui = main->ui;
  const bool want = main->hello && ui && !ui->blocking();
  if (want != on_) switch_on(want);
  if (on_) {
    redraw_ -= dt;
    if (redraw_ <= 0) {
      redraw_ = REDRAW;
      // A held control stays visible without asking the scripts. The others are asked once per
      // REDRAW seconds, as each question can be a VM call.
      jump->set_visible(jump->finger || free_at(jump->centre()));
      stick->set_visible(stick->finger || free_at(stick->rest()));
    }
  }
  const bool driving = main->my_car() != nullptr;
  get_out->set_visible(driving);
  lights->set_visible(driving);
  // Read after the switch above, so controls that are off report no movement and no jump.
  move = on_ ? stick->value() : Vec2{};
  jumped = on_ && jump->held(now);
  if (main->vm && main->vm->on) {
    // Only changes are queued, so a stick held still sends nothing.
    if (std::abs(move.x - told.x) > 1e-4f || std::abs(move.y - told.y) > 1e-4f)
      main->vm->keys.push_back(nlohmann::json::array({"stick", move.x, move.y}));
    if (jumped != told_jump) main->vm->keys.push_back(nlohmann::json::array({"jump", jumped}));
  }
  told = move;
  told_jump = jumped;
  // The emulated mouse goes out after the stick and the button have claimed their touches.
  for (InputEvent& e : pending_) Engine::input().push(std::move(e));
  pending_.clear();
}

}  // namespace kiv

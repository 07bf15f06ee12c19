/*
 * Resolves who the mouse pointer belongs to and applies that choice to the window, the scripts and
 * the HUD. `update` snapshots the session into a `View`, ranks its flags in `resolve`, and stores
 * the result in `mode` first, because the capture, arrow and crosshair steps all read it.
 * `held_at` carries the drag's starting point from one update to later ones, for the arrow and for
 * putting the pointer back. `take_scroll` relies on the mode the last update left.
 */
#include "mouse_mode.h"

#include <nlohmann/json.hpp>

#include "core/insets.h"
#include "core/ui.h"
#include "dev/dev_host.h"
#include "keys_window.h"
#include "main_node.h"
#include "pad.h"
#include "place/game_vm.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/layer.h"
#include "platform/ui_event.h"
#include "platform/window.h"

namespace kiv {

namespace {

// The frozen pointer: a white arrow with a black outline where the right-drag began.
class Arrow : public Control {
 public:
  Arrow() : Control("Arrow") { mouse_filter = MouseFilter::ignore; }
  void draw(CanvasLayer& layer) const override {
    const float k = Pad::scale;
    static const Vec2 shape[] = {{0, 0},      {0, 17}, {4.5f, 13}, {7.5f, 19.5f},
                                 {10, 18.5f}, {7, 12}, {12.5f, 12}};
    std::vector<Vec2> outline, fill;
    for (Vec2 p : shape) {
      fill.push_back({p.x * k, p.y * k});
      // The outline: the shape grown by 1.2 away from its middle.
      Vec2 d{p.x - 5.5f, p.y - 11};
      // For the tip at (0, 0), d is (-5.5, -11) and len about 12.3, so its outline point lands
      // near (-0.54, -1.07) before scaling.
      float len = std::sqrt(d.x * d.x + d.y * d.y);
      Vec2 out = len > 0 ? Vec2{d.x / len * 1.2f, d.y / len * 1.2f} : Vec2{};
      outline.push_back({(p.x + out.x) * k, (p.y + out.y) * k});
    }
    layer.add_polygon(outline, {0, 0, 0, 1});
    layer.add_polygon(fill, {1, 1, 1, 1});
  }
};

}  // namespace

// The first match wins, so the order is the rule: an open system screen beats a right-drag.
// Scripts that neither lock the mouse nor lead the camera fall through to the player's own shift
// lock, first person and drag.
MouseMode::Mode MouseMode::resolve(const View& v) {
  if (!v.focused || !v.inside || !v.session) return OUTSIDE;
  if (v.system_cursor) return SYSTEM;
  if (v.editing) return EDIT;
  if (v.fly) return v.fly_grab ? DEV_LOOK : SYSTEM;
  if (v.unlocked) return SYSTEM;
  if (v.scripts) {
    if (v.scripts_center) return CENTER;
    if (v.scripts_lock) return DRAG;
    if (v.scripts_lead) return FREE;
  }
  if (v.shift_lock || v.first_person) return CENTER;
  return v.right_drag ? DRAG : FREE;
}

MouseMode::View MouseMode::view(const Main& m) {
  View v;
  v.focused = m.here;
  v.inside = m.inside;
  v.session = m.hello;
  v.system_cursor = m.ui && m.ui->system_cursor();
  v.fly = DevHost::fly != nullptr;
  v.fly_grab = v.fly && DevHost::grab(false);
  v.unlocked = DevHost::unlocked;
  v.editing = m.vm && m.vm->on && m.vm->box != 0;
  v.scripts = m.vm && m.vm->on;
  // These three do not check `on`; `resolve` reads them only when `scripts` is set.
  v.scripts_center = m.vm && m.vm->turns();
  v.scripts_lock = m.vm && m.vm->locked();
  v.scripts_lead = m.vm && m.vm->leads;
  v.shift_lock = m.locked;
  v.first_person = m.first();
  v.right_drag = m.drag;
  return v;
}

void MouseMode::update(Main& m) {
  // 1. The old mode, the new one.
  const Mode old = mode;
  mode = resolve(m);
  // 2. Leaving the game's modes.
  if (game(old) && !game(mode)) {
    // Without this, a drag cut short by a menu would resume as DRAG when the game gets the pointer
    // back.
    m.drag = false;
    Pad::cancel_press();
    if (m.vm && m.vm->on && mode != OUTSIDE && !(m.ui && m.ui->menu_open()))
      m.vm->keys.push_back(nlohmann::json::array({"leave"}));
  }
  // 3. The platform pointer, unless the `away` option or touch controls leave it alone.
  auto away = m.opt.find("away");
  const bool hands_off = (away != m.opt.end() && !away->second.empty()) || m.pad;
  Window* w = Engine::window();
  bool is_captured = w && w->mouse_captured();
  if (!hands_off) {
    // The position must be read before the capture below; a pointer already captured keeps the
    // earlier `held_at`.
    if (mode == DRAG && old != DRAG && !is_captured) {
      Float2 p = Engine::input().mouse_position();
      held_at = {p.x, p.y};
    }
    KeysWindow::set_captured(captured());
    if (w) {
      const bool hide = game() && m.vm && m.vm->on && !m.vm->shown;  // the scripts' cursor stands in
      w->set_cursor_visible(!captured() && !hide);
    }
    // Asked again because the capture state may have just changed; the warp, arrow and crosshair
    // go by the window's answer.
    is_captured = w && w->mouse_captured();
    if (old == DRAG && mode != DRAG && held_at.x >= 0 && !is_captured && w)
      w->warp_mouse({held_at.x, held_at.y});
  }
  // The scripts' menu report, aim and pointer picture.
  if (m.vm && m.vm->on) m.vm->point();
  // 4. The frozen arrow.
  freeze(m, is_captured || (!w && captured()));
  // 6. The crosshair.
  if (m.ui && m.ui->cross) {
    // The scripts' own aim picture stands in for the crosshair while it shows.
    const bool scripts_ok = !(m.vm && m.vm->on) || (m.vm->shown && !(m.vm->aim && m.vm->aim->visible()));
    const bool shown = mode == CENTER && (m.pad || is_captured || (!w && captured())) && scripts_ok;
    m.ui->cross->set_visible(shown);
  }
}

void MouseMode::freeze(Main& m, bool pointer_captured) {
  // A negative `held_at.x` means no drag start has been recorded yet.
  const bool on = mode == DRAG && held_at.x >= 0 && pointer_captured && !m.pad && (!(m.vm && m.vm->on) || m.vm->shown);
  if (!on) {
    if (arrow) arrow->set_visible(false);
    return;
  }
  // Made on first need and then only hidden or shown; without a HUD, a later update tries again.
  if (!arrow) {
    if (!m.ui || !m.ui->hud) return;
    arrow = m.ui->hud->add<Arrow>();
  }
  const float k = Insets::density > 0 ? Insets::density : 1;
  arrow->anchors = {0, 0, 0, 0};
  // Window pixels become layout units: held at (300, 200) with density 2, the box runs from (150,
  // 100) to (163, 120).
  arrow->offsets = {held_at.x / k, held_at.y / k, held_at.x / k + 13, held_at.y / k + 20};
  arrow->set_visible(true);
}

bool MouseMode::take_scroll(Main& m, const UiEvent& e) const {
  if ((mode != DRAG && mode != CENTER) || m.pad) return false;
  const bool wheel = e.kind == UiEvent::Kind::wheel;
  const bool wheel_button = (e.kind == UiEvent::Kind::press || e.kind == UiEvent::Kind::release) &&
                            e.device == UiEvent::Device::mouse && (e.button == 4 || e.button == 5);
  const bool gesture = e.kind == UiEvent::Kind::gesture &&
                       (e.gesture == UiEvent::Gesture::pan || e.gesture == UiEvent::Gesture::magnify);
  if (!wheel && !wheel_button && !gesture) return false;
  // A wheel button's release is swallowed too, but moves nothing, so one notch counts once.
  if (wheel_button && e.kind == UiEvent::Kind::release) return true;
  // The scripts hear the scroll the camera takes; they keep the camera while they lead it.
  if (m.vm && m.vm->on && !wheel_button) m.vm->scroll(e, false);
  // While scripts lead, the event still counts as taken, so no panel scrolls.
  if (!(m.vm && m.vm->leads)) m.camera_scroll(e);
  return true;
}

}  // namespace kiv

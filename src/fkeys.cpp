#include "fkeys.h"

#include <algorithm>

#include "core/insets.h"
#include "main_node.h"
#include "mouse_mode.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/ui_event.h"

namespace kiv {

FKeys::FKeys(Main* m) : Node("FKeys"), main(m) {
#if defined(__APPLE__)
  remap = true;
#endif
  const auto& args = Engine::options().user_args;
  if (std::find(args.begin(), args.end(), "--fkeys") != args.end()) remap = true;
}

void FKeys::process(double) {
  // Whatever was added after it, the filter moves back to the end so it sees input first.
  if (Node* p = parent(); p && p->child(p->child_count() - 1) != this) p->move_child(this, p->child_count());
}

bool FKeys::filter(const UiEvent& e) {
  if (!main) return false;
  // 1. Nothing while the app is unfocused; function keys half pressed are forgotten.
  if (!main->here) {
    down.clear();
    return true;
  }
  const bool mouse = e.device == UiEvent::Device::mouse && e.pointer();
  const bool gesture = e.kind == UiEvent::Kind::gesture;
  // 2. A press taken back by the system counts as the pointer leaving.
  if (mouse && e.cancelled && (e.kind == UiEvent::Kind::press || e.kind == UiEvent::Kind::release)) {
    main->pointer(false);
    return true;
  }
  // 3. Real pointer input tells whether the pointer is inside; outside it goes nowhere.
  if ((mouse || gesture) && e.emulated == 0 && !main->holds()) {
    const Vec2 p = e.position;
    const Vec2 room = Insets::size;
    const bool measured = room.x >= 1 && room.y >= 1;  // an unmeasured window has no edges yet
    const bool in_view = !measured || (p.x >= 0 && p.y >= 0 && p.x < room.x && p.y < room.y);
    main->pointer(main->entered && in_view);
    if (!main->inside) return true;
  }
  // 4. Camera scrolling while the pointer is captured.
  if ((mouse || gesture) && e.kind != UiEvent::Kind::motion && main->mouse_state.take_scroll(*main, e))
    return true;
  // 5. Keys: the held-key set.
  if (e.kind != UiEvent::Kind::key) return false;
  if (e.pressed && !e.repeat)
    main->pressed_keys.insert(e.physical);
  else if (!e.pressed)
    main->pressed_keys.erase(e.physical);
  // 6. Option + the number row: the function keys.
  if (!remap) return false;
  auto at = std::find(ROW.begin(), ROW.end(), e.physical);
  if (at == ROW.end()) return false;
  const int i = int(at - ROW.begin());
  const bool option = (e.modifiers & kModAlt) && !(e.modifiers & (kModCtrl | kModMeta));
  if (!down.count(i) && !(e.pressed && option)) return false;
  if (e.pressed)
    down.insert(i);
  else
    down.erase(i);
  KeyEvent f;
  f.physical = F1 + i;
  f.key = f.physical | (1 << 30);  // the layout's key for a key without a character
  f.pressed = e.pressed;
  f.repeat = e.repeat;
  f.modifiers = e.modifiers & kModShift;
  Engine::input().push(f);
  return true;
}

std::string FKeys::label(const std::string& keys) {
#if defined(__APPLE__)
  static const char* chars = "1234567890-=";
  for (int i = 0; i < 12; ++i)
    if (keys == "F" + std::to_string(i + 1)) return keys + " or ⌥" + std::string(1, chars[i]);
#endif
  return keys;
}

}  // namespace kiv

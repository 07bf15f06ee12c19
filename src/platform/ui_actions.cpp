/*
 * Decides whether an event means "accept", from two fixed keys and a program-wide list of pad
 * buttons that starts empty.
 */
#include "platform/ui_actions.h"

#include <algorithm>
#include <vector>

namespace kiv {

namespace {
std::vector<int>& pads() {
  static std::vector<int> bound;
  return bound;
}
}  // namespace

bool UiActions::accept(const UiEvent& e) {
  // Without the repeat test, holding Enter would accept again and again.
  if (!e.pressed || e.repeat) return false;
  if (e.kind == UiEvent::Kind::key) return e.key == KEY_RETURN || e.key == KEY_SPACE;
  if (e.kind == UiEvent::Kind::pad) return accept_has_pad(e.button);
  return false;
}

void UiActions::bind_accept_pad(int button) {
  if (!accept_has_pad(button)) pads().push_back(button);
}

bool UiActions::accept_has_pad(int button) {
  return std::find(pads().begin(), pads().end(), button) != pads().end();
}

void UiActions::reset() { pads().clear(); }

}  // namespace kiv

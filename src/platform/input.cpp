/*
 * Each pushed event first updates the held state and is then queued, so the getters can run ahead
 * of a reader that has not yet called take. Taking or dropping events leaves that state alone, and
 * release_all sends its releases back through push so that queue and state agree.
 */
#include "platform/input.h"

namespace kiv {

void Input::push(InputEvent event) {
  if (auto* k = std::get_if<KeyEvent>(&event)) {
    if (k->pressed)
      keys_.insert(k->physical);
    else
      keys_.erase(k->physical);
  } else if (auto* b = std::get_if<MouseButtonEvent>(&event)) {
    mouse_ = b->position;
    // Button n holds bit n − 1, so button 3 is 1u << 2 = 4. The check keeps the shift inside 32
    // bits; other numbers are still queued.
    if (b->button >= 1 && b->button <= 32) {
      std::uint32_t bit = 1u << (b->button - 1);
      buttons_ = b->pressed ? buttons_ | bit : buttons_ & ~bit;
    }
  } else if (auto* m = std::get_if<MouseMotionEvent>(&event)) {
    mouse_ = m->position;
  } else if (auto* a = std::get_if<PadAxisEvent>(&event)) {
    axes_[{a->pad, a->axis}] = a->value;
  } else if (auto* c = std::get_if<PadConnection>(&event)) {
    if (c->connected) {
      pads_.insert(c->pad);
    } else {
      pads_.erase(c->pad);
      std::erase_if(axes_, [&](auto& kv) { return kv.first.first == c->pad; });
    }
  }
  queue_.push_back(std::move(event));
  while (queue_.size() > kMaxQueued) {
    queue_.pop_front();
    ++dropped_;
  }
}

std::vector<InputEvent> Input::take() {
  std::vector<InputEvent> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

float Input::pad_axis(int pad, int axis) const {
  auto it = axes_.find({pad, axis});
  return it == axes_.end() ? 0.0f : it->second;
}

void Input::release_all() {
  // A copy, because push erases from keys_ and would invalidate the iterator of a loop over the
  // set itself.
  const std::set<int> keys = keys_;
  for (int physical : keys) {
    KeyEvent k;
    k.physical = physical;
    k.pressed = false;
    push(k);
  }
  for (int b = 1; b <= 32; ++b) {
    if (!(buttons_ & (1u << (b - 1)))) continue;
    MouseButtonEvent m;
    m.button = b;
    m.pressed = false;
    m.position = mouse_;
    m.cancelled = true;
    push(m);
  }
  keys_.clear();
  buttons_ = 0;
}

}  // namespace kiv

/*
 * Turns a toggle into a knob position between 0 and 1, from which draw derives the track's colour
 * and the knob's place. A toggle starts a tween that writes the position, and a new slide or slip
 * first ends the running one, so a single writer is left.
 */
#include "core/switch.h"

#include "core/look.h"
#include "platform/tween.h"

namespace kiv {

namespace {
Color mix(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
}  // namespace

Switch::Switch(bool on) : Button("", "Switch") {
  toggle_mode = true;
  custom_min_size = {34, 20};
  for (const char* s : {"normal", "hover", "pressed", "hover_pressed", "disabled"})
    style_overrides[s] = std::make_shared<StyleBox>();
  style_overrides["focus"] = Look::ring(10);
  set_pressed(on, false);
  knob = on ? 1.0f : 0.0f;
  toggled.connect([this](bool x) { slide(x); }, lifetime());
}

// A finished tween frees itself, so the lifetime is asked before tween_ is touched.
void Switch::stop() {
  if (tween_life_.expired()) return;
  tween_->kill();
  if (tween_->inside_tree())
    tween_->queue_free();
  else
    remove_child(tween_);
  tween_life_ = {};
}

void Switch::slip(float position) {
  stop();
  knob = position;
}

void Switch::slide(bool on) {
  float to = on ? 1.0f : 0.0f;
  stop();
  if (!inside_tree() || Look::calm) {
    knob = to;
    return;
  }
  tween_ = add<Tween>();
  tween_life_ = tween_->lifetime();
  // Starts from the knob's present place, so a reversal halfway does not jump.
  tween_->track([this](float v) { knob = v; }, knob, to, 0.16, Ease::cubic_out);
  Tween* t = tween_;
  tween_->finished.connect([t] { t->queue_free(); }, t->lifetime());
}

void Switch::draw(CanvasLayer& layer) const {
  float y = (size().y - 20) / 2;
  Color track = mix(hovered() ? Look::on(0.21f) : Look::on(0.16f), Look::LIT, knob);
  auto box = Look::box(track, 10, 0, 0);
  layer.add_box({0, y, 34, 20}, *box);
  Color far = Look::light ? Color{1, 1, 1, 1} : Look::INK;
  // The centre runs from x = 10 to 24; halfway it is 17.
  layer.add_circle({10 + 14 * knob, y + 10}, 7, mix({1, 1, 1, 0.92f}, far, knob));
  if (has_focus()) {
    if (auto ring = get_style("focus")) layer.add_box({0, y, 34, 20}, *ring);
  }
}

}  // namespace kiv

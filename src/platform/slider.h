#pragma once
// A horizontal slider: a track ("slider" style box) across the control's middle, the part left
// of the grabber filled ("grabber_area", "grabber_area_highlight" under the pointer), and the
// grabber picture ("grabber", "grabber_highlight", "grabber_disabled") centred on the value;
// "focus" is drawn over it while focused. A press sets the value at the pointer and a drag
// follows it; Left and Right step it while focused. The value is always a multiple of `step`
// from `min_value` (when step > 0) within [min_value, max_value].
#include "platform/control.h"

namespace kiv {

class Slider : public Control {
 public:
  explicit Slider(std::string name = {});
  std::string kind() const override { return "HSlider"; }

  float min_value = 0, max_value = 100, step = 1;
  bool disabled = false;

  float value() const { return value_; }
  // Clamps and snaps; emits `value_changed` when the value changes and `notify` is set.
  void set_value(float v, bool notify = true);
  // The value's place along the track, 0 … 1.
  float ratio() const;

  Vec2 content_min_size() const override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

  Signal<float> value_changed;

 private:
  // The grabber's centre travels between these x positions (half a grabber from each end).
  float travel_from() const;
  float travel_to() const;
  void set_from_x(float x);

  float value_ = 0;
  bool dragging_ = false;
};

}  // namespace kiv

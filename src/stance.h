#pragma once
// The own character's stance (standing, crouching, lying) and how far the camera's pivot is
// lowered for it. A change eases `low` to the new stance's depth over the stance's own time;
// a change while one runs starts from where the pivot stands. Time moves only through `step`.
namespace kiv {

class Stance {
 public:
  static constexpr int STAND = 0, CROUCH = 1, LIE = 2;
  static constexpr double CROUCH_LOW = -0.8, LIE_LOW = -2.75;

  enum class Ease { sine_out, quad_in_out, sine_in_out, quart_in_out };
  // The eased fraction of t (0 … 1).
  static double ease(Ease e, double t);

  // Nothing when n is the present stance (or not a stance); otherwise the running lowering stops
  // and a new one starts from the present depth.
  void set(int n);
  // Moves the lowering on by dt seconds.
  void step(double dt);
  bool moving() const { return elapsed_ < time_; }

  int n = STAND;
  double low = 0;  // the pivot's lowering, in units (0 or below)

 private:
  double from_ = 0, to_ = 0, time_ = 0, elapsed_ = 0;
  Ease ease_ = Ease::sine_out;
};

}  // namespace kiv

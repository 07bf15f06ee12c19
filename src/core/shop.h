#pragma once
// The garage's car cards and the car dash, parts of the interface root's HUD. A card shows a
// car's photo, name, power and drive, and a press asks the server for that car; the dash shows
// speed, engine revolutions, gear and headlights while the player drives. Main thread only.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/button.h"
#include "platform/control.h"
#include "platform/texture.h"

namespace kiv {

class CarCard : public Button {
 public:
  explicit CarCard(std::string car, nlohmann::json info);
  std::string car;
  nlohmann::json info;
  Texture photo;
  bool asked = false;
  float lit = 0;
  // "%s hp   %s": the power as a whole number ("12k" from 10000 up) and the drive.
  static std::string power_line(const nlohmann::json& info);
  // Moves the hover light; true while it moves.
  bool light(double dt);
  void draw(CanvasLayer& layer) const override;
};

class Dash : public Control {
 public:
  static constexpr double TOP = 7000;
  // A scale the dial draws ticks up to at most (80 ticks): a wild revolution count never makes an
  // unbounded loop.
  static constexpr double TOP_MOST = 80000;
  Dash();
  double speed = 0, rpm = 0, top = TOP;
  std::string gear = "N";
  bool lights = false;
  double show_speed = 0;
  // Takes one entity state's slots (velocity 7..9, revolutions 15, gear 16); non-finite values
  // count as zero.
  void take(const std::array<double, 17>& slots, bool lamps);
  // No ride: the scale returns to 7000.
  void idle();
  static std::string gear_of(double slot);
  // The ticks drawn: 0 up to the whole part of top ÷ 1000.
  int ticks() const;
  // The revolution arc's fraction of the sweep and whether it is red.
  double arc() const;
  bool red() const;
  void smooth(double dt);
  void draw(CanvasLayer& layer) const override;
};

}  // namespace kiv

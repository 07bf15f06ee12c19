#include "scene/car.h"

namespace kiv {

void Car::setup(std::string name, nlohmann::json def) {
  model = std::move(name);
  definition = std::move(def);
}

void Car::update(const EntityState& state, double, bool is_driven, World*) {
  driven = is_driven;
  set_transform({Basis::from_quat(state.rotation()), state.position()});
}

}  // namespace kiv

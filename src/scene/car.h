#pragma once
// A drawn car. For now a bare 3D node that stands where the entity is; the body, wheels, lamps
// and engine sound come with the replicated scene.
#include <nlohmann/json.hpp>
#include <string>

#include "ent.h"
#include "platform/node.h"

namespace kiv {

class World;

class Car : public Node3D {
 public:
  Car() : Node3D("Car") {}

  // Builds the car of that model from its definition in the car list (empty when unknown).
  void setup(std::string model, nlohmann::json definition);
  // Places the car from an entity state; `driven` while a player controls it.
  void update(const EntityState& state, double dt, bool driven, World* world);

  std::string model;
  nlohmann::json definition;
  bool lights = false;  // the headlights
  bool driven = false;
};

}  // namespace kiv

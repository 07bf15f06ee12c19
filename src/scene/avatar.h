#pragma once
// A drawn player character. For now a bare 3D node that stands where the entity is; the body,
// its looks and animations come with the replicated scene.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "ent.h"
#include "platform/node.h"

namespace kiv {

class Tree_;

class Avatar : public Node3D {
 public:
  static constexpr int AIR = 0, GROUND = 1, SWIM = 2, CLIMB = 3, SIT = 4, CROUCH = 5, LAY = 6;

  Avatar() : Node3D("Avatar") {}

  // The controlling player, the name to show and whether it is the own character.
  void setup(int id, std::string title, bool own);
  // Places the body from an entity state.
  void update(const EntityState& state, double dt);
  // Shows or hides the own body; whether the scripts lead the camera.
  void show_body(bool on, bool scripts);

  int player = 0;
  std::string title;
  bool own = false;
  bool seated = false;
  Tree_* dm = nullptr;                            // the tree that holds the character model
  std::int64_t model = 0;                         // the character model's instance id in the tree
  int known = 0;                                  // -1: read the model anew
  nlohmann::json hum = nlohmann::json::object();  // humanoid display values by property name
};

}  // namespace kiv

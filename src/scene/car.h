#pragma once
// A drawn car: until its model arrives, a translucent grey placeholder box of the car list's
// size; then the body of the car model file (one shared mesh per surface and model), wheels that
// steer (names beginning with "F") and spin, and brake, reversing and head lamps that glow by the
// lamp state. The entity table makes one per car entity, sets `lights`, calls `update` every
// frame and frees it when the entity goes. Main thread only; the file is read on a worker.
//
// Tyre smoke rises from under the rear wheels while the car skids (`smoking`).
//
// The head lamps cast two spot lights (`beams`) ahead of the first front lamp surface while the
// lights are on.
//
// The engine sound plays on `engine` (bus "Cars") while the car is driven, its pitch following the
// engine speed.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ent.h"
#include "platform/node.h"
#include "platform/render_types.h"
#include "platform/task.h"
#include "scene/car_model.h"

namespace kiv {

class Emitter;
class LampLight;
class SoundPlayer;

class World;
class RenderServer;
class PartMesh;

class Car : public Node3D {
 public:
  struct Lamp {
    Vec3 colour;
    float gain;
  };
  static Lamp lamp(const std::string& kind);  // "front", "back", "reverse"

  Car() : Node3D("Car") {}
  ~Car() override;

  // Builds the car of that model from its definition in the car list (empty when unknown).
  void setup(std::string model, nlohmann::json definition);
  // Places the car from an entity state; `driven` while a player controls it.
  void update(const EntityState& state, double dt, bool driven, World* world);

  // Reads one car model file ("/car/" + id), once per id for the whole program; null when it is
  // missing or refused (not cached, so the next car asks again).
  static Task<std::shared_ptr<CarModel>> open(std::string id);
  // Builds the drawn car from a model (the photo tool calls it directly).
  void build(std::shared_ptr<const CarModel> model);
  // The lamp levels of a lamp state: front, back, reverse.
  static std::array<float, 3> levels(bool lights, bool braking, bool reversing);

  // The render world cars are drawn in; null uses the content layer's or the engine's.
  static RenderServer* render;

  struct Wheel {
    Node3D* steer = nullptr;
    Node3D* spin = nullptr;
    float radius = 1;
  };

  std::string model;
  nlohmann::json definition;
  bool lights = false;  // the headlights
  bool driven = false;
  bool loaded = false;
  std::map<std::string, Wheel> wheels;
  double angle = 0;  // spin angle
  float radius = 1;
  double braking = 0;
  double pace = 0;
  std::map<std::string, std::vector<MaterialId>> lamps;
  std::vector<LampLight*> beams;  // the two head lamp spot lights, shown while `lights` is on
  bool smoking = false;    // the tyre smoke emits
  std::vector<Emitter*> smoke;  // one under each rear wheel
  bool engine_on = false;  // the engine sound plays
  double pitch = 1;
  // The engine's looping sound, made when the model names one.
  SoundPlayer* engine = nullptr;
  static constexpr float ENGINE_DB = -14, ENGINE_UNIT = 14, ENGINE_FAR = 260;
  std::array<int, 3> shown{-1, -1, -1};  // the last applied lamp state

 private:
  RenderServer* rs() const;
  void glow(const EntityState& st, double dt);
  void make_beams(const CarModel& m);
  PartMesh* placeholder_ = nullptr;
  std::shared_ptr<const CarModel> built_;
  std::vector<MaterialId> own_;  // lamp material copies, freed with the car
};

}  // namespace kiv

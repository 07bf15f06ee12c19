#pragma once
// A non-player character of the generated place: a Model with a Humanoid and the classic limbs
// (torso, head with the classic head mesh and the built-in face, arms, legs), anchored where it
// stands, in a shirt and trousers from the people's clothing templates. Its shirt changes from
// time to time, so that a client shows it dressed again. Header only: the client's tests read
// the same ops.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "people.h"

namespace kiv::testserver {

struct Npc {
  static constexpr std::int64_t MODEL = 950;
  static constexpr std::int64_t TORSO = 951, HEAD = 952, RIGHT_ARM = 953, LEFT_ARM = 954, RIGHT_LEG = 955,
                                LEFT_LEG = 956;
  static constexpr std::int64_t HUMANOID = 957, SHIRT = 958, PANTS = 959, FACE = 960, HEAD_MESH = 961;
  // Where it stands (the middle of its feet) and the colour of its skin; it faces −z.
  static constexpr double X = -12, Z = 4;
  static constexpr double SKIN[3] = {0.96, 0.8, 0.19};
  // Steps of the place between two shirt changes.
  static constexpr int EVERY = 8;

  // The shirt worn after `changes` changes: the people's first and second shirts in turn.
  static std::string shirt_at(int changes) { return People::shirt_id(changes % 2); }
  static std::string pants() { return People::pants_id(0); }

  // The ops that make it, under `parent` (the Workspace).
  static nlohmann::json ops(std::int64_t parent) {
    using json = nlohmann::json;
    json ops = json::array();
    ops.push_back({"new", MODEL, "Model", parent, {{"Name", "Guide"}}});
    auto part = [&](std::int64_t id, const char* name, double dx, double y, json size) {
      ops.push_back({"new",
                     id,
                     "Part",
                     MODEL,
                     {{"Name", name},
                      {"Size", std::move(size)},
                      {"CFrame", People::cf(X + dx, y, Z, {1, 0, 0, 0, 1, 0, 0, 0, 1})},
                      {"Color", People::c3(SKIN[0], SKIN[1], SKIN[2])},
                      {"Anchored", true}}});
    };
    part(TORSO, "Torso", 0, 3, People::v3(2, 2, 1));
    part(HEAD, "Head", 0, 4.5, People::v3(2, 1, 1));
    part(RIGHT_ARM, "Right Arm", 1.5, 3, People::v3(1, 2, 1));
    part(LEFT_ARM, "Left Arm", -1.5, 3, People::v3(1, 2, 1));
    part(RIGHT_LEG, "Right Leg", 0.5, 1, People::v3(1, 2, 1));
    part(LEFT_LEG, "Left Leg", -0.5, 1, People::v3(1, 2, 1));
    ops.push_back({"new", HUMANOID, "Humanoid", MODEL, {{"Health", 100}, {"MaxHealth", 100}}});
    ops.push_back({"new", SHIRT, "Shirt", MODEL, {{"ShirtTemplate", "rbxassetid://" + shirt_at(0)}}});
    ops.push_back({"new", PANTS, "Pants", MODEL, {{"PantsTemplate", "rbxassetid://" + pants()}}});
    ops.push_back({"new", FACE, "Decal", HEAD, {{"Texture", "rbxasset://textures/face.png"}}});
    ops.push_back(
        {"new",
         HEAD_MESH,
         "SpecialMesh",
         HEAD,
         {{"MeshType", json::array({"en", "MeshType", "Head"})}, {"Scale", People::v3(1.25, 1.25, 1.25)}}});
    return ops;
  }

  // The op that puts on the shirt of that change.
  static nlohmann::json reshirt(int changes) {
    return nlohmann::json::array({"set", SHIRT, "ShirtTemplate", "rbxassetid://" + shirt_at(changes)});
  }
};

}  // namespace kiv::testserver

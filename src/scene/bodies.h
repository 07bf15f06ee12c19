#pragma once
// The physics assemblies that the native VM runs. None runs in this build: `it` stays empty and
// the static map handed over at join is only kept.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"

namespace kiv {

class Ent;

class Bodies : public Node {
 public:
  Bodies() : Node("Bodies") {}

  // With the native physics answering: the first hit on the segment a..b, player characters left
  // out, as [distance from a, part id, ...], or empty. Empty while no native physics runs.
  static std::vector<double> ray(Vec3 a, Vec3 b);

  // Places a character that sits on a seat part of a simulated assembly.
  void sit(Ent& ent, double dt);

  // The static map for the native physics: the parsed head and the map rows, shared with the
  // world rather than copied (a large map's rows and head would otherwise be held twice).
  // Emptied (null) when the welcome reports no physics.
  static std::shared_ptr<const nlohmann::json> map_head;
  static std::shared_ptr<const std::string> map_rows;
  // True when the native physics answers rays and collision.
  static bool answers;
  // The running component, or none.
  static Bodies* it;
};

}  // namespace kiv

#pragma once
// The interface's automation steps: reading the HUD's state, changing interface settings,
// feeding the interface test data and synthesising mouse, touch and gamepad input, for tests of
// the interface on any screen and input device. Only the automation controller of development
// builds calls them.
//
// A step is a list: the controller's family word ("core"), the step's name, then its arguments.
// Every step answers one value; a name it does not know answers "unknown core step " and the
// name. Steps run on the main thread; those that wait let the game run on, each wait bounded.
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task.h"
#include "platform/vec2.h"

namespace kiv {

class Main;

class CoreSteps {
 public:
  using json = nlohmann::json;
  static constexpr std::string_view FAMILY = "core";
  // Tool names given to the hot bar as test data.
  static constexpr std::array<std::string_view, 15> ITEMS = {
      "AK-12M",        "Glock 17",   "SVD Dragunov", "Flashlight", "Radio",
      "First aid kit", "Handcuffs",  "Passport",     "Toolbox",    "Rope",
      "Map",           "Binoculars", "Umbrella",     "Camera",     "Water"};
  static constexpr std::array<std::string_view, 5> PICTURES = {"tool", "bag", "car", "bell", "heart"};

  // The captions of the buttons pressed on notifications the "notify" step raised, in order,
  // for the whole run.
  static inline std::vector<std::string> answers;
  // Finger index to its last position (screen pixels), for the motion of "finger" moves.
  static inline std::map<int, Vec2> held;

  static Task<json> run(Main* main, json step);
  // A left mouse button event at a point of the main viewport (interface units), with the left
  // button held in the mask while down; and a motion to a point with the button held.
  static void press(Vec2 point, bool down);
  static void move(Vec2 point);
  // The GPU cost of the interface: medians of the viewport's measured GPU time over `frames`
  // frames per kind ("glass", "plain", "none") and their differences, with the render scale,
  // resolution and quality restored afterwards.
  static Task<json> cost(Main* main, int frames);

 private:
  static json state(Main& main);
  static json chat(Main& main);
  static json board(Main& main);
  static json insets();
  static json tools(Main& main, const json& step);
  static json feed(Main& main, const std::string& name, const json& step);
  // The hot bar's form of "drag": from one named part of the bar to another (or in place).
  static Task<json> hot_drag(Main* main, json step);
  static Task<json> input(Main* main, std::string name, json step);
};

}  // namespace kiv

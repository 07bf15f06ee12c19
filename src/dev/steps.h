#pragma once
// The developer tools' automation steps: what a script driving the client through the automation
// controller can ask of the developer host, carried out as a developer would at the keyboard.
//
// A step is a list: its name, then its arguments by position (an absent argument takes its
// default). Every step answers one plain value; failures are answers too, as texts ("Developer
// access required", "nothing called ...", "ERROR ...", "unknown step ..."), never raised errors.
// Steps run on the main thread; those that wait let the game run on meanwhile, and every wait
// has a limit after which the step answers a failure text rather than hanging its caller.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/task.h"

namespace kiv {

class DevHost;
class Things;

class DevSteps {
 public:
  using json = nlohmann::json;
  // Caps that keep answers small.
  static constexpr std::size_t TREE_MOST = 400;  // lines of a tree, children listed per thing
  static constexpr std::size_t FOUND_MOST = 50;
  static constexpr std::size_t LOG_MOST = 100;
  static constexpr std::size_t ASSETS_MOST = 300;
  static constexpr std::size_t PROF_FIND_MOST = 20;
  // The longest a step waits for something to become ready frame by frame (seconds); tests
  // shorten it. Waits a caller asks for by their length are capped at WAIT_ASKED_MOST.
  static inline double wait_most_s = 20;
  static constexpr double WAIT_ASKED_MOST = 120;
  static constexpr std::string_view SLOW = "ERROR the client did not get ready in time";

  // Carries out a step the host accepted (its name is known and the access allows it); may wait.
  static Task<json> run(DevHost& host, json step);
  // A Console table as plain values: one list of cell texts per row.
  static Task<json> table(DevHost& host, std::string tab);
  // The inspection model, made and opened when missing, once ready; none without access or
  // when it is not ready within `wait_most_s`.
  static Task<Things*> has_things(DevHost& host);

  // Argument i of a step as a text (numbers written out), or `fallback` when absent.
  static std::string text(const json& step, std::size_t i, std::string_view fallback = "");
  // Argument i as a number (a number written as text too), or `fallback`.
  static double number(const json& step, std::size_t i, double fallback);
  // Rounds to the given number of decimals, for answers that show measured values.
  static double round_to(double v, int decimals);
  // Waits `seconds` of engine time (capped at WAIT_ASKED_MOST); false when the host left the tree.
  static Task<bool> pause(DevHost& host, double seconds);
  // Waits one frame; false when the host left the tree.
  static Task<bool> frame(DevHost& host);
  // The Drawing panel's state: "picture" ("normal" while the panel was never made), the
  // renderer's "debug_draw" number for it and the active overlays "over".
  static json drawing(DevHost& host);
  // Puts a text into the Explorer's search field and searches, as typing does.
  static void explorer_search(DevHost& host, const std::string& text);

 private:
  static Task<json> inspect_step(DevHost& host, std::string name, json step);
  static Task<json> tool_step(DevHost& host, std::string name, json step);
  static Task<json> input_step(DevHost& host, std::string name, json step);
};

}  // namespace kiv

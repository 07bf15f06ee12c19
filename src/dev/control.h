#pragma once
// Development-only drivers: the automation controller, demos and the render-comparison job.
//
// The automation controller (development builds only) lets a test or a script steer a running
// client: it listens on the loopback address only, on the port of the option `control`, and takes
// one JSON request a line, {"secret": S, "step": [name, arguments...]}, answering each with one
// JSON line {"ok": true, "r": value} or {"ok": false, "why": text}. S is a secret made afresh for
// every run and written to `control.secret` (mode 0600) in the user folder, never to a log or
// a command line; a request without it is refused and its connection closed. Requests are capped
// in size and rate. Published builds carry none of it: `open` does nothing there.
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/task.h"

namespace kiv {

class Main;
class Node;

class Control_ {
 public:
  // Whether the automation controller is in this build (development builds).
  static const bool AVAILABLE;
  static constexpr std::string_view SECRET_FILE = "control.secret";
  static constexpr std::size_t MOST_REQUEST = 64 * 1024;  // bytes of one request line
  static constexpr int MOST_PER_SECOND = 200;             // requests a second on one connection
  static constexpr int MOST_CONNECTIONS = 4;
  // The phone profile's diagnostic entry: ["phone", action, value] is its command.
  static constexpr std::string_view PHONE_STEP = "phone";

  static void open(Main* main, int port);
  // The texts on screen under `root`: {"name", "text", "rect": [x, y, width, height]} for every
  // visible label, button and text field, in interface units. Controls marked "private_text" (and
  // what lies under them) and secret fields never appear.
  static nlohmann::json texts(const Node* root);
  // A step answered at once: "texts", and "open" and "close" of a tool (the short forms of
  // the developer host's "dev open" and "dev close", full access); any step that `lasts` does
  // not is "unknown step".
  static nlohmann::json step(Main* main, const nlohmann::json& step);
  // Whether a step is answered later, once frames have passed: "snap" [trigger, note] takes a
  // performance snapshot; "core" followed by a step name is an interface step (CoreSteps); a
  // step the developer host takes is its step (DevSteps); "phone" is the phone profile's
  // diagnostic entry (Phone::step). A step's failure text comes back as
  // {"ok": false, "why"}.
  static bool lasts(const nlohmann::json& step);
  static Task<nlohmann::json> step_later(Main* main, nlohmann::json step);
};

class Demo {
 public:
  static void run(Main*, std::string_view /*file*/) {}
};

// In a namespace of its own: the engine layer's render `Light` shares the name.
namespace dev {
class Light {
 public:
  // Takes over the node for the render comparison job in `file` (see light_job.h) and ends the
  // program when done: 0 once the results are written, 1 when rendering failed, 2 for a job
  // file that cannot be read or checked (with one "LIGHT ..." error line).
  static void run(Main* main, std::string_view file);
};
}  // namespace dev

}  // namespace kiv

#pragma once
// Development-only drivers: the automation controller, demos and the render-comparison job.
// None of them exists in this build.
#include <string_view>

namespace kiv {

class Main;

class Control_ {
 public:
  static constexpr bool AVAILABLE = false;
  static void open(Main*, int /*port*/) {}
};

class Demo {
 public:
  static void run(Main*, std::string_view /*file*/) {}
};

// In a namespace of its own: the engine layer's render `Light` shares the name.
namespace dev {
class Light {
 public:
  // Takes over the node for the job and quits when done; without the harness it only quits.
  static void run(Main* main, std::string_view file);
};
}  // namespace dev

}  // namespace kiv

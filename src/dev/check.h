#pragma once
// The developer tools' self-check (development builds, `kiv --check`): it runs in place of the
// game's main node and checks, without a game server, that the developer tools lay out, scroll,
// gate and keep secrets as they must. A test host stands in for the main node and plays the game
// server: the only request it takes is the developer access confirmation ("hi" without an
// instance id), answered at once with `grant`. The developer host, its desk and its panels run
// on that host; a script VM of the native library (the one the library search finds, named in
// KIV_CORE) runs the client's scripts; the check sets the desk's size itself for three window
// sizes and feeds input events straight to the root of the scene, so no window is needed.
//
// It prints "Developer tools passed" and ends with exit code 0 when every check holds; a failed
// check is printed as "CHECK FAILED: ..." and ends it with exit code 1, and so does a run that has
// not finished after LIMIT_S seconds. A missing library or a VM that does not boot is a failed
// check. With the layout fault switched on (`--check layout-fault`, for the tests of the check
// itself) a control taller than its panel is put into the Console, so its layout checks must fail.
//
// Nothing it does reaches the user's files: the desk keeps its placements in a file of a fresh
// temporary folder, removed at the end. Main thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/node.h"
#include "platform/task.h"
#include "platform/vec2.h"

namespace kiv {

class Console;
class DevHost;
class GameVm;
class Main;
class Perf;
class Tree_;
struct UiEvent;

class DevCheck : public Node {
 public:
  static constexpr double LIMIT_S = 15;
  static constexpr std::string_view PASSED = "Developer tools passed";
  static constexpr int LOG_LINES = 40;
  static constexpr std::string_view SCRIPT =
      "local Cabinet = {}\nfunction Cabinet.open() end\nreturn Cabinet";
  // Window sizes in pixels with their screen scale.
  struct Size {
    int w, h;
    float scale;
  };
  static constexpr Size SIZES[] = {{1280, 720, 1}, {1920, 1080, 1}, {2560, 1440, 2}};

  // What the command line asks for: nothing (not asked, or a published build, which has no
  // self-check), a plain run, or a run with the layout fault; an unknown value gives an error.
  struct Asked {
    bool run = false;
    bool layout_fault = false;
    std::string error;
  };
  static Asked asked(const std::vector<std::string>& user_args);
  // Whether this build carries the self-check.
  static const bool AVAILABLE;

  explicit DevCheck(bool layout_fault = false);
  ~DevCheck() override;
  void ready() override;
  void process(double dt) override;

  // The checks that failed so far, by name.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  // Records a check; false when it failed.
  bool expect(bool holds, const std::string& what);
  Task<void> run();
  Task<void> frames(int n);
  bool set_up();
  void layout_pass();
  bool route(const UiEvent& event);
  Task<void> layout_at(Size size);
  Task<void> inspect();
  void serve(const nlohmann::json& message);
  void finish();

  bool layout_fault_;
  std::vector<std::string> failures_;
  std::unique_ptr<Main> host_;
  std::unique_ptr<Tree_> scene_;
  nlohmann::json cars_ = nlohmann::json::object();
  DevHost* dev_ = nullptr;
  GameVm* vm_ = nullptr;
  Console* console_ = nullptr;
  Perf* graph_ = nullptr;
  bool grant_ = false;
  Vec2 screen_;
  std::filesystem::path dir_;
  std::int64_t clock_us_ = 0;
  bool done_ = false;
};

}  // namespace kiv

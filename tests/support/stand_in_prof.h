#pragma once
// The stand-in VM's profiler and heap: answers the profiler commands ("start sample N", "start
// measure", "stop", "report", "state", "trace ...") and the heap command with JSON texts, as the
// native VM does, over a small fixed call tree and heap. It measures nothing. The call tree:
//   root > "Scripts" (category) > (script) of Hello, own 500 us, 1 call
//     > greet (line 4), own 1500 us, 3 calls > greet again, own 1000 us, 2 calls
//                                            > print (built-in), own 200 us, 3 calls
//     > wait (built-in), own 800 us, 1 call
// so the whole profile is 4000 us over 1000 ms; greet's total is 2700 us (its recursion counted
// once) and Hello's 4000 us.
#include <string>
#include <string_view>

namespace kiv {

class StandInProf {
 public:
  static constexpr const char* SCRIPT = "StarterPlayer.StarterPlayerScripts.Hello";

  // A profiler command's answer: a JSON object, or a JSON text value for a failure.
  std::string prof(std::string_view command);
  // The heap record as JSON text.
  static std::string heap();
  // The report of the fixed tree, measured or sampled at `hz`.
  static std::string report(bool measured, int hz);

  bool running = false;
  bool measured = false;
  int hz = 0;
};

}  // namespace kiv

/*
 * Answers profiler and heap commands with fixed JSON, so tests can compare exact figures. A
 * successful start stores the mode and rate and sets the running flag; stop and report need that
 * flag and pass the stored values to the report builder. The heap record depends on no state.
 */
#include "support/stand_in_prof.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace kiv {

namespace {
using json = nlohmann::json;
// Dumping a string yields a quoted JSON text, which callers can tell from the objects that
// successes return.
std::string text(std::string_view why) { return json(why).dump(); }
}  // namespace

std::string StandInProf::report(bool how, int rate) {
  json funcs = json::array({json::array({"Scripts", "@", 0, false}), json::array({"", SCRIPT, 1, false}),
                            json::array({"greet", SCRIPT, 4, false}), json::array({"print", "[C]", 0, true}),
                            json::array({"wait", "[C]", 0, true})});
  // Each row is parent index, funcs index, own microseconds, calls. For example {3, 2, 1000, 2} is
  // greet under node 3, itself greet, so the recursion gets its own node. Row order matters, since
  // parents are named by position.
  json nodes = json::array({json::array({0, 0, 0, 0}), json::array({0, 0, 0, 0}), json::array({1, 1, 500, 1}),
                            json::array({2, 2, 1500, 3}), json::array({3, 2, 1000, 2}),
                            json::array({3, 3, 200, 3}), json::array({2, 4, 800, 1})});
  json r{{"mode", how ? "measure" : "sample"},
         {"ms", 1000},
         {"gc", 100},
         {"start", 1'700'000'000'000LL},
         {"nodes", std::move(nodes)},
         {"funcs", std::move(funcs)}};
  if (!how) {
    r["hz"] = rate;
    r["samples"] = 4;
  }
  return r.dump();
}

std::string StandInProf::prof(std::string_view command) {
  if (command == "trace 2" || command == "trace off") return "{}";
  if (command == "state") return json{{"scripts", running}}.dump();
  if (command.substr(0, 6) == "start ") {
    if (running) return text("a profile is already running");
    const std::string_view how = command.substr(6);
    if (how == "measure") {
      measured = true;
      hz = 0;
    } else if (how.substr(0, 7) == "sample ") {
      measured = false;
      // atoi gives 0 for text that is no number, so "start sample x" is refused like a zero rate,
      // before running is set.
      hz = std::atoi(std::string(how.substr(7)).c_str());
      if (hz <= 0) return text("the rate must be above 0");
    } else {
      return text("start what?");
    }
    running = true;
    return "{}";
  }
  if (command == "stop" || command == "report") {
    if (!running) return text("no profile is running");
    // Only stop clears the flag, so report can be repeated while a second stop fails.
    if (command == "stop") running = false;
    return report(measured, hz);
  }
  return text("unknown profiler command");
}

std::string StandInProf::heap() {
  // Owners, types and categories each add up to the totals: 40000 + 9000 + 12000 + 4536 = 65536
  // bytes and 300 + 50 + 200 + 150 = 700 objects. Change them together.
  json r{{"bytes", 65536},
         {"objects", 700},
         {"owners", json::array({json::array({"script", SCRIPT, 40000, 300, 20000, 10000, 8000, 0, 0}),
                                 json::array({"instance", "Part", 9000, 50, 0, 0, 0, 0, 3}),
                                 json::array({"engine", "", 12000, 200, 6000, 4000, 2000, 0, 0}),
                                 json::array({"rest", "", 4536, 150, 0, 0, 0, 0, 0})})},
         {"types", json::array({json::array({"table", 30000, 200}), json::array({"function", 20000, 150}),
                                json::array({"string", 15536, 350})})},
         {"functions", json::array({json::array({std::string("greet =") + SCRIPT, 2, 640})})},
         {"categories",
          json::array({json::array({"default", 60000, 600}), json::array({"Combat", 5536, 100})})}};
  return r.dump();
}

}  // namespace kiv

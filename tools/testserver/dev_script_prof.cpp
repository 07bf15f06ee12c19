/*
 * Adds up time and calls per message kind while a profile runs, and shapes the totals as a script
 * profile. answer() starts and stops the profile, handled() feeds it, and report() reads the
 * totals without changing them. The heap snapshot is computed from the number of kinds seen, apart
 * from the resident memory, which is read from the system.
 */
#include "dev_script_prof.h"

#include <unistd.h>

#include <fstream>

namespace kiv::testserver {

using nlohmann::json;

namespace {

double unix_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  // The second number in statm is the resident size in pages, so 2000 pages of 4096 bytes give
  // 8192000. A failed read gives 0.
  std::int64_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * std::int64_t(sysconf(_SC_PAGESIZE));
}

// DevTrace::request() knows a refusal by its "why" key, so no successful answer may have that key
// at its top level.
json refusal(std::string why) { return {{"why", std::move(why)}}; }

}  // namespace

json DevScriptProf::answer(const std::string& what, const json& msg) {
  if (what == "heap") return heap();
  if (what == "sample" || what == "measure") {
    if (running_) return refusal("A script profile is already running");
    std::int64_t hz = 0;
    if (what == "sample") {
      const auto h = msg.find("hz");
      if (h == msg.end() || !h->is_number_integer() || h->get<std::int64_t>() <= 0 ||
          h->get<std::int64_t>() > 1'000'000)
        return refusal("The rate must be a whole number of samples per second");
      hz = h->get<std::int64_t>();
    }
    running_ = true;
    measured_ = what == "measure";
    hz_ = hz;
    start_ms_ = unix_ms();
    began_ = std::chrono::steady_clock::now();
    // Totals are cleared at the start and not at the stop, so heap() still counts the kinds of a
    // finished profile.
    spent_.clear();
    return json::object();
  }
  if (what == "stop" || what == "report") {
    if (!running_) return refusal("No script profile is running");
    // "report" leaves the profile running, so later figures still count from the start.
    json r = report();
    if (what == "stop") running_ = false;
    return r;
  }
  return refusal("The test server does not do that");
}

void DevScriptProf::handled(const std::string& kind, std::int64_t us) {
  if (!running_) return;
  auto it = spent_.find(kind);
  if (it == spent_.end()) {
    // Once the table is full, new kinds are dropped while those already in it keep counting.
    if (spent_.size() >= MOST_KINDS) return;
    it = spent_.emplace(kind, Spent{}).first;
  }
  it->second.us += us;
  it->second.calls += 1;
}

json DevScriptProf::report() const {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began_).count();
  json funcs = json::array({json::array({"Messages", "@", 0, false})});
  json nodes = json::array({json::array({0, 0, 0, 0}), json::array({0, 0, 0, 0})});
  std::int64_t calls = 0;
  int line = 10;
  for (const auto& [kind, s] : spent_) {
    nodes.push_back(json::array({1, funcs.size(), s.us, s.calls}));
    funcs.push_back(json::array({"on_" + kind, SCRIPT, line, false}));
    line += 10;
    calls += s.calls;
  }
  json r{{"mode", measured_ ? "measure" : "sample"}, {"ms", ms},       {"gc", 0},
         {"start", std::int64_t(start_ms_)},         {"nodes", nodes}, {"funcs", funcs}};
  if (!measured_) {
    r["hz"] = hz_;
    // No samples are taken; the number follows from the elapsed time: 2500 ms at 100 per second
    // gives 250.
    r["samples"] = std::int64_t(ms * double(hz_) / 1000);
  }
  return r;
}

json DevScriptProf::heap() const {
  const std::int64_t kinds = std::int64_t(spent_.size());
  // The parts below must add up to these totals. With 3 kinds there are 4864 bytes, 3840 for the
  // script and 1024 for the rest, and 19 objects, split 15 and 4 by owner and 8 and 11 by type.
  const std::int64_t bytes = 4096 + 256 * kinds;
  return {
      {"bytes", bytes},
      {"objects", 16 + kinds},
      {"owners",
       json::array({json::array({"script", SCRIPT, bytes - 1024, 12 + kinds, 2048, 1024, 512, 0, 0}),
                    json::array({"rest", "", 1024, 4, 0, 0, 0, 0, 0})})},
      {"types",
       json::array({json::array({"table", bytes / 2, 8}), json::array({"string", bytes / 2, 8 + kinds})})},
      {"functions", json::array()},
      {"categories", json::array()},
      {"process", {{"rss", resident_bytes()}, {"external", 0}, {"buffers", 0}}},
      {"js",
       {{"bytes", bytes}, {"objects", 16 + kinds}, {"types", json::array({json::array({"Session", 1})})}}}};
}

}  // namespace kiv::testserver

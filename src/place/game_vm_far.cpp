/*
 * Stands in for the script VM when the scripts run at the far end of the socket. Calls pile up in
 * `calls` until `flush` sends them as one message, and the answers come back later through `hear`:
 * log lines and acts take effect at once, while lists of output wait in `got`. `flush` then joins
 * those lists into one record for the host and resets the per-frame counters, so the caps hold
 * from one flush to the next.
 */
#include "place/game_vm_far.h"

#include "platform/log.h"

namespace kiv {

using json = nlohmann::json;

namespace {

constexpr const char* LISTS[] = {"ops", "moves", "gui", "rm", "rf", "rr", "an"};

}  // namespace

bool GameVm::Far::boot(std::string_view side, long long uid, const json& options, const json&, Outside,
                       std::string_view extra) {
  // The start texts and the callback stay here: the remote side has its own.
  say_({{"t", "vm"}, {"boot", json::array({side, uid, options, extra})}});
  return true;
}

// The call is queued, so its result can't be known here: the answer is null, and whatever the
// scripts hand back comes later through `hear`.
json GameVm::Far::run(std::string_view name, const json& args) {
  json call = json::array({name});
  if (args.is_array())
    for (const json& a : args) call.push_back(a);
  calls.push_back(std::move(call));
  return nullptr;
}

json GameVm::Far::flush() {
  say_({{"t", "vm"}, {"calls", std::move(calls)}});
  // The move above leaves `calls` as null, so it is made an empty array again for the next frame's
  // calls.
  calls = json::array();
  json out = json::object();
  for (const char* key : LISTS) out[key] = json::array();
  for (const json& record : got)
    for (const char* key : LISTS) {
      auto it = record.find(key);
      if (it == record.end() || !it->is_array()) continue;
      for (const json& v : *it) out[key].push_back(v);
    }
  got = json::array();
  logs_ = acts_ = 0;
  outs_ = 0;
  told_ = false;
  return out;
}

void GameVm::Far::close() { say_({{"t", "vm"}, {"close", true}}); }

void GameVm::Far::dropped(const char* what) {
  if (told_) return;
  told_ = true;
  log::warning(std::string("VM the remote scripts sent more ") + what +
               " than a frame takes; the rest was dropped");
}

void GameVm::Far::hear(const json& m) {
  if (!m.is_object()) return;
  if (auto it = m.find("log"); it != m.end() && it->is_array()) {
    for (const json& line : *it) {
      if (!line.is_array() || line.size() < 2 || !line[0].is_string() || !line[1].is_string()) continue;
      if (++logs_ > MOST_LOGS) {
        dropped("log lines");
        break;
      }
      std::string text = line[1].get<std::string>().substr(0, MOST_TEXT);
      std::string trace =
          line.size() > 2 && line[2].is_string() ? line[2].get<std::string>().substr(0, MOST_TEXT) : "";
      v.log_(line[0].get<std::string>().substr(0, 16), text, trace);
    }
  }
  if (auto it = m.find("act"); it != m.end() && it->is_array()) {
    for (const json& a : *it) {
      if (!a.is_array() || a.empty() || !a[0].is_string()) continue;
      if (++acts_ > MOST_ACTS) {
        dropped("acts");
        break;
      }
      json rest = json::array();
      for (std::size_t i = 1; i < a.size(); ++i) rest.push_back(a[i]);
      v.act(a[0].get<std::string>(), rest);
      if (!v.why.empty() || v.vm.get() != this) return;  // the act ended the game
    }
  }
  auto out = m.find("out");
  if (out == m.end() || !out->is_object() || out->empty()) return;
  json kept = json::object();
  for (const char* key : LISTS) {
    auto it = out->find(key);
    if (it == out->end() || !it->is_array()) continue;
    // A list that would pass the cap is dropped whole, and a shorter one after it may still fit:
    // with 65000 entries taken, a list of 600 is left out but one of 500 is kept.
    if (outs_ + it->size() > MOST_OUT) {
      dropped("output entries");
      continue;
    }
    outs_ += it->size();
    kept[key] = *it;
  }
  if (!kept.empty()) got.push_back(std::move(kept));
}

}  // namespace kiv

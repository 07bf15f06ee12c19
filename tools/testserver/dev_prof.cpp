/*
 * Times the handling of each message between started() and handled(), and feeds that one
 * measurement to both the script profile and the span trace. Spans gather in a flat list of
 * integers until due() takes them away as a push. The trace and the script profile are switched
 * separately, so either can run without the other.
 */
#include "dev_prof.h"

#include "output.h"

namespace kiv::testserver {

using nlohmann::json;

double DevTrace::unix_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

DevAnswer DevTrace::request(const json& msg, bool granted, bool quiet) {
  DevAnswer a;
  const auto w = msg.find("what");
  const std::string what = w != msg.end() && w->is_string() ? w->get<std::string>() : "";
  a.line = "recv dev prof " + printable(what);
  const auto n = msg.find("n");
  // Without a whole-number "n", or when quiet, the request is only logged: the trace and the
  // profile stay as they were.
  if (n == msg.end() || !n->is_number_integer() || quiet) return a;
  json reply{{"t", "dev"}, {"n", *n}, {"ok", true}};
  if (!granted) {
    reply = {{"t", "dev"}, {"n", *n}, {"ok", false}, {"why", "Developer access required"}};
  } else if (what == "trace") {
    const auto on = msg.find("on");
    const bool want = on != msg.end() && on->is_boolean() && on->get<bool>();
    // Only a change from off to on starts afresh; a repeated "on" keeps the spans and labels
    // gathered so far.
    if (want && !on_) {
      // Both clocks are read at the same moment, so a span's offset on the steady clock can be
      // added to this Unix time.
      base_ = unix_us();
      base_at_ = Clock::now();
      pushed_ = base_at_;
      first_ = true;
      spans_.clear();
      known_.clear();
      fresh_.clear();
    }
    on_ = want;
    reply["r"] = {{"now", unix_us()}};
  } else if (what == "sample" || what == "measure" || what == "stop" || what == "report" || what == "heap") {
    json r = scripts_.answer(what, msg);
    if (r.contains("why"))
      reply = {{"t", "dev"}, {"n", *n}, {"ok", false}, {"why", r["why"]}};
    else
      reply["r"] = std::move(r);
  } else {
    reply = {{"t", "dev"},
             {"n", *n},
             {"ok", false},
             {"why", "The test server does not do \"" + printable(what) + "\""}};
  }
  a.reply = std::move(reply);
  return a;
}

void DevTrace::started() { began_ = Clock::now(); }

void DevTrace::handled(const std::string& kind) {
  const auto now = Clock::now();
  if (scripts_.running())
    scripts_.handled(kind, std::chrono::duration_cast<std::chrono::microseconds>(now - began_).count());
  if (!on_ || spans_.size() + 4 > MOST_RECORDS * 4) return;
  // Labels are numbered from 0 in order of first use and keep their number across pushes. If the
  // first kind begins 5 ms after the switch and takes 250 µs, its record is 0, 5000, 250, 0.
  auto [it, added] = known_.try_emplace(kind, int(known_.size()));
  if (added) fresh_.push_back(kind);
  const auto us = [](Clock::duration d) {
    return std::int32_t(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  };
  spans_.insert(spans_.end(), {it->second, us(began_ - base_at_), us(now - began_), 0});
}

std::optional<json> DevTrace::due() {
  if (!on_ || spans_.empty()) return std::nullopt;
  const auto now = Clock::now();
  if (std::chrono::duration<double, std::milli>(now - pushed_).count() < PUSH_EVERY_MS) return std::nullopt;
  pushed_ = now;
  json lane{{"base", base_}, {"spans", std::move(spans_)}, {"labels", std::move(fresh_)}};
  // A moved-from vector has no promised content, so both are cleared before they are filled again.
  spans_.clear();
  fresh_.clear();
  json push{{"t", "dev"},
            {"from", "server"},
            {"prof", {{"lanes", {{"server", std::move(lane)}}}, {"first", first_}}}};
  first_ = false;
  return push;
}

}  // namespace kiv::testserver

/*
 * Plays a scripted scenario back to the client, one reply batch per inbound message. `read`
 * accepts the scenario text and `hear` turns each message into texts to send, while `line`
 * separately boils the same message down to a log line. The boot message opens the gate; after it,
 * each message with a "calls" array advances the frame counter, and every scenario section is
 * looked up against that count. Replies leave in a fixed order: move, "at", walk, shop, "say".
 */
#include "vm_play.h"

#include "output.h"

namespace kiv::testserver {

using nlohmann::json;

namespace {

// Takes a copy, so setting "t" leaves the stored scenario untouched. Invalid UTF-8 is replaced,
// since the default dump would throw on it.
std::string text_of(json fields) {
  fields["t"] = "vm";
  return fields.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing or non-numeric element reads as 0, so short vectors in a scenario are allowed.
double at(const json& v, std::size_t i) {
  return v.is_array() && i < v.size() && v[i].is_number() ? v[i].get<double>() : 0.0;
}

}  // namespace

std::optional<json> VmPlay::read(std::string_view text) {
  json s = json::parse(text, nullptr, false);
  if (s.is_discarded() || !s.is_object()) return std::nullopt;
  return s;
}

std::vector<std::string> VmPlay::hear(const json& m) {
  std::vector<std::string> out;
  if (!m.is_object()) return out;
  if (m.contains("boot") && !booted_) {
    booted_ = true;
    if (s_.contains("boot") && s_["boot"].is_object()) out.push_back(text_of(s_["boot"]));
    return out;
  }
  // Calls before the boot are neither answered nor counted, so frame 1 is the first calls message
  // after it.
  if (!booted_ || !m.contains("calls") || !m["calls"].is_array()) return out;
  ++frames_;
  std::string key = std::to_string(frames_);
  if (const json& move = s_.value("move", json::object()); move.is_object() && move.contains("id")) {
    const json& from = move.value("from", json::array());
    const json& by = move.value("by", json::array());
    // With a span the part goes back and forth: out for `span` frames, then back.
    int span = move.value("span", 0);
    int k = frames_;
    if (span > 0) {
      // Folds the frame count into a triangle wave: with span 3, frames 1 to 7 give k = 1, 2, 3,
      // 2, 1, 0, 1.
      k %= 2 * span;
      if (k > span) k = 2 * span - k;
    }
    json cf = json::array({"cf"});
    for (std::size_t i = 0; i < 3; ++i) cf.push_back(at(from, i) + at(by, i) * k);
    // An identity rotation, row by row: the part is moved but never turned.
    for (double r : {1, 0, 0, 0, 1, 0, 0, 0, 1}) cf.push_back(r);
    out.push_back(text_of({{"out", {{"moves", json::array({move["id"], cf})}}}}));
  }
  if (s_.contains("at") && s_["at"].is_object() && s_["at"].contains(key) && s_["at"][key].is_object())
    out.push_back(text_of(s_["at"][key]));
  if (const json& walk = s_.value("walk", json::object()); walk.is_object() && walk.contains("at")) {
    // Without "to" the walk lasts one frame. The first frame has k = 0, so the character starts
    // exactly on "at".
    const int from = walk.value("from", 1), to = walk.value("to", from);
    if (frames_ >= from && frames_ <= to) {
      const int k = frames_ - from;
      const json& start = walk["at"];
      const json& by = walk.value("by", json::array());
      json cf = json::array();
      for (std::size_t i = 0; i < 3; ++i) cf.push_back(at(start, i) + at(by, i) * k);
      for (double r : {1, 0, 0, 0, 1, 0, 0, 0, 1}) cf.push_back(r);
      // "by" is a step per frame; times 60 it becomes a speed per second at 60 frames a second, so
      // 0.25 gives 15.
      json vel = json::array({at(by, 0) * 60, at(by, 1) * 60, at(by, 2) * 60});
      out.push_back(text_of({{"act", json::array({json::array({"walk", cf, vel, "Running"})})}}));
    }
  }
  if (const json& shop = s_.value("shop", json::object()); shop.is_object() && shop.contains("offer")) {
    // Frames count from 1, so an offer without a "frame" is never sent.
    if (shop.value("frame", 0) == frames_)
      out.push_back(text_of({{"act", json::array({json::array({"shop", shop["offer"]})})}}));
    for (const json& c : m["calls"])
      if (c.is_array() && c.size() >= 3 && c[0] == "shop" && c[2] == "buy")
        out.push_back(text_of(
            {{"act", json::array({json::array({"shop", {{"done", shop.value("done", std::string("bought"))}}})})}}));
  }
  // These messages go out as written, keeping their own "t" rather than being wrapped as "vm".
  if (s_.contains("say") && s_["say"].is_object() && s_["say"].contains(key) && s_["say"][key].is_array())
    for (const json& msg : s_["say"][key])
      if (msg.is_object()) out.push_back(msg.dump(-1, ' ', false, json::error_handler_t::replace));
  return out;
}

std::string VmPlay::line(const json& m) {
  if (!m.is_object()) return {};
  if (m.contains("boot")) return "vm boot";
  if (m.contains("close")) return "vm close";
  if (!m.contains("calls") || !m["calls"].is_array()) return {};
  std::string names;
  for (const json& c : m["calls"]) {
    if (!c.is_array() || c.empty() || !c[0].is_string()) continue;
    names += " " + printable(c[0].get<std::string>());
    // Remote events the scripts get from the server show their instance id.
    if ((c[0] == "remote" || c[0] == "invoke") && c.size() > 2 && c[2].is_number_integer())
      names += ":" + std::to_string(c[2].get<long long>());
    // The player's answers: a purchase choice, a prompt's news.
    if (c[0] == "shop" && c.size() > 2 && c[2].is_string()) names += ":" + printable(c[2].get<std::string>());
    if (c[0] == "prompt" && c.size() > 3 && c[3].is_string()) names += ":" + printable(c[3].get<std::string>());
  }
  // Only a change is reported: a run of identical call lists gives one line, and empty lists at
  // the start give none.
  if (names == last_names_) return {};
  last_names_ = names;
  return "vm calls" + names;
}

}  // namespace kiv::testserver

/*
 * Keeps the ids of instances that clients have been sent, each with its tags, and turns edit
 * requests for them into replication ops. Ids enter through note(), so an edit is refused until
 * the op that makes its instance has been noted. shared() hands out one object for the whole
 * process, and its mutex guards the map.
 */
#include "dev_edits.h"

namespace kiv::testserver {

using nlohmann::json;

namespace {

// Instance ids travel as JSON integers or decimal texts.
std::optional<std::int64_t> id_of(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) {
    const std::string& t = v.get_ref<const std::string&>();
    if (t.empty() || t.size() > 19) return std::nullopt;
    std::int64_t n = 0;
    for (char c : t) {
      // Digits only, so the text "-5" is refused although the integer -5 passes.
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return std::nullopt;
}

std::string text(const json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

DevEdits& DevEdits::shared() {
  static DevEdits edits;
  return edits;
}

bool DevEdits::is_edit(const std::string& what) {
  return what == "set" || what == "att" || what == "tag" || what == "get" || what == "del";
}

void DevEdits::note(const json& ops) {
  if (!ops.is_array()) return;
  std::lock_guard lock(mutex_);
  for (const json& op : ops) {
    if (!op.is_array() || op.size() < 2 || !op[0].is_string()) continue;
    const std::string& name = op[0].get_ref<const std::string&>();
    const auto id = id_of(op[1]);
    if (!id) continue;
    // An id noted again, as when a second client is sent the same instance, keeps its tags.
    if (name == "new")
      known_.try_emplace(*id);
    else if (name == "del")
      known_.erase(*id);
  }
}

std::string DevEdits::edit(const json& msg, json& r, json& ops) {
  const std::string what = text(msg, "do");
  const auto id = id_of(msg.value("id", json()));
  std::lock_guard lock(mutex_);
  auto it = id ? known_.find(*id) : known_.end();
  if (it == known_.end()) return "No such instance";
  r = json::object();
  ops = json::array();
  if (what == "set" || what == "att") {
    const std::string key = text(msg, "k");
    if (key.empty()) return "A name is needed";
    // A missing "v" becomes null and goes out as the value; nothing is stored here.
    const json v = msg.value("v", json());
    ops.push_back(json::array({what, *id, key, v}));
    r["v"] = v;
  } else if (what == "tag") {
    const std::string tag = text(msg, "tag");
    const auto on = msg.find("on");
    if (tag.empty() || on == msg.end() || !on->is_boolean()) return "A tag and on are needed";
    if (on->get<bool>())
      it->second.insert(tag);
    else
      it->second.erase(tag);
    r["tags"] = it->second;
  } else if (what == "get") {
    r["tags"] = it->second;
  } else if (what == "del") {
    // The id is forgotten at once, so a second "del" gets "No such instance".
    ops.push_back(json::array({"del", *id}));
    known_.erase(it);
  }
  return "";
}

}  // namespace kiv::testserver

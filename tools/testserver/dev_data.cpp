/*
 * Keeps a small in-memory copy of data stores, loaded from a JSON file, and answers the developer
 * panel's questions about it. Each key holds the platform's entry and, once edited, a local entry
 * that shadows it; edits touch only the local one, so the two can be compared and the edit
 * forgotten. Requests enter through one dispatcher, which holds the mutex for the whole call while
 * the lookup, row, log, edit and query helpers rely on it. Query results are parked as jobs, which
 * the client fetches with a later request.
 */
#include "dev_data.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kiv::testserver {

using nlohmann::json;

namespace {

// A missing key, a value of another type and a message that isn't an object all read as an empty
// string.
std::string text_of(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Case is ignored, and an empty prefix matches everything.
bool begins(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::size_t cursor_of(const json& msg) {
  const std::string c = text_of(msg, "cursor");
  // At most nine digits are accepted, so the conversion can't overflow; anything else starts again
  // at the first row.
  if (c.empty() || c.size() > 9 || c.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoul(c);
}

// The size is the length of the compact JSON text, so a string counts its quotes and null counts
// 4.
std::int64_t size_of(const json& v) { return std::int64_t(v.dump(-1, ' ', false, json::error_handler_t::replace).size()); }

// The differences between the platform's value and the one here, from `path` down.
void compare(const json* there, const json* here, const json& path, json& out) {
  // A null pointer means that side has no value at this path. For {"a":1,"b":2} there and
  // {"a":1,"c":3} here, "a" is equal and adds nothing, "b" is reported with no value here and "c"
  // with none there.
  if (there && here && there->is_object() && here->is_object()) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : there->items()) keys.push_back(k);
    for (const auto& [k, _] : here->items())
      if (!there->contains(k)) keys.push_back(k);
    for (const std::string& k : keys) {
      // Each branch extends its own copy of the path, so siblings don't see each other's keys.
      json p = path;
      p.push_back(k);
      auto a = there->find(k);
      auto b = here->find(k);
      compare(a != there->end() ? &*a : nullptr, b != here->end() ? &*b : nullptr, p, out);
    }
    return;
  }
  if (there && here && there->is_array() && here->is_array()) {
    // Lists are compared by position, not aligned: [1,2] against [0,1,2] gives three differences.
    for (std::size_t i = 0; i < std::max(there->size(), here->size()); ++i) {
      json p = path;
      p.push_back(i);
      compare(i < there->size() ? &(*there)[i] : nullptr, i < here->size() ? &(*here)[i] : nullptr, p, out);
    }
    return;
  }
  if (there && here && *there == *here) return;
  if (!there && !here) return;
  // The platform's side goes out as JSON text, so a stored null ("null") differs from a missing
  // value (null). The local side goes out as the value itself.
  out.push_back({{"path", path},
                 {"there", there ? json(there->dump(-1, ' ', false, json::error_handler_t::replace)) : json(nullptr)},
                 {"here", here ? *here : json(nullptr)}});
}

json entry(const json& e, bool mine) {
  json out{{"at", e.value("at", 0.0)}, {"size", size_of(e.value("value", json()))}};
  if (e.contains("ids")) out["ids"] = e["ids"];
  if (e.contains("meta")) out["meta"] = e["meta"];
  if (e.contains("ver")) out["ver"] = e["ver"];
  // Only a local entry can be marked as removed; the platform's entry has no such field in the
  // answer.
  if (mine) out["gone"] = e.value("gone", false);
  return out;
}

// One step into a container by a path element: an object's key, or a list position (a number
// or a text of digits). `add` allows the position just past the end.
json* step(json& v, const json& e, bool add, std::string& why) {
  // The pointer returned leads into `v` itself, so writing through it changes the container, and
  // it holds only until that container is changed again. On failure it is null and `why` has the
  // text for the client.
  if (v.is_object()) {
    const std::string k = e.is_string() ? e.get<std::string>() : e.dump();
    if (!add && !v.contains(k)) {
      why = "No entry " + k;
      return nullptr;
    }
    // With `add`, a missing key is created here as null for the caller to overwrite. Without it,
    // the test above has made sure that nothing is inserted.
    return &v[k];
  }
  if (v.is_array()) {
    std::int64_t at = -1;
    if (e.is_number_integer()) at = e.get<std::int64_t>();
    else if (e.is_string() && !e.get<std::string>().empty() && e.get<std::string>().size() < 10 &&
             e.get<std::string>().find_first_not_of("0123456789") == std::string::npos)
      at = std::stoll(e.get<std::string>());
    const auto n = std::int64_t(v.size());
    // In a list of 3, positions 0 to 2 exist and 3 is accepted only with `add`. An element that
    // isn't a position left `at` at -1 and fails here.
    if (at < 0 || at > n || (at == n && !add)) {
      why = "No position " + e.dump() + " in a list of " + std::to_string(n);
      return nullptr;
    }
    if (at == n) v.push_back(nullptr);
    return &v[std::size_t(at)];
  }
  why = "Only maps and lists have entries";
  return nullptr;
}

}  // namespace

DevData& DevData::shared() {
  static DevData data;
  return data;
}

void DevData::load(const std::string& dir, const std::string& fallback) {
  std::ifstream in(dir + "/dev_data.json");
  // The fallback is tried only when the first file can't be opened. One that opens but doesn't
  // parse to an object leaves the stores and the log empty.
  if (!in) in = std::ifstream(fallback + "/dev_data.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const json file = json::parse(ss.str(), nullptr, false);
  std::lock_guard lock(mutex_);
  stores_.clear();
  log_.clear();
  if (!file.is_object()) return;
  for (const json& s : file.value("stores", json::array())) {
    if (!s.is_object()) continue;
    Store store{text_of(s, "kind"), text_of(s, "store"), text_of(s, "scope"), s.value("used", false), {}};
    const json keys = s.value("keys", json::object());
    // A loaded key starts with the platform's entry alone; the null local entry means "not
    // edited".
    for (const auto& [name, e] : keys.items()) store.keys[name] = Key{e, nullptr, ""};
    stores_.push_back(std::move(store));
  }
  for (const json& l : file.value("log", json::array())) log_.push_back(l);
}

DevData::Store* DevData::find(const json& msg) {
  const std::string kind = text_of(msg, "kind"), name = text_of(msg, "store");
  std::string scope = text_of(msg, "scope");
  // A message without a scope means the "global" one. The pointer returned leads into stores_, so
  // it must be used while the caller still holds the mutex.
  if (scope.empty()) scope = "global";
  for (Store& s : stores_)
    if (s.kind == kind && s.name == name && s.scope == scope) return &s;
  return nullptr;
}

json DevData::row(const Store& s, const std::string& name, const Key& k) const {
  // The state follows from which entries exist: only the platform's gives "cloud", a local removal
  // "removed", a local value with no platform entry "new", and both give "same" or "changed" by
  // comparing values. An object entry must have a "value" field, as the read-only access used here
  // requires the key to exist.
  std::string state = "cloud";
  const json* value = k.cloud.is_object() ? &k.cloud["value"] : nullptr;
  if (k.here.is_object()) {
    if (k.here.value("gone", false)) state = "removed";
    else if (!k.cloud.is_object()) state = "new";
    else state = k.here["value"] == k.cloud["value"] ? "same" : "changed";
    // The local entry decides what the row shows; a removed key has no value and so reports size
    // 0.
    value = k.here.value("gone", false) ? nullptr : &k.here["value"];
  }
  json r{{"kind", s.kind}, {"store", s.name}, {"scope", s.scope}, {"key", name}, {"state", state},
         {"size", value ? size_of(*value) : 0}, {"held", k.cloud.is_object() && k.cloud.contains("held")},
         {"by", k.by}};
  if (s.kind == "o" && value) r["value"] = *value;
  return r;
}

void DevData::log(const std::string& what, bool wrote, const Store& s, const std::string& key, double now_ms) {
  log_.push_back({{"t", now_ms}, {"what", what}, {"wrote", wrote}, {"kind", s.kind}, {"store", s.name},
                  {"scope", s.scope}, {"key", key}, {"ms", 0}, {"from", "memory"}, {"size", 0},
                  {"by", "developer panel"}});
  // The oldest lines go first, so the log never holds more than MOST_LOG.
  if (log_.size() > MOST_LOG) log_.erase(log_.begin(), log_.begin() + std::ptrdiff_t(log_.size() - MOST_LOG));
}

std::string DevData::request(const json& msg, json& r, double now_ms) {
  // The helpers called below expect this lock to be held and don't take it themselves. An empty
  // return means success with the answer in `r`; any other text is the error, and `r` is then an
  // empty object.
  std::lock_guard lock(mutex_);
  ++served_;
  const std::string what = text_of(msg, "what");
  r = json::object();
  if (what == "state") {
    std::int64_t changed = 0;
    for (const Store& s : stores_)
      for (const auto& [_, k] : s.keys) changed += k.here.is_object() ? 1 : 0;
    r = {{"cloud", true}, {"asked", served_}, {"ms", 2}, {"cached", 0}, {"refused", 0}, {"changed", changed},
         {"memory", std::int64_t(log_.size())}, {"read", 0}, {"log", std::int64_t(log_.size())}};
  } else if (what == "stores" || what == "keys") {
    const std::string prefix = trimmed(text_of(msg, "prefix"));
    const std::size_t from = cursor_of(msg);
    json rows = json::array();
    std::size_t seen = 0;
    bool more = false;
    const std::size_t page = what == "stores" ? STORE_PAGE : KEY_PAGE;
    auto add = [&](json row) {
      // Counts each match and skips those before the cursor: with a cursor of 2, the first two are
      // passed over and the third is the first row.
      if (seen++ < from) return;
      if (rows.size() == page) {
        // Set only when a match turns up beyond a full page, so a last page that is exactly full
        // offers no next cursor.
        more = true;
        return;
      }
      rows.push_back(std::move(row));
    };
    if (what == "stores") {
      for (const Store& s : stores_) {
        if (!begins(s.name, prefix)) continue;
        std::int64_t changed = 0;
        for (const auto& [_, k] : s.keys) changed += k.here.is_object() ? 1 : 0;
        add({{"kind", s.kind}, {"store", s.name}, {"scope", s.scope}, {"used", s.used},
             {"seen", std::int64_t(s.keys.size())}, {"changed", changed}});
      }
    } else {
      Store* s = find(msg);
      if (!s) return "No such store";
      for (const auto& [name, k] : s->keys)
        if (begins(name, prefix)) add(row(*s, name, k));
    }
    r = {{"rows", rows}, {"next", more ? std::to_string(from + page) : std::string()}};
  } else if (what == "get") {
    Store* s = find(msg);
    if (!s) return "No such store";
    const std::string name = text_of(msg, "key");
    auto it = s->keys.find(name);
    if (it == s->keys.end()) return "No such key";
    const Key& k = it->second;
    log("GetAsync", false, *s, name, now_ms);
    const bool gone = k.here.is_object() && k.here.value("gone", false);
    const json* there = k.cloud.is_object() ? &k.cloud["value"] : nullptr;
    // What the key holds now: the local value, nothing if it was removed locally, or the
    // platform's value if it was never edited.
    const json* here = k.here.is_object() ? (gone ? nullptr : &k.here["value"]) : there;
    json diff = json::array();
    if (k.here.is_object()) compare(there, here, json::array(), diff);
    r = {{"row", row(*s, name, k)},
         {"diff", diff},
         {"cloud", k.cloud.is_object() ? entry(k.cloud, false) : json(nullptr)},
         {"mem", k.here.is_object() ? entry(k.here, true) : json(nullptr)},
         {"held", k.cloud.is_object() && k.cloud.contains("held") ? k.cloud["held"] : json(nullptr)},
         {"open", false},
         {"has", here != nullptr},
         {"value", here ? *here : json(nullptr)}};
  } else if (what == "set") {
    return set(msg, r, now_ms);
  } else if (what == "forget") {
    std::int64_t n = 0;
    const bool all = msg.value("all", false) == true;
    const std::string kind = text_of(msg, "kind"), name = text_of(msg, "store"), key = text_of(msg, "key");
    for (Store& s : stores_) {
      // The reach depends on the message: "all" covers everything, a store without a key covers
      // that name in all its scopes, and a key narrows it to one scope and one key.
      if (!all && (s.kind != kind || s.name != name)) continue;
      if (!all && !key.empty() && s.scope != (text_of(msg, "scope").empty() ? "global" : text_of(msg, "scope")))
        continue;
      for (auto& [kn, k] : s.keys) {
        if (!all && !key.empty() && kn != key) continue;
        if (k.here.is_object()) ++n;
        // With the local entry gone, the platform's value shows again. Only keys that had such an
        // entry were counted.
        k.here = nullptr;
        k.by.clear();
      }
    }
    r = {{"n", n}};
  } else if (what == "changes") {
    json rows = json::array();
    for (const Store& s : stores_)
      for (const auto& [name, k] : s.keys) {
        if (!k.here.is_object()) continue;
        json row_ = row(s, name, k);
        rows.push_back({{"state", row_["state"]}, {"kind", s.kind}, {"store", s.name}, {"scope", s.scope},
                        {"key", name}, {"at", k.here.value("at", 0.0)}, {"by", k.by}});
      }
    r = {{"rows", rows}};
  } else if (what == "query") {
    json result;
    const std::string q = text_of(msg, "q");
    // A query starting with "slow " is never run; its job only carries a marker that the job
    // request looks for.
    if (q.rfind("slow ", 0) == 0)
      result = {{"slow", true}};  // never done: the client's time limit or a stop ends it
    else if (std::string why = query(q, result); !why.empty())
      return why;
    // The result is already complete, but the client gets just a job number and has to ask for the
    // rows, as with a query that takes time.
    const std::int64_t id = next_job_++;
    jobs_[id] = std::move(result);
    if (jobs_.size() > 64) jobs_.erase(jobs_.begin());
    r = {{"later", id}, {"rows", json::array()}, {"seen", 0}};
  } else if (what == "job" || what == "stop") {
    const auto id = msg.find("id");
    auto it = id != msg.end() && id->is_number_integer() ? jobs_.find(id->get<std::int64_t>()) : jobs_.end();
    if (it == jobs_.end()) return "No such job";
    // A slow job returns before the erase below, so it can be asked for again and again until a
    // stop removes it.
    if (what == "job" && it->second.contains("slow")) {
      r = {{"later", it->first}, {"rows", json::array()}, {"seen", 0}};
      return "";
    }
    if (what == "job") r = it->second;
    // A finished result is handed out once; asking for the same job again gives "No such job".
    jobs_.erase(it);
  } else if (what == "log") {
    const auto since = msg.find("since");
    // A missing or negative position starts at the beginning, and one past the end is cut back and
    // yields no rows.
    std::size_t from = since != msg.end() && since->is_number_unsigned() ? since->get<std::size_t>() : 0;
    from = std::min(from, log_.size());
    json rows = json::array();
    for (std::size_t i = from; i < log_.size(); ++i) rows.push_back(log_[i]);
    r = {{"n", std::int64_t(log_.size())}, {"rows", rows}};
  } else {
    return "The test server does not do data \"" + what + "\"";
  }
  return "";
}

std::string DevData::set(const json& msg, json& r, double now_ms) {
  Store* s = find(msg);
  if (!s) return "No such store";
  const std::string name = text_of(msg, "key");
  // Looking the key up this way adds it if it is new, so an edit can create a key that the
  // platform doesn't have.
  Key& k = s->keys[name];
  const json path = msg.value("path", json::array());
  if (!path.is_array()) return "The path is not a list";
  const bool del = msg.value("del", false) == true;
  json value;
  if (!del) {
    value = json::parse(text_of(msg, "text"), nullptr, false);
    if (value.is_discarded()) return "The value is not JSON";
  }
  // The edit works on a copy, either of the earlier local entry or of the platform's value, so a
  // path that fails halfway leaves the local entry as it was. A key with no value on either side
  // starts as removed.
  json here = k.here.is_object() ? k.here
                                 : json{{"value", k.cloud.is_object() ? k.cloud["value"] : json(nullptr)},
                                        {"gone", !k.cloud.is_object()}};
  std::string why;
  if (path.empty()) {
    here["gone"] = del;
    here["value"] = del ? json(nullptr) : value;
  } else {
    // A nested edit needs a value to go into; a removed or new key must first be set as a whole,
    // with an empty path.
    if (here.value("gone", false)) return "The key has no value here";
    json* v = &here["value"];
    // Walks to the container of the last element, and every step must already exist. For the path
    // ["a","b",2] this goes through "a" and "b"; position 2 is handled below.
    for (std::size_t i = 0; i + 1 < path.size() && v; ++i) v = step(*v, path[i], false, why);
    if (!v) return why;
    const json& last = path.back();
    if (del) {
      if (v->is_object()) {
        const std::string key = last.is_string() ? last.get<std::string>() : last.dump();
        if (v->erase(key) == 0) return "No entry " + key;
      } else {
        json* at = step(*v, last, false, why);
        if (!at) return why;
        // List elements lie next to each other in memory, so the distance from the first one is
        // the index. The list can't be empty, as the step has just found an element in it.
        v->erase(std::size_t(at - &(*v)[0]));
      }
    } else {
      // Only the last element may be new: a key not yet in the map, or the position just past the
      // end of the list.
      json* at = step(*v, last, true, why);
      if (!at) return why;
      *at = value;
    }
  }
  here["at"] = now_ms;
  k.here = std::move(here);
  k.by = "developer panel  (kiv)";
  log(del ? "RemoveAsync" : "SetAsync", true, *s, name, now_ms);
  // Built after the new entry is stored, so the row shows the state the edit led to.
  r = row(*s, name, k);
  return "";
}

std::string DevData::query(const std::string& q, json& r) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  // "Coins / / player* / stats.level >= 10" splits into store "Coins", an empty scope that becomes
  // "global", the pattern "player*" and the rest. Only the first three slashes split, so later
  // ones stay in the path or the wanted value.
  for (int i = 0; i < 3; ++i) {
    const auto slash = q.find('/', from);
    if (slash == std::string::npos) return "A query is store / scope / key* / path > value";
    parts.push_back(trimmed(q.substr(from, slash - from)));
    from = slash + 1;
  }
  const std::string rest = trimmed(q.substr(from));
  std::string kind = "d", store = parts[0];
  if (store.rfind("ordered:", 0) == 0) {
    kind = "o";
    store = store.substr(8);
  }
  const std::string scope = parts[1].empty() ? "global" : parts[1];
  const std::string pattern = parts[2].empty() ? "*" : parts[2];
  std::string path_text = rest, op, want;
  // The two-character operators must come first, or ">=" would be cut at ">" and leave "=" in the
  // wanted value.
  for (const char* o : {">=", "<=", "!=", "=", ">", "<", "~"}) {
    const auto at = rest.find(o);
    if (at != std::string::npos) {
      path_text = trimmed(rest.substr(0, at));
      op = o;
      want = trimmed(rest.substr(at + std::string(o).size()));
      break;
    }
  }
  json path = json::array();
  for (std::size_t a = 0; !path_text.empty() && a <= path_text.size();) {
    const auto dot = path_text.find('.', a);
    const std::string p = path_text.substr(a, dot == std::string::npos ? std::string::npos : dot - a);
    // Empty pieces are dropped, so "a..b" is the same path as "a.b", and an empty path means the
    // whole value.
    if (!p.empty()) path.push_back(p);
    if (dot == std::string::npos) break;
    a = dot + 1;
  }
  // Text to compare with "=" must be JSON, so a string needs its quotes. A bare word doesn't
  // parse: "=" then never hits and "!=" hits any value found at the path.
  const json wanted = json::parse(want, nullptr, false);
  json rows = json::array();
  std::int64_t seen = 0;
  for (const Store& s : stores_) {
    if (s.kind != kind || s.name != store || s.scope != scope) continue;
    for (const auto& [name, k] : s.keys) {
      // Only what precedes the first star counts, as a prefix; a pattern without a star must equal
      // the key.
      const std::string stem = pattern.substr(0, pattern.find('*'));
      if (pattern.find('*') == std::string::npos ? name != pattern : name.rfind(stem, 0) != 0) continue;
      // Counts the keys that match the pattern, before the path and the comparison are tried.
      ++seen;
      const json* v = k.here.is_object() ? (k.here.value("gone", false) ? nullptr : &k.here["value"])
                                         : (k.cloud.is_object() ? &k.cloud["value"] : nullptr);
      std::string why;
      // step() takes a container it may change, so the walk runs on a copy and the stored value
      // stays untouched.
      json copy = v ? *v : json();
      json* at = v ? &copy : nullptr;
      for (const json& e : path)
        if (at) at = step(*at, e, false, why);
      if (!at) continue;
      // Without an operator, having something at the path is enough for a hit.
      bool hit = op.empty();
      if (!op.empty()) {
        const bool num = at->is_number() && wanted.is_number();
        const double x = num ? at->get<double>() : 0, y = num ? wanted.get<double>() : 0;
        // "~" looks for the raw wanted text in the value's JSON text. The four ordering operators
        // hit only when both sides are numbers.
        if (op == "~") hit = at->dump().find(want) != std::string::npos;
        else if (op == "=") hit = num ? x == y : (!wanted.is_discarded() && *at == wanted);
        else if (op == "!=") hit = num ? x != y : (wanted.is_discarded() || *at != wanted);
        else if (num) hit = op == ">" ? x > y : op == ">=" ? x >= y : op == "<" ? x < y : x <= y;
      }
      if (!hit) continue;
      // Maps and lists go out as JSON text, simple values as they are.
      rows.push_back({{"key", name}, {"at", path_text},
                      {"value", at->is_structured() ? json(at->dump()) : *at}, {"kind", s.kind}, {"store", s.name},
                      {"scope", s.scope}, {"path", path}, {"state", row(s, name, k)["state"]}});
      // Stops at 200 rows, so `seen` then counts only the keys looked at up to that point.
      if (rows.size() >= 200) break;
    }
  }
  r = {{"rows", rows}, {"seen", seen}, {"more", false}};
  return "";
}

}  // namespace kiv::testserver

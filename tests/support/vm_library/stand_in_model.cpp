/*
 * Calls from the host enter through the overrides, and their effects are kept in a few shared
 * members. Ops that arrive through `take` feed the inspection tree and set the Workspace id, which
 * `eval` and `piece` then use as a parent. `piece` and `unpiece` queue ops in `out_` until the
 * next `flush`, while `look` works through `unseen_`, the parts whose ray has not yet hit. Physics
 * runs on `owned_` and `bodies_`: `physics` chooses what is owned, `hear` updates the rest, and
 * `simulate` and `states` report the result. Progress goes out through `say`, problems through
 * `fail`.
 */
#include "support/vm_library/stand_in_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <string_view>
#include <utility>

#include "platform/json_in.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// Twelve numbers: the position, then an identity rotation as three rows of three.
json frame_at(double x, double y, double z) { return json::array({x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }

// `out` may already be overwritten when this returns false, so callers must drop the target value
// in that case.
bool number_at(const json& v, std::size_t i, double& out) {
  if (!v.is_array() || i >= v.size() || !v[i].is_number()) return false;
  out = v[i].get<double>();
  return std::isfinite(out);
}

}  // namespace

StandInModel::StandInModel() : StandInVm(CAN) { recording = false; }

bool StandInModel::boot(std::string_view side, long long uid, const json& options, const json& texts,
                        Outside outside, std::string_view extra) {
  // `outside` is moved into the base here and must not be used afterwards.
  if (!StandInVm::boot(side, uid, options, texts, std::move(outside), extra)) return false;
  say("booted as " + std::string(side));
  return true;
}

void StandInModel::say(const std::string& text) {
  raise("log", json::array({"info", "stand-in: " + text}));
  // The host holds the scripts' log lines to one a second, as it must for a real VM; the tests
  // that follow the model from outside the process read this unthrottled trace instead.
  std::printf("STAND-IN %s\n", text.c_str());
  // Output to a pipe is normally held in a buffer, so without the flush a waiting test could see
  // the line late or not before exit.
  std::fflush(stdout);
}

void StandInModel::fail(const std::string& text) { errors.push_back(text); }

// A bad offset and unreadable text both give the discarded value, so callers need one check. An
// offset equal to the size passes and parses an empty body.
json StandInModel::parse(std::span<const std::uint8_t> bytes, int offset) {
  if (offset < 0 || std::size_t(offset) > bytes.size()) return json(json::value_t::discarded);
  auto body = bytes.subspan(std::size_t(offset));
  auto v = json_in::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  return v ? std::move(*v) : json(json::value_t::discarded);
}

// If several ops name a Workspace the last one wins; if none does, the id known before stays.
void StandInModel::take(const json& ops, std::string_view how) {
  if (!ops.is_array()) return;
  for (const json& op : ops)
    if (op.is_array() && op.size() >= 3 && op[0] == "new" && op[1].is_number_integer() &&
        op[2] == "Workspace")
      space_ = op[1].get<Id>();
  look_.take(ops);
  say(std::string(how) + " apply " + std::to_string(ops.size()) + " ops" +
      (space_ ? ", Workspace " + std::to_string(space_) : std::string()));
}

json StandInModel::run(std::string_view name, const json& args) {
  // Both branches yield a temporary that the reference keeps alive, so `a0` is a copy of the first
  // argument, or null without one.
  const json& a0 = args.is_array() && !args.empty() ? args[0] : json();
  if (StandInLook::answers(name)) return look_.run(name, args);
  if (name == "apply") {
    take(a0, "json");
  } else if (name == "eval" && a0.is_string()) {
    eval(a0.get<std::string>());
  } else if (name == "start") {
    say("started");
  } else if (name == "piece" && a0.is_string()) {
    return piece(a0.get<std::string>());
  } else if (name == "unpiece" && a0.is_string()) {
    return unpiece(a0.get<std::string>());
  } else if (name == "step") {
    look();
  } else if (name == "sinks") {
    return false;
  } else if (name == "heap") {
    return StandInProf::heap();
  }
  // Unknown names, and known ones whose argument has the wrong type, end here with null and no
  // error.
  return nullptr;
}

// Runs one statement per pass and stops at the first it cannot run; what earlier statements made
// stays. Variable names last for one call. `local g = Instance.new("Part"); g.Name = "A"` fills
// groups 1 and 2 on the first pass, then 3, 4 and 5 with g, Name and "A" in its quotes.
void StandInModel::eval(const std::string& source) {
  static const std::regex statement(
      R"re(\s*(?:local\s+(\w+)\s*=\s*Instance\.new\(\s*"(\w+)"\s*\)|(\w+)\.(\w+)\s*=\s*(true|false|workspace|-?[0-9]+(?:\.[0-9]+)?|"[^"]*"))\s*;?)re");
  std::map<std::string, Id> names;
  auto at = source.cbegin();
  std::smatch m;
  while (at != source.cend()) {
    // Trailing white space matches no statement, so without this check a source ending in a
    // newline would be reported as an error.
    if (std::all_of(at, source.cend(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
      break;
    // The match must begin exactly at `at`; a free search would jump over unknown text to the next
    // statement it knows.
    if (!std::regex_search(at, source.cend(), m, statement, std::regex_constants::match_continuous)) {
      fail("stand-in: cannot run " + std::string(at, source.cend()));
      return;
    }
    at = m[0].second;
    if (m[1].matched) {
      names[m[1].str()] = look_.make(m[2].str(), 0);
      continue;
    }
    auto it = names.find(m[3].str());
    if (it == names.end()) {
      fail("stand-in: " + m[3].str() + " is nil");
      return;
    }
    const std::string key = m[4].str(), value = m[5].str();
    StandInLook::Thing& t = look_.things[it->second];
    if (key == "Parent") {
      if (value != "workspace") {
        fail("stand-in: only workspace can be a parent here");
        return;
      }
      t.parent = space_ ? space_ : 1001;
    } else if (value == "true" || value == "false") {
      t.props[key] = value == "true";
    } else if (value.front() == '"') {
      t.props[key] = value.substr(1, value.size() - 2);
      if (key == "Name") t.name = value.substr(1, value.size() - 2);
    } else {
      t.props[key] = std::stod(value);
    }
  }
  // Counts distinct variable names, so declaring `g` twice makes two instances but reports 1.
  say("eval made " + std::to_string(names.size()));
}

json StandInModel::run_bin(std::string_view call, std::span<const std::uint8_t> bytes, int offset) {
  json body = parse(bytes, offset);
  if (body.is_discarded()) {
    fail("stand-in: the wire body of " + std::string(call) + " is not readable");
    return nullptr;
  }
  if (call != "apply") return nullptr;
  // A body at offset 0 is logged and leaves the Workspace id and the inspection tree alone; any
  // other offset goes through `take`.
  if (offset == 0) {
    say("state " + body.dump() + " from the wire");  // a snapshot file
  } else {
    take(body, "wire");
  }
  return nullptr;
}

json StandInModel::run_json(std::string_view call, std::string_view text) {
  auto parsed = json_in::parse(text);
  json body = parsed ? std::move(*parsed) : json(json::value_t::discarded);
  if (body.is_discarded()) {
    fail("stand-in: the JSON body of " + std::string(call) + " is not readable");
    return nullptr;
  }
  if (call == "apply") say("state " + body.dump() + " from JSON");
  return nullptr;
}

// Hands over each queued op once, in the order it was queued, and gives an empty object when
// nothing waits.
json StandInModel::flush() {
  if (out_.empty()) return json::object();
  json record = {{"ops", std::move(out_)}};
  out_ = json::array();
  return record;
}

// Empty bytes delete the file. Parts already made from it stay, since `unpiece` works from the ids
// in `pieces_`.
void StandInModel::file(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    files_.erase(std::string(name));
  else
    files_[std::string(name)].assign(bytes.begin(), bytes.end());
}

// A fixed 1 MiB plus the stored files: two files of 100 and 50 bytes give 1048726.
std::int64_t StandInModel::memory() {
  std::int64_t n = 1 << 20;
  for (auto& [name, bytes] : files_) n += std::int64_t(bytes.size());
  return n;
}

// The result counts every instance made, so three good entries give 4 when the Workspace had to be
// made too, otherwise 3. Loading a name again adds a second set of parts under the same name, and
// one `unpiece` removes both.
json StandInModel::piece(const std::string& name) {
  auto it = files_.find(name);
  if (it == files_.end()) return nullptr;
  json body = parse(it->second, 0);
  if (!body.is_object() || !body.contains("parts") || !body["parts"].is_array()) {
    say("piece " + name + " is not readable");
    return nullptr;
  }
  int made = 0;
  // The Workspace op has to be queued before the parts that name it as their parent. It stays when
  // the piece is removed.
  if (space_ == 0) {
    space_ = next_++;
    out_.push_back({"new", space_, "Workspace", nullptr, {{"Name", "Workspace"}}});
    ++made;
  }
  auto& ids = pieces_[name];
  int k = 0;
  for (const json& at : body["parts"]) {
    Part p;
    // An entry without three finite numbers is skipped before it takes an id or a name number, so
    // the names run on without gaps.
    if (!number_at(at, 0, p.x) || !number_at(at, 1, p.y) || !number_at(at, 2, p.z)) continue;
    p.id = next_++;
    json props = {{"Name", name + "." + std::to_string(++k)},
                  {"CFrame", json::array({"cf", p.x, p.y, p.z, 1, 0, 0, 0, 1, 0, 0, 0, 1})},
                  {"Size", json::array({"v3", 4, 1.2, 2})},
                  {"Anchored", true}};
    out_.push_back({"new", p.id, "Part", space_, std::move(props)});
    ids.push_back(p.id);
    unseen_.push_back(p);
    ++made;
  }
  say("piece " + name + " made " + std::to_string(made));
  return made;
}

// Parts not yet found also leave `unseen_`, or `look` would go on casting rays for deleted ones.
// An unknown name still returns true.
bool StandInModel::unpiece(const std::string& name) {
  auto it = pieces_.find(name);
  if (it != pieces_.end()) {
    for (Id id : it->second) {
      out_.push_back({"del", id});
      std::erase_if(unseen_, [id](const Part& p) { return p.id == id; });
    }
    pieces_.erase(it);
  }
  say("unpiece " + name);
  return true;
}

void StandInModel::look() {
  int rays = 0;
  // Hits and misses both count towards the limit: if 300 parts wait and every ray hits, 256 are
  // found in this step and 44 in the next.
  for (auto p = unseen_.begin(); p != unseen_.end() && rays < RAYS_PER_STEP;) {
    ++rays;
    // The ray starts 5 above the part's centre and points 10 down, so for a part at y 20 it runs
    // from 25 to 15. The hit counts when it names this same part.
    json args = {{"o", {p->x, p->y + 5, p->z}}, {"d", {0, -10, 0}}, {"list", {p->id}}, {"include", true}};
    json hit = raise("query", json::array({"ray", std::move(args)}));
    if (hit.is_object() && hit.value("id", json()) == p->id) {
      say("built " + std::to_string(p->id) + " at " + std::to_string(std::lround(p->x)));
      p = unseen_.erase(p);
    } else {
      ++p;
    }
  }
}

// Anything but an array counts as an empty list and gives up all ownership. Order matters in the
// comparison, so the same ids reordered are logged again.
void StandInModel::physics(const json& ids) {
  std::vector<Id> owned;
  if (ids.is_array())
    for (const json& id : ids)
      if (id.is_number_integer()) owned.push_back(id.get<Id>());
  if (owned == owned_) return;
  owned_ = std::move(owned);
  std::string line = "owns";
  for (Id id : owned_) {
    line += " " + std::to_string(id);
    // A body heard of before keeps its last state when it becomes owned; a new one starts at (0,
    // 20, 0), unrotated, with the last six numbers zero.
    if (!bodies_.count(id)) bodies_[id] = State{0, 20, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  }
  say(owned_.empty() ? "owns nothing" : line);
}

void StandInModel::map(const std::vector<std::vector<std::uint8_t>>& sections) {
  std::size_t n = 0;
  for (auto& s : sections) n += s.size();
  say("map of " + std::to_string(sections.size()) + " sections, " + std::to_string(n) + " bytes");
}

void StandInModel::hulls(std::span<const std::uint8_t> bytes) {
  say("hulls of " + std::to_string(bytes.size()) + " bytes");
}

void StandInModel::hull(std::string_view name, const json&) {
  ++hulls_;
  say("hull " + std::string(name));
}

void StandInModel::place(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) fail("stand-in: an empty physics blob");
}

void StandInModel::hear(double, const json& rows) {
  if (!rows.is_array()) return;
  for (const json& row : rows) {
    if (!row.is_array() || row.size() < 2 || !row[0].is_number_integer() || !row[1].is_array() ||
        row[1].size() != 18)
      continue;
    Id root = row[0].get<Id>();
    if (std::find(owned_.begin(), owned_.end(), root) != owned_.end()) continue;  // ours to move
    // Filled apart from `bodies_`, so a bad number cannot leave a body half updated.
    State s{};
    for (std::size_t i = 0; i < 18; ++i)
      if (!number_at(row[1], i, s[i])) return;
    if (!bodies_.count(root)) say("heard " + std::to_string(root));
    bodies_[root] = s;
  }
}

// Adds three entries per known body, owned or remote, in ascending id order: the root id, its
// frame, and the root paired with an identity frame. With `dt` 0.5 an owned body at x 0 moves to
// 0.5, and a remote one stays.
json StandInModel::simulate(double dt, double) {
  json out = json::array();
  for (auto& [root, s] : bodies_) {
    if (std::find(owned_.begin(), owned_.end(), root) != owned_.end()) {
      s[0] += dt;  // the owned assemblies drift along x
      s[12] = 1;
    }
    json t = frame_at(s[0], s[1], s[2]);
    for (std::size_t i = 0; i < 9; ++i) t[3 + i] = s[3 + i];
    out.push_back(root);
    out.push_back(std::move(t));
    out.push_back({root, frame_at(0, 0, 0)});
  }
  return out;
}

// Rows follow the order of `owned_`, each holding the id and its 18 numbers; owning nothing gives
// "[]".
std::string StandInModel::states() {
  json rows = json::array();
  for (Id root : owned_) {
    auto it = bodies_.find(root);
    if (it == bodies_.end()) continue;
    rows.push_back({root, json(it->second)});
  }
  return rows.dump();
}

json StandInModel::ray(const json&) { return nullptr; }  // the model has no colliders of its own

int StandInModel::count() { return int(bodies_.size()); }

// Decodes without applying: neither the Workspace id nor the inspection tree changes.
json StandInModel::peek_bin(std::span<const std::uint8_t> frame, int offset, bool) {
  json ops = parse(frame, offset);
  if (!ops.is_array()) {
    fail("stand-in: the wire frame holds no ops");
    return nullptr;
  }
  return ops;
}

json StandInModel::prof(std::string_view command) { return prof_.prof(command); }

std::string StandInModel::wire_names(std::string_view classes) {
  return "stand-in " + std::to_string(classes.size());
}

}  // namespace kiv

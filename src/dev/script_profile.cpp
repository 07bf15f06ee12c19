/*
 * Turns an untrusted JSON report into a checked call tree and answers the profiler's views from
 * it. take() parses into local vectors and moves them into the members once every check has
 * passed, then process() derives the per-node, per-function and per-script totals. The views, the
 * text summary and the export are const and build their rows anew from those tables at each call.
 * Much of the code indexes without checking, relying on two rules take() enforces: a parent's
 * number is lower than its child's, and node 0 is the one node without a function.
 */
#include "dev/script_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "dev/query.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// Judges the stored JSON type, not the value: 3 passes, while 3.0 is parsed as floating point and
// fails.
bool whole(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// A missing, non-numeric or non-finite entry counts as 0, so the header figures cannot carry NaN
// or infinity into the rates.
double number(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  return std::isfinite(v) ? v : 0;
}

std::string lower(std::string_view text) { return Query::lower(text); }

template <typename... A>
std::string format(const char* pattern, A... args) {
  return ScriptProfile::text(pattern, args...);
}

// Stable sort by a key, largest first when `down`.
template <typename T>
void order(std::vector<T>& rows, bool down, const std::function<double(const T&)>& key,
           const std::function<std::string(const T&)>& text = nullptr) {
  // A text key, when given, wins over the numeric one. Descending order swaps the operands instead
  // of reversing the result, so equal rows keep their incoming order in both directions.
  std::stable_sort(rows.begin(), rows.end(), [&](const T& a, const T& b) {
    if (text) return down ? text(b) < text(a) : text(a) < text(b);
    return down ? key(b) < key(a) : key(a) < key(b);
  });
}

}  // namespace

std::string ScriptProfile::clip(std::string text, std::size_t most) {
  if (text.size() <= most) return text;
  // Steps back while the first byte to be cut off is a UTF-8 continuation byte. For "aé" (61 C3
  // A9) and a limit of 2, the byte at 2 is A9, so the cut moves to 1 and leaves "a".
  std::size_t at = most;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return text;
}

// The object is reset before anything is checked, so a refused report leaves an empty profile with
// ok() false, not the previous one. For the same reason the argument must not be this object's own
// `r`.
std::string ScriptProfile::take(const json& report) {
  *this = ScriptProfile();
  if (!report.is_object()) return "the profile is not an object";
  const auto n = report.find("nodes");
  const auto f = report.find("funcs");
  if (n == report.end() || !n->is_array() || n->empty()) return "the profile has no call tree";
  if (f == report.end() || !f->is_array()) return "the profile has no functions";
  if (n->size() > MOST_NODES) return "the profile has more than " + std::to_string(MOST_NODES) + " nodes";
  if (f->size() > MOST_FUNCS) return "the profile has more than " + std::to_string(MOST_FUNCS) + " functions";

  std::vector<Func> fs;
  fs.reserve(f->size());
  for (const json& e : *f) {
    if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string())
      return "a function of the profile is not [name, source, line, built-in]";
    Func g;
    g.name = clip(e[0].get<std::string>(), MOST_NAME);
    g.source = clip(e[1].get<std::string>(), MOST_NAME);
    if (e.size() > 2 && e[2].is_number()) {
      const double line = e[2].get<double>();
      // Clamped while still a double, because converting an out-of-range double to int is
      // undefined: -1 becomes 0 and 5e12 becomes 1e9.
      g.line = std::isfinite(line) ? int(std::clamp(line, 0.0, 1e9)) : 0;
    }
    // The fourth entry may be a boolean or a number, where nonzero means built-in. When it is
    // absent the function counts as a script function.
    if (e.size() > 3) g.builtin = e[3].is_boolean() ? e[3].get<bool>() : (e[3].is_number() && e[3] != 0);
    fs.push_back(std::move(g));
  }

  std::vector<Node> ns;
  std::vector<std::size_t> depth;
  ns.reserve(n->size());
  depth.reserve(n->size());
  for (std::size_t k = 0; k < n->size(); ++k) {
    const json& e = (*n)[k];
    if (!e.is_array() || e.size() < 4 || !e[2].is_number() || !whole(e[3]))
      return "node " + std::to_string(k) + " of the profile is not [parent, function, own, calls]";
    Node node;
    const double own = e[2].get<double>();
    if (!std::isfinite(own) || own < 0)
      return "node " + std::to_string(k) + " has a negative or unreadable time";
    if (e[3].get<double>() < 0) return "node " + std::to_string(k) + " has a negative count of calls";
    node.own = own;
    node.calls = e[3].get<std::int64_t>();
    // The root's own parent and function entries are ignored. Its func of -1 must never be used as
    // an index, hence the special handling of node 0 in the methods below.
    if (k == 0) {
      node.parent = -1;
      node.func = -1;
      depth.push_back(0);
    } else {
      if (!whole(e[0]) || !whole(e[1])) return "node " + std::to_string(k) + " names no parent or function";
      const std::int64_t p = e[0].get<std::int64_t>(), g = e[1].get<std::int64_t>();
      // Node 5 may name only 0 to 4 as its parent. That rules out cycles and lets process() total
      // the tree in plain loops without recursion.
      if (p < 0 || p >= std::int64_t(k))
        return "node " + std::to_string(k) + " has a parent that does not come before it";
      if (g < 0 || g >= std::int64_t(fs.size()))
        return "node " + std::to_string(k) + " names a missing function";
      node.parent = int(p);
      node.func = int(g);
      // The parent's depth is already known, since it came earlier. The cap also bounds the
      // recursion of below_matches(), script_below(), shown_kids() and add_rows().
      depth.push_back(depth[std::size_t(p)] + 1);
      if (depth.back() > MOST_DEPTH) return "the call tree is deeper than " + std::to_string(MOST_DEPTH);
    }
    ns.push_back(node);
  }

  r = report;
  const auto mode = report.find("mode");
  measured = mode != report.end() && *mode == "measure";
  samples = number(report, "samples");
  hz = number(report, "hz");
  ms = number(report, "ms");
  gc = number(report, "gc");
  start = number(report, "start");
  nodes = std::move(ns);
  funcs = std::move(fs);
  process();
  return "";
}

void ScriptProfile::process() {
  const std::size_t n = nodes.size();
  all.assign(n, 0);
  kids.assign(n, {});
  flat.assign(funcs.size(), {});
  scripts.clear();
  for (std::size_t k = 0; k < n; ++k) all[k] = nodes[k].own;
  // Running from the last node down means a node's total is complete before it is added to its
  // parent. For a chain 0, 1, 2 with own times 1, 2, 3, all[2] is 3, all[1] becomes 5 and all[0]
  // becomes 6. It also makes each list in `kids` run from the highest number to the lowest.
  for (std::size_t k = n; k-- > 1;) {
    all[std::size_t(nodes[k].parent)] += all[k];
    kids[std::size_t(nodes[k].parent)].push_back(int(k));
  }
  auto builtin = [&](int node) {
    return node > 0 && funcs[std::size_t(nodes[std::size_t(node)].func)].builtin;
  };
  std::vector<int> lifted(n, 0);  // the script-level parent
  for (std::size_t k = 1; k < n; ++k) {
    const Node& node = nodes[k];
    const int p = node.parent;
    // Skips built-in callers: if script node 1 calls built-in 2, which calls script node 3,
    // lifted[3] is lifted[2], which is 1. This loop must run upwards so that the parent's entry is
    // already filled.
    lifted[k] = builtin(p) ? lifted[std::size_t(p)] : p;
    const Func& g = funcs[std::size_t(node.func)];
    Total& t = flat[std::size_t(node.func)];
    t.own += node.own;
    t.calls += node.calls;
    // Own time and calls add up for every node, but the inclusive time counts only where no
    // ancestor is the same function. If f (own 2) calls itself (own 3), the nodes' totals are 5
    // and 3, and f gets 5, not 8.
    bool again = false;
    for (int a = p; a > 0 && !again; a = nodes[std::size_t(a)].parent)
      again = nodes[std::size_t(a)].func == node.func;
    if (!again) t.total += all[k];
    // Built-in and category nodes get no script entry of their own. Their time still reaches a
    // script through all[k] of the script function that called them.
    if (g.builtin || g.category()) continue;
    Total& s = scripts[g.source];
    s.own += node.own;
    s.calls += node.calls;
    // The same rule per source: a call from one function to another in the same script adds no
    // second inclusive time, even when a different script lies between them.
    bool inside = false;
    for (int a = lifted[k]; a > 0 && !inside; a = lifted[std::size_t(a)])
      inside = funcs[std::size_t(nodes[std::size_t(a)].func)].source == g.source;
    if (!inside) s.total += all[k];
  }
  sum = all[0];
}

std::string ScriptProfile::name_of(int func) const {
  if (func < 0 || std::size_t(func) >= funcs.size()) return "";
  const Func& g = funcs[std::size_t(func)];
  if (!g.name.empty()) return g.name;
  return g.line <= 1 ? "(script)" : "(no name)";
}

std::string ScriptProfile::title(int node) const {
  // Node 0 is turned away along with bad numbers, because its func of -1 would index outside
  // `funcs`.
  if (node <= 0 || std::size_t(node) >= nodes.size()) return "";
  const int func = nodes[std::size_t(node)].func;
  const Func& g = funcs[std::size_t(func)];
  if (g.category()) return g.name;
  const auto dot = g.source.rfind('.');
  return name_of(func) + "  " + (dot == std::string::npos ? g.source : g.source.substr(dot + 1));
}

bool ScriptProfile::matches(int func, std::string_view word) const {
  if (word.empty()) return true;
  if (func < 0 || std::size_t(func) >= funcs.size()) return false;
  const Func& g = funcs[std::size_t(func)];
  // Only the function's texts are lowered here, so a word holding ASCII capitals would not match.
  return lower(g.name).find(word) != std::string::npos || lower(g.source).find(word) != std::string::npos;
}

bool ScriptProfile::below_matches(int node, std::string_view word, std::vector<signed char>& memo) const {
  // The memo holds -1 for unknown, 0 for no and 1 for yes, so each subtree is searched once. It is
  // valid for one word only and must have an entry per node; the reference stays good through the
  // recursion because the vector is not resized.
  signed char& m = memo[std::size_t(node)];
  if (m >= 0) return m != 0;
  bool hit = matches(nodes[std::size_t(node)].func, word);
  for (int c : kids[std::size_t(node)])
    if (!hit) hit = below_matches(c, word, memo);
  m = hit ? 1 : 0;
  return hit;
}

// Asks about the nodes beneath this one only; whether the node itself is a script function does
// not count.
bool ScriptProfile::script_below(int node, std::vector<signed char>& memo) const {
  signed char& m = memo[std::size_t(node)];
  if (m >= 0) return m != 0;
  bool hit = false;
  for (int c : kids[std::size_t(node)])
    if (!hit) hit = !funcs[std::size_t(nodes[std::size_t(c)].func)].builtin || script_below(c, memo);
  m = hit ? 1 : 0;
  return hit;
}

std::vector<int> ScriptProfile::shown_kids(int node, std::vector<signed char>& memo) const {
  if (node == 0) return kids[0];
  std::vector<int> out;
  const bool built_in = funcs[std::size_t(nodes[std::size_t(node)].func)].builtin;
  for (int c : kids[std::size_t(node)]) {
    // Chains of built-ins are folded away where they lead to script code: for built-in a, built-in
    // b, script s, the children shown under a hold s instead of b. A built-in with no script below
    // it stays as a row, so its time remains visible.
    if (built_in && funcs[std::size_t(nodes[std::size_t(c)].func)].builtin && script_below(c, memo)) {
      std::vector<int> deeper = shown_kids(c, memo);
      out.insert(out.end(), deeper.begin(), deeper.end());
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void ScriptProfile::add_rows(int node, int depth, const std::set<int>& open, std::string_view word, int sort,
                             bool down, std::vector<Row>& out, std::vector<signed char>& match_memo,
                             std::vector<signed char>& script_memo) const {
  struct Group {
    Row row;
    std::vector<int> members;
  };
  std::vector<Group> groups;
  std::map<int, std::size_t> by_func;
  for (int c : shown_kids(node, script_memo)) {
    const Node& k = nodes[std::size_t(c)];
    // Siblings that run the same function merge into one row with summed numbers. The first one
    // met lends the row its node number, which is also the number looked up in `open`.
    auto [it, fresh] = by_func.try_emplace(k.func, groups.size());
    if (fresh) {
      Group g;
      g.row.node = c;
      g.row.func = k.func;
      g.row.depth = depth;
      groups.push_back(std::move(g));
    }
    Group& g = groups[it->second];
    g.members.push_back(c);
    g.row.t.total += all[std::size_t(c)];
    g.row.t.own += k.own;
    g.row.t.calls += k.calls;
  }
  if (sort == 0)
    order<Group>(groups, down, [](const Group& g) { return double(g.row.node); });
  else if (sort == 2)
    order<Group>(groups, down, [](const Group& g) { return g.row.t.own; });
  else if (sort == 5)
    order<Group>(groups, down, [](const Group& g) { return double(g.row.t.calls); });
  else
    order<Group>(groups, down, [](const Group& g) { return g.row.t.total; });
  for (Group& g : groups) {
    // `out` is shared by the whole recursion, so once the cap is passed every level returns at its
    // next group.
    if (out.size() > MOST_ROWS) return;
    if (!word.empty()) {
      bool hit = false;
      for (int m : g.members)
        if (!hit) hit = below_matches(m, word, match_memo);
      // With a search word, a group stays if any member, or anything below one, matches. Rows on
      // the way are then unfolded regardless of `open`, so that a deep match can be seen.
      if (!hit) continue;
    }
    const int first = g.row.node;
    g.row.kids = !kids[std::size_t(first)].empty();
    g.row.unfolded = g.row.kids && (open.count(first) > 0 || !word.empty());
    out.push_back(g.row);
    if (g.row.unfolded) add_rows(first, depth + 1, open, word, sort, down, out, match_memo, script_memo);
  }
}

std::vector<ScriptProfile::Row> ScriptProfile::tree(const std::set<int>& open, std::string_view word,
                                                    int sort, bool down) const {
  std::vector<Row> out;
  if (!ok()) return out;
  // Made anew for each call, since the match results depend on the word. The ok() check comes
  // first because add_rows() reads kids[0].
  std::vector<signed char> match_memo(nodes.size(), -1), script_memo(nodes.size(), -1);
  add_rows(0, 0, open, word, sort, down, out, match_memo, script_memo);
  return out;
}

std::vector<ScriptProfile::Row> ScriptProfile::functions(std::string_view word, int sort, bool down) const {
  std::vector<Row> out;
  for (std::size_t g = 0; g < funcs.size() && g < flat.size(); ++g) {
    if (funcs[g].category() || !matches(int(g), word)) continue;
    Row row;
    row.func = int(g);
    row.t = flat[g];
    out.push_back(row);
  }
  // Called at once with the sort column. For columns other than 0 and 1 it yields an empty
  // function, which makes order() use the numeric key below; columns not named there sort by own
  // time.
  auto text = [this](int col) -> std::function<std::string(const Row&)> {
    if (col == 0) return [this](const Row& r) { return name_of(r.func); };
    if (col == 1) return [this](const Row& r) { return funcs[std::size_t(r.func)].source; };
    return nullptr;
  }(sort);
  std::function<double(const Row&)> key = [](const Row& r) { return r.t.own; };
  if (sort == 2) key = [this](const Row& r) { return double(funcs[std::size_t(r.func)].line); };
  if (sort == 3 || sort == 6) key = [](const Row& r) { return r.t.total; };
  if (sort == 7) key = [](const Row& r) { return double(r.t.calls); };
  // Own time per call; the divisor is at least 1, so a function with 0 calls does not divide by
  // zero.
  if (sort == 8) key = [](const Row& r) { return r.t.own / double(std::max<std::int64_t>(r.t.calls, 1)); };
  order<Row>(out, down, key, text);
  return out;
}

std::vector<ScriptProfile::Row> ScriptProfile::by_script(std::string_view word, int sort, bool down) const {
  std::vector<Row> out;
  // The map yields sources in ascending order, and the stable sort keeps that order among scripts
  // with equal numbers.
  for (const auto& [source, t] : scripts) {
    if (!word.empty() && lower(source).find(word) == std::string::npos) continue;
    Row row;
    row.script = source;
    row.t = t;
    out.push_back(row);
  }
  std::function<double(const Row&)> key = [](const Row& r) { return r.t.total; };
  if (sort == 2) key = [](const Row& r) { return r.t.own; };
  if (sort == 5) key = [](const Row& r) { return double(r.t.calls); };
  order<Row>(
      out, down, key,
      sort == 0 ? std::function<std::string(const Row&)>([](const Row& r) { return r.script; }) : nullptr);
  return out;
}

std::string ScriptProfile::line(std::string_view side) const {
  // Microseconds divided by milliseconds of profile are milliseconds per second: 3000 µs over 2000
  // ms gives 1.5 ms/s. A profile without a length shows rates of 0.
  const double per = ms > 0 ? 1 / ms : 0;
  const std::string how = measured ? std::string("every call measured")
                                   : format("%lld samples at %lld Hz", (long long)samples, (long long)hz);
  return format("%s, %.1f s, scripts %.1f ms/s, garbage collection %.1f ms/s, %s", std::string(side).c_str(),
                ms / 1000, sum * per, gc * per, how.c_str());
}

json ScriptProfile::summary(std::string_view side, int n) const {
  const double per = ms > 0 ? 1 / ms : 0;
  json fs = json::array(), ss = json::array(), cs = json::array();
  // Column 4 falls through to own time in functions(), and column 1 to total time in by_script().
  // A change of columns there changes which entries make the first `n`; the categories are neither
  // sorted nor limited.
  std::vector<Row> f = functions("", 4, true);
  for (std::size_t i = 0; i < f.size() && int(i) < n; ++i) {
    const Func& g = funcs[std::size_t(f[i].func)];
    fs.push_back(format("%s %s:%d  own %.3f, total %.3f ms/s, %lld calls",
                        g.name.empty() ? "-" : g.name.c_str(), g.source.c_str(), g.line, f[i].t.own * per,
                        f[i].t.total * per, (long long)f[i].t.calls));
  }
  std::vector<Row> s = by_script("", 1, true);
  for (std::size_t i = 0; i < s.size() && int(i) < n; ++i)
    ss.push_back(format("%s  total %.3f, own %.3f ms/s, %lld calls", s[i].script.c_str(), s[i].t.total * per,
                        s[i].t.own * per, (long long)s[i].t.calls));
  if (ok())
    for (int k : kids[0])
      cs.push_back(format("%s %.2f ms/s, %lld calls", name_of(nodes[std::size_t(k)].func).c_str(),
                          all[std::size_t(k)] * per, (long long)nodes[std::size_t(k)].calls));
  return {{"about", line(side)}, {"functions", fs}, {"scripts", ss}, {"categories", cs}};
}

nlohmann::ordered_json ScriptProfile::export_object() const {
  // Keys in a fixed order, as readers of this format expect them.
  nlohmann::ordered_json out;
  out["Version"] = 2;
  out["SessionStartTime"] = std::llround(start);
  out["SessionEndTime"] = std::llround(start + ms);
  auto cats = nlohmann::ordered_json::array();
  if (ok())
    for (int k : kids[0])
      cats.push_back({{"Name", funcs[std::size_t(nodes[std::size_t(k)].func)].name}, {"NodeId", k}});
  out["Categories"] = std::move(cats);
  auto ns = nlohmann::ordered_json::array();
  // The root is left out, so node k lands at array position k - 1 and the ids written as NodeId
  // and NodeIds count from 1.
  for (std::size_t k = 1; k < nodes.size(); ++k) {
    nlohmann::ordered_json e;
    e["TotalDuration"] = std::llround(all[k]);
    if (!kids[k].empty()) {
      auto fids = nlohmann::ordered_json::array(), nids = nlohmann::ordered_json::array();
      for (int c : kids[k]) {
        // Function ids count from 1 as well: function 0 is written as 1 and sits first in
        // "Functions".
        fids.push_back(nodes[std::size_t(c)].func + 1);
        nids.push_back(c);
      }
      e["FunctionIds"] = std::move(fids);
      e["NodeIds"] = std::move(nids);
    }
    ns.push_back(std::move(e));
  }
  out["Nodes"] = std::move(ns);
  auto fs = nlohmann::ordered_json::array();
  for (std::size_t g = 0; g < funcs.size(); ++g) {
    nlohmann::ordered_json e;
    e["TotalDuration"] = g < flat.size() ? std::llround(flat[g].total) : 0;
    e["Name"] = funcs[g].name;
    e["Flags"] = funcs[g].builtin ? 1 : 0;
    if (!funcs[g].category()) {
      e["Source"] = funcs[g].source;
      e["Line"] = funcs[g].line;
    }
    fs.push_back(std::move(e));
  }
  out["Functions"] = std::move(fs);
  // The report goes along whole, with names unclipped. Going through text converts it to the
  // ordered type; invalid UTF-8 is replaced instead of making dump() throw.
  out["KIV"] =
      nlohmann::ordered_json::parse(r.dump(-1, ' ', false, json::error_handler_t::replace), nullptr, false);
  return out;
}

}  // namespace kiv

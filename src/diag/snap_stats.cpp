/*
 * Reduces lists of times to a few figures, names the main cost of a set of frames, and folds a
 * profile's call tree into one record per function. Nothing is kept between calls. culprit() looks
 * only at the first record of its list, so it relies on the order functions() gives: largest own
 * time first.
 */
#include "diag/snap_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "diag/redact.h"

namespace kiv {

using nlohmann::json;

double SnapStats::round(double v, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

SnapStats::Figures SnapStats::of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const double n = double(values.size());
  double sum = 0;
  for (double v : values) sum += v;
  auto at = [&](double q) {
    // Nearest rank, without interpolation: of 4 values the median is the second (ceil(2) - 1 =
    // index 1) and the 95th percentile is the last (ceil(3.8) - 1 = index 3).
    const auto i = std::size_t(std::max(std::ceil(q * n) - 1, 0.0));
    return values[std::min(i, values.size() - 1)];
  };
  return {round(sum / n, 2), round(at(0.5), 2), round(at(0.95), 2), round(values.back(), 2)};
}

namespace {

std::string printed(const char* format, auto... v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v...);
  return buf;
}

}  // namespace

std::string SnapStats::culprit(const Means& m, const json& functions) {
  const double F = m.frame, S = m.script, G = m.gpu, D = m.draw;
  std::string text;
  // The GPU wins ties but must exceed 5 ms. Below that the next tests decide, so G 4, S 3.5 and D
  // 1 name the script side.
  if (G >= S && G >= D && G > 5) {
    text = printed("GPU %.1fms (of %.1fms)", G, F);
  } else if (S >= D && S > 3) {
    std::size_t big = 0;
    for (std::size_t i = 1; i < m.shares.size(); ++i)
      if (m.shares[i] > m.shares[big]) big = i;
    if (m.shares[big] > 0)
      text = printed("%s %.1fms (game+UI %.1fms / %.1fms)", SHARE_NAMES[big], m.shares[big], S, F);
    else
      text = printed("game+UI %.1fms (of %.1fms)", S, F);
  } else if (D > 3) {
    text = printed("renderCPU %.1fms (of %.1fms)", D, F);
  } else {
    text = printed("frame %.1fms", F);
  }
  if (functions.is_array() && !functions.empty() && functions[0].is_object()) {
    const json& top = functions[0];
    const double pct = top.value("pct", 0.0);
    // With S 8 and F 20 the second test holds (8 >= 7), so even a function at 5 % is named.
    // value() covers missing keys only; one of another type throws.
    if (pct >= 12 || S >= 0.35 * F)
      text = printed("%s @ %s:%d (%.0f%%)", top.value("name", "").c_str(), top.value("src", "").c_str(),
                     top.value("line", 0), pct);
  }
  return text;
}

json SnapStats::functions(const json& report) {
  json out = json::array();
  if (!report.is_object()) return out;
  const auto nodes_it = report.find("nodes");
  const auto funcs_it = report.find("funcs");
  if (nodes_it == report.end() || funcs_it == report.end() || !nodes_it->is_array() || !funcs_it->is_array())
    return out;
  const json& nodes = *nodes_it;
  const json& funcs = *funcs_it;
  if (nodes.size() <= 1 || funcs.empty()) return out;

  struct Row {
    long long parent = 0, func = -1;
    double own = 0;
    long long calls = 0;
  };
  const std::size_t n = nodes.size();
  std::vector<Row> rows(n);
  auto number = [](const json& v) { return v.is_number() ? v.get<double>() : 0.0; };
  for (std::size_t i = 0; i < n; ++i) {
    const json& r = nodes[i];
    // A malformed row keeps its defaults, and function -1 drops it from the sums. Its slot stays,
    // so the parent indices of later rows still fit.
    if (!r.is_array() || r.size() < 4) continue;
    rows[i] = {(long long)number(r[0]), (long long)number(r[1]), std::max(number(r[2]), 0.0),
               (long long)number(r[3])};
    // Every parent comes before its children; a row that breaks that hangs from the root.
    if (i == 0 || rows[i].parent < 0 || std::size_t(rows[i].parent) >= i) rows[i].parent = 0;
  }
  std::vector<double> total(n);
  for (std::size_t i = 0; i < n; ++i) total[i] = rows[i].own;
  // Going backwards, a node's total is complete before it is added to its parent, since parents
  // have smaller indices. A chain with own times 5, 10, 20 gets totals 35, 30, 20.
  for (std::size_t i = n - 1; i >= 1; --i) total[std::size_t(rows[i].parent)] += total[i];

  auto valid = [&](long long f) {
    return f >= 0 && std::size_t(f) < funcs.size() && funcs[std::size_t(f)].is_array();
  };
  // Call this only after valid(), as `f` is not checked here. The static null lets a short row
  // return a reference that outlives the call.
  auto field = [&](long long f, std::size_t k) -> const json& {
    static const json none;
    const json& row = funcs[std::size_t(f)];
    return k < row.size() ? row[k] : none;
  };
  auto category = [&](long long f) {
    const json& s = field(f, 1);
    return s.is_string() && s.get<std::string>() == "@";
  };
  struct Sum {
    double own = 0, total = 0;
    long long calls = 0;
  };
  std::map<long long, Sum> sums;
  std::vector<long long> order;  // first-seen order breaks ties
  double overall = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const long long f = rows[i].func;
    // Skipped nodes add nothing to `overall`, but their time is already in the totals of the nodes
    // above them.
    if (!valid(f) || category(f)) continue;
    auto [it, fresh] = sums.try_emplace(f);
    if (fresh) order.push_back(f);
    it->second.own += rows[i].own;
    it->second.calls += rows[i].calls;
    overall += rows[i].own;
    bool nested = false;
    // Looks for the same function among the callers. If it runs at node 1 (own 10) and again in
    // child node 2 (own 20), only node 1 adds its total, giving 30 and not 50. The walk ends
    // because each parent index is smaller.
    for (long long p = rows[i].parent; p > 0 && !nested; p = rows[std::size_t(p)].parent)
      nested = rows[std::size_t(p)].func == f;
    if (!nested) it->second.total += total[i];
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](long long a, long long b) { return sums[a].own > sums[b].own; });
  if (order.size() > MOST_FUNCTIONS) order.resize(MOST_FUNCTIONS);
  for (long long f : order) {
    const Sum& s = sums[f];
    const json& name = field(f, 0);
    const json& src = field(f, 1);
    const json& line = field(f, 2);
    const json& engine = field(f, 3);
    std::string label = name.is_string() ? name.get<std::string>() : "";
    if (label.empty()) label = "anonymous";
    // Times go from microseconds to milliseconds, so 2500 becomes 2.5. The percentage is of
    // `overall`, which still includes functions cut from the list: 30 of 120 is 25.0.
    out.push_back({{"name", std::string(diag::cut_chars(label, 64))},
                   {"src", std::string(diag::cut_chars(src.is_string() ? src.get<std::string>() : "", 80))},
                   {"line", line.is_number() ? line.get<long long>() : 0},
                   {"engine", engine.is_boolean() ? engine.get<bool>() : false},
                   {"own_ms", round(s.own / 1000, 2)},
                   {"total_ms", round(s.total / 1000, 2)},
                   {"pct", overall > 0 ? round(s.own * 100 / overall, 1) : 0.0},
                   {"calls", s.calls}});
  }
  return out;
}

}  // namespace kiv

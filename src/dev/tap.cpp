/*
 * Times and counts game messages by type and turns the counts into per-second rates. take runs the
 * handler, measures it and passes the result to took, which adds it to both the window table and
 * the frame table; sent adds to the window only. tick closes a window by scaling its counts into
 * last and hz, then empties the window's tables, while frame, spent and dirty are left as they
 * are.
 */
#include "dev/tap.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace kiv {

using nlohmann::json;

namespace {

// The message's type, or empty.
std::string_view type_of(const json& m) {
  if (!m.is_object()) return {};
  auto t = m.find("t");
  if (t == m.end() || !t->is_string()) return {};
  return t->get_ref<const std::string&>();
}

// The id a state row names first, when it is a whole number.
bool row_id(const json& row, std::int64_t& id) {
  if (!row.is_array() || row.empty()) return false;
  const json& first = row[0];
  if (first.is_number_integer()) {
    id = first.get<std::int64_t>();
    return true;
  }
  if (first.is_number_float()) {
    const double v = first.get<double>();
    // Up to 2^53, about 9.007e15, a double holds whole numbers exactly, so an id within this limit
    // converts without loss; 12.0 becomes 12 and 12.5 is refused.
    if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9e15) return false;
    id = std::int64_t(v);
    return true;
  }
  return false;
}

}  // namespace

TrafficTap::TrafficTap(double now_ms) : since(now_ms) {}

void TrafficTap::add(Table& table, std::string_view key, double size, double ms) {
  auto it = table.find(key);
  if (it == table.end()) it = table.emplace(std::string(key), Counter{0, 0, 0}).first;
  it->second[0] += 1;
  it->second[1] += size;
  it->second[2] += ms;
}

void TrafficTap::count(Table& table, char direction, std::string_view type, double size, double ms) {
  // Types are short; a longer one is counted under its first characters.
  char key[48];
  // One of the 48 bytes goes to the direction, so at most 47 characters of the type are kept;
  // longer types that share those characters share one counter.
  const std::size_t n = std::min(type.size(), sizeof key - 1);
  key[0] = direction;
  if (n > 0) std::memcpy(key + 1, type.data(), n);  // an empty type may have no data at all
  add(table, std::string_view(key, n + 1), size, ms);
}

void TrafficTap::take(const Dispatch& dispatch, const json& message, std::size_t size) {
  // No span recorder exists in this build, so no zone is opened around the handling.
  const auto t0 = std::chrono::steady_clock::now();
  if (dispatch) dispatch(message);
  const double ms =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 1000;
  const std::string_view type = type_of(message);
  took(type, size, ms);
  if (type == "s" || type == "o") {
    auto e = message.find("e");
    if (e == message.end() || !e->is_array()) return;
    std::int64_t id = 0;
    for (const json& row : *e)
      if (row_id(row, id)) update(id);
  } else if (type == "dm") {
    auto ops = message.find("ops");
    if (ops != message.end() && (ops->is_array() || ops->is_object())) dirty += ops->size();
  }
}

void TrafficTap::took(std::string_view type, std::size_t size, double ms) {
  spent += ms;
  count(net, '<', type, double(size), ms);
  count(frame, '<', type, double(size), ms);
}

void TrafficTap::sent(std::string_view type, std::size_t size) { count(net, '>', type, double(size), 0); }

void TrafficTap::tick(double now_ms) {
  const double window = now_ms - since;
  if (!(window >= 1000)) return;
  // A window of 2500 ms gives 0.4, so 10 messages become 4 per second.
  const double k = 1000 / window;
  since = now_ms;
  Table rates;
  for (const auto& [key, c] : net) rates.emplace(key, Counter{c[0] * k, c[1] * k, c[2] * k});
  last = std::move(rates);
  net.clear();
  std::map<std::int64_t, std::int64_t> per_second;
  // Rounding can give 0: one row in 2500 ms is 0.4, and the id still appears in hz.
  for (const auto& [id, n] : updates) per_second.emplace(id, std::int64_t(std::llround(n * k)));
  hz = std::move(per_second);
  updates.clear();
}

}  // namespace kiv

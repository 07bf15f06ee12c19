/*
 * Decodes binary assembly frames into JSON rows, keeping the last keyframe of each id as the base
 * for later deltas. A frame is walked row by row against the stored bases plus a staging table,
 * which is committed only after the last row parses. Results therefore depend on the order of
 * calls: a delta yields a row only if its keyframe was decoded earlier and forget has not dropped
 * it.
 */
#include "assembly.h"

#include <cmath>
#include <optional>

#include "bytes.h"

namespace kiv {

namespace {

constexpr std::uint32_t FLAG_LIMIT = 1u << 20;
constexpr std::size_t MIN_BYTES = 24;

double scale(std::size_t k) { return k < 3 ? 1000.0 : k < 12 ? 100000.0 : 100.0; }

bool good_time(double t) { return std::isfinite(t) && t >= 0; }

}  // namespace

Assembly::Assembly() : bases_(SLOTS) {}

nlohmann::json Assembly::decode(std::span<const std::uint8_t> bytes, bool datagram) {
  const std::size_t n = bytes.size();
  if (n < MIN_BYTES || n > MAX_BYTES) return nlohmann::json::object();
  const std::uint8_t* p = bytes.data();
  if (Bytes::u32(p) != MAGIC) return nlohmann::json::object();
  double ts = Bytes::f64(p + 4);
  if (!good_time(ts)) return nlohmann::json::object();

  // Rows go to a staging table first: the bases change only once the whole frame is good.
  std::array<std::pair<std::size_t, Base>, LIMIT> staged;
  std::size_t staged_n = 0, count = 0;
  nlohmann::json rows = nlohmann::json::array();
  std::size_t off = 12;
  while (off < n) {
    if (count >= LIMIT || n - off < 12) return nlohmann::json::object();
    ++count;
    std::uint32_t id = Bytes::u32(p + off), key = Bytes::u32(p + off + 4), flags = Bytes::u32(p + off + 8);
    off += 12;
    // An id of 0 marks an empty slot, so accepting it would match a base that was never set.
    if (id == 0 || key == 0 || flags >= FLAG_LIMIT) return nlohmann::json::object();
    bool delta = flags & DELTA;
    if (datagram && !delta) return nlohmann::json::object();
    std::optional<double> stamp;
    if (flags & STAMP) {
      if (n - off < 8) return nlohmann::json::object();
      stamp = Bytes::f64(p + off);
      off += 8;
      if (!good_time(*stamp)) return nlohmann::json::object();
    }
    std::size_t slot = id % SLOTS;
    const Base* base = nullptr;
    // Staged rows come first, so a delta can use a keyframe from earlier in the same frame. Ids 5
    // and 4101 share slot 5; the id check below keeps one from using the other's values.
    for (std::size_t i = 0; i < staged_n; ++i)
      if (staged[i].first == slot) base = &staged[i].second;
    if (!base) base = &bases_[slot];
    if (base->id != id) base = nullptr;

    // Equal times count as late, so a repeated frame yields no rows. A late keyframe still
    // replaces the base but keeps the newer time.
    bool late = base && ts <= base->time;
    bool skip = delta && (!base || base->key != key || late);
    // Fields missing from a keyframe are zero; those missing from a delta come from the base.
    std::array<double, FIELDS> values{};
    if (delta && !skip) values = base->values;
    for (std::size_t k = 0; k < FIELDS; ++k) {
      if (!(flags & (1u << k))) continue;
      if (n - off < 4) return nlohmann::json::object();
      // Skipped rows are still read through, since the next row starts where this one ends.
      std::int32_t raw = Bytes::i32(p + off);
      off += 4;
      if (!skip) values[k] = raw / scale(k);
    }
    if (skip) continue;

    // A delta refers to its keyframe and never changes its values, only its time.
    Base next;
    next.id = id;
    next.key = key;
    next.time = late ? base->time : ts;
    // With a base value of 1.0, a raw delta of 1500 in field 0 reports 1.5 and leaves 1.0 stored,
    // so losing one delta doesn't spoil the next.
    next.values = delta ? base->values : values;
    bool found = false;
    for (std::size_t i = 0; i < staged_n; ++i)
      if (staged[i].first == slot) {
        staged[i].second = next;
        found = true;
      }
    // Each row adds at most one entry, so the row limit also bounds this table.
    if (!found) staged[staged_n++] = {slot, next};

    if (!late) {
      nlohmann::json row = nlohmann::json::array({id, nlohmann::json(values)});
      if (stamp) row.push_back(*stamp);
      rows.push_back(std::move(row));
    }
  }
  for (std::size_t i = 0; i < staged_n; ++i) bases_[staged[i].first] = staged[i].second;
  // The bases may have changed even when nothing is reported, as after a late keyframe.
  if (rows.empty()) return nlohmann::json::object();
  return {{"t", "as"}, {"ts", ts}, {"e", std::move(rows)}};
}

void Assembly::forget(std::uint32_t id) {
  Base& b = bases_[id % SLOTS];
  // The slot may have passed to another id, whose base must survive.
  if (b.id == id) b = Base{};
}

}  // namespace kiv

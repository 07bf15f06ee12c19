/*
 * Collects spans per lane: opening one pushes a label index and start time on the lane's open
 * stack, and ending it pops the pair into a packed record in `raw`. cut() turns `raw` into a
 * chunk, while far() and take() build chunks from delivered records; both paths end in keep(),
 * which holds the lane to its ceiling. Local times are stored relative to `zero`, and remote ones
 * carry a shift that brings them to the same scale.
 */
#include "dev/prof_rec.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace kiv {

namespace {

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int ProfRec::Lane::id(std::string_view text) {
  // Marks pass the same literal every frame: a hit on its address skips the map, and the text
  // is still compared, so a reused address of another text cannot give the wrong label.
  Seen& seen = seen_[(reinterpret_cast<std::uintptr_t>(text.data()) >> 3) % seen_.size()];
  // The slot's address is only compared, never read through, so the caller's text need not outlive
  // the call.
  if (seen.text == text.data() && seen.label < labels.size() && labels[seen.label] == text)
    return static_cast<int>(seen.label);
  int i = 0;
  if (auto it = known.find(text); it != known.end()) {
    i = it->second;
  } else {
    i = static_cast<int>(labels.size());
    // An index is the text's position in `labels`, so `labels` and `known` must grow together
    // here.
    labels.emplace_back(text);
    known.emplace(std::string(text), i);
  }
  seen = {text.data(), static_cast<std::size_t>(i)};
  return i;
}

void ProfRec::Lane::begin(std::string_view text) { open_at(text, now()); }

void ProfRec::Lane::open_at(std::string_view text, std::int64_t t) {
  const int i = id(text);
  open.push_back(i);
  open.push_back(t);
}

void ProfRec::Lane::end() {
  if (open.size() >= 2) end_at(now());
}

// Needs at least one open pair; callers check. Depth is counted after the pop, so the outermost
// span gets 0: with two spans open, ending the inner one leaves two integers and gives depth 1.
void ProfRec::Lane::end_at(std::int64_t t) {
  const std::int64_t start = open[open.size() - 1];
  const int label = static_cast<int>(open[open.size() - 2]);
  open.resize(open.size() - 2);
  add(label, start, t, static_cast<int>(open.size() / 2));
}

void ProfRec::Lane::next(std::string_view text) {
  // One clock reading ends the old zone and starts the new one, so no gap appears between them.
  const std::int64_t t = now();
  if (open.size() >= 2) {
    const auto label = open[open.size() - 2];
    if (label >= 0 && static_cast<std::size_t>(label) < labels.size() && labels[label] == text) return;
    end_at(t);
  }
  open_at(text, t);
}

void ProfRec::Lane::close() {
  if (open.empty()) return;
  // All spans get the same end time and are popped innermost first, which keeps contained spans
  // ahead of their containers.
  const std::int64_t t = now();
  while (open.size() >= 2) end_at(t);
}

void ProfRec::Lane::add(int label, std::int64_t start, std::int64_t end, int depth) {
  // The ceiling is compared in integers, so 2^20 of them hold 262,144 records.
  if (raw.size() + REC > MOST_RAW) {
    ++dropped;
    return;
  }
  raw.insert(raw.end(), {label, clamp32(start - zero), clamp32(end - start), depth});
}

void ProfRec::Lane::cut(std::int64_t start, std::int64_t end) {
  // Open spans are lost even when `raw` is empty; a caller that wants them recorded calls close()
  // first.
  open.clear();
  if (raw.empty()) return;
  Chunk c{start, end, std::move(raw), 0};
  raw = {};
  keep(std::move(c));
}

void ProfRec::Lane::take(std::vector<std::int32_t> records, std::int64_t shift) {
  records.resize(records.size() / REC * REC);  // a trailing partial record is not read
  if (records.empty()) return;
  std::int64_t first = records[1];
  // The first record need not start earliest: an outer span 0..100 is stored after its inner span
  // 20..50. The least start among the leading records is taken instead. The end needs no scan,
  // because the last record finished last.
  for (std::size_t i = 1; i < std::min(records.size(), START_SCAN * REC); i += REC)
    first = std::min<std::int64_t>(first, records[i]);
  const std::size_t last = records.size() - REC;
  const std::int64_t end = std::int64_t{records[last + 1]} + records[last + 2];
  keep({first + shift, end + shift, std::move(records), shift});
}

void ProfRec::Lane::discard() {
  raw.clear();
  open.clear();
}

std::string_view ProfRec::Lane::text(std::int32_t label) const {
  if (label < 0 || static_cast<std::size_t>(label) >= labels.size()) return "?";
  return labels[label];
}

void ProfRec::Lane::keep(Chunk chunk) {
  // A chunk too big on its own is refused whole; let in, it would push out every older chunk and
  // then itself. `kept_` counts integers and `dropped` counts records, hence the division.
  if (chunk.records.size() > MOST_KEPT) {
    dropped += chunk.records.size() / REC;
    return;
  }
  kept_ += chunk.records.size();
  chunks.push_back(std::move(chunk));
  while (kept_ > MOST_KEPT) {
    kept_ -= chunks.front().records.size();
    dropped += chunks.front().records.size() / REC;
    chunks.pop_front();
  }
}

ProfRec::ProfRec()
    : zero(now()),
      unix(std::chrono::duration<double, std::micro>(std::chrono::system_clock::now().time_since_epoch())
               .count()) {
  for (std::string_view n : STANDARD) lane(n);
  // These pointers stay valid as `lanes` grows because each lane is held by unique_ptr; remove()
  // spares the three so that they never dangle.
  main = find("main thread");
  phys = find("physics");
  net = find("network");
}

ProfRec::Lane* ProfRec::find(std::string_view name) const {
  for (const auto& l : lanes)
    if (l->name == name) return l.get();
  return nullptr;
}

ProfRec::Lane& ProfRec::lane(std::string_view name) {
  if (Lane* l = find(name)) return *l;
  lanes.push_back(std::make_unique<Lane>(std::string(name), zero));
  return *lanes.back();
}

void ProfRec::remove(std::string_view name) {
  std::erase_if(lanes, [&](const auto& l) {
    return l->name == name && l.get() != main && l.get() != phys && l.get() != net;
  });
}

void ProfRec::far(std::string_view name, double base, std::vector<std::int32_t> records,
                  const std::vector<std::string>& names, std::string_view from, bool anew) {
  Lane& l = lane(name);
  if (anew) {
    // A restarted source numbers its labels from 0 again, so chunks kept from before would show
    // the wrong texts; they leave along with the labels.
    l.labels.clear();
    l.known.clear();
    l.seen_ = {};
    l.forget(INT64_MAX);
  }
  for (const std::string& n : names) {
    if (l.labels.size() >= MOST_LABELS) break;
    l.labels.push_back(n);
  }
  const auto d = drift.find(from);
  // With `unix` 1,000,000, `base` 1,500,000 and a source clock 200,000 ahead, the shift is
  // 300,000, and a record starting at 50 lands at 300,050.
  const double shift = base - (d == drift.end() ? 0.0 : d->second) - unix;
  if (records.size() > MOST_DELIVERED) {
    l.dropped += (records.size() - MOST_DELIVERED) / REC;
    records.resize(MOST_DELIVERED);
  }
  l.take(std::move(records), static_cast<std::int64_t>(shift));
}

void ProfRec::forget(std::int64_t before) {
  for (auto& l : lanes) l->forget(before);
}

void ProfRec::Lane::forget(std::int64_t before) {
  // Chunks that expire here are not added to `dropped`; one ending exactly at `before` stays.
  while (!chunks.empty() && chunks.front().end < before) {
    kept_ -= chunks.front().records.size();
    chunks.pop_front();
  }
}

std::int64_t ProfRec::now() { return static_cast<std::int64_t>(Clock::ticks_usec()); }

}  // namespace kiv

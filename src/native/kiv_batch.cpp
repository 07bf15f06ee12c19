#include "native/kiv_batch.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "world/row_rules.h"

namespace kiv {
namespace {

// The "looks" tables as flat arrays by row, so that each row costs a few array reads.
class FlatTables {
 public:
  FlatTables(const MapHead& head, int count) : head_(head) {
    const std::size_t n = std::size_t(std::max(count, 0));
    const MapLooks& l = head.looks;
    looks_.assign(n, nullptr);
    for (const LookRow& r : l.rows)
      if (r.row >= 0 && std::size_t(r.row) < n) looks_[std::size_t(r.row)] = &r;
    cloths_.reserve(l.mats.size());
    for (const MaterialVariant& m : l.mats) cloths_.push_back(rules::cloth_of(m));
    variants_.assign(n, nullptr);
    for (auto [row, idx] : l.mat)
      if (row >= 0 && std::size_t(row) < n && idx >= 0 && idx < int(cloths_.size()))
        variants_[std::size_t(row)] = &cloths_[std::size_t(idx)];
    if (!l.gloss.empty()) {
      gloss_.assign(n, -1.0f);
      for (auto [row, g] : l.gloss)
        if (row >= 0 && std::size_t(row) < n) gloss_[std::size_t(row)] = g;
    }
    if (!l.tint.empty()) {
      tint_.assign(n, 0xFFFFFF);
      for (auto [row, c] : l.tint)
        if (row >= 0 && std::size_t(row) < n) tint_[std::size_t(row)] = c;
    }
    if (!l.surface.empty()) {
      detail_.assign(n, nullptr);
      for (const auto& [name, rows] : l.surface)
        for (int row : rows)
          if (row >= 0 && std::size_t(row) < n) detail_[std::size_t(row)] = &name;
    }
    if (!l.special.empty()) {
      special_.assign(n, nullptr);
      for (const auto& [row, s] : l.special)
        if (std::size_t(row) < n) special_[std::size_t(row)] = &s;
    }
    mats_ = rules::materials_of(head);
  }

  const MapHead& head() const { return head_; }
  const LookRow* look(int p) const { return looks_[std::size_t(p)]; }
  const std::string* variant(int p) const { return variants_[std::size_t(p)]; }
  float gloss(int p) const { return gloss_.empty() ? -1.0f : gloss_[std::size_t(p)]; }
  std::int64_t tint(int p) const { return tint_.empty() ? 0xFFFFFF : tint_[std::size_t(p)]; }
  const std::string* detail(int p) const { return detail_.empty() ? nullptr : detail_[std::size_t(p)]; }
  const SpecialShape* special(int p) const { return special_.empty() ? nullptr : special_[std::size_t(p)]; }
  const rules::Material* material(int i) const {
    if (!head_.has_mats) return &mats_[std::size_t(i >= 2 && i <= 4 ? i : 0)];
    return i >= 0 && i < int(mats_.size()) ? &mats_[std::size_t(i)] : nullptr;
  }

 private:
  const MapHead& head_;
  std::vector<const LookRow*> looks_;
  std::vector<std::string> cloths_;
  std::vector<const std::string*> variants_;
  std::vector<float> gloss_;
  std::vector<std::int64_t> tint_;
  std::vector<const std::string*> detail_;
  std::vector<const SpecialShape*> special_;
  std::vector<rules::Material> mats_;
};

}  // namespace

KivBatch* KivBatch::crunch() {
  static KivBatch* one = []() -> KivBatch* {
    if (!wanted(std::getenv("KIV_BATCH"))) return nullptr;
    static KivBatch batch;
    return &batch;
  }();
  return one;
}

bool KivBatch::wanted(const char* env) {
  std::string_view v = env ? env : "";
  return v != "gd" && v != "0";
}

std::optional<BatchSet> KivBatch::sort(const MapHead& head, const MapRows& rows) const {
  FlatTables tables(head, rows.count());
  // Rows are sorted in contiguous chunks side by side; joining each key's lists in chunk order
  // gives exactly the order of one pass over all rows.
  constexpr int kRowsPerChunk = 8192;
  const int count = rows.count();
  const int chunks =
      std::clamp(count / kRowsPerChunk, 1, int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
  std::vector<BatchSet> parts(static_cast<std::size_t>(chunks));
  {
    std::vector<std::jthread> workers;
    const int step = (count + chunks - 1) / chunks;
    for (int c = 1; c < chunks; ++c)
      workers.emplace_back(
          [&, c] { rules::sort_rows(tables, rows, parts[std::size_t(c)], c * step, (c + 1) * step); });
    rules::sort_rows(tables, rows, parts[0], 0, step);
  }
  BatchSet sets = std::move(parts[0]);
  for (std::size_t c = 1; c < parts.size(); ++c) {
    // Both are ordered by key: one walk side by side instead of a search per key.
    auto at = sets.begin();
    for (auto& [key, list] : parts[c]) {
      while (at != sets.end() && at->first < key) ++at;
      if (at != sets.end() && at->first == key) {
        at->second.insert(at->second.end(), std::make_move_iterator(list.begin()),
                          std::make_move_iterator(list.end()));
      } else {
        at = std::next(sets.emplace_hint(at, key, std::move(list)));
      }
    }
  }
  rules::faces(head, rows, sets);
  return sets;
}

std::optional<std::vector<float>> KivBatch::rows(const std::vector<Instance>& entries, bool lies, Vec3 mid,
                                                 Vec3 span) const {
  return rows_of(lies, entries, mid, span);
}

}  // namespace kiv

#include "native/kiv_batch.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "world/row_rules.h"

namespace kiv {
namespace {

// The "looks" tables as flat arrays by row, so that each row costs a few array reads.
class FlatTables {
 public:
  FlatTables(const MapHead& head, int count) : head_(head) {
    const std::size_t n = std::size_t(std::max(count, 0));
    const MapLooks& l = head.looks;
    // Tables the head does not have stay empty: a map without them pays nothing per row.
    if (!l.rows.empty()) {
      looks_.assign(n, nullptr);
      for (const LookRow& r : l.rows)
        if (r.row >= 0 && std::size_t(r.row) < n) looks_[std::size_t(r.row)] = &r;
    }
    cloths_.reserve(l.mats.size());
    for (const MaterialVariant& m : l.mats) cloths_.push_back(rules::cloth_of(m));
    if (!l.mat.empty()) {
      variants_.assign(n, nullptr);
      for (auto [row, idx] : l.mat)
        if (row >= 0 && std::size_t(row) < n && idx >= 0 && idx < int(cloths_.size()))
          variants_[std::size_t(row)] = &cloths_[std::size_t(idx)];
    }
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
  const LookRow* look(int p) const { return looks_.empty() ? nullptr : looks_[std::size_t(p)]; }
  const std::string* variant(int p) const { return variants_.empty() ? nullptr : variants_[std::size_t(p)]; }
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
  // Rows are sorted in contiguous chunks side by side, and the face pictures beside them as one
  // chunk more; joining each key's lists in chunk order gives exactly the order of one pass over
  // all rows followed by the pictures.
  constexpr int kRowsPerChunk = 8192;
  const int count = rows.count();
  const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  const int chunks = std::clamp(count / kRowsPerChunk, 1, threads);
  if (chunks == 1) {
    // A small map: one pass, with no threads to start and no lists to join.
    rules::SetTable table;
    rules::sort_rows(tables, rows, table);
    BatchSet sets;
    table.into(sets);
    rules::faces(head, rows, sets);
    return sets;
  }
  // Apart on the heap: tables side by side in one array would share cache lines between threads.
  std::vector<std::unique_ptr<rules::SetTable>> parts;
  for (int c = 0; c <= chunks; ++c) parts.push_back(std::make_unique<rules::SetTable>(true));
  // Runs work(0) .. work(n - 1) on up to `lanes` threads, this one included.
  auto side_by_side = [](int n, int lanes, auto&& work) {
    std::vector<std::jthread> workers;
    const int step = (n + lanes - 1) / std::max(lanes, 1);
    for (int c = 1; c < lanes && c * step < n; ++c)
      workers.emplace_back([&, c] {
        for (int k = c * step; k < std::min(n, (c + 1) * step); ++k) work(k);
      });
    for (int k = 0; k < std::min(n, step); ++k) work(k);
  };
  {
    const int step = (count + chunks - 1) / chunks;
    side_by_side(chunks + 1, chunks + 1, [&](int c) {
      rules::SetTable& part = *parts[std::size_t(c)];
      if (c == chunks) {
        rules::faces(head, rows, part);
        return;
      }
      part.reserve_flat(std::size_t(step));  // about one instance a row; lattices grow it
      rules::sort_rows(tables, rows, part, c * step, (c + 1) * step);
    });
  }

  // The chunks' compact keys are renumbered into one numbering of shapes and finishes and found
  // in one flat table, in the order keys first came. Every key's list is then made at its full
  // size, and each chunk places its instances into its own stretch of each list, side by side.
  struct Join {
    rules::SetTable::Entry* first = nullptr;
    std::size_t count = 0;
    std::vector<Instance> list;
  };
  std::vector<Join> joins;
  std::vector<std::vector<std::pair<std::int32_t, std::size_t>>> place(
      parts.size());  // by entry: join, start
  {
    rules::FlatIndex index;
    std::unordered_map<std::string_view, std::int32_t> shape_ids, finish_ids;
    auto renumber = [](const std::vector<const std::string*>& texts,
                       std::unordered_map<std::string_view, std::int32_t>& ids) {
      std::vector<std::int32_t> out;
      out.reserve(texts.size());
      for (const std::string* t : texts)
        out.push_back(ids.try_emplace(*t, std::int32_t(ids.size())).first->second);
      return out;
    };
    for (std::size_t c = 0; c < parts.size(); ++c) {
      const auto shapes = renumber(parts[c]->shape_texts(), shape_ids);
      const auto finishes = renumber(parts[c]->finish_texts(), finish_ids);
      place[c].reserve(parts[c]->entries().size());
      for (rules::SetTable::Entry& e : parts[c]->entries()) {
        rules::CompactKey key = e.compact;
        key.shape = shapes[std::size_t(key.shape)];
        key.finish = finishes[std::size_t(key.finish)];
        const std::int32_t j = index.find_or_add(key, std::int32_t(joins.size()));
        if (std::size_t(j) == joins.size()) joins.push_back({&e, 0, {}});
        place[c].emplace_back(j, joins[std::size_t(j)].count);
        joins[std::size_t(j)].count += e.count;
      }
    }
  }
  side_by_side(int(joins.size()), chunks,
               [&](int k) { joins[std::size_t(k)].list.resize(joins[std::size_t(k)].count); });
  side_by_side(chunks + 1, chunks + 1, [&](int c) {
    auto& at = place[std::size_t(c)];
    std::vector<Instance>& flat = parts[std::size_t(c)]->flat();
    const std::vector<std::int32_t>& entry = parts[std::size_t(c)]->flat_entries();
    for (std::size_t k = 0; k < flat.size(); ++k) {
      auto& [j, next] = at[std::size_t(entry[k])];
      joins[std::size_t(j)].list[next++] = std::move(flat[k]);
    }
    std::vector<Instance>().swap(flat);
  });
  BatchSet sets;
  sets.reserve(joins.size());
  for (Join& j : joins) sets.add_new(std::move(j.first->key), std::move(j.list));
  parts.clear();
  return sets;
}

std::optional<std::vector<float>> KivBatch::rows(const std::vector<Instance>& entries, bool lies, Vec3 mid,
                                                 Vec3 span) const {
  return rows_of(lies, entries, mid, span);
}

}  // namespace kiv

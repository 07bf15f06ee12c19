#include "world/map_sorter.h"

#include <map>
#include <unordered_map>

#include "native/kiv_batch.h"
#include "world/batches.h"
#include "world/row_rules.h"

namespace kiv {
namespace {

// The "looks" tables as dictionaries by row; a later entry for the same row wins.
class DictTables {
 public:
  explicit DictTables(const MapHead& head) : head_(head) {
    const MapLooks& l = head.looks;
    for (const LookRow& r : l.rows) looks_[r.row] = &r;
    for (auto [row, idx] : l.mat) {
      if (idx >= 0 && idx < int(l.mats.size()))
        variants_[row] = rules::cloth_of(l.mats[std::size_t(idx)]);
      else
        log::warning("MAP looks.mat names variant " + std::to_string(idx) +
                     " outside the list; it is skipped");
    }
    for (auto [row, g] : l.gloss) gloss_[row] = g;
    for (auto [row, c] : l.tint) tint_[row] = c;
    for (const auto& [name, rows] : l.surface)
      for (int row : rows) detail_[row] = &name;
    mats_ = rules::materials_of(head);
  }

  const MapHead& head() const { return head_; }
  const LookRow* look(int p) const { return find(looks_, p, static_cast<const LookRow*>(nullptr)); }
  const std::string* variant(int p) const {
    auto it = variants_.find(p);
    return it == variants_.end() ? nullptr : &it->second;
  }
  float gloss(int p) const { return find(gloss_, p, -1.0f); }
  std::int64_t tint(int p) const { return find(tint_, p, std::int64_t(0xFFFFFF)); }
  const std::string* detail(int p) const {
    return find(detail_, p, static_cast<const std::string*>(nullptr));
  }
  const SpecialShape* special(int p) const {
    auto it = head_.looks.special.find(p);
    return it == head_.looks.special.end() ? nullptr : &it->second;
  }
  const rules::Material* material(int i) const {
    if (!head_.has_mats) return &mats_[std::size_t(i >= 2 && i <= 4 ? i : 0)];
    return i >= 0 && i < int(mats_.size()) ? &mats_[std::size_t(i)] : nullptr;
  }

 private:
  template <class M, class V>
  static V find(const M& m, int p, V none) {
    auto it = m.find(p);
    return it == m.end() ? none : it->second;
  }

  const MapHead& head_;
  std::unordered_map<int, const LookRow*> looks_;
  std::unordered_map<int, std::string> variants_;
  std::unordered_map<int, float> gloss_;
  std::unordered_map<int, std::int64_t> tint_;
  std::unordered_map<int, const std::string*> detail_;
  std::vector<rules::Material> mats_;
};

}  // namespace

void MapSorter::sort_plain(const MapHead& head, const MapRows& rows, BatchSet& sets) {
  DictTables tables(head);
  rules::SetTable table;
  rules::sort_rows(tables, rows, table);
  table.into(sets);
  rules::faces(head, rows, sets);
}

void MapSorter::collide(const MapRows& rows, Batches& collision) {
  // Each block's colliders are counted first, so that its body is made with room for all of them.
  std::map<CellKey, int> per_block;
  auto last = per_block.end();  // rows in a run mostly share a block
  for (int p = 0; p < rows.count(); ++p) {
    const MapRow r = rows.row(p);
    if (!(r.flags & MapRow::kCollide)) continue;
    const CellKey block = cell_of(r.position, BLOCK);
    if (last == per_block.end() || last->first != block) last = per_block.try_emplace(block, 0).first;
    ++last->second;
  }
  for (const auto& [block, n] : per_block) collision.expect_block(block, n);
  for (int p = 0; p < rows.count(); ++p) {
    const MapRow r = rows.row(p);
    if (r.flags & MapRow::kCollide) collision.collide(p, rules::family(r.kind), r.position, r.rotation, r.size);
  }
}

bool MapSorter::sort(const MapHead& head, const MapRows& rows, BatchSet& sets, KivBatch* native,
                     Batches* collision) {
  // The native sort runs first and the colliders follow, as its answer is taken: its passing
  // lists are freed before the colliders are made, so a large map's peak holds only one of them.
  bool used = false;
  if (native) {
    if (auto got = native->sort(head, rows)) {
      if (sets.empty()) {
        sets = std::move(*got);
      } else {
        for (auto& [key, list] : *got) {
          auto& into = sets[key];
          into.insert(into.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
        }
      }
      used = true;
    }
  }
  if (collision) collide(rows, *collision);
  if (!used) sort_plain(head, rows, sets);
  rules::mesh_faces(head, rows, sets);
  return used;
}

}  // namespace kiv

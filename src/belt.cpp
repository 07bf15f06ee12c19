/*
 * Each frame `process` compares the tree, its tool counter and the own user id with the values of
 * the last rebuild, and hands the bar a new list when one of them differs. The list comes from
 * finding one Player by its UserId, then gathering the Tools directly under its Character and its
 * Backpack. `use` goes the other way: it sends a request and changes nothing locally.
 */
#include "belt.h"

#include <algorithm>
#include <cmath>

#include "core/index.h"
#include "core/ui.h"
#include "main_node.h"
#include "scene/tree_.h"

namespace kiv {

using json = nlohmann::json;

namespace {

std::string text(const Tree_::N& n, std::string_view key) {
  const json& v = Tree_::prop(n, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A "UserId": a finite whole number in the range a platform id can have; 0 when absent or not
// one.
long long user_of(const Tree_::N& n) {
  const json& v = Tree_::prop(n, "UserId");
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  // Up to 9e15, just below 2^53, a double holds whole numbers exactly, so the cast loses nothing;
  // 12.5 fails the floor test and gives 0.
  if (!std::isfinite(d) || std::fabs(d) > 9e15 || d != std::floor(d)) return 0;
  return static_cast<long long>(d);
}

}  // namespace

void Belt::use(std::optional<Id> id) {
  if (!main) return;
  main->say({{"t", "equip"}, {"id", id ? json(*id) : json(false)}});
}

std::optional<long long> Belt::uid() const {
  if (!main) return std::nullopt;
  for (const auto& p : main->players)
    if (p.id == main->you && main->you != 0) return p.uid.value_or(p.id);
  return std::nullopt;
}

std::vector<ToolRecord> Belt::list() const {
  if (!main || !main->dm) return {};
  auto me = uid();
  if (!me) return {};
  if (Index* index = main->ui ? main->ui->index() : nullptr) {
    const auto arrived = index->list("Player");
    return list(*main->dm, *me, &arrived);
  }
  return list(*main->dm, *me);
}

std::vector<ToolRecord> Belt::list(const Tree_& tree, long long uid,
                                   const std::vector<const Tree_::N*>* arrived) {
  const Tree_::N* player = nullptr;
  if (arrived) {
    for (const Tree_::N* n : *arrived)
      if (n && n->cls == "Player" && user_of(*n) == uid) {
        player = n;
        break;
      }
  }
  // Players the index never heard of (made by the scripts): the lowest id.
  if (!player)
    for (const auto& [id, n] : tree.all)
      if (n && n->cls == "Player" && user_of(*n) == uid && (!player || id < player->id)) player = n.get();
  if (!player) return {};
  const Tree_::N* pack = nullptr;
  // The loop does not stop at a match, so of several Backpacks the last in kid order counts.
  for (Tree_::Id k : player->kids.list())
    if (const Tree_::N* c = tree.get(k); c && c->cls == "Backpack") pack = c;
  const Tree_::N* body = nullptr;
  if (auto ref = Tree_::ref_of(Tree_::prop(*player, "Character"))) body = tree.get(*ref);
  std::vector<ToolRecord> out;
  auto take = [&](const Tree_::N* holder, bool held) {
    if (!holder) return;
    for (Tree_::Id k : holder->kids.list()) {
      const Tree_::N* t = tree.get(k);
      if (!t || t->cls != "Tool") continue;
      ToolRecord r;
      r.id = t->id;
      r.name = text(*t, "Name");
      if (r.name.empty()) r.name = "Tool";
      r.icon = text(*t, "TextureId");
      r.tooltip = text(*t, "ToolTip");
      r.equipped = held;
      out.push_back(std::move(r));
    }
  };
  take(body, true);
  // A Character reference that leads to the Backpack itself would otherwise list its tools twice,
  // once as held.
  if (pack != body) take(pack, false);
  std::sort(out.begin(), out.end(), [](const ToolRecord& a, const ToolRecord& b) { return a.id < b.id; });
  return out;
}

void Belt::process(double) {
  if (!bar) return;
  const Tree_* tree = main ? main->dm : nullptr;
  // Without a tree the count is -1, the same as the starting value of `count_`, so an idle start
  // is no change.
  const int count = tree ? tree->tools : -1;
  // The own row may arrive after the tools: a new user id is read at once too.
  const auto me = uid();
  if (tree == seen_ && count == count_ && me == uid_) return;
  seen_ = tree;
  count_ = count;
  uid_ = me;
  bar->put(list());
}

}  // namespace kiv

// CanvasGroups: the tint they give everything inside them, and the rounded rectangle that a
// group with a UICorner cuts its contents to.
#include <algorithm>
#include <cmath>

#include "place/gui.h"

namespace kiv {

namespace {

constexpr int CLIMB = 10000;  // ancestors walked at most (the mirror refuses loops anyway)

double finite_or(const nlohmann::json& v, double def) {
  if (!v.is_number()) return def;
  double d = v.get<double>();
  return std::isfinite(d) ? d : def;
}

}  // namespace

void Gui::regroup(Id top) {
  std::vector<Id> todo{top};
  while (!todo.empty()) {
    Id id = todo.back();
    todo.pop_back();
    const N* n = record(id);
    if (!n || is_deco(*n)) continue;
    if (auto e = items.find(id); e != items.end()) {
      group_of(e->second, *n);
      seal(e->second);
    }
    todo.insert(todo.end(), n->kids.begin(), n->kids.end());
  }
}

void Gui::group_of(E& e, const N& n) {
  if (groups.empty()) {
    for (Params& p : e.sets) p.group = {1, 1, 1, 1};
    return;
  }
  Color tint{1, 1, 1, 1};
  int climb = 0;
  for (const N* a = &n; a && climb < CLIMB; a = record(a->up), ++climb) {
    if (a->cls != "CanvasGroup") continue;
    Color c = col(v(*a, "GroupColor3"), 1);
    float alpha = 1 - float(std::clamp(finite_or(v(*a, "GroupTransparency", 0), 0), 0.0, 1.0));
    tint = {tint.r * c.r, tint.g * c.g, tint.b * c.b, tint.a * alpha};
  }
  for (Params& p : e.sets) p.group = tint;
}

std::optional<Gui::Disc> Gui::disc_of(const E& e) const {
  if (groups.empty()) return std::nullopt;
  const N* n = record(e.id);
  int climb = 0;
  // The nearest enclosing group that is drawn and rounded decides; the item's own roundness is
  // its own fill's business, so a group never cuts itself.
  for (const N* a = n ? record(n->up) : nullptr; a && climb < CLIMB; a = record(a->up), ++climb) {
    if (a->cls != "CanvasGroup") continue;
    auto it = items.find(a->id);
    if (it == items.end() || !it->second.made || it->second.on != e.on) continue;
    const N* corner = nullptr;
    for (Id k : a->kids)
      if (const N* d = record(k); d && d->cls == "UICorner") {
        corner = d;
        break;
      }
    if (!corner) continue;
    const Rect2& r = it->second.r;
    Color radii = radii_of(corner, r.size());
    return Disc{r, std::max({radii.r, radii.g, radii.b, radii.a})};
  }
  return std::nullopt;
}

}  // namespace kiv

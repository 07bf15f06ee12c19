// The overlays that follow the players and the cursor: who simulates each moving thing, and a
// description of what is under the cursor.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "asset_mesh.h"
#include "assets.h"
#include "dev/dev_desk.h"
#include "dev/dev_type.h"
#include "dev/draw_overlays.h"
#include "dev/drawing.h"
#include "dev/things.h"
#include "ent.h"
#include "platform/canvas_layer.h"
#include "platform/render_server.h"
#include "scene/dynbatch.h"
#include "scene/tree_.h"

namespace kiv {

using nlohmann::json;

namespace {

// A missing key and a value that is not a boolean both count as not anchored, so owners() still
// considers such a part for its loose list.
bool anchored(const json& p) {
  auto it = p.find("Anchored");
  return it != p.end() && it->is_boolean() && it->get<bool>();
}

// The number in an asset link ("rbxassetid://123", "http://…?id=123", "123"): its last run of
// digits; empty when it has none.
std::string number_in(const json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (!v.is_string()) return "";
  const std::string& s = v.get_ref<const std::string&>();
  std::size_t end = s.size();
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(s[end - 1]))) --end;
  std::size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(s[start - 1]))) --start;
  return s.substr(start, end - start);
}

// The triangles of a loaded mesh asset, or none while it has not loaded.
std::optional<std::size_t> triangles_of(const std::string& mesh) {
  auto it = Assets::loaded.find("m" + mesh);
  // The type tag has to match before the static_cast below, since the cast itself checks nothing.
  if (it == Assets::loaded.end() || it->second.type != &typeid(AssetMesh) || !it->second.p) return std::nullopt;
  const auto* m = static_cast<const AssetMesh*>(it->second.p.get());
  // The asset keeps a server pointer together with a serial, and alive() is asked about both
  // before m->rs is used.
  if (!m->rs || !RenderServer::alive(m->rs, m->serial)) return std::nullopt;
  return m->rs->mesh_corners(m->id).size() / 3;
}

DrawOverlays::Box grown(const Transform3D& at, Vec3 size, Color c) {
  c.a = DrawOverlays::OWNER_ALPHA;
  return {at, size * DrawOverlays::OWNER_GROW, c};
}

// The outline of a box as the camera sees it: the hull of its eight projected corners, none when
// a corner lies behind the camera.
std::vector<Vec2> silhouette(const DevDesk& desk, const DrawOverlays::Box& b) {
  std::vector<Vec2> pts;
  for (int k = 0; k < 8; ++k) {
    // The bits of k pick the signs: k = 5, binary 101, gives the corner at +x, -y, +z.
    const Vec3 corner{(k & 1 ? 0.5f : -0.5f) * b.size.x, (k & 2 ? 0.5f : -0.5f) * b.size.y,
                      (k & 4 ? 0.5f : -0.5f) * b.size.z};
    auto p = desk.at(b.at.xform(corner));
    if (!p) return {};
    pts.push_back(*p);
  }
  // Andrew's monotone chain.
  std::sort(pts.begin(), pts.end(), [](Vec2 a, Vec2 c) { return a.x < c.x || (a.x == c.x && a.y < c.y); });
  // Cross product of the steps from o to a and from o to c. Popping at zero as well as below it
  // also drops duplicate points and points on a straight edge.
  auto turn = [](Vec2 o, Vec2 a, Vec2 c) { return (a.x - o.x) * (c.y - o.y) - (a.y - o.y) * (c.x - o.x); };
  // Eight points fill at most 8 slots in the lower chain and 7 more on the way back, so 16 are
  // enough.
  std::vector<Vec2> hull(16);
  std::size_t n = 0;
  for (const Vec2& p : pts) {
    while (n >= 2 && turn(hull[n - 2], hull[n - 1], p) <= 0) --n;
    hull[n++] = p;
  }
  // The way back over the points: with 8 of them the first i is 6, as the last point already ends
  // the lower chain. low keeps the pops from reaching into that chain.
  for (std::size_t i = pts.size() - 1, low = n + 1; i-- > 0;) {
    while (n >= low && turn(hull[n - 2], hull[n - 1], pts[i]) <= 0) --n;
    hull[n++] = pts[i];
  }
  // The way back ends on the starting point again, so the last entry is a duplicate.
  hull.resize(n > 1 ? n - 1 : n);
  return hull;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Who simulates it

void DrawOverlays::owners() {
  const double now = src.clock();
  Tree_* tree = src.tree;
  // Which parts are loose is found again at most once per LOOSE_EVERY_MS. Their boxes are rebuilt
  // from the ids on each call, so positions stay current while membership may lag.
  if (tree && now - loose_at_ >= LOOSE_EVERY_MS) {
    loose_at_ = now;
    loose_ids.clear();
    for (const auto& [id, n] : tree->all) {
      // The cap ends the scan before the sort, so the order of tree->all decides which parts get
      // in.
      if (loose_ids.size() >= MOST_LOOSE) break;
      if (!n || !Tree_::is_part(n->cls) || anchored(n->p)) continue;
      if (n->mesh || (tree->dyn() && tree->dyn()->is_active(id))) loose_ids.push_back(id);
    }
    std::sort(loose_ids.begin(), loose_ids.end());
  }
  owner_boxes.clear();
  owner_labels.clear();
  Things* t = src.things;
  if (src.ents && t)
    for (const auto& [eid, e] : *src.ents) {
      if (!e) continue;
      const auto b = t->box(Things::ENT + eid);
      if (!b) continue;
      const Color c = Drawing::owner_color(e->owner);
      owner_boxes.push_back(grown(b->at, b->size, c));
      // While src.you is 0 nothing is labelled "me", not even things whose owner is 0.
      const std::string who = e->owner == src.you && src.you != 0 ? "me" : t->who(e->owner);
      // Half the grown height plus 1, added along the world's y axis whatever the box's rotation.
      const Vec3 top = b->at.origin + Vec3{0, b->size.y * 0.5f * OWNER_GROW + 1, 0};
      owner_labels.push_back({top, who + ": " + t->title(Things::ENT + eid), c});
    }
  if (tree)
    for (std::int64_t id : loose_ids) {
      Tree_::N* n = tree->get(id);
      // The part may have left the tree since the last scan.
      if (!n) continue;
      const auto at = tree->part_global(*n);
      if (!at) continue;
      const Vec3 size = Tree_::v3(n->p.value("Size", json()), {1, 1, 1});
      owner_boxes.push_back(grown(*at, size, Drawing::owner_color(0)));
    }
}

void DrawOverlays::over_owners(const DevDesk& desk, CanvasLayer& layer) const {
  for (const Box& b : owner_boxes) {
    std::vector<Vec2> outline = silhouette(desk, b);
    // Fewer than three points means a corner behind the camera or a box that projects onto a line.
    if (outline.size() >= 3) layer.add_polygon(std::move(outline), b.colour);
  }
  const Vec3 eye = desk.camera->position();
  for (const Label& l : owner_labels) {
    if (l.at.distance_to(eye) > OWNER_LABEL_REACH) continue;
    auto p = desk.at(l.at);
    if (!p) continue;
    Color c = l.colour;
    c.a = 1;
    const float wide = float(DevType::length(l.text)) * DevType::cw;
    DevType::put(layer, p->x - wide / 2, p->y - DevType::ROW, l.text, c);
  }
}

// ---------------------------------------------------------------------------------------------
// Under the cursor

void DrawOverlays::names() {
  Things* t = src.things;
  // Cleared first, so each early return below leaves over_under with nothing to draw.
  under.reset();
  if (!t || !t->ready || !src.aim || !src.pick) return;
  const auto aim = src.aim();
  if (!aim) return;
  const auto hit = src.pick(aim->at);
  if (!hit) return;
  Under u{*hit, describe(*t, hit->id), std::nullopt, *aim};
  if (auto b = t->box(hit->id)) u.box = Box{b->at, b->size, CURSOR};
  char away[48];
  std::snprintf(away, sizeof away, "%.1f studs away", double(hit->d));
  u.lines.push_back(away);
  under = std::move(u);
}

void DrawOverlays::over_under(const DevDesk& desk, CanvasLayer& layer) const {
  if (!under) return;
  if (under->box) desk.box(layer, {under->box->at, under->box->size}, CURSOR, 1);
  // While aim.held is set the tag sits at the middle of the desk instead of at the aim point.
  const Vec2 from = under->aim.held ? desk.size() * 0.5f : desk.to_local(under->aim.at);
  desk.tag(layer, from + Vec2{16, 16}, under->lines);
}

std::vector<std::string> DrawOverlays::describe(Things& t, std::int64_t id) {
  std::vector<std::string> out;
  out.push_back(t.title(id) + "   " + t.cls(id) + "   " + t.code(id));
  out.push_back(t.path(id));
  if (const Ent* e = t.ent(id)) {
    out.push_back("controlled by " + t.who(e->ctl) + ", simulated by " + t.who(e->owner));
    const double v = std::sqrt(e->cur.v[7] * e->cur.v[7] + e->cur.v[8] * e->cur.v[8] + e->cur.v[9] * e->cur.v[9]);
    const Vec3 p = e->cur.position();
    out.push_back(t.show(json(v)) + " studs/s at " + t.show(json::array({"v3", p.x, p.y, p.z})));
    return out;
  }
  const auto b = t.box(id);
  out.push_back("size " + t.show(t.prop(id, "Size")));
  if (b) out.push_back("at " + t.show(json::array({"v3", b->at.origin.x, b->at.origin.y, b->at.origin.z})));
  out.push_back(t.show(t.prop(id, "Material")) + "   " + t.show(t.prop(id, "Color")) + "   transparency " +
                t.show(t.prop(id, "Transparency")));
  std::string mesh = number_in(t.prop(id, "MeshId"));
  // The part's own MeshId wins; among several SpecialMesh children with a number the last one
  // does.
  if (mesh.empty())
    for (Things::Id k : t.kids(id))
      if (t.cls(k) == "SpecialMesh")
        if (std::string m = number_in(t.prop(k, "MeshId")); !m.empty()) mesh = m;
  if (!mesh.empty()) {
    // An absent count means not loaded; a loaded mesh without corners reads "0 triangles".
    const auto count = triangles_of(mesh);
    out.push_back("mesh " + mesh + "   " + (count ? std::to_string(*count) + " triangles" : "not loaded"));
    const std::string tex = number_in(t.prop(id, "TextureID"));
    out.push_back("texture " + (tex.empty() ? std::string("none") : tex));
  }
  out.push_back("collides " + t.show(t.prop(id, "CanCollide")) + "   anchored " + t.show(t.prop(id, "Anchored")));
  return out;
}

}  // namespace kiv

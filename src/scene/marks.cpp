/*
 * Keeps highlight copies in step with the tree. `mark` just remembers a record and asks for a
 * refresh; `refresh` drops records that are gone and hands the rest to `look`, which finds the
 * adornee, has `collect` gather its drawable meshes, then makes, updates or removes copies. A
 * Drawing borrows one stencil value from `free_` and owns two materials, and `undraw` gives them
 * back. `marked_` counts copies per part across Highlights, so each copy added in `look` must be
 * matched by one `unmark_copy`.
 */
#include "scene/marks.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "platform/shader_text.h"
#include "scene/dynbatch.h"
#include "scene/part_mesh.h"
#include "scene/part_rules.h"
#include "scene/parts.h"

namespace kiv {

// Finds the mesh of the limb that draws a character part. While it is unset, or when it returns
// null, `collect` falls back to the part's own mesh.
std::function<PartMesh*(const Tree_::N&)> Marks::limb_mesh;

using json = nlohmann::json;

namespace {

// Drawn when the shader file is missing: the same behaviour without the outline's shift.
constexpr const char* kFallback = R"(shader_type spatial;
render_mode unshaded, shadows_disabled, depth_draw_never, cull_disabled;
//DEPTH
uniform vec4 tint : source_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float wide = 0.0;
void fragment() { ALBEDO = tint.rgb; ALPHA = tint.a; }
)";

// A missing or non-boolean Enabled counts as enabled; just an explicit false turns the Highlight
// off.
bool enabled_of(const Tree_::N& h) {
  const json& v = Tree_::prop(h, "Enabled");
  return !v.is_boolean() || v.get<bool>();
}

float number_or(const json& v, float d) {
  if (!v.is_number()) return d;
  double x = v.get<double>();
  return std::isfinite(x) ? float(x) : d;
}

// Transparency becomes alpha after clamping to 0 … 1: 0.25 gives alpha 0.75, and a value of 3
// gives 0, so a bad property can't produce a negative alpha.
Float4 tint_of(const Tree_::N& h, const char* colour, Color d, const char* clear, float clear_d) {
  Color c = Tree_::col(Tree_::prop(h, colour), d);
  float a = 1.0f - std::clamp(number_or(Tree_::prop(h, clear), clear_d), 0.0f, 1.0f);
  return {c.r, c.g, c.b, a};
}

// The outline copy: a mesh instance that draws an instanced batch of eight copies of the part's
// mesh, all at the identity; the shader tells them apart by their index.
class MarkLine : public PartMesh {
 public:
  explicit MarkLine(RenderServer* rs) : PartMesh(rs, "MarkLine"), rs_(rs) {
    if (!rs_) return;
    batch_ = rs_->batch_create();
    rs_->batch_set_count(batch_, 8);
    rs_->instance_set_batch(instance(), batch_);
  }
  ~MarkLine() override {
    if (rs_ && batch_ != BatchId::none) rs_->batch_free(batch_);
  }
  // The batch holds its own mesh reference, so both must change together or the outline would keep
  // the old shape.
  void show(MeshId m) {
    set_mesh(m);
    if (rs_) rs_->batch_set_mesh(batch_, m);
  }

 private:
  RenderServer* rs_;
  BatchId batch_{};
};

}  // namespace

// Values are taken from the front and returned to the back, so a released value is reused after
// the others that are waiting.
Marks::Marks(Tree_& dm, RenderServer* rs) : Node("Marks"), dm_(dm), rs_(rs) {
  for (int v = 1; v <= VALUES; ++v) free_.push_back(v);
}

Marks::~Marks() {
  // The copies belong to the part meshes; only the materials and shaders are ours.
  if (!rs_) return;
  for (auto& [id, d] : drawn_) {
    rs_->material_free(d.fill);
    rs_->material_free(d.line);
  }
  for (auto& [k, s] : shaders_) rs_->shader_free(s);
}

// Stores a weak handle to the tree's shared record, so remembering a Highlight doesn't keep it
// alive. Setting `due` to 0 makes the next `process` refresh, and several changes before that
// share one refresh.
void Marks::mark(const Tree_::N& n) {
  if (auto it = dm_.all.find(n.id); it != dm_.all.end()) all_[n.id] = it->second;
  due = 0;
}

void Marks::drop(Id id) {
  undraw(id);
  all_.erase(id);
}

void Marks::drop_all() {
  // The ids are copied first because `undraw` erases from `drawn_`, which would invalidate the
  // loop's iterator.
  std::vector<Id> ids;
  for (auto& [id, d] : drawn_) ids.push_back(id);
  for (Id id : ids) undraw(id);
  all_.clear();
}

Marks::State Marks::state() const {
  State s;
  s.all = all_.size();
  for (const auto& [id, d] : drawn_) {
    int meshes = 0;
    for (const auto& [m, c] : d.on)
      if (!c.mesh_life.expired()) ++meshes;
    s.drawn[id] = {d.ref, d.top, meshes};
  }
  return s;
}

void Marks::process(double dt) {
  // A non-finite step counts as no time; a NaN would fail the comparison below and force a
  // refresh.
  due -= std::isfinite(dt) ? dt : 0.0;
  if (due > 0) return;
  refresh();
}

void Marks::refresh() {
  due = EVERY;
  // Works from a copy of the ids, since `drop` erases from `all_` during the loop.
  std::vector<Id> ids;
  ids.reserve(all_.size());
  for (const auto& [id, w] : all_) ids.push_back(id);
  for (Id id : ids) {
    auto it = all_.find(id);
    if (it == all_.end()) continue;
    auto rec = it->second.lock();
    // Gone from the tree, or replaced by another record of the same id.
    if (!rec || dm_.get(id) != rec.get()) {
      drop(id);
      continue;
    }
    look(*rec);
  }
}

// With two Highlights on one part the count goes 2, 1, then the entry is erased, which is when
// `marked` turns false.
void Marks::unmark_copy(const Copy& c) {
  auto it = marked_.find(c.part);
  if (it != marked_.end() && --it->second <= 0) marked_.erase(it);
}

void Marks::undraw(Id id) {
  auto it = drawn_.find(id);
  if (it == drawn_.end()) return;
  Drawing& d = it->second;
  for (auto& [m, c] : d.on) {
    // The copies may already have gone with their part mesh, so each raw pointer is used only
    // while its handle is live.
    if (!c.fill_life.expired()) c.fill->queue_free();
    if (!c.line_life.expired()) c.line->queue_free();
    unmark_copy(c);
  }
  if (rs_) {
    rs_->material_free(d.fill);
    rs_->material_free(d.line);
  }
  free_.push_back(d.ref);
  drawn_.erase(it);
}

void Marks::collect(const Tree_::N& top, std::vector<std::pair<PartMesh*, Id>>& into) {
  Parts* draw = dm_.drawing();
  if (!draw) return;
  std::vector<Id> stack{top.id};
  bool capped = false;
  // Walks the subtree with an explicit stack. The step bound ends the walk even if the child lists
  // formed a loop.
  for (std::size_t steps = 0; !stack.empty() && steps <= dm_.all.size(); ++steps) {
    Id id = stack.back();
    stack.pop_back();
    Tree_::N* n = dm_.get(id);
    if (!n) continue;
    if (Tree_::is_part(n->cls) && clear_of(n->p) < 0.99f) {
      // Tested before the part is touched, so parts beyond the cap stay in their batches. Exactly
      // 512 meshes with no further candidate give no warning.
      if (into.size() >= MOST) {
        capped = true;
        break;
      }
      PartMesh* m = nullptr;
      if (dm_.folk.count(n->id)) {
        // A character part is drawn by its limb, never batched; an accessory the tree draws
        // under a limb has its own mesh.
        m = limb_mesh ? limb_mesh(*n) : nullptr;
        if (!m) m = draw->mesh_of(n->id);
      } else {
        // A batched part gets its own mesh back, so that the copies have something to follow.
        if (dm_.dyn() && dm_.dyn()->has(n->id)) dm_.unbatch(*n);
        m = draw->mesh_of(n->id);
      }
      if (m && m->mesh() != MeshId::none && m->visible() && m->shadow() != ShadowMode::only)
        into.push_back({m, n->id});
    }
    // Children are followed whatever the node's class, and also below parts that were skipped as
    // too clear.
    for (Id k : n->kids.list()) stack.push_back(k);
  }
  if (capped)
    log::warning_limited("marks-most", "MARKS a Highlight covers more than " + std::to_string(MOST) +
                                           " parts; only that many are marked");
}

ShaderId Marks::shader(int ref, bool top) {
  // Value 3 has key 7 on top and key 6 otherwise. Entries stay cached after `undraw`, so a reused
  // value finds its shader again.
  const int key = ref * 2 + (top ? 1 : 0);
  if (auto it = shaders_.find(key); it != shaders_.end()) return it->second;
  std::string code = ShaderLibrary::read("highlight.glsl").value_or(kFallback);
  code = ShaderText::replace_line(code, "//DEPTH", top ? "render_mode depth_test_disabled;" : "");
  code += "\n// stencil " + std::to_string(ref) + "\n";
  ShaderId s = rs_ ? rs_->shader_create(code) : ShaderId::none;
  shaders_[key] = s;
  return s;
}

void Marks::look(const Tree_::N& h) {
  const Tree_::N* adornee = nullptr;
  const json& a = Tree_::prop(h, "Adornee");
  // An explicit reference that doesn't resolve leaves no adornee and draws nothing; the parent is
  // used just when Adornee isn't a reference.
  if (auto ref = Tree_::ref_of(a); ref && a.is_array() && !a.empty() && a[0] == "ref")
    adornee = dm_.get(*ref);
  else
    adornee = dm_.get(h.parent);
  std::vector<std::pair<PartMesh*, Id>> meshes;
  const Id own_home = dm_.home_of(h);
  if (enabled_of(h) && adornee && dm_.home_of(*adornee) == 0 && (own_home == 0 || own_home == -1))
    collect(*adornee, meshes);
  auto it = drawn_.find(h.id);
  // When all 255 values are taken, a new Highlight stays undrawn but remembered, and each refresh
  // tries again.
  if (meshes.empty() || (it == drawn_.end() && free_.empty())) {
    undraw(h.id);
    return;
  }
  if (!rs_) return;
  if (it == drawn_.end()) {
    Drawing d;
    d.ref = free_.front();
    free_.pop_front();
    d.fill = rs_->material_create();
    d.line = rs_->material_create();
    it = drawn_.emplace(h.id, std::move(d)).first;
  }
  Drawing& d = it->second;
  const bool top = Tree_::name_of(Tree_::prop(h, "DepthMode"), "AlwaysOnTop") == "AlwaysOnTop";
  // `top` is empty in a new Drawing, which differs from both true and false, so the first pass
  // sets the shaders, priorities and stencil too.
  if (d.top != top) {
    ShaderId s = shader(d.ref, top);
    rs_->material_set_shader(d.fill, s);
    rs_->material_set_shader(d.line, s);
    rs_->material_set_render_priority(d.fill, 100);
    rs_->material_set_render_priority(d.line, 101);
    rs_->material_set_stencil(d.fill, d.ref);
    rs_->material_set_stencil(d.line, d.ref);
    d.top = top;
  }
  rs_->material_set_param(d.fill, "tint", tint_of(h, "FillColor", Color{1, 0, 0, 1}, "FillTransparency", 0.5f));
  rs_->material_set_param(d.line, "tint",
                          tint_of(h, "OutlineColor", Color{1, 1, 1, 1}, "OutlineTransparency", 0.0f));
  rs_->material_set_param(d.line, "wide", 2.0f);

  // Meshes no longer in the set (or gone) lose their copies.
  std::unordered_set<PartMesh*> want;
  for (auto& [m, id] : meshes) want.insert(m);
  for (auto c = d.on.begin(); c != d.on.end();) {
    // Expiry is tested as well as membership, because a new mesh can have the same address as one
    // that is gone.
    if (c->second.mesh_life.expired() || !want.count(c->first)) {
      if (!c->second.fill_life.expired()) c->second.fill->queue_free();
      if (!c->second.line_life.expired()) c->second.line->queue_free();
      unmark_copy(c->second);
      c = d.on.erase(c);
    } else {
      ++c;
    }
  }
  for (auto& [m, id] : meshes) {
    auto c = d.on.find(m);
    if (c == d.on.end()) {
      Copy copy;
      copy.part = id;
      copy.mesh_life = m->lifetime();
      copy.fill = m->add<PartMesh>(rs_, "MarkFill");
      copy.fill_life = copy.fill->lifetime();
      copy.fill->set_material(d.fill);
      copy.line = m->add<MarkLine>(rs_);
      copy.line_life = copy.line->lifetime();
      copy.line->set_material(d.line);
      for (PartMesh* p : {copy.fill, copy.line}) {
        p->set_shadow(ShadowMode::off);
        // The outline reaches past the mesh's own bounds; without a margin it could be culled
        // while still in view.
        rs_->instance_set_cull_margin(p->instance(), 1.0f);
      }
      ++marked_[id];
      c = d.on.emplace(m, copy).first;
    }
    Copy& copy = c->second;
    // Mesh and layers are copied again at each refresh, so the copies follow a part whose mesh was
    // changed.
    if (!copy.fill_life.expired()) {
      copy.fill->set_mesh(m->mesh());
      copy.fill->set_layer_mask(m->layer_mask());
      copy.fill->sync();
    }
    if (!copy.line_life.expired()) {
      // The cast holds because `line` is created as a MarkLine above and nowhere else.
      static_cast<MarkLine*>(copy.line)->show(m->mesh());
      copy.line->set_layer_mask(m->layer_mask());
      copy.line->sync();
    }
  }
}

}  // namespace kiv

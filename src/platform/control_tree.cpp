#include "platform/control_tree.h"

#include <algorithm>

namespace kiv {

bool Layer::shown() const {
  for (const Node* n = this; n; n = n->parent()) {
    if (auto* l = dynamic_cast<const Layer*>(n); l && !l->visible) return false;
  }
  return true;
}

namespace {

struct Top {
  Control* control;
  const Layer* layer;
};

// The controls directly below each layer (through nodes that are not controls), in tree order.
void collect(Node* n, const Layer* layer, std::vector<Top>& out) {
  for (auto& child : n->children()) {
    Node* c = child.get();
    if (auto* l = dynamic_cast<Layer*>(c)) {
      collect(l, l, out);
    } else if (auto* ctl = c->as_control()) {
      if (layer) out.push_back({ctl, layer});
    } else {
      collect(c, layer, out);
    }
  }
}

std::vector<Top> tops(Node* root) {
  std::vector<Top> out;
  auto* l = dynamic_cast<Layer*>(root);
  collect(root, l, out);
  // Lower stacking numbers first; tree order within a number.
  std::stable_sort(out.begin(), out.end(),
                   [](const Top& a, const Top& b) { return a.layer->order < b.layer->order; });
  return out;
}

void paint(const Control* c, CanvasLayer& layer, const Transform2D& parent, Color mod) {
  if (!c->visible()) return;
  Transform2D t = parent * c->transform();
  Color m = mod * c->modulate;
  m.a *= c->opacity;
  if (m.a <= 0.001f) return;
  layer.set_transform(t);
  layer.set_modulate(m);
  c->draw(layer);
  bool clipped = c->clip;
  if (clipped) {
    layer.set_transform(t);
    layer.push_clip({{}, c->size()});
  }
  std::vector<const Node*> below;
  for (auto& n : c->children()) below.push_back(n.get());
  // Nodes that are not controls are looked through.
  for (size_t i = 0; i < below.size(); ++i) {
    if (auto* k = below[i]->as_control()) {
      paint(k, layer, t, m);
    } else {
      for (auto& g : below[i]->children())
        if (auto* k2 = g->as_control()) paint(k2, layer, t, m);
    }
  }
  if (clipped) layer.pop_clip();
}

Control* hit_in(Control* c, Vec2 p) {
  if (!c->visible() || c->opacity <= 0.001f) return nullptr;
  Transform2D t = c->transform();
  float det = t.a * t.d - t.b * t.c;
  if (det == 0) return nullptr;
  Vec2 q = p - Vec2{t.tx, t.ty};
  Vec2 local{(t.d * q.x - t.c * q.y) / det, (-t.b * q.x + t.a * q.y) / det};
  bool inside = Rect2{{}, c->size()}.contains(local);
  if (c->clip && !inside) return nullptr;
  auto& kids = c->children();
  for (size_t i = kids.size(); i-- > 0;) {
    if (auto* k = kids[i]->as_control()) {
      if (Control* r = hit_in(k, local)) return r;
    }
  }
  if (inside && c->mouse_filter != MouseFilter::ignore) return c;
  return nullptr;
}

bool is_press(const UiEvent& e) { return e.kind == UiEvent::Kind::press; }
bool is_release(const UiEvent& e) { return e.kind == UiEvent::Kind::release; }

}  // namespace

void ControlTree::layout(Node* root, Vec2 screen) {
  Control::Pass pass;
  for (const Top& t : tops(root)) {
    Control::anchor_child(t.control, screen);
    t.control->layout_tree();
  }
}

void ControlTree::draw(Node* root, Canvas& canvas) {
  Control::Pass pass;
  canvas.clear();
  for (const Top& t : tops(root)) {
    if (!t.layer->shown()) continue;
    CanvasLayer& layer = canvas.layer(t.layer->order);
    paint(t.control, layer, Transform2D::translation(t.layer->offset), {1, 1, 1, 1});
  }
  for (auto* l : canvas.layers()) {
    // Drawing state is per item; leave the layers' state plain for the next caller.
    const_cast<CanvasLayer*>(l)->set_transform({});
    const_cast<CanvasLayer*>(l)->set_modulate({1, 1, 1, 1});
  }
}

Control* ControlTree::hit(Node* root, Vec2 point) {
  auto all = tops(root);
  for (size_t i = all.size(); i-- > 0;) {
    if (!all[i].layer->shown()) continue;
    if (Control* c = hit_in(all[i].control, point - all[i].layer->offset)) return c;
  }
  return nullptr;
}

bool ControlTree::route(const UiEvent& event) {
  if (early && early(event)) return true;
  if (to_controls(event)) return true;
  return late && late(event);
}

bool ControlTree::to_controls(const UiEvent& event) {
  if (event.pointer()) {
    const Vec2* p = &event.position;
    pointer_ = *p;
    Control* target = hit(root_, *p);
    if (event.kind == UiEvent::Kind::motion) Control::hover_ = target;
    if (pressed_life_.expired()) pressed_ = nullptr;
    // While a press is held its taker follows the pointer first (a slider's drag), wherever the
    // pointer goes.
    if ((event.kind == UiEvent::Kind::motion || event.kind == UiEvent::Kind::drag) && pressed_ &&
        pressed_->gui_input(event, pressed_->to_local(*p)))
      return true;
    if (is_release(event) && pressed_) {
      // The release belongs to whoever took the press, wherever the pointer now is.
      Control* c = pressed_;
      pressed_ = nullptr;
      c->gui_input(event, c->to_local(*p));
      return true;
    }
    // The wheel goes on up past controls that stop other pointer events, so that a list of
    // buttons still scrolls.
    bool stopped = false;
    for (Control* c = target; c; c = c->parent_control()) {
      if (c->mouse_filter == MouseFilter::ignore) continue;
      if (c->gui_input(event, c->to_local(*p))) {
        if (is_press(event)) {
          pressed_ = c;
          pressed_life_ = c->lifetime();
        }
        return true;
      }
      if (c->mouse_filter == MouseFilter::stop) {
        if (event.kind != UiEvent::Kind::wheel) return true;
        stopped = true;
      }
    }
    return stopped;
  }
  // Keys, typed text and pad buttons go to the focused control (a pad's accept button clicks it).
  if (event.kind == UiEvent::Kind::key || event.kind == UiEvent::Kind::pad || event.kind == UiEvent::Kind::text) {
    Control* f = Control::focused();
    if (f && f->visible_in_tree()) return f->gui_input(event, {});
  }
  return false;
}

}  // namespace kiv

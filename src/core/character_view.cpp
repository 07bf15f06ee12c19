/*
 * Shows one player's character on a modal card, as a picture rendered in a private world of its
 * own. The view polls the session's player record on a timer, copies the meshes of the live
 * character under a model node, frames them with a fixed orthographic camera and draws that
 * viewport for one frame at a time. The pixels are read back after the draw into a shared image,
 * which the card's picture control scales to fit. Drags, arrow keys and changes of room change the
 * angle or size and ask for another single frame, so the viewport stays inactive between requests.
 */
#include "core/character_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "assets.h"
#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/people.h"
#include "core/ui.h"
#include "core/voice.h"
#include "core/words.h"
#include "diag/report.h"
#include "ent.h"
#include "keys.h"
#include "launch/account.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/engine.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/panel_container.h"
#include "platform/render_server.h"
#include "platform/slider.h"
#include "platform/tooltip.h"
#include "platform/ui_event.h"
#include "platform/world_node.h"
#include "scene/avatar.h"
#include "scene/part_mesh.h"

namespace kiv {


namespace {

// The picture: the last render, scaled to fit, centred; drags turn the model.
class Picture : public Control {
 public:
  explicit Picture(CharacterView* view) : Control("Character"), view_(view) {}
  void draw(CanvasLayer& layer) const override {
    const auto& pic = view_->picture;
    if (!pic || pic->width <= 0 || pic->height <= 0) return;
    // The smaller ratio wins, so the whole image fits undistorted: 300 by 300 in a room of 218 by
    // 128 gives k = 128/300, drawn 128 by 128 with 45 free on the left and right.
    float k = std::min(size().x / pic->width, size().y / pic->height);
    Vec2 s{pic->width * k, pic->height * k};
    layer.add_texture({(size().x - s.x) / 2, (size().y - s.y) / 2, s.x, s.y}, pic);
  }
  bool gui_input(const UiEvent& e, Vec2 local) override {
    if (e.kind == UiEvent::Kind::press && e.button == 1) {
      view_->dragging = true;
      last_ = local.x;
      return true;
    }
    if (e.kind == UiEvent::Kind::release && e.button == 1) {
      view_->dragging = false;
      return true;
    }
    if ((e.kind == UiEvent::Kind::motion || e.kind == UiEvent::Kind::drag) && view_->dragging) {
      // Dragging across the full width is one whole turn; in a room 306 wide, 153 to the right
      // adds π. The width test keeps a control not yet laid out from dividing by zero.
      if (size().x > 0) view_->turn += (local.x - last_) * 2 * std::numbers::pi_v<float> / size().x;
      last_ = local.x;
      view_->render_once();
      return true;
    }
    // Other pointer events count as handled too, even when they change nothing.
    return e.pointer();
  }

 private:
  CharacterView* view_;
  float last_ = 0;
};

// With all anchors at zero the offsets are plain distances from the parent's top left corner, and
// they describe the same rectangle as the position and size set after them.
void put_rect(Control* c, Rect2 r) {
  c->anchors = {0, 0, 0, 0};
  c->offsets = {r.x, r.y, r.x + r.w, r.y + r.h};
  c->set_position(r.position());
  c->set_size(r.size());
}

// Walks the tree depth first and calls fn for meshes at any depth, including those below another
// mesh. The starting node itself is not tested.
template <class Fn>
void each_mesh(const Node* n, Fn&& fn) {
  for (std::size_t i = 0; i < n->child_count(); ++i) {
    const Node* c = n->child(i);
    if (auto* m = dynamic_cast<const PartMesh*>(c)) fn(*m);
    each_mesh(c, fn);
  }
}

}  // namespace

// Returns null only without an interface. If look() finds no session or no record for the id, it
// closes the view before this returns, so the result can already be queued for freeing. The people
// and main pointers are borrowed, and main may be null here.
CharacterView* CharacterView::open(UI* ui, People* people, Main* main, int id, const std::string& name) {
  if (!ui) return nullptr;
  RenderServer* rs = Assets::render ? Assets::render : Engine::render();
  auto* view = ui->add<CharacterView>(rs);
  view->theme = Look::theme();
  // Under the tooltips, over everything else of the root.
  if (ui->tip) ui->move_child(view, ui->tip->index());
  view->list = people;
  view->main = main;
  view->player = id;
  view->title->text = name;
  const bool own = main && id == main->you;
  const bool hub = main && main->account && !main->account->hub.empty();
  // Reporting is offered only for somebody else, and only when the account names a hub.
  view->report_button->set_visible(!own && hub);
  view->voice_controls();
  if (main) main->mouse();
  // Layout goes first so that the viewport has its real size before look() asks for the first
  // picture.
  view->layout();
  view->look();
  return view;
}

CharacterView::CharacterView(RenderServer* rs) : Control("CharacterView"), rs_(rs) {
  cover();
  mouse_filter = MouseFilter::stop;
  auto_translate = false;
  card = add<PanelContainer>("CharacterCard");
  card->style_overrides["panel"] = Look::box({1, 1, 1, 0}, Look::R_PANEL, 14, 14);
  Glass::put(card, Look::R_PANEL, 0.38f);
  auto* column = card->add<BoxContainer>(true, "Column");
  column->constant_overrides["separation"] = 8;
  title = static_cast<Label*>(column->add_child(Look::label("", Look::TITLE, Look::TEXT, 650)));
  title->align = TextLayout::Align::center;
  title->ellipsis = true;
  title->max_lines = 1;
  image = column->add<Picture>(this);
  image->tooltip = "";
  hint = static_cast<Label*>(column->add_child(Look::label("", Look::SMALL, Look::SOFT)));
  hint->align = TextLayout::Align::center;
  hint->auto_translate = true;
  voice_row = column->add<BoxContainer>(false, "VoiceRow");
  voice_row->constant_overrides["separation"] = 8;
  mute = static_cast<Button*>(voice_row->add_child(Look::button("Mute voice")));
  mute->set_name("MuteVoice");
  mute->custom_min_size = {0, 30};
  mute->auto_translate = true;
  volume = voice_row->add<Slider>("VoiceVolume");
  volume->min_value = 0;
  // The slider works in percent and the voice in factors: 150 here is passed on as 1.5, and 200
  // doubles the volume.
  volume->max_value = 200;
  volume->step = 10;
  volume->expand_h = true;
  volume->tooltip = "Voice volume";
  voice_row->set_visible(false);
  mute->clicked.connect(
      [this] {
        if (!main || !main->voice) return;
        main->voice->mute_player(player, !main->voice->is_muted(player));
        voice_controls();
      },
      lifetime());
  volume->value_changed.connect(
      [this](float v) {
        if (main && main->voice) main->voice->volume_of(player, v / 100.0);
      },
      lifetime());
  auto* row = column->add<BoxContainer>(false, "Buttons");
  row->constant_overrides["separation"] = 8;
  report_button = static_cast<Button*>(row->add_child(Look::button("Report")));
  report_button->set_name("ReportPlayer");
  report_button->expand_h = true;
  report_button->custom_min_size = {0, 34};
  report_button->auto_translate = true;
  done = static_cast<Button*>(row->add_child(Look::button("Done", "", "main")));
  done->set_name("Done");
  done->expand_h = true;
  done->custom_min_size = {0, 34};
  done->auto_translate = true;
  done->clicked.connect([this] { close(); }, lifetime());
  report_button->clicked.connect(
      [this] {
        // Both values are copied out first, so that nothing after close() reads this view's
        // members.
        int who = player;
        Main* m = main;
        close();
        if (m && m->report) m->report->open(who);
      },
      lifetime());

  // Without a render server the card still works, but there is no world, no viewport and no
  // picture.
  if (rs_) {
    world_ = rs_->world_create();
    viewport_ = rs_->viewport_create(LEAST_PX, LEAST_PX, world_);
    // Inactive until render_once() wants a frame; the transparent background lets the card show
    // around the figure.
    rs_->viewport_set_active(viewport_, false);
    rs_->viewport_set_transparent(viewport_, true);
    ViewQuality q = rs_->viewport_quality(viewport_);
    q.msaa = Msaa::x4;
    rs_->viewport_set_quality(viewport_, q);
    Environment env;
    env.background = Background::clear_colour;
    env.ambient_source = AmbientSource::colour;
    env.ambient_colour = {0.73f, 0.75f, 0.8f};
    env.tonemap = ToneMap::linear;
    rs_->world_set_environment(world_, env);
    Light l;
    l.type = LightType::directional;
    l.energy = 1.18f;
    // The tilt about x applies before the turn about y. The light sits in the world and not under
    // the model, so the shading moves over the figure as it turns.
    Basis b = Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, std::numbers::pi_v<float> - 0.55f) *
                               Quat::from_axis_angle({1, 0, 0}, -0.6f));
    l.transform = Transform3D{b, {0, 0, 0}};
    light_ = rs_->light_create(world_, l);
  }
  camera_.projection = Projection::orthographic;
  camera_.near = 0.05f;
  camera_.far = 200;
  stage_ = static_cast<Node3D*>(add_child(std::make_unique<WorldNode>(world_, "Stage")));
  model_ = stage_->add<Node3D>("Model");
}

// Brings the voice row in line with the voice's own state. The row shows only for another player
// while a voice exists; the mute handler calls this again to swap its label.
void CharacterView::voice_controls() {
  Voice* voice = main ? main->voice : nullptr;
  const bool other = main && player != main->you;
  voice_row->set_visible(voice && other);
  if (!voice || !other) return;
  mute->text = voice->is_muted(player) ? "Unmute voice" : "Mute voice";
  volume->set_value(float(voice->volume_of(player) * 100.0), false);
}

// Clearing the shared flag first makes a callback still waiting for the end of a draw return
// before it touches this object. The viewport is freed ahead of the world it looks into.
CharacterView::~CharacterView() {
  *alive_ = false;
  // The copies leave the world before it goes.
  if (stage_) remove_child(stage_);
  stage_ = model_ = nullptr;
  if (!rs_) return;
  if (viewport_ != ViewportId::none) rs_->viewport_free(viewport_);
  if (world_ != WorldId::none) rs_->world_free(world_);
}

// Later calls do nothing, and a closed view also stops polling. The list's preview is cleared only
// if it is still this view, so that another one put there is kept.
void CharacterView::close() {
  if (closed_) return;
  closed_ = true;
  set_visible(false);
  if (list && list->preview == this) list->preview = nullptr;
  queue_free();
  if (main) main->mouse();
}

// Every key press is reported as handled, including those without an action here; releases are
// not.
bool CharacterView::key(const UiEvent& e) {
  if (e.kind != UiEvent::Kind::key || !e.pressed) return false;
  if (e.physical == Keys::ESCAPE || e.physical == Keys::ENTER || e.physical == Keys::KEYPAD_ENTER ||
      e.physical == UI::KEY_TAB) {
    close();
  } else if (e.physical == Keys::LEFT || e.physical == Keys::RIGHT) {
    turn += e.physical == Keys::LEFT ? -KEY_TURN : KEY_TURN;
    render_once();
  }
  return true;
}

// A primary press outside the card closes the view. The remaining pointer events and gestures are
// claimed, so the dimmed area takes them as well.
bool CharacterView::gui_input(const UiEvent& e, Vec2 local) {
  if (e.kind == UiEvent::Kind::press && e.button == 1 && !card->rect().contains(local)) {
    close();
    return true;
  }
  return e.pointer() || e.kind == UiEvent::Kind::gesture;
}

void CharacterView::layout() {
  const Rect2 d = Insets::device();
  // The side leaves room for the rest of the card. A device area of 400 by 300 gives min(344, 128)
  // = 128, and the image room then becomes 218 wide and 128 high.
  float side = std::clamp(std::min(d.w - 56, d.h - 172), 104.0f, 306.0f);
  image->custom_min_size = {std::min(d.w - 56, std::max(218.0f, side)), side};
  side_px = static_cast<int>(std::clamp(std::round(side * Insets::density), float(LEAST_PX), float(MOST_PX)));
  if (rs_ && viewport_ != ViewportId::none) rs_->viewport_set_size(viewport_, side_px, side_px);
  // Measured only now, because the card's minimum size depends on the image room set above.
  Vec2 m = card->min_size();
  put_rect(card, {std::round(d.x + (d.w - m.x) / 2), std::round(d.y + (d.h - m.y) / 2), m.x, m.y});
  Control::layout();
  // The interface lays everything out each frame: the picture is drawn again only when the
  // card's room changed.
  const Rect2 at = card->rect();
  if (at.x != laid_.x || at.y != laid_.y || at.w != laid_.w || at.h != laid_.h || side_px != laid_px_) {
    laid_ = at;
    laid_px_ = side_px;
    render_once();
  }
}

void CharacterView::draw(CanvasLayer& layer) const {
  layer.add_rect({0, 0, size().x, size().y}, Color{0.01f, 0.02f, 0.035f, 0.46f});
}

void CharacterView::process(double dt) {
  if (closed_) return;
  // A NaN added to age would make the comparison below false for good and stop the polling.
  if (std::isfinite(dt) && dt > 0) age += dt;
  if (age >= again) look();
}

void CharacterView::look() {
  // Set before any early return, so a character that is missing or cannot be copied yet is looked
  // for again after LOOK.
  again = age + LOOK;
  if (!main || !main->hello) {
    close();
    return;
  }
  const PlayerRecord* rec = nullptr;
  for (const auto& p : main->players)
    if (p.id == player) rec = &p;
  if (!rec) {
    close();
    return;
  }
  const Avatar* avatar = nullptr;
  if (rec->char_ != 0)
    if (auto it = main->ents.find(rec->char_); it != main->ents.end() && it->second && it->second->node)
      avatar = it->second->node;
  if (!avatar) {
    image->set_visible(false);
    hint->text = Words::say("Waiting for character…");
    // Starting the count over means a character that comes back is copied afresh, even under the
    // same id.
    tries = 0;
    return;
  }
  if (rec->char_ != character) {
    character = rec->char_;
    tries = 0;
  }
  // Successful copies are repeated up to TRIES times, which picks up parts that arrive late: the
  // second follows after LOOK, the others after LATER. Failures don't count. Once the tries are
  // used up, polling still notices a player who left or a new character.
  if (tries < TRIES && snapshot(*avatar)) {
    ++tries;
    again = age + (tries == 1 ? LOOK : LATER);
  }
}

void CharacterView::clear_copies() {
  while (model_ && model_->child_count() > 0) model_->remove_child(model_->child(0));
  copies = 0;
}

// Replaces the model's copies with the meshes the avatar shows now. On false the model is left
// empty, and the picture and the camera are not touched.
bool CharacterView::snapshot(const Avatar& avatar) {
  clear_copies();
  if (!rs_ || !model_) return false;
  // Takes world transforms into the avatar's own space, so its place and heading in the game don't
  // matter: with an unrotated avatar at (100, 5, 0), a mesh at (100, 7, 0) lands at (0, 2, 0).
  const Transform3D back = avatar.global_transform().affine_inverse();
  Aabb box;
  std::vector<PartMesh*> made;
  each_mesh(&avatar, [&](const PartMesh& m) {
    if (!m.visible() || m.mesh() == MeshId::none) return;
    auto* copy = model_->add<PartMesh>(rs_, "Copy");
    copy->set_mesh(m.mesh());
    // A mesh is one surface here, so the instance's material is that surface's override: read it
    // from the render instance itself, which is what draws, rather than from the node's note.
    const InstanceRecord* drawn = rs_->instance(m.instance());
    copy->set_material(drawn && drawn->material != MaterialId::none ? drawn->material : m.material());
    copy->set_shadow(ShadowMode::off);
    for (const char* name : {"skin", "tint", "kind", "seed"}) {
      ShaderValue v = rs_->instance_param(m.instance(), name);
      // A monostate means the instance has no such value, so the copy's parameter is left unset as
      // well.
      if (!std::holds_alternative<std::monostate>(v)) copy->set_param(name, v);
    }
    Transform3D rel = back * m.global_transform();
    copy->set_transform(rel);
    box.merge(rs_->mesh_bounds(m.mesh()).transformed(rel));
    made.push_back(copy);
  });
  copies = static_cast<int>(made.size());
  if (made.empty() || !box.valid) {
    clear_copies();
    return false;
  }
  // The model turns about its origin, so the box's centre is moved there; otherwise the figure
  // would swing sideways out of the frame.
  const Vec3 centre = box.centre();
  for (PartMesh* c : made) {
    Transform3D t = c->transform();
    t.origin = t.origin - centre;
    c->set_transform(t);
  }
  const Vec3 s = box.size();
  // The horizontal diagonal is the widest the box can look at any turn, so turning never needs a
  // new zoom. A box of 4 by 5 by 1 has a diagonal of about 4.12, the height 5 wins, and the margin
  // makes it 5.65.
  const float size = std::max(s.y, std::sqrt(s.x * s.x + s.z * s.z)) * 1.13f;
  camera_.size = std::max(size, 0.01f);
  // In an orthographic view the distance doesn't change the scale; it only keeps the figure in
  // front of the near plane. For a size of 5.65 the camera stands 11.3 back.
  camera_.transform = Transform3D::looking_at({0, 0.8f, -std::max(2 * size, 8.0f)}, {0, 0, 0});
  rs_->viewport_set_camera(viewport_, camera_);
  image->set_visible(true);
  hint->text = Words::say("Drag to turn");
  render_once();
  return true;
}

// Applies the current turn and asks for one frame; the new picture arrives only after that draw.
// The renders count goes up per request, not per frame drawn.
void CharacterView::render_once() {
  ++renders;
  if (model_) {
    model_->set_transform(Transform3D{Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, turn)), {0, 0, 0}});
    for (std::size_t i = 0; i < model_->child_count(); ++i)
      if (auto* c = dynamic_cast<PartMesh*>(model_->child(i))) c->sync();
  }
  if (!rs_ || viewport_ == ViewportId::none) return;
  rs_->viewport_set_active(viewport_, true);
  // Requests made before the draw share one callback, which sees the latest turn and size.
  if (hooked_) return;
  hooked_ = true;
  // The flag is captured by value, so it outlives the view and can be tested before any member is
  // used.
  rs_->after_draw([this, alive = alive_] {
    if (!*alive) return;
    hooked_ = false;
    rs_->viewport_set_active(viewport_, false);
    int w = 0, h = 0;
    auto px = rs_->viewport_read(viewport_, w, h);
    // A failed read keeps the previous picture. Success makes a new image and leaves the old one
    // unchanged for whoever still shares it.
    if (w > 0 && h > 0 && !px.empty()) picture = std::make_shared<const Image>(Image{w, h, 4, std::move(px)});
  });
}

}  // namespace kiv

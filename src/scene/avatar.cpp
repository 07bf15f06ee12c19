/*
 * Drives a six-limb character from entity state, turning motion into clips, procedural poses,
 * sounds and splashes. `setup` comes first: it builds the joint rig and loads the nine clip tracks
 * that `update` then steers. Each `update` places the node, lets `pose` refresh the link to the
 * tree, picks a clip, runs the animator and then adjusts arms and loose limbs on top of its
 * result. `process` finally hands the resulting transforms to the mesh instances. The steps share
 * `state`, `air`, `fall` and `jumped`, so their order inside `update` matters.
 */
#include "scene/avatar.h"

#include <algorithm>
#include <cmath>

#include "asset_mesh.h"
#include "assets.h"
#include "platform/engine.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/body.h"
#include "scene/effects.h"
#include "scene/marks.h"
#include "scene/part_mesh.h"
#include "scene/sound_player.h"
#include "scene/tree_.h"

namespace kiv {

std::function<void(Avatar&, std::string_view)> Avatar::sound = Avatar::default_sound;
// While this is null, `build_rig` and `splash` fall back to `Assets::render`, then to the engine's
// render server.
RenderServer* Avatar::render = nullptr;

namespace {

Vec3 unit_colour(const std::array<std::uint8_t, 3>& c) {
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
}

Basis rows(Vec3 a, Vec3 b, Vec3 c) {
  Basis m;
  m.rows[0] = a;
  m.rows[1] = b;
  m.rows[2] = c;
  return m;
}

// The third column of each basis is the joint's z axis: up for `kM`, +x for `kR`, -x for `kL`.
// Left and right are mirrored, so equal angles about z swing the two sides in opposite directions.
const Basis kM = rows({-1, 0, 0}, {0, 0, 1}, {0, 1, 0});
const Basis kR = rows({0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
const Basis kL = rows({0, 0, -1}, {0, 1, 0}, {1, 0, 0});

// `c0` is the joint's place in the parent and `c1` its place in the limb. Both frames share one
// basis, so the limb rests at c0 - c1: the right arm at (1, 0.5, 0) - (-0.5, 0.5, 0) = (1.5, 0, 0)
// from the torso.
struct RigRow {
  const char* name;
  bool on_torso;
  Vec3 c0;
  const Basis* b;
  Vec3 c1;
};
// Torso must stay first, because `build_rig` hangs the other five holders on it.
const RigRow kRig[6] = {
    {"Torso", false, {0, 0, 0}, &kM, {0, 0, 0}},
    {"Head", true, {0, 1, 0}, &kM, {0, -0.5f, 0}},
    {"Right Arm", true, {1, 0.5f, 0}, &kR, {-0.5f, 0.5f, 0}},
    {"Left Arm", true, {-1, 0.5f, 0}, &kL, {0.5f, 0.5f, 0}},
    {"Right Leg", true, {1, -1, 0}, &kR, {0.5f, 1, 0}},
    {"Left Leg", true, {-1, -1, 0}, &kL, {-0.5f, 1, 0}},
};

int clip_index(std::string_view key) {
  for (int i = 0; i < 9; ++i)
    if (key == Avatar::KEYS[std::size_t(i)]) return i;
  return Avatar::NONE;
}

Transform3D about_z(float angle) { return {Basis::from_quat(Quat::from_axis_angle({0, 0, 1}, angle)), {}}; }

// The default head: its face after two seconds, then the classic head mesh, each unless the
// tree has taken the head over meanwhile (it tags the instance when it does).
Task<void> default_head(PartMesh* mesh, Color colour) {
  SceneTree* t = mesh->tree() ? mesh->tree() : Assets::tree;
  if (!t) co_return;
  co_await t->wait(2.0);
  if (!Body::head_tag(mesh).empty()) co_return;
  if (RenderServer* rs = mesh->server()) mesh->set_material(Body::round_head(rs, colour, Body::FACE));
  std::string name = Body::HEAD;
  auto m = co_await Assets::mesh(name, false, 20);
  if (!m || m->id == MeshId::none || !Body::head_tag(mesh).empty()) co_return;
  Body::keep(m);
  mesh->set_mesh(m->id);
}

}  // namespace

// Runs before the base destructor, while the child nodes still exist, so tree records can let go
// of nodes held under this avatar.
Avatar::~Avatar() { unlink_all(); }

// Non-finite speeds count as zero. Standing still and swimming both return NONE, which leaves no
// clip above idle. Ground clips are paced to the speed: at 16 walk plays at 1.33, at 21 run plays
// at 1.
Avatar::Choice Avatar::choose(int st, double s, double vy, double jump_left) {
  if (!std::isfinite(s)) s = 0;
  if (!std::isfinite(vy)) vy = 0;
  switch (st) {
    case GROUND:
      if (s > 17) return {clip_index("run"), s / 21};
      if (s > 0.8) return {clip_index("walk"), s / 12};
      return {};
    case AIR:
      return {clip_index(jump_left > 0 ? "jump" : "fall"), 1};
    case SIT:
      return {clip_index("sit"), 1};
    case CLIMB:
      // Signed on purpose: climbing down gives a negative speed, for example -12 gives -1.5.
      return {clip_index("climb"), vy / 12 * 1.5};
    case CROUCH:
      // Holds the pose still up to speed 1; at 8 the pace is 0.7, and it is capped at 0.9.
      return {clip_index("crouch"), s > 1 ? std::clamp(s / 8 * 0.7, 0.0, 0.9) : 0.0};
    case LAY:
      // Still up to 0.3, then at least 0.15, so slow crawling visibly moves; speed 2 gives 0.25.
      return {clip_index("lay"), s <= 0.3 ? 0.0 : std::clamp(s * 0.125, 0.15, 0.7)};
    default:
      return {};
  }
}

std::pair<Vec3, Vec3> Avatar::colours(std::string_view t, int id) {
  // The id is widened before negation because the lowest int has no positive counterpart. With an
  // empty title, id 13 picks shirt 13 % 6 = 1 and trousers (13 / 7) % 4 = 1.
  std::uint32_t h = t.empty() ? std::uint32_t(id < 0 ? -std::int64_t(id) : std::int64_t(id)) : Body::hash(t);
  return {unit_colour(SHIRTS[h % 6]), unit_colour(PANTS[(h / 7) % 4])};
}

void Avatar::setup(int id, std::string name, bool is_own) {
  player = id;
  title = std::move(name);
  own = is_own;
  // Highlights find a character part's mesh on the limb that holds it.
  if (!Marks::limb_mesh) Marks::limb_mesh = [](const Tree_::N& n) { return Avatar::limb_mesh(n.node, n.id); };
  // Needed before `build_rig`, which paints the torso and legs with these colours.
  std::tie(shirt, pants) = colours(title, player);
  build_rig();
  const auto loaded = anim.load_animations(ANIMS, RANK, this);
  std::copy(loaded.begin(), loaded.end(), track.begin());
  track[0]->play(0);
}

// The default rig's joint frames, which a link to the tree replaces joint by joint.
void Avatar::reset_rig() {
  for (const RigRow& r : kRig)
    if (auto it = limbs.find(r.name); it != limbs.end() && it->second)
      anim.joint(r.name, it->second, {*r.b, r.c0}, {*r.b, r.c1});
}

void Avatar::build_rig() {
  RenderServer* rs = render ? render : Assets::render ? Assets::render : Engine::render();
  for (const RigRow& r : kRig) {
    Node3D* parent = r.on_torso ? limbs["Torso"] : this;
    auto* holder = parent->add<Node3D>(r.name);
    limbs[r.name] = holder;
    anim.joint(r.name, holder, {*r.b, r.c0}, {*r.b, r.c1});
    // Without a render server the holders and joints still exist, so animation and linking work
    // with nothing drawn.
    if (!rs) continue;
    auto* mesh = holder->add<PartMesh>(rs, "Mesh");
    const std::string_view limb = r.name;
    const bool head = limb == "Head";
    meshes_[r.name] = mesh;
    // `process` places these meshes itself, so their own per-frame call is turned off.
    mesh->set_process(false);
    rig_meshes_.push_back({mesh, mesh->lifetime()});
    mesh->set_mesh(Body::limb_mesh(rs, limb));
    const Vec3 c = limb == "Torso"                             ? shirt
                   : limb == "Right Leg" || limb == "Left Leg" ? pants
                                                               : unit_colour(YELLOW);
    const Color colour{c.x, c.y, c.z, 1};
    if (head) {
      mesh->set_material(Body::round_head(rs, colour, ""));
      mesh->set_param("skin", Float4{c.x, c.y, c.z, 1});
      spawn(default_head(mesh, colour), mesh);
    } else {
      // The empty outfit: the shared plain body material, and the classic limb mesh once loaded.
      Body::dress(mesh, limb, nlohmann::json::object(), colour);
    }
  }
}

void Avatar::update(const EntityState& st, double dt) {
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  // 1. Placement. A zero or broken rotation keeps the last good one.
  Quat q{float(st.v[3]), float(st.v[4]), float(st.v[5]), float(st.v[6])};
  const float len = std::sqrt(q.dot(q));
  if (std::isfinite(len) && len > 1e-6f) last_rot_ = Quat{q.x / len, q.y / len, q.z / len, q.w / len};
  Vec3 at = st.position();
  if (!at.is_finite()) at = transform().origin;
  set_transform({Basis::from_quat(last_rot_), at});
  // May relink the model and rewrite `joints`, `loose` and `anim.fixed`, so it must precede every
  // step below that reads them.
  pose();
  const double s = std::hypot(st.v[7], st.v[9]);
  const double vy = st.v[8];
  const double fresh = st.v[15];
  // The range is checked before the cast, since converting NaN or a huge value to int is
  // undefined. An unusable value keeps the current state.
  const int now = std::isfinite(fresh) && fresh >= 0 && fresh <= 6 ? int(fresh) : state;

  // 2. Changes of state.
  if (now != state) {
    // Entering the air slowly, as when stepping off a ledge, gets neither the jump sound nor the
    // jump clip.
    if (now == AIR && vy > 15) {
      play("action_jump");
      if (track[3]) track[3]->at = 0;
      // While this runs down, `choose` prefers "jump" over "fall".
      jumped = 0.43;
    } else if ((now == GROUND || now == CROUCH || now == LAY) && state == AIR && air > 0.25) {
      play("action_jump_land");
    } else if (now == SWIM && state == AIR && air > 0.3) {
      if (!anim.fixed.count("Right Arm")) play("impact_water");
      // `fall` still holds the flight's lowest speed here; step 3 clears it afterwards. A fall of
      // -80 gives power 60, one of -5 gives 10.
      splash(std::clamp(std::fabs(fall), 10.0, 60.0));
    }
    state = now;
  }
  // 3. Airborne bookkeeping.
  if (state == AIR) {
    fall = std::min(fall, std::isfinite(vy) ? vy : 0.0);
    air += dt;
  } else {
    fall = 0;
    air = 0;
  }
  jumped = std::max(jumped - dt, 0.0);

  // 4 and 5. The clips.
  const Choice c = choose(state, s, vy, jumped);
  if (state == SWIM) phase += dt * (3 + 0.22 * (std::isfinite(s) ? s : 0));
  for (std::size_t i = 0; i < 9; ++i) {
    auto& t = track[i];
    if (!t) continue;
    // Idle keeps playing underneath the other clips and stops only for swimming.
    if (i == 0) {
      if (state == SWIM)
        t->stop(0.2);
      else if (!t->playing())
        t->play(0.2);
      continue;
    }
    if (int(i) == c.clip) {
      // Set every frame, so a clip already playing follows changes of speed.
      t->speed = c.speed;
      if (!t->playing()) t->play(FADE[i]);
    } else if (t->playing()) {
      t->stop(FADE[i]);
    }
  }

  // 6. Which place-given poses to ignore.
  anim.skip.clear();
  const bool place_arm = anim.fixed.count("Right Arm") > 0;
  const bool low = state == CROUCH || state == LAY;
  const bool all = state == CLIMB || (state == SWIM && !place_arm) || (state == SIT && !seated) ||
                   (low && joints.size() <= 6);
  if (all)
    for (const char* l : LIMBS) anim.skip.insert(l);
  else if (low)
    for (const char* l : {"Torso", "Head", "Left Leg", "Right Leg"}) anim.skip.insert(l);

  // 7. The swim stroke.
  const double goal = state == SWIM && !place_arm ? 1 : 0;
  // Moves the weight by 5 per second, a full blend in 0.2 s, and the min and max stop it at the
  // goal. Leaving the water therefore fades the stroke out.
  swim = swim < goal ? std::min(goal, swim + 5 * dt) : std::max(goal, swim - 5 * dt);
  anim.extra.clear();
  if (swim > 0) {
    const double a = std::sin(phase), k = 0.45 * std::sin(1.6 * phase);
    // With the mirrored axes, ±1.5 raises both arms alike while the shared 1.1 * a makes them
    // alternate: at a = 1 the right angle is 2.6 and the left -0.4. The legs take the same angle
    // and so scissor.
    anim.extra["Right Arm"] = about_z(float(swim * (1.5 + 1.1 * a)));
    anim.extra["Left Arm"] = about_z(float(swim * (-1.5 + 1.1 * a)));
    anim.extra["Right Leg"] = about_z(float(swim * k));
    anim.extra["Left Leg"] = about_z(float(swim * k));
  }

  // 8. Poses.
  anim.update(dt);

  // 9. Hands on the steering.
  if (state == SIT && (!seated || !place_arm)) {
    const double steer = std::isfinite(st.v[13]) ? std::clamp(st.v[13], -1.0, 1.0) : 0.0;
    for (int side : {1, -1}) {
      Node3D* arm = limbs[side > 0 ? "Right Arm" : "Left Arm"];
      if (!arm) continue;
      // Starts from the pose the animator has just written, so the offset does not pile up from
      // frame to frame.
      Transform3D t = arm->transform();
      // Pulls each arm 0.55 inward; full steer lifts the right hand's arm by 0.18 and lowers the
      // left by the same.
      t.origin += Vec3{-0.55f * side, float(0.18 * steer * side), -0.15f};
      const Basis turn = Basis::from_quat(Quat::from_axis_angle({0, 1, 0}, 0.22f * side)) *
                         Basis::from_quat(Quat::from_axis_angle({1, 0, 0}, float(-0.25 * steer * side)));
      t.basis = turn * t.basis;
      arm->set_transform(t);
    }
  }

  // 10. Limbs that lost their joints lie where the world puts them.
  if (!loose.empty()) lie(dt);
  // See-through limbs keep their twin material even when a late load dressed them anew.
  for (const auto& [limb, opacity] : fades_) apply_fade(limb);

  // 11. Footsteps.
  const bool walking = (state == GROUND || state == CROUCH) && s > 2 && loose.empty();
  // Fires only when walking starts or stops; a character with loose limbs makes no footsteps.
  if (walking != walking_ && sound) sound(*this, walking ? "steps:on" : "steps:off");
  walking_ = walking;
  // Speed 16 plays at normal pitch; 8 would give 0.5 and is held at 0.6.
  if (walking && steps) steps->set_pitch(float(std::clamp(s / 16, 0.6, 1.7)));
}

void Avatar::process(double) {
  if (rig_meshes_.empty()) return;
  const Transform3D at = global_transform();
  const bool shown = visible_in_tree();
  for (const RigMesh& r : rig_meshes_) {
    // Must come before `r.mesh` is touched, as the raw pointer dangles once the mesh is freed.
    if (r.life.expired()) continue;
    Transform3D local;
    bool vis = false;
    if (r.mesh->transform_under(this, local, vis))
      r.mesh->sync_at(at * local, shown && vis);
    else
      r.mesh->sync();  // taken out from under the character: placed from its own chain
  }
}

void Avatar::show_body(bool on, bool scripts) {
  // Script control wins over `on`. The new mode is stored before the loop because `show_limb`
  // reads it.
  CameraMode mode = scripts ? CameraMode::SCRIPTED : on ? CameraMode::THIRD : CameraMode::FIRST;
  if (mode == camera_mode) return;
  camera_mode = mode;
  for (const char* l : LIMBS) show_limb(l);
}

// The offset is added in world space, so it does not tilt with the head. Without a head holder it
// starts from the avatar's origin.
Vec3 Avatar::head() const {
  auto it = limbs.find("Head");
  Vec3 p =
      it != limbs.end() && it->second ? it->second->global_transform().origin : global_transform().origin;
  return p + Vec3{0, 0.6f, 0};
}

// The splash stays where the character entered the water: it hangs beside the avatar, not on it.
void Avatar::splash(double power) {
  RenderServer* rs = render ? render : Assets::render ? Assets::render : Engine::render();
  // The avatar's origin is relative to its parent, so it is the right position only under that
  // parent; otherwise the splash hangs on the avatar at zero.
  if (auto* up = dynamic_cast<Node3D*>(parent()))
    Effects::splash(transform().origin, *up, float(power), rs);
  else
    Effects::splash({}, *this, float(power), rs);
}

void Avatar::play(std::string_view name) {
  if (sound) sound(*this, name);
}

}  // namespace kiv

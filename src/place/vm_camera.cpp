// The scripts' camera: a "Scriptable" camera, or a "Custom" one while the scripts lead, takes the
// view over; otherwise the client's view is reported to the scripts once per change.
#include <algorithm>
#include <cmath>

#include "camera_rig.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "scene/avatar.h"
#include "scene/bodies.h"
#include "scene/dynbatch.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

// Chooses which view a frame is drawn from: the client's own, returned untouched, or one built
// from the CFrame the scripts gave their camera. `anchors` notes where the player's character
// rides or walks before it moves; `eye` later measures how far it has come and adds that shift, so
// a view computed by the scripts earlier in the frame does not trail behind. `carry` gives parts
// under the camera the same shift. The calls therefore need that order within a frame. For a
// camera that is not Scriptable, `eye` also writes the resulting direction and distance back into
// the client's rig.
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Transform3D& t) {
  return finite(t.origin) && finite(t.basis.rows[0]) && finite(t.basis.rows[1]) && finite(t.basis.rows[2]);
}
// A NaN on either side makes the comparison false, so such a view counts as changed.
bool near(const Transform3D& a, const Transform3D& b) {
  auto close = [](Vec3 p, Vec3 q, float eps) { return (p - q).length() <= eps; };
  return close(a.origin, b.origin, 1e-3f) && close(a.basis.rows[0], b.basis.rows[0], 1e-4f) &&
         close(a.basis.rows[1], b.basis.rows[1], 1e-4f) && close(a.basis.rows[2], b.basis.rows[2], 1e-4f);
}

Vec3 where(const Ent& e) { return {float(e.cur.v[0]), float(e.cur.v[1]), float(e.cur.v[2])}; }

}  // namespace

void GameVm::anchors() {
  // Both anchors are cleared before the early returns, so none survives from an earlier frame.
  // Seat 0 and an infinite x mean "no anchor", and `eye` tests for exactly these.
  ride_seat = 0;
  walk_from = {std::numeric_limits<float>::infinity(), 0, 0};
  if (!leads || !main_) return;
  EntPtr own = main_->me();
  if (!own) return;
  if (Bodies* b = Bodies::it; b && own->on != 0 && finite(where(*own)) && b->at.count(own->on)) {
    ride_seat = own->on;
    ride_from = where(*own);
  }
  // The walked position counts only while its stamp equals `puts`; with another stamp the
  // difference to it would not be a walk.
  if (walked_put == puts && walks() && own->on == 0 && own->seat == 0 && main_->mine(*own)) {
    const Vec3 w{float(walked.v[0]), float(walked.v[1]), float(walked.v[2])};
    if (finite(w)) walk_from = w;
  }
}

// The shift is added to each part's CFrame property and not to its last drawn place, so repeated
// calls do not add up. One call with a zero shift after a carried one puts the parts back; further
// zero calls return at once.
void GameVm::carry(std::int64_t camera_id, Vec3 shift) {
  const bool moved = shift.x != 0 || shift.y != 0 || shift.z != 0;
  if (!moved && !carried) return;
  carried = moved;
  Tree_* t = tree();
  Tree_::N* cam = t ? t->get(camera_id) : nullptr;
  if (!cam) return;
  Bodies* b = Bodies::it;
  std::vector<Tree_::Id> stack = cam->kids.list();
  // A cycle cannot be built through the tree's own ops, but the walk is bounded all the same.
  for (std::size_t seen = 0; !stack.empty() && seen <= t->all.size(); ++seen) {
    Tree_::N* n = t->get(stack.back());
    stack.pop_back();
    if (!n) continue;
    // Children are queued before the node is filtered, so parts beneath a skipped node are still
    // reached.
    for (Tree_::Id k : n->kids.list()) stack.push_back(k);
    if (!Tree_::is_part(n->cls) || t->folk.count(n->id) || t->home_of(*n) != 0) continue;
    if (!n->node && !(t->dyn() && t->dyn()->has(n->id))) continue;
    // Parts still moving, or driven by a body, get their place elsewhere; writing here would cut
    // that movement short.
    if (n->at < 1.0f || t->moving.count(n->id) || (b && b->at.count(n->id))) continue;
    Transform3D at = Tree_::cf(Tree_::prop(*n, "CFrame"));
    at.origin = at.origin + shift;
    // Equal ends with `at` at 1 mark a finished move, so nothing blends from the old place.
    n->from = n->to = at;
    n->at = 1.0f;
    t->apply_xform(*n, at);
  }
}

Basis GameVm::orthonormal(const Basis& b) {
  // Gram-Schmidt on the columns; a column that collapses takes a perpendicular of the others, and
  // a basis with nothing usable is none at all, so no rotation ever comes out NaN.
  Vec3 x = b.column(0), y = b.column(1);
  if (!finite(x) || !finite(y) || !finite(b.column(2))) return Basis{};
  const float eps = 1e-6f;
  if (x.length() < eps && y.length() < eps) return Basis{};
  if (x.length() < eps) x = y.cross(b.column(2));
  if (x.length() < eps) x = std::fabs(y.x) < 0.9f ? Vec3{1, 0, 0}.cross(y) : Vec3{0, 1, 0}.cross(y);
  x = x.normalized();
  y = y - x * x.dot(y);
  // Here y ran along x. World up less its share along x replaces it, unless x is itself nearly up:
  // x = (0,1,0) takes the other branch and gives y = (0,0,1).
  if (y.length() < eps) y = std::fabs(x.y) < 0.9f ? Vec3{0, 1, 0} - x * x.y : Vec3{0, 0, 1} - x * x.z;
  y = y.normalized();
  // The given z is dropped for x × y, so a mirrored basis also comes out as a proper rotation.
  const Vec3 z = x.cross(y);
  Basis out;
  out.rows[0] = {x.x, y.x, z.x};
  out.rows[1] = {x.y, y.y, z.y};
  out.rows[2] = {x.z, y.z, z.z};
  return out;
}

// False while the character sits, which leaves a Custom camera to the client.
bool GameVm::mine() const {
  if (!leads || !main_) return false;
  EntPtr own = main_->me();
  return own && own->seat == 0;
}

// `fov` is input and output: it changes only when the scripts' view is returned, and each return
// of `view` leaves it alone.
Transform3D GameVm::eye(const Transform3D& view, double& fov, CameraRig* rig) {
  Tree_* t = tree();
  const Tree_::N* cam = nullptr;
  if (t) {
    if (const Tree_::N* ws = t->get(space))
      if (auto id = Tree_::ref_of(Tree_::prop(*ws, "CurrentCamera"))) cam = t->get(*id);
    if (!cam && camera) cam = t->get(camera);
  }
  const json& type_value = cam ? Tree_::prop(*cam, "CameraType") : json();
  const bool scriptable = cam && Tree_::name_of(type_value, "Fixed") == "Scriptable";
  const json& frame = cam ? Tree_::prop(*cam, "CFrame") : json();
  if (!cam || (!scriptable && !(mine() && !frame.is_null()))) {
    // Parts a former shift carried go back to their own place.
    if (cam && carried) carry(cam->id, {});
    // The comparison is with the last view reported, not the last one seen, so a slow drift adds
    // up until it passes the tolerance and is sent.
    if (cam && !leads && (!told_any_ || !near(view, told) || std::fabs(fov - told_fov) > 1e-3)) {
      told = view;
      told_fov = fov;
      told_any_ = true;
      const Basis& b = view.basis;
      keys.push_back(json::array({"eye", view.origin.x, view.origin.y, view.origin.z, b.rows[0].x, b.rows[0].y,
                                  b.rows[0].z, b.rows[1].x, b.rows[1].y, b.rows[1].z, b.rows[2].x, b.rows[2].y,
                                  b.rows[2].z, fov}));
    }
    return view;
  }
  // The reader makes a broken CFrame none; a camera given one keeps the client's view instead.
  if (frame.is_array())
    for (const json& v : frame)
      if (v.is_number() && !std::isfinite(v.get<double>())) return view;
  Transform3D seen = Tree_::cf(frame);
  seen.basis = orthonormal(seen.basis);
  const json& fov_value = Tree_::prop(*cam, "FieldOfView");
  double want = fov_value.is_number() ? fov_value.get<double>() : 70;
  // The riding and walking anchors: the character's own movement since the frame began.
  Vec3 shift;
  const std::string type = Tree_::name_of(type_value, "Custom");
  EntPtr own = main_ ? main_->me() : nullptr;
  const json& subject_value = Tree_::prop(*cam, "CameraSubject");
  auto subject_id = Tree_::ref_of(subject_value);
  if (!subject_id) subject_id = Tree_::id_of(subject_value);
  const Tree_::N* subject = subject_id && t ? t->get(*subject_id) : nullptr;
  // Stays 0 if the character's node belongs to another tree; then no subject can match through its
  // parent.
  const std::int64_t model = own && own->node && own->node->dm == t ? own->node->model : 0;
  if (!scriptable && ride_seat != 0 && type == "Custom") {
    const bool follows = subject && (subject->id == ride_seat ||
                                     (subject->cls == "Humanoid" && model != 0 && subject->parent == model));
    // The shift is taken only if the character is still on the body it rode at the anchor. From x
    // = 10 to x = 10.4 the view moves 0.4.
    if (own && own->node && own->on == ride_seat && follows) shift = where(*own) - ride_from;
  } else if (!scriptable && finite(walk_from) && walks() && type == "Custom") {
    bool follows = false;
    if (subject && model != 0 && subject->parent == model) {
      const Tree_::N* m = t->get(model);
      auto primary = m ? Tree_::ref_of(Tree_::prop(*m, "PrimaryPart")) : std::nullopt;
      follows = subject->cls == "Humanoid" || (primary && *primary == subject->id) ||
                (Tree_::is_part(subject->cls) && Tree_::prop(*subject, "Name") == json("HumanoidRootPart"));
    }
    if (own && own->node && own->on == 0 && own->seat == 0 && follows) shift = where(*own) - walk_from;
  }
  if (!finite(shift)) shift = {};
  seen.origin = seen.origin + shift;
  if (!finite(seen) || !std::isfinite(want)) return view;
  fov = std::clamp(want, 1.0, 120.0);
  // Called after the last refusal, so the parts move only together with a view that is used.
  carry(cam->id, shift);
  if (!scriptable && rig && finite(view)) {
    // The client orbit carries on from where the scripts left the view.
    const Vec3 ahead = -seen.basis.column(2);
    // Looking along -z gives yaw 0, along -x a quarter turn. The inner clamp matters because
    // rounding can push `ahead.y` just past 1, where asin gives NaN.
    rig->yaw = std::atan2(-ahead.x, -ahead.z);
    rig->pitch = std::clamp(double(std::asin(std::clamp(ahead.y, -1.0f, 1.0f))), -CameraRig::MOST_PITCH,
                            CameraRig::MOST_PITCH);
    // The orbit's centre is found with the old `dist`, so this must come before `dist` is
    // overwritten.
    const Vec3 pivot = view.origin + (-view.basis.column(2)) * float(rig->dist);
    const double d = seen.origin.distance_to(pivot);
    if (std::isfinite(d)) {
      rig->dist = d;
      rig->zoom = d < 1.2 ? 0 : std::min(d, CameraRig::MOST_ZOOM);
    }
  }
  return seen;
}

}  // namespace kiv

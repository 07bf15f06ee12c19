// The scripts' camera: a "Scriptable" camera, or a "Custom" one while the scripts lead, takes the
// view over; otherwise the client's view is reported to the scripts once per change.
#include <algorithm>
#include <cmath>

#include "camera_rig.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const Transform3D& t) {
  return finite(t.origin) && finite(t.basis.rows[0]) && finite(t.basis.rows[1]) && finite(t.basis.rows[2]);
}
bool near(const Transform3D& a, const Transform3D& b) {
  auto close = [](Vec3 p, Vec3 q, float eps) { return (p - q).length() <= eps; };
  return close(a.origin, b.origin, 1e-3f) && close(a.basis.rows[0], b.basis.rows[0], 1e-4f) &&
         close(a.basis.rows[1], b.basis.rows[1], 1e-4f) && close(a.basis.rows[2], b.basis.rows[2], 1e-4f);
}

}  // namespace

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
  if (y.length() < eps) y = std::fabs(x.y) < 0.9f ? Vec3{0, 1, 0} - x * x.y : Vec3{0, 0, 1} - x * x.z;
  y = y.normalized();
  const Vec3 z = x.cross(y);
  Basis out;
  out.rows[0] = {x.x, y.x, z.x};
  out.rows[1] = {x.y, y.y, z.y};
  out.rows[2] = {x.z, y.z, z.z};
  return out;
}

bool GameVm::mine() const {
  if (!leads || !main_) return false;
  EntPtr own = main_->me();
  return own && own->seat == 0;
}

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
  // The riding and walking anchors come with client physics assemblies and script walking.
  if (!finite(seen) || !std::isfinite(want)) return view;
  fov = std::clamp(want, 1.0, 120.0);
  if (!scriptable && rig && finite(view)) {
    // The client orbit carries on from where the scripts left the view.
    const Vec3 ahead = -seen.basis.column(2);
    rig->yaw = std::atan2(-ahead.x, -ahead.z);
    rig->pitch = std::clamp(double(std::asin(std::clamp(ahead.y, -1.0f, 1.0f))), -CameraRig::MOST_PITCH,
                            CameraRig::MOST_PITCH);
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

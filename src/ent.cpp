#include "ent.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

constexpr double EXTRAPOLATE_MS = 80;  // how far past the newest state anything is carried
constexpr double WALKER_CAP = 0.06;    // s: a remote walker's extrapolation before easing
constexpr double JUMP_SQ = 64;         // a walker moving further than 8 units starts afresh
constexpr double ERR_SQ = 16;          // an error above 4 units is shown at once, not blended
constexpr double LATE_MAX = 350;
constexpr double DELAY_MAX = 350;
constexpr double DELAY_UP = 200;   // ms of delay per second when states come later
constexpr double DELAY_DOWN = 50;  // ms of delay per second when they come sooner again
constexpr double BLEND = 12;       // 1/s: how fast a walker's error fades

double dist_sq(const EntityState& a, const EntityState& b) {
  double dx = a.v[0] - b.v[0], dy = a.v[1] - b.v[1], dz = a.v[2] - b.v[2];
  return dx * dx + dy * dy + dz * dz;
}

// Shortest-arc spherical interpolation of the normalised quaternions in slots 3..6.
void slerp_into(const EntityState& a, const EntityState& b, double k, EntityState& out) {
  double qa[4] = {a.v[3], a.v[4], a.v[5], a.v[6]};
  double qb[4] = {b.v[3], b.v[4], b.v[5], b.v[6]};
  for (double* q : {qa, qb}) {
    double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (l > 0) {
      for (int i = 0; i < 4; ++i) q[i] /= l;
    } else {
      q[0] = q[1] = q[2] = 0;
      q[3] = 1;
    }
  }
  double c = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  if (c < 0) {
    c = -c;
    for (double& x : qb) x = -x;
  }
  double wa = 1 - k, wb = k;
  // Nearly parallel: a straight blend is exact enough and avoids dividing by sin(0).
  if (c < 0.9995) {
    double theta = std::acos(c), s = std::sin(theta);
    wa = std::sin((1 - k) * theta) / s;
    wb = std::sin(k * theta) / s;
  }
  double r[4], l = 0;
  for (int i = 0; i < 4; ++i) {
    r[i] = wa * qa[i] + wb * qb[i];
    l += r[i] * r[i];
  }
  l = std::sqrt(l);
  for (int i = 0; i < 4; ++i) out.v[3 + i] = l > 0 ? r[i] / l : (i == 3 ? 1 : 0);
}

}  // namespace

std::optional<EntityState> EntityState::from(const nlohmann::json& j) {
  if (!j.is_array() || j.size() != FIELDS) return std::nullopt;
  EntityState s;
  for (std::size_t i = 0; i < FIELDS; ++i) {
    if (!j[i].is_number()) return std::nullopt;
    double x = j[i].get<double>();
    if (!std::isfinite(x)) return std::nullopt;
    s.v[i] = x;
  }
  return s;
}

nlohmann::json EntityState::to_json() const {
  nlohmann::json a = nlohmann::json::array();
  for (double x : v) a.push_back(x);
  return a;
}

void Ent::reset_motion() {
  buf.clear();
  late = 0;
  delay = INTERP;
  shown = -1;
  err = {0, 0, 0};
}

EntityState Ent::sample(double t, bool walker) const {
  if (buf.empty()) return cur;
  const TimedState& newest = buf.back();
  if (t >= newest.ts) {
    EntityState s = newest.st;
    double k = std::min(t - newest.ts, EXTRAPOLATE_MS) / 1000.0;
    if (walker) {
      k = std::min(k, WALKER_CAP);
      k = k - k * k / (2 * WALKER_CAP);  // eases to a stop: at most 0.03 s of travel
    }
    for (int i = 0; i < 3; ++i) s.v[i] += s.v[7 + i] * k;
    return s;
  }
  // Newest pair first: the usual case (t between the two newest states) takes one comparison.
  for (std::size_t i = buf.size() - 1; i > 0; --i) {
    const TimedState& a = buf[i - 1];
    if (a.ts > t) continue;
    const TimedState& b = buf[i];
    double k = (t - a.ts) / std::max(b.ts - a.ts, 0.001);
    EntityState s;
    for (int f = 0; f < 13; ++f) s.v[f] = a.st.v[f] + (b.st.v[f] - a.st.v[f]) * k;
    slerp_into(a.st, b.st, k, s);
    for (std::size_t f = 13; f < EntityState::FIELDS; ++f) s.v[f] = b.st.v[f];
    return s;
  }
  return buf.front().st;
}

void Ent::push(double ts, const EntityState& st, bool walker, double now) {
  if (walker && !buf.empty() && dist_sq(st, buf.back().st) > JUMP_SQ) reset_motion();
  std::optional<double> before;
  if (!buf.empty()) before = buf.back().ts;
  buf.push_back({ts, st});
  if (buf.size() > MOST) buf.pop_front();
  if (!walker) return;

  double lateness = std::clamp(now - ts, 0.0, LATE_MAX);
  late = lateness > late ? lateness : late + (lateness - late) * 0.02;

  // What was shown past the old newest state was a guess; keep the difference to the better
  // answer and let it fade, instead of snapping.
  if (buf.size() >= 2 && before && shown > *before) {
    EntityState s = sample(shown, true);
    for (int i = 0; i < 3; ++i) err[i] = cur.v[i] - s.v[i];
    if (err[0] * err[0] + err[1] * err[1] + err[2] * err[2] > ERR_SQ) err = {0, 0, 0};
  }
}

void Ent::remote_frame(double now, double dt) {
  double target = std::clamp(late + 15, INTERP, DELAY_MAX);
  if (target > delay)
    delay = std::min(target, delay + DELAY_UP * dt);
  else
    delay = std::max(target, delay - DELAY_DOWN * dt);
  shown = now - delay;
  cur = sample(shown, true);
  if (err[0] != 0 || err[1] != 0 || err[2] != 0) {
    double fade = std::exp(-BLEND * dt);
    for (int i = 0; i < 3; ++i) {
      err[i] *= fade;
      cur.v[i] += err[i];
    }
  }
}

}  // namespace kiv

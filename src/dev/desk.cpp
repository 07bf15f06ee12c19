/*
 * Splits the desk among the visible panels, and moves a placement between memory and its section
 * of the desk file. `arrange` works in a fixed order: side docks first, because their widths fix
 * the strip left for the bottom dock, and loose panels last, because an undragged one is shifted
 * by the left dock's width. Results go back into the placements passed in, so a width cut to fit
 * is the width `keep` stores afterwards. `recall` checks its values one by one, so a bad entry
 * leaves the others in force.
 */
#include "dev/desk.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kiv {

namespace {

// A desk-file size that fits a panel: finite and within the bounds it may have.
float sized(double v, float least, float fallback) {
  // NaN would slip through the clamp and an infinity would land on a bound, so both give the
  // fallback. A finite −5 for a width becomes 180.
  if (!std::isfinite(v)) return fallback;
  return static_cast<float>(std::clamp(v, double(least), 100000.0));
}

bool docks(std::string_view d) { return d == "left" || d == "right" || d == "below" || d == "loose"; }

// "x, y" as the desk file writes a point; nothing for anything else.
std::optional<Vec2> point_of(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s, double& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole piece must be used up: "60, 60" gives a point, while "60px, 60" and "60, 60, 1"
    // give nothing. Leading spaces are skipped, trailing ones are not.
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out) && std::fabs(out) < 100000;
  };
  double x = 0, y = 0;
  if (!number(text.substr(0, comma), x) || !number(text.substr(comma + 1), y)) return std::nullopt;
  return Vec2(static_cast<float>(x), static_cast<float>(y));
}

std::string text_of(Vec2 p) {
  char out[64];
  std::snprintf(out, sizeof out, "%g, %g", double(p.x), double(p.y));
  return out;
}

float whole(float v) { return std::round(v); }

}  // namespace

void Desk::arrange(const std::vector<Placement*>& shown, Vec2 size, float top) {
  std::vector<Placement*> left, right, below, loose;
  for (Placement* p : shown) {
    // A dock name other than the three tested here counts as right, so each shown panel lands in
    // exactly one group.
    if (p->dock == "left")
      left.push_back(p);
    else if (p->dock == "below")
      below.push_back(p);
    else if (p->dock == "loose")
      loose.push_back(p);
    else
      right.push_back(p);
  }
  // `l` and `r` bound the strip between the side docks; `side` moves them inwards, and the bottom
  // dock fills what is left.
  float l = 0, r = size.x;
  const float y0 = top, h = std::max(size.y - top, 0.0f);
  auto side = [&](std::vector<Placement*>& group, bool on_left) {
    if (group.empty()) return;
    float w = 0, total = 0;
    for (Placement* p : group) {
      w = std::max(w, p->wide_);
      total += p->share;
    }
    // The widest panel sets the width of the group, up to the limit: on a desk 1000 wide, panels
    // of 400 and 900 both become 700.
    w = whole(std::min(w, MOST_SIDE * size.x));
    float y = y0;
    for (Placement* p : group) {
      // Shares weigh against each other: 1 and 3 over a height of 800 give 200 and 600. A total of
      // zero splits evenly instead of dividing by zero.
      const float ph = total > 0 ? h * p->share / total : h / float(group.size());
      // The height is the difference of two rounded edges, so neighbours meet without gap or
      // overlap: 100 split in three from 0 gives edges 0, 33, 67, 100 and heights 33, 34, 33.
      p->rect = {on_left ? 0 : whole(size.x - w), whole(y), w, whole(y + ph) - whole(y)};
      p->wide_ = w;
      y += ph;
    }
    (on_left ? l : r) = on_left ? w : size.x - w;
  };
  side(left, true);
  side(right, false);
  if (!below.empty()) {
    float t = 0, total = 0;
    for (Placement* p : below) {
      t = std::max(t, p->tall);
      total += p->share;
    }
    t = whole(std::min(t, MOST_BELOW * h));
    float x = l;
    for (Placement* p : below) {
      const float pw = total > 0 ? (r - l) * p->share / total : (r - l) / float(below.size());
      p->rect = {whole(x), whole(size.y - t), whole(x + pw) - whole(x), t};
      p->tall = t;
      x += pw;
    }
  }
  for (Placement* p : loose) {
    // Worked out from `home` each time, so repeated calls don't add up the shift: home x 60 beside
    // a left dock 300 wide gives 360. A dragged panel keeps its own spot.
    if (!p->moved) p->spot = {p->home.x + l, p->home.y};
    const float w = whole(std::min(p->wide_, size.x)), ph = whole(std::min(p->tall, h));
    // Clamped into the room below the top line; the lower corner wins when the panel is larger.
    const float x = std::max(std::min(p->spot.x, size.x - w), 0.0f);
    const float y = std::max(std::min(p->spot.y, size.y - ph), y0);
    // The clamped spot is written back, so a dragged panel pushed in by a smaller desk stays there
    // when the desk grows again.
    p->spot = {whole(x), whole(y)};
    p->rect = {p->spot.x, p->spot.y, w, ph};
  }
}

void Desk::recall(const ConfigFile& file, std::string_view id, Placement& p) {
  // Must come before the file's spot is read, while `spot` still holds the value that undragged
  // loose panels start from.
  p.home = p.spot;
  if (auto v = file.value(id, "dock");
      v && std::holds_alternative<std::string>(*v) && docks(std::get<std::string>(*v)))
    p.dock = std::get<std::string>(*v);
  // Takes a real or a whole number, so both 400 and 400.0 work; text or a boolean gives nothing
  // and the current value stands.
  auto number = [&](std::string_view key) -> std::optional<double> {
    auto v = file.value(id, key);
    if (!v) return std::nullopt;
    if (const double* d = std::get_if<double>(&*v)) return *d;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&*v)) return double(*i);
    return std::nullopt;
  };
  if (auto w = number("wide_")) p.wide_ = sized(*w, LEAST_WIDE, p.wide_);
  if (auto t = number("tall")) p.tall = sized(*t, LEAST_TALL, p.tall);
  if (auto s = number("share"); s && std::isfinite(*s))
    p.share = static_cast<float>(std::clamp(*s, double(LEAST_SHARE), double(MOST_SHARE)));
  if (auto v = file.value(id, "spot"); v && std::holds_alternative<std::string>(*v))
    if (auto at = point_of(std::get<std::string>(*v))) p.spot = *at;
  if (auto v = file.value(id, "moved"); v && std::holds_alternative<bool>(*v)) p.moved = std::get<bool>(*v);
}

// The key names must match those `recall` reads. `rect` and `home` are not stored, since `arrange`
// and `recall` set them again.
void Desk::keep(ConfigFile& file, std::string_view id, const Placement& p) {
  file.set(id, "dock", p.dock);
  file.set(id, "wide_", double(p.wide_));
  file.set(id, "tall", double(p.tall));
  file.set(id, "share", double(p.share));
  file.set(id, "spot", text_of(p.spot));
  file.set(id, "moved", p.moved);
}

}  // namespace kiv

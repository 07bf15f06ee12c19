/*
 * Holds the screen metrics the interface is laid out by, as static state shared by the whole
 * program. `fit` turns a window's measurements into a density, a logical size and edge insets; the
 * rectangles are worked out from these on each call. `take` records areas occupied by name, which
 * `topbar` avoids. A change made through `fit` or `take` runs the listeners after the new values
 * are stored, while writing the fields directly tells nobody.
 */
#include "core/insets.h"

#include <algorithm>
#include <cmath>

#include "platform/window.h"

namespace kiv {

float Insets::density = 1.0f;
float Insets::zoom = 1.0f;
Vec2 Insets::size{1280, 720};
std::array<float, 4> Insets::notch{0, 0, 0, 0};
std::map<std::string, Rect2, std::less<>> Insets::taken;
float Insets::force_density = 0;
std::vector<float> Insets::force_notch;
std::vector<Insets::Listener> Insets::heard_;

namespace {
// Relative for large values, absolute near zero: 1280 and 1280.1 count as equal, since the
// tolerance there is about 0.26.
bool near(float a, float b) { return std::abs(a - b) <= 1e-4f * std::max(1.0f, std::abs(a) + std::abs(b)); }
}  // namespace

Rect2 Insets::full() { return {{}, size}; }

Rect2 Insets::device() {
  return {notch[0], notch[1], std::max(size.x - notch[0] - notch[2], 0.0f),
          std::max(size.y - notch[1] - notch[3], 0.0f)};
}

Rect2 Insets::core() {
  Rect2 d = device();
  return {d.x, d.y + TOPBAR, d.w, std::max(d.h - TOPBAR, 0.0f)};
}

// Sweeps the taken rectangles from left to right and keeps the widest gap, the leftmost on a tie.
// In a band from 0 to 1000 with 0..200 and 600..700 taken, the gaps are 0, 400 and 300, giving x =
// 200 and a width of 400.
Rect2 Insets::topbar() {
  Rect2 d = device();
  Rect2 band{d.x, d.y, d.w, std::min(TOPBAR, d.h)};
  std::vector<Rect2> in;
  for (auto& [name, r] : taken) {
    if (r.w <= 0) continue;
    // Touching edges count as missing; an overlap of any area, or a zero-height strip inside
    // the band's span, counts.
    bool across = r.x < band.x + band.w && r.x + r.w > band.x;
    bool down = r.y < band.y + band.h && r.y + r.h > band.y;
    if (across && down) in.push_back(r);
  }
  std::sort(in.begin(), in.end(), [](const Rect2& a, const Rect2& b) { return a.x < b.x; });
  float cursor = band.x, best_x = band.x, best_w = -1;
  auto gap = [&](float left) {
    float w = left - cursor;
    if (w > best_w) best_w = w, best_x = cursor;
  };
  for (const Rect2& r : in) {
    gap(r.x);
    // The maximum matters when one rectangle lies within another: the cursor must not move back.
    cursor = std::max(cursor, r.x + r.w);
  }
  gap(band.x + band.w);
  if (best_w <= 0) return {band.x, band.y, 0, band.h};
  return {best_x, band.y, best_w, band.h};
}

bool Insets::compact() {
  Rect2 d = device();
  return d.w < 900 || d.h < 480;
}

// Returns left, top, right and bottom edges, not margins, measured from the core area's top-left
// corner. Without a notch, "None" therefore has a top of -TOPBAR.
std::array<float, 4> Insets::area(std::string_view kind) {
  Rect2 r;
  if (kind == "None")
    r = full();
  else if (kind == "DeviceSafeInsets")
    r = device();
  else if (kind == "CoreUISafeInsets")
    r = core();
  else if (kind == "TopbarSafeInsets")
    r = topbar();
  else
    return {0, 0, 0, 0};
  Rect2 c = core();
  return {r.x - c.x, r.y - c.y, r.x + r.w - c.x, r.y + r.h - c.y};
}

void Insets::take(const std::string& name, const Rect2& rect) {
  auto it = taken.find(name);
  if (rect.w <= 0) {
    if (it == taken.end()) return;
    taken.erase(it);
  } else {
    // An unchanged rectangle tells nobody; otherwise a listener that reports its area again during
    // layout would call itself without end.
    if (it != taken.end() && it->second == rect) return;
    taken[name] = rect;
  }
  tell();
}

Insets::Measure Insets::measure(const Window& window) {
  Measure m;
  Float2 px = window.pixel_size();
  m.width = px.x;
  m.height = px.y;
#if defined(_WIN32)
  m.system = System::windows;
#elif defined(__APPLE__)
  m.system = System::macos;
#elif defined(__ANDROID__)
  m.system = System::android;
#else
  m.system = System::linux;
#endif
  m.dpi = window.dpi();
  m.scale_factor = window.pixel_scale();
  m.fullscreen = window.fullscreen();
  SafeArea s = window.safe_area();
  m.safe = {s.x, s.y, s.width, s.height};
  return m;
}

bool Insets::fit(const Window* window) {
  if (!window) return false;
  return fit(measure(*window));
}

// `zoom` and the forced values take effect only at the next call. A window without pixels leaves
// the last metrics in place.
bool Insets::fit(const Measure& m) {
  if (m.width < 1 || m.height < 1) return false;
  bool mobile = m.system == System::android || m.system == System::ios;
  float screen = force_density > 0             ? force_density
                 : m.system == System::android ? m.dpi / 160
                 : m.system == System::windows ? m.dpi / 96
                                               : m.scale_factor;
  screen = std::max(screen, 1.0f);
  // The two ratios keep the logical size at 560 by 320 or more, until the floor of 0.5 wins. A
  // 1920 by 1080 window at 144 dpi on Windows gets 1.5, so 1280 by 720; an 800 by 600 one is held
  // to 1.43, so 560 by 420.
  float k = std::max(std::min({screen * zoom, m.width / 560, m.height / 320}), 0.5f);

  std::array<float, 4> in{0, 0, 0, 0};
  // Forced insets are already in logical units and are not divided by k.
  if (force_notch.size() == 4) {
    in = {force_notch[0], force_notch[1], force_notch[2], force_notch[3]};
  } else if (mobile || m.fullscreen) {
    Rect2 window{0, 0, m.width, m.height};
    Rect2 free;
    if (mobile)
      free = m.safe.intersection(window);
    else if (m.system == System::macos && m.safe.has_area())
      free = {0, m.safe.y, m.width, m.height - m.safe.y};
    if (free.has_area()) {
      in = {std::max(free.x, 0.0f) / k, std::max(free.y, 0.0f) / k,
            std::max(m.width - free.x - free.w, 0.0f) / k, std::max(m.height - free.y - free.h, 0.0f) / k};
    }
  }
  Vec2 logical{m.width / k, m.height / k};
  bool same = near(logical.x, size.x) && near(logical.y, size.y) && near(k, density);
  for (int i = 0; i < 4 && same; ++i) same = near(in[i], notch[i]);
  if (same) return false;
  density = k;
  size = logical;
  notch = in;
  tell();
  return true;
}

int Insets::hear(std::function<void()> fn, LifetimeRef owner) {
  static int next = 0;
  // An owner that was never given and one that has gone both count as expired; comparing with an
  // empty reference tells them apart, so ownerless listeners are kept.
  bool owned = owner.owner_before(LifetimeRef{}) || LifetimeRef{}.owner_before(owner);
  heard_.push_back({++next, std::move(fn), std::move(owner), owned});
  return next;
}

void Insets::unhear(int id) {
  std::erase_if(heard_, [id](const Listener& l) { return l.id == id; });
}

// Walks a copy because a listener may add or remove listeners while it runs. One added during the
// round is first called in the next.
void Insets::tell() {
  auto copy = heard_;
  for (auto& l : copy) {
    if (l.owned && l.owner.expired()) continue;
    // A listener removed by an earlier one during this round is not called.
    if (std::none_of(heard_.begin(), heard_.end(), [&](const Listener& h) { return h.id == l.id; })) continue;
    l.fn();
  }
  std::erase_if(heard_, [](const Listener& l) { return l.owned && l.owner.expired(); });
}

// Runs no listeners and drops them all. Ids keep counting up, so an old id cannot remove a later
// listener.
void Insets::reset() {
  density = 1;
  zoom = 1;
  size = {1280, 720};
  notch = {0, 0, 0, 0};
  taken.clear();
  force_density = 0;
  force_notch.clear();
  heard_.clear();
}

}  // namespace kiv

/*
 * Turns a recorder's lanes and spans into a flat list of rectangles and texts, which draw then
 * replays in order. redraw reads the window, scroll, pointer and hidden lanes from the Prof it
 * refers to, and writes back the hovered span, the scroll limit and a clamped scroll. gui_input
 * changes that shared state first and redraws afterwards. Because later items cover earlier ones,
 * the order in which redraw adds them matters: background, frames, rows, ruler, tooltip.
 */
#include "dev/prof_timeline.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "dev/prof.h"
#include "dev/prof_rec.h"
#include "dev/prof_scale.h"
#include "platform/canvas_layer.h"
#include "platform/input.h"

namespace kiv {

namespace {

constexpr Color LANE_HEAD{0.16f, 0.17f, 0.2f, 1};
constexpr Color OVER_BAND{1, 0.3f, 0.25f, 0.12f};
constexpr Color FRAME_LINE{1, 1, 1, 0.12f};
constexpr Color AMBER{1, 0.72f, 0.15f, 1};
constexpr Color TIP{0, 0, 0, 0.9f};

}  // namespace

ProfTimeline::ProfTimeline(Prof& prof) : Control("ProfTimeline"), p_(prof) {
  clip = true;
  expand_h = expand_v = true;
  mouse_filter = MouseFilter::stop;
}

void ProfTimeline::layout() {
  // laid_ starts at -1, -1, so the first layout draws; later ones work only after a change of
  // size.
  if (size() != laid_) {
    laid_ = size();
    redraw();
  }
}

void ProfTimeline::text(float x, float y, std::string t, Color c, float width) {
  t = cut(t, width);
  // An empty text must not become an item: draw takes an item without text for a filled rectangle,
  // so a label cut to nothing would paint a block in the text colour.
  if (!t.empty()) scene_.items.push_back({{x, y, width, ROW}, c, std::move(t)});
}

void ProfTimeline::redraw() {
  scene_ = Scene{};
  const float w = size().x, h = size().y;
  auto& items = scene_.items;
  items.push_back({{0, 0, w, h}, FIELD, {}});
  // The hover lives only from one redraw to the next. It is found again below by testing the
  // pointer against each box drawn.
  p_.over.reset();
  const ProfRec* rec = p_.rec.get();
  if (!rec || p_.frames.empty() || w <= 0) {
    p_.deep = 0;
    return;
  }
  const ProfScale::Window win{p_.left_, p_.right_};
  const double left = win.left, right = win.right;
  // Pixels per time unit, where 1000 units make a millisecond. A panel 500 wide over a window of
  // 10000 gives 0.05, so a span of 200 is 10 pixels wide. The floor keeps an empty window from
  // dividing by zero.
  const double k = w / std::max(right - left, 1e-9);

  // Frames behind the spans: over-long ones banded, each start a faint line.
  const auto& frames = p_.frames;
  // The search needs frame ends in rising order. It lands on the first frame that reaches the left
  // edge, so one that began before the window still gets its band.
  auto f = std::partition_point(frames.begin(), frames.end(),
                                [&](const auto& fr) { return double(fr.first + fr.second) < left; });
  for (; f != frames.end() && double(f->first) <= right; ++f) {
    const float a = float((double(f->first) - left) * k),
                b = float((double(f->first + f->second) - left) * k);
    if (double(f->second) > p_.limit * 1000) items.push_back({{a, RULER, b - a, h - RULER}, OVER_BAND, {}});
    items.push_back({{a, RULER, 1, h - RULER}, FRAME_LINE, {}});
  }

  const Vec2 m = p_.mouse;
  float y = 16 - p_.scroll;
  for (const auto& lane : rec->lanes) {
    if (p_.off.contains(lane->name)) continue;
    items.push_back({{0, y, w, LINE_H}, LANE_HEAD, {}});
    text(4, y - 1, lane->chunks.empty() ? lane->name + "   (nothing)" : lane->name, DIM, w - 8);
    y += 15;
    if (lane->chunks.empty()) {
      y += 2;
      continue;
    }
    // Right edge of the last box drawn at each depth, kept across the chunks of a lane. Depths are
    // clamped to DEEPEST, 62, so the index stays inside the 64 entries.
    std::array<float, 64> ends;
    ends.fill(-1);
    int deepest = 0;
    const auto& chunks = lane->chunks;
    auto c = std::partition_point(chunks.begin(), chunks.end(),
                                  [&](const ProfRec::Chunk& ch) { return double(ch.end) < left; });
    for (; c != chunks.end() && double(c->start) <= right; ++c) {
      const auto& v = c->records;
      for (std::size_t i = 0; i + ProfRec::REC <= v.size(); i += ProfRec::REC) {
        ++scene_.visited;
        const int depth = std::clamp(v[i + 3], 0, DEEPEST);
        // Counted before the skips below, so a lane keeps room for depths whose spans in the
        // visited chunks are not drawn.
        deepest = std::max(deepest, depth);
        const double start = double(v[i + 1]) + double(c->shift), d = double(v[i + 2]);
        float a = float((start - left) * k);
        // Skips just this record, so nothing here relies on a chunk's records being ordered by
        // start.
        if (a > w) continue;
        float b = a + float(d * k);
        float& end = ends[std::size_t(depth)];
        // With the last box ending at 100, a span from 100.1 to 100.4 is dropped. One from 100.1
        // to 100.5 is kept and widened below to end at 100.8, which becomes the new edge. Thus
        // dense tiny spans cost about one box per pixel.
        if (b < 0 || b < end + 0.5f) continue;
        const float top = y + float(depth) * LINE_H;
        if (top + LINE_H < 0 || top > h) continue;
        a = std::max(a, 0.0f);
        b = std::min(std::max(b, a + 0.7f), w);
        end = b;
        const std::string name(lane->text(v[i]));
        Color colour = p_.colour(name);
        if (!p_.word.empty())
          colour = ProfScale::holds(name, p_.word) ? AMBER : ProfScale::darken(colour, 0.65f);
        items.push_back({{a, top, b - a, LINE_H - 1}, colour, {}});
        if (b - a > 26) text(a + 2, top - 1, name + " " + ProfScale::ms(d), {1, 1, 1, 1}, b - a - 4);
        scene_.boxes.push_back({lane->name, name, a, b, top, depth, colour});
        if (m.y >= top && m.y < top + LINE_H && m.x >= a - 1 && m.x <= b + 1)
          p_.over = Prof::Over{lane->name, name, std::int64_t(start), std::int64_t(d)};
      }
    }
    y += float(deepest + 1) * LINE_H + 3;
  }
  // y began lower by the scroll, so adding it back gives the full height of the rows. If y ends at
  // 250 with a scroll of 50 in a panel 200 high, the limit is 100.
  p_.deep = std::max(0.0f, y + p_.scroll - h);
  // Rows that shrank (a lane hidden, a shallower window) pull the scroll back within them.
  p_.scroll = std::min(p_.scroll, p_.deep);
  // Drawn after the rows, so its background hides those scrolled up beneath it.
  ruler(w);
  tooltip(w, h);
}

void ProfTimeline::ruler(float w) {
  const ProfScale::Window win{p_.left_, p_.right_};
  scene_.items.push_back({{0, 0, w, RULER}, HEAD, {}});
  const double step = ProfScale::ruler_step(win, w, 11 * cw);
  // The negated test also stops on NaN; a step of zero would keep the loop below from ever
  // advancing.
  if (!(step > 0)) return;
  // Starts at the first multiple of the step inside the window: a left edge of 1200 with a step of
  // 500 gives 1500.
  for (double t = std::ceil(win.left / step) * step; t <= win.right; t += step) {
    const float x = float(ProfScale::x_of(win, t, w));
    scene_.items.push_back({{x, RULER - 4, 1, 4}, DIM, {}});
    text(x + 2, 0, num(t / 1000) + " ms", DIM, 11 * cw);
  }
}

void ProfTimeline::tooltip(float w, float h) {
  const Vec2 m = p_.mouse;
  if (!p_.over || m.x < 0 || m.y < 0 || m.x > w || m.y > h) return;
  const Prof::Over& o = *p_.over;
  std::vector<std::string> lines{o.label, ProfScale::ms(double(o.duration)) + " ms"};
  if (auto t = p_.sums_.find(o.lane + "/" + o.label); t != p_.sums_.end()) {
    char line[160];
    std::snprintf(line, sizeof line, "in all %d times, %s ms, longest %s ms", int(t->second.n),
                  ProfScale::ms(double(t->second.sum)).c_str(),
                  ProfScale::ms(double(t->second.most)).c_str());
    lines.emplace_back(line);
  }
  float widest = 0;
  for (const auto& l : lines) widest = std::max(widest, wide(l));
  const float bw = widest + 10, bh = float(lines.size()) * ROW + 6;
  // Keeps the box inside the panel, with the left and top edges winning if it is too large. In a
  // width of 300, a box 120 wide with the pointer at 250 moves from 262 back to 180.
  const float x = std::max(0.0f, std::min(m.x + 12, w - bw)), y = std::max(0.0f, std::min(m.y + 14, h - bh));
  scene_.items.push_back({{x, y, bw, bh}, TIP, {}});
  for (std::size_t i = 0; i < lines.size(); ++i)
    text(x + 5, y + 3 + float(i) * ROW, lines[i], i == 0 ? Color{1, 1, 1, 1} : TEXT, widest + 1);
}

void ProfTimeline::draw(CanvasLayer& layer) const {
  layer.push_clip({{}, size()});
  for (const Item& it : scene_.items) {
    if (it.text.empty())
      layer.add_rect(it.r, it.colour);
    else
      put(layer, it.r.position().x, it.r.position().y, it.text, it.colour);
  }
  layer.pop_clip();
}

bool ProfTimeline::gui_input(const UiEvent& e, Vec2 local) {
  using Kind = UiEvent::Kind;
  if (!e.pointer()) return false;
  // Stored before anything else, because redraw finds the hovered span from it.
  p_.mouse = local;
  const float w = size().x;
  if (e.kind == Kind::press && e.button == 1) {
    dragging_ = true;
    last_ = local;
  } else if (e.kind == Kind::release && e.button == 1) {
    dragging_ = false;
  } else if (e.kind == Kind::motion) {
    if (dragging_ && p_.rec) {
      p_.hold(true);
      // Time per pixel, the inverse of the scale in redraw. With 20 units per pixel, dragging 30
      // pixels right moves the window 600 units earlier.
      const double k = (p_.right_ - p_.left_) / std::max(w, 1.0f);
      const double dt = double(local.x - last_.x) * k;
      p_.left_ -= dt;
      p_.right_ -= dt;
      p_.scroll = std::clamp(p_.scroll - (local.y - last_.y), 0.0f, p_.deep);
      last_ = local;
      p_.redraw();
    } else if (p_.held) {
      redraw();
    }
  } else if (e.kind == Kind::wheel && e.delta.y != 0) {
    if (e.modifiers & kModShift) {
      p_.scroll = std::clamp(p_.scroll + (e.delta.y > 0 ? -30.0f : 30.0f), 0.0f, p_.deep);
      redraw();
    } else if (p_.rec) {
      p_.hold(true);
      // The two factors are reciprocals, so a step in and a step out cancel.
      p_.zoom(local.x, e.delta.y > 0 ? 0.8 : 1.25);
    }
  } else if (e.kind == Kind::press && e.button == 3) {
    if (p_.over) {
      // A copy, because every redraw resets p_.over and the times are still needed after hold.
      const Prof::Over o = *p_.over;
      p_.hold(true);
      p_.show_(double(o.start), double(o.start + o.duration));
    }
  }
  return true;
}

}  // namespace kiv

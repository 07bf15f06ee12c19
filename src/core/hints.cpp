/*
 * Filters the known commands by the text being typed, then places, scrolls and draws the matching
 * rows and lets the user choose one. know() stores the commands and show_for() turns them into
 * rows, which the selection, the hover and the scroll offset all refer to by index. place()
 * derives the rectangle and the number of visible rows from them; clamp_top(), key() and draw()
 * depend on that number, so placing follows each change of a shown list. Choosing by key or by
 * pointer ends in take(), which hides the list and emits the row's first text.
 */
#include "core/hints.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/chat.h"
#include "core/insets.h"
#include "core/look.h"
#include "keys.h"
#include "platform/canvas_layer.h"
#include "platform/font.h"
#include "platform/text_field.h"
#include "platform/text_layout.h"
#include "platform/ui_event.h"

namespace kiv {

namespace {

constexpr int KEY_TAB = 43;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// substr() clamps the length, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool begins(std::string_view s, std::string_view with) { return s.substr(0, with.size()) == with; }

// Cut at a character boundary, at most `most` bytes.
std::string cut(std::string_view s, std::size_t most) {
  if (s.size() <= most) return std::string(s);
  // s[at] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back: "é" after "a" with a limit of 2 leaves "a".
  std::size_t at = most;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return std::string(s.substr(0, at));
}

std::shared_ptr<Font> face(float size) {
  FontStyle st = Look::font(520);
  st.size = std::max(size, 1.0f);
  return Font::interface(st);
}

// The fallback is 14 for a missing or non-numeric setting as well as for a non-finite one. Numbers
// are held to 1..200, so row heights computed from the result stay finite and positive.
float bar_px(const Chat* chat) {
  if (!chat) return Look::px(14);
  auto v = chat->get_("bar", "px");
  const double px = v.is_number() ? v.get<double>() : 14.0;
  return std::isfinite(px) ? static_cast<float>(std::clamp(px, 1.0, 200.0)) : 14.0f;
}

}  // namespace

bool Hints::fits(std::string_view alias, std::string_view typed) {
  if (alias.empty() || typed.empty()) return false;
  const std::string a = lower(alias), t = lower(typed);
  // The plain prefix test comes first, so a typed "/e" finds "/emote" without reaching the slash
  // rule below.
  if (begins(a, t)) return true;
  if (a[0] != '/' || t[0] == '/') return false;
  const unsigned char first = static_cast<unsigned char>(t[0]);
  // Only a mark without case skips the slash: a letter or a digit never does. A character
  // outside ASCII counts as having case.
  const bool caseless = first < 0x80 && !std::isalpha(first);
  // Digits pass the caseless test above, so they need their own refusal: "1" does not find "/1v1",
  // while "?" does find "/?".
  if (!caseless || std::isdigit(first)) return false;
  return begins(std::string_view(a).substr(1), t);
}

// The text that matched goes first, because take() emits the first text of a row. With the pair
// "/e", "/emote", typing "/em" gives the row "/emote", "/e". An entry whose two texts both fit
// still makes one row.
std::vector<Hints::Entry> Hints::match_(const std::vector<Entry>& list, std::string_view typed) {
  std::vector<Entry> out;
  for (const auto& e : list) {
    if (fits(e[0], typed))
      out.push_back({e[0], e[1]});
    else if (fits(e[1], typed))
      out.push_back({e[1], e[0]});
  }
  return out;
}

std::vector<Hints::Entry> Hints::from_json(const nlohmann::json& list) {
  std::vector<Entry> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    // The limit counts accepted pairs, so malformed entries do not use it up.
    if (out.size() >= LIST_MOST) break;
    if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) continue;
    out.push_back({cut(e[0].get_ref<const std::string&>(), TEXT_MOST),
                   cut(e[1].get_ref<const std::string&>(), TEXT_MOST)});
  }
  return out;
}

Hints::Place Hints::place_for(int n, float h, float y, float bar_h, float core_top, float core_bottom) {
  Place p;
  const float up = y - core_top - 8, down = core_bottom - y - bar_h - 8;
  // Above is preferred when it holds three rows, or all of them if fewer, and otherwise the
  // roomier side wins. With rows of 24, a bar at 100 and the core top at 58, there is room for 34
  // above, less than 72, so the list goes below if that side has more.
  p.above = up >= h * float(std::min(n, 3)) || up >= down;
  const float room = p.above ? up : down;
  // At least 1 even for an empty list, because std::clamp needs its lower bound not to exceed the
  // upper one.
  const int most = std::max(1, std::min(n, MOST));
  const float fit = h > 0 ? std::floor(room / h) : 1;
  p.shown = std::isfinite(fit) ? static_cast<int>(std::clamp(fit, 1.0f, float(most))) : 1;
  return p;
}

Hints::Hints(Chat* chat) : Control("Hints"), chat_(chat) {
  clip = true;
  focusable = false;
  set_visible(false);
}

float Hints::high() const {
  if (Look::touch) return 34;
  return std::max(22.0f, bar_px(chat_) + 10);
}

// The furthest offset puts the last row at the bottom: 10 rows with 7 shown at 24 each scroll by
// at most 72. Has to run again whenever rows, `shown` or the row height changes.
void Hints::clamp_top() {
  const float most = float(std::max(int(rows.size()) - shown, 0)) * high();
  top = std::clamp(std::isfinite(top) ? top : 0.0f, 0.0f, most);
}

void Hints::know(std::vector<Entry> list) {
  all = std::move(list);
  if (all.size() > LIST_MOST) all.resize(LIST_MOST);
  if (!visible()) return;
  // Copied before rows is replaced, since an index into the old rows means nothing in the new
  // ones.
  const Entry was = sel >= 0 && sel < int(rows.size()) ? rows[sel] : Entry{};
  const bool had = sel >= 0 && sel < int(rows.size());
  const float keep = top;
  rows = match_(all, typed_);
  sel = -1;
  if (had)
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i] == was) {
        sel = int(i);
        break;
      }
  over = -1;
  if (rows.empty()) {
    set_visible(false);
    return;
  }
  place();
  top = keep;
  clamp_top();
}

void Hints::show_for(std::string_view typed) {
  typed_ = cut(typed, TEXT_MOST * 4);
  rows = match_(all, typed_);
  sel = over = -1;
  top = 0;
  held_ = dragging_ = false;
  // Visibility is set before placing, because place() returns at once for a hidden list.
  set_visible(!rows.empty());
  if (!rows.empty()) place();
}

// The rows stay filled while hidden, which is why key() and place() test visibility as well as
// emptiness.
bool Hints::shut() {
  const bool was = visible();
  set_visible(false);
  sel = -1;
  held_ = dragging_ = false;
  return was;
}

void Hints::place() {
  if (!visible() || rows.empty()) return;
  const float h = high();
  Rect2 bar{0, 0, 300, 28};
  Vec2 window;
  if (chat_ && chat_->box) {
    bar = Rect2{chat_->box->position(), chat_->box->size()};
    window = chat_->position();
  }
  const Rect2 c = Insets::core();
  // The bar's position is relative to the chat window, while the core inset is not, so the
  // window's offset is added for this choice alone. The rectangle below stays relative to the
  // window.
  const Place p = place_for(int(rows.size()), h, window.y + bar.y, bar.h, c.y, c.y + c.h);
  shown = p.shown;
  // The 8 is a padding of 4 above and below the rows, the same 4 that row_at() and draw() use.
  // Three rows of 24 make a list 80 high.
  const float list_h = float(shown) * h + 8;
  const float y = p.above ? bar.y - list_h - 4 : bar.y + bar.h + 4;
  anchors = {0, 0, 0, 0};
  offsets = {bar.x, y, bar.x + bar.w, y + list_h};
  set_rect(Rect2{bar.x, y, bar.w, list_h});
  clamp_top();
}

void Hints::slide(float d) {
  if (!std::isfinite(d)) return;
  top += d;
  clamp_top();
}

// Inverse of the row position in draw(). With rows of 24 and a scroll of 48, y = 10 gives (10 - 4
// + 48) / 24 = 2.25, so row 2.
int Hints::row_at(float y) const {
  const float h = high();
  const float r = std::floor((y - 4 + top) / h);
  if (!std::isfinite(r) || r < 0 || r >= float(rows.size())) return -1;
  return int(r);
}

void Hints::take(int i) {
  if (i < 0 || i >= int(rows.size())) return;
  // The alias is copied and the list hidden before the signal goes out, so a listener may change
  // the rows or show the list again.
  const std::string alias = rows[i][0];
  shut();
  picked.emit(alias);
}

bool Hints::key(const UiEvent& e) {
  if (!visible() || rows.empty() || e.kind != UiEvent::Kind::key || !e.pressed) return false;
  const int n = int(rows.size());
  if (e.physical == Keys::UP || e.physical == Keys::DOWN) {
    if (e.physical == Keys::UP)
      sel = sel < 0 ? n - 1 : (sel == 0 ? n - 1 : sel - 1);
    else
      sel = sel < 0 ? 0 : (sel + 1) % n;
    const float h = high();
    // Scrolls just far enough to bring the selected row fully into view. With 7 rows of 24 shown,
    // selecting row 7 allows 24 to 168, so an offset of 0 becomes 24.
    top = std::clamp(top, float(sel + 1 - shown) * h, float(sel) * h);
    clamp_top();
    return true;
  }
  if (e.physical == KEY_TAB) {
    take(sel >= 0 ? sel : 0);
    return true;
  }
  if (e.physical == Keys::ENTER || e.physical == Keys::KEYPAD_ENTER) {
    // Without a selection Enter is left to the input bar, whereas Tab above falls back to the
    // first row.
    if (sel < 0) return false;
    take(sel);
    return true;
  }
  return false;
}

bool Hints::gui_input(const UiEvent& e, Vec2 local) {
  const float h = high();
  switch (e.kind) {
    case UiEvent::Kind::wheel:
      if (e.delta.y != 0) slide(e.delta.y > 0 ? -h : h);
      return true;
    case UiEvent::Kind::press:
      if (e.button == 1 || e.device == UiEvent::Device::touch) {
        held_ = true;
        dragging_ = false;
        press_y_ = local.y;
        press_top_ = top;
      }
      return true;
    case UiEvent::Kind::motion:
    case UiEvent::Kind::drag:
      if (held_) {
        // Once past 8 units the gesture stays a drag until release, even if the pointer returns,
        // so it cannot end as a click.
        if (std::abs(local.y - press_y_) > 8) dragging_ = true;
        if (dragging_) {
          // Measured from the press rather than added up per event, so the content stays under the
          // finger after an overshoot at either end.
          top = press_top_ + (press_y_ - local.y);
          clamp_top();
        }
      }
      over = dragging_ ? -1 : row_at(local.y);
      return true;
    case UiEvent::Kind::release:
      if (held_ && (e.button == 1 || e.device == UiEvent::Device::touch)) {
        const bool drag = dragging_;
        held_ = dragging_ = false;
        if (!drag && Rect2{{}, size()}.contains(local)) take(row_at(local.y));
      }
      return true;
    default:
      return false;
  }
}

void Hints::process(double) {
  if (over >= 0 && !hovered() && !held_) over = -1;
}

void Hints::draw(CanvasLayer& layer) const {
  if (rows.empty()) return;
  const Vec2 s = size();
  const bool lit = chat_ && chat_->lit;
  StyleBox body;
  body.fill = lit ? Color{0.965f, 0.97f, 0.975f, 0.97f} : Color{0.08f, 0.09f, 0.11f, 0.95f};
  body.radius = StyleBox::Corners::all(8);
  layer.add_box(Rect2{{}, s}, body);
  const Color ink = chat_ ? chat_->shade(Color{1, 1, 1, 1}) : Color{1, 1, 1, 1};
  auto font = face(bar_px(chat_));
  const float h = high();
  const int first = int(std::floor(top / h));
  // One row more than `shown` is visited, since a scroll between two rows exposes part of both the
  // first and the last.
  for (int i = std::max(first, 0); i <= first + shown && i < int(rows.size()); ++i) {
    const float row_top = 4 + float(i) * h - top;
    auto mark = [&](float alpha) {
      StyleBox b;
      b.fill = Color{ink.r, ink.g, ink.b, alpha};
      b.radius = StyleBox::Corners::all(5);
      layer.add_box(Rect2{4, row_top, s.x - 8, h}, b);
    };
    if (i == sel)
      mark(0.2f);
    else if (i == over)
      mark(0.09f);
    if (!font) continue;
    // Centres the ascent and descent in the row: for a row of 24, ascent 13 and descent 3, the
    // baseline is 17 down, leaving 4 on each side.
    const float base = row_top + (h + font->ascent() - font->descent()) / 2;
    TextLayout::Options o;
    o.width = std::max(s.x - 28, 1.0f);
    o.ellipsis = true;
    o.max_lines = 1;
    auto shown_text = TextLayout::make(font, rows[i][0], o);
    TextPaint p;
    p.color = ink;
    layer.add_text({12, base - font->ascent()}, shown_text, p);
    const float used = shown_text.lines().empty() ? 0 : shown_text.lines()[0].width;
    const float rest = s.x - 28 - used;
    // The second text is left out when less than 40 remains. In a list 300 wide with 100 used, 172
    // remain, so it starts at 122 and may run to 284.
    if (!rows[i][1].empty() && rest >= 40) {
      TextLayout::Options o2 = o;
      o2.width = std::max(rest - 10, 1.0f);
      auto other = TextLayout::make(font, rows[i][1], o2);
      TextPaint q;
      q.color = Color{ink.r, ink.g, ink.b, 0.6f};
      layer.add_text({22 + used, base - font->ascent()}, other, q);
    }
  }
  if (int(rows.size()) > shown) {
    const float t = s.y - 12;
    // Thumb length is the visible share of the track, but at least 14. Its travel below uses the
    // track less this length, so the thumb meets the end exactly at full scroll.
    const float l = std::max(t * float(shown) / float(rows.size()), 14.0f);
    const float span = float(int(rows.size()) - shown) * h;
    StyleBox thumb;
    thumb.fill = Color{ink.r, ink.g, ink.b, 0.35f};
    thumb.radius = StyleBox::Corners::all(2);
    layer.add_box(Rect2{s.x - 7, 6 + (t - l) * (span > 0 ? top / span : 0), 3, l}, thumb);
  }
}

}  // namespace kiv

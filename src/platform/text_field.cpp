/*
 * Edits and draws one line of UTF-8 text. gui_input turns presses and keys into caret moves and
 * deletions and passes text events to type, which applies the limits and inserts. The caret is a
 * byte offset, so each path that moves it steps over continuation bytes to stay on a character
 * boundary; drawing and erasing rely on that. User edits emit changed, while set_text does not.
 */
#include "platform/text_field.h"

#include <algorithm>

#include "platform/text_layout.h"

namespace kiv {

namespace {
constexpr int kReturn = 13, kBackspace = 8, kDelete = 127;
// SDL's key codes for keys without a character: the scan code with bit 30 set.
constexpr int kRight = (1 << 30) | 79, kLeft = (1 << 30) | 80, kHome = (1 << 30) | 74, kEnd = (1 << 30) | 77;

// UTF-8 bytes after a character's first have the form 10xxxxxx, so counting the other bytes counts
// characters.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }
}  // namespace

TextField::TextField(std::string name) : Control(std::move(name)) { focusable = true; }

// Replaces the text whatever editable and the limits say. The caret keeps its offset where it can
// and otherwise moves back to the end or to a character's start.
void TextField::set_text(std::string t) {
  text_ = std::move(t);
  caret_ = std::min(caret_, text_.size());
  while (caret_ > 0 && caret_ < text_.size() && continuation(text_[caret_])) --caret_;
}

void TextField::set_caret(size_t at) {
  at = std::min(at, text_.size());
  while (at > 0 && at < text_.size() && continuation(text_[at])) --at;
  caret_ = at;
}

void TextField::type(std::string_view s) {
  if (!editable || s.empty()) return;
  // The byte limit refuses an insertion whole instead of cutting it: with a limit of 8 and 6 bytes
  // held, 3 more bytes add nothing. It is tested on the full insertion, before the character limit
  // shortens it.
  if (max_length && text_.size() + s.size() > max_length) return;
  if (max_chars) {
    auto chars = [](std::string_view t) {
      return static_cast<size_t>(std::count_if(t.begin(), t.end(), [](char c) { return !continuation(c); }));
    };
    const size_t have = chars(text_);
    if (have >= max_chars) return;
    // Cut the insertion before the first character that would not fit.
    size_t room = max_chars - have, cut = 0;
    // Only a first byte uses up room, so the bytes that follow it are kept with it. With room for
    // 1, "éa" gives cut = 2: both bytes of é pass, then the loop stops at a.
    while (cut < s.size()) {
      if (!continuation(s[cut])) {
        if (room == 0) break;
        --room;
      }
      ++cut;
    }
    s = s.substr(0, cut);
  }
  text_.insert(caret_, s);
  caret_ += s.size();
  changed.emit(text_);
}

float TextField::text_x() const {
  // Read from "normal" whichever box is drawn, so the text does not shift when the focus changes.
  auto box = get_style("normal");
  return box ? box->margin.left : 0;
}

Vec2 TextField::content_min_size() const {
  auto box = get_style("normal");
  StyleBox::Sides m = box ? box->margin : StyleBox::Sides{};
  auto f = font();
  return {m.left + m.right + 20, m.top + m.bottom + (f ? f->line_height() : 0)};
}

std::string TextField::dots(size_t bytes) const {
  std::string out;
  for (size_t i = 0; i < bytes && i < text_.size(); ++i)
    if (!continuation(text_[i])) out += "\u2022";
  return out;
}

void TextField::draw(CanvasLayer& layer) const {
  Rect2 all{{}, size()};
  // Focus wins over editable, so a focused read-only field draws the "focus" box.
  std::string s = has_focus() ? "focus" : editable ? "normal" : "read_only";
  if (auto box = get_style(s)) layer.add_box(all, *box);
  auto f = font();
  if (!f) return;
  float y = (size().y - f->line_height()) / 2;
  float x = text_x();
  // The left margin is used on both sides, and max keeps the width from going negative: a field 10
  // wide with a margin of 8 clips to width 0.
  layer.push_clip({x, 0, std::max(size().x - 2 * x, 0.0f), size().y});
  TextPaint p;
  if (text_.empty()) {
    p.color = get_color("placeholder_color", {1, 1, 1, 0.6f});
    if (!placeholder.empty()) layer.add_text({x, y}, TextLayout::make(f, tr(placeholder)), p);
  } else {
    p.color = get_color("font_color");
    layer.add_text({x, y}, TextLayout::make(f, secret ? dots(text_.size()) : text_), p);
  }
  if (has_focus()) {
    // The prefix is measured as it is drawn, because dots and the real characters differ in width.
    float cx = x + TextLayout::measure(f, secret ? dots(caret_) : std::string_view(text_).substr(0, caret_)).x;
    layer.add_rect({cx, y, 1.5f, f->line_height()}, get_color("caret_color", {1, 1, 1, 1}));
  }
  layer.pop_clip();
}

bool TextField::gui_input(const UiEvent& event, Vec2 local) {
  if (event.kind == UiEvent::Kind::release) return event.button == 1;
  if (event.kind == UiEvent::Kind::press) {
    if (event.button != 1 && event.device != UiEvent::Device::touch) return false;
    grab_focus();
    // The caret goes to the character boundary nearest the press.
    auto f = font();
    size_t best = 0;
    float best_d = 1e9f;
    // The end offset is tried too, so a press past the text puts the caret last. With boundaries
    // at 0, 10 and 20 and a press at 14, the distances are 14, 4 and 6, so the second wins; a tie
    // goes to the earlier one.
    for (size_t i = 0; i <= text_.size(); ++i) {
      if (i < text_.size() && continuation(text_[i])) continue;
      const float w = secret ? TextLayout::measure(f, dots(i)).x
                             : TextLayout::measure(f, std::string_view(text_).substr(0, i)).x;
      float d = std::abs(text_x() + w - local.x);
      if (d < best_d) best_d = d, best = i;
    }
    caret_ = best;
    return true;
  }
  if (event.kind == UiEvent::Kind::text) {
    if (!has_focus()) return false;
    type(event.text);
    return true;
  }
  const UiEvent* k = &event;
  if (event.kind != UiEvent::Kind::key || !has_focus() || !k->pressed) return false;
  auto back = [&] {
    size_t i = caret_;
    // The condition itself steps back, stopping on a character's first byte or at 0. In "aé" with
    // the caret at 3, i goes to 2, a continuation byte, and then to 1.
    while (i > 0 && continuation(text_[--i])) {
    }
    return i;
  };
  auto fwd = [&] {
    size_t i = caret_;
    if (i < text_.size()) ++i;
    while (i < text_.size() && continuation(text_[i])) ++i;
    return i;
  };
  switch (k->key) {
    case kReturn:
      submitted.emit(text_);
      return true;
    case kLeft:
      caret_ = back();
      return true;
    case kRight:
      caret_ = fwd();
      return true;
    case kHome:
      caret_ = 0;
      return true;
    case kEnd:
      caret_ = text_.size();
      return true;
    case kBackspace:
      if (editable && caret_ > 0) {
        size_t b = back();
        text_.erase(b, caret_ - b);
        caret_ = b;
        changed.emit(text_);
      }
      // The key counts as handled even when there was nothing to delete or the field is read-only.
      return true;
    case kDelete:
      if (editable && caret_ < text_.size()) {
        // The caret stays where it is, since the text after the erased character moves down to it.
        text_.erase(caret_, fwd() - caret_);
        changed.emit(text_);
      }
      return true;
    default:
      break;
  }
  // Printable keys are taken here so that they never reach the game while typing; their
  // characters arrive through `type`.
  return k->key >= 32 && k->key < 127;
}

}  // namespace kiv

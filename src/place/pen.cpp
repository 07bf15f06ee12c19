/*
 * Invisible text field that takes the keyboard input and adds a selection to what TextField does.
 * Positions cross its interface as characters (UTF-8 code points), while the caret and the
 * selection's other end, anchor_, are kept as byte offsets; chars and bytes convert between them.
 * fill loads text, caret and selection, then gui_input edits them; an anchor_ of npos means no
 * selection.
 */
#include "place/pen.h"

#include <algorithm>

#include "platform/ui_event.h"

namespace kiv {

namespace {
constexpr int kReturn = 13, kBackspace = 8, kDelete = 127;
constexpr int kRight = (1 << 30) | 79, kLeft = (1 << 30) | 80, kHome = (1 << 30) | 74, kEnd = (1 << 30) | 77;
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }
}  // namespace

Pen::Pen(bool multi_line) : TextField("Pen"), multi(multi_line) {
  mouse_filter = MouseFilter::ignore;
  opacity = 0;
  anchors = {0, 0, 0, 0};
  offsets = {0, 0, 4, 4};
  max_length = MOST;
}

long long Pen::chars(std::string_view text, std::size_t n) {
  n = std::min(n, text.size());
  long long c = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!continuation(text[i])) ++c;
  return c;
}

// Byte offset at which character n starts: in "aéb" (4 bytes) n = 2 gives 3, as é takes two. Zero
// or less gives 0, past the end gives the size.
std::size_t Pen::bytes(std::string_view text, long long n) {
  if (n <= 0) return 0;
  std::size_t i = 0;
  long long c = 0;
  while (i < text.size()) {
    if (!continuation(text[i])) {
      if (c == n) return i;
      ++c;
    }
    ++i;
  }
  return text.size();
}

std::pair<long long, long long> Pen::line_col(std::string_view text, long long n) {
  std::string_view head = text.substr(0, bytes(text, n));
  long long line = std::count(head.begin(), head.end(), '\n');
  std::size_t last = head.rfind('\n');
  std::string_view tail = last == std::string_view::npos ? head : head.substr(last + 1);
  return {line, chars(tail, tail.size())};
}

void Pen::fill(std::string_view text, long long caret, long long from) {
  // Backs up to a character's first byte, so the length limit never splits one.
  std::size_t cut = std::min(text.size(), MOST);
  while (cut > 0 && cut < text.size() && continuation(text[cut])) --cut;
  if (this->text() != text.substr(0, cut)) set_text(std::string(text.substr(0, cut)));
  set_caret(bytes(this->text(), caret));
  anchor_ = from >= 0 && from != caret ? bytes(this->text(), from) : npos;
  // Two different positions past the end both clamp to it, which leaves nothing selected.
  if (anchor_ == TextField::caret()) anchor_ = npos;
}

long long Pen::caret_chars() const { return chars(text(), caret()); }

long long Pen::anchor_chars() const {
  if (anchor_ == npos || anchor_ > text().size()) return -1;
  return chars(text(), anchor_);
}

void Pen::drop_selection() {
  if (anchor_ == npos) return;
  std::size_t a = std::min(anchor_, text().size()), b = caret();
  anchor_ = npos;
  if (a == b || !editable) return;
  if (a > b) std::swap(a, b);
  std::string t = text();
  t.erase(a, b - a);
  set_text(std::move(t));
  set_caret(a);
  changed.emit(text());
}

bool Pen::gui_input(const UiEvent& e, Vec2 local) {
  if (e.kind == UiEvent::Kind::text && has_focus()) {
    drop_selection();  // typing replaces the selection
    return TextField::gui_input(e, local);
  }
  if (e.kind != UiEvent::Kind::key || !has_focus() || !e.pressed) return false;
  switch (e.key) {
    case kReturn:
      if (!multi) break;
      drop_selection();
      type("\n");
      return true;
    case kBackspace:
    case kDelete:
      // Removing the selection is the whole edit; passing the key on as well would hand TextField
      // a second deletion.
      if (anchor_ != npos && anchor_ != caret()) {
        drop_selection();
        return true;
      }
      anchor_ = npos;
      break;
    case kLeft:
    case kRight:
    case kHome:
    case kEnd:
      anchor_ = npos;
      break;
    default:
      break;
  }
  return TextField::gui_input(e, local);
}

}  // namespace kiv

#pragma once
// A one-line text field: its well ("normal", "read_only", "focus" style boxes), the text or a
// placeholder ("placeholder_color"), and while focused a caret ("caret_color"). A press inside
// takes the focus and puts the caret at the nearest character. Typed characters come as text
// (`type`); keys move the caret and delete (Left, Right, Home, End, Backspace, Delete) and Enter
// emits `submitted`.
#include <string>

#include "platform/control.h"

namespace kiv {

class TextField : public Control {
 public:
  explicit TextField(std::string name = {});
  std::string kind() const override { return "LineEdit"; }

  const std::string& text() const { return text_; }
  void set_text(std::string t);
  std::string placeholder;
  bool editable = true;
  size_t max_length = 0;  // bytes; 0 for any
  // Characters (UTF-8 sequences); 0 for any. Typing or pasting past it keeps what fits.
  size_t max_chars = 0;
  // Drawn as one dot per character (keys and passwords); the text itself is unchanged.
  bool secret = false;

  // The caret, a byte offset into the text at a character boundary.
  size_t caret() const { return caret_; }
  void set_caret(size_t at);
  // Inserts text at the caret (as typed).
  void type(std::string_view utf8);

  Vec2 content_min_size() const override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

  Signal<std::string> changed;
  Signal<std::string> submitted;

 private:
  float text_x() const;
  // One dot per character of the first `bytes` bytes of the text.
  std::string dots(size_t bytes) const;
  std::string text_;
  size_t caret_ = 0;
};

}  // namespace kiv

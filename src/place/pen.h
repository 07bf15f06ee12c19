#pragma once
// The hidden editor of a script text box: a text field the player never sees (transparent,
// 4 × 4, ignoring the pointer) that holds the keyboard focus while the scripts' box is edited,
// so that the keys edit its text and never reach the game. The script host writes the box's
// state into it and reads it back each frame (`GameVm::write`, `GameVm::typed`).
//
// Offsets here count characters (code points), as the scripts count them; the field underneath
// counts bytes. A selection runs from `anchor` to the caret; typing or deleting replaces it. A
// multi-line pen types a line break for Enter; a single-line one emits `submitted`.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text_field.h"

namespace kiv {

class Pen : public TextField {
 public:
  // The most text a box holds, in bytes; longer texts from the scripts are cut at a character
  // boundary.
  static constexpr std::size_t MOST = 65536;

  explicit Pen(bool multi);

  const bool multi;

  // The text cut to MOST; the caret and the selection's other end (-1 for none) clamped to it.
  void fill(std::string_view text, long long caret, long long from);
  // Character offsets: the caret, and the selection's other end or -1.
  long long caret_chars() const;
  long long anchor_chars() const;

  // Characters before a byte offset, and the byte offset of a character count (clamped).
  static long long chars(std::string_view text, std::size_t bytes);
  static std::size_t bytes(std::string_view text, long long chars);
  // The line (line breaks before the offset) and column (characters after the last of them) of
  // a character offset.
  static std::pair<long long, long long> line_col(std::string_view text, long long chars);

  void draw(CanvasLayer&) const override {}
  bool gui_input(const UiEvent& event, Vec2 local) override;

 private:
  std::size_t anchor_ = npos;
  static constexpr std::size_t npos = std::string::npos;
  void drop_selection();
};

}  // namespace kiv

#pragma once
// A read-only view of a source text: line numbers in a gutter, syntax colours, a selection and
// a caret, scrolled by the wheel and moved by the arrow keys. It keeps no history of its own
// (there is nothing to undo in a text that cannot be edited). While it holds the keyboard focus
// it counts as a developer text field, so game and developer keys stay quiet. Main thread only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/dev_type.h"
#include "dev/luau_colours.h"
#include "platform/control.h"

namespace kiv {

class SourceView : public Control, public DevType {
 public:
  // A place in the text: line and byte column.
  struct Pos {
    int line = 0;
    int col = 0;
    auto operator<=>(const Pos&) const = default;
  };

  SourceView();
  ~SourceView() override;
  using DevType::font;

  // Replaces the text: nothing selected, the caret at the start, both scroll positions at the
  // start.
  void set_text(std::string_view text);
  // Drops the text and every copy of it the view keeps.
  void clear();
  const std::vector<std::string>& lines() const { return lines_; }
  std::string text() const;

  Pos caret;
  std::optional<Pos> anchor;  // the selection's other end, none when nothing is selected
  int top = 0;                // first line in view
  int left = 0;               // first column in view
  bool has_selection() const { return anchor && *anchor != caret; }
  Pos selection_start() const { return has_selection() ? std::min(*anchor, caret) : caret; }
  Pos end_of(int line) const;

  // The next occurrence of `needle` at or after `from` (before or at `from` when going back),
  // going on around the text's end (its start when going back); none when it does not occur.
  std::optional<Pos> search(std::string_view needle, Pos from, bool backwards) const;
  // Selects [from, to), puts the caret at `to` and scrolls its line to the middle of the view.
  void select(Pos from, Pos to);
  // Lines that fit in the view.
  int rows() const;

  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;
  void exit_tree() override;

 protected:
  void focus_changed(bool on) override;

 private:
  std::size_t offset(Pos p) const;
  Pos at_offset(std::size_t o) const;
  float gutter() const;

  std::string text_;
  std::vector<std::string> lines_;
  std::vector<std::size_t> starts_;
  std::vector<std::vector<LuauColours::Span>> colours_;
};

}  // namespace kiv

#pragma once
// A virtual list drawn row by row: only the rows in view are asked for (`row`), so a table of a
// million rows costs what its visible ones cost. Columns of fixed character widths and flexible
// ones; a title row that sorts (the panel sorts its rows itself); a scroll bar; `follow` keeps
// the end in view as rows arrive. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dev/dev_type.h"
#include "platform/control.h"
#include "platform/signal.h"

namespace kiv {

class Table : public Control, public DevType {
 public:
  struct Col {
    std::string title;
    int chars = 0;          // width in characters; 0: flexible
    bool right = false;     // right-aligned
    bool tail_cut = false;  // over-long texts lose their start rather than their end
  };
  struct Cell {
    std::string text;
    std::optional<Color> colour;
    Cell(std::string t = {}) : text(std::move(t)) {}  // NOLINT: a text is a cell
    Cell(const char* t) : text(t) {}  // NOLINT
    Cell(std::string t, Color c) : text(std::move(t)), colour(c) {}
  };
  using Row = std::function<std::vector<Cell>(int)>;

  explicit Table(std::vector<Col> cols = {}, Row row = nullptr);
  using DevType::font;

  std::vector<Col> cols;
  Row row;
  int top = 0;
  int sel = -1;
  bool head = true;
  bool follow = false;
  int sort = -1;
  bool down = false;
  std::string empty;
  std::function<void(CanvasLayer&, int, float)> icon;

  int count() const { return count_; }
  // Sets the number of rows: with `follow` the end comes into view; `top` stays in range.
  void set_count(int n);
  int fits() const;
  int last() const;
  void show_row(int i);
  // The row under y (own coordinates), or −1.
  int at(float y) const;
  // [x, width] per column; a hidden column has width 0.
  std::vector<std::pair<float, float>> lanes() const;
  void scroll(int d);
  bool dragging() const { return dragging_; }

  Signal<int, float, UiEvent> picked;  // a row was clicked: its index, the pointer's x, the event
  Signal<int> sorted;

  Vec2 content_min_size() const override;
  void layout() override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

 private:
  float head_h() const { return head ? ROW : 0; }

  int count_ = 0;
  bool dragging_ = false;
  float laid_h_ = -1;
};

}  // namespace kiv

#pragma once
// A view of styled text in paragraphs: runs with their own colour, weight, slant, underline and
// strike, wrapped at the view's width and drawn from the bottom up, so that the newest
// paragraph is always in view (a log). Paragraphs are added and dropped one at a time, so a
// log of hundreds of lines never lays out more than what changed: each paragraph keeps its lines
// until the view's width or faces change. Bounded: at most `MOST` paragraphs of at most
// `LONGEST` bytes each. Main thread only.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas_item.h"
#include "platform/control.h"
#include "platform/font.h"
#include "platform/text_layout.h"

namespace kiv {

class RichText : public Control {
 public:
  static constexpr std::size_t MOST = 1000;
  static constexpr std::size_t LONGEST = 4000;

  struct Run {
    std::string text;
    Color colour{1, 1, 1, 1};
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool operator==(const Run&) const = default;
  };
  using Paragraph = std::vector<Run>;

  explicit RichText(std::string name = {});
  std::string kind() const override { return "RichText"; }

  void add(Paragraph p);
  void remove_first();
  void clear();
  std::size_t count() const { return paragraphs_.size(); }
  const std::deque<Paragraph>& paragraphs() const { return paragraphs_; }
  // The text of a paragraph without its styles (tests and tools).
  static std::string plain(const Paragraph& p);

  float text_size = 14;
  int weight = 480, bold_weight = 660;
  float line_spacing = 1;
  // Outline and shadow of every run; each run's colour replaces the paint's colour.
  TextPaint paint;
  // The height of one line at the text size, spacing included.
  float line_height() const;

  void draw(CanvasLayer& layer) const override;

 private:
  struct Piece {
    TextLayout text;
    const Run* run;
    float x, width;
  };
  struct Line {
    std::vector<Piece> pieces;
  };
  // A paragraph's lines, and the width and faces they were laid out for.
  struct Laid {
    float width = -1;
    std::shared_ptr<Font> regular, bold;
    std::vector<Line> lines;
  };
  std::vector<Line> lay(const Paragraph& p, float width) const;
  std::shared_ptr<Font> face(bool bold) const;

  std::deque<Paragraph> paragraphs_;
  // One per paragraph, in step with them (a deque keeps the runs that pieces point at in place).
  mutable std::deque<Laid> laid_;
};

}  // namespace kiv

#include "platform/text_layout.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/lru.h"

namespace kiv {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

struct Paragraph {
  std::string_view text;  // the paragraph alone; glyph clusters count from its start
  size_t offset = 0;      // where it starts in the whole text
};

bool is_space(const Paragraph& p, const ShapedGlyph& g) {
  return g.cluster < p.text.size() && (p.text[g.cluster] == ' ' || p.text[g.cluster] == '\t');
}

float advance_of(const std::vector<ShapedGlyph>& glyphs, size_t from, size_t to) {
  float x = 0;
  for (size_t i = from; i < to; ++i) x += glyphs[i].advance;
  return x;
}

// A line of glyphs [from, to) of a paragraph's run; `next` is where the following line starts.
TextLayout::Line make_line(const Paragraph& p, const ShapedRun& run, size_t from, size_t to, size_t next) {
  TextLayout::Line line;
  line.run.glyphs.assign(run.glyphs.begin() + from, run.glyphs.begin() + to);
  for (ShapedGlyph& g : line.run.glyphs) g.cluster += static_cast<uint32_t>(p.offset);
  line.run.advance = advance_of(run.glyphs, from, to);
  size_t content = to;
  while (content > from && is_space(p, run.glyphs[content - 1])) --content;
  line.width = advance_of(run.glyphs, from, content);
  line.begin =
      p.offset +
      (from < run.glyphs.size() ? std::min<size_t>(run.glyphs[from].cluster, p.text.size()) : p.text.size());
  size_t end = next < run.glyphs.size() ? run.glyphs[next].cluster : p.text.size();
  line.end = p.offset + std::clamp(end, line.begin - p.offset, p.text.size());
  return line;
}

// Breaks one paragraph into lines, greedily: a line takes glyphs while they fit, then breaks at
// its last space, or inside the word (at a cluster boundary) when the word alone is too long.
// Stops once `out` holds `cap` lines.
void break_paragraph(const Font& font, const Paragraph& p, bool wrap, float limit, size_t cap,
                     std::vector<TextLayout::Line>& out) {
  ShapedRun run = font.shape(p.text);
  const std::vector<ShapedGlyph>& g = run.glyphs;
  size_t n = g.size();
  if (n == 0 || !wrap) {
    out.push_back(make_line(p, run, 0, n, n));
    return;
  }
  size_t start = 0;
  while (start < n && out.size() < cap) {
    float x = 0;
    size_t i = start;
    size_t space = kNone;  // first space after the line's last word
    for (; i < n; ++i) {
      if (is_space(p, g[i])) {
        if (i > start && !is_space(p, g[i - 1])) space = i;
        x += g[i].advance;  // spaces hang past the edge rather than forcing a break
        continue;
      }
      if (i > start && x + g[i].advance > limit) break;
      x += g[i].advance;
    }
    size_t to = i, next = i;
    if (i < n) {
      if (space != kNone) {
        to = space;
        next = space;
        while (next < n && is_space(p, g[next])) ++next;
      } else {
        // Keep whole clusters together; a line holds at least one.
        while (to > start && g[to].cluster == g[to - 1].cluster) --to;
        if (to == start) {
          to = start + 1;
          while (to < n && g[to].cluster == g[start].cluster) ++to;
        }
        next = to;
      }
    }
    out.push_back(make_line(p, run, start, to, next));
    start = next;
  }
}

// Cuts a line so that it and an ellipsis fit in limit, and ends it with the ellipsis. Clusters
// of the line count from the start of text.
void cut_line(const Font& font, std::string_view text, TextLayout::Line& line, float limit) {
  ShapedRun ellipsis = font.shape("\u2026");
  if (std::any_of(ellipsis.glyphs.begin(), ellipsis.glyphs.end(),
                  [](const ShapedGlyph& g) { return g.id == 0; })) {
    ellipsis = font.shape("...");
  }
  std::vector<ShapedGlyph>& glyphs = line.run.glyphs;
  Paragraph whole{text, 0};
  auto pop = [&] {
    line.run.advance -= glyphs.back().advance;
    glyphs.pop_back();
  };
  // Trailing spaces have no ink and would sit before the "…"; they go first, and after every cut.
  auto trim = [&] {
    while (!glyphs.empty() && is_space(whole, glyphs.back())) pop();
  };
  trim();
  while (!glyphs.empty() && line.run.advance + ellipsis.advance > limit) {
    uint32_t cluster = glyphs.back().cluster;
    while (!glyphs.empty() && glyphs.back().cluster == cluster) pop();
    trim();
  }
  if (glyphs.empty()) line.run.advance = 0;  // no rounding residue on an emptied line
  for (ShapedGlyph g : ellipsis.glyphs) {
    g.cluster = static_cast<uint32_t>(line.end);
    glyphs.push_back(g);
  }
  line.run.advance += ellipsis.advance;
  line.width = line.run.advance;
  line.cut = true;
}

// Layouts by font, options and text: the interface lays out the same texts every frame. Main
// thread only, like the fonts.
constexpr std::size_t kKeptLayouts = 2048;

std::string layout_key(const Font& font, std::string_view text, const TextLayout::Options& o) {
  std::string key;
  key.reserve(32 + text.size());
  auto put = [&key](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(font.id());
  put(o.width);
  put(o.line_spacing);
  put(o.max_lines);
  put(static_cast<char>(o.wrap));
  put(static_cast<char>(o.ellipsis));
  put(static_cast<char>(o.align));
  key.append(text);
  return key;
}

Lru<TextLayout>& kept_layouts() {
  static Lru<TextLayout> kept{kKeptLayouts, Font::kKeptText + 32};
  return kept;
}

}  // namespace

TextLayout TextLayout::make(std::shared_ptr<Font> font, std::string_view text, const Options& options) {
  if (!font) return {};
  std::string key = layout_key(*font, text, options);
  if (const TextLayout* kept = kept_layouts().find(key)) return *kept;
  TextLayout out = make_now(std::move(font), text, options);
  kept_layouts().keep(key, out);
  return out;
}

TextLayout TextLayout::make_now(std::shared_ptr<Font> font, std::string_view text, const Options& options) {
  TextLayout out;
  out.font_ = std::move(font);
  if (!out.font_) return out;
  const Font& f = *out.font_;
  bool bounded = options.width > 0;
  float limit = bounded ? options.width : std::numeric_limits<float>::infinity();
  bool wrap = options.wrap && bounded;
  // One line more than kept tells whether text was dropped.
  size_t cap = options.max_lines > 0 ? static_cast<size_t>(options.max_lines) + 1 : kNone;

  std::vector<Line>& lines = out.lines_;
  size_t pos = 0;
  while (lines.size() < cap) {
    size_t newline = text.find('\n', pos);
    size_t end = newline == std::string_view::npos ? text.size() : newline;
    size_t content = end;
    if (content > pos && text[content - 1] == '\r') --content;
    break_paragraph(f, Paragraph{text.substr(pos, content - pos), pos}, wrap, limit, cap, lines);
    if (newline == std::string_view::npos) break;
    pos = newline + 1;
  }
  bool dropped = lines.size() > static_cast<size_t>(options.max_lines) && options.max_lines > 0;
  if (dropped) lines.resize(static_cast<size_t>(options.max_lines));
  out.truncated_ = dropped;

  if (options.ellipsis && bounded) {
    for (size_t i = 0; i < lines.size(); ++i) {
      bool last_of_dropped = dropped && i + 1 == lines.size();
      if (lines[i].width > limit || last_of_dropped) {
        cut_line(f, text, lines[i], limit);
        out.truncated_ = true;
      }
    }
  }

  float widest = 0;
  for (const Line& line : lines) widest = std::max(widest, line.width);
  float box = bounded && options.align != Align::left ? options.width : widest;
  float y = f.ascent();
  for (Line& line : lines) {
    line.baseline = y;
    y += f.line_height() + options.line_spacing;
    if (options.align == Align::center) line.x = (box - line.width) / 2;
    if (options.align == Align::right) line.x = box - line.width;
  }
  float height =
      lines.empty() ? 0 : lines.size() * f.line_height() + (lines.size() - 1) * options.line_spacing;
  out.size_ = {box, height};
  return out;
}

TextLayout TextLayout::make(std::shared_ptr<Font> font, std::string_view text) {
  return make(std::move(font), text, Options{});
}

Vec2 TextLayout::measure(std::shared_ptr<Font> font, std::string_view text) {
  return make(std::move(font), text, Options{}).size();
}

Vec2 TextLayout::measure(std::shared_ptr<Font> font, std::string_view text, const Options& options) {
  if (!font) return {};
  std::string key = layout_key(*font, text, options);
  if (const TextLayout* kept = kept_layouts().find(key)) return kept->size();
  TextLayout out = make_now(std::move(font), text, options);
  Vec2 size = out.size();
  kept_layouts().keep(key, std::move(out));
  return size;
}

}  // namespace kiv

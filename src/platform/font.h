#pragma once
// A font: a chain of faces (the first one, then fallbacks for characters it lacks) at one pixel
// size and one variation (weight, optical size, tabular figures). It shapes UTF-8 text into
// glyph runs with HarfBuzz and rasterises single glyphs, plain or stroked, with FreeType.
//
// Fonts are made once per (faces, style) and shared; they live for the process. Main thread
// only: a font keeps FreeType and HarfBuzz state that is not safe to share between threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vec2.h"

namespace kiv {

struct FontStyle {
  // The em size in pixels.
  float size = 12;
  // The "wght" axis, clamped to what the face offers.
  float weight = 400;
  // The "opsz" axis: 14 for text, 32 for display sizes. See Font::interface for faces that carry
  // optical sizes as separate files rather than as an axis.
  float optical_size = 14;
  // The OpenType feature "tnum": every figure gets the same advance.
  bool tabular = false;

  bool operator==(const FontStyle&) const = default;
};

struct ShapedGlyph {
  uint32_t id = 0;       // glyph index within its face; 0 is the face's notdef box
  uint32_t cluster = 0;  // byte offset, in the shaped text, of the characters it draws
  uint16_t face = 0;     // index into the font's chain of faces
  float advance = 0;     // pixels the pen moves after it
  Vec2 offset;           // pixels from the pen to the glyph's origin (y down)
};

struct ShapedRun {
  std::vector<ShapedGlyph> glyphs;  // in visual order
  float advance = 0;                // sum of the glyphs' advances
};

// Coverage of one glyph, 8 bits per pixel, rows top to bottom. left and top place its top-left
// corner relative to the pen on the baseline (top is up from the baseline).
struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  std::vector<uint8_t> coverage;
};

class Font {
 public:
  static constexpr const char* kInterPath = "/usr/share/fonts/truetype/inter-vf/Inter.var.ttf";
  static constexpr const char* kInterDisplayPath = "/usr/share/fonts/truetype/inter-vf/InterDisplay.var.ttf";

  // The faces at paths, in fallback order, at a style. nullptr, with a logged warning, when the
  // first face cannot be loaded; a fallback face that cannot be loaded is left out (warned).
  static std::shared_ptr<Font> open(const std::vector<std::string>& paths, const FontStyle& style);
  // The interface font: Inter, followed by the configured fallback faces. Inter's text file has
  // no optical-size axis, its display master being a separate file; a style whose optical size
  // is nearer 32 than 14 takes that file when the text file lacks the axis. nullptr (warned
  // once) when the font is not installed.
  static std::shared_ptr<Font> interface(const FontStyle& style);
  // The largest font file from_bytes takes.
  static constexpr std::size_t kMaxBytes = 16u << 20;
  // A font whose one face is read from bytes (a downloaded font file), known by key from then
  // on (a later call with the same key reuses the first bytes). nullptr, with a logged warning,
  // for empty or too large bytes or bytes FreeType cannot read as a scalable face.
  static std::shared_ptr<Font> from_bytes(const std::string& key, std::vector<uint8_t> bytes,
                                          const FontStyle& style);
  // One font of the faces of these fonts, in order (the first one's faces, then the next one's
  // for characters they lack, …), at the first one's style. nullptr for an empty list or a null
  // first font; null later fonts are left out.
  static std::shared_ptr<Font> chain(const std::vector<std::shared_ptr<Font>>& fonts);
  // Faces that interface() fonts made from now on fall back to, in order.
  static void set_fallback_faces(std::vector<std::string> paths);

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The same faces and variation at another pixel size (the GL drawer rasterises at the
  // screen's density through this).
  std::shared_ptr<Font> resized(float size) const;

  const FontStyle& style() const { return style_; }
  // Distinct for every font made in this process: glyph caches key on it.
  uint64_t id() const { return id_; }
  int face_count() const;

  // Pixels from the baseline up to the top of a line, and down to its bottom; their sum is the
  // height of one line.
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }
  float line_height() const { return ascent_ + descent_; }

  // One line of UTF-8 text, no line breaks. Bytes that are not valid UTF-8 shape as the
  // replacement character; a character no face has shapes as the first face's notdef box.
  ShapedRun shape(std::string_view utf8) const;
  // Texts up to this many bytes are shaped once and kept, at most kKeptRuns of them at a time.
  static constexpr std::size_t kKeptText = 256;
  static constexpr std::size_t kKeptRuns = 4096;
  // The coverage of one glyph of a face. outline > 0 strokes the glyph's outer edge that many
  // pixels wide, for outlines and shadows drawn under the glyph. nullopt for a face or glyph
  // that does not exist; an empty bitmap for a glyph without ink (a space).
  std::optional<GlyphBitmap> rasterize(int face, uint32_t glyph, float outline = 0) const;

  struct Impl;

 private:
  ShapedRun shape_now(std::string_view utf8) const;
  Font(std::unique_ptr<Impl> impl, FontStyle style);

  std::unique_ptr<Impl> impl_;
  FontStyle style_;
  uint64_t id_ = 0;
  float ascent_ = 0;
  float descent_ = 0;
};

}  // namespace kiv

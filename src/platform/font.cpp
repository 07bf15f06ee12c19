#include "platform/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_MULTIPLE_MASTERS_H
#include FT_STROKER_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "platform/log.h"
#include "platform/lru.h"

namespace kiv {

namespace {

// Unhinted outlines keep advances linear in the size, so text measured at logical pixels lines
// up with the same text rasterised at the screen's density.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
constexpr float kMinSize = 1;
constexpr float kMaxSize = 1024;
// Larger glyph images than this are refused rather than allocated (a stroke of absurd width).
constexpr int kMaxBitmapSide = 4096;

constexpr FT_ULong tag(char a, char b, char c, char d) {
  return (FT_ULong(a) << 24) | (FT_ULong(b) << 16) | (FT_ULong(c) << 8) | FT_ULong(d);
}

FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) {
      log::error("font: FreeType could not be initialised");
      return static_cast<FT_Library>(nullptr);
    }
    return l;
  }();
  return lib;
}

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// Font files are read once and shared by every face made from them (FreeType reads memory
// faces in place, so the bytes outlive every face).
std::map<std::string, Bytes>& font_files() {
  static std::map<std::string, Bytes> files;
  return files;
}

Bytes file_bytes(const std::string& path) {
  auto& files = font_files();
  auto it = files.find(path);
  if (it != files.end()) return it->second;
  Bytes bytes;
  // One read of the whole file: a font is a few hundred kilobytes, taken byte by byte it cost
  // milliseconds of the start.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (in) {
    const std::streamoff size = in.tellg();
    auto data = std::make_shared<std::vector<uint8_t>>(size > 0 ? static_cast<std::size_t>(size) : 0);
    in.seekg(0);
    if (size > 0 && in.read(reinterpret_cast<char*>(data->data()), size) && in.gcount() == size)
      bytes = std::move(data);
  }
  files.emplace(path, bytes);
  return bytes;
}

FT_Face new_face(const Bytes& bytes) {
  FT_Library lib = library();
  if (!lib || !bytes) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face) != 0)
    return nullptr;
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  return face;
}

bool has_axis(FT_Face face, FT_ULong axis_tag) {
  if (!FT_HAS_MULTIPLE_MASTERS(face)) return false;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(face, &mm) != 0) return false;
  bool found = false;
  for (FT_UInt i = 0; i < mm->num_axis; ++i) found = found || mm->axis[i].tag == axis_tag;
  FT_Done_MM_Var(library(), mm);
  return found;
}

void set_variation(FT_Face face, const FontStyle& style) {
  if (!FT_HAS_MULTIPLE_MASTERS(face)) return;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(face, &mm) != 0) return;
  std::vector<FT_Fixed> coords(mm->num_axis);
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    const FT_Var_Axis& axis = mm->axis[i];
    double value = axis.def / 65536.0;
    if (axis.tag == tag('w', 'g', 'h', 't')) value = style.weight;
    if (axis.tag == tag('o', 'p', 's', 'z')) value = style.optical_size;
    value = std::clamp(value, axis.minimum / 65536.0, axis.maximum / 65536.0);
    coords[i] = static_cast<FT_Fixed>(std::lround(value * 65536.0));
  }
  FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
  FT_Done_MM_Var(library(), mm);
}

float sane_size(float size) {
  if (!(size >= kMinSize)) return kMinSize;  // also catches NaN
  return std::min(size, kMaxSize);
}

uint64_t next_font_id() {
  static uint64_t next = 0;
  return ++next;
}

std::vector<std::string>& fallback_faces() {
  static std::vector<std::string> paths;
  return paths;
}

// The interface fonts already asked for, by style: every control asks for its font several
// times a frame, and open()'s key (every face's path) is dear to build and compare. Emptied when
// the fallback faces change.
using InterfaceKey = std::tuple<float, float, float, bool>;
std::map<InterfaceKey, std::shared_ptr<Font>>& interface_fonts() {
  static std::map<InterfaceKey, std::shared_ptr<Font>> fonts;
  return fonts;
}

}  // namespace

struct Font::Impl {
  struct Face {
    Bytes bytes;
    FT_Face ft = nullptr;
    hb_font_t* hb = nullptr;
    float notdef_advance = 0;
  };
  std::vector<std::string> paths;
  std::vector<Face> faces;
  std::vector<hb_feature_t> features;
  hb_buffer_t* buffer = nullptr;
  // Shaped runs by text: the interface shows the same texts frame after frame.
  Lru<ShapedRun> shaped{Font::kKeptRuns, Font::kKeptText};

  ~Impl() {
    for (Face& f : faces) {
      hb_font_destroy(f.hb);
      FT_Done_Face(f.ft);
    }
    hb_buffer_destroy(buffer);
  }

  // Shapes text[begin, end) with one face, the rest of text giving context. Clusters are byte
  // offsets into the whole text.
  std::vector<ShapedGlyph> shape_with(int face_index, std::string_view text, size_t begin, size_t end) {
    const Face& face = faces[face_index];
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(begin),
                       static_cast<int>(end - begin));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(face.hb, buffer, features.data(), static_cast<unsigned>(features.size()));
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    std::vector<ShapedGlyph> out(count);
    for (unsigned i = 0; i < count; ++i) {
      out[i].id = info[i].codepoint;
      out[i].cluster = info[i].cluster;
      out[i].face = static_cast<uint16_t>(face_index);
      out[i].advance = pos[i].x_advance / 64.0f;
      out[i].offset = {pos[i].x_offset / 64.0f, -pos[i].y_offset / 64.0f};
    }
    return out;
  }
};

Font::Font(std::unique_ptr<Impl> impl, FontStyle style)
    : impl_(std::move(impl)), style_(style), id_(next_font_id()) {
  FT_Face ft = impl_->faces.front().ft;
  float scale = style_.size / static_cast<float>(ft->units_per_EM);
  ascent_ = ft->ascender * scale;
  descent_ = -ft->descender * scale;
}

Font::~Font() = default;

std::shared_ptr<Font> Font::open(const std::vector<std::string>& paths, const FontStyle& requested) {
  FontStyle style = requested;
  style.size = sane_size(style.size);
  using Key = std::tuple<std::vector<std::string>, float, float, float, bool>;
  static std::map<Key, std::shared_ptr<Font>> fonts;
  Key key{paths, style.size, style.weight, style.optical_size, style.tabular};
  auto found = fonts.find(key);
  if (found != fonts.end()) return found->second;

  auto impl = std::make_unique<Impl>();
  for (size_t i = 0; i < paths.size(); ++i) {
    Impl::Face face;
    face.bytes = file_bytes(paths[i]);
    face.ft = new_face(face.bytes);
    if (!face.ft) {
      log::warning("font: cannot load the face " + paths[i]);
      if (i == 0) break;
      continue;
    }
    FT_Set_Char_Size(face.ft, 0, static_cast<FT_F26Dot6>(std::lround(style.size * 64)), 72, 72);
    set_variation(face.ft, style);
    // hb-ft reads the size and the variation from the face when it is made.
    face.hb = hb_ft_font_create_referenced(face.ft);
    hb_ft_font_set_load_flags(face.hb, kLoadFlags);
    face.notdef_advance = hb_font_get_glyph_h_advance(face.hb, 0) / 64.0f;
    impl->paths.push_back(paths[i]);
    impl->faces.push_back(std::move(face));
  }
  std::shared_ptr<Font> font;
  if (!impl->faces.empty() && impl->paths.front() == paths.front()) {
    impl->buffer = hb_buffer_create();
    if (style.tabular) {
      hb_feature_t tnum;
      if (hb_feature_from_string("tnum", -1, &tnum)) impl->features.push_back(tnum);
    }
    font.reset(new Font(std::move(impl), style));
  }
  // A face that failed is remembered too, so a caller asking every frame logs once.
  fonts.emplace(std::move(key), font);
  return font;
}

std::shared_ptr<Font> Font::interface(const FontStyle& style) {
  // A style that does not order (NaN) is not kept.
  if (!std::isfinite(style.weight) || !std::isfinite(style.optical_size)) return interface_now(style);
  InterfaceKey key{sane_size(style.size), style.weight, style.optical_size, style.tabular};
  auto& known = interface_fonts();
  if (auto it = known.find(key); it != known.end()) return it->second;
  return known[key] = interface_now(style);
}

std::shared_ptr<Font> Font::interface_now(const FontStyle& style) {
  static const bool text_face_has_opsz = [] {
    FT_Face face = new_face(file_bytes(kInterPath));
    bool has = face && has_axis(face, tag('o', 'p', 's', 'z'));
    if (face) FT_Done_Face(face);
    return has;
  }();
  std::vector<std::string> paths;
  bool display = style.optical_size > (14 + 32) / 2.0f;
  paths.emplace_back(display && !text_face_has_opsz && file_bytes(kInterDisplayPath) ? kInterDisplayPath
                                                                                     : kInterPath);
  for (const std::string& p : fallback_faces()) paths.push_back(p);
  return open(paths, style);
}

std::shared_ptr<Font> Font::from_bytes(const std::string& key, std::vector<uint8_t> bytes, const FontStyle& style) {
  if (bytes.empty() || bytes.size() > kMaxBytes) {
    log::warning("font: refused the font " + key + " (" + std::to_string(bytes.size()) + " bytes)");
    return nullptr;
  }
  // Memory fonts live under a name no file path can take.
  std::string path = "mem:" + key;
  auto& files = font_files();
  if (!files.count(path)) {
    auto data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    FT_Face face = new_face(data);
    if (!face) {
      log::warning("font: the font " + key + " is not readable");
      return nullptr;
    }
    FT_Done_Face(face);
    files.emplace(path, std::move(data));
  }
  return open({path}, style);
}

std::shared_ptr<Font> Font::chain(const std::vector<std::shared_ptr<Font>>& fonts) {
  if (fonts.empty() || !fonts[0]) return nullptr;
  std::vector<std::string> paths;
  for (const auto& f : fonts)
    if (f)
      for (const std::string& p : f->impl_->paths)
        if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
  return open(paths, fonts[0]->style_);
}

void Font::set_fallback_faces(std::vector<std::string> paths) {
  fallback_faces() = std::move(paths);
  interface_fonts().clear();
}

std::shared_ptr<Font> Font::resized(float size) const {
  FontStyle style = style_;
  style.size = size;
  return open(impl_->paths, style);
}

int Font::face_count() const { return static_cast<int>(impl_->faces.size()); }

ShapedRun Font::shape(std::string_view text) const {
  if (text.empty()) return {};
  if (const ShapedRun* kept = impl_->shaped.find(text)) {
    ++shape_counts().reused;
    return *kept;
  }
  ++shape_counts().shaped;
  ShapedRun run = shape_now(text);
  impl_->shaped.keep(text, run);
  return run;
}

Font::ShapeCounts& Font::shape_counts() {
  static ShapeCounts counts;
  return counts;
}

ShapedRun Font::shape_now(std::string_view text) const {
  ShapedRun run;
  // HarfBuzz counts in int; no interface text comes near this, and a cut run is no crash.
  if (text.size() > static_cast<size_t>(INT_MAX / 2)) text = text.substr(0, INT_MAX / 2);
  if (text.empty()) return run;
  std::vector<ShapedGlyph> glyphs = impl_->shape_with(0, text, 0, text.size());

  // Characters the first face lacks are shaped again, a stretch of notdef boxes at a time, with
  // each fallback face in turn; a stretch is replaced when the fallback draws more of it.
  for (int f = 1; f < face_count(); ++f) {
    std::vector<uint32_t> clusters;
    clusters.reserve(glyphs.size());
    for (const ShapedGlyph& g : glyphs) clusters.push_back(g.cluster);
    std::sort(clusters.begin(), clusters.end());
    std::vector<ShapedGlyph> merged;
    merged.reserve(glyphs.size());
    for (size_t i = 0; i < glyphs.size();) {
      if (glyphs[i].id != 0) {
        merged.push_back(glyphs[i++]);
        continue;
      }
      size_t j = i;
      uint32_t lo = glyphs[i].cluster, hi = glyphs[i].cluster;
      while (j < glyphs.size() && glyphs[j].id == 0) {
        lo = std::min(lo, glyphs[j].cluster);
        hi = std::max(hi, glyphs[j].cluster);
        ++j;
      }
      // The stretch ends where the next cluster after its last one starts.
      auto next = std::upper_bound(clusters.begin(), clusters.end(), hi);
      size_t end = next == clusters.end() ? text.size() : *next;
      std::vector<ShapedGlyph> again = impl_->shape_with(f, text, lo, end);
      auto missing = [](const std::vector<ShapedGlyph>& v, size_t from, size_t to) {
        return std::count_if(v.begin() + from, v.begin() + to,
                             [](const ShapedGlyph& g) { return g.id == 0; });
      };
      if (missing(again, 0, again.size()) < missing(glyphs, i, j)) {
        merged.insert(merged.end(), again.begin(), again.end());
      } else {
        merged.insert(merged.end(), glyphs.begin() + i, glyphs.begin() + j);
      }
      i = j;
    }
    glyphs = std::move(merged);
  }
  // What nobody draws is the first face's notdef box.
  for (ShapedGlyph& g : glyphs) {
    if (g.id == 0 && g.face != 0) {
      g.face = 0;
      g.advance = impl_->faces.front().notdef_advance;
      g.offset = {};
    }
    run.advance += g.advance;
  }
  run.glyphs = std::move(glyphs);
  return run;
}

std::optional<GlyphBitmap> Font::rasterize(int face_index, uint32_t glyph, float outline) const {
  if (face_index < 0 || face_index >= face_count()) return std::nullopt;
  FT_Face ft = impl_->faces[face_index].ft;
  if (glyph >= static_cast<uint32_t>(ft->num_glyphs)) return std::nullopt;
  if (FT_Load_Glyph(ft, glyph, kLoadFlags) != 0) return std::nullopt;

  FT_Glyph image = nullptr;
  const FT_Bitmap* bitmap = nullptr;
  GlyphBitmap out;
  if (outline > 0 && std::isfinite(outline)) {
    if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE || FT_Get_Glyph(ft->glyph, &image) != 0)
      return std::nullopt;
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(library(), &stroker) != 0) {
      FT_Done_Glyph(image);
      return std::nullopt;
    }
    float radius = std::min(outline, 256.0f);
    FT_Stroker_Set(stroker, static_cast<FT_Fixed>(std::lround(radius * 64)), FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
    // The outer border alone is a closed path around the glyph: filled, it covers the glyph and
    // the stroke, which is what an outline drawn under the glyph needs.
    bool ok = FT_Glyph_StrokeBorder(&image, stroker, 0, 1) == 0 &&
              FT_Glyph_To_Bitmap(&image, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0;
    FT_Stroker_Done(stroker);
    if (!ok) {
      FT_Done_Glyph(image);
      return std::nullopt;
    }
    auto* bg = reinterpret_cast<FT_BitmapGlyph>(image);
    bitmap = &bg->bitmap;
    out.left = bg->left;
    out.top = bg->top;
  } else {
    if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
    bitmap = &ft->glyph->bitmap;
    out.left = ft->glyph->bitmap_left;
    out.top = ft->glyph->bitmap_top;
  }

  bool usable = bitmap->pixel_mode == FT_PIXEL_MODE_GRAY && bitmap->buffer != nullptr &&
                bitmap->width <= static_cast<unsigned>(kMaxBitmapSide) &&
                bitmap->rows <= static_cast<unsigned>(kMaxBitmapSide);
  if (usable) {
    out.width = static_cast<int>(bitmap->width);
    out.height = static_cast<int>(bitmap->rows);
    out.coverage.resize(static_cast<size_t>(out.width) * out.height);
    int pitch = bitmap->pitch;
    for (int row = 0; row < out.height; ++row) {
      // A negative pitch is an upward flow: the buffer starts with the bottom row.
      const unsigned char* src = pitch >= 0
                                     ? bitmap->buffer + static_cast<ptrdiff_t>(row) * pitch
                                     : bitmap->buffer + static_cast<ptrdiff_t>(out.height - 1 - row) * -pitch;
      std::copy(src, src + out.width, out.coverage.begin() + static_cast<ptrdiff_t>(row) * out.width);
    }
  } else {
    out = GlyphBitmap{};  // no ink (a space), or a format this drawer does not use
  }
  if (image) FT_Done_Glyph(image);
  return out;
}

}  // namespace kiv

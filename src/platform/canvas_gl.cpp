/*
 * Turns canvas items into triangles in one shared vertex and index buffer, with a list of commands
 * that flush issues to GL in order. draw sets up the frame and passes the items of visible layers
 * to add_item, which stores the item's transform and clips in fields and hands its shape to an
 * add_ method; that method appends geometry and then calls command. The built-in shader chooses
 * its formula by a mode carried in the vertices, so boxes, glyphs and pictures can share a draw
 * call. A full glyph atlas makes flush run in the middle of a frame.
 */
#include "platform/canvas_gl.h"

// Has to stand before the include, since it makes the header declare the GL functions themselves
// and not just their pointer types.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/gl_program.h"
#include "platform/log.h"

namespace kiv {

namespace {

constexpr float kPi = 3.14159265358979f;
// Polygons with more points than this are fanned from their first point instead of cut into
// ears (ear clipping is quadratic or worse); icons stay far below it.
constexpr size_t kMaxEarClipPoints = 512;
// add_polygon draws nothing at all for an outline with more points than this.
constexpr size_t kMaxPolygonPoints = 65536;

// The fragment shader repeats these numbers as literals in its v_mode tests, so both have to
// change together. kVertexColor has no test of its own and falls through to the last else, which
// takes the interpolated colour as it is.
enum Mode : int { kVertexColor = 0, kBox = 1, kShadow = 2, kTexture = 3, kGlyph = 4, kArc = 5 };

// One layout serves all modes, and fields a mode does not use stay 0. The shader receives shape,
// radii and border as flat inputs, so every corner of a quad has to carry the same values; quad
// ensures it by copying one prototype. A new field also needs an entry in the attribute table of
// init and an input in the vertex shader.
struct Vertex {
  float pos[2];     // framebuffer pixels, y down
  float local[2];   // the shape's own coordinates, logical pixels
  float uv[2];      // texels (textures, glyphs) or 0 … 1 (own shaders)
  float color[4];   // linear, premultiplied
  float color2[4];  // border colour, linear, premultiplied
  float shape[4];   // box: half size, shadow size; arc: radius, width, half aperture
  float radii[4];   // box: corner radii tl, tr, br, bl; arc: rotation cos, sin
  float border[4];  // box: left, top, right, bottom
  float mode;
};

// Framebuffer pixels with y down become clip coordinates with y up: in a viewport of 200 by 100,
// the point (50, 25) becomes (-0.5, 0.5). The mode arrives as a float, and adding 0.5 before the
// conversion to int guards against a value slightly below the whole number.
const char* kVertexShader = R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_local;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec4 a_color2;
layout(location = 5) in vec4 a_shape;
layout(location = 6) in vec4 a_radii;
layout(location = 7) in vec4 a_border;
layout(location = 8) in float a_mode;
uniform vec2 u_viewport;
out vec2 v_local;
out vec2 v_uv;
out vec4 v_color;
out vec4 v_color2;
flat out vec4 v_shape;
flat out vec4 v_radii;
flat out vec4 v_border;
flat out int v_mode;
void main() {
  v_local = a_local;
  v_uv = a_uv;
  v_color = a_color;
  v_color2 = a_color2;
  v_shape = a_shape;
  v_radii = a_radii;
  v_border = a_border;
  v_mode = int(a_mode + 0.5);
  gl_Position = vec4(a_pos.x / u_viewport.x * 2.0 - 1.0, 1.0 - a_pos.y / u_viewport.y * 2.0, 0.0, 1.0);
}
)";

const char* kFragmentInputs = R"(
in vec2 v_local;
in vec2 v_uv;
in vec4 v_color;
in vec4 v_color2;
flat in vec4 v_shape;
flat in vec4 v_radii;
flat in vec4 v_border;
flat in int v_mode;
uniform vec2 u_viewport;
out vec4 o_color;
// The rounded cut of the item: left, top, right, bottom in framebuffer pixels (y down) and the
// radius; a radius below 0 cuts nothing.
uniform vec4 u_disc;
uniform float u_disc_r;
float disc_cover() {
  if (u_disc_r < 0.0) return 1.0;
  vec2 p = vec2(gl_FragCoord.x, u_viewport.y - gl_FragCoord.y);
  vec2 half_size = max((u_disc.zw - u_disc.xy) * 0.5, vec2(0.0));
  vec2 q = abs(p - (u_disc.xy + u_disc.zw) * 0.5) - half_size + u_disc_r;
  float d = min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0))) - u_disc_r;
  return clamp(0.5 - d, 0.0, 1.0);
}
)";

// Shapes are drawn from their signed distance, negative inside, and divided by px so that edges
// stay about one pixel soft at any scale. For a box the border is the outer shape minus an inner
// one, which shrinks by the border widths and shifts by half the difference of opposite sides:
// with half width 50, left border 10 and right border 0, the inner half width is 45 and its centre
// sits at x = 5. Inner corner radii shrink by the wider of the two borders that meet there.
const char* kBuiltinFragment = R"(
uniform sampler2D u_texture;

// Signed distance to a box of half size b centred at the origin, corner radii r (top-left,
// top-right, bottom-right, bottom-left; y points down).
float sd_round_box(vec2 p, vec2 b, vec4 r) {
  float rad = p.x < 0.0 ? (p.y < 0.0 ? r.x : r.w) : (p.y < 0.0 ? r.y : r.z);
  vec2 q = abs(p) - b + rad;
  return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - rad;
}

void main() {
  // One framebuffer pixel in the shape's units, whatever the scale or rotation.
  float px = max(length(vec2(dFdx(v_local.x), dFdy(v_local.x))), 1e-5);
  if (v_mode == 1) {
    vec2 b = v_shape.xy;
    vec4 bw = v_border;
    float d = sd_round_box(v_local, b, v_radii);
    float outer = clamp(0.5 - d / px, 0.0, 1.0);
    vec2 ib = b - vec2(bw.x + bw.z, bw.y + bw.w) * 0.5;
    vec2 ic = vec2(bw.x - bw.z, bw.y - bw.w) * 0.5;
    vec4 ir = max(v_radii - vec4(max(bw.x, bw.y), max(bw.z, bw.y), max(bw.z, bw.w), max(bw.x, bw.w)), 0.0);
    float inner = 0.0;
    if (ib.x > 0.0 && ib.y > 0.0) inner = clamp(0.5 - sd_round_box(v_local - ic, ib, ir) / px, 0.0, 1.0);
    inner = min(inner, outer);
    o_color = v_color * inner + v_color2 * (outer - inner);
  } else if (v_mode == 2) {
    float d = sd_round_box(v_local, v_shape.xy, v_radii);
    float s = v_shape.z;
    float a = s > 0.0 ? 1.0 - smoothstep(0.0, s, d) : clamp(0.5 - d / px, 0.0, 1.0);
    o_color = v_color * a;
  } else if (v_mode == 3) {
    vec4 t = texture(u_texture, v_uv / vec2(textureSize(u_texture, 0)));
    o_color = vec4(t.rgb * t.a, t.a) * v_color;
  } else if (v_mode == 4) {
    o_color = v_color * texture(u_texture, v_uv / vec2(textureSize(u_texture, 0))).r;
  } else if (v_mode == 5) {
    vec2 p = vec2(v_local.x * v_radii.x - v_local.y * v_radii.y, v_local.x * v_radii.y + v_local.y * v_radii.x);
    float radius = v_shape.x;
    float width = v_shape.y;
    float half_aperture = v_shape.z;
    float len = length(p);
    float d = width > 0.0 ? abs(len - (radius - width * 0.5)) - width * 0.5 : len - radius;
    if (half_aperture < 3.14159) {
      vec2 c = vec2(sin(half_aperture), cos(half_aperture));
      vec2 q = vec2(abs(p.x), p.y);
      float m = length(q - c * clamp(dot(q, c), 0.0, radius + 4.0 * px));
      d = max(d, m * sign(c.y * q.x - c.x * q.y));
    }
    o_color = v_color * clamp(0.5 - d / px, 0.0, 1.0);
  } else {
    o_color = v_color;
  }
  o_color *= disc_cover();
}
)";

// Goes between the shared inputs and an item's own shader text. screen_uv needs no vertical flip,
// because the screen texture keeps the framebuffer's row order. The item's text has to define
// shade(), which kCustomMain calls; since blending expects it, the result should be linear and
// premultiplied.
const char* kCustomPrelude = R"(
uniform sampler2D u_screen;
vec2 screen_uv() { return gl_FragCoord.xy / u_viewport; }
vec3 to_linear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}
)";

const char* kCustomMain = R"(
void main() { o_color = shade() * disc_cover(); }
)";

float to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// sRGB with straight alpha → linear premultiplied.
std::array<float, 4> premultiplied(Color c) {
  // Decoding to linear comes before the multiplication by alpha, as blending happens in linear
  // light: (1, 0.5, 0) at alpha 0.5 becomes about (0.5, 0.107, 0, 0.5). Clamping first keeps the
  // power function within its range.
  float a = std::clamp(c.a, 0.0f, 1.0f);
  return {to_linear(std::clamp(c.r, 0.0f, 1.0f)) * a, to_linear(std::clamp(c.g, 0.0f, 1.0f)) * a,
          to_linear(std::clamp(c.b, 0.0f, 1.0f)) * a, a};
}

// Callers test coordinates with these before building geometry or pixel rectangles. Converting a
// NaN or an infinity to int is undefined, and one such vertex would spoil its whole shape.
bool finite(float v) { return std::isfinite(v); }
bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool finite(const Rect2& r) { return finite(r.x) && finite(r.y) && finite(r.w) && finite(r.h); }

// Half open: x1 and y1 lie just outside, so the width is x1 - x0. An inverted rectangle counts as
// empty too, which lets intersect skip a test for rectangles that do not meet.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const PixelRect&) const = default;
};

// A rounded cut in framebuffer pixels; radius below 0 = none.
struct Disc {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, radius = -1;
  bool operator==(const Disc&) const = default;
};

// One step of flush: either a draw of count indices starting at first, or a copy of the scissor
// rectangle from the framebuffer to the screen texture, for which the other fields mean nothing.
// item points into the canvas given to draw, so commands must not outlive that call; the flush at
// its end clears them.
struct Command {
  enum Kind { draw, copy } kind = draw;
  GLuint program = 0;  // 0: the built-in one
  GLuint texture = 0;
  const CanvasItem* item = nullptr;  // parameters of an own shader
  bool clipped = false;
  PixelRect scissor;  // framebuffer pixels, y down
  Disc disc;
  uint32_t first = 0;
  uint32_t count = 0;
};


// An image as RGBA bytes, or empty when its size, channels and pixels disagree.
std::vector<uint8_t> rgba_of(const Image& image) {
  std::vector<uint8_t> out;
  // The byte count has to match exactly, because the loop below reads width × height × channels
  // bytes with no further check. The product is formed in size_t, so large sides do not overflow
  // an int.
  if (image.width <= 0 || image.height <= 0 || image.width > 16384 || image.height > 16384 ||
      image.channels < 1 || image.channels > 4 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * image.channels) {
    return out;
  }
  size_t n = static_cast<size_t>(image.width) * image.height;
  out.resize(n * 4);
  const uint8_t* p = image.pixels.data();
  for (size_t i = 0; i < n; ++i, p += image.channels) {
    uint8_t* q = &out[i * 4];
    // One channel is grey and two are grey with alpha. Spreading the grey over red, green and blue
    // lets one RGBA texture format and one shader branch serve every image.
    switch (image.channels) {
      case 1:
        q[0] = q[1] = q[2] = p[0], q[3] = 255;
        break;
      case 2:
        q[0] = q[1] = q[2] = p[0], q[3] = p[1];
        break;
      case 3:
        q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255;
        break;
      default:
        std::memcpy(q, p, 4);
    }
  }
  return out;
}

}  // namespace

// Holds both the GL objects, which last as long as the CanvasGl, and the geometry and state of the
// frame being built. The destructor calls GL, so the context has to be current when a CanvasGl is
// destroyed after use.
struct CanvasGl::Impl {
  // Set at the first attempt whatever its outcome, so a built-in shader that fails to build is
  // compiled and logged once, not in every frame.
  bool tried = false;
  bool gles = false;
  GLuint program = 0;
  GLint viewport_loc = -1;
  GLint disc_loc = -1, disc_r_loc = -1;
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLuint atlas_texture = 0;
  GLuint screen_texture = 0;
  int screen_w = 0, screen_h = 0;
  GlyphAtlas atlas;
  Stats stats;

  struct Texture {
    // A weak pointer, so the cache does not keep an image alive. It also tells prune when the GPU
    // copy has lost its owner.
    std::weak_ptr<const Image> image;
    GLuint id = 0;
  };
  std::unordered_map<const Image*, Texture> textures;
  // The same images sampled by the nearest texel (pixelated pictures): a GPU copy of their own.
  std::unordered_map<const Image*, Texture> nearest_textures;
  struct Program {
    std::weak_ptr<const CanvasShader> shader;
    GLuint id = 0;
    GLint viewport_loc = -1;
    GLint disc_loc = -1, disc_r_loc = -1;
  };
  std::unordered_map<const CanvasShader*, Program> programs;
  // Fonts at the screen's density, by the logical font's id and the scale (fonts live for the
  // process, so holding them costs nothing extra).
  std::map<std::pair<uint64_t, float>, std::shared_ptr<Font>> scaled_fonts;

  // The frame being built.
  int width = 0, height = 0;
  // Framebuffer pixels per logical pixel.
  float scale = 1;
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<Command> commands;

  // Ids of 0, kept for broken images and for shaders that did not build, may be passed along here:
  // GL ignores them when deleting.
  ~Impl() {
    for (auto& [key, t] : textures) glDeleteTextures(1, &t.id);
    for (auto& [key, t] : nearest_textures) glDeleteTextures(1, &t.id);
    for (auto& [key, p] : programs) glDeleteProgram(p.id);
    if (atlas_texture) glDeleteTextures(1, &atlas_texture);
    if (screen_texture) glDeleteTextures(1, &screen_texture);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (ibo) glDeleteBuffers(1, &ibo);
    if (vao) glDeleteVertexArrays(1, &vao);
    if (program) glDeleteProgram(program);
  }

  // The version line has to come first in a shader's source, so this text is put in front of every
  // stage. The shader bodies are written to suit both dialects.
  std::string header() const {
    return gles ? "#version 300 es\nprecision highp float;\nprecision highp int;\n" : "#version 330 core\n";
  }

  bool init() {
    if (tried) return program != 0;
    tried = true;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // GLES contexts begin their version string with these words. The flag picks the shader header
    // here and decides in draw whether sRGB encoding has to be switched on.
    gles = version && std::strncmp(version, "OpenGL ES", 9) == 0;
    std::string error;
    program = gl_link_program(header() + kVertexShader, header() + kFragmentInputs + kBuiltinFragment, error,
                              GlProgramKind::draw);
    if (!program) {
      log::warning("canvas: the drawing shader does not build: " + error);
      return false;
    }
    viewport_loc = glGetUniformLocation(program, "u_viewport");
    disc_loc = glGetUniformLocation(program, "u_disc");
    disc_r_loc = glGetUniformLocation(program, "u_disc_r");
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_texture"), 0);

    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glGenBuffers(1, &ibo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    struct Attr {
      GLint size;
      size_t offset;
    };
    const Attr attrs[] = {
        {2, offsetof(Vertex, pos)},   {2, offsetof(Vertex, local)},  {2, offsetof(Vertex, uv)},
        {4, offsetof(Vertex, color)}, {4, offsetof(Vertex, color2)}, {4, offsetof(Vertex, shape)},
        {4, offsetof(Vertex, radii)}, {4, offsetof(Vertex, border)}, {1, offsetof(Vertex, mode)}};
    // The position in the table is the attribute's location, so the order has to follow the layout
    // numbers in the vertex shader. Each pointer also records the buffer bound at this moment,
    // which is why vbo is bound beforehand.
    for (GLuint i = 0; i < std::size(attrs); ++i) {
      glEnableVertexAttribArray(i);
      glVertexAttribPointer(i, attrs[i].size, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                            reinterpret_cast<const void*>(attrs[i].offset));
    }
    glBindVertexArray(0);

    glGenTextures(1, &atlas_texture);
    glBindTexture(GL_TEXTURE_2D, atlas_texture);
    // GL's default filter for shrinking wants mipmaps, and none are made here; without this
    // setting the texture would be incomplete and unusable. Its storage comes later, from
    // upload_atlas.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
  }

  // ---- GPU resources of items ----

  GLuint texture_of(const std::shared_ptr<const Image>& image, bool nearest = false) {
    if (!image) return 0;
    // From here on the name means the map picked by the filter and hides the member of the same
    // name.
    auto& textures = nearest ? nearest_textures : this->textures;
    auto it = textures.find(image.get());
    if (it != textures.end()) {
      // The address may belong to a new image once the old one is gone.
      if (it->second.image.lock() == image) return it->second.id;
      glDeleteTextures(1, &it->second.id);
      textures.erase(it);
    }
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    std::vector<uint8_t> rgba = rgba_of(*image);
    GLuint id = 0;
    if (!rgba.empty()) {
      glGenTextures(1, &id);
      glBindTexture(GL_TEXTURE_2D, id);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      // With an sRGB format, sampling returns linear colour. Alpha is stored straight, so the
      // texture branch of the shader multiplies the colour by it.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, image->width, image->height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, rgba.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // A broken image is remembered as id 0, so it is neither retried nor drawn.
    textures[image.get()] = Texture{image, id};
    return id;
  }

  GLuint program_of(const std::shared_ptr<const CanvasShader>& shader) {
    // Cached in the manner of texture_of: a build that fails is remembered as id 0, so it is
    // logged once and add_rect skips the item. The shader pointer must not be null, as it is
    // dereferenced below.
    auto it = programs.find(shader.get());
    if (it != programs.end()) {
      if (it->second.shader.lock() == shader) return it->second.id;
      glDeleteProgram(it->second.id);
      programs.erase(it);
    }
    std::string error;
    // The #line directive makes error messages count from the first line of the item's own text
    // instead of from the header joined in front of it.
    GLuint id = gl_link_program(
        header() + kVertexShader,
        header() + kFragmentInputs + kCustomPrelude + "#line 1\n" + shader->fragment + kCustomMain, error,
        GlProgramKind::draw);
    Program p{shader, id, -1};
    if (id) {
      p.viewport_loc = glGetUniformLocation(id, "u_viewport");
      p.disc_loc = glGetUniformLocation(id, "u_disc");
      p.disc_r_loc = glGetUniformLocation(id, "u_disc_r");
      glUseProgram(id);
      // The screen copy is read from texture unit 1. Other samplers an item's shader declares keep
      // GL's default of unit 0, where flush binds the item's texture.
      glUniform1i(glGetUniformLocation(id, "u_screen"), 1);
    } else {
      log::warning("canvas: an item's shader does not build: " + error);
    }
    programs[shader.get()] = p;
    return id;
  }

  // Drops GPU copies whose images or shaders are gone.
  void prune() {
    // draw calls this before it adds items, while the command list is empty, so no queued command
    // can refer to an id deleted here.
    for (auto* map : {&textures, &nearest_textures})
      for (auto it = map->begin(); it != map->end();) {
        if (it->second.image.expired()) {
          glDeleteTextures(1, &it->second.id);
          it = map->erase(it);
        } else {
          ++it;
        }
      }
    for (auto it = programs.begin(); it != programs.end();) {
      if (it->second.shader.expired()) {
        glDeleteProgram(it->second.id);
        it = programs.erase(it);
      } else {
        ++it;
      }
    }
  }

  // ---- building ----

  // The current item's state.
  const CanvasItem* item = nullptr;
  Transform2D xf;
  bool clipped = false;
  PixelRect scissor;
  Disc disc;

  // Applies the item's transform first and the screen scale second: with a shift of (10, 0) and
  // scale 2, the point (5, 5) lands on (30, 10).
  Vec2 device(Vec2 p) const { return xf.xform(p) * scale; }

  void command(GLuint texture, uint32_t first, GLuint program_id = 0) {
    // Callers append their indices first and then call this with the position where they began.
    // The range joins the last command when both use the built-in program, have equal clips, lie
    // next to each other and agree on the texture. Texture 0 agrees with any other, because the
    // modes that pass it do not sample: a box, a run of glyphs and another box become one draw
    // call. An item with its own shader gets a command to itself, since its parameters are set per
    // command.
    if (!commands.empty() && program_id == 0) {
      Command& last = commands.back();
      bool same_clip = last.clipped == clipped && (!clipped || last.scissor == scissor) && last.disc == disc;
      bool textures_agree = last.texture == texture || last.texture == 0 || texture == 0;
      if (last.kind == Command::draw && last.program == 0 && same_clip && textures_agree &&
          last.first + last.count == first) {
        last.count = static_cast<uint32_t>(indices.size()) - last.first;
        if (texture) last.texture = texture;
        return;
      }
    }
    Command c;
    c.program = program_id;
    c.texture = texture;
    c.item = program_id ? item : nullptr;
    c.clipped = clipped;
    c.scissor = scissor;
    c.disc = disc;
    c.first = first;
    c.count = static_cast<uint32_t>(indices.size()) - first;
    commands.push_back(c);
  }

  // A quad whose corners (top-left, top-right, bottom-right, bottom-left) are given in
  // framebuffer pixels, with the shape's own coordinates and texels at each corner.
  void quad(const Vertex& proto, const Vec2 (&pos)[4], const Vec2 (&local)[4], const Vec2 (&uv)[4]) {
    uint32_t base = static_cast<uint32_t>(vertices.size());
    for (int i = 0; i < 4; ++i) {
      Vertex v = proto;
      v.pos[0] = pos[i].x;
      v.pos[1] = pos[i].y;
      v.local[0] = local[i].x;
      v.local[1] = local[i].y;
      v.uv[0] = uv[i].x;
      v.uv[1] = uv[i].y;
      vertices.push_back(v);
    }
    // Two triangles that share the diagonal from top left to bottom right. draw turns face culling
    // off, so a mirroring transform, which reverses their winding, still shows them.
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
  }

  // A quad over rect in the item's coordinates; local is the position relative to origin.
  void rect_quad(const Vertex& proto, const Rect2& r, Vec2 origin, const Rect2& uv = {}) {
    // Corners are transformed, but local keeps the item's untransformed units, so the shader
    // measures distances in the shape's own space even when it is rotated. Boxes and arcs pass
    // their centre as origin, because their distance formulas expect the shape around (0, 0).
    Vec2 corners[4] = {r.position(), {r.x + r.w, r.y}, r.end(), {r.x, r.y + r.h}};
    Vec2 pos[4], local[4];
    for (int i = 0; i < 4; ++i) {
      pos[i] = device(corners[i]);
      local[i] = corners[i] - origin;
    }
    Vec2 uvs[4] = {uv.position(), {uv.x + uv.w, uv.y}, uv.end(), {uv.x, uv.y + uv.h}};
    quad(proto, pos, local, uvs);
  }

  // Zeroes everything first, then sets colour and mode. quad later fills in position, local
  // coordinates and texels for each corner.
  static Vertex proto(Mode mode, Color color) {
    Vertex v{};
    auto c = premultiplied(color);
    std::copy(c.begin(), c.end(), v.color);
    v.mode = static_cast<float>(mode);
    return v;
  }

  // Antialiasing needs a pixel of room around a shape's edge.
  float aa_margin() const { return std::max(1.0f, 1.0f / scale); }

  void add_rect(const CanvasItem::Rect& r) {
    if (!finite(r.rect) || !r.rect.has_area()) return;
    Color color = r.color * item->modulate;
    // An own shader comes before the test for a transparent colour, because it may paint something
    // visible whatever the item's colour is. Its uv runs from 0 to 1 over the rectangle.
    if (item->shader) {
      GLuint id = program_of(item->shader);
      if (!id) return;
      uint32_t first = static_cast<uint32_t>(indices.size());
      rect_quad(proto(kVertexColor, color), r.rect, r.rect.position(), Rect2{0, 0, 1, 1});
      command(texture_of(item->shader_texture), first, id);
      return;
    }
    if (color.a <= 0) return;
    CanvasItem::Box box{r.rect, StyleBox{}};
    // Takes the unmodulated colour, since add_box multiplies by the item's modulate itself;
    // passing the product would apply it twice.
    box.style.fill = r.color;
    add_box(box);
  }

  void add_box(const CanvasItem::Box& b) {
    const StyleBox& s = b.style;
    Rect2 r = b.rect.grown(s.expand.left, s.expand.top, s.expand.right, s.expand.bottom);
    if (!finite(r) || !r.has_area()) return;
    Vec2 half = r.size() / 2;
    Vec2 center = r.position() + half;
    // Half the shorter side is the largest radius at which neighbouring corners do not overlap: a
    // box of 100 by 20 with radius 30 gets 10. Radii that are not finite become 0.
    float limit = std::min(half.x, half.y);
    auto radius = [&](float v) { return finite(v) ? std::clamp(v, 0.0f, limit) : 0.0f; };
    float radii[4] = {radius(s.radius.top_left), radius(s.radius.top_right), radius(s.radius.bottom_right),
                      radius(s.radius.bottom_left)};
    auto width = [](float v) { return finite(v) ? std::max(v, 0.0f) : 0.0f; };
    float border[4] = {width(s.border.left), width(s.border.top), width(s.border.right),
                       width(s.border.bottom)};
    bool has_border =
        s.border_color.a > 0 && (border[0] > 0 || border[1] > 0 || border[2] > 0 || border[3] > 0);
    float m = aa_margin();
    uint32_t first = static_cast<uint32_t>(indices.size());

    Color shadow = s.shadow_color * item->modulate;
    float shadow_size = width(s.shadow_size);
    // A shadow with neither size nor offset would lie exactly under the box, so it is left out.
    if (shadow.a > 0 && finite(s.shadow_offset) && (shadow_size > 0 || s.shadow_offset != Vec2{})) {
      Vertex v = proto(kShadow, shadow);
      v.shape[0] = half.x;
      v.shape[1] = half.y;
      v.shape[2] = shadow_size;
      std::copy(radii, radii + 4, v.radii);
      Rect2 under{r.position() + s.shadow_offset, r.size()};
      // The shader fades the shadow to nothing at shadow_size from the shape's edge, so the quad
      // has to reach that far plus the soft pixel; a smaller one would cut the fade off.
      rect_quad(v, under.grown(shadow_size + m), center + s.shadow_offset);
    }
    Color fill = s.fill * item->modulate;
    if (fill.a > 0 || has_border) {
      Vertex v = proto(kBox, fill);
      auto c2 = premultiplied(has_border ? s.border_color * item->modulate : Color{0, 0, 0, 0});
      // Without a border, the second colour is transparent and the widths stay 0. The inner shape
      // then equals the outer one and the fill reaches the edge.
      std::copy(c2.begin(), c2.end(), v.color2);
      v.shape[0] = half.x;
      v.shape[1] = half.y;
      std::copy(radii, radii + 4, v.radii);
      if (has_border) std::copy(border, border + 4, v.border);
      rect_quad(v, r.grown(m), center);
    }
    if (indices.size() > first) command(0, first);
  }

  void add_nine_slice(const CanvasItem::NineSlice& n) {
    if (!finite(n.rect) || !n.rect.has_area() || !n.texture) return;
    GLuint tex = texture_of(n.texture);
    if (!tex) return;
    // The source is in texels; one without area, or with values that are not finite, stands for
    // the whole texture.
    Rect2 src = n.source.has_area() && finite(n.source) ? n.source
                                                        : Rect2{0, 0, static_cast<float>(n.texture->width),
                                                                static_cast<float>(n.texture->height)};
    auto margin = [](float v) { return finite(v) ? std::max(v, 0.0f) : 0.0f; };
    float ml = margin(n.margins.left), mt = margin(n.margins.top), mr = margin(n.margins.right),
          mb = margin(n.margins.bottom);
    // Margins wider than the source or the box shrink in proportion, so corners never overlap.
    auto fit = [](float& a, float& b, float room) {
      if (a + b > room && a + b > 0) {
        float k = room / (a + b);
        a *= k;
        b *= k;
      }
    };
    // The margins are fitted twice, to the source and then to the box. Margins of 30 and 30 on a
    // source 40 wide become 20 and 20 texels; on a box 20 wide these are drawn 10 and 10 wide. The
    // corners still show all 20 texels, squeezed, instead of being cropped.
    float sl = ml, sr = mr, st = mt, sb = mb;
    fit(sl, sr, src.w);
    fit(st, sb, src.h);
    float dl = sl, dr = sr, dt = st, db = sb;
    fit(dl, dr, n.rect.w);
    fit(dt, db, n.rect.h);
    const Rect2& d = n.rect;
    // Four edges along each axis bound three bands, and cell (row, col) lies between edge col and
    // col + 1 across and row and row + 1 down. The box and the source use the same numbering, so
    // each cell samples its counterpart.
    float dx[4] = {d.x, d.x + dl, d.x + d.w - dr, d.x + d.w};
    float dy[4] = {d.y, d.y + dt, d.y + d.h - db, d.y + d.h};
    float sx[4] = {src.x, src.x + sl, src.x + src.w - sr, src.x + src.w};
    float sy[4] = {src.y, src.y + st, src.y + src.h - sb, src.y + src.h};
    Vertex v = proto(kTexture, n.modulate * item->modulate);
    uint32_t first = static_cast<uint32_t>(indices.size());
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        if (row == 1 && col == 1 && !n.draw_center) continue;
        Rect2 part{dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]};
        if (!part.has_area()) continue;
        Rect2 uv{sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]};
        rect_quad(v, part, part.position(), uv);
      }
    }
    if (indices.size() > first) command(tex, first);
  }

  void add_texture(const CanvasItem::TexturedQuad& q) {
    if (!finite(q.rect) || !q.rect.has_area() || !q.texture) return;
    GLuint tex = texture_of(q.texture, q.nearest);
    if (!tex) return;
    Rect2 src = q.source.has_area() && finite(q.source) ? q.source
                                                        : Rect2{0, 0, static_cast<float>(q.texture->width),
                                                                static_cast<float>(q.texture->height)};
    uint32_t first = static_cast<uint32_t>(indices.size());
    rect_quad(proto(kTexture, q.modulate * item->modulate), q.rect, q.rect.position(), src);
    command(tex, first);
  }

  void add_arc(const CanvasItem::Arc& a) {
    if (!finite(a.center) || !finite(a.radius) || !finite(a.width) || !finite(a.from) || !finite(a.to))
      return;
    if (a.radius <= 0) return;
    Color color = a.color * item->modulate;
    if (color.a <= 0) return;
    // The order of from and to does not matter. A span of a full turn or more becomes π, which is
    // above the shader's limit of 3.14159 and so skips the sector test; otherwise a seam would
    // show where the two ends meet.
    float span = std::abs(a.to - a.from);
    if (span <= 0) return;
    float half_aperture = span >= 2 * kPi ? kPi : span / 2;
    // Turn the arc's middle direction onto +y, where the shader's sector is centred.
    float turn = kPi / 2 - (a.from + a.to) / 2;
    Vertex v = proto(kArc, color);
    v.shape[0] = a.radius;
    // The ring lies inside the radius: radius 10 and width 4 cover distances 6 to 10 from the
    // centre. A width of 0 makes the shader fill the whole sector.
    v.shape[1] = std::clamp(a.width, 0.0f, a.radius);
    v.shape[2] = half_aperture;
    // The shader rotates by this angle. An arc from 0 to π/2 has its middle at π/4, so turn is π/4
    // and brings the middle to π/2, which is +y; the half aperture is π/4 as well.
    v.radii[0] = std::cos(turn);
    v.radii[1] = std::sin(turn);
    float reach = a.radius + aa_margin();
    uint32_t first = static_cast<uint32_t>(indices.size());
    rect_quad(v, Rect2{a.center - Vec2{reach, reach}, Vec2{2 * reach, 2 * reach}}, a.center);
    command(0, first);
  }

  void add_polygon(const CanvasItem::Polygon& poly) {
    Color color = poly.color * item->modulate;
    if (color.a <= 0 || poly.points.size() < 3 || poly.points.size() > kMaxPolygonPoints) return;
    std::vector<Vec2> p;
    p.reserve(poly.points.size());
    for (Vec2 q : poly.points) {
      if (!finite(q)) return;
      // Points move to framebuffer pixels at once, so that the half pixel used for the soft edge
      // is a real pixel under any transform. Points that nearly coincide are dropped because an
      // edge without length has no normal.
      Vec2 d = device(q);
      if (p.empty() || (d - p.back()).length() > 1e-4f) p.push_back(d);
    }
    while (p.size() > 1 && (p.front() - p.back()).length() <= 1e-4f) p.pop_back();
    size_t n = p.size();
    if (n < 3) return;
    // Sums to twice the signed area. The square (0, 0), (1, 0), (1, 1), (0, 1) gives 2; an outline
    // running the other way gives a negative sum and is reversed, since both the outward normals
    // below and the convexity test in triangulate rely on the positive direction.
    float area = 0;
    for (size_t i = 0; i < n; ++i) area += p[i].cross(p[(i + 1) % n]);
    if (std::abs(area) < 1e-6f) return;
    if (area < 0) std::reverse(p.begin(), p.end());

    // Each vertex moves half a pixel in and out along its miter; the band between is the
    // antialiased edge and the inner outline is filled.
    std::vector<Vec2> inner(n), outer(n);
    for (size_t i = 0; i < n; ++i) {
      Vec2 a = p[(i + n - 1) % n], b = p[i], c = p[(i + 1) % n];
      Vec2 e0 = (b - a).normalized(), e1 = (c - b).normalized();
      Vec2 n0{e0.y, -e0.x}, n1{e1.y, -e1.x};
      Vec2 miter = (n0 + n1).normalized();
      // Moving the edges by half a pixel takes 0.5 / cosine along the miter, about 0.71 at a right
      // angle. At very sharp corners that length grows without bound, so below a cosine of 0.25,
      // where it would pass 2 pixels, the vertex follows the normal of the next edge instead.
      float cosine = miter.dot(n0);
      if (miter == Vec2{} || cosine < 0.25f) {
        miter = n1;
        cosine = 1;
      }
      Vec2 offset = miter * (0.5f / cosine);
      inner[i] = b - offset;
      outer[i] = b + offset;
    }
    auto c = premultiplied(color);
    auto vertex = [&](Vec2 pos, bool solid) {
      Vertex v{};
      v.pos[0] = pos.x;
      v.pos[1] = pos.y;
      // Outer vertices are fully transparent, so interpolation across the band fades the colour
      // out. No shader distance is needed, which is why polygons use the plain colour mode.
      for (int k = 0; k < 4; ++k) v.color[k] = solid ? c[k] : 0;
      v.mode = kVertexColor;
      vertices.push_back(v);
    };
    uint32_t first = static_cast<uint32_t>(indices.size());
    // The n inner vertices come first and the n outer ones after them: inner i is base + i and
    // outer i is base + n + i. The indices from triangulate refer to p, and they fit the inner
    // outline because it keeps the same order.
    uint32_t base = static_cast<uint32_t>(vertices.size());
    for (size_t i = 0; i < n; ++i) vertex(inner[i], true);
    for (size_t i = 0; i < n; ++i) vertex(outer[i], false);
    for (const auto& [i, j, k] : triangulate(p)) {
      indices.push_back(base + i);
      indices.push_back(base + j);
      indices.push_back(base + k);
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t j = static_cast<uint32_t>((i + 1) % n);
      uint32_t in_i = base + i, in_j = base + j, out_i = base + static_cast<uint32_t>(n) + i,
               out_j = base + static_cast<uint32_t>(n) + j;
      for (uint32_t x : {in_i, in_j, out_j, in_i, out_j, out_i}) indices.push_back(x);
    }
    command(0, first);
  }

  // Ear clipping of a polygon with positive area; falls back to a fan when no ear is found
  // (a self-crossing outline) or the polygon is large.
  static std::vector<std::array<uint32_t, 3>> triangulate(const std::vector<Vec2>& p) {
    // Cuts off one convex corner at a time, provided no other remaining point lies in its
    // triangle, until three points are left for the closing fan. Five points give two ears and one
    // last triangle. If no ear turns up, that same fan covers whatever remains.
    std::vector<std::array<uint32_t, 3>> out;
    std::vector<uint32_t> left(p.size());
    for (uint32_t i = 0; i < left.size(); ++i) left[i] = i;
    auto fan = [&] {
      for (size_t i = 1; i + 1 < left.size(); ++i) out.push_back({left[0], left[i], left[i + 1]});
    };
    if (p.size() > kMaxEarClipPoints) {
      fan();
      return out;
    }
    auto inside = [](Vec2 q, Vec2 a, Vec2 b, Vec2 c) {
      // Valid for triangles in the positive direction. Points on an edge count as inside, so a
      // corner touched by another part of the outline is not cut.
      return (b - a).cross(q - a) >= 0 && (c - b).cross(q - b) >= 0 && (a - c).cross(q - c) >= 0;
    };
    while (left.size() > 3) {
      bool cut = false;
      size_t m = left.size();
      for (size_t i = 0; i < m && !cut; ++i) {
        uint32_t ia = left[(i + m - 1) % m], ib = left[i], ic = left[(i + 1) % m];
        Vec2 a = p[ia], b = p[ib], c = p[ic];
        if ((b - a).cross(c - b) <= 0) continue;  // reflex
        bool ear = true;
        for (uint32_t k : left) {
          if (k != ia && k != ib && k != ic && inside(p[k], a, b, c)) {
            ear = false;
            break;
          }
        }
        if (!ear) continue;
        out.push_back({ia, ib, ic});
        left.erase(left.begin() + static_cast<ptrdiff_t>(i));
        cut = true;
      }
      if (!cut) break;
    }
    fan();
    return out;
  }

  const GlyphAtlas::Entry* glyph_entry(const Font& font, const CanvasItem::Glyph& g, float outline) {
    // The outline is part of the key in steps of 1/64 pixel, so 1.5 becomes 96, and widths that
    // round to the same step share one bitmap. The clamp keeps the number within 16 bits.
    GlyphAtlas::Key key{font.id(), g.id, g.face,
                        static_cast<uint16_t>(std::clamp(std::lround(outline * 64), 0L, 65535L))};
    if (const GlyphAtlas::Entry* e = atlas.find(key)) return e;
    std::optional<GlyphBitmap> bitmap = font.rasterize(g.face, g.id, outline);
    if (!bitmap) return nullptr;
    if (const GlyphAtlas::Entry* e = atlas.add(key, *bitmap)) return e;
    // Separates a bitmap that the atlas cannot take even when empty from one that merely met a
    // full atlas. Without the test, every oversized glyph would flush the frame and throw away all
    // the others.
    if (!atlas.could_hold(bitmap->width, bitmap->height)) return nullptr;
    // Full: draw what refers to the atlas as it is, then start it afresh.
    flush();
    atlas.clear();
    return atlas.add(key, *bitmap);
  }

  void add_text(const CanvasItem::Text& t) {
    if (!t.font || t.glyphs.empty() || !finite(t.origin)) return;
    std::shared_ptr<Font> font = t.font;
    // The oversampled size in steps of 1/64 pixel, within what a glyph bitmap can sensibly be.
    float over = std::isfinite(t.oversampling) && t.oversampling > 0
                     ? std::clamp(t.oversampling, 1.0f / 64, 64.0f)
                     : 1;
    // Rounding the oversampled size lets nearly equal factors share one font: size 10 at 1.33
    // gives 851/64 = 13.296875, and the factor becomes 1.3296875. The factor is recomputed from
    // the rounded size so that shrinking the quads later undoes exactly what was applied.
    if (over != 1) {
      const float em = t.font->style().size;
      const float sized = std::max(std::round(em * over * 64), 1.0f) / 64;
      over = em > 0 ? sized / em : 1;
    }
    const float raster = scale * over;
    if (raster != 1) {
      // Sizes that many runs do not share (animated text) would pile up fonts: start afresh.
      if (scaled_fonts.size() > 512) scaled_fonts.clear();
      std::shared_ptr<Font>& sized = scaled_fonts[{t.font->id(), raster}];
      if (!sized) sized = t.font->resized(t.font->style().size * raster);
      font = sized;
    }
    if (!font) return;
    const float shrink = 1 / over;  // bitmap pixels → the run's own units, before the transform
    const TextPaint& paint = t.paint;
    auto pass = [&](Color color, float outline, Vec2 shift) {
      color = color * item->modulate;
      if (color.a <= 0 || !finite(outline) || !finite(shift)) return;
      Vertex v = proto(kGlyph, color);
      for (const CanvasItem::Glyph& g : t.glyphs) {
        // The outline is given in the run's units, so it is multiplied by raster to reach the
        // pixels of the enlarged bitmap. A glyph without width, such as a space, draws nothing.
        const GlyphAtlas::Entry* e = glyph_entry(*font, g, std::max(outline, 0.0f) * raster);
        if (!e || e->width == 0) continue;
        Vec2 pen = t.origin + g.pen + shift;
        Vec2 pos[4];
        // Offsets from the pen to the bitmap's corners. top counts upwards while y runs down,
        // hence the minus: with top 8 and height 10 the quad spans y from -8 to 2. They are
        // framebuffer pixels already once shrunk, so they are added after device() and not scaled
        // again.
        Vec2 offs[4] = {{float(e->left), float(-e->top)},
                        {float(e->left + e->width), float(-e->top)},
                        {float(e->left + e->width), float(e->height - e->top)},
                        {float(e->left), float(e->height - e->top)}};
        if (over != 1)
          for (Vec2& o : offs) o = o * shrink;
        // Applies when the transform neither rotates nor shears. The nudge is added in framebuffer
        // pixels before rounding down, so it decides where the position tips to the next pixel:
        // 10.6 goes to 10 with a nudge of 0 and to 11 with 0.5.
        if (t.nudge && xf.b == 0 && xf.c == 0) {
          Vec2 d = device(pen) + *t.nudge;
          Vec2 snapped{std::floor(d.x), std::floor(d.y)};
          for (int i = 0; i < 4; ++i) pos[i] = snapped + xf.basis_xform(offs[i]);
        } else if (xf.is_translation()) {
          // Whole pixels keep glyphs as sharp as they were rasterised.
          Vec2 d = device(pen);
          Vec2 snapped{std::round(d.x), std::round(d.y)};
          for (int i = 0; i < 4; ++i) pos[i] = snapped + offs[i];
        } else {
          // Under any other transform the pen keeps its fraction. Rounding each glyph separately
          // would make the letters of a turning or growing text jump against each other.
          Vec2 d = device(pen);
          for (int i = 0; i < 4; ++i) pos[i] = d + xf.basis_xform(offs[i]);
        }
        Vec2 local[4] = {};
        Vec2 uv[4] = {{float(e->x), float(e->y)},
                      {float(e->x + e->width), float(e->y)},
                      {float(e->x + e->width), float(e->y + e->height)},
                      {float(e->x), float(e->y + e->height)}};
        // Has to be read after glyph_entry, which may flush and so empty the index buffer; a
        // position taken earlier would then point past its end. For the same reason each glyph
        // calls command at once, because a flush discards indices that no command covers.
        // Neighbouring glyphs still merge into one draw.
        uint32_t first = static_cast<uint32_t>(indices.size());
        quad(v, pos, local, uv);
        command(atlas_texture, first);
        ++stats.glyphs;
      }
    };
    // Each pass runs over the whole text before the next starts: shadow, outline, then fill. This
    // keeps the outline of one letter from covering the fill of the letter before it.
    if (paint.shadow_color.a > 0) pass(paint.shadow_color, paint.shadow_outline, paint.shadow_offset);
    if (paint.outline > 0 && paint.outline_color.a > 0) pass(paint.outline_color, paint.outline, {});
    pass(paint.color, 0, {});
  }

  void add_screen_copy(const CanvasItem::ScreenCopy& s) {
    if (!finite(s.rect)) return;
    Rect2 r = xf.xform_bounds(s.rect);
    // Rounds outwards so that pixels touched in part are copied too.
    PixelRect px{static_cast<int>(std::floor(r.x * scale)), static_cast<int>(std::floor(r.y * scale)),
                 static_cast<int>(std::ceil((r.x + r.w) * scale)),
                 static_cast<int>(std::ceil((r.y + r.h) * scale))};
    px = intersect(px, clipped ? scissor : PixelRect{0, 0, width, height});
    if (px.empty()) return;
    // The copy picks up what earlier commands drew, as flush works in order. It also keeps later
    // shapes from joining a draw in front of it, which would let them appear in the copy. The
    // rounded cut plays no part here.
    Command c;
    c.kind = Command::copy;
    c.scissor = px;
    commands.push_back(c);
  }

  PixelRect intersect(PixelRect a, PixelRect b) const {
    // Rectangles that do not meet come out inverted: 0 to 10 and 20 to 30 give x0 = 20 and x1 =
    // 10, which empty() reports.
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  }

  void add_item(const CanvasItem& it) {
    // These fields are what the add_ methods and command read, so they have to be set before the
    // shape is visited. An early return may leave some of them from the previous item; that does
    // no harm, as the next item sets what it needs.
    item = &it;
    xf = it.transform;
    clipped = it.clip.has_value();
    if (clipped) {
      const Rect2& c = *it.clip;
      if (!finite(c) || !c.has_area()) return;
      // The clip is in canvas coordinates: the scale applies to it but the item's transform does
      // not. Edges are rounded instead of sizes, so clips that share an edge also meet on the same
      // pixel: at scale 1.5, a clip from 1 to 3 covers pixels 2 to 5.
      scissor = intersect(
          PixelRect{static_cast<int>(std::lround(c.x * scale)), static_cast<int>(std::lround(c.y * scale)),
                    static_cast<int>(std::lround((c.x + c.w) * scale)),
                    static_cast<int>(std::lround((c.y + c.h) * scale))},
          PixelRect{0, 0, width, height});
      if (scissor.empty()) return;
    }
    disc = Disc{};
    if (it.round_clip) {
      const Rect2& d = it.round_clip->rect;
      if (!finite(d) || !d.has_area()) return;
      float r = finite(it.round_clip->radius) ? it.round_clip->radius : 0;
      // The clamp turns a negative radius into 0, a cut with square corners; without it, the
      // shader would take the negative value as no cut. The upper bound of half the shorter side
      // makes a square into a circle.
      disc = {d.x * scale, d.y * scale, (d.x + d.w) * scale, (d.y + d.h) * scale,
              std::clamp(r * scale, 0.0f, std::min(d.w, d.h) * scale / 2)};
    }
    std::visit(
        [&](const auto& shape) {
          using T = std::decay_t<decltype(shape)>;
          if constexpr (std::is_same_v<T, CanvasItem::Rect>) add_rect(shape);
          if constexpr (std::is_same_v<T, CanvasItem::Box>) add_box(shape);
          if constexpr (std::is_same_v<T, CanvasItem::NineSlice>) add_nine_slice(shape);
          if constexpr (std::is_same_v<T, CanvasItem::Polygon>) add_polygon(shape);
          if constexpr (std::is_same_v<T, CanvasItem::Arc>) add_arc(shape);
          if constexpr (std::is_same_v<T, CanvasItem::TexturedQuad>) add_texture(shape);
          if constexpr (std::is_same_v<T, CanvasItem::Text>) add_text(shape);
          if constexpr (std::is_same_v<T, CanvasItem::ScreenCopy>) add_screen_copy(shape);
        },
        it.shape);
  }

  // ---- issuing ----

  void upload_atlas() {
    glBindTexture(GL_TEXTURE_2D, atlas_texture);
    // Atlas rows hold one byte per pixel, so GL's default alignment of 4 would misread rows whose
    // width is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A changed size needs new storage and all the pixels; otherwise the range of changed rows is
    // enough, with second being the row after the last one.
    if (atlas.resized()) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.width(), atlas.height(), 0, GL_RED, GL_UNSIGNED_BYTE,
                   atlas.pixels().data());
    } else if (auto rows = atlas.dirty_rows()) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, rows->first, atlas.width(), rows->second - rows->first, GL_RED,
                      GL_UNSIGNED_BYTE,
                      atlas.pixels().data() + static_cast<size_t>(rows->first) * atlas.width());
    }
    atlas.mark_clean();
  }

  void ensure_screen_texture() {
    // The texture is as large as the framebuffer, so a copied pixel keeps its position. Binding it
    // here touches the active unit, which flush sets again before drawing.
    if (screen_texture && screen_w == width && screen_h == height) return;
    if (!screen_texture) glGenTextures(1, &screen_texture);
    glBindTexture(GL_TEXTURE_2D, screen_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    screen_w = width;
    screen_h = height;
  }

  void set_params(GLuint id, const CanvasItem& it) {
    // Shared parameters are set last, so they win over the item's own where the names are equal.
    // Uniforms stay with the program: a parameter that an item leaves out keeps the value set
    // before it.
    set_params(id, it.params);
    if (it.shared_params) set_params(id, *it.shared_params);
  }

  void set_params(GLuint id, const std::map<std::string, CanvasParam>& params) {
    for (const auto& [name, value] : params) {
      GLint loc = glGetUniformLocation(id, name.c_str());
      // Names that the shader does not use have no location and are skipped.
      if (loc < 0) continue;
      if (const float* f = std::get_if<float>(&value)) glUniform1f(loc, *f);
      if (const Vec2* v = std::get_if<Vec2>(&value)) glUniform2f(loc, v->x, v->y);
      // Colours go out as stored, neither decoded nor premultiplied. The prelude offers to_linear
      // so that a shader can convert them itself.
      if (const Color* c = std::get_if<Color>(&value)) glUniform4f(loc, c->r, c->g, c->b, c->a);
    }
  }

  void flush() {
    if (commands.empty()) {
      vertices.clear();
      indices.clear();
      return;
    }
    // Comes before any draw, because queued glyph quads may refer to bitmaps added to the atlas
    // since the last upload.
    upload_atlas();
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
                 indices.data(), GL_STREAM_DRAW);
    GLuint current = 0;
    for (const Command& c : commands) {
      if (c.kind == Command::copy) {
        ensure_screen_texture();
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, screen_texture);
        // GL counts rows from the bottom; the texture keeps the framebuffer's own layout, so
        // gl_FragCoord / viewport finds a pixel's copy.
        int y = height - c.scissor.y1;
        // Reads from the framebuffer bound for reading, so that has to be the one being drawn to.
        // With a height of 100 and a scissor from y 10 to 30, y is 70 and the copy covers GL rows
        // 70 to 89.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, c.scissor.x0, y, c.scissor.x0, y, c.scissor.x1 - c.scissor.x0,
                            c.scissor.y1 - c.scissor.y0);
        glActiveTexture(GL_TEXTURE0);
        ++stats.screen_copies;
        continue;
      }
      GLuint id = c.program ? c.program : program;
      const Program* own = c.program ? program_by_id(c.program) : nullptr;
      GLint vloc = viewport_loc, dloc = disc_loc, rloc = disc_r_loc;
      // glUniform ignores a location of -1, so an own shader that lacks one of these uniforms
      // needs no special case.
      if (c.program) {
        vloc = own ? own->viewport_loc : -1;
        dloc = own ? own->disc_loc : -1;
        rloc = own ? own->disc_r_loc : -1;
      }
      // The viewport belongs to the program, so it is sent again when the program changes. current
      // starts at 0, which makes the first draw of each flush bind its program.
      if (id != current || c.program) {
        glUseProgram(id);
        glUniform2f(vloc, static_cast<float>(width), static_cast<float>(height));
        current = id;
      }
      // Every draw sets the cut: an unset radius would read 0 and cut everything away.
      glUniform4f(dloc, c.disc.x0, c.disc.y0, c.disc.x1, c.disc.y1);
      glUniform1f(rloc, c.disc.radius);
      if (c.program && c.item) {
        set_params(c.program, *c.item);
        glActiveTexture(GL_TEXTURE1);
        // Bound for every own shader, whether or not it reads the screen. The active unit goes
        // back to 0, because the texture binding below and the uploads elsewhere count on it.
        glBindTexture(GL_TEXTURE_2D, screen_texture);
        glActiveTexture(GL_TEXTURE0);
      }
      glBindTexture(GL_TEXTURE_2D, c.texture);
      if (c.clipped) {
        glEnable(GL_SCISSOR_TEST);
        // GL measures the scissor from the bottom left, so the lower edge y1 is the one that gives
        // the origin.
        glScissor(c.scissor.x0, height - c.scissor.y1, c.scissor.x1 - c.scissor.x0,
                  c.scissor.y1 - c.scissor.y0);
      } else {
        glDisable(GL_SCISSOR_TEST);
      }
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(c.count), GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(static_cast<uintptr_t>(c.first) * sizeof(uint32_t)));
      ++stats.draw_calls;
    }
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    vertices.clear();
    indices.clear();
    commands.clear();
  }

  const Program* program_by_id(GLuint id) const {
    // A linear search over the cached programs. Failed builds are stored under id 0, but flush
    // asks only for ids other than 0.
    for (const auto& [key, p] : programs) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }
};

CanvasGl::CanvasGl() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type; unique_ptr needs that to delete it.
CanvasGl::~CanvasGl() = default;

const CanvasGl::Stats& CanvasGl::stats() const { return impl_->stats; }

const GlyphAtlas& CanvasGl::atlas() const { return impl_->atlas; }

bool CanvasGl::draw(const Canvas& canvas, int width, int height, float scale) {
  // The target framebuffer has to be bound and the context current. An empty size counts as
  // success, as there is nothing to draw; false means that the built-in shader did not build. The
  // GL state set below is left as it is afterwards, so a caller that draws next has to set its
  // own.
  Impl& m = *impl_;
  m.stats = Stats{};
  if (width <= 0 || height <= 0) return true;
  if (!m.init()) return false;
  m.prune();
  m.width = width;
  m.height = height;
  m.scale = std::isfinite(scale) && scale > 0 ? scale : 1;

  glViewport(0, 0, width, height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // The blend for premultiplied colour: the source is added to what remains of the target after 1
  // - alpha. Alpha goes through the same formula, so drawing onto a transparent framebuffer yields
  // a premultiplied picture, which is what CanvasBake converts.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // Desktop GL encodes to an sRGB framebuffer only when asked; GLES always does.
  if (!m.gles) glEnable(GL_FRAMEBUFFER_SRGB);
  glActiveTexture(GL_TEXTURE0);

  for (const CanvasLayer* layer : canvas.layers()) {
    if (!layer->visible()) continue;
    for (const CanvasItem& item : layer->items()) m.add_item(item);
  }
  // Has to run while the canvas is still there, since commands hold pointers to its items.
  m.flush();
  m.item = nullptr;
  return true;
}

}  // namespace kiv

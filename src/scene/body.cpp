/*
 * Lays limb surfaces into the clothing template, bleeds the edges of template images, reads a
 * model's outfit from the tree, and caches the plain body and head materials and the limb meshes
 * per render server. The face numbers 0 to 5 and the PLACE centres tie the geometry and image work
 * together: box emits faces in that order, block cuts by it, and sew takes its rectangles from
 * faces. limb_mesh chains box and block and stores the result. Cached ids stay until forget is
 * called with the same server, which also drops the looks held by the clothing code.
 */
#include "scene/body.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>

#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/shader_library.h"
#include "scene/tree_.h"

namespace kiv {

namespace {

// In mesh units. clip adds it so that points on the border between two faces count for both; block
// drops pieces narrower than 20 times this, 0.0002.
constexpr float kTol = 0.00001f;

float& at(Vec3& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
float at(const Vec3& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
// Even faces lie on the positive side of their axis and odd ones on the negative, which depth and
// box rely on: face 3 is axis 0 (x), negative side.
int axis_of(int face) { return face < 2 ? 2 : face < 4 ? 0 : 1; }

struct Point {
  Vec3 p, n;
};

// Depth of p under face s of a box of half size h.
float depth(const Vec3& p, const Vec3& h, int s) {
  const int a = axis_of(s);
  return s % 2 == 0 ? at(h, a) - at(p, a) : at(h, a) + at(p, a);
}

// Keeps the part of the polygon where depth under o is at least depth under s.
std::vector<Point> clip(const std::vector<Point>& in, const Vec3& h, int s, int o) {
  std::vector<Point> out;
  if (in.empty()) return out;
  // Depth is linear in the position, so g is linear along an edge and one cut point per crossing
  // edge is enough.
  auto g = [&](const Point& q) { return depth(q.p, h, o) - depth(q.p, h, s) + kTol; };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const Point& a = in[i];
    const Point& b = in[(i + 1) % in.size()];
    const float ga = g(a), gb = g(b);
    if (ga >= 0) out.push_back(a);
    // The signs differ here, so ga - gb cannot be zero. With ga = 0.3 and gb = -0.1, t is 0.75 and
    // the new point lies three quarters of the way to b, normal included.
    if ((ga >= 0) != (gb >= 0)) {
      const float t = ga / (ga - gb);
      out.push_back({a.p + (b.p - a.p) * t, a.n + (b.n - a.n) * t});
    }
  }
  return out;
}

// A half width in template pixels from a coordinate along an axis.
float pixels(float v, float half, float face_half) {
  // Linear until 0.065 short of the edge, then steeper, and capped half a pixel inside the face
  // rectangle. With half = 0.5 and face_half = 32, v = 0.2175 gives 15 and 0.435 gives 30, while
  // 0.5 would give 34 and is held at 31.5.
  const float r = std::fabs(v);
  const float f = half - 0.065f;
  float w;
  if (f > 0 && r <= f)
    w = r / f * (face_half - 2);
  else
    w = std::min(face_half - 2 + (r - std::max(f, 0.0f)) / 0.0325f * 2, face_half - 0.5f);
  // std::min passes a NaN first argument through, so it is caught here and lands on the face
  // centre.
  if (!std::isfinite(w)) w = 0;
  return v < 0 ? -w : w;
}

// Both materials are made on first request; limbs is keyed by limb name, and its transparent
// comparator lets limb_mesh search with a string_view.
struct Cache {
  MaterialId body{}, head{};
  std::map<std::string, MeshId, std::less<>> limbs;
};
// std::map nodes do not move, so a Cache reference stays valid while entries for other servers are
// added.
std::map<RenderServer*, Cache>& caches() {
  static std::map<RenderServer*, Cache> c;
  return c;
}

constexpr const char* kBodyFallback = R"(shader_type spatial;
instance uniform vec4 skin : source_color = vec4(1.0, 1.0, 1.0, 1.0);
void fragment() { ALBEDO = skin.rgb; ROUGHNESS = 0.8; }
)";

// A missing file is replaced by the fallback source, which still shows the instance's skin colour,
// and a compile error is only logged, so the caller gets the server's id in either case.
ShaderId load_shader(RenderServer* rs, const char* file) {
  auto text = ShaderLibrary::read(file);
  if (!text)
    log::warning(std::string("BODY shader ") + file + " is missing; characters draw in plain colours");
  ShaderId id = rs->shader_create(text ? *text : kBodyFallback);
  if (std::string err = rs->shader_error(id); !err.empty())
    log::warning(std::string("BODY shader ") + file + ": " + err);
  return id;
}

}  // namespace

std::uint32_t Body::hash(std::string_view text) {
  // Each step is h * 33 + code point in wrapping unsigned arithmetic: "A" gives 5381 * 33 + 65 =
  // 177638. Clients must agree on the result, so any change here changes default colours.
  std::uint32_t h = 5381;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // The lead byte sets the length and loses its marker bits. ASCII, stray continuation bytes,
    // 0xC0, 0xC1 and 0xF5 upwards match no range and stay single values.
    std::uint32_t cp = s[i];
    std::size_t len = 1;
    if (cp >= 0xF0 && cp < 0xF5)
      len = 4, cp &= 0x07;
    else if (cp >= 0xE0 && cp < 0xF0)
      len = 3, cp &= 0x0F;
    else if (cp >= 0xC2 && cp < 0xE0)
      len = 2, cp &= 0x1F;
    // Checked before the loop so that a sequence cut off by the end of the text is not read past
    // n.
    bool ok = len == 1 || i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // cp has been shifted by now, so it is reloaded from the lead byte. Advancing by one byte lets
    // the following bytes be judged afresh.
    if (!ok) {
      cp = s[i];
      len = 1;
    }
    h = h * 33u + cp;
    i += len;
  }
  return h;
}

std::optional<std::pair<std::string, int>> Body::limb_info(std::string_view limb) {
  if (limb == "Torso") return std::pair<std::string, int>{"torso", 0};
  if (limb == "Left Arm") return std::pair<std::string, int>{"leftarm", 1};
  if (limb == "Right Arm") return std::pair<std::string, int>{"rightarm", 1};
  if (limb == "Left Leg") return std::pair<std::string, int>{"leftleg", 2};
  if (limb == "Right Leg") return std::pair<std::string, int>{"rightleg", 2};
  return std::nullopt;
}

MeshArrays Body::box(Vec3 size) {
  MeshArrays m;
  const Vec3 h = size * 0.5f;
  for (int s = 0; s < 6; ++s) {
    const int a = axis_of(s);
    const float sign = s % 2 == 0 ? 1.0f : -1.0f;
    Vec3 n;
    at(n, a) = sign;
    // Two axes across the face, ordered so that the quad winds counter-clockwise from outside.
    const int u = (a + 1) % 3, v = (a + 2) % 3;
    // Corners are not shared between faces, since each face needs its own flat normal: 24 vertices
    // and 36 indices in all.
    const std::uint32_t first = std::uint32_t(m.positions.size());
    const float cu[4] = {-1, 1, 1, -1}, cv[4] = {-1, -1, 1, 1};
    for (int k = 0; k < 4; ++k) {
      Vec3 p;
      at(p, a) = sign * at(h, a);
      at(p, u) = cu[k] * at(h, u);
      at(p, v) = cv[k] * at(h, v);
      m.positions.push_back(p);
      m.normals.push_back(n);
    }
    if (sign > 0)
      m.indices.insert(m.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    else
      m.indices.insert(m.indices.end(), {first, first + 2, first + 1, first, first + 3, first + 2});
  }
  return m;
}

MeshArrays Body::block(const MeshArrays& src, std::string_view limb) {
  MeshArrays out;
  const auto info = limb_info(limb);
  const bool torso = limb == "Torso";
  const int layer = info ? info->second : 0;
  const int region = torso ? 0 : (limb == "Right Arm" || limb == "Right Leg") ? 1 : 2;
  if (src.positions.empty()) return out;
  Vec3 lo = src.positions[0], hi = lo;
  for (const Vec3& p : src.positions)
    for (int a = 0; a < 3; ++a) {
      at(lo, a) = std::min(at(lo, a), at(p, a));
      at(hi, a) = std::max(at(hi, a), at(p, a));
    }
  const Vec3 c = (lo + hi) * 0.5f, h = (hi - lo) * 0.5f;
  // Bounds that are not finite give an empty mesh, which callers can tell by its empty index list.
  if (!c.is_finite() || !h.is_finite()) return out;
  // Half extents of the template rectangles in pixels, indexed by axis x, y, z. They must agree
  // with the sizes used in faces.
  const float face_half[3] = {torso ? 64.0f : 32.0f, 64.0f, 32.0f};

  const std::size_t nv = src.positions.size();
  auto corner = [&](std::uint32_t i) {
    Point q;
    q.p = src.positions[i] - c;
    q.n = i < src.normals.size() ? src.normals[i] : Vec3{};
    return q;
  };
  // Without an index list, the vertices are taken three at a time; a trailing incomplete triangle
  // is dropped by the loop condition.
  const std::size_t ni = src.indices.empty() ? nv : src.indices.size();
  std::map<std::tuple<float, float, float, float, float, float, float, float>, std::uint32_t> seen;
  for (std::size_t t = 0; t + 2 < ni; t += 3) {
    std::uint32_t idx[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      idx[k] = src.indices.empty() ? std::uint32_t(t + k) : src.indices[t + k];
      if (idx[k] >= nv) ok = false;
    }
    if (!ok) continue;
    for (int s = 0; s < 6; ++s) {
      std::vector<Point> poly{corner(idx[0]), corner(idx[1]), corner(idx[2])};
      // Clipping against the other five faces leaves the part of the triangle for which face s is
      // the nearest, so a triangle that spans a box edge is split and each piece gets its own
      // texture rectangle.
      for (int o = 0; o < 6 && poly.size() >= 3; ++o)
        if (o != s) poly = clip(poly, h, s, o);
      if (poly.size() < 3) continue;
      // Slivers along a face's rim carry no area; they would only waste vertices.
      // (Their width, twice the area over the longest edge, is within the cutting tolerance.)
      Vec3 area;
      float longest = 0;
      for (std::size_t k = 1; k + 1 < poly.size(); ++k)
        area += (poly[k].p - poly[0].p).cross(poly[k + 1].p - poly[0].p);
      for (std::size_t k = 0; k < poly.size(); ++k)
        longest = std::max(longest, (poly[(k + 1) % poly.size()].p - poly[k].p).length());
      // Written as negated comparisons so that a NaN length or area is dropped as well.
      if (!(longest > 0) || !(area.length() / longest > 20 * kTol)) continue;
      std::vector<std::uint32_t> ids;
      for (const Point& q : poly) {
        float w[3];
        // Signed pixel offsets from the face centre, one per axis; the switch picks two of them.
        // Image y grows downward, hence -w[1] on the side faces. Example: on the left arm's front
        // face (centre 340, 419), x = 0.435 and y = 0 give ox = -30, so u = 310 / 585, about 0.53.
        for (int a = 0; a < 3; ++a) w[a] = pixels(at(q.p, a), at(h, a), face_half[a]);
        float ox = 0, oy = 0;
        switch (s) {
          case 0:
            ox = w[0], oy = -w[1];
            break;
          case 1:
            ox = -w[0], oy = -w[1];
            break;
          case 2:
            ox = -w[2], oy = -w[1];
            break;
          case 3:
            ox = w[2], oy = -w[1];
            break;
          case 4:
            ox = -w[0], oy = -w[2];
            break;
          default:
            ox = -w[0], oy = w[2];
            break;
        }
        const Float2 uv{(float(PLACE[region][s][0]) + ox) / TEMPLATE_W,
                        (float(PLACE[region][s][1]) + oy) / TEMPLATE_H};
        const Vec3 n = q.n.normalized();
        const Vec3 p = q.p + c;
        auto key = std::make_tuple(p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y);
        // The candidate index is the current vertex count, so the four arrays must grow together,
        // and only for a fresh key. Merging needs exactly equal floats.
        auto [it, fresh] = seen.try_emplace(key, std::uint32_t(out.positions.size()));
        if (fresh) {
          out.positions.push_back(p);
          out.normals.push_back(n);
          out.uvs.push_back(uv);
          out.uv2s.push_back({float(layer), 0});
        }
        ids.push_back(it->second);
      }
      // A triangle cut by planes stays convex, so a fan from its first vertex covers it and keeps
      // the winding.
      for (std::size_t k = 1; k + 1 < ids.size(); ++k)
        out.indices.insert(out.indices.end(), {ids[0], ids[k], ids[k + 1]});
    }
  }
  return out;
}

std::vector<Body::Rect> Body::faces(int w, int h) {
  std::vector<Rect> out;
  if (w <= 0 || h <= 0) return out;
  const double fx = double(w) / TEMPLATE_W, fy = double(h) / TEMPLATE_H;
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 6; ++s) {
      // The torso's front, back, top and bottom are 128 pixels wide; its sides and all limb faces
      // are 64.
      const bool wide = r == 0 && (s == 0 || s == 1 || s == 4 || s == 5);
      const double hx = wide ? 64 : 32, hy = s >= 4 ? 32 : 64;
      const double cx = PLACE[r][s][0], cy = PLACE[r][s][1];
      Rect q;
      // At the standard size the torso back (centre 491, 138) spans x 427 to 555 and y 74 to 202;
      // at double width x becomes 854 to 1110. Tiny images can round a rectangle to nothing, which
      // sew skips.
      q.x0 = std::clamp(int(std::lround((cx - hx) * fx)), 0, w);
      q.x1 = std::clamp(int(std::lround((cx + hx) * fx)), 0, w);
      q.y0 = std::clamp(int(std::lround((cy - hy) * fy)), 0, h);
      q.y1 = std::clamp(int(std::lround((cy + hy) * fy)), 0, h);
      out.push_back(q);
    }
  return out;
}

bool Body::sew(std::vector<std::uint8_t>& rgba, int w, int h) {
  if (w <= 0 || h <= 0 || w > TEMPLATE_MOST || h > TEMPLATE_MOST) return false;
  if (rgba.size() != std::size_t(w) * std::size_t(h) * 4) return false;
  // Every copy reads from this snapshot, so a bleed never picks up pixels that an earlier bleed
  // has written.
  const std::vector<std::uint8_t> orig = rgba;
  const std::vector<Rect> rects = faces(w, h);
  auto copy = [&](int sx, int sy, int dx, int dy) {
    if (dx < 0 || dy < 0 || dx >= w || dy >= h) return;
    std::memcpy(&rgba[(std::size_t(dy) * w + dx) * 4], &orig[(std::size_t(sy) * w + sx) * 4], 4);
  };
  const double fx = double(w) / TEMPLATE_W;
  // The wide pass may run over a neighbour's margin; the narrow second pass then gives each face
  // back the pixels next to its edge. At width 585 the reaches are 8 and 1, at 1170 they are 16
  // and 2. Both follow the width, also for rows.
  const int reaches[2] = {int(std::ceil(8 * fx)), std::max(1, int(std::lround(fx)))};
  for (int reach : reaches)
    for (const Rect& q : rects) {
      if (q.x1 <= q.x0 || q.y1 <= q.y0) continue;
      for (int d = reach; d >= 1; --d) {
        for (int y = q.y0; y < q.y1; ++y) {
          copy(q.x0, y, q.x0 - d, y);
          copy(q.x1 - 1, y, q.x1 - 1 + d, y);
        }
        for (int x = q.x0; x < q.x1; ++x) {
          copy(x, q.y0, x, q.y0 - d);
          copy(x, q.y1 - 1, x, q.y1 - 1 + d);
        }
      }
    }
  // Bleeds can also reach into neighbouring faces, so this must come last.
  for (const Rect& q : rects)
    for (int y = q.y0; y < q.y1; ++y)
      for (int x = q.x0; x < q.x1; ++x) copy(x, y, x, y);
  return true;
}

nlohmann::json Body::worn(const Tree_* tree, std::int64_t model) {
  nlohmann::json out = {
      {"Shirt", ""}, {"Pants", ""}, {"ShirtGraphic", ""}, {"mesh", nlohmann::json::object()}};
  if (!tree) return out;
  auto m = tree->all.find(model);
  if (m == tree->all.end() || !m->second) return out;
  for (Tree_::Id kid : m->second->kids.list()) {
    auto it = tree->all.find(kid);
    if (it == tree->all.end() || !it->second) continue;
    const Tree_::N& n = *it->second;
    if (n.cls == "Shirt") out["Shirt"] = Tree_::number(Tree_::prop(n, "ShirtTemplate"));
    if (n.cls == "Pants") out["Pants"] = Tree_::number(Tree_::prop(n, "PantsTemplate"));
    if (n.cls == "ShirtGraphic") out["ShirtGraphic"] = Tree_::number(Tree_::prop(n, "Graphic"));
    if (n.cls == "CharacterMesh") {
      std::string part = Tree_::name_of(Tree_::prop(n, "BodyPart"), "Head");
      // The enum's items run the words together: "LeftArm" is the limb "Left Arm".
      for (const char* two : {"Left", "Right"})
        if (part.starts_with(two) && part.size() > std::strlen(two) && part[std::strlen(two)] != ' ')
          part.insert(std::strlen(two), " ");
      // Reached with the spaced name, so "RightLeg" is stored under "Right Leg", the key that
      // dress looks up. Names that are not limbs are left out.
      if (part != "Head" && limb_info(part)) out["mesh"][part] = Tree_::number(Tree_::prop(n, "MeshId"));
    }
  }
  return out;
}

MaterialId Body::material(RenderServer* rs) {
  // Kept apart from the per-outfit materials: this cache is separate from the one the four-id
  // overload uses.
  Cache& c = caches()[rs];
  if (c.body == MaterialId::none) c.body = rs->material_create(load_shader(rs, "body.glsl"));
  return c.body;
}

MaterialId Body::round_head(RenderServer* rs) {
  Cache& c = caches()[rs];
  if (c.head == MaterialId::none) c.head = rs->material_create(load_shader(rs, "head.glsl"));
  return c.head;
}

MeshId Body::limb_mesh(RenderServer* rs, std::string_view limb) {
  Cache& c = caches()[rs];
  if (auto it = c.limbs.find(limb); it != c.limbs.end()) return it->second;
  const bool head = limb == "Head";
  // The head is a plain cube without texture coordinates; a name that is neither Head nor Torso
  // gets the 1 by 2 by 1 arm and leg size.
  const Vec3 size = head ? Vec3{1.2f, 1.2f, 1.2f} : limb == "Torso" ? Vec3{2, 2, 1} : Vec3{1, 2, 1};
  MeshArrays m = head ? box(size) : block(box(size), limb);
  MeshId id = rs->mesh_create(std::move(m));
  c.limbs.emplace(std::string(limb), id);
  return id;
}

void body_forget_looks(RenderServer* rs);  // body_dress.cpp

void Body::forget(RenderServer* rs) {
  // The server is used only as a key and never called, so this works while it is being torn down.
  // Entries must go, because a later server could be allocated at the same address and would be
  // handed stale ids.
  caches().erase(rs);
  body_forget_looks(rs);
}

}  // namespace kiv

/*
 * Turns short drawing texts into white RGBA pictures on the CPU. `render` splits a body at ";" and
 * hands each piece to `parse`, which flattens circles, corners and curves into polylines in grid
 * units. It then scales the points to pixels and derives each pixel's coverage from its distance
 * to the nearest segment. Shapes merge by the larger coverage, which ends up in the alpha channel.
 * Only the constant icon table is kept between calls, so every `render` draws afresh.
 */
#include "core/icons.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/vec2.h"

namespace kiv {

// Built on the first call and kept until the program ends, so the reference and the views into the
// literals stay valid. A path letter that `parse` does not know is passed over without a report.
const std::vector<std::pair<std::string_view, std::string_view>>& Icons::ICONS() {
  static const std::vector<std::pair<std::string_view, std::string_view>> icons{
      {"flag", "M5 21 L5 4; M5 4 L19 4 L15.5 8.5 L19 13 L5 13"},
      {"camera", "r 3 7 18 13 2.5; M8.5 7 L10 4.5 L14 4.5 L15.5 7; c 12 13.5 3.5"},
      {"back", "M9 5 L4 10 L9 15; M4 10 L15 10 C18 10 20 12 20 15 L20 19"},
      {"glyph", "r 3 3 18 18 5; M9 7.5 L9 16.5; M15.5 7.5 L9.5 12.2 L15.5 16.5"},
      {"menu", "M4 7 L20 7; M4 12 L20 12; M4 17 L14 17"},
      {"chat",
       "M5 4 L19 4 C20.1 4 21 4.9 21 6 L21 15 C21 16.1 20.1 17 19 17 L10 17 L5 21 L5 17 C3.9 17 3 16.1 3 15 "
       "L3 6 C3 "
       "4.9 3.9 4 5 4 Z; M7.5 9 L16.5 9; M7.5 12.5 L13.5 12.5"},
      {"people",
       "c 9 8 3.2; M3 20 C3 16 5.7 14 9 14 C12.3 14 15 16 15 20; M15 4.8 C16.8 5 18.2 6.4 18.2 8.2 C18.2 10 "
       "16.8 "
       "11.4 15 11.6; M17 14.2 C19.4 14.8 21 16.8 21 20"},
      {"person", "c 12 8 3.6; M5 20.5 C5 16.5 8 14.5 12 14.5 C16 14.5 19 16.5 19 20.5"},
      {"sliders", "M3 8 L12.6 8; M17.4 8 L21 8; c 15 8 2.4; M3 16 L6.6 16; M11.4 16 L21 16; c 9 16 2.4"},
      {"keyboard",
       "r 2.5 6 19 12 2; c 6.5 10 0.9 f; c 10 10 0.9 f; c 14 10 0.9 f; c 17.5 10 0.9 f; M8 14.5 L16 14.5"},
      {"mic",
       "r 9 3 6 11 3; M5.5 11 C5.5 14.6 8.4 17.5 12 17.5 C15.6 17.5 18.5 14.6 18.5 11; M12 17.5 L12 21; M8.5 "
       "21 "
       "L15.5 21"},
      {"micoff",
       "r 9 3 6 11 3; M5.5 11 C5.5 14.6 8.4 17.5 12 17.5 C15.6 17.5 18.5 14.6 18.5 11; M12 17.5 L12 21; "
       "M8.5 21 L15.5 21; M4 4 L20 20"},
      {"leave", "M13 4 L5 4 L5 20 L13 20; M10 12 L21 12; M17 8 L21 12 L17 16"},
      {"reset", "a 12 12 7.5 -80 220; M9.6 2.2 L13.3 4.6 L10.6 8"},
      {"close", "M6 6 L18 18; M18 6 L6 18"},
      {"search", "c 10.5 10.5 6; M15 15 L20.5 20.5"},
      {"bag",
       "M4.5 8 L19.5 8 L18.5 20.5 L5.5 20.5 Z; M9 8 L9 6 C9 4.3 10.3 3 12 3 C13.7 3 15 4.3 15 6 L15 8; M8 13 "
       "L16 13"},
      {"car",
       "M5 11 L6.8 6 C7.1 5.4 7.7 5 8.4 5 L15.6 5 C16.3 5 16.9 5.4 17.2 6 L19 11; r 3 11 18 6 2; M5 17 L5 "
       "19.5; M19 17 L19 19.5; c 7 14 1.2 f; c 17 14 1.2 f"},
      {"bell",
       "M6 16.5 L6 11 C6 7.7 8.7 5 12 5 C15.3 5 18 7.7 18 11 L18 16.5 L19.5 18 L4.5 18 L6 16.5 Z; M10 20.5 "
       "C10.4 21.3 11.2 21.8 12 21.8 C12.8 21.8 13.6 21.3 14 20.5; M12 5 L12 3"},
      {"heart",
       "M12 20.5 C7 16.8 3.5 13.5 3.5 9.4 C3.5 6.7 5.6 4.6 8.2 4.6 C9.8 4.6 11.2 5.4 12 6.7 C12.8 5.4 14.2 "
       "4.6 15.8 4.6 C18.4 4.6 20.5 6.7 20.5 9.4 C20.5 13.5 17 16.8 12 20.5 Z f"},
      {"send", "M3.5 11 L20.5 3.5 L13 20.5 L10.8 13.2 Z; M10.8 13.2 L20.5 3.5"},
      {"chevron", "M6 9 L12 15 L18 9"},
      {"up", "M6 15 L12 9 L18 15"},
      {"left", "M15 6 L9 12 L15 18"},
      {"right", "M9 6 L15 12 L9 18"},
      {"home", "M7 4.5 L19 12 L7 19.5 Z"},
      {"tool",
       "M14.5 3.5 C12 3.5 10 5.5 10 8 C10 8.6 10.1 9.1 10.3 9.6 L3.8 16.1 C3 16.9 3 18.1 3.8 18.9 L5.1 20.2 "
       "C5.9 21 "
       "7.1 21 7.9 20.2 L14.4 13.7 C14.9 13.9 15.4 14 16 14 C18.5 14 20.5 12 20.5 9.5 C20.5 8.9 20.4 8.4 "
       "20.2 7.9 "
       "L17.3 10.8 L14.5 10 L13.2 6.7 L16.1 3.8 C15.6 3.6 15.1 3.5 14.5 3.5 Z"},
      // The help topics, their source links and copy buttons.
      {"shield", "M12 3 L19.5 6 L19.5 11.5 C19.5 16 16.3 19.3 12 21 C7.7 19.3 4.5 16 4.5 11.5 L4.5 6 Z; "
                 "M8.5 12 L11 14.5 L15.8 9.5"},
      {"key", "c 8 15.5 4; M10.9 12.6 L19.5 4; M16.5 7 L19 9.5; M14.5 9 L16.5 11"},
      {"globe", "c 12 12 8.5; M3.5 12 L20.5 12; M12 3.5 C9 6.5 9 17.5 12 20.5 C15 17.5 15 6.5 12 3.5 Z"},
      {"copy", "r 8.5 8.5 11 11 2; M15.5 5.5 L15.5 5 C15.5 4 14.8 3.5 14 3.5 L5 3.5 C4 3.5 3.5 4.2 3.5 5 "
               "L3.5 14 C3.5 15 4.2 15.5 5 15.5 L5.5 15.5"},
      {"out", "M13 4.5 L19.5 4.5 L19.5 11; M19.5 4.5 L10.5 13.5; M17 14.5 L17 18.5 C17 19.1 16.6 19.5 16 19.5 "
              "L5.5 19.5 C4.9 19.5 4.5 19.1 4.5 18.5 L4.5 8 C4.5 7.4 4.9 7 5.5 7 L9.5 7"},
  };
  return icons;
}

// Compares names in table order and returns the first match, so a second entry under the same name
// would never be reached.
std::string_view Icons::body(std::string_view name) {
  for (auto& [n, b] : ICONS())
    if (n == name) return b;
  return "";
}

namespace {

// One piece of a body between two ";". `lines` and `closed` grow together: closed[i] tells whether
// lines[i] joins its last point to its first.
struct Shape {
  std::vector<std::vector<Vec2>> lines;  // polylines in grid units
  std::vector<bool> closed;
  bool fill = false;
  float width = 1.7f;
};

constexpr float kPi = 3.14159265358979f;

// Adds a circle or arc as one polyline, with a segment for about every 6 degrees but at least 12:
// a full circle gets 60, an arc from -80 to 220 gets 50. Growing angles turn clockwise because y
// points down.
void circle(Shape& s, Vec2 c, float r, float from = 0, float to = 360) {
  std::vector<Vec2> pts;
  int n = std::max(12, static_cast<int>(std::abs(to - from) / 6));
  for (int i = 0; i <= n; ++i) {
    float a = (from + (to - from) * static_cast<float>(i) / static_cast<float>(n)) * kPi / 180;
    pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  bool whole = std::abs(to - from) >= 360;
  s.lines.push_back(std::move(pts));
  s.closed.push_back(whole);
}

// Reads one shape. A circle, arc or rectangle with too few numbers comes back without lines and
// draws nothing.
Shape parse(std::string_view text) {
  Shape s;
  std::vector<std::string> tok;
  // Path commands may touch their first number ("M9 7.5"): part them.
  std::string spaced;
  for (char ch : text) {
    // Only capitals are parted. The lower-case shape letters and modifiers need spaces around them
    // in the body itself.
    if (ch >= 'A' && ch <= 'Z') {
      spaced += ' ';
      spaced += ch;
      spaced += ' ';
    } else {
      spaced += ch;
    }
  }
  std::istringstream in{spaced};
  for (std::string t; in >> t;) tok.push_back(t);
  // Trailing modifiers.
  while (!tok.empty()) {
    // Modifiers are taken off the end before any number is read, or they would count as
    // coordinates. The loop accepts both in either order.
    if (tok.back() == "f") {
      s.fill = true;
      tok.pop_back();
    } else if (tok.size() >= 2 && tok[tok.size() - 2] == "w") {
      s.width = std::strtof(tok.back().c_str(), nullptr);
      tok.resize(tok.size() - 2);
    } else {
      break;
    }
  }
  if (tok.empty()) return s;
  std::vector<float> nums;
  auto numbers = [&](size_t from) {
    nums.clear();
    for (size_t i = from; i < tok.size(); ++i) nums.push_back(std::strtof(tok[i].c_str(), nullptr));
  };
  if (tok[0] == "c") {
    numbers(1);
    if (nums.size() >= 3) circle(s, {nums[0], nums[1]}, nums[2]);
    return s;
  }
  if (tok[0] == "a") {
    numbers(1);
    if (nums.size() >= 5) circle(s, {nums[0], nums[1]}, nums[2], nums[3], nums[4]);
    return s;
  }
  if (tok[0] == "r") {
    numbers(1);
    if (nums.size() < 5) return s;
    // The radius is held to half the shorter side, as larger corners would overlap.
    float x = nums[0], y = nums[1], w = nums[2], h = nums[3], r = std::min({nums[4], w / 2, h / 2});
    std::vector<Vec2> pts;
    auto corner = [&](Vec2 c, float a0) {
      for (int i = 0; i <= 6; ++i) {
        float a = (a0 + 90.0f * static_cast<float>(i) / 6) * kPi / 180;
        pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
      }
    };
    // Clockwise from the top right; the straight sides come from joining one corner's end to the
    // next one's start. For "r 3 7 18 13 2.5" this corner has its centre at (18.5, 9.5) and runs
    // from (18.5, 7) to (21, 9.5).
    corner({x + w - r, y + r}, -90);
    corner({x + w - r, y + h - r}, 0);
    corner({x + r, y + h - r}, 90);
    corner({x + r, y + r}, 180);
    s.lines.push_back(std::move(pts));
    s.closed.push_back(true);
    return s;
  }
  // Path data.
  std::vector<Vec2> cur;
  Vec2 pen;
  size_t i = 0;
  // A path that ends too early reads its remaining coordinates as 0 rather than running past the
  // tokens.
  auto num = [&]() { return i < tok.size() ? std::strtof(tok[i++].c_str(), nullptr) : 0.0f; };
  // Ends the current polyline; a lone point has no segment and is dropped.
  auto flush = [&](bool closed) {
    if (cur.size() >= 2) {
      s.lines.push_back(cur);
      s.closed.push_back(closed);
    }
    cur.clear();
  };
  while (i < tok.size()) {
    // Each segment needs its own letter: a surplus number matches no command and is skipped.
    char cmd = tok[i][0];
    ++i;
    if (cmd == 'M') {
      flush(false);
      // Separate declarators run left to right, so x gets the first number. As arguments of one
      // function call the two reads would have no fixed order.
      float x = num(), y = num();
      pen = {x, y};
      cur.push_back(pen);
    } else if (cmd == 'L') {
      float x = num(), y = num();
      pen = {x, y};
      cur.push_back(pen);
    } else if (cmd == 'C') {
      float x1 = num(), y1 = num(), x2 = num(), y2 = num(), x = num(), y = num();
      Vec2 p0 = pen, p1{x1, y1}, p2{x2, y2}, p3{x, y};
      // Starts at 1 because the previous command already added the curve's starting point. The
      // weights are the cubic Bernstein polynomials, and k = 12 lands exactly on the end point.
      for (int k = 1; k <= 12; ++k) {
        float t = static_cast<float>(k) / 12, u = 1 - t;
        cur.push_back(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
      }
      pen = p3;
    } else if (cmd == 'Q') {
      float x1 = num(), y1 = num(), x = num(), y = num();
      Vec2 p0 = pen, p1{x1, y1}, p2{x, y};
      for (int k = 1; k <= 10; ++k) {
        float t = static_cast<float>(k) / 10, u = 1 - t;
        cur.push_back(p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t));
      }
      pen = p2;
    } else if (cmd == 'Z') {
      flush(true);
    }
  }
  // A path that does not end in Z still holds its last polyline here.
  flush(false);
  return s;
}

// Distance from p to the nearest point of the segment, not of the endless line; the clamp is what
// gives strokes their round caps and joins.
float segment_distance(Vec2 p, Vec2 a, Vec2 b) {
  Vec2 ab = b - a;
  // The squared length, which is what the projection divides by. A segment of no length counts as
  // a point.
  float len = ab.dot(ab);
  float t = len > 0 ? std::clamp((p - a).dot(ab) / len, 0.0f, 1.0f) : 0;
  return (p - (a + ab * t)).length();
}

}  // namespace

// Tests every pixel against every segment of every shape, so the cost grows with the square of
// `pixels`. A size below 1 gives a 1 by 1 picture, and a body without shapes a fully transparent
// one.
Image Icons::render(std::string_view body, int pixels) {
  Image img;
  img.width = img.height = std::max(pixels, 1);
  img.channels = 4;
  img.pixels.assign(static_cast<size_t>(img.width) * img.height * 4, 0);
  // White is written even where alpha stays 0, so that filtering the picture when it is scaled
  // does not mix black into the edges.
  for (size_t i = 0; i < img.pixels.size(); i += 4)
    img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = 255;
  float k = static_cast<float>(img.width) / 24.0f;
  std::vector<float> cover(static_cast<size_t>(img.width) * img.height, 0);
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find(';', start);
    if (end == std::string_view::npos) end = body.size();
    Shape s = parse(body.substr(start, end - start));
    start = end + 1;
    for (auto& line : s.lines)
      for (auto& p : line) p = p * k;
    // Half the stroke in pixels: at 48 pixels k is 2, so the usual 1.7 wide stroke has a half
    // width of 1.7.
    float half = s.width * k / 2;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        Vec2 p{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
        float d = 1e9f;
        int winding = 0;
        for (size_t l = 0; l < s.lines.size(); ++l) {
          auto& pts = s.lines[l];
          bool closed = s.closed[l] || s.fill;
          size_t n = pts.size();
          // The extra round for a closed line joins the last point to the first: four points give
          // four segments, or three when open. A filled shape is closed in any case.
          for (size_t j = 0; j + 1 < n + (closed ? 1 : 0); ++j) {
            Vec2 a = pts[j], b = pts[(j + 1) % n];
            d = std::min(d, segment_distance(p, a, b));
            if (s.fill) {
              // Counts outline crossings on one side of the pixel centre, up and down with
              // opposite signs. Including only one end of each segment's y range keeps a shared
              // corner from counting twice.
              if (a.y <= p.y && b.y > p.y && (b - a).cross(p - a) > 0) ++winding;
              if (b.y <= p.y && a.y > p.y && (b - a).cross(p - a) < 0) --winding;
            }
          }
        }
        // The edge is softened over one pixel. With a half width of 1.7, a centre 1.2 or nearer is
        // full, 1.7 gives 0.5 and 2.2 gives 0; a fill gives 0.5 on its outline and rises inwards.
        float c = s.fill ? std::clamp(winding != 0 ? 0.5f + d : 0.5f - d, 0.0f, 1.0f)
                         : std::clamp(half + 0.5f - d, 0.0f, 1.0f);
        float& out = cover[static_cast<size_t>(y) * img.width + x];
        // The larger value wins instead of the sum, so crossing strokes do not show brighter soft
        // edges.
        out = std::max(out, c);
      }
    }
    // Must stop here, as `start` is now one past the end and would be out of range for `substr`.
    if (end == body.size()) break;
  }
  for (size_t i = 0; i < cover.size(); ++i)
    img.pixels[i * 4 + 3] = static_cast<uint8_t>(std::lround(cover[i] * 255));
  return img;
}

}  // namespace kiv

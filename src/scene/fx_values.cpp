/*
 * Reads loosely typed JSON property values into plain numbers, vectors and keypoint lists. Lookups
 * go through find, which answers null for a missing key, and array elements through at, which
 * refuses what does not fit a float; the public readers fall back to the caller's default when
 * either fails. The two sequence readers share keys_of and hand their lists to mixed for sampling.
 */
#include "scene/fx_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "asset_link.h"
#include "platform/node.h"

namespace kiv::fx {
namespace {

using json = nlohmann::json;

// The pointer points into p, so it is valid only while p lives unchanged.
const json* find(const json& p, std::string_view key) {
  if (!p.is_object()) return nullptr;
  auto it = p.find(key);
  return it == p.end() ? nullptr : &*it;
}

bool tagged(const json* v, std::string_view tag) {
  return v && v->is_array() && !v->empty() && (*v)[0].is_string() && (*v)[0].get_ref<const std::string&>() == tag;
}

// Leaves out untouched on failure. The range is checked as a double because 1e39, say, is finite
// there but does not fit a float.
bool at(const json& a, std::size_t i, float& out) {
  if (!a.is_array() || i >= a.size() || !a[i].is_number()) return false;
  double x = a[i].get<double>();
  if (!std::isfinite(x) || std::fabs(x) > double(std::numeric_limits<float>::max())) return false;
  out = float(x);
  return true;
}

// Keypoints after the tag: [t, a, b, c]; bad ones are skipped, times clamped to 0..1 and kept in
// order (a keypoint earlier than the one before is dropped).
Keys keys_of(const json& v, int columns) {
  Keys out;
  // Element 0 is the tag, so keypoints start at 1. The cap counts keypoints kept, not those read.
  for (std::size_t i = 1; i < v.size() && out.size() < MAX_KEYS; ++i) {
    const json& k = v[i];
    Key key;
    if (!at(k, 0, key.t)) continue;
    bool ok = true;
    for (int c = 0; c < columns; ++c)
      if (!at(k, std::size_t(c) + 1, key.v[c])) {
        // A number keypoint may leave out its envelope.
        if (columns == 2 && c == 1) {
          // An envelope of the wrong type also becomes 0, so the keypoint survives; a bad value in
          // another column rejects the whole keypoint.
          key.v[1] = 0;
          continue;
        }
        ok = false;
      }
    if (!ok) continue;
    key.t = std::clamp(key.t, 0.0f, 1.0f);
    // Equal times pass, which allows a sudden step. The clamp comes first, so times 1.5 and 1.2
    // both become 1 and both stay.
    if (!out.empty() && key.t < out.back().t) continue;
    out.push_back(key);
  }
  return out;
}

}  // namespace

float linear(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float srgb(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

void drop(Node* node) {
  if (!node) return;
  if (node->inside_tree()) {
    // Inside the tree the node may still be in use this frame, so freeing waits.
    node->queue_free();
  } else if (Node* up = node->parent()) {
    up->remove_child(node);  // the returned owner frees it here
  }
}

float finite(double v, float d) {
  if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return d;
  return float(v);
}

float num(const json& p, std::string_view key, float d) {
  const json* v = find(p, key);
  if (!v || !v->is_number()) return d;
  return finite(v->get<double>(), d);
}

Float2 pair(const json& p, std::string_view key, Float2 d) {
  const json* v = find(p, key);
  if (!v) return d;
  if (v->is_number()) {
    float x = finite(v->get<double>(), d.x);
    return {x, x};
  }
  // Both ends must be readable; a half-filled range is discarded for the default.
  Float2 out;
  if (tagged(v, "nr") && at(*v, 1, out.x) && at(*v, 2, out.y)) return out;
  return d;
}

Float2 v2(const json& p, std::string_view key, Float2 d) {
  const json* v = find(p, key);
  Float2 out;
  // The tag is not compared: element 0 is skipped whatever it holds, so a Vector3 array also gives
  // its first two components.
  if (v && v->is_array() && at(*v, 1, out.x) && at(*v, 2, out.y)) return out;
  return d;
}

Vec3 vec(const json& p, std::string_view key, Vec3 d) {
  const json* v = find(p, key);
  Vec3 out;
  if (v && v->is_array() && at(*v, 1, out.x) && at(*v, 2, out.y) && at(*v, 3, out.z)) return out;
  return d;
}

Keys colours(const json& p, std::string_view key, Vec3 d) {
  const json* v = find(p, key);
  Keys out;
  if (tagged(v, "cs")) out = keys_of(*v, 3);
  Vec3 c;
  if (out.empty() && tagged(v, "c3") && at(*v, 1, c.x) && at(*v, 2, c.y) && at(*v, 3, c.z)) d = c;
  // A constant becomes two equal keypoints at 0 and 1, so callers can treat it like a real
  // sequence.
  if (out.empty()) out = {{0, {d.x, d.y, d.z}}, {1, {d.x, d.y, d.z}}};
  return out;
}

Keys numbers(const json& p, std::string_view key, float d) {
  const json* v = find(p, key);
  Keys out;
  if (tagged(v, "ns")) out = keys_of(*v, 2);
  if (out.empty() && v && v->is_number()) d = finite(v->get<double>(), d);
  if (out.empty()) out = {{0, {d, 0, 0}}, {1, {d, 0, 0}}};
  return out;
}

float mixed(const Keys& keys, float t, int column) {
  if (keys.empty() || column < 0 || column > 2) return 0;
  if (!std::isfinite(t)) t = 0;
  if (t <= keys.front().t) return keys.front().v[column];
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // Finds the first keypoint at or after t. With value 1 at 0.2 and 3 at 0.6, t = 0.3 gives f =
    // 0.25 and the answer 1.5. Where two keypoints share a time, that exact time takes the earlier
    // one's value.
    if (keys[i].t >= t) {
      const Key& a = keys[i - 1];
      const Key& b = keys[i];
      float span = std::max(b.t - a.t, 0.0001f);
      float f = std::clamp((t - a.t) / span, 0.0f, 1.0f);
      return a.v[column] + (b.v[column] - a.v[column]) * f;
    }
  }
  return keys.back().v[column];
}

int count(double v, int lo, int hi) {
  // The limits are compared as doubles because converting an out-of-range double or a NaN to int
  // is undefined.
  if (std::isnan(v)) return lo;
  if (v <= double(lo)) return lo;
  if (v >= double(hi)) return hi;
  return int(v);
}

std::string picture(std::string_view link) {
  if (auto built = AssetLink::built_in(link)) return *built;
  std::string digits;
  for (char c : link)
    if (c >= '0' && c <= '9') digits += c;
  // A run of more than 20 digits is refused whole rather than cut, since a shortened number would
  // name something else.
  return digits.size() > 20 ? "" : digits;
}

bool flag(const json& p, std::string_view key, bool d) {
  const json* v = find(p, key);
  return v && v->is_boolean() ? v->get<bool>() : d;
}

std::string item(const json& p, std::string_view key, std::string_view d) {
  const json* v = find(p, key);
  // An enum item arrives as an array with its name third; a plain string is taken as the name
  // itself.
  if (v && v->is_array() && v->size() > 2 && (*v)[2].is_string()) return (*v)[2].get<std::string>();
  if (v && v->is_string()) return v->get<std::string>();
  return std::string(d);
}

}  // namespace kiv::fx

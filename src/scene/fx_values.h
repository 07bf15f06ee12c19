#pragma once
// Readers of the property values that lights, particle effects, beams and trails take from a
// place: numbers, ranges and colour or number sequences. A place may send anything, so every
// reader answers a finite value (the default for a missing, non-numeric, non-finite or
// overflowing one), sequences are capped in length, keep their keypoints in time order and are
// never empty, and a count is made an integer only after it was checked.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/render_types.h"

namespace kiv {
class Node;
}

namespace kiv::fx {

// sRGB and linear light, one channel clamped to 0..1.
float linear(float srgb);
float srgb(float linear);
// Frees a node: at the end of the frame while it is in the scene, at once otherwise.
void drop(Node* node);

// The most keypoints a sequence keeps; more are dropped.
constexpr std::size_t MAX_KEYS = 20;

// One keypoint: time 0..1 and up to three values (colour r, g, b; or value and envelope).
struct Key {
  float t = 0;
  float v[3] = {0, 0, 0};
};
using Keys = std::vector<Key>;

// `v` when finite (also as a float), else `d`.
float finite(double v, float d);
// A number property.
float num(const nlohmann::json& p, std::string_view key, float d);
// A range ("nr"), as min and max; a plain number gives both.
Float2 pair(const nlohmann::json& p, std::string_view key, Float2 d);
// A Vector2 or Vector3 property.
Float2 v2(const nlohmann::json& p, std::string_view key, Float2 d);
Vec3 vec(const nlohmann::json& p, std::string_view key, Vec3 d);
// A colour sequence ("cs", keypoints [t, r, g, b]) or a plain colour; `d` when neither.
Keys colours(const nlohmann::json& p, std::string_view key, Vec3 d);
// A number sequence ("ns", keypoints [t, value, envelope]) or a plain number.
Keys numbers(const nlohmann::json& p, std::string_view key, float d);
// The value of one column of a sequence at time t: linear between the keypoints around t, the
// last keypoint's value beyond it, the first's before it. An empty list answers 0.
float mixed(const Keys& keys, float t, int column);
// A count from a place's number: clamped to [lo, hi], NaN counting as lo.
int count(double v, int lo, int hi);
// The store name of a picture link: "rbx/" and the rest of an "rbxasset://" link (refused, as
// "", when the rest could leave that folder or holds control bytes), else the link's asset number
// (its digits, at most 20); "" for none.
std::string picture(std::string_view link);
// A boolean property; `d` for anything else.
bool flag(const nlohmann::json& p, std::string_view key, bool d);
// An enum item's name, or `d`.
std::string item(const nlohmann::json& p, std::string_view key, std::string_view d);

}  // namespace kiv::fx

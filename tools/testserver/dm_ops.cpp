/*
 * Generates a stream of replication ops: one large batch that builds the place, then a small batch
 * for each step. A single random state drives the choices, while the circling parts follow from
 * their id and the step count alone. Three id lists steer the steps: live parts can be drawn for
 * changes, moving ones are sent each step and are never stored or deleted, and kept ones wait in
 * storage. Within a batch the order matters, since ops refer to ids that earlier ones introduced.
 */
#include "dm_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "npc.h"

namespace kiv::testserver {

using nlohmann::json;

namespace {

// The size must match the names: a larger one would leave null pointers at the end for a random
// draw to hit. Reordering the names changes what a given seed produces.
constexpr std::array<const char*, 43> MATERIALS = {
    "Plastic",     "SmoothPlastic", "Neon",          "Glass",       "ForceField",   "Asphalt",
    "Basalt",      "Brick",         "Cardboard",     "Carpet",      "CeramicTiles", "ClayRoofTiles",
    "Cobblestone", "Concrete",      "CorrodedMetal", "CrackedLava", "DiamondPlate", "Fabric",
    "Foil",        "Glacier",       "Granite",       "Grass",       "Ground",       "Ice",
    "LeafyGrass",  "Leather",       "Limestone",     "Marble",      "Metal",        "Mud",
    "Pavement",    "Pebble",        "Plaster",       "Rock",        "RoofShingles", "Rubber",
    "Salt",        "Sand",          "Sandstone",     "Slate",       "Snow",         "Wood",
    "WoodPlanks"};

// A part class with, for "Part", the shape it takes.
struct Form {
  const char* cls;
  const char* shape;  // null: the class has no Shape property
};
// A row is drawn evenly, so about half of the new parts are a "Part", in one of five shapes.
constexpr std::array<Form, 10> FORMS = {{{"Part", "Block"},
                                         {"Part", "Ball"},
                                         {"Part", "Cylinder"},
                                         {"Part", "Wedge"},
                                         {"Part", "CornerWedge"},
                                         {"WedgePart", nullptr},
                                         {"CornerWedgePart", nullptr},
                                         {"TrussPart", nullptr},
                                         {"SpawnLocation", nullptr},
                                         {"Seat", nullptr}}};

// Values that JSON has no type for travel as arrays whose first element is a tag.
json v3(double x, double y, double z) { return json::array({"v3", x, y, z}); }
json c3(double r, double g, double b) { return json::array({"c3", r, g, b}); }
json en(const char* type, const char* item) { return json::array({"en", type, item}); }

// A CFrame at a position, turned by `yaw` about y.
json cf(double x, double y, double z, double yaw) {
  double c = std::cos(yaw), s = std::sin(yaw);
  // After the position come the rotation's rows. Yaw 0 gives 1 0 0, 0 1 0, 0 0 1; a quarter turn
  // gives 0 0 1, 0 1 0, -1 0 0.
  return json::array({"cf", x, y, z, c, 0, s, 0, 1, 0, -s, 0, c});
}

}  // namespace

// At least one part is made, whatever the caller asks for.
DmOps::DmOps(std::uint64_t seed, int parts) : state_(seed), count_(std::max(parts, 1)) {}

// All random choices draw from this one state, so adding or removing a single draw anywhere
// changes everything that follows for the same seed.
std::uint64_t DmOps::roll() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// With n at 1 or less no number is drawn, so the state does not advance. Otherwise the remainder
// is taken: a roll of 17 with n = 5 gives 2.
int DmOps::below(int n) { return n <= 1 ? 0 : int(roll() % std::uint64_t(n)); }

double DmOps::between(double lo, double hi) {
  // Dropping 11 bits leaves 53, as many as a double holds exactly, so the factor runs from 0 up to
  // but not including 1.
  return lo + (hi - lo) * double(roll() >> 11) / double(std::uint64_t{1} << 53);
}

json DmOps::frame_of(std::int64_t id) const {
  // Where a moving part is at this step: on a circle of its own.
  double k = double(id % 97);
  // The id sets both the starting angle and the radius: id 1000 has k = 30 and circles at radius
  // 50. A lap takes about 126 steps. No random number is drawn, so movement does not disturb the
  // other choices.
  double a = steps_ * 0.05 + k;
  return cf(std::cos(a) * (20 + k), 5 + std::sin(a * 0.5) * 2, std::sin(a) * (20 + k), a);
}

json DmOps::new_part(std::int64_t id, std::int64_t parent) {
  const Form& form = FORMS[std::size_t(below(int(FORMS.size())))];
  json p = json::object();
  p["Name"] = std::string(form.cls) + std::to_string(id);
  p["CFrame"] = cf(between(-200, 200), between(0, 40), between(-200, 200), between(0, 6.283));
  p["Size"] = v3(between(0.5, 12), between(0.5, 6), between(0.5, 12));
  p["Color"] = c3(between(0, 1), between(0, 1), between(0, 1));
  p["Material"] = en("Material", MATERIALS[std::size_t(below(int(MATERIALS.size())))]);
  // Three parts in four are anchored, and four in five collide.
  p["Anchored"] = below(4) != 0;
  p["CanCollide"] = below(5) != 0;
  // Most parts leave this property and the next out altogether instead of sending a default.
  if (below(6) == 0) p["Transparency"] = between(0, 0.9);
  if (below(8) == 0) p["Reflectance"] = between(0, 0.5);
  if (form.shape) p["Shape"] = en("PartType", form.shape);
  // The trailing object holds attributes; "made" is 0 for parts of the opening batch and the step
  // number for later ones.
  return json::array({"new", id, form.cls, parent, p, json::object({{"made", steps_}})});
}

json DmOps::first() {
  json ops = json::array();
  // A repeated call gives an empty array and draws nothing, so it cannot shift the random stream.
  if (built_) return ops;
  built_ = true;
  // Containers come first, because each later op names its parent by id.
  ops.push_back({"new", WORKSPACE, "Workspace", nullptr, json::object()});
  ops.push_back({"new", STORAGE, "ReplicatedStorage", nullptr, json::object()});
  ops.push_back({"new", PLAYERS, "Players", nullptr, json::object()});
  ops.push_back(
      {"new", LIGHTING, "Lighting", nullptr,
       {{"ClockTime", 14.5},
        {"Ambient", c3(0.5, 0.5, 0.55)},
        {"OutdoorAmbient", c3(0.55, 0.55, 0.6)},
        {"Brightness", 2.0},
        {"GlobalShadows", true},
        {"EnvironmentDiffuseScale", 1.0},
        {"EnvironmentSpecularScale", 1.0}}});
  // The environment's children: a light haze, the standard sky, a soft glow and a warm grade.
  ops.push_back({"new", ATMOSPHERE, "Atmosphere", LIGHTING,
                 {{"Density", 0.3}, {"Haze", 1.0}, {"Glare", 0.2}, {"Color", c3(0.78, 0.8, 0.84)},
                  {"Decay", c3(0.9, 0.75, 0.6)}}});
  ops.push_back({"new", SKY, "Sky", LIGHTING, {{"StarCount", 3000}, {"CelestialBodiesShown", true}}});
  ops.push_back({"new", BLOOM, "BloomEffect", LIGHTING, {{"Threshold", 1.2}, {"Size", 24}, {"Intensity", 0.6}}});
  ops.push_back({"new", GRADE, "ColorCorrectionEffect", LIGHTING,
                 {{"Saturation", 0.08}, {"Contrast", 0.05}, {"TintColor", c3(1.0, 0.98, 0.95)}}});
  for (int m = 0; m < MODEL_COUNT; ++m)
    ops.push_back({"new", MODELS + m, "Model", WORKSPACE, {{"Name", "Block" + std::to_string(m)}}});
  for (int i = 0; i < count_; ++i) {
    // Parts and their children share one counter, so part ids have gaps: the part at i = 3 is
    // 1003, its attachment 1004, its light 1005, and the next part is 1006.
    std::int64_t id = next_id_++;
    ops.push_back(new_part(id, MODELS + below(MODEL_COUNT)));
    live_.push_back(id);
    // Every tenth part moves, 30 of the default 300. They are in both lists, so their looks and
    // their model can still change.
    if (i % 10 == 0) moving_.push_back(id);
    // Some parts carry children: an attachment with a light, a prompt, a mesh.
    switch (i % 25) {
      // The remainders 3, 7 and 11 never fall on a multiple of ten, so no moving part gets
      // children here.
      case 3: {
        std::int64_t a = next_id_++;
        ops.push_back({"new", a, "Attachment", id, {{"CFrame", cf(0, 1, 0, 0)}}});
        ops.push_back({"new", next_id_++, "PointLight", a, {{"Range", 12}, {"Color", c3(1, 0.8, 0.6)}}});
        break;
      }
      case 7:
        ops.push_back({"new", next_id_++, "ProximityPrompt", id, {{"ActionText", "Use"}}});
        break;
      case 11:
        ops.push_back({"new", next_id_++, "SpecialMesh", id, {{"MeshType", en("MeshType", "Sphere")}}});
        break;
      default:
        break;
    }
  }
  showcase(ops);
  for (json& op : Npc::ops(WORKSPACE)) ops.push_back(std::move(op));
  return ops;
}

// Lights of each kind, an emitter of each kind, a curved beam and a trail on a moving part,
// near the origin where a new player looks first. Fixed ids below the generated parts'; the
// random steps never touch them, and the trail's part moves every step.
void DmOps::showcase(json& ops) {
  // The ids below are written out as offsets, so each must be used once and stay under PARTS,
  // where the counter begins.
  const std::int64_t model = SHOWCASE;
  ops.push_back({"new", model, "Model", WORKSPACE, {{"Name", "Effects"}}});
  auto part = [&](std::int64_t id, json at, json size, json colour) {
    ops.push_back({"new", id, "Part", model,
                   {{"Name", "Effects" + std::to_string(id)},
                    {"CFrame", std::move(at)},
                    {"Size", std::move(size)},
                    {"Color", std::move(colour)},
                    {"Anchored", true}}});
  };
  // Puts the tag in front of the keys: "ns" with two keys gives ["ns", [0, 0, 0], [1, 1, 0]]. Each
  // key starts with its time, followed by three colour channels for "cs".
  auto keys = [](const char* tag, std::initializer_list<json> k) {
    json a = json::array({tag});
    for (const json& e : k) a.push_back(e);
    return a;
  };
  part(SHOWCASE + 1, cf(0, 2, -10, 0), v3(1, 4, 1), c3(0.3, 0.3, 0.3));
  ops.push_back({"new", SHOWCASE + 2, "PointLight", SHOWCASE + 1,
                 {{"Range", 14}, {"Brightness", 2}, {"Color", c3(1, 0.8, 0.55)}, {"Shadows", true}}});
  part(SHOWCASE + 3, cf(6, 5, -10, 0), v3(1, 0.4, 1), c3(0.2, 0.2, 0.2));
  ops.push_back({"new", SHOWCASE + 4, "SpotLight", SHOWCASE + 3,
                 {{"Face", en("NormalId", "Bottom")}, {"Angle", 50}, {"Range", 20}, {"Brightness", 3},
                  {"Color", c3(0.6, 0.8, 1)}, {"Shadows", true}}});
  part(SHOWCASE + 5, cf(-8, 3, -14, 0), v3(16, 6, 1), c3(0.7, 0.7, 0.72));
  ops.push_back({"new", SHOWCASE + 6, "SurfaceLight", SHOWCASE + 5,
                 {{"Face", en("NormalId", "Back")}, {"Range", 18}, {"Angle", 120}, {"Color", c3(1, 0.9, 0.7)}}});
  part(SHOWCASE + 7, cf(-3, 1, -6, 0), v3(2, 2, 1), c3(0.9, 0.9, 0.6));
  ops.push_back({"new", SHOWCASE + 8, "SurfaceLight", SHOWCASE + 7,
                 {{"Face", en("NormalId", "Back")}, {"Range", 10}, {"Color", c3(1, 1, 0.8)}}});
  part(SHOWCASE + 9, cf(10, 0.5, -6, 0), v3(2, 1, 2), c3(0.25, 0.25, 0.3));
  ops.push_back({"new", SHOWCASE + 10, "ParticleEmitter", SHOWCASE + 9,
                 {{"Rate", 30},
                  {"Lifetime", json::array({"nr", 1.5, 2.5})},
                  {"Speed", json::array({"nr", 2, 4})},
                  {"SpreadAngle", json::array({"v2", 20, 20})},
                  {"Color", keys("cs", {{0, 0.3, 0.7, 1}, {1, 0.9, 0.3, 1}})},
                  {"Size", keys("ns", {{0, 0.3, 0.1}, {1, 0.05, 0}})},
                  {"Transparency", keys("ns", {{0, 0, 0}, {1, 1, 0}})}}});
  part(SHOWCASE + 11, cf(14, 0.5, -6, 0), v3(2, 1, 2), c3(0.2, 0.15, 0.1));
  ops.push_back({"new", SHOWCASE + 12, "Fire", SHOWCASE + 11, {{"Heat", 8}, {"Size", 3}}});
  ops.push_back({"new", SHOWCASE + 13, "Smoke", SHOWCASE + 11, {{"RiseVelocity", 2}, {"Opacity", 0.3}}});
  part(SHOWCASE + 14, cf(-6, 1, -4, 0), v3(1, 2, 1), c3(0.2, 0.5, 0.9));
  part(SHOWCASE + 15, cf(4, 1, -4, 0), v3(1, 2, 1), c3(0.2, 0.5, 0.9));
  ops.push_back({"new", SHOWCASE + 16, "Attachment", SHOWCASE + 14, {{"CFrame", cf(0, 1, 0, 0)}}});
  ops.push_back({"new", SHOWCASE + 17, "Attachment", SHOWCASE + 15, {{"CFrame", cf(0, 1, 0, 0)}}});
  // The beam refers to its two ends by id, so both attachments are sent before it.
  ops.push_back({"new", SHOWCASE + 18, "Beam", SHOWCASE + 14,
                 {{"Attachment0", json::array({"ref", SHOWCASE + 16})},
                  {"Attachment1", json::array({"ref", SHOWCASE + 17})},
                  {"CurveSize0", 3},
                  {"CurveSize1", -3},
                  {"Width0", 0.6},
                  {"Width1", 0.2},
                  {"FaceCamera", true},
                  {"LightEmission", 1},
                  {"Color", keys("cs", {{0, 1, 0.2, 0.6}, {1, 0.2, 0.6, 1}})},
                  {"Transparency", keys("ns", {{0, 0.1, 0}, {1, 0.3, 0}})}}});
  std::int64_t mover = SHOWCASE + 19;
  ops.push_back({"new", mover, "Part", model,
                 {{"Name", "Comet"}, {"CFrame", frame_of(mover)}, {"Size", v3(1, 1, 1)}, {"Color", c3(1, 0.6, 0.1)}}});
  // This part joins only the moving list. Random changes draw from the live list, so they cannot
  // recolour, move away or delete it. Its id, 919, gives k = 46 and a circle of radius 66.
  moving_.push_back(mover);
  // The two attachments sit 1.2 apart, one above the other, and the trail is spanned between them.
  ops.push_back({"new", SHOWCASE + 20, "Attachment", mover, {{"CFrame", cf(0, 0.6, 0, 0)}}});
  ops.push_back({"new", SHOWCASE + 21, "Attachment", mover, {{"CFrame", cf(0, -0.6, 0, 0)}}});
  ops.push_back({"new", SHOWCASE + 22, "Trail", mover,
                 {{"Attachment0", json::array({"ref", SHOWCASE + 20})},
                  {"Attachment1", json::array({"ref", SHOWCASE + 21})},
                  {"Lifetime", 1.5},
                  {"Color", keys("cs", {{0, 1, 0.7, 0.2}, {1, 1, 0.2, 0.1}})},
                  {"Transparency", keys("ns", {{0, 0, 0}, {1, 1, 0}})}}});
}

json DmOps::next() {
  // A caller that skipped the opening batch gets it now, and no step is counted.
  if (!built_) return first();
  // Counted before anything is built, so the first step already shows the moving parts one step
  // along their circles.
  ++steps_;
  json ops = json::array();
  // The moving parts go on along their circles.
  for (std::int64_t id : moving_) ops.push_back({"set", id, "CFrame", frame_of(id)});
  // The guide changes its shirt now and then.
  if (steps_ % Npc::EVERY == 0) ops.push_back(Npc::reshirt(steps_ / Npc::EVERY));
  // Drawing from an empty list would give index 0, which does not exist.
  if (live_.empty()) return ops;
  // A few looks change.
  for (int k = 0; k < 3; ++k) {
    // The three draws are independent, so one part may change twice in a step. Stored parts are
    // not in the list and keep their looks.
    std::int64_t id = live_[std::size_t(below(int(live_.size())))];
    switch (below(4)) {
      case 0:
        ops.push_back({"set", id, "Color", c3(between(0, 1), between(0, 1), between(0, 1))});
        break;
      case 1:
        ops.push_back(
            {"set", id, "Material", en("Material", MATERIALS[std::size_t(below(int(MATERIALS.size())))])});
        break;
      case 2:
        // About half of these ops carry null in place of a number.
        ops.push_back({"set", id, "Transparency", below(2) ? json(between(0, 0.8)) : json()});
        break;
      default:
        ops.push_back({"att", id, "touched", steps_});
        break;
    }
  }
  // Every few steps a part changes model, goes into storage or comes back from it.
  if (steps_ % 4 == 0) {
    // The model drawn may be the one the part is already in.
    std::size_t at = std::size_t(below(int(live_.size())));
    ops.push_back({"par", live_[at], MODELS + below(MODEL_COUNT)});
  }
  // This falls on steps 5, 15, 25 and the return on 10, 20, 30, so a stored part is back five
  // steps later and at most one is away at a time.
  if (steps_ % 10 == 5) {
    std::size_t at = std::size_t(below(int(live_.size())));
    std::int64_t id = live_[at];
    // If a moving part is drawn, nothing is stored this time; no second draw is made.
    if (std::find(moving_.begin(), moving_.end(), id) == moving_.end()) {
      ops.push_back({"par", id, STORAGE});
      kept_.push_back(id);
      live_.erase(live_.begin() + std::ptrdiff_t(at));
    }
  }
  if (steps_ % 10 == 0 && !kept_.empty()) {
    std::int64_t id = kept_.front();
    kept_.erase(kept_.begin());
    ops.push_back({"par", id, MODELS + below(MODEL_COUNT)});
    // The part can be drawn again from here on, even in this step: on step 30 it may be deleted
    // right after its return, and its ops are still in the right order.
    live_.push_back(id);
  }
  // Every few steps one part is deleted and another made, so the count stays level.
  // (Moving parts stay, so that the motion goes on.)
  if (steps_ % 3 == 0 && live_.size() > 1) {
    std::size_t at = std::size_t(below(int(live_.size())));
    std::int64_t id = live_[at];
    if (std::find(moving_.begin(), moving_.end(), id) == moving_.end()) {
      // Only the part itself is named; children under it get no op of their own. The explicit
      // array is needed because a text and a value in plain braces can also be read as a key with
      // its value.
      ops.push_back(json::array({"del", id}));
      live_.erase(live_.begin() + std::ptrdiff_t(at));
      // The counter only goes up, so the id of a deleted part is never given out again.
      std::int64_t made = next_id_++;
      ops.push_back(new_part(made, MODELS + below(MODEL_COUNT)));
      // A replacement joins the live list only, so it never circles, and it gets no children.
      live_.push_back(made);
    }
  }
  return ops;
}

}  // namespace kiv::testserver

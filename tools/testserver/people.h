#pragma once
// The test server's player characters in the place's tree: for each player of a session (the
// own one and the bots) a Player instance naming its character Model, and the Model itself in
// the classic rig (root part, torso, head, arms, legs, their Motor6D joints), dressed in a shirt
// and trousers from a few generated clothing templates, with the built-in face, and a hat welded
// to the head for every other player. The built-in content these need is generated too: the five
// classic limb meshes, the classic head mesh, the face picture and the clothing templates.
// Header only: the client's tests read the same ops and files.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/image.h"

namespace kiv::testserver {

struct People {
  static constexpr std::int64_t BASE = 7'000'000;  // ids of the Players service and the characters
  static constexpr std::int64_t WORKSPACE = 1;     // the places' Workspace (made as a stub if absent)
  static constexpr int OUTFITS = 3;
  // Clothing template asset ids: shirts 5101…, trousers 5201…
  static std::string shirt_id(int k) { return std::to_string(5101 + k % OUTFITS); }
  static std::string pants_id(int k) { return std::to_string(5201 + k % OUTFITS); }

  struct Who {
    int id = 0;  // player id (also its user id on this server)
    std::string name;
  };

  // The first instance id of the k-th character's records.
  static std::int64_t first(int k) { return BASE + 1 + std::int64_t(k) * 100; }

  static nlohmann::json cf(double x, double y, double z, const std::array<double, 9>& r) {
    nlohmann::json v = nlohmann::json::array({"cf", x, y, z});
    for (double e : r) v.push_back(e);
    return v;
  }
  static nlohmann::json ref(std::int64_t id) { return nlohmann::json::array({"ref", id}); }
  static nlohmann::json c3(double r, double g, double b) { return nlohmann::json::array({"c3", r, g, b}); }
  static nlohmann::json v3(double x, double y, double z) { return nlohmann::json::array({"v3", x, y, z}); }

  // The replication ops that make the players' characters.
  static nlohmann::json ops(const std::vector<Who>& who) {
    using json = nlohmann::json;
    static constexpr std::array<double, 9> I{1, 0, 0, 0, 1, 0, 0, 0, 1};
    static constexpr std::array<double, 9> M{-1, 0, 0, 0, 0, 1, 0, 1, 0};
    static constexpr std::array<double, 9> R{0, 0, 1, 0, 1, 0, -1, 0, 0};
    static constexpr std::array<double, 9> L{0, 0, -1, 0, 1, 0, 1, 0, 0};
    static const std::array<std::array<double, 3>, 4> skins{
        {{0.96, 0.8, 0.19}, {0.8, 0.6, 0.45}, {0.55, 0.38, 0.26}, {0.92, 0.72, 0.6}}};
    json ops = json::array();
    ops.push_back({"stub", WORKSPACE, "Workspace"});
    ops.push_back({"new", BASE, "Players", nullptr, json::object()});
    for (std::size_t k = 0; k < who.size(); ++k) {
      const std::int64_t b = first(int(k));
      const auto& skin = skins[k % skins.size()];
      auto part = [&](std::int64_t id, const char* name, json size, bool clear = false) {
        json p = {{"Name", name}, {"Size", std::move(size)}, {"CFrame", cf(0, 3, 0, I)},
                  {"Color", c3(skin[0], skin[1], skin[2])}, {"Anchored", false}};
        if (clear) p["Transparency"] = 1;
        ops.push_back({"new", id, "Part", b + 1, p});
      };
      auto motor = [&](std::int64_t id, std::int64_t parent, const char* name, std::int64_t p0, std::int64_t p1,
                       json c0, json c1) {
        ops.push_back({"new", id, "Motor6D", parent,
                       {{"Name", name}, {"Part0", ref(p0)}, {"Part1", ref(p1)}, {"C0", std::move(c0)},
                        {"C1", std::move(c1)}}});
      };
      ops.push_back({"new", b + 1, "Model", WORKSPACE, {{"Name", who[k].name}}});
      part(b + 2, "HumanoidRootPart", v3(2, 2, 1), true);
      part(b + 3, "Torso", v3(2, 2, 1));
      part(b + 4, "Head", v3(2, 1, 1));
      part(b + 5, "Right Arm", v3(1, 2, 1));
      part(b + 6, "Left Arm", v3(1, 2, 1));
      part(b + 7, "Right Leg", v3(1, 2, 1));
      part(b + 8, "Left Leg", v3(1, 2, 1));
      ops.push_back({"new", b + 9, "Humanoid", b + 1, {{"Health", 100}, {"MaxHealth", 100}}});
      motor(b + 10, b + 2, "RootJoint", b + 2, b + 3, cf(0, 0, 0, M), cf(0, 0, 0, M));
      motor(b + 11, b + 3, "Neck", b + 3, b + 4, cf(0, 1, 0, M), cf(0, -0.5, 0, M));
      motor(b + 12, b + 3, "Right Shoulder", b + 3, b + 5, cf(1, 0.5, 0, R), cf(-0.5, 0.5, 0, R));
      motor(b + 13, b + 3, "Left Shoulder", b + 3, b + 6, cf(-1, 0.5, 0, L), cf(0.5, 0.5, 0, L));
      motor(b + 14, b + 3, "Right Hip", b + 3, b + 7, cf(1, -1, 0, R), cf(0.5, 1, 0, R));
      motor(b + 15, b + 3, "Left Hip", b + 3, b + 8, cf(-1, -1, 0, L), cf(-0.5, 1, 0, L));
      ops.push_back({"new", b + 16, "Shirt", b + 1, {{"ShirtTemplate", "rbxassetid://" + shirt_id(int(k))}}});
      ops.push_back({"new", b + 17, "Pants", b + 1, {{"PantsTemplate", "rbxassetid://" + pants_id(int(k))}}});
      ops.push_back({"new", b + 18, "Decal", b + 4, {{"Texture", "rbxasset://textures/face.png"}}});
      ops.push_back({"new", b + 19, "SpecialMesh", b + 4,
                     {{"MeshType", json::array({"en", 0, "Head"})}, {"Scale", v3(1.25, 1.25, 1.25)}}});
      if (k % 2 == 1) {
        // A hat: a flat dark box welded on top of the head.
        ops.push_back({"new", b + 20, "Accessory", b + 1, {{"Name", "Hat"}}});
        ops.push_back({"new", b + 21, "Part", b + 20,
                       {{"Name", "Handle"}, {"Size", v3(1.4, 0.5, 1.4)}, {"CFrame", cf(0, 4, 0, I)},
                        {"Color", c3(0.15, 0.12, 0.1)}, {"CanCollide", false}}});
        ops.push_back({"new", b + 22, "Weld", b + 21,
                       {{"Name", "AccessoryWeld"}, {"Part0", ref(b + 21)}, {"Part1", ref(b + 4)},
                        {"C0", cf(0, -0.85, 0, I)}, {"C1", cf(0, 0, 0, I)}}});
      }
      ops.push_back({"new", b, "Player", BASE,
                     {{"Name", who[k].name}, {"UserId", who[k].id}, {"Character", ref(b + 1)}}});
    }
    return ops;
  }

  // ---- Generated built-in content, by store name ----

  // A box mesh in the mesh asset format (vertex and index counts, 8 floats per vertex, 32-bit
  // indices wound the other way from the client's). `front_uv` spreads texture coordinates
  // 0..1 over the −z face and puts every other face at the picture's corner.
  static std::string box_mesh(double sx, double sy, double sz, bool front_uv = false) {
    std::vector<float> v;
    std::vector<std::int32_t> idx;
    const double h[3] = {sx / 2, sy / 2, sz / 2};
    for (int face = 0; face < 6; ++face) {
      const int a = face < 2 ? 2 : face < 4 ? 0 : 1;
      const double sign = face % 2 == 0 ? 1 : -1;
      const int u = (a + 1) % 3, w = (a + 2) % 3;
      const std::int32_t base = std::int32_t(v.size() / 8);
      const double cu[4] = {-1, 1, 1, -1}, cw[4] = {-1, -1, 1, 1};
      for (int c = 0; c < 4; ++c) {
        double p[3], n[3] = {0, 0, 0};
        p[a] = sign * h[a];
        p[u] = cu[c] * h[u];
        p[w] = cw[c] * h[w];
        n[a] = sign;
        float tu = 0.01f, tv = 0.01f;
        if (front_uv && a == 2 && sign < 0) {
          tu = float(0.5 - p[0] / (2 * h[0]));
          tv = float(0.5 - p[1] / (2 * h[1]));
        }
        for (double x : p) v.push_back(float(x));
        for (double x : n) v.push_back(float(x));
        v.push_back(tu);
        v.push_back(tv);
      }
      // The client's front faces wind clockwise seen from outside and it reverses a file's
      // winding, so the file holds them counter-clockwise.
      if (sign > 0)
        for (int i : {0, 1, 2, 0, 2, 3}) idx.push_back(base + i);
      else
        for (int i : {0, 2, 1, 0, 3, 2}) idx.push_back(base + i);
    }
    std::string out(8 + v.size() * 4 + idx.size() * 4, '\0');
    const std::uint32_t nv = std::uint32_t(v.size() / 8), ni = std::uint32_t(idx.size());
    std::memcpy(&out[0], &nv, 4);  // the wire is little-endian, like every machine this runs on
    std::memcpy(&out[4], &ni, 4);
    std::memcpy(&out[8], v.data(), v.size() * 4);
    std::memcpy(&out[8 + v.size() * 4], idx.data(), idx.size() * 4);
    return out;
  }

  static std::string png(const Image& img) {
    const auto bytes = ImageCodec::encode_png(img);
    return std::string(bytes.begin(), bytes.end());
  }

  // The face: two eyes and a smile on a transparent picture.
  static std::string face() {
    Image img{128, 128, 4, std::vector<std::uint8_t>(128 * 128 * 4, 0)};
    auto dot = [&](int x, int y) {
      std::uint8_t* p = &img.pixels[(std::size_t(y) * 128 + x) * 4];
      p[0] = p[1] = p[2] = 20;
      p[3] = 255;
    };
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        const double ex = std::min(std::hypot(x - 44, y - 50), std::hypot(x - 84, y - 50));
        const double r = std::hypot(x - 64, y - 62);
        if (ex < 8 || (r > 30 && r < 36 && y > 72)) dot(x, y);
      }
    return png(img);
  }

  // A clothing template: the torso and limb faces in a colour (a shirt: with a lighter band
  // across the chest and darker cuffs; trousers: the legs and a belt round the torso's foot).
  static std::string clothing(bool shirt, int k) {
    static const std::array<std::array<int, 3>, OUTFITS> shirts{{{200, 40, 40}, {30, 110, 190}, {40, 150, 70}}};
    static const std::array<std::array<int, 3>, OUTFITS> pants{{{40, 50, 90}, {70, 60, 50}, {30, 30, 35}}};
    const auto& c = shirt ? shirts[std::size_t(k % OUTFITS)] : pants[std::size_t(k % OUTFITS)];
    constexpr int W = 585, H = 559;
    Image img{W, H, 4, std::vector<std::uint8_t>(std::size_t(W) * H * 4, 0)};
    auto put = [&](int x, int y, int r, int g, int b) {
      if (x < 0 || y < 0 || x >= W || y >= H) return;
      std::uint8_t* p = &img.pixels[(std::size_t(y) * W + x) * 4];
      p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b), p[3] = 255;
    };
    // Torso faces span y 10…266 around x 165…521, limbs y 288…550 around x 19…570.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool torso = y >= 8 && y < 268 && x >= 133 && x < 556;
        const bool limbs = y >= 288 && y < 551;
        if (!torso && !limbs) continue;
        if (shirt) {
          const bool band = torso && y >= 100 && y < 130;
          const bool cuff = limbs && y >= 520;
          const double f = band ? 1.35 : cuff ? 0.6 : 1.0;
          put(x, y, std::min(255, int(c[0] * f)), std::min(255, int(c[1] * f)), std::min(255, int(c[2] * f)));
        } else if (limbs || y >= 236) {
          const bool belt = torso && y < 246;
          put(x, y, belt ? 25 : c[0], belt ? 20 : c[1], belt ? 15 : c[2]);
        }
      }
    return png(img);
  }

  // Every generated file by store name ("asset/" + the asset name).
  static std::vector<std::pair<std::string, std::string>> files() {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("asset/rbx/avatar/meshes/torso.mesh", box_mesh(2, 2, 1));
    for (const char* limb : {"leftarm", "rightarm", "leftleg", "rightleg"})
      out.emplace_back(std::string("asset/rbx/avatar/meshes/") + limb + ".mesh", box_mesh(1, 2, 1));
    out.emplace_back("asset/rbx/avatar/heads/head.mesh", box_mesh(1.2, 1.2, 1.2, true));
    out.emplace_back("asset/rbx/textures/face.png", face());
    for (int k = 0; k < OUTFITS; ++k) {
      out.emplace_back("asset/" + shirt_id(k), clothing(true, k));
      out.emplace_back("asset/" + pants_id(k), clothing(false, k));
    }
    return out;
  }
};

}  // namespace kiv::testserver

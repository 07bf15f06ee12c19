#pragma once
// The own character as the test server walks it when the client does not (the sim modes in which
// the server simulates it): each input record's forward and side values move it relative to the
// camera's yaw at walking or running pace over the town's flat ground, a jump lifts it off the
// ground, and the town's buildings block it as boxes (it slides along them). Header only: the
// tests step the same walker.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace kiv::testserver {

struct Walker {
  static constexpr double WALK = 16, RUN = 24;  // units per second
  static constexpr double JUMP = 50, GRAVITY = 196.2;
  static constexpr double GROUND = 3.0;  // height of the character's centre standing
  static constexpr double HALF = 1.0;    // half width of the character's box
  static constexpr double TALL = 2.5;    // half height

  double x = 0, y = GROUND, z = 0, vx = 0, vy = 0, vz = 0, facing = 0;
  bool grounded = true;
  // The last input: forward, side, camera yaw, jump, run.
  double f = 0, s = 0, yaw = 0;
  bool jump = false, run = false;
  const std::vector<std::array<float, 6>>* solids = nullptr;

  // Takes an input record {"f", "s", "yaw", "jump", "run"}; anything malformed counts as zero.
  void input(const nlohmann::json& rec) {
    auto num = [&](const char* k) {
      auto it = rec.find(k);
      if (it == rec.end() || !it->is_number()) return 0.0;
      const double v = it->get<double>();
      return std::isfinite(v) ? v : 0.0;
    };
    auto flag = [&](const char* k) {
      auto it = rec.find(k);
      return it != rec.end() && it->is_boolean() && it->get<bool>();
    };
    if (!rec.is_object()) return;
    f = std::clamp(num("f"), -1.0, 1.0);
    s = std::clamp(num("s"), -1.0, 1.0);
    yaw = num("yaw");
    jump = flag("jump");
    run = flag("run");
  }

  // Takes a 16-byte binary input frame (73, version 1, flags with bit 0 jump and bit 1 run, w,
  // f and s as 32-bit floats, yaw and pitch × 10000 as signed 16-bit, little-endian). Any other
  // length, letter or version is refused (false) and changes nothing.
  bool input_frame(std::string_view b) {
    if (b.size() != 16 || std::uint8_t(b[0]) != 73 || std::uint8_t(b[1]) != 1) return false;
    auto f32 = [&](std::size_t at) {
      std::uint32_t u = 0;
      for (int k = 3; k >= 0; --k) u = (u << 8) | std::uint8_t(b[at + std::size_t(k)]);
      float v;
      std::memcpy(&v, &u, 4);
      return std::isfinite(v) ? std::clamp(double(v), -1.0, 1.0) : 0.0;
    };
    const auto flags = std::uint8_t(b[2]);
    const auto raw_yaw = std::int16_t(std::uint16_t(std::uint8_t(b[12]) | (std::uint8_t(b[13]) << 8)));
    f = f32(4);
    s = f32(8);
    yaw = raw_yaw / 10000.0;
    jump = (flags & 1) != 0;
    run = (flags & 2) != 0;
    return true;
  }

  bool blocked(double px, double py, double pz) const {
    if (!solids) return false;
    for (const auto& b : *solids)
      if (px + HALF > b[0] && px - HALF < b[3] && py + TALL > b[1] && py - TALL < b[4] && pz + HALF > b[2] &&
          pz - HALF < b[5])
        return true;
    return false;
  }

  void step(double dt) {
    if (!(dt > 0) || !std::isfinite(dt)) return;
    dt = std::min(dt, 0.25);
    // Forward is the camera's −z turned by its yaw; right is +x turned likewise.
    double mx = -std::sin(yaw) * f + std::cos(yaw) * s;
    double mz = -std::cos(yaw) * f - std::sin(yaw) * s;
    const double len = std::hypot(mx, mz);
    if (len > 1) mx /= len, mz /= len;
    const double pace = run ? RUN : WALK;
    vx = mx * pace;
    vz = mz * pace;
    if (len > 0.01) facing = std::atan2(-mx, -mz);
    if (jump && grounded) {
      vy = JUMP;
      grounded = false;
    }
    if (!grounded) vy -= GRAVITY * dt;
    // Each axis on its own, so that a wall stops one and the character slides along it.
    const double nx = x + vx * dt;
    if (!blocked(nx, y, z))
      x = nx;
    else
      vx = 0;
    const double nz = z + vz * dt;
    if (!blocked(x, y, nz))
      z = nz;
    else
      vz = 0;
    double ny = y + vy * dt;
    if (ny <= GROUND) {
      ny = GROUND;
      vy = 0;
      grounded = true;
    }
    if (blocked(x, ny, z)) {
      vy = 0;
      grounded = true;  // standing on a roof's edge or bumping a ceiling: stop there
    } else {
      y = ny;
    }
  }

  // The 17-value entity state: position, rotation facing the way it walks, velocity, heading,
  // and the motion state (1 on the ground, 0 airborne).
  std::array<double, 17> state() const {
    std::array<double, 17> st{};
    st[0] = x;
    st[1] = y;
    st[2] = z;
    st[4] = std::sin(facing / 2);
    st[6] = std::cos(facing / 2);
    st[7] = vx;
    st[8] = vy;
    st[9] = vz;
    st[13] = facing;
    st[15] = grounded ? 1 : 0;
    return st;
  }
};

}  // namespace kiv::testserver

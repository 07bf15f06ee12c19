/*
 * Static helpers turn bytes into numbers and back with shifts, so the result does not depend on
 * the machine's own byte order. The signed and floating types go through the unsigned type of the
 * same width, which leaves one place per width that fixes the byte order.
 */
#pragma once
// Little-endian reading and writing of the session's binary frames. Readers take a pointer the
// caller has already checked the length behind; nothing here checks bounds.
#include <bit>
#include <cstdint>
#include <vector>

namespace kiv {

class Bytes {
 public:
  static std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
  static std::uint32_t u32(const std::uint8_t* p) {
    // Each byte is widened before its shift: a plain byte becomes a signed int, and 0x80 << 24
    // does not fit one.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
  }
  static std::uint64_t u64(const std::uint8_t* p) {
    return std::uint64_t(u32(p)) | std::uint64_t(u32(p + 4)) << 32;
  }
  static std::int32_t i32(const std::uint8_t* p) { return std::bit_cast<std::int32_t>(u32(p)); }
  static float f32(const std::uint8_t* p) { return std::bit_cast<float>(u32(p)); }
  static double f64(const std::uint8_t* p) { return std::bit_cast<double>(u64(p)); }

  static void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
  static void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    // The cast keeps the low eight bits, so 0x1234 is appended as 0x34, then 0x12.
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
  }
  static void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  }
  static void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  }
  static void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) {
    put_u32(out, std::bit_cast<std::uint32_t>(v));
  }
  static void put_f32(std::vector<std::uint8_t>& out, float v) {
    put_u32(out, std::bit_cast<std::uint32_t>(v));
  }
  static void put_f64(std::vector<std::uint8_t>& out, double v) {
    put_u64(out, std::bit_cast<std::uint64_t>(v));
  }
};

}  // namespace kiv

/*
 * Turns an input record or a one-entity state message into a short binary frame and hands it to a
 * socket callback. `send` picks the encoder, holds back an input equal to the last one sent until
 * its refresh time, and remembers an input once the socket has taken it. `input` and `state` keep
 * nothing between calls: they finish their checks before writing, so a message that does not fit
 * gives no frame rather than half of one.
 */
#include "uplink.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "bytes.h"
#include "format.h"

namespace kiv {

namespace {

constexpr double ANGLE_MAX = 3.2767;  // what fits in a signed 16-bit number of 1/10000 steps

// A missing key or a value that is not a number reads as 0, so a record without `yaw` still
// encodes.
double number(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool flag(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> Uplink::input(const nlohmann::json& i) {
  if (!i.is_object()) return std::nullopt;
  double yaw = number(i, "yaw"), pitch = number(i, "pitch"), w = number(i, "w"), st = number(i, "st");
  // The comparisons are negated so that NaN, which fails any of them, is refused too. These limits
  // also keep the narrowing casts below in range.
  if (!(std::abs(yaw) <= ANGLE_MAX) || !(std::abs(pitch) <= ANGLE_MAX)) return std::nullopt;
  if (!(w >= 0 && w <= 255) || !(st >= 0 && st <= 15)) return std::nullopt;
  double f = number(i, "f"), s = number(i, "s");
  // Tested before the clamp, because std::clamp passes NaN through.
  if (!std::isfinite(f) || !std::isfinite(s)) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(Format::INPUT_SIZE);
  Bytes::put_u8(out, Format::INPUT);
  Bytes::put_u8(out, Format::UPLINK);
  // Jump and brake with stance 2 give 1 | 4 | 32 = 37; a fractional stance is cut off, 2.7 to 2.
  std::uint8_t flags = (flag(i, "jump") ? 1 : 0) | (flag(i, "run") ? 2 : 0) | (flag(i, "brake") ? 4 : 0) |
                       (flag(i, "lock") ? 8 : 0) | std::uint8_t(std::uint8_t(st) << 4);
  Bytes::put_u8(out, flags);
  Bytes::put_u8(out, std::uint8_t(w));
  Bytes::put_f32(out, float(std::clamp(f, -1.0, 1.0)));
  Bytes::put_f32(out, float(std::clamp(s, -1.0, 1.0)));
  // Negative angles travel as two's complement: -1.5 becomes -15000, written as 50536.
  Bytes::put_u16(out, std::uint16_t(std::int16_t(std::lround(yaw * 10000))));
  Bytes::put_u16(out, std::uint16_t(std::int16_t(std::lround(pitch * 10000))));
  std::array<std::uint8_t, 16> frame{};
  std::copy(out.begin(), out.end(), frame.begin());
  return frame;
}

std::optional<std::vector<std::uint8_t>> Uplink::state(const nlohmann::json& m) {
  auto e = m.find("e");
  auto ts = m.find("ts");
  if (e == m.end() || !e->is_array() || e->size() != 1 || ts == m.end() || !ts->is_number())
    return std::nullopt;
  const auto& row = (*e)[0];
  if (!row.is_array() || row.size() != 3 || !row[0].is_number_integer() || !row[1].is_number_integer())
    return std::nullopt;
  auto in_range = [](const nlohmann::json& v) {
    auto x = v.get<std::int64_t>();
    return x >= 1 && x <= 4294967295LL;
  };
  if (!in_range(row[0]) || !in_range(row[1])) return std::nullopt;
  const auto& st = row[2];
  if (!st.is_array() || st.size() != Format::FIELDS) return std::nullopt;
  for (const auto& x : st)
    if (!x.is_number()) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(Format::STATE_HEADER + Format::FIELDS * 8);
  Bytes::put_u8(out, Format::STATE);
  Bytes::put_u8(out, Format::UPLINK);
  Bytes::put_u32(out, std::uint32_t(row[0].get<std::int64_t>()));
  Bytes::put_u32(out, std::uint32_t(row[1].get<std::int64_t>()));
  Bytes::put_f64(out, ts->get<double>());
  // Fields equal to zero are left out. With only fields 0 and 3 set the mask is 9 and the frame 22
  // + 2 × 8 = 38 bytes. Values follow in ascending bit order, as the mask is their only label.
  std::uint32_t mask = 0;
  for (std::size_t k = 0; k < Format::FIELDS; ++k)
    if (st[k].get<double>() != 0) mask |= 1u << k;
  Bytes::put_u32(out, mask);
  for (std::size_t k = 0; k < Format::FIELDS; ++k)
    if (mask & (1u << k)) Bytes::put_f64(out, st[k].get<double>());
  return out;
}

int Uplink::send(const Out& out, const nlohmann::json& message, std::int64_t now) {
  auto t = message.find("t");
  bool is_input = t != message.end() && t->is_string() && *t == "inp";
  static const nlohmann::json none;
  const nlohmann::json& record = is_input && message.contains("i") ? message["i"] : none;
  // The whole JSON record is compared, not its frame. Sent at 1000, the same record gives 0 at
  // 1499 and goes out again at 1500.
  if (is_input && now < refresh && record == last) return 0;

  std::vector<std::uint8_t> frame;
  if (is_input) {
    auto f = input(record);
    if (!f) {
      last = nullptr;  // so the next record is not held back as unchanged
      return -1;
    }
    frame.assign(f->begin(), f->end());
  } else {
    auto f = state(message);
    if (!f) return -1;
    frame = std::move(*f);
  }
  // A refused input leaves `last` and `refresh` as they were, so it does not count as sent.
  if (!out(frame)) return 0;
  if (is_input) {
    last = record;
    refresh = now + REFRESH_MS;
  }
  return static_cast<int>(frame.size());
}

}  // namespace kiv

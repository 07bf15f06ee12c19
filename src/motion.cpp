/*
 * Settles which motion formats a session offers, sorts incoming binary frames and brings binary
 * and JSON snapshots into one `Snapshot` form. The binary decoder drops a whole frame at the first
 * bad value, while the JSON reader leaves out only the malformed rows. `accept` then decides row
 * by row what may enter an entity's buffer, and it alone changes the entity, by raising its
 * version.
 */
#include "motion.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "assembly.h"
#include "bytes.h"

namespace kiv {

namespace {

constexpr std::uint8_t VOICE = 86;
constexpr std::uint32_t MASK_LIMIT = 1u << 18;

bool good_time(double t) { return std::isfinite(t) && t >= 0; }

}  // namespace

nlohmann::json Motion::capabilities(std::string_view url, bool dev) {
  nlohmann::json caps = nlohmann::json::object();
  // An empty object offers no binary format.
  if (!url.starts_with("wss://")) return caps;
  if (dev) {
    const char* env = std::getenv("KIV_MOTION");
    if (env && std::string_view(env) == "json") return caps;
  }
  caps["bin"] = Format::VERSION;
  caps["up"] = Format::UPLINK;
  caps["asm"] = Assembly::VERSION;
  return caps;
}

Motion::Channel Motion::channel(std::span<const std::uint8_t> bytes, bool negotiated) {
  if (bytes.empty()) return Channel::none;
  // Tested before `negotiated` and the length, so even a one-byte voice frame is sorted as voice.
  if (bytes[0] == VOICE) return Channel::voice;
  if (!negotiated || bytes.size() < 4) return Channel::none;
  std::uint32_t magic = Bytes::u32(bytes.data());
  if (magic == Assembly::MAGIC) return Channel::assembly;
  if (magic == Format::MAGIC) return Channel::snapshot;
  return Channel::none;
}

std::optional<Snapshot> Motion::decode(std::span<const std::uint8_t> bytes) {
  Snapshot s;
  if (!decode_into(bytes, s)) return std::nullopt;
  return s;
}

// On false, `out` may already hold a new time and some rows, so use it only after true.
bool Motion::decode_into(std::span<const std::uint8_t> bytes, Snapshot& out) {
  out.e.clear();
  out.bad = 0;
  const std::size_t n = bytes.size();
  if (n < Format::MIN_BYTES || n > Format::MAX_BYTES) return false;
  const std::uint8_t* p = bytes.data();
  if (Bytes::u32(p) != Format::MAGIC) return false;
  out.ts = Bytes::f64(p + 4);
  if (!good_time(out.ts)) return false;
  std::size_t off = Format::HEADER;
  while (off < n) {
    // Each read first compares the bytes left, `n - off`, which cannot wrap because `off` never
    // passes `n`. A tail too short for a row head rejects the frame.
    if (out.e.size() >= Format::LIMIT || n - off < Format::ROW_HEAD) return false;
    std::uint32_t id = Bytes::u32(p + off), ver = Bytes::u32(p + off + 4), mask = Bytes::u32(p + off + 8);
    off += Format::ROW_HEAD;
    if (id == 0 || ver == 0 || mask >= MASK_LIMIT) return false;
    SnapshotRow& row = out.e.emplace_back();
    row.id = id;
    row.ver = ver;
    // A binary row thus has a stamp even when its mask names none.
    row.stamp = out.ts;
    if (mask & Format::STAMP) {
      if (n - off < 8) return false;
      double stamp = Bytes::f64(p + off);
      off += 8;
      if (!good_time(stamp)) return false;
      row.stamp = stamp;
    }
    // Values follow in ascending bit order: mask 5 brings two floats, for fields 0 and 2. Fields
    // not named keep the fresh row's initial values.
    for (std::size_t k = 0; k < Format::FIELDS; ++k) {
      if (!(mask & (1u << k))) continue;
      if (n - off < 4) return false;
      float x = Bytes::f32(p + off);
      off += 4;
      if (!std::isfinite(x)) return false;
      row.st.v[k] = x;
    }
  }
  return true;
}

std::optional<Snapshot> Motion::read(const nlohmann::json& msg) {
  auto ts = msg.find("ts");
  auto rows = msg.find("e");
  if (ts == msg.end() || !ts->is_number() || rows == msg.end() || !rows->is_array()) return std::nullopt;
  Snapshot s;
  s.ts = ts->get<double>();
  if (!std::isfinite(s.ts)) return std::nullopt;
  s.e.reserve(rows->size());
  for (const auto& r : *rows) {
    if (!r.is_array() || r.size() < 2 || !r[0].is_number_integer()) {
      ++s.bad;
      continue;
    }
    auto st = EntityState::from(r[1]);
    if (!st) {
      ++s.bad;
      continue;
    }
    SnapshotRow row;
    row.id = r[0].get<std::int64_t>();
    row.st = *st;
    if (r.size() > 2 && r[2].is_number()) {
      double stamp = r[2].get<double>();
      // A non-finite stamp is left absent, and the row still counts.
      if (std::isfinite(stamp)) row.stamp = stamp;
    }
    if (r.size() > 3 && r[3].is_number_integer()) row.ver = r[3].get<std::int64_t>();
    s.e.push_back(std::move(row));
  }
  return s;
}

// The time test comes first, so a late or repeated state cannot raise the version. With the entity
// at version 5, the socket refuses 4, takes 5, and takes 7 as the new version; a datagram with 7
// is refused.
bool Motion::accept(Ent& ent, double ts, std::int64_t ver, bool datagram) {
  if (!ent.buf.empty() && ts <= ent.buf.back().ts) return false;
  if (datagram) return ver == ent.ver && !ent.buf.empty();
  if (ver < ent.ver) return false;
  ent.ver = ver;
  return true;
}

}  // namespace kiv

/*
 * Decodes a car model from raw bytes into mesh arrays, wheels and bounds. CarModel::read passes
 * the bytes through unpack, parses the JSON head behind a 4-byte length, then copies each surface
 * out of the body by the counts and offsets the head gives. Checks on the head and the surfaces
 * end the whole read with a reason, while a malformed wheel, sound or bound is merely left out.
 * The result owns its data and keeps no pointer into the input.
 */
#include "scene/car_model.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "platform/json_in.h"

namespace kiv {

namespace {

using nlohmann::json;

// The false is thrown away in `return fail(...), std::nullopt`, where the comma yields the
// nullopt. A null `why` drops the reason.
bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 01 02 00 00
// gives 1 + 512 = 513.
std::uint32_t u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
float f32(const unsigned char* p) {
  const std::uint32_t u = u32(p);
  float f;
  std::memcpy(&f, &u, 4);
  // NaN and infinities become 0, so vertex data is finite whatever bits the file holds.
  return std::isfinite(f) ? f : 0.0f;
}

// A whole non-negative count from the head; none for anything else.
std::optional<std::uint64_t> count(const json& e, const char* key) {
  auto it = e.find(key);
  // A missing key counts as zero, so a surface may leave out "nf"; null, text or 3.0 falls through
  // to none.
  if (it == e.end()) return std::uint64_t(0);
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return std::uint64_t(v);
  }
  return std::nullopt;
}

std::string text(const json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<Vec3> vec3(const json& v) {
  if (!v.is_array() || v.size() < 3) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (!v[std::size_t(i)].is_number() || !std::isfinite(v[std::size_t(i)].get<double>()))
      return std::nullopt;
  return Vec3{v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
}

}  // namespace

std::optional<std::string> CarModel::unpack(std::string_view bytes, std::string* why, std::size_t most) {
  // The casts matter where char is signed, as 0x8B would otherwise compare as a negative number.
  // Bytes without this mark are passed on as they are, within the same limit.
  if (bytes.size() < 2 || std::uint8_t(bytes[0]) != 0x1F || std::uint8_t(bytes[1]) != 0x8B) {
    if (bytes.size() > most) {
      fail(why, "larger than a car model may be");
      return std::nullopt;
    }
    return std::string(bytes);
  }
  z_stream z{};
  // Adding 16 makes zlib expect a gzip header and trailer, so a wrong checksum also ends as an
  // error from inflate.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    fail(why, "gzip could not start");
    return std::nullopt;
  }
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(std::min<std::size_t>(bytes.size(), 0x7fffffff));
  char chunk[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t got = sizeof chunk - z.avail_out;
    // Tested before the append, so out never grows past `most`; at most one 64 KiB chunk is
    // unpacked in vain.
    if (out.size() + got > most) {
      inflateEnd(&z);
      fail(why, "unpacks past " + std::to_string(most) + " bytes");
      return std::nullopt;
    }
    out.append(chunk, got);
    if (rc == Z_OK && got == 0 && z.avail_in == 0) break;  // the stream ended early
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) {
    fail(why, "broken gzip stream");
    return std::nullopt;
  }
  return out;
}

std::optional<CarModel> CarModel::read(std::string_view packed, std::string* why) {
  auto unpacked = unpack(packed, why);
  if (!unpacked) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(unpacked->data());
  const std::uint64_t size = unpacked->size();
  if (size < 4) return fail(why, "shorter than its head length"), std::nullopt;
  const std::uint64_t n = u32(b);
  if (4 + n > size) return fail(why, "head runs past the end"), std::nullopt;
  auto head = json_in::parse(std::string_view(unpacked->data() + 4, std::size_t(n)));
  if (!head || !head->is_object()) return fail(why, "head is not a JSON object"), std::nullopt;
  auto list = head->find("surfaces");
  if (list == head->end() || !list->is_array()) return fail(why, "no surface list"), std::nullopt;

  CarModel m;
  const unsigned char* body = b + 4 + n;
  const std::uint64_t body_size = size - 4 - n;
  for (const json& e : *list) {
    if (!e.is_object()) return fail(why, "a surface is not an object"), std::nullopt;
    auto at = count(e, "at"), nv = count(e, "nv"), ni = count(e, "ni"), nf = count(e, "nf");
    if (!at || !nv || !ni || !nf) return fail(why, "a surface count is not a whole number"), std::nullopt;
    // Each count is below 2^32 so that the products below stay far inside 64 bits.
    if (*nv > 0xffffffffu || *ni > 0xffffffffu || *nf > 0xffffffffu || *at > body_size)
      return fail(why, "a surface count or offset is out of range"), std::nullopt;
    // A vertex takes 12 + 12 + 8 + 16 = 48 bytes, so nv = 3, ni = 3, nf = 0 needs 144 + 12 = 156.
    // The offset was checked above, which keeps the subtraction below from wrapping.
    const std::uint64_t need = *nv * 48 + *ni * 4 + *nf * 4;
    if (need > body_size - *at) return fail(why, "a surface runs past the end of the body"), std::nullopt;
    // Skipped only after the range checks, so even a surface without a triangle must fit the body.
    if (*ni < 3) continue;
    const unsigned char* p = body + *at;
    Surface s;
    s.w = text(e, "w");
    s.tex = text(e, "tex");
    s.look = text(e, "look");
    MeshArrays& a = s.mesh;
    const std::size_t v = std::size_t(*nv);
    a.positions.resize(v);
    a.normals.resize(v);
    a.uvs.resize(v);
    a.colours.resize(v);
    for (std::size_t i = 0; i < v; ++i)
      a.positions[i] = {f32(p + i * 12), f32(p + i * 12 + 4), f32(p + i * 12 + 8)};
    p += v * 12;
    for (std::size_t i = 0; i < v; ++i)
      a.normals[i] = {f32(p + i * 12), f32(p + i * 12 + 4), f32(p + i * 12 + 8)};
    p += v * 12;
    for (std::size_t i = 0; i < v; ++i) a.uvs[i] = {f32(p + i * 8), f32(p + i * 8 + 4)};
    p += v * 8;
    for (std::size_t i = 0; i < v; ++i)
      a.colours[i] = {f32(p + i * 16), f32(p + i * 16 + 4), f32(p + i * 16 + 8), f32(p + i * 16 + 12)};
    p += v * 16;
    // Reads at p and moves it on, so the full list must be read before the lower-detail one.
    // Values are signed: FF FF FF FF is -1 and is refused.
    auto indices = [&](std::uint64_t count, std::vector<std::uint32_t>& out) {
      out.resize(std::size_t(count));
      for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int32_t k = std::int32_t(u32(p + i * 4));
        if (k < 0 || std::uint64_t(k) >= *nv) return false;
        out[i] = std::uint32_t(k);
      }
      p += out.size() * 4;
      return true;
    };
    const std::uint64_t whole = *ni - *ni % 3;
    if (!indices(*ni, a.indices))
      return fail(why, "an index is outside its surface's vertices"), std::nullopt;
    // Cut after reading, not before: with ni = 7 all seven are checked and p moves 28 bytes, then
    // 6 remain as two triangles.
    a.indices.resize(std::size_t(whole));
    std::vector<std::uint32_t> low;
    if (!indices(*nf, low))
      return fail(why, "a lower-detail index is outside its surface's vertices"), std::nullopt;
    low.resize(low.size() - low.size() % 3);
    if (low.size() >= 3 && low.size() < a.indices.size()) a.lods.push_back({LOD_THRESHOLD, std::move(low)});
    m.surfaces.push_back(std::move(s));
  }
  if (auto w = head->find("wheels"); w != head->end() && w->is_object())
    for (auto& [name, v] : w->items()) {
      auto c = vec3(v);
      if (!c || v.size() < 5 || !v[3].is_number() || !v[4].is_number()) continue;
      // Half the larger of the two numbers: 0.3 and 0.7 give a radius of 0.35.
      const double r = std::max(v[3].get<double>(), v[4].get<double>()) / 2;
      m.wheels.push_back({name, *c, std::isfinite(r) ? float(std::fabs(r)) : 0.0f});
    }
  m.sound = text(*head, "sound");
  if (auto it = head->find("lo"); it != head->end())
    if (auto v = vec3(*it)) m.lo = *v;
  if (auto it = head->find("hi"); it != head->end())
    if (auto v = vec3(*it)) m.hi = *v;
  // Moved last, since the surface list and the lookups above point into the head.
  m.head = std::move(*head);
  return m;
}

}  // namespace kiv

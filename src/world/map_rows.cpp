/*
 * Gives access to single map rows without unpacking the whole binary. The makers settle on one
 * shared byte buffer, two section offsets and a row count, and `row` decodes a part from them on
 * demand. When `read` refuses its input the result has count 0 and no buffer, so callers must stay
 * within `count()`.
 */
#include "world/map_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bytes.h"

namespace kiv {

MapRows MapRows::read(const MapHead& head, std::shared_ptr<const std::string> bin) {
  MapRows out;
  if (!bin) return out;
  auto f = head.dir.find("F");
  auto i = head.dir.find("I");
  if (f == head.dir.end() || i == head.dir.end()) return out;
  // Only whole rows that both sections hold, however the head counts them.
  std::uint64_t rows =
      std::min<std::uint64_t>({std::uint64_t(head.count), f->second.len / 13, i->second.len / 6});
  // The head was checked against a length, not against this buffer, so the ranges are tested again
  // here; `row` does no checks of its own.
  if (f->second.off + rows * 13 * 4 > bin->size() || i->second.off + rows * 6 * 4 > bin->size()) return out;
  out.bytes_ = std::move(bin);
  out.f_off_ = std::size_t(f->second.off);
  out.i_off_ = std::size_t(i->second.off);
  out.count_ = int(rows);
  return out;
}

MapRows MapRows::read(const MapHead& head, std::string_view bin) {
  return read(head, std::make_shared<const std::string>(bin));
}

MapRows MapRows::from(const std::vector<float>& f, const std::vector<std::int32_t>& i, int count) {
  MapRows out;
  count = std::max(0, count);
  std::size_t rows = std::min<std::size_t>({std::size_t(count), f.size() / 13, i.size() / 6});
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 0; k < rows * 13; ++k) Bytes::put_f32(bytes, f[k]);
  for (std::size_t k = 0; k < rows * 6; ++k) Bytes::put_i32(bytes, i[k]);
  out.bytes_ = std::make_shared<const std::string>(bytes.begin(), bytes.end());
  out.f_off_ = 0;
  out.i_off_ = rows * 13 * 4;
  out.count_ = int(rows);
  return out;
}

// `p` must lie in 0 to `count()` - 1.
MapRow MapRows::row(int p) const {
  const auto* base = reinterpret_cast<const std::uint8_t*>(bytes_->data());
  float f[13];
  std::int32_t i[6];
  const std::uint8_t* fp = base + f_off_ + 13 * 4 * std::size_t(p);
  const std::uint8_t* ip = base + i_off_ + 6 * 4 * std::size_t(p);
  if constexpr (std::endian::native == std::endian::little) {
    // Copying also avoids reading floats through a pointer that may not be aligned, as section
    // offsets can be any byte.
    std::memcpy(f, fp, sizeof f);  // the file's own byte order
    std::memcpy(i, ip, sizeof i);
  } else {
    for (int k = 0; k < 13; ++k) f[k] = Bytes::f32(fp + 4 * k);
    for (int k = 0; k < 6; ++k) i[k] = Bytes::i32(ip + 4 * k);
  }
  MapRow r;
  r.position = {f[0], f[1], f[2]};
  r.rotation = Quat{f[3], f[4], f[5], f[6]}.normalized();
  r.size = {f[7], f[8], f[9]};
  r.kind = i[0];
  r.mesh = i[2];
  r.colour = std::uint32_t(i[3]) & 0xFFFFFF;
  // One int packs two values: 640 is 2 * 256 + 128, so material 2 with transparency 128 / 255,
  // about 0.5.
  r.material = i[4] >> 8;
  r.transparency = float(i[4] & 255) / 255.0f;
  r.flags = i[5];
  return r;
}

}  // namespace kiv

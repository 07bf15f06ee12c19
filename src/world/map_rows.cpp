#include "world/map_rows.h"

#include <algorithm>

#include "bytes.h"

namespace kiv {

MapRows MapRows::read(const MapHead& head, std::string_view bin) {
  MapRows out;
  auto f = head.dir.find("F");
  auto i = head.dir.find("I");
  if (f == head.dir.end() || i == head.dir.end()) return out;
  // Only whole rows that both sections hold, however the head counts them.
  std::uint64_t rows =
      std::min<std::uint64_t>({std::uint64_t(head.count), f->second.len / 13, i->second.len / 6});
  if (f->second.off + rows * 13 * 4 > bin.size() || i->second.off + rows * 6 * 4 > bin.size()) return out;
  const auto* base = reinterpret_cast<const std::uint8_t*>(bin.data());
  out.f_.resize(rows * 13);
  out.i_.resize(rows * 6);
  for (std::size_t k = 0; k < out.f_.size(); ++k) out.f_[k] = Bytes::f32(base + f->second.off + 4 * k);
  for (std::size_t k = 0; k < out.i_.size(); ++k) out.i_[k] = Bytes::i32(base + i->second.off + 4 * k);
  out.count_ = int(rows);
  return out;
}

MapRows MapRows::from(std::vector<float> f, std::vector<std::int32_t> i, int count) {
  MapRows out;
  count = std::max(0, count);
  std::size_t rows = std::min<std::size_t>({std::size_t(count), f.size() / 13, i.size() / 6});
  out.f_ = std::move(f);
  out.i_ = std::move(i);
  out.count_ = int(rows);
  return out;
}

MapRow MapRows::row(int p) const {
  const float* f = f_.data() + 13 * std::size_t(p);
  const std::int32_t* i = i_.data() + 6 * std::size_t(p);
  MapRow r;
  r.position = {f[0], f[1], f[2]};
  r.rotation = Quat{f[3], f[4], f[5], f[6]}.normalized();
  r.size = {f[7], f[8], f[9]};
  r.kind = i[0];
  r.mesh = i[2];
  r.colour = std::uint32_t(i[3]) & 0xFFFFFF;
  r.material = i[4] >> 8;
  r.transparency = float(i[4] & 255) / 255.0f;
  r.flags = i[5];
  return r;
}

}  // namespace kiv

#include "gzip.h"

#include <zlib.h>

#include <cctype>

namespace kiv::testserver {

std::optional<std::string> gzip(std::string_view data) {
  z_stream zs{};
  // 16 added to the window bits asks zlib for the gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

bool accepts_gzip(std::string_view value) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    bool gz = name.size() == 4;
    for (std::size_t i = 0; gz && i < 4; ++i)
      gz = std::tolower(static_cast<unsigned char>(name[i])) == "gzip"[i];
    if (!gz) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view param = trim(item.substr(semi + 1));
    if (!param.starts_with("q=")) return true;
    std::string_view q = param.substr(2);
    // q=0, q=0.0, q=0.00 … refuse; any other weight accepts.
    bool zero = !q.empty() && q.front() == '0';
    for (char c : q.substr(q.empty() ? 0 : 1)) zero = zero && (c == '0' || c == '.');
    return !zero;
  }
  return false;
}

}  // namespace kiv::testserver

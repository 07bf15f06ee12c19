#include "flood.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>

namespace kiv::testserver {
namespace {

std::mutex flood_mutex;  // guards status_ask
FloodAsk status_ask;

// `{"version":"dev","pad":"` then spaces up to `bytes` less the closing `"}`.
constexpr std::string_view kHead = R"({"version":"dev","pad":")";
constexpr std::string_view kTail = R"("})";

std::string text_of(std::uint64_t bytes) {
  std::size_t n = static_cast<std::size_t>(std::min(bytes, kFloodTextMost));
  std::string out(kHead);
  if (n > kHead.size() + kTail.size()) out.append(n - kHead.size() - kTail.size(), ' ');
  out += kTail;
  return out;
}

// gzip of the same text at any length, made a piece at a time so that a text of gigabytes
// never exists.
std::string bomb_of(std::uint64_t bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  std::string piece(std::size_t{1} << 20, ' ');
  std::string buf(std::size_t{1} << 16, '\0');
  auto push = [&](std::string_view in, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&zs, flush);
      out.append(buf.data(), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  std::uint64_t spaces = bytes > kHead.size() + kTail.size() ? bytes - kHead.size() - kTail.size() : 0;
  push(kHead, Z_NO_FLUSH);
  while (spaces > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(spaces, piece.size()));
    push(std::string_view(piece).substr(0, n), Z_NO_FLUSH);
    spaces -= n;
  }
  push(kTail, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

}  // namespace

std::optional<Flood> flood_kind(std::string_view name) {
  if (name == "none") return Flood::none;
  if (name == "big") return Flood::big;
  if (name == "chunked") return Flood::chunked;
  if (name == "bomb") return Flood::bomb;
  if (name == "endless") return Flood::endless;
  if (name == "deep") return Flood::deep;
  return std::nullopt;
}

const char* flood_name(Flood kind) {
  switch (kind) {
    case Flood::none:
      return "none";
    case Flood::big:
      return "big";
    case Flood::chunked:
      return "chunked";
    case Flood::bomb:
      return "bomb";
    case Flood::endless:
      return "endless";
    case Flood::deep:
      return "deep";
  }
  return "?";
}

FloodAsk status_flood() {
  std::lock_guard lock(flood_mutex);
  return status_ask;
}

void set_status_flood(FloodAsk ask) {
  std::lock_guard lock(flood_mutex);
  status_ask = ask;
}

std::string flood_body(const FloodAsk& ask) {
  switch (ask.kind) {
    case Flood::big:
    case Flood::chunked:
      return text_of(ask.bytes);
    case Flood::bomb:
      return bomb_of(std::min(ask.bytes, kFloodMost));
    case Flood::deep: {
      std::size_t n = static_cast<std::size_t>(std::min(ask.bytes, kFloodDeepMost));
      std::string out = R"({"version":"dev","x":)";
      out.append(n, '[');
      out.append(n, ']');
      out += '}';
      return out;
    }
    case Flood::none:
    case Flood::endless:
      break;
  }
  return {};
}

}  // namespace kiv::testserver

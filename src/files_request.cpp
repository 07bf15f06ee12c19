/*
 * Writes the JSON request for a batch of files and reads the answer, a run of binary records that
 * each begin with a fixed header. Reader gathers the chunks: feed appends them, and next hands out
 * one record at a time or nothing. take_in judges a record, joins it to bytes held from an earlier
 * cut, unpacks it and checks the result against its content id. When an answer breaks off,
 * Reader::cut gives the partial record and hold keeps its bytes, so that a later record can start
 * where they end.
 */
#include "files_request.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "file_list.h"

namespace kiv {
namespace {

std::uint32_t get32(std::string_view b, std::size_t at) {
  // Lowest byte first. The cast to unsigned char comes first because a signed char of 0x80 or more
  // would fill the upper bits with ones.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character counts as 0, so record writes an id without failing.
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";
constexpr const char* kDamaged = "damaged on the way";

}  // namespace

std::string FilesRequest::body(const std::vector<Entry>& entries) {
  nlohmann::json f = nlohmann::json::array();
  // Two files give {"f":[["a",0],["b",512]]}, where the number is the entry's offset.
  for (const auto& e : entries) f.push_back({e.key, e.offset});
  return nlohmann::json{{"f", std::move(f)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string FilesRequest::url(std::string_view base) {
  std::size_t scheme = base.find("://");
  // The search starts behind the scheme, so the loop below strips trailing slashes of the path but
  // not those of "://": host/x// becomes host/x/files.
  std::size_t path = base.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string out(base);
  if (path != std::string_view::npos)
    while (out.size() > path && out.back() == '/') out.pop_back();
  return out + "/files";
}

// Reads the kind at byte 0, total at 1, raw at 5, the 16 id bytes at 9 and from at 25. total is
// the length of the whole stream as sent, raw its length once unpacked.
std::optional<FilesRequest::Head> FilesRequest::head(std::string_view b) {
  if (b.size() < HEAD) return std::nullopt;
  auto kind = static_cast<unsigned char>(b[0]);
  if (kind > NOT_READY) return std::nullopt;
  Head h;
  h.kind = static_cast<Kind>(kind);
  h.total = get32(b, 1);
  h.raw = get32(b, 5);
  h.id.reserve(32);
  for (std::size_t i = 9; i < 25; ++i) {
    auto c = static_cast<unsigned char>(b[i]);
    h.id.push_back(kHex[c >> 4]);
    h.id.push_back(kHex[c & 15]);
  }
  h.from = get32(b, 25);
  // The record's bytes begin at from within the stream, so it cannot lie behind the end; from
  // equal to total is allowed and leaves no payload.
  if (h.from > h.total) return std::nullopt;
  // The stream must be followable to read the records behind it, so an oversized one is garbage.
  if (h.total > static_cast<std::uint64_t>(FileList::MOST)) return std::nullopt;
  return h;
}

// The inverse of head. total stays the full stream length even when only the tail is sent: a
// stream of 10 bytes with from 4 writes total 10 and 6 bytes.
std::string FilesRequest::record(Kind kind, std::string_view stream, std::uint32_t raw, std::string_view id,
                                 std::uint32_t from) {
  std::string out;
  from = std::min<std::uint32_t>(from, static_cast<std::uint32_t>(stream.size()));
  out.reserve(HEAD + stream.size() - from);
  out.push_back(static_cast<char>(kind));
  put32(out, static_cast<std::uint32_t>(stream.size()));
  put32(out, raw);
  for (std::size_t i = 0; i < 16; ++i) {
    // Digits missing from a short id are written as 0.
    char hi = 2 * i < id.size() ? id[2 * i] : '0';
    char lo = 2 * i + 1 < id.size() ? id[2 * i + 1] : '0';
    out.push_back(static_cast<char>(nibble(hi) << 4 | nibble(lo)));
  }
  put32(out, from);
  out.append(stream.substr(from));
  return out;
}

// A negative size means the caller knows none, and the limit is then FileList::MOST.
bool FilesRequest::fits(const Head& h, std::int64_t size) {
  const std::uint64_t most =
      size >= 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(size), FileList::MOST) : FileList::MOST;
  switch (h.kind) {
    case RAW:
      return h.total <= most;
    case ZSTD:
      // Data that does not compress comes out slightly larger than it went in, so the stream is
      // measured against zstd's worst case and not against the file size.
      return h.raw <= most && h.total <= ZSTD_compressBound(static_cast<std::size_t>(most));
    default:
      return h.total <= REASON_MOST;
  }
}

void FilesRequest::Reader::feed(std::string_view chunk) {
  // Counted before the test, so received_ also covers bytes that are thrown away.
  received_ += chunk.size();
  if (garbled_ || stopped_) return;
  // Used bytes are dropped only once COMPACT of them have gathered, so small records do not each
  // shift the whole buffer.
  if (pos_ >= COMPACT) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(chunk);
}

// size is the expected size of the record now at the front, negative if unknown. Nothing comes
// back both when bytes are still missing and when the stream can no longer be read.
std::optional<FilesRequest::Record> FilesRequest::Reader::next(std::int64_t size) {
  if (garbled_ || stopped_ || buffer_.size() - pos_ < HEAD) return std::nullopt;
  std::string_view rest = std::string_view(buffer_).substr(pos_);
  auto h = head(rest);
  if (!h) {
    // Final: without a readable header the start of the next record is unknown.
    garbled_ = true;
    return std::nullopt;
  }
  if (!fits(*h, size)) {
    // Its payload is never gathered: a server's claim is not what the client allocates.
    stopped_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    pos_ = 0;
    return Record{std::move(*h), {}, true};
  }
  std::uint64_t need = HEAD + h->payload();
  // pos_ has not moved, so the next call reads the same header again with more bytes behind it.
  if (rest.size() < need) return std::nullopt;
  Record r{std::move(*h), {}};
  if (rest.size() == need) {
    // The record ends the buffer (as a large file does): its bytes move out instead of copying.
    buffer_.erase(0, pos_ + HEAD);
    r.payload = std::move(buffer_);
    // A moved-from string has no specified content, so it is cleared before feed appends to it
    // again.
    buffer_.clear();
    pos_ = 0;
    return r;
  }
  // Bytes of the next record follow, so this payload is copied and the buffer stays.
  r.payload.assign(rest.substr(HEAD, need - HEAD));
  pos_ += need;
  return r;
}

std::optional<FilesRequest::Head> FilesRequest::Reader::current() const {
  if (garbled_ || stopped_) return std::nullopt;
  return head(std::string_view(buffer_).substr(pos_));
}

std::size_t FilesRequest::Reader::current_payload() const {
  std::size_t have = buffer_.size() - pos_;
  if (have <= HEAD) return 0;
  auto h = current();
  // The buffer may already reach into the next record, so the count stops at this record's
  // payload.
  return h ? static_cast<std::size_t>(std::min<std::uint64_t>(have - HEAD, h->payload())) : 0;
}

std::optional<FilesRequest::Record> FilesRequest::Reader::cut() const {
  // A bare header is not worth holding, hence the test for at least one payload byte.
  if (garbled_ || stopped_ || buffer_.size() - pos_ <= HEAD) return std::nullopt;
  auto h = current();
  if (!h) return std::nullopt;
  std::string_view payload = std::string_view(buffer_).substr(pos_ + HEAD);
  if (payload.size() > h->payload()) payload = payload.substr(0, h->payload());
  return Record{std::move(*h), std::string(payload)};
}

// A record that carries file bytes uses up held, and so does an oversized one; not_ready, gone and
// later leave it for the next try. An empty asked accepts any id.
FilesRequest::Taken FilesRequest::take_in(Record r, Held& held, std::string_view asked) {
  Taken t;
  const Head& h = r.head;
  if (r.oversized) {
    held = Held{};
    t.reason = kDamaged;
    return t;
  }
  if (h.kind == NOT_READY) {
    t.what = Taken::not_ready;
    return t;
  }
  if (h.kind == GONE || h.kind == LATER) {
    t.what = h.kind == GONE ? Taken::gone : Taken::later;
    t.reason = std::move(r.payload);
    if (t.reason.size() > REASON_KEPT) {
      std::size_t end = REASON_KEPT;
      // Back to the start of a character, so the cut leaves whole characters only.
      while (end > 0 && (static_cast<unsigned char>(t.reason[end]) & 0xc0) == 0x80) --end;
      t.reason.resize(end);
      t.reason += "...";
    }
    return t;
  }
  // Set in advance, so each early return below reports damage; only the accepted path clears it.
  t.reason = kDamaged;
  std::string stream;
  bool whole;
  if (h.from > 0) {
    bool same = held.total == static_cast<std::int64_t>(h.total);
    stream = std::move(held.bytes);
    stream += r.payload;
    // With 600 bytes held, a record from 600 brings the other 400 of 1000. If another number were
    // held, the sum would miss total.
    whole = same && stream.size() == h.total;
  } else {
    stream = std::move(r.payload);
    whole = stream.size() == h.total;
  }
  // Emptied even when the join failed, so a later try does not build on damaged bytes.
  held = Held{};
  if (!whole) return t;
  if (h.kind == ZSTD) {
    auto unpacked = unpack(stream, h.raw);
    if (!unpacked) return t;
    stream = std::move(*unpacked);
  } else if (h.raw != h.total) {
    return t;
  }
  if (stream.size() != h.raw) return t;
  if (!asked.empty() && h.id != asked) return t;
  // Hashed after unpacking, so the id vouches for the file's own bytes, however they were sent.
  if (FileList::id_of(stream) != h.id) return t;
  t.what = Taken::accepted;
  t.bytes = std::move(stream);
  t.id = h.id;
  t.reason.clear();
  return t;
}

void FilesRequest::hold(const Record& cut, Held& held) {
  const Head& h = cut.head;
  if (h.kind != RAW && h.kind != ZSTD) return;
  // A cut that began at 0 replaces whatever was held. A later one must continue exactly at the
  // end: 300 held and a cut from 300 with 200 bytes make 500.
  if (h.from == 0) held = Held{};
  bool fits =
      h.from == held.bytes.size() && (h.from == 0 || held.total == static_cast<std::int64_t>(h.total));
  if (fits)
    held.bytes += cut.payload;
  else
    held.bytes.clear();
  held.total = h.total;
}

std::optional<std::string> FilesRequest::unpack(std::string_view frame, std::uint64_t raw) {
  if (raw > static_cast<std::uint64_t>(FileList::MOST)) return std::nullopt;
  // Exactly one frame, nothing behind it.
  std::size_t frame_size = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(frame_size) || frame_size != frame.size()) return std::nullopt;
  unsigned long long announced = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (announced == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  // A frame may leave out its size; the count in the loop then decides alone.
  if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != raw) return std::nullopt;

  // One context per thread, made once: making one costs more than inflating a small file. One
  // that a large window made large is let go, so a thread does not keep that memory.
  using Context = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>;
  thread_local Context ctx(nullptr, &ZSTD_freeDCtx);
  if (!ctx) ctx = Context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return std::nullopt;
  // An earlier call may have returned in the middle of a frame, so the session is reset before
  // reuse.
  ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
  struct Shrink {
    Context& c;
    ~Shrink() {
      // Runs on every way out, including the error returns; the next call on this thread makes a
      // new context.
      if (c && ZSTD_sizeof_DCtx(c.get()) > (std::size_t{8} << 20)) c.reset();
    }
  } shrink{ctx};
  // The output grows with what the frame really gives, up to one byte past `raw` (to tell a
  // frame that gives too much), so a lying header cannot make us allocate its claim up front.
  std::string out;
  // Reserves at most 64 MiB ahead; a larger output grows as its bytes arrive.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(raw, std::uint64_t{64} << 20)));
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  const std::size_t step = ZSTD_DStreamOutSize();
  std::size_t ret = 1;
  while (ret != 0) {
    // For raw 100 the first room is 101, so a frame that gives 101 bytes is noticed and refused
    // below.
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(step, raw + 1 - out.size()));
    if (room == 0) return std::nullopt;
    std::size_t at = out.size();
    out.resize(at + room);
    ZSTD_outBuffer o{out.data() + at, room, 0};
    ret = ZSTD_decompressStream(ctx.get(), &o, &in);
    // Cut back to what was written, so out.size() counts real output only.
    out.resize(at + o.pos);
    if (ZSTD_isError(ret)) return std::nullopt;
    if (out.size() > raw) return std::nullopt;
    // All input consumed and no output progress: the frame is cut short.
    if (ret != 0 && in.pos == in.size && o.pos == 0) return std::nullopt;
  }
  // A frame can also end early, with fewer bytes than the header said.
  if (out.size() != raw) return std::nullopt;
  return out;
}

}  // namespace kiv

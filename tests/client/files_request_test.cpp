/*
 * Exercises the client's side of fetching files in batches: building the request, cutting the
 * answer into records, and judging each record. A body goes through Reader::feed in chunks, next()
 * hands out the records that are complete, and take_in checks one against the id asked for and
 * gives a Taken. When a body breaks off, cut() gives the unfinished record and hold() stores its
 * bytes in a Held, which a later take_in joins with the record that resumes there. The later tests
 * cover limits: what size a header may claim, and how much of a refusal's text is kept.
 */
#include "files_request.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <nlohmann/json.hpp>

#include "file_list.h"

namespace kiv {
namespace {

using Taken = FilesRequest::Taken;

// Repeatable test bytes, the same for the same length and seed. The i / 13 term keeps the run from
// repeating every 26 bytes, so data joined at a wrong offset shows up as a difference. With seeds
// such as 'k' some values pass 127, so the payloads are not plain ASCII.
std::string pattern(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 13) % 26);
  return s;
}

std::string zstd(std::string_view data) {
  // ZSTD_compressBound gives room for the worst case, and the resize then cuts the string to the
  // length of the frame. The cut matters because bytes behind a frame make a record damaged.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// Takes the whole file even when resuming: the total, the raw size and the id describe the full
// file, and only the payload starts at `from`. For a 10-byte file and from 4, the header says 10
// and 6 bytes follow.
std::string raw_record(std::string_view file, std::uint32_t from = 0) {
  return FilesRequest::record(FilesRequest::RAW, file, static_cast<std::uint32_t>(file.size()),
                              FileList::id_of(file), from);
}

// Everything the reader makes of a body.
std::vector<FilesRequest::Record> read_all(FilesRequest::Reader& r) {
  // next() gives nothing while a record is still incomplete, so this may be called after each feed
  // and picks up where it left off.
  std::vector<FilesRequest::Record> out;
  while (auto rec = r.next()) out.push_back(std::move(*rec));
  return out;
}

TEST(FilesRequest, RequestBodyAndAddress) {
  // Each pair is an id or a name, then the offset to start from: 0 asks for the whole file, 1000
  // for what follows the first 1000 bytes.
  auto body = FilesRequest::body({{"0123456789abcdef0123456789abcdef", 0}, {"data/world.json", 1000}});
  EXPECT_EQ(body, R"({"f":[["0123456789abcdef0123456789abcdef",0],["data/world.json",1000]]})");
  struct Case {
    const char* base;
    const char* url;
  };
  for (const auto& c : std::vector<Case>{{"http://h:8080", "http://h:8080/files"},
                                         {"http://h/a/b", "http://h/a/b/files"},
                                         {"https://h/a/b/", "https://h/a/b/files"},
                                         {"http://[::1]:9/", "http://[::1]:9/files"}})
    EXPECT_EQ(FilesRequest::url(c.base), c.url) << c.base;
}

TEST(FilesRequest, RecordsRoundTripThroughTheReaderWhateverTheChunks) {
  std::string a = pattern(3000), b = pattern(10, 'q');
  std::string body = raw_record(a) +
                     FilesRequest::record(FilesRequest::GONE, "no such file", 0, FileList::id_of("x")) +
                     raw_record(b, 4);
  // Chunks of 1 and 7 bytes split headers as well as payloads, and the last size brings all three
  // records in one feed, so one feed may complete no record or several.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{29}, body.size()}) {
    FilesRequest::Reader r;
    std::vector<FilesRequest::Record> got;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      r.feed(std::string_view(body).substr(at, chunk));
      for (auto& rec : read_all(r)) got.push_back(std::move(rec));
    }
    ASSERT_EQ(got.size(), 3u) << chunk;
    EXPECT_EQ(got[0].head.kind, FilesRequest::RAW);
    EXPECT_EQ(got[0].head.total, 3000u);
    EXPECT_EQ(got[0].head.id, FileList::id_of(a));
    EXPECT_EQ(got[0].payload, a);
    EXPECT_EQ(got[1].head.kind, FilesRequest::GONE);
    EXPECT_EQ(got[1].payload, "no such file");
    EXPECT_EQ(got[2].head.from, 4u);
    EXPECT_EQ(got[2].payload, b.substr(4));
    EXPECT_FALSE(r.garbled());
    // Headers count as received too, not just payload bytes.
    EXPECT_EQ(r.received(), body.size());
  }
}

TEST(FilesRequest, HeadersThatCannotBeFollowedAreGarbage) {
  std::string good = raw_record("hello");
  std::string unknown_kind = good;
  unknown_kind[0] = 9;
  std::string from_past_total =
      FilesRequest::record(FilesRequest::RAW, "hello", 5, FileList::id_of("hello"), 0);
  // Byte 25 is the low byte of the header's start offset. Setting it to 6 puts the start behind
  // the total of 5, which would leave a payload of negative length.
  from_past_total[25] = 6;
  std::string huge = good;
  huge[4] = '\x7f';  // a total near 2 GiB: more than any file the client takes
  for (const auto& bad : {unknown_kind, from_past_total, huge}) {
    FilesRequest::Reader r;
    // The good record in front is still delivered, but the one behind is not: once a header makes
    // no sense, its length cannot tell where the next one begins. Nor is there a cut record to
    // resume from.
    r.feed(good + bad + good);
    EXPECT_EQ(read_all(r).size(), 1u);
    EXPECT_TRUE(r.garbled());
    EXPECT_FALSE(r.cut());
  }
}

TEST(FilesRequest, TakingARecordIn) {
  const std::string file = pattern(5000);
  const std::string id = FileList::id_of(file);
  const std::string packed = zstd(file);
  const std::string short_packed = zstd(file.substr(0, file.size() - 1));
  // Sets the total to the real length of the stream, so a case differs from a correct record only
  // in what it changes on purpose: the stream, the raw size or the kind.
  auto rec = [](FilesRequest::Kind kind, std::string stream, std::uint32_t raw, std::string rid) {
    return FilesRequest::Record{{kind, static_cast<std::uint32_t>(stream.size()), raw, std::move(rid), 0},
                                std::move(stream)};
  };
  std::string flipped = file;
  // The length stays right, so only the hash can reveal this change.
  flipped[100] ^= 1;
  struct Case {
    const char* what;
    FilesRequest::Record r;
    std::string asked;
    Taken::What want;
  };
  const std::vector<Case> cases = {
      {"raw bytes", rec(FilesRequest::RAW, file, 5000, id), id, Taken::accepted},
      {"a Zstandard frame", rec(FilesRequest::ZSTD, packed, 5000, id), id, Taken::accepted},
      {"asked by name: any id the bytes match", rec(FilesRequest::RAW, file, 5000, id), "", Taken::accepted},
      {"a frame one byte short of raw", rec(FilesRequest::ZSTD, short_packed, 5000, id), id, Taken::damaged},
      {"a frame claiming fewer bytes than it gives", rec(FilesRequest::ZSTD, packed, 4999, id), id,
       Taken::damaged},
      {"a frame with garbage behind it", rec(FilesRequest::ZSTD, packed + "x", 5000, id), id, Taken::damaged},
      {"not a frame at all", rec(FilesRequest::ZSTD, file, 5000, id), id, Taken::damaged},
      {"kind 0 with raw different from total", rec(FilesRequest::RAW, file, 4999, id), id, Taken::damaged},
      {"a flipped byte", rec(FilesRequest::RAW, flipped, 5000, id), id, Taken::damaged},
      {"another file than asked", rec(FilesRequest::RAW, file, 5000, id), FileList::id_of("other"),
       Taken::damaged},
      {"refused for good", rec(FilesRequest::GONE, "off limits", 0, id), id, Taken::gone},
      {"refused for now", rec(FilesRequest::LATER, "busy", 0, id), id, Taken::later},
      {"not ready yet", rec(FilesRequest::NOT_READY, "", 0, id), id, Taken::not_ready},
  };
  for (const auto& c : cases) {
    // A fresh Held for each case, so no bytes from an earlier record are joined to this one.
    FilesRequest::Held held;
    auto t = FilesRequest::take_in(c.r, held, c.asked);
    EXPECT_EQ(t.what, c.want) << c.what;
    if (t.what == Taken::accepted) {
      EXPECT_EQ(t.bytes, file) << c.what;
      EXPECT_EQ(t.id, id) << c.what;
    }
    if (t.what == Taken::damaged) {
      EXPECT_EQ(t.reason, "damaged on the way") << c.what;
    }
    if (t.what == Taken::gone || t.what == Taken::later) {
      // A refusal carries its reason as the payload. These are short enough to come through
      // unchanged.
      EXPECT_EQ(t.reason, c.r.payload) << c.what;
    }
  }
}

TEST(FilesRequest, ABodyBrokenInsideAPayloadResumesFromTheHeldBytes) {
  const std::string first = pattern(500), second = pattern(4000, 'k');
  std::string body = raw_record(first) + raw_record(second);
  // Broken 1000 bytes into the second record's payload.
  FilesRequest::Reader r;
  // The first record is whole; of the second, the header and 1000 of 4000 payload bytes arrive.
  r.feed(std::string_view(body).substr(0, raw_record(first).size() + FilesRequest::HEAD + 1000));
  auto whole = read_all(r);
  ASSERT_EQ(whole.size(), 1u);
  FilesRequest::Held held;
  EXPECT_EQ(FilesRequest::take_in(whole[0], held, FileList::id_of(first)).what, Taken::accepted);
  auto cut = r.cut();
  ASSERT_TRUE(cut);
  FilesRequest::Held second_held;
  FilesRequest::hold(*cut, second_held);
  EXPECT_EQ(second_held.bytes, second.substr(0, 1000));
  // The total is held along with the bytes, so that a resumed record can be matched against it.
  EXPECT_EQ(second_held.total, 4000);

  // The next request asks with offset 1000; the record that starts there completes the file.
  FilesRequest::Reader again;
  again.feed(raw_record(second, 1000));
  auto resumed = read_all(again);
  ASSERT_EQ(resumed.size(), 1u);
  FilesRequest::Held kept = second_held;
  // The 1000 held bytes and the 3000 of this payload make up the 4000 of the total, and the id is
  // checked over the joined file. Success empties the Held.
  auto t = FilesRequest::take_in(resumed[0], kept, FileList::id_of(second));
  EXPECT_EQ(t.what, Taken::accepted);
  EXPECT_EQ(t.bytes, second);
  EXPECT_TRUE(kept.bytes.empty());

  // A resumed record with another total does not add up: the held bytes go, the file is damaged.
  std::string longer = second + "more";
  FilesRequest::Reader other;
  other.feed(raw_record(longer, 1000));
  auto mismatch = read_all(other);
  kept = second_held;
  // The longer file begins with the same 1000 bytes, so the joined bytes would even match its id.
  // Only the totals, 4004 against the 4000 held, show that the two pieces are not from one file.
  EXPECT_EQ(FilesRequest::take_in(mismatch[0], kept, FileList::id_of(longer)).what, Taken::damaged);
  EXPECT_TRUE(kept.bytes.empty());

  // A second break in the same file appends to what is held when it goes on where that ended.
  FilesRequest::Reader twice;
  // The view points into a temporary that is gone after this statement, so the reader must have
  // copied the bytes by the time feed returns.
  twice.feed(std::string_view(raw_record(second, 1000)).substr(0, FilesRequest::HEAD + 500));
  ASSERT_TRUE(twice.cut());
  kept = second_held;
  FilesRequest::hold(*twice.cut(), kept);
  EXPECT_EQ(kept.bytes, second.substr(0, 1500));
}

TEST(FilesRequest, ABodyBrokenInsideAHeaderHoldsNothing) {
  const std::string first = pattern(500), second = pattern(4000, 'k');
  std::string body = raw_record(first) + raw_record(second);
  // 20 bytes end inside the header; HEAD bytes give a full header without a single payload byte.
  // Neither leaves anything worth resuming, so cut() is empty for both.
  for (std::size_t into : {std::size_t{20}, FilesRequest::HEAD}) {
    FilesRequest::Reader r;
    r.feed(std::string_view(body).substr(0, raw_record(first).size() + into));
    EXPECT_EQ(read_all(r).size(), 1u);
    EXPECT_FALSE(r.cut()) << into;
  }
  // A record that starts afresh (from 0) drops bytes held from an older break; one that starts
  // elsewhere than the held count drops them too.
  FilesRequest::Held held{"old bytes", 9};
  FilesRequest::Reader fresh;
  fresh.feed(std::string_view(raw_record(second)).substr(0, FilesRequest::HEAD + 10));
  FilesRequest::hold(*fresh.cut(), held);
  EXPECT_EQ(held.bytes, second.substr(0, 10));
  FilesRequest::Reader elsewhere;
  elsewhere.feed(std::string_view(raw_record(second, 2000)).substr(0, FilesRequest::HEAD + 10));
  // Ten bytes are held and this record starts at 2000. Appending would hide a gap from 10 to 1999,
  // so the old bytes go and the new ones are not kept either.
  FilesRequest::hold(*elsewhere.cut(), held);
  EXPECT_TRUE(held.bytes.empty());
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// A header as a server would send it, claiming what it likes.
std::string header(FilesRequest::Kind kind, std::uint32_t total, std::uint32_t raw) {
  std::string h = FilesRequest::record(kind, "", raw, std::string(32, '0'));
  // record() was given no payload, so the claimed total is written over bytes 1 to 4, low byte
  // first: 1 << 30 becomes 00 00 00 40. No payload follows the header; a caller adds what it
  // needs.
  for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<char>((total >> (8 * i)) & 0xff);
  return h;
}

TEST(FilesRequest, ARecordMayNotClaimMoreThanItsFileIs) {
  using K = FilesRequest::Kind;
  struct Case {
    K kind;
    std::uint32_t total, raw;
    std::int64_t size;
    bool fits;
  };
  // Asked of the library rather than written as a number, so the rows at the bound and one past it
  // hold for whatever bound the linked zstd gives.
  const auto bound = static_cast<std::uint32_t>(ZSTD_compressBound(1000));
  for (const auto& c : std::vector<Case>{
           {K::RAW, 1000, 1000, 1000, true},
           {K::RAW, 1001, 1001, 1000, false},
           {K::RAW, 1u << 30, 1u << 30, 1000, false},  // the 1 GiB claim
           {K::RAW, 1u << 30, 1u << 30, -1, true},     // size not known: the client's most
           {K::ZSTD, 300, 1000, 1000, true},
           {K::ZSTD, bound, 1000, 1000, true},  // incompressible bytes grow a little
           {K::ZSTD, bound + 1, 1000, 1000, false},
           {K::ZSTD, 33'000, 1u << 30, 1000, false},  // a bomb: a small frame, a huge claim
           {K::GONE, 64u << 10, 0, 1000, true},
           {K::LATER, (64u << 10) + 1, 0, 1000, false},  // a reason is never gathered past 64 KiB
           {K::NOT_READY, (64u << 10) + 1, 0, -1, false},
       }) {
    // For file data, the raw size is held to the file's size and the total to what that size can
    // compress to. Refusals ignore the file's size: 65536 bytes of reason fit beside a 1000-byte
    // file, 65537 do not.
    FilesRequest::Head h;
    h.kind = c.kind;
    h.total = c.total;
    h.raw = c.raw;
    EXPECT_EQ(FilesRequest::fits(h, c.size), c.fits) << int(c.kind) << " " << c.total << " " << c.raw;
  }
}

TEST(FilesRequest, AnOversizedRecordIsNotGatheredAndEndsTheReading) {
  std::string before = raw_record("first");
  FilesRequest::Reader r;
  r.feed(before + header(FilesRequest::RAW, 1u << 30, 1u << 30) + std::string(100000, 'x'));
  // The limit comes with each call, since each record belongs to a file of its own size. "first"
  // is exactly 5 bytes and just fits.
  auto first = r.next(5);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, "first");
  // The header alone decides: the record comes back at once, marked and empty, although far less
  // than the claimed 1 GiB has arrived. The reader is stopped, not garbled, because the header
  // itself was well formed.
  auto big = r.next(1000);
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->oversized);
  EXPECT_TRUE(big->payload.empty());
  EXPECT_TRUE(r.stopped());
  EXPECT_FALSE(r.garbled());
  r.feed(std::string(100000, 'x'));  // the rest of the body is not kept
  EXPECT_FALSE(r.next(1000));
  EXPECT_FALSE(r.cut());  // nothing is held for resuming
  EXPECT_FALSE(r.current());

  // Taken in, it is damage and drops what was held for the file.
  FilesRequest::Held held{"abc", 1u << 30};
  // An oversized record has no outcome of its own; it gives the same result and reason as a wrong
  // hash.
  auto t = FilesRequest::take_in(std::move(*big), held, "");
  EXPECT_EQ(t.what, Taken::damaged);
  EXPECT_EQ(t.reason, "damaged on the way");
  EXPECT_TRUE(held.bytes.empty());
}

TEST(FilesRequest, AReasonIsKeptToItsCapAtACharactersBoundary) {
  struct Case {
    std::string reason;
    std::string kept;
  };
  const std::string a255(255, 'a');
  // The cap is 256 bytes, and the dots come on top of it only when something was cut. In the last
  // row a cut at 256 would split the two-byte letter at 255, so 255 bytes remain.
  for (const auto& c : std::vector<Case>{
           {"busy", "busy"},
           {std::string(256, 'a'), std::string(256, 'a')},
           {std::string(10000, 'a'), std::string(256, 'a') + "..."},
           // "é" (two bytes) would straddle the cap: it goes whole.
           {a255 + "\xc3\xa9" + std::string(100, 'b'), a255 + "..."},
       }) {
    FilesRequest::Held held;
    auto rec = FilesRequest::record(FilesRequest::LATER, c.reason, 0, FileList::id_of("x"));
    FilesRequest::Reader r;
    r.feed(rec);
    // The limit of 10 is for file data; even the reason of 10000 bytes passes, and take_in
    // shortens it afterwards.
    auto got = r.next(10);
    ASSERT_TRUE(got);
    auto t = FilesRequest::take_in(std::move(*got), held, "");
    EXPECT_EQ(t.what, Taken::later);
    EXPECT_EQ(t.reason, c.kept) << c.reason.size();
  }
}

}  // namespace
}  // namespace kiv

#pragma once
// The batched file request: a POST of the wanted files to the server's "/files", answered by one
// record per entry, in entry order. A record: kind (u8), total (u32), raw (u32), id (16 bytes),
// from (u32), then the transfer stream's bytes from `from` to `total`; integers little-endian.
// Servers write records with `record`; the client takes an answer apart with `Reader` as the
// body arrives and takes each record in with `take_in`. Nothing a server sends is trusted: sizes
// are capped before anything is kept, and a record that does not add up is damage, not data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class FilesRequest {
 public:
  static constexpr std::size_t MOST = 100;  // entries per request
  static constexpr std::size_t HEAD = 29;   // bytes of a record's header
  // A record's reader drops the consumed front of its buffer once this much of it is consumed.
  static constexpr std::size_t COMPACT = std::size_t{1} << 20;
  // Longest refusal reason (kinds 2 and 3) or "not ready" payload read off the wire; a longer
  // record is damage. Of a reason, at most REASON_KEPT bytes are kept and logged.
  static constexpr std::uint64_t REASON_MOST = std::uint64_t{64} << 10;
  static constexpr std::size_t REASON_KEPT = 256;

  enum Kind : std::uint8_t { RAW = 0, ZSTD = 1, GONE = 2, LATER = 3, NOT_READY = 4 };

  struct Entry {
    std::string key;  // content id when known, else the store name
    std::int64_t offset = 0;
  };
  // The request body: {"f": [[key, offset], ...]}.
  static std::string body(const std::vector<Entry>& entries);
  // The request's address: the base address's path without a trailing "/", then "/files".
  static std::string url(std::string_view base);

  struct Head {
    Kind kind = RAW;
    std::uint32_t total = 0;
    std::uint32_t raw = 0;
    std::string id;  // 32 hex digits
    std::uint32_t from = 0;
    std::uint64_t payload() const { return std::uint64_t{total} - from; }
  };
  struct Record {
    Head head;
    std::string payload;
    // The header claims more than the file can be: nothing of its payload was read, and
    // nothing behind it can be.
    bool oversized = false;
  };

  // Whether a record with this header may be read for a file of `size` bytes (-1: not known,
  // then the largest file the client takes): the file's bytes no larger than that, a
  // Zstandard frame no larger than the most such a file compresses to, a reason no longer than
  // REASON_MOST. Checked before any of its payload is kept.
  static bool fits(const Head& h, std::int64_t size);

  // A header from its 29 bytes; nothing when it cannot be followed (an unknown kind, `from`
  // beyond `total`, a stream larger than any file the client takes).
  static std::optional<Head> head(std::string_view bytes);
  // A whole record: its header and the stream's bytes from `from` on. `id` is 32 hex digits.
  static std::string record(Kind kind, std::string_view stream, std::uint32_t raw, std::string_view id,
                            std::uint32_t from = 0);

  // Cuts an answer body into records as it arrives.
  class Reader {
   public:
    void feed(std::string_view chunk);
    // The next whole record, in order; nothing while it is incomplete or after garbage. `size`
    // is the size of the file the record is for (-1 when not known): a header that does not
    // fit it (see `fits`) comes back at once as an oversized record without its payload, and
    // the reader stops there.
    std::optional<Record> next(std::int64_t size = -1);
    // An oversized record came: nothing after it is read.
    bool stopped() const { return stopped_; }
    // A header that cannot be followed came: nothing after it can be read.
    bool garbled() const { return garbled_; }
    // The record being received, once its header is whole: its header and payload so far.
    std::optional<Head> current() const;
    std::size_t current_payload() const;
    // After the body ended: the record cut short, when more than its header arrived.
    std::optional<Record> cut() const;
    std::uint64_t received() const { return received_; }
    // Bytes received and not yet taken as whole records. Once every record asked for is taken,
    // anything here is more than the answer may hold.
    std::size_t left() const { return buffer_.size() - pos_; }

   private:
    std::string buffer_;
    std::size_t pos_ = 0;  // start of the first record not yet taken
    std::uint64_t received_ = 0;
    bool garbled_ = false;
    bool stopped_ = false;
  };

  // Bytes of one file's stream held from a broken answer, for resuming.
  struct Held {
    std::string bytes;
    std::int64_t total = -1;
  };

  struct Taken {
    enum What { accepted, not_ready, gone, later, damaged } what = damaged;
    std::string bytes;   // the file (accepted)
    std::string id;      // the file's content id (accepted)
    std::string reason;  // the server's text (gone, later) or "damaged on the way"
  };
  // Takes a record in for a file: joins it to the held bytes when it resumes, decompresses and
  // verifies it. `asked` is the content id the entry asked for, empty when asked by name. The
  // held bytes are released whenever a kind 0 or 1 record (or an oversized one) is taken in. A
  // reason is cut to REASON_KEPT bytes, at a character's boundary.
  static Taken take_in(Record r, Held& held, std::string_view asked);
  // The body ended inside this record: keeps what arrived for the next request to resume.
  static void hold(const Record& cut, Held& held);

  // Decompresses one Zstandard frame that must give exactly `raw` bytes.
  static std::optional<std::string> unpack(std::string_view frame, std::uint64_t raw);
};

}  // namespace kiv

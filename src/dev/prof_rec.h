#pragma once
// The span recorder: timed, nested spans of work on named lanes, one lane per thread of activity
// (the client's main thread, its scripts, physics, network handling, the GPU, and the lanes that
// the development bridge and the game server push). It is the data behind the MicroProfiler and
// the join tracer.
//
// A span is four signed 32-bit integers — label index, start (microseconds from the lane's time
// base), duration, depth — packed back to back in the order in which spans finished, so a span
// always comes after every span it contains. Every reader (sums, drawing, export) counts on that
// order.
//
// Memory is bounded: a lane's raw records, its kept chunks and a remote lane's labels each have a
// ceiling; past it the oldest chunks go first and further raw records are dropped and counted.
// Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct SpanRecord {
  std::int32_t label = 0;
  std::int32_t start = 0;
  std::int32_t duration = 0;
  std::int32_t depth = 0;
};

class ProfRec {
 public:
  // Integers per record.
  static constexpr std::size_t REC = 4;
  // Raw records a lane holds between two cuts (a frame's worth, generously).
  static constexpr std::size_t MOST_RAW = std::size_t{1} << 20;
  // Integers a lane keeps over all its chunks; the oldest chunks leave beyond it.
  static constexpr std::size_t MOST_KEPT = std::size_t{1} << 22;
  // Label texts a lane takes; records naming later indexes read as unknown.
  static constexpr std::size_t MOST_LABELS = 65536;
  // Integers taken from one remote delivery.
  static constexpr std::size_t MOST_DELIVERED = std::size_t{1} << 20;
  // The records scanned for a remote chunk's start.
  static constexpr std::size_t START_SCAN = 100;

  // One cut piece of a lane: microseconds since the recorder's zero, the packed records, and
  // what to add to a record's start to bring it to the recorder's time (0 for local lanes).
  struct Chunk {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::int32_t> records;
    std::int64_t shift = 0;
  };

  class Lane {
   public:
    Lane(std::string name, std::int64_t zero) : name(std::move(name)), zero(zero) {}

    // The label's index; a new text is appended to `labels`.
    int id(std::string_view text);
    // Opens a span inside whatever is open.
    void begin(std::string_view text);
    // Records the innermost open span, if any.
    void end();
    // Nothing when the innermost open span has this label; else `end` and `begin`, so that
    // successive calls divide one depth into consecutive zones.
    void next(std::string_view text);
    void close();
    // Appends a record: times are monotonic microseconds.
    void add(int label, std::int64_t start, std::int64_t end, int depth = 0);
    // Drops open spans and moves the raw records into a chunk [start, end] (times since zero).
    void cut(std::int64_t start, std::int64_t end);
    // A remote chunk; records must hold whole records (a trailing part is not read).
    void take(std::vector<std::int32_t> records, std::int64_t shift);
    // Drops chunks from the front while the first one ended before `before`.
    void forget(std::int64_t before);
    // Throws away raw records and open spans.
    void discard();
    // The label's text, or "?" for an index beyond the labels.
    std::string_view text(std::int32_t label) const;

    std::string name;
    std::vector<std::string> labels;
    std::map<std::string, int, std::less<>> known;
    std::vector<std::int32_t> raw;
    std::vector<std::int64_t> open;  // label index and start time, two per open span
    std::int64_t zero = 0;
    std::deque<Chunk> chunks;
    // Records refused because a ceiling was reached.
    std::uint64_t dropped = 0;

   private:
    friend class ProfRec;
    struct Seen {
      const char* text = nullptr;
      std::size_t label = 0;
    };
    void keep(Chunk chunk);
    void open_at(std::string_view text, std::int64_t t);
    void end_at(std::int64_t t);
    std::size_t kept_ = 0;
    std::array<Seen, 16> seen_{};
  };

  // Takes `zero` and `unix` from the clocks now and makes the eight standard lanes.
  ProfRec();
  ProfRec(const ProfRec&) = delete;
  ProfRec& operator=(const ProfRec&) = delete;

  // The lane of that name, made when missing.
  Lane& lane(std::string_view name);
  // The lane of that name, or none.
  Lane* find(std::string_view name) const;
  void remove(std::string_view name);
  // Remote spans for one lane from `from` ("client", "bridge" or "server"): its base (Unix
  // microseconds of its clock), records relative to that base, and the label texts added since
  // its last delivery; `anew` when the source started over.
  void far(std::string_view name, double base, std::vector<std::int32_t> records,
           const std::vector<std::string>& names, std::string_view from, bool anew = false);
  // On every lane, drops chunks from the front while the first one ended before `before`.
  void forget(std::int64_t before);
  // Monotonic microseconds now.
  static std::int64_t now();
  // The monotonic clock relative to `zero`.
  std::int64_t since() const { return now() - zero; }

  std::int64_t zero = 0;
  double unix = 0;                           // Unix time in microseconds at `zero`
  std::vector<std::unique_ptr<Lane>> lanes;  // in order of creation
  Lane* main = nullptr;
  Lane* phys = nullptr;
  Lane* net = nullptr;
  // Microseconds by which a source's clock runs ahead of the local system clock; missing is 0.
  std::map<std::string, double, std::less<>> drift;

  static constexpr std::string_view STANDARD[] = {"main thread", "scripts", "physics", "network",
                                                  "GPU",         "bridge",  "server",  "server scripts"};
};

}  // namespace kiv

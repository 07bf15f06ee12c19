/*
 * Gathers input counts between rows and writes them, with the caller's sample, into a ring file
 * that outlives the process. `count` only raises counters; `tick` decides when a row is due, moves
 * the counters into it and writes it. Nothing reaches the disk before `attach` has given a path,
 * and `restart` lets the file be opened anew. `read` needs only the file, and shares the row
 * layout, the check and the class numbers with the writer.
 */
#include "diag/play_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/ui_event.h"

namespace kiv::diag {

namespace {

// Indexed by the class numbers that `step_class`, `state_class` and `speed_class` return, so order
// and length must match them and the limits tested in `read`.
constexpr const char* STEP[] = {"off", "pending", "<2ms", "2-8ms", "8-16ms", "16ms+", "invalid"};
constexpr const char* STATE[] = {"air", "ground", "swim", "climb", "sit", "crouch", "lie", "unknown"};
constexpr const char* SPEED[] = {"<1", "1-20", "20-80", "80+", "unknown", "invalid"};

std::int32_t clamp_field(long long v) {
  // Keeps a field within the range `read` accepts; a gap of 70000 ms is stored as 65535 instead of
  // making the whole row unreadable.
  return static_cast<std::int32_t>(std::clamp<long long>(v, 0, PlayHistory::FIELD_MOST));
}

void encode(const PlayHistory::Row& row, unsigned char* out) {
  for (int i = 0; i < 16; ++i) {
    // Shifting the unsigned value fixes the byte order, whatever the machine's own order is.
    auto u = static_cast<std::uint32_t>(row[i]);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<unsigned char>(u >> (8 * b));
  }
}

PlayHistory::Row decode(const unsigned char* in) {
  PlayHistory::Row row{};
  for (int i = 0; i < 16; ++i) {
    std::uint32_t u = 0;
    for (int b = 0; b < 4; ++b) u |= std::uint32_t(in[i * 4 + b]) << (8 * b);
    row[i] = static_cast<std::int32_t>(u);
  }
  return row;
}

}  // namespace

PlayHistory::~PlayHistory() { close(); }

void PlayHistory::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PlayHistory::attach(std::filesystem::path path) {
  path_ = std::move(path);
  restart();
}

void PlayHistory::restart() {
  // Only closes the old file, whose rows stay readable; with `seq_` at 0 and `any_` false, the
  // next `tick` opens and truncates the file at `path_`.
  close();
  seq_ = 0;
  any_ = false;
  last_ = 0;
  frames_ = keys_down_ = keys_up_ = buttons_ = motion_ = touch_ = pad_ = 0;
}

void PlayHistory::count(const UiEvent& e) {
  using K = UiEvent::Kind;
  switch (e.kind) {
    case K::motion:
      if (e.device == UiEvent::Device::touch)
        ++touch_;
      else
        ++motion_;
      break;
    case K::key:
      // Held keys repeat their press event; skipping repeats makes the counters show real key
      // strokes.
      if (!e.repeat) ++(e.pressed ? keys_down_ : keys_up_);
      break;
    case K::press:
    case K::release:
      if (e.device == UiEvent::Device::touch)
        ++touch_;
      else
        ++buttons_;
      break;
    case K::drag:
    case K::gesture:
      ++touch_;
      break;
    case K::pad:
    case K::axis:
      ++pad_;
      break;
    default:
      break;
  }
}

int PlayHistory::step_class(bool client_physics, bool pending, double took) {
  // Without client physics the time is ignored and only `pending` counts. The finite test must
  // come before the comparisons, since NaN fails them all and would land in class 5.
  if (!client_physics) return pending ? 1 : 0;
  if (!std::isfinite(took)) return 6;
  return took < 2 ? 2 : took < 8 ? 3 : took < 16 ? 4 : 5;
}

int PlayHistory::speed_class(bool has_character, double speed) {
  if (!has_character) return 4;
  if (!std::isfinite(speed)) return 5;
  // Upper bounds are exclusive: a speed of exactly 20 is class 2, not 1.
  return speed < 1 ? 0 : speed < 20 ? 1 : speed < 80 ? 2 : 3;
}

int PlayHistory::state_class(bool has_character, double state) {
  // Only whole numbers from 0 to 6 pass, so 2.5 or NaN becomes 7 and the cast below never sees a
  // value out of range.
  if (!has_character || !std::isfinite(state) || state != std::floor(state) || state < 0 || state > 6)
    return 7;
  return static_cast<int>(state);
}

std::int32_t PlayHistory::check(const Row& row) {
  unsigned char bytes[ROW_BYTES];
  encode(row, bytes);
  std::uint32_t h = 2166136261u;  // FNV-1a over the sixty bytes
  // Sixty bytes are fields 0 to 14. The check field itself stays outside, so the result is the
  // same before and after it is filled in.
  for (int i = 0; i < 60; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return static_cast<std::int32_t>(h & 0x7fffffffu);
}

void PlayHistory::tick(double now, const Sample& s) {
  ++frames_;
  if (any_ && now - last_ < ROW_MS) return;
  // Opened once per ring, at its first row. If opening fails, `any_` is set all the same, so there
  // is no new try until `restart`.
  if (!any_ && seq_ == 0 && !path_.empty())
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The first row has no predecessor and stores 0.
  double elapsed = any_ ? now - last_ : 0;
  last_ = now;
  any_ = true;
  if (fd_ < 0) return;
  Row row{};
  row[0] = seq_;
  row[1] = clamp_field(std::llround(elapsed));
  row[2] = clamp_field(frames_);
  row[3] = clamp_field(s.bodies);
  row[4] = clamp_field(s.owned);
  row[5] = clamp_field(s.step);
  row[6] = clamp_field(s.state);
  row[7] = clamp_field(s.speed);
  row[8] = (s.focus ? 1 : 0) | (s.held ? 2 : 0);
  row[9] = clamp_field(keys_down_);
  row[10] = clamp_field(keys_up_);
  row[11] = clamp_field(buttons_);
  row[12] = clamp_field(motion_);
  row[13] = clamp_field(touch_);
  row[14] = clamp_field(pad_);
  frames_ = keys_down_ = keys_up_ = buttons_ = motion_ = touch_ = pad_ = 0;
  row[15] = check(row);
  unsigned char bytes[ROW_BYTES];
  encode(row, bytes);
  // `seq_` keeps growing while the slot wraps: row 18 lies at 2 x 64 = byte 128, over row 2. The
  // explicit offset means no file position has to be kept.
  ssize_t w = ::pwrite(fd_, bytes, ROW_BYTES, off_t(seq_ % ROWS) * ROW_BYTES);
  (void)w;  // a row that failed to land fails its check when read
  ++seq_;
}

std::vector<std::string> PlayHistory::read(const std::filesystem::path& run) {
  std::filesystem::path path = run;
  // Appends to the name and replaces no extension: "run.log" leads to "run.log.hist".
  path += ".hist";
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > std::uintmax_t(ROWS) * ROW_BYTES) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<Row> rows;
  unsigned char bytes[ROW_BYTES];
  while (in.read(reinterpret_cast<char*>(bytes), ROW_BYTES)) {
    Row r = decode(bytes);
    if (r[15] != check(r)) continue;
    bool fields =
        std::all_of(r.begin() + 1, r.begin() + 15, [](std::int32_t v) { return v >= 0 && v <= FIELD_MOST; });
    // The classes index the name tables below, so these limits keep a row with a valid check from
    // reading beyond them.
    if (!fields || r[5] >= 7 || r[6] >= 8 || r[7] >= 6 || r[8] > 3) continue;
    rows.push_back(r);
  }
  // Slot order is not time order once the ring has wrapped: after row 17, slots 0 and 1 hold the
  // newest rows and slot 2 the oldest.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a[0] < b[0]; });
  std::vector<std::string> out;
  for (const Row& r : rows) {
    char line[400];
    std::snprintf(line, sizeof line,
                  "[play] +%dms frames=%d bodies=%d owned=%d avgStep=%s %s speed=%s focus=%d held=%d "
                  "keysDown/Up=%d/%d buttons=%d motion=%d touch=%d pad=%d",
                  r[1], r[2], r[3], r[4], STEP[r[5]], STATE[r[6]], SPEED[r[7]], r[8] & 1, (r[8] >> 1) & 1,
                  r[9], r[10], r[11], r[12], r[13], r[14]);
    out.emplace_back(line);
  }
  return out;
}

}  // namespace kiv::diag

#pragma once
// The MicroProfiler panel's recording: while open it records into a span recorder that it puts
// into the developer host's slot, marks the frame, physics and drawing zones itself, switches
// span tracing on at the bridge and the game server (aligning the server's clock), takes the
// spans they push, keeps the last frames, can be paused, sums time per label, answers a text
// summary and saves the recording as a self-contained HTML page in the profiles folder. Its views
// (a button strip, the frame bars, the timeline and the table of totals) follow the newest frames
// until a gesture pauses them.
//
// The server's pushed lanes are outside input: only whole records of integers are taken, each
// delivery and each lane's labels are capped by the recorder, and the saved page escapes every
// text inside its script block. File names come only from the fixed pattern, never from what
// a server sent; the profiles folder keeps a bounded number of files. Main thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/panel_.h"
#include "platform/task.h"

namespace kiv {

class Bar;
class Field;
class Node;
class ProfBars;
class ProfRec;
class ProfTimeline;
class Table;

class Prof : public Panel_ {
 public:
  static constexpr std::size_t N = 600;                    // frames kept
  static constexpr std::size_t TRIM = 60;                  // dropped at a time
  static constexpr std::int64_t RENEW_US = 1'800'000'000;  // a new recorder after 30 minutes
  static constexpr double LATE_MS = 400;                   // pushes still taken after a pause
  static constexpr int STAMP_PRIORITY = 1'000'000'000;
  // Files the profiles folder keeps; the oldest go first.
  static constexpr std::size_t MOST_FILES = 50;
  // Lanes taken from one push, and the longest lane name or label text kept.
  static constexpr std::size_t MOST_PUSHED_LANES = 16;
  static constexpr std::size_t MOST_NAME = 200;
  static constexpr double LIMITS[] = {6.9, 8.4, 16.7, 33.4, 50, 100};

  struct Total {
    std::string lane, label;
    std::int64_t sum = 0, own = 0, most = 0, n = 0, at = 0;
  };
  using Sums = std::map<std::string, Total>;  // "lane/label"

  Prof();
  ~Prof() override;
  void start() override;
  void opened() override;
  void shut() override;
  void tick(double dt) override;

  // The views and their controls. A button of the strip by its id: "pause", "worst", "limit",
  // "save", or "lane:" and a lane's name.
  void press(const std::string& id);
  // Shows the longest frame; pauses and shows the longest span among the table's rows.
  void worst();
  void longest();
  // The window a..b (microseconds since the recorder's zero) with a margin; redraws.
  void show_(double a, double b);
  // Zooms the window about x, in pixels of the timeline.
  void zoom(double x, double factor);
  // Rebuilds the table's rows; the note and the buttons.
  void fill();
  void info();
  // Sets the search word from a text, refills and redraws, as the search field does.
  void search(const std::string& text);
  // Redraws the bars and the timeline.
  void redraw();
  // A label's colour, the same for the panel's life.
  Color colour(const std::string& label);

  // Pushed spans from "server" or "bridge".
  void hear(std::string_view from, const nlohmann::json& push);
  void hold(bool on);
  // Recomputes `sums` and `total` over chunks that end at or after `since`.
  void count(std::int64_t since = 0);
  nlohmann::json summary(int n = 25);
  // Writes the HTML export; its path, or "" when it could not be written.
  std::string save();
  // The absolute path of a new file profiles/<what>-<date>.<ending> in the user data folder,
  // the folder made when missing and trimmed to its newest files.
  static std::filesystem::path file(std::string_view what, std::string_view ending);
  // The per-label totals of a recorder's chunks ending at or after `since`.
  static Sums sums(const ProfRec& rec, std::int64_t since);
  // The export object as compact JSON with every "<", U+2028 and U+2029 escaped, safe inside a
  // script block; and the page made from the viewer template.
  static std::string safe_json(const nlohmann::json& value);
  static std::string page(const nlohmann::json& data);
  // The server's clock offset from one "trace" answer: `now` (its Unix microseconds) against
  // the midpoint of asking at `a` and hearing at `b` (monotonic microseconds); 0 when within
  // half the round trip.
  static double offset(double now, double rec_unix, std::int64_t rec_zero, std::int64_t a, std::int64_t b);

  // The start of each process pass and of each physics tick's callbacks, and their ends.
  void frame_step();
  void tick_begin();
  void tick_end();
  void frame_end();
  // The renderer is about to draw; has drawn.
  void drawing_begins();
  void drawn(double cpu_ms, double gpu_ms);

  std::shared_ptr<ProfRec> rec;
  std::vector<std::pair<std::int64_t, std::int64_t>> frames;  // start since zero, duration
  bool held = false;
  double limit = 33.4;
  double late = 0;  // monotonic ms
  std::int64_t t0 = 0, drawing = 0, stepping = 0;
  std::string made;
  Sums sums_;
  std::int64_t total = 1;

  // The span under the pointer: start in the recorder's time, duration in microseconds.
  struct Over {
    std::string lane, label;
    std::int64_t start = 0, duration = 0;
    bool operator==(const Over&) const = default;
  };
  double left_ = 0, right_ = 1;            // the timeline's window, microseconds since the recorder's zero
  std::string word;                        // the search word, lowercase
  std::set<std::string, std::less<>> off;  // hidden lanes
  std::vector<Total> rows;                 // the table's, in display order
  float scroll = 0, deep = 0;
  Vec2 mouse{-1, -1};
  std::optional<Over> over;
  double full = 50;  // milliseconds the bars' full height shows
  std::map<std::string, Color, std::less<>> colours;

  Bar* strip() const { return strip_; }
  Field* search_field() const { return search_; }
  ProfBars* bars() const { return bars_; }
  ProfTimeline* timeline() const { return timeline_; }
  Table* table() const { return table_; }

 private:
  void begin_recording();
  void settle();
  void trace(bool on);
  Task<void> trace_server(bool on, std::shared_ptr<ProfRec> for_rec);
  void hook();
  void unhook();

  Node* first_ = nullptr;
  Node* last_ = nullptr;
  std::uint64_t pre_draw_ = 0;
  bool hooked_ = false;
  double held_at_ = 0;   // seconds since the pause, for the late sum
  bool counted_ = true;  // the paused picture's sums are up to date
  Bar* strip_ = nullptr;
  Field* search_ = nullptr;
  ProfBars* bars_ = nullptr;
  ProfTimeline* timeline_ = nullptr;
  Table* table_ = nullptr;
};

}  // namespace kiv

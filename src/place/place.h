#pragma once
// The map-piece streamer of a streamed place: the node "Place" under the script host (its
// `baked`), made on the first "place" or "now" message and kept while the host lives.
//
// For a streamed place the server does not send the place's instances as replication ops: it
// names map pieces (files each holding part of the place) and state snapshots. The streamer
// queues what the server names, downloads up to AT_ONCE files at a time through the content
// layer, unpacks pieces (on workers in play, at once while loading), and loads the head of the
// queue into the VM within a time budget per frame, in the order the server named them. Each
// frame's loaded pieces are acknowledged with one {"t": "got", "p": [...]}, each snapshot with
// {"t": "got", "now": n}; and when far pieces would take too much memory it asks the server to
// drop the farthest ({"t": "got", "far": [...]}).
//
// The server's entries are checked before they cost anything: a malformed entry (a key that is
// not a plain file name, sizes that are not whole numbers or are beyond MOST bytes, a missing
// name) is logged and skipped, the rest load. A piece whose file does not arrive whole stops
// the place with a message (`GameVm::failed_place`), as does one the VM cannot read: the place
// would otherwise run with holes in its map. Main thread only, except the unpacking jobs, which
// touch only their own row's bytes.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"

namespace kiv {

class GameVm;
class Main;

class Place : public Node {
 public:
  using json = nlohmann::json;

  static constexpr int AT_ONCE = 64;       // downloads in flight
  static constexpr int OUT_BATCH = 4;      // pieces per drop request
  static constexpr double EACH = 25.0;     // VM bytes estimated per unpacked byte of a held piece
  static constexpr int WAITS = 4;          // frames in a row a gated row may wait
  static constexpr std::int64_t MOST = std::int64_t{256} << 20;  // largest piece or snapshot, bytes
  static constexpr std::size_t NAME_MOST = 256;                  // longest piece name or key

  static constexpr const char* NO_STATE = "Could not load the current game state. Try joining again.";
  static constexpr const char* NO_PIECE = "Part of the map did not download. Try joining again.";
  static constexpr const char* NO_PHYSICS = "Could not load the physics for this map. Try joining again.";
  static constexpr const char* BAD_PIECE = "Could not read part of the map. Try joining again.";

  // One queued item.
  struct Row {
    enum Kind : std::uint8_t { PIECE, OUT, NOW } kind = PIECE;
    std::string name, key;  // a snapshot's key is its number as text
    std::int64_t size = 0, raw = 0, n = 0;
    std::optional<std::string> bytes;  // none until downloaded; empty when it failed
    bool fetching = false;
    std::optional<std::array<double, 4>> bounds;  // min x, min z, max x, max z
    int unpack = -1;                              // -1 none, 1 packed, 2 unpacking, 0 unpacked
  };
  using RowPtr = std::shared_ptr<Row>;

  Place() : Node("Place") {}

  void setup(GameVm* host, Main* main);
  // A "place" or "now" message.
  void hear(const json& message);
  // The per-frame step; the host calls it first each frame, also before the scripts are on.
  void frame(double dt);
  // The far pieces' memory budget in MB: `KIV_SEEN_MB` when set, else by the machine.
  static double room();
  // The same rule for a machine: 0 on phones, without a figure for the physical memory or with
  // less than a tenth of it free; else physical / 96, clamped to 64..192.
  static double room_of(double physical_mb, double free_mb, bool phone);
  // Asks the server to drop far held pieces when they would take more than the budget.
  void thin();
  // Waits (bounded) until no unpack or trim job runs off the main thread.
  static void settle();
  void exit_tree() override;
  // A diagnostics record.
  json state() const;
  // Anything queued or loaded this frame (the cache sweep waits).
  bool busy() const { return !list.empty() || !told.empty(); }
  // The key of a piece's file, when it is a plain file name.
  static bool plain_key(std::string_view key);
  // Unpacks one zstd frame to exactly `raw` bytes; empty on any mismatch.
  static std::string unzip(std::string_view packed, std::int64_t raw);
  // A snapshot file: its first 4 bytes are the unpacked size (little-endian), the rest a zstd
  // frame; empty when it is 4 bytes or fewer, claims more than MOST, or does not unpack.
  static std::string unzip_state(std::string_view file);

  std::string version;
  std::deque<RowPtr> list;
  std::int64_t asked = 0;  // pieces named so far
  int loading = 0;         // downloads in flight
  std::int64_t parts = 0;  // instances the pieces made
  std::int64_t bytes = 0;  // bytes downloaded
  std::int64_t fresh = 0;  // packed bytes of pieces not cached before
  struct Held {
    std::int64_t raw = 0;
    std::array<double, 4> bounds{};
  };
  std::unordered_map<std::string, Held> held;  // loaded pieces that may be dropped again
  std::int64_t left = 0;                       // pieces unloaded
  json told = json::array();                   // names loaded this frame
  int backed_up = 0;
  bool thinning = false;
  json took = {{"ready", 0}, {"most", 0}, {"state", 0}};
  double begun = 0;  // ms
  int trims = 0;

  // Seams (the content layer, the workers, the clock, the player's place; tests set their own).
  // `fetch` answers the file's bytes (empty on failure) through `done`, on the main thread.
  std::function<void(const std::string& name, bool keep, std::function<void(std::string)> done)> fetch;
  std::function<bool(const std::string& name)> cached;
  // Runs `job` off the main thread and then `done` on it.
  std::function<void(std::function<void()> job, std::function<void()> done)> worker;
  std::function<double()> clock_ms;
  std::function<bool()> hurry;         // the client still loads
  std::function<double()> spent_us;    // the content layer's main-thread time this frame
  std::function<bool()> quiet;         // the content layer has no request pending
  std::function<std::optional<Vec3>()> where;  // the own character's position
  std::function<double()> budget_mb;   // `room()` unless set
  std::function<bool()> phone;         // the phone profile

 private:
  double now_ms() const;
  bool loading_now() const;
  bool failed() const;
  void fail(const char* text);
  void more();
  void load_(const RowPtr& row);
  void warm();
  void unpack_on_worker(const RowPtr& row);
  void trim_step(double dt);
  bool gated_wait(bool loaded_any);

  GameVm* host_ = nullptr;
  Main* main_ = nullptr;
  bool first_ = true;
  int unpacking_ = 0;
  double next_thin_ = 0;
  double quiet_s_ = 0;
  bool trimming_ = false;
  bool trim_off_ = false;
};

}  // namespace kiv

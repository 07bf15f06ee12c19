#pragma once
// Performance snapshots of the running session: the node "PerfSnap" measures the client for two
// seconds and turns the measurement into a snapshot record (frame times and where they went,
// what the scene held, the costliest script functions, the player's situation). The record goes
// to the hub when its address is known, and to a local copy in `perf-snaps/` of the user folder
// when it was taken by hand or no hub is known.
//
// Snapshots come from the developer key and the automation step "snap", once a visit when the
// hub asks for a baseline, and by themselves on sustained low frame rate, hitches, high video
// memory or many scene nodes (PerfTriggers decides; main feeds `note` every frame of a game).
//
// Measuring costs only while a capture runs: the probes, the phase clock's hooks and the asset
// pump's hook exist only then, and the developer sub-timers run only while someone watches.
// A record carries no secret: the caller's note goes through the log redaction, and the local
// copies are private to the user (0600 files in a 0700 folder) under names of a fixed pattern.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "dev/dev_host.h"
#include "diag/perf_triggers.h"
#include "diag/phase_clock.h"
#include "diag/snap_frames.h"
#include "platform/node.h"
#include "platform/render_server.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class Main;
class Hlod;

class PerfSnap : public Node {
 public:
  static constexpr double CAPTURE_S = 2.0;
  static constexpr const char* FOLDER = "perf-snaps";
  static constexpr std::size_t KEPT = 40;   // local copies kept, newest first
  static constexpr double SLOW_FPS = 0.05;  // how fast the engine's frame rate is smoothed

  // How long a capture measures; tests shorten it, a shipped client keeps the default.
  static inline double capture_s = CAPTURE_S;
  // The render server whose drawing is measured; tests set it. Empty: the engine's main one.
  static inline RenderServer* server_for_tests = nullptr;

  PerfSnap() : Node("PerfSnap") {}
  ~PerfSnap() override;
  Main* main = nullptr;

  // One frame of `dt` seconds while in a game: the once-a-second check of the triggers.
  void note(double dt);
  // The player left the game: the next visit starts from nothing.
  void reset();
  // Measures for `capture_s` and answers {"snap", "local_path", "hub"}, or {"error"} when a
  // capture already runs, the client is not ready or the node left the tree meanwhile.
  Task<nlohmann::json> capture(std::string trigger, std::string note = "", bool request_pair = false);
  bool busy() const { return busy_; }
  // Starts a capture without waiting for it (the developer key, the automatic triggers).
  void start_capture(std::string trigger, std::string note, bool request_pair);
  void exit_tree() override;

  // The build text (the server's version when known, else the client's build id), the OS text.
  static std::string build_text(const Main& main);
  static std::string os_text();
  // The hub's baseline question for this client.
  static std::string want_path(const Main& main, const std::string& gpu);
  // Text with every byte but unreserved ones percent-encoded.
  static std::string uri_encode(std::string_view text);
  // Writes the record as the local copy "<unix>-<trigger>.json" under `folder` (0600, folder
  // 0700) and drops the oldest copies beyond KEPT; the copy's path, or empty when it failed.
  static std::filesystem::path keep_copy(const std::filesystem::path& folder, std::int64_t unix_seconds,
                                         const std::string& trigger, const nlohmann::ordered_json& record);

  // "hlod_masked" and "hlod_waiting" of the world's far field: the squares it masks, and its cells
  // queued plus loading; both null without a far field or before it has read its index.
  static std::pair<nlohmann::json, nlohmann::json> far_field(const Hlod* far);

  PerfTriggers triggers;

 private:
  struct AssetHook;  // the asset pump's hook while a capture holds it
  Task<void> ask_baseline();
  Task<void> run(std::string trigger, std::string note, bool request_pair);
  static RenderServer* server();
  // The probes, the clock's hooks and the asset pump's hook, while a capture runs.
  void hook();
  void unhook();
  void arm_draw_end();
  void first_frame();
  void last_frame();
  nlohmann::ordered_json record(const std::string& trigger, const std::string& note, bool pair,
                                const nlohmann::json& functions, double gc_ms) const;
  nlohmann::ordered_json scene_object() const;
  nlohmann::ordered_json env_object() const;
  nlohmann::json ui_names() const;
  std::int64_t node_count() const;
  double vram_mb() const;
  void toast(const std::string& text) const;
  bool hub_known() const;

  bool busy_ = false;
  double fps_ = 0;  // the engine's frame rate, smoothed

  // The capture in progress.
  bool hooked_ = false;
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  PhaseClock clock_;
  Connection signal_;
  RenderServer* rs_ = nullptr;
  std::uint64_t rs_serial_ = 0;
  RenderServer::HookId pre_ = 0;
  std::shared_ptr<bool> live_ = std::make_shared<bool>(false);
  bool took_assets_ = false;
  SnapFrames frames_;
  DevHost::Totals sub_prev_;
  bool primed_ = false;  // the first frame started the clock
  std::int64_t first_at_ = 0, script_us_ = 0;
  double engine_t_ = 0;  // seconds of the capture, for the own player's speed
};

}  // namespace kiv

#pragma once
// The crash watcher ("Crash"): main makes it at start (and again after every scene reload) and
// adds it as its child. While the process runs it keeps the run files of `run_files.h`: a
// heartbeat every BEAT_S seconds, the play history while in a game, the log tail; it points the
// native crash handler at the run's signal file. Leaving the tree (an orderly end, or the scene
// reloading) deletes them, so files that stay tell of a process that did not end in order.
//
// In a game on a hub-connected server it scans the files that earlier processes left, judges each
// run (`look`) and reports crashes and kills to the hub as CrashReport records, at most SEND_MOST
// per watcher, waiting BACK_OFF_S after a failed request. A run's report goes only to the hub
// that run was playing through, never to another: the heartbeat names that hub, and a run of
// another hub (or of none) waits in its files for a game on its own hub.
//
// Main thread only, except the log tail's hook (see `log_tail.h`).
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diag/log_tail.h"
#include "diag/play_history.h"
#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class Main;
struct UiEvent;

class CrashReporter : public Node {
 public:
  static constexpr double BEAT_S = 10;
  static constexpr double BACK_OFF_S = 300;
  static constexpr int SEND_MOST = 3;

  CrashReporter() : Node("Crash") {}
  ~CrashReporter() override;

  // Once, before the watcher joins the tree: the run folder, the handler's path, the log tail
  // and the first heartbeat. Files of an earlier process that had the same id are moved aside
  // to be judged, never deleted unjudged.
  void setup(Main* main);
  void process(double dt) override;
  void exit_tree() override;
  // An input event; counted for the play history while in a game.
  void input(const UiEvent& e);
  // The application goes to the background (true) or comes back.
  void paused(bool on);

  // The scan of earlier runs (started by a heartbeat; public for tests).
  Task<void> report();

  // Unix seconds now; tests set their own clock.
  static std::function<double()> now;

  diag::LogTail tail;
  const std::filesystem::path& run() const { return run_; }
  const nlohmann::ordered_json& record() const { return record_; }
  int sent() const { return sent_; }
  double later() const { return later_; }
  bool busy() const { return busy_; }

 private:
  void beat();
  diag::PlayHistory::Sample sample() const;

  Main* main_ = nullptr;
  std::filesystem::path dir_, run_;
  nlohmann::ordered_json record_;
  std::vector<std::string> names_;  // every player seen, each once, in order of first sight
  double countdown_ = 0, later_ = 0;
  bool busy_ = false;
  int sent_ = 0;
  diag::PlayHistory history_;
  double crash_at_ = -1;  // development builds' deliberate crash: engine ms, -1 for none
  bool beat_in_game_ = false;
};

}  // namespace kiv

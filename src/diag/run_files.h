#pragma once
// The files one client process keeps under `run/` in the user data folder while it runs, named
// by its process id: `<run>.json` (the heartbeat), `.json.new` (the next one while written),
// `.hist` (the play history), `.log` (the log tail) and `.sig` (the native crash handler's). An
// orderly end deletes them; files still there at a later start tell of a run that did not end
// in order, which the crash judgement reads.
//
// The folder is the user's alone (0700) and so is every file in it (0600): the log tail and
// heartbeat name the player's session and the players met.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "diag/evidence.h"

namespace kiv::diag {

// The largest run file read back: a heartbeat or log tail is a few tens of kilobytes.
constexpr std::uintmax_t RUN_FILE_MOST = 1u << 20;

// Makes `run/` in `user_dir` (0700, narrowed if it already exists) and answers its path; nothing
// when it cannot be made.
std::optional<std::filesystem::path> run_folder(const std::filesystem::path& user_dir);
// Writes the record as JSON to `<path>.new` (0600), then moves it over `<path>`, so a reader
// never sees half a record. False when either step failed (nothing is renamed then).
bool save(const std::filesystem::path& path, const nlohmann::ordered_json& record);
// Deletes the run's files, each where present.
void forget(const std::filesystem::path& run);
// A run file's text; nothing when it is missing, unreadable or larger than RUN_FILE_MOST.
std::optional<std::string> read_run_file(const std::filesystem::path& run, std::string_view suffix);

// The signal file as evidence: "SIGSEGV at <place>" and the frames that follow the first line.
Evidence read_signal(std::string_view text);

// The judgement of an earlier run.
struct Judgement {
  std::string kind = "none";      // "none", "wait", "crash" or "killed"
  nlohmann::ordered_json report;  // the CrashReport, for "crash" and "killed"
};

constexpr double DAYS = 14.0;  // older runs are not judged
constexpr double WAIT = 60.0;  // seconds a run without evidence may still be alive
constexpr std::size_t REPORT_LINES = 40;
inline constexpr const char* KILLED = "No report of the system: killed from outside, hung, or out of memory";

// Judges the run at prefix `run` (process `pid`) from its files, the system's report folders,
// the machine's boot time (0: unknown), `now` (unix seconds) and the Windows event log's text.
Judgement look(const std::filesystem::path& run, std::int64_t pid, const std::vector<std::string>& folders,
               double boot, double now, std::string_view event_log = {});

}  // namespace kiv::diag

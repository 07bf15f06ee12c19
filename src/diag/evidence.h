#pragma once
// System crash evidence: proof that the operating system saw an earlier client process crash,
// read from the records the system keeps (macOS crash reports, Windows error reports and the
// Windows application event log) and the time the machine last started. The crash judgement of
// the crash watcher asks these readers; none of them writes anything, and every one answers the
// empty record (or 0) for a record that is missing, unreadable or damaged, never an error.
//
// Readers of every system are built and tested everywhere: only `folder`, `events` and `booted`
// look at the running system, and they answer nothing where the system keeps no such record.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::diag {

struct Evidence {
  std::int64_t pid = 0;            // process id that the record names
  double at = 0;                   // unix seconds of the crash
  std::string what;                // short cause: signal, exception code or hang
  std::vector<std::string> stack;  // "module+offset" frames, at most STACK_MOST
  bool empty() const { return what.empty() && stack.empty() && pid == 0; }
};

constexpr std::size_t STACK_MOST = 40;

// The folders the system keeps crash reports in. A path that ends with "/" is listed for files,
// any other for subfolders. macOS: the user's DiagnosticReports and its Retired folder; Windows:
// the four error-report folders under LOCALAPPDATA and PROGRAMDATA; elsewhere none.
std::vector<std::string> folder();
// The same for a system and environment given (the tests' view of another system).
std::vector<std::string> folder(std::string_view os, const char* home, const char* local_app_data,
                                const char* program_data);

// A macOS crash report (a header line, then one JSON object).
Evidence ips(std::string_view text);
// A macOS capture time such as "2024-05-01 10:20:30.1234 +0200" as unix seconds; 0 when short.
double time(std::string_view text);
// A Windows error report file (UTF-16 text of key=value lines).
Evidence wer(std::string_view bytes);
// The Windows application event log's newest crash events as XML; "" elsewhere or when the
// query fails. Slow: call it from a worker thread.
std::string events();
// The first crash event in `events`' output that names `pid` and is not older than `since`.
Evidence event(std::string_view text, std::int64_t pid, double since);
// Unix seconds of the machine's last start; 0 when it cannot be read.
double booted();
// The readers behind `booted`: the "btime" line of /proc/stat, the output of
// "sysctl -n kern.boottime".
double boot_of_proc_stat(std::string_view text);
double boot_of_sysctl(std::string_view text);

// Searches the report folders for the crash of a run whose heartbeat names the executable
// ("exe") and the start time ("at"): the first report that names `pid` and was made at the
// run's start (less 5 seconds) or later.
Evidence search(const nlohmann::json& heartbeat, std::int64_t pid, const std::vector<std::string>& folders);

// Unix seconds of "YYYY-MM-DD?HH:MM:SS" read as UTC; nothing for a text that is not one.
std::optional<double> utc_seconds(std::string_view text);

}  // namespace kiv::diag

/*
 * Gathers what the client knows about its own state and sends it to the hub as health records and
 * trouble notes, and opens the report form. Every frame runs process, which smooths the frame rate
 * and lets the sampler decide when a record is due; health_record then collects the numbers.
 * Requests start in post, which does not wait for them and sends nothing without a main node, an
 * account and a hub address.
 */
#include "diag/report.h"

#include <sys/utsname.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "assets.h"
#include "build_info.h"
#include "diag/crash_reporter.h"
#include "diag/report_form.h"
#include "diag/report_records.h"
#include "core/look.h"
#include "core/ui.h"
#include "platform/tooltip.h"
#include "launch/account.h"
#include "main_node.h"
#include "platform/task.h"

namespace kiv {

HealthSampler::Schedule Report::schedule;

namespace {

// "<distribution or OS> <version cut to 12>".
std::string platform_text() {
  std::string name = std::string(build::os()), version;
#if defined(__linux__) && !defined(__ANDROID__)
  std::ifstream release("/etc/os-release");
  // A line must begin with NAME= to count, so PRETTY_NAME= is passed over; the quotes around the
  // value are taken off below.
  for (std::string line; std::getline(release, line);)
    if (line.starts_with("NAME=")) {
      name = line.substr(5);
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    }
#endif
#if !defined(_WIN32)
  utsname u{};
  // This is the release of the kernel, not of the distribution: "6.8.0-45-generic" is later cut to
  // "6.8.0-45-gen". It stays empty when uname fails.
  if (uname(&u) == 0) version = u.release;
#endif
  return name + " " + ReportRecords::cut(version, 12);
}

// The path and body come by value so that they live in the coroutine while it waits; references
// would dangle once post returns.
Task<void> send(Account* account, std::string path, nlohmann::json body) {
  co_await account->ask(std::move(path), std::move(body));
}

}  // namespace

std::int64_t Report::memory() {
  std::ifstream status("/proc/self/status");
  std::stringstream text;
  text << status.rdbuf();
  // An unreadable status file leaves the text empty; rss_mib then gives -1, which is reported as
  // 0.
  std::int64_t mib = ReportRecords::rss_mib(text.str());
  // Without the status file the engine's own count would serve; this engine keeps none.
  return mib < 0 ? 0 : mib;
}

nlohmann::json Report::missing() {
  return ReportRecords::missing(std::vector<std::string>(Assets::lost.begin(), Assets::lost.end()));
}

void Report::open(std::int64_t player) {
  if (!main_ || !main_->hello || !main_->ui) return;
  if (!form_) {
    form_ = static_cast<ReportForm*>(main_->ui->add_child(std::make_unique<ReportForm>(main_)));
    form_->theme = Look::theme();
    // Under the tooltips, over everything else of the interface.
    if (main_->ui->tip) main_->ui->move_child(form_, main_->ui->tip->index());
  }
  form_->open(player);
  // ReportForm::open has just moved the form to the end of the children, so it must go back under
  // the tooltips at every opening.
  if (main_->ui->tip) main_->ui->move_child(form_, main_->ui->tip->index());
}

bool Report::visible_form() const { return form_ && form_->visible(); }

bool Report::escape(int physical) { return form_ && form_->escape(physical); }

bool Report::hub_known() const { return main_ && main_->account && !main_->account->hub.empty(); }

void Report::post(std::string path, nlohmann::json body) {
  if (!hub_known()) return;
  spawn(send(main_->account, std::move(path), std::move(body)), this);
}

void Report::process(double dt) {
  // The first frame sets the value outright, later ones move it by a twentieth of the difference:
  // from 60, a frame of 0.05 s (20 per second) gives 58. A dt of 0 would divide by zero.
  if (dt > 0) fps_ = fps_ == 0 ? 1 / dt : fps_ + (1 / dt - fps_) * 0.05;
  bool running = hub_known() && main_->hello;
  if (!sampler_.step(dt, running, fps_, static_cast<std::uint64_t>(Main::ms()), asked)) return;
  post("/v1/health", health_record());
  sampler_.cleared();
}

nlohmann::json Report::health_record() {
  nlohmann::json r = sampler_.report_numbers();
  r["job"] = main_->at.is_object() && main_->at.contains("job") && main_->at["job"].is_string()
                 ? main_->at["job"]
                 : nlohmann::json("");
  r["build"] = std::string(Main::VERSION());
  r["ping"] = std::lround(main_->rtt);
  r["mb"] = memory();
  // The renderer reports neither its video memory nor the adapter's name yet.
  r["video"] = nullptr;
  r["gpu"] = "";
  r["platform"] = platform_text();
  r["size"] = nullptr;
  r["missing"] = missing();
  r["os"] = std::string(build::os());
  r["errs"] = errors();
  return r;
}

nlohmann::json Report::errors() {
  auto* crash = main_ ? dynamic_cast<CrashReporter*>(main_->find("Crash")) : nullptr;
  if (!crash) return nlohmann::json::array();
  std::vector<std::string> people;
  for (const auto& p : main_->players) people.push_back(p.name);
  return ReportRecords::errors(crash->tail.take(), people);
}

void Report::trouble(std::string_view text) {
  if (!hub_known()) return;
  // The account server's own messages are its business, not trouble of the client.
  for (const auto& [key, sentence] : Account::WORDS())
    if (text == key || text == sentence) return;
  double now = Main::ms();
  // The stored time is that of the last note, not of the last showing, so an error shown without
  // pause goes out again after 60 s.
  if (auto it = troubled_.find(text); it != troubled_.end() && now - it->second < TROUBLE_REPEAT_MS) return;
  // Bounds the table when the texts keep differing; after a clearing a text may go out again
  // before its minute is over.
  if (troubled_.size() >= 64) troubled_.clear();
  troubled_[std::string(text)] = now;
  post("/v1/trouble", ReportRecords::trouble_note(text, std::string(build::os()), Main::VERSION()));
}

}  // namespace kiv

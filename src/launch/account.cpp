#include "launch/account.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "main_node.h"
#include "platform/log.h"

namespace kiv {

bool Account::again = false;

void Account::setup(Main* main) { main_ = main; }

std::string Account::clean(std::string_view address) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!address.empty() && blank(address.front())) address.remove_prefix(1);
  while (!address.empty() && blank(address.back())) address.remove_suffix(1);
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  std::string out(address);
  if (out.rfind("http", 0) != 0) out = "http://" + out;
  return out;
}

SeatRecord Account::seat_for(const std::string& job) const {
  SeatRecord seat;
  if (main_) seat.base = main_->opt["server"];
  seat.job = job;
  seat.at = Main::ms();
  return seat;
}

Task<SeatRecord> Account::join(nlohmann::json status, nlohmann::json) {
  auto h = status.find("hub");
  hub.clear();
  if (h != status.end() && h->is_object()) {
    auto at = h->find("at");
    hub = at != h->end() && at->is_string() ? at->get<std::string>() : h->dump();
  }
  auto job = status.find("job");
  job_ = job != status.end() && job->is_string() ? job->get<std::string>() : "";
  log::print("ACCOUNT no hub client yet: seated on the server that named the hub");
  co_return seat_for(job_);
}

Task<SeatRecord> Account::fresh(SeatRecord seat) {
  if (Main::ms() - seat.at < SEAT_MS) co_return seat;
  co_return seat_for(seat.job.empty() ? job_ : seat.job);
}

bool Account::may_rejoin(int code) const {
  if (hub.empty() || !(code < 4000 || code == 4001)) return false;
  const char* last = std::getenv("KIV_REJOINED");
  if (!last || !*last) return true;
  char* end = nullptr;
  double at = std::strtod(last, &end);
  if (end == last) return true;
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now - at > REJOIN_GAP_S;
}

void Account::rejoin() {
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  ::setenv("KIV_REJOINED", std::to_string(now.count()).c_str(), 1);
  again = true;
  if (main_) {
    ::setenv("KIV_PLACE", main_->opt["place"].c_str(), 1);
    spawn(main_->again(), main_);
  }
}

}  // namespace kiv

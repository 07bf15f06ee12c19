#pragma once
// The reporting node "Report": while the player is in a game on a server with a hub, it samples
// every frame and posts a session-health record to the hub (20 s in, at 180 s, then every
// 300 s); it posts a trouble note for every error text the interface shows. Posts are not
// waited for: a failed one is dropped and the counters start again all the same. It also opens
// the player report form (report_form.h), which it makes at the first opening.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "diag/health_sampler.h"
#include "platform/node.h"

namespace kiv {

class Main;
class ReportForm;

class Report : public Node {
 public:
  Report() : Node("Report") {}
  void setup(Main* main) { main_ = main; }

  // Engine milliseconds of the join request; set by the account screen as it asks for a seat.
  std::uint64_t asked = 0;
  // The report times; tests shorten them, a shipped client keeps the defaults.
  static HealthSampler::Schedule schedule;

  void process(double dt) override;

  // Shows the report form for the game (0) or for that player; nothing unless in a game.
  void open(std::int64_t player = 0);
  // The form shows: game input is held back.
  bool visible_form() const;
  // The cancel key while the form shows closes it; true when taken.
  bool escape(int physical);
  ReportForm* form() const { return form_; }
  // An error text the player was shown. The same text goes at most once a minute: an error
  // shown again and again (a failing retry) must not flood the hub.
  void trouble(std::string_view text);
  static constexpr double TROUBLE_REPEAT_MS = 60000;

  // Resident memory of the process in MiB.
  static std::int64_t memory();
  // The missing assets of the content layer, by kind.
  static nlohmann::json missing();

 private:
  bool hub_known() const;
  nlohmann::json health_record();
  nlohmann::json errors();  // takes the crash watcher's error table
  void post(std::string path, nlohmann::json body);

  Main* main_ = nullptr;
  ReportForm* form_ = nullptr;  // a child of the interface root once made
  HealthSampler sampler_{schedule};
  double fps_ = 0;                                       // smoothed frame rate
  std::map<std::string, double, std::less<>> troubled_;  // text -> Main::ms() of its last note
};

}  // namespace kiv

#pragma once
// The loading log: F9 on the loading screen shows, over it, a plain-text report of where the join
// stands (loading_report.h), refreshed four times a second while it shows. Ctrl+C (Cmd+C) puts
// the whole report, with every kept line of the client log, on the clipboard. Everything that
// could name a person, an account, a secret or an address is masked before it is shown or copied.
// A child of the launcher's loading layer, made at the first F9 and freed with the loading screen.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launch/loading_report.h"
#include "platform/control.h"

namespace kiv {

class Launch;
class Font;

class LoadingLog : public Control {
 public:
  static constexpr double EVERY_MS = 250;  // between refreshes while shown
  static constexpr float MARGIN = 12;

  explicit LoadingLog(Launch* screen);
  ~LoadingLog() override;

  // F9: shows (refreshing at once) or hides the view.
  void toggle();
  // Lays the view out and writes the on-screen report into it.
  void refresh();
  // The full report (returned) or the on-screen one (written into the view, nothing returned).
  std::string report(bool full);
  // What the report is made of, read from the launcher and the client now.
  LoadingFacts facts() const;

  // The on-screen lines as last written.
  const std::vector<LoadingLine>& shown() const { return lines_; }
  // Lines scrolled past at the top; kept across refreshes.
  int scroll = 0;
  // The monotonic clock in ms (tests).
  std::function<double()> clock;
  // A seam for tests: the facts to report; empty reads the launcher and the client.
  std::function<LoadingFacts()> reading;

  void process(double dt) override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

 private:
  float row() const;

  Launch* screen_;
  double next_ = 0;
  double frame_ms_ = 0;
  std::int64_t zone_ = 0;
  std::shared_ptr<Font> mono_;
  std::vector<LoadingLine> lines_;
};

}  // namespace kiv

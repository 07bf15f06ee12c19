#include "core/voice.h"

#include <algorithm>

#include "core/settings.h"
#include "main_node.h"
#include "platform/audio.h"
#include "platform/config_file.h"
#include "platform/scene_tree.h"

namespace kiv {

void Voice::setup(Main* main) {
  main_ = main;
  ConfigFile file;
  if (file.load(Settings::path())) {
    std::string m = file.get("voice", "mode", "open");
    mode = m == "ptt" ? "ptt" : "open";
    device = file.get("voice", "device", "Default");
    on = file.get("voice", "on", true);
  }
  Audio::mixer().add_bus("Voice", Mixer::MASTER);
}

void Voice::set_on(bool want) {
  if (want == on) return;
  on = want;
  Settings::store(Settings::path(), "voice", "on", on);
  error.clear();
  if (!on) {
    muted = true;
    if (main_) main_->say({{"t", "voice"}, {"on", false}});
    Audio::stop_capture();
  }
  changed.emit();
}

void Voice::set_mode(const std::string& want) {
  if ((want != "open" && want != "ptt") || want == mode) return;
  mode = want;
  Settings::store(Settings::path(), "voice", "mode", mode);
  changed.emit();
}

void Voice::set_muted(bool want) {
  if (!on || want == muted) return;
  error.clear();
  // Unmuting needs the microphone, which comes with the voice codec; it stays muted until then.
  if (!want) {
    error = "The microphone is not available yet";
    changed.emit();
    return;
  }
  muted = true;
  changed.emit();
}

std::vector<std::string> Voice::devices() const { return Audio::inputs(); }

Task<void> Voice::set_device(std::string name) {
  auto all = devices();
  device = std::find(all.begin(), all.end(), name) != all.end() ? name : std::string(Audio::DEFAULT);
  Settings::store(Settings::path(), "voice", "device", device);
  if (Audio::capturing() && tree()) {
    co_await tree()->wait(0.1);
    Audio::start_capture(device);
  }
  changed.emit();
}

}  // namespace kiv

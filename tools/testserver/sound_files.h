#pragma once
// The built-in sounds the characters play (footsteps, jump, landing, water), served under the
// names the client asks for ("asset/rbx/sounds/<name>.mp3"), so that a run fetches every file it
// asks for. Each is a short, quiet MPEG-1 Layer III stream made here, frame by frame: mono,
// 48 kHz, 128 kbit/s, a soft click of a few spectral lines that fades out. The same call always
// gives the same bytes.
#include <string>
#include <utility>
#include <vector>

namespace kiv::testserver {

class SoundFiles {
 public:
  // The characters' built-in sound names.
  static const std::vector<std::string>& names();
  // Store name → MP3 bytes, one per name.
  static std::vector<std::pair<std::string, std::string>> files();
  // One stream of `frames` frames (1,152 samples each).
  static std::string stream(int frames);
};

}  // namespace kiv::testserver

#pragma once
// Recordings of what a mixer bus played, for developers measuring the sound: interleaved stereo
// 32-bit floats, taken from a capture tap (platform/audio_tap.h).
//
// Writing a recording to disk exists only in development builds, and only as a plain file name
// inside one folder of the user data folder: the name comes from automation or the scripts'
// diagnostics, so it must not reach any other path. Recordings are capped in length, since the
// samples are held in memory until the write.
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class AudioTap;

namespace recording {

constexpr double MOST_SECONDS = 120;  // the longest recording

// Writing recordings to files is allowed in this build.
bool writable();
// Why `name` is not a plain file name (empty, too long, a path, "..", a leading dot, control
// bytes); empty when it is one.
std::string refuse_name(std::string_view name);
// The frames as raw little-endian float pairs, written atomically to `folder`/`name` of the user
// data folder (the folder made when missing). Answers an error text, or empty once written.
std::string write(std::string_view folder, std::string_view name, const std::vector<float>& stereo);
// Appends every frame the tap holds to `stereo`, up to `most_frames` in all; answers how many
// frames it took.
std::size_t drain(AudioTap& tap, std::vector<float>& stereo, std::size_t most_frames);
// {"frames": count, "rate", "peak": [left, right], "rms": [left, right]}.
nlohmann::json summary(const std::vector<float>& stereo, int rate);

}  // namespace recording
}  // namespace kiv

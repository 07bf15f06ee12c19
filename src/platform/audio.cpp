/*
 * Plays one process-wide mixer through either an SDL callback or a thread that mixes into memory,
 * and gathers captured sound in a ring that the caller drains. All state sits in the single
 * Service; `open` picks the path and `set_output` switches it, ending one puller of the mixer
 * before starting the other. Capture depends on `sdl_audio`, not on the output in use: with SDL's
 * audio up it reads an input device, otherwise the null thread fills the ring from `null_input`.
 * Whatever a callback or thread uses is released only after that callback or thread has ended.
 */
#include "platform/audio.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/log.h"

namespace kiv {

namespace {

struct Service {
  std::unique_ptr<Mixer> mixer = std::make_unique<Mixer>();
  bool sdl_audio = false;  // SDL's audio subsystem is up
  SDL_AudioDeviceID out = 0;
  std::string output = Audio::DEFAULT;
  double latency = 0;  // seconds of one output buffer of the open device
  // The null device.
  std::thread null_thread;
  std::atomic<bool> null_run{false};
  std::mutex recent_mutex;  // guards recent and recent_at
  std::vector<float> recent = std::vector<float>(std::size_t(Mixer::RATE) * 2, 0.0f);
  std::size_t recent_at = 0;  // next frame written
  // Capture.
  SDL_AudioDeviceID in = 0;
  std::unique_ptr<AudioStream> captured;  // mono packed two to a frame: see on_capture
  // The null device's input: its source, and whether capture reads from it.
  std::mutex null_input_mutex;  // guards null_input, null_capturing and, on that path, captured
  Audio::InputSource null_input;
  bool null_capturing = false;
  // At exit the device threads end before the mixer they call goes.
  ~Service() {
    if (in) SDL_CloseAudioDevice(in);
    if (out) SDL_CloseAudioDevice(out);
    null_run = false;
    if (null_thread.joinable()) null_thread.join();
  }
};

Service& service() {
  static Service s;
  return s;
}

void on_output(void*, Uint8* stream, int bytes) {
  Service& s = service();
  // A stereo float frame is 8 bytes, so a 4096-byte buffer asks the mixer for 512 frames.
  s.mixer->mix(reinterpret_cast<float*>(stream), bytes / int(sizeof(float) * 2));
}

void on_capture(void*, Uint8* stream, int bytes) {
  Service& s = service();
  if (!s.captured) return;
  // Mono samples travel through the stereo ring as (sample, 0) frames.
  const float* in = reinterpret_cast<const float*>(stream);
  std::size_t n = std::size_t(bytes) / sizeof(float);
  float pair[2 * 256];
  for (std::size_t i = 0; i < n;) {
    // Packs in pieces of at most 256 so the buffer stays on the stack: 480 samples go as 256 and
    // then 224.
    std::size_t k = std::min<std::size_t>(256, n - i);
    for (std::size_t j = 0; j < k; ++j) pair[2 * j] = in[i + j], pair[2 * j + 1] = 0;
    s.captured->push(pair, k);
    i += k;
  }
}

// What the client asks of every SDL device: float samples at the mixer's rate.
SDL_AudioSpec float_spec(Uint8 channels, Uint16 samples, SDL_AudioCallback callback) {
  SDL_AudioSpec asked{};
  asked.freq = Mixer::RATE;
  asked.format = AUDIO_F32SYS;
  asked.channels = channels;
  asked.samples = samples;
  asked.callback = callback;
  return asked;
}

void null_loop() {
  Service& s = service();
  constexpr int BLOCK = 480;  // 10 ms
  std::vector<float> buf(BLOCK * 2);
  auto next = std::chrono::steady_clock::now();
  // The flag is read once per block, so a stop takes effect after the current block and its sleep.
  while (s.null_run.load()) {
    s.mixer->mix(buf.data(), BLOCK);
    {
      std::lock_guard lock(s.recent_mutex);
      const std::size_t frames = s.recent.size() / 2;
      for (int f = 0; f < BLOCK; ++f) {
        s.recent[2 * s.recent_at] = buf[2 * f];
        s.recent[2 * s.recent_at + 1] = buf[2 * f + 1];
        s.recent_at = (s.recent_at + 1) % frames;
      }
    }
    {
      // The stand-in microphone speaks as the output plays.
      std::lock_guard lock(s.null_input_mutex);
      if (s.null_capturing && s.null_input && s.captured) {
        float mono[BLOCK], pair[2 * BLOCK];
        // Samples the source leaves unwritten come out as silence.
        std::fill(mono, mono + BLOCK, 0.0f);
        // Runs with null_input_mutex held: a source that calls `take_captured`, `capturing` or
        // `set_null_input` would deadlock on it.
        s.null_input(mono, BLOCK);
        for (int f = 0; f < BLOCK; ++f) pair[2 * f] = mono[f], pair[2 * f + 1] = 0;
        s.captured->push(pair, BLOCK);
      }
    }
    // The deadline advances from the previous one, not from now, so mixing time does not add up as
    // drift. A delay of up to 200 ms is made up by blocks run without sleep.
    next += std::chrono::milliseconds(10);
    auto now = std::chrono::steady_clock::now();
    if (next < now - std::chrono::milliseconds(200)) next = now;  // a stalled machine does not catch up
    std::this_thread::sleep_until(next);
  }
}

void start_null() {
  Service& s = service();
  if (s.null_run.load()) return;
  // Set before the thread starts, since the loop would otherwise see false and return at once.
  s.null_run = true;
  s.null_thread = std::thread(null_loop);
}

// After the join nothing from the null thread touches the mixer. Never call it holding
// recent_mutex or null_input_mutex: the loop takes both, and the join would not end.
void stop_null() {
  Service& s = service();
  if (!s.null_run.exchange(false)) return;
  if (s.null_thread.joinable()) s.null_thread.join();
}

bool dummy_driver() {
  const char* d = std::getenv("SDL_AUDIODRIVER");
  return d && (!std::strcmp(d, "dummy") || !std::strcmp(d, "disk"));
}

bool open_output(const std::string& name) {
  Service& s = service();
  if (!s.sdl_audio) return false;
  // The old device goes first, so two callbacks never pull from the mixer at once.
  if (s.out) {
    SDL_CloseAudioDevice(s.out);
    s.out = 0;
  }
  SDL_AudioSpec want = float_spec(2, 512, on_output), have{};
  const char* device = name == Audio::DEFAULT ? nullptr : name.c_str();
  // The final 0 allows no changes to the format, so SDL converts where the hardware differs and
  // the callback still gets what `want` asks for.
  s.out = SDL_OpenAudioDevice(device, 0, &want, &have, 0);
  if (!s.out) {
    log::warning(std::string("audio: output device does not open: ") + SDL_GetError());
    return false;
  }
  s.output = name;
  // For example 512 samples at 48000 Hz give about 10.7 ms.
  s.latency = have.freq > 0 ? double(have.samples) / have.freq : 0.0;
  // SDL opens devices paused; the callback does not run until this call.
  SDL_PauseAudioDevice(s.out, 0);
  return true;
}

std::vector<std::string> names(bool capture) {
  std::vector<std::string> out{Audio::DEFAULT};
  if (!service().sdl_audio) return out;
  // SDL may answer -1 when it cannot list devices; the loop then does nothing and only "Default"
  // is returned.
  int n = SDL_GetNumAudioDevices(capture ? 1 : 0);
  for (int i = 0; i < n; ++i)
    if (const char* name = SDL_GetAudioDeviceName(i, capture ? 1 : 0)) out.emplace_back(name);
  return out;
}

}  // namespace

void Audio::open(bool headless) {
  Service& s = service();
  if (s.out || s.null_run.load()) return;
  if (!headless && !dummy_driver()) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      // Stays true even if no output opens, so `set_output` can try another device later and
      // capture still uses real inputs.
      s.sdl_audio = true;
      if (open_output(DEFAULT)) {
        log::print(std::string("audio: playing through ") + SDL_GetCurrentAudioDriver());
        return;
      }
    } else {
      log::print(std::string("audio: no sound system (") + SDL_GetError() + ")");
    }
  }
  log::print("audio: no output device, mixing into memory");
  start_null();
}

std::string Audio::driver() {
  Service& s = service();
  if (!s.out) return "null";
  const char* d = SDL_GetCurrentAudioDriver();
  return d ? d : "";
}

double Audio::latency() {
  Service& s = service();
  return s.out ? s.latency : 0.0;
}

void Audio::close() {
  Service& s = service();
  stop_capture();
  if (s.out) SDL_CloseAudioDevice(s.out);
  s.out = 0;
  stop_null();
  if (s.sdl_audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  s.sdl_audio = false;
}

Mixer& Audio::mixer() { return *service().mixer; }

bool Audio::null() { return service().out == 0; }

std::vector<std::string> Audio::outputs() { return names(false); }

std::string Audio::output() { return service().output; }

bool Audio::set_output(const std::string& name) {
  Service& s = service();
  auto all = outputs();
  std::string chosen = std::find(all.begin(), all.end(), name) != all.end() ? name : std::string(DEFAULT);
  // Without SDL audio the choice is only remembered and playback goes on as it was; the answer
  // tells whether the name was listed.
  if (!s.sdl_audio) {
    s.output = chosen;
    return chosen == name;
  }
  // The null thread must end before a device starts, or both would call the mixer. If the device
  // fails, the thread is started again and `output` keeps the earlier name.
  stop_null();
  if (open_output(chosen)) return true;
  start_null();
  return false;
}

std::vector<std::string> Audio::inputs() { return names(true); }

bool Audio::start_capture(const std::string& name) {
  Service& s = service();
  stop_capture();
  if (!s.sdl_audio) {
    std::lock_guard lock(s.null_input_mutex);
    // The null thread is what fills the ring, so without it or a source there is nothing to
    // capture.
    if (!s.null_input || !s.null_run.load()) return false;
    s.captured = std::make_unique<AudioStream>(Mixer::RATE);
    s.null_capturing = true;
    return true;
  }
  SDL_AudioSpec want = float_spec(1, 480, on_capture), have{};
  // Made before the device runs, because the callback drops its samples while there is no ring.
  s.captured = std::make_unique<AudioStream>(Mixer::RATE);
  s.in = SDL_OpenAudioDevice(name == DEFAULT ? nullptr : name.c_str(), 1, &want, &have, 0);
  if (!s.in) {
    log::warning(std::string("audio: input device does not open: ") + SDL_GetError());
    s.captured.reset();
    return false;
  }
  SDL_PauseAudioDevice(s.in, 0);
  return true;
}

void Audio::stop_capture() {
  Service& s = service();
  // The SDL callback uses the ring without a lock, so the device has to be closed before
  // `captured` is reset.
  if (s.in) SDL_CloseAudioDevice(s.in);  // waits for a running callback
  s.in = 0;
  std::lock_guard lock(s.null_input_mutex);
  s.null_capturing = false;
  s.captured.reset();
}

bool Audio::capturing() {
  Service& s = service();
  std::lock_guard lock(s.null_input_mutex);
  return s.in != 0 || s.null_capturing;
}

void Audio::set_null_input(InputSource source) {
  Service& s = service();
  std::lock_guard lock(s.null_input_mutex);
  // Taking the lock means the previous source is not running once this returns. An empty source
  // stops the feed but leaves `null_capturing` as it is.
  s.null_input = std::move(source);
}

std::vector<float> Audio::take_captured() {
  Service& s = service();
  std::vector<float> out;
  std::lock_guard lock(s.null_input_mutex);
  if (!s.captured) return out;
  float pair[2 * 256];
  // Pulls until the ring answers 0 and keeps the first value of each frame, undoing the (sample,
  // 0) packing.
  while (std::size_t n = s.captured->pull(pair, 256))
    for (std::size_t i = 0; i < n; ++i) out.push_back(pair[2 * i]);
  return out;
}

std::vector<float> Audio::recent(std::size_t frames) {
  Service& s = service();
  if (!s.null_run.load()) return {};
  std::lock_guard lock(s.recent_mutex);
  const std::size_t all = s.recent.size() / 2;
  frames = std::min(frames, all);
  std::vector<float> out(frames * 2);
  // The oldest wanted frame; adding `all` keeps the unsigned subtraction from wrapping. With 48000
  // frames, recent_at 100 and 480 wanted, it starts at 47620, reads 380 frames to the end and 100
  // from the front.
  std::size_t from = (s.recent_at + all - frames) % all;
  for (std::size_t f = 0; f < frames; ++f) {
    std::size_t at = (from + f) % all;
    out[2 * f] = s.recent[2 * at];
    out[2 * f + 1] = s.recent[2 * at + 1];
  }
  return out;
}

}  // namespace kiv

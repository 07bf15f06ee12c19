// Sound bytes through the sniffer (Ogg Vorbis, WAV, MP3) and each format's reader on its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/log.h"
#include "platform/sound_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::log::set_quiet(true);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto s = kiv::SoundDecoder::decode(bytes, size % 2);
  if (s) {
    // What a player would rely on.
    if (s->channels <= 0 || s->samples.size() % std::size_t(s->channels) != 0) __builtin_trap();
    if (s->loop_begin < 0 || s->loop_begin > s->loop_end || s->loop_end > s->frames()) __builtin_trap();
  }
  // The sniffer sends most inputs one way only: make every reader see everything.
  (void)kiv::SoundDecoder::wav(bytes);
  return 0;
}

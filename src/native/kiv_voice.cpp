#include "native/kiv_voice.h"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "bytes.h"

namespace kiv {

namespace {

// Below this level (about -40 dBFS) the gate counts the microphone as quiet.
constexpr float GATE_LEVEL = 0.01f;
// The gate stays open this long after the voice fell quiet, so word ends are not clipped.
constexpr double GATE_HOLD_MS = 300;
// The gain control aims at this level and never goes past these bounds.
constexpr float AGC_TARGET = 0.15f, AGC_LOW = 0.5f, AGC_HIGH = 4.0f;
// Playback starts once this many frames wait, or the first has waited this long.
constexpr std::size_t START_FRAMES = 2;
constexpr double START_WAIT_MS = 40;
// A speaker with nothing buffered for this long has ended its burst.
constexpr double QUIET_MS = 80;
// Frames in a row concealed before playback gives up on the missing ones and skips ahead.
constexpr int MOST_CONCEALED = 3;
// The output buffer is kept at about this many samples, more after underruns.
constexpr std::size_t TARGET = 3 * KivVoice::FRAME;
constexpr std::size_t MOST_TARGET = 8 * KivVoice::FRAME;
constexpr double EASE_MS = 5000;

float rms_level(const float* mono, std::size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += double(mono[i]) * mono[i];
  float v = float(std::sqrt(sum / double(n)) * std::numbers::sqrt2);
  return std::isfinite(v) ? std::min(v, 1.0f) : 0.0f;
}

// A frame of `size` bytes with its header written: kind, format, sequence number and sender.
KivVoice::Packet framed(std::size_t size, std::uint16_t seq, std::uint32_t sender) {
  KivVoice::Packet p;
  p.reserve(size);
  Bytes::put_u8(p, KivVoice::KIND);
  Bytes::put_u8(p, KivVoice::FORMAT);
  Bytes::put_u16(p, seq);
  Bytes::put_u32(p, sender);
  p.resize(size);
  return p;
}

}  // namespace

struct KivVoice::Speaker {
  OpusDecoder* dec = nullptr;
  std::map<std::int64_t, Packet> waiting;  // by extended sequence number
  std::int64_t last_ext = -1;              // the extended number last received, -1 before any
  std::int64_t next = 0;                   // the next one to play, once started
  std::optional<std::int64_t> end;         // the end frame's number, when the burst has ended
  bool started = false;
  int concealed_run = 0;
  double first_at = 0;  // arrival of the oldest frame waiting, before the start
  double heard_at = 0;  // arrival of the last frame
  float level = 0;
  // Latency added after the output ran dry mid-burst, and what the caller's count was.
  std::size_t extra = 0;
  std::size_t skips_seen = 0;
  double eased_at = 0;
  ~Speaker() {
    if (dec) opus_decoder_destroy(dec);
  }
  std::int64_t extend(std::uint16_t seq) const {
    if (last_ext < 0) return seq;
    return last_ext + std::int16_t(std::uint16_t(seq - std::uint16_t(last_ext)));
  }
};

std::unique_ptr<KivVoice> KivVoice::make(std::uint32_t self) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(RATE, 1, OPUS_APPLICATION_VOIP, &err);
  if (!enc || err != OPUS_OK) return nullptr;
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(BITRATE));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  std::unique_ptr<KivVoice> v(new KivVoice());
  v->enc_ = enc;
  v->self_ = self;
  return v;
}

KivVoice::~KivVoice() {
  if (enc_) opus_encoder_destroy(enc_);
}

std::optional<std::uint32_t> KivVoice::sender(std::span<const std::uint8_t> p) {
  if (p.size() < HEADER || p.size() > MAX_PACKET || p[0] != KIND) return std::nullopt;
  return Bytes::u32(p.data() + 4);
}

std::optional<KivVoice::Packet> KivVoice::encode(const float* mono) {
  Packet p = framed(MAX_PACKET, seq_, self_);
  opus_int32 n = opus_encode_float(enc_, mono, FRAME, &p[HEADER], opus_int32(MAX_PAYLOAD));
  if (n < 0) return std::nullopt;
  p.resize(HEADER + std::size_t(n));
  ++seq_;
  ++sent_;
  return p;
}

KivVoice::Packet KivVoice::end_frame() {
  Packet p = framed(HEADER, seq_, self_);
  ++seq_;
  return p;
}

std::optional<std::vector<KivVoice::Packet>> KivVoice::capture(std::span<const float> stereo, int rate,
                                                               double now_ms, bool gate, bool agc) {
  std::vector<Packet> out;
  if (!enc_) return std::nullopt;
  if (stereo.empty() && rate == 0) {
    // The end of a talk burst: what is left goes out padded, then the end frame.
    if (talking_ && !pending_.empty()) {
      pending_.resize(FRAME, 0.0f);
      auto p = encode(pending_.data());
      if (!p) return std::nullopt;
      out.push_back(std::move(*p));
    }
    pending_.clear();
    if (talking_) out.push_back(end_frame());
    talking_ = false;
    level_ = 0;
    gate_open_until_ = 0;
    return out;
  }
  if (rate < 8000 || rate > 384000) return std::nullopt;
  // To mono at 48 kHz; other rates by linear interpolation, the position carried between calls.
  const std::size_t frames = stereo.size() / 2;
  if (frames == 0) return out;
  heard_any_ = true;
  std::vector<float> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float s = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    if (!std::isfinite(s)) s = 0;
    if (s != 0) heard_sound_ = true;
    mono[i] = s;
  }
  if (rate == RATE) {
    pending_.insert(pending_.end(), mono.begin(), mono.end());
  } else {
    if (rate != resample_rate_) resample_at_ = 0, resample_rate_ = rate;
    const double step = double(rate) / RATE;
    // Positions are relative to the previous call's last sample (index -1).
    while (resample_at_ < double(frames) - 1) {
      double x = resample_at_;
      auto i = std::int64_t(std::floor(x));
      float a = i < 0 ? resample_last_ : mono[std::size_t(i)];
      float b = mono[std::size_t(i + 1)];
      float t = float(x - double(i));
      pending_.push_back(a + (b - a) * t);
      resample_at_ += step;
    }
    resample_at_ -= double(frames);
    resample_last_ = mono.back();
  }
  while (pending_.size() >= std::size_t(FRAME)) {
    float* f = pending_.data();
    float raw = rms_level(f, FRAME);
    if (agc && raw > GATE_LEVEL) {
      // Slowly towards the target level, faster down than up so that shouts do not clip.
      float want = std::clamp(AGC_TARGET / raw, AGC_LOW, AGC_HIGH);
      gain_ += (want - gain_) * (want < gain_ ? 0.3f : 0.05f);
    } else if (!agc) {
      gain_ = 1;
    }
    for (int i = 0; i < FRAME; ++i) f[i] = std::clamp(f[i] * gain_, -1.0f, 1.0f);
    level_ = rms_level(f, FRAME);
    bool open = !gate || raw > GATE_LEVEL || now_ms < gate_open_until_;
    if (raw > GATE_LEVEL) gate_open_until_ = now_ms + GATE_HOLD_MS;
    if (open) {
      auto p = encode(f);
      if (!p) return std::nullopt;
      out.push_back(std::move(*p));
      talking_ = true;
    } else {
      level_ = 0;
      if (talking_) out.push_back(end_frame());
      talking_ = false;
    }
    pending_.erase(pending_.begin(), pending_.begin() + FRAME);
  }
  return out;
}

KivVoice::Speaker* KivVoice::speaker(std::uint32_t id, double now_ms) {
  if (auto it = speakers_.find(id); it != speakers_.end()) return it->second.get();
  if (speakers_.size() >= MAX_SPEAKERS) {
    // The speaker heard from longest ago gives way.
    auto oldest = std::min_element(speakers_.begin(), speakers_.end(), [](const auto& a, const auto& b) {
      return a.second->heard_at < b.second->heard_at;
    });
    speakers_.erase(oldest);
  }
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(RATE, 1, &err);
  if (!dec || err != OPUS_OK) return nullptr;
  auto s = std::make_unique<Speaker>();
  s->dec = dec;
  s->heard_at = now_ms;
  return speakers_.emplace(id, std::move(s)).first->second.get();
}

bool KivVoice::receive(std::span<const std::uint8_t> p, double at_ms) {
  auto id = sender(p);
  if (!id || p[1] != FORMAT) {
    ++refused_;
    return false;
  }
  auto payload = p.subspan(HEADER);
  if (!payload.empty()) {
    // Opus tells whether this is a packet it can decode, and how long it plays; a frame that
    // is not one 20 ms frame is not ours.
    int n = opus_packet_get_nb_samples(payload.data(), opus_int32(payload.size()), RATE);
    if (n != FRAME) {
      ++refused_;
      return false;
    }
  }
  if (*id == self_ && self_ != 0) return false;  // the own voice coming back is never played
  Speaker* s = speaker(*id, at_ms);
  if (!s) return false;
  std::uint16_t seq = Bytes::u16(&p[2]);
  std::int64_t ext = s->extend(seq);
  // A jump far from what came before is a new stream (the sender restarted): start over.
  if (s->last_ext >= 0 && std::llabs(ext - s->last_ext) > 500) {
    s->waiting.clear();
    s->started = false;
    s->end.reset();
    s->last_ext = -1;
    ext = seq;
  }
  ++received_;
  s->heard_at = at_ms;
  if (s->started && ext < s->next) {
    ++late_;
    return true;
  }
  s->last_ext = std::max(s->last_ext, ext);
  if (payload.empty()) {
    s->end = ext;
    return true;
  }
  if (s->end && ext > *s->end) s->end.reset();  // a new burst after an end frame
  if (s->waiting.size() >= JITTER) s->waiting.erase(s->waiting.begin());
  if (s->waiting.empty() && !s->started) s->first_at = at_ms;
  s->waiting[ext] = Packet(payload.begin(), payload.end());
  return true;
}

void KivVoice::forget(std::uint32_t id) { speakers_.erase(id); }

std::vector<float> KivVoice::play(std::uint32_t id, double now_ms, std::size_t queued, std::size_t skips) {
  std::vector<float> out;
  auto it = speakers_.find(id);
  if (it == speakers_.end()) return out;
  Speaker& s = *it->second;
  // Running dry in the middle of a burst means the network is later than the buffer allows: keep
  // half a frame more; after a quiet while, give it back. Running dry between bursts is normal.
  const bool dry = skips > s.skips_seen && s.started && !s.end;
  s.skips_seen = skips;
  if (dry) {
    s.extra = std::min(s.extra + FRAME / 2, MOST_TARGET - TARGET);
    s.eased_at = now_ms;
  } else if (s.extra > 0 && now_ms - s.eased_at > EASE_MS) {
    s.extra -= FRAME / 2;
    s.eased_at = now_ms;
  }
  if (!s.started) {
    if (s.waiting.empty()) {
      s.level = 0;
      return out;
    }
    bool ready = s.waiting.size() >= START_FRAMES || now_ms - s.first_at >= START_WAIT_MS ||
                 (s.end && *s.end > s.waiting.rbegin()->first);
    if (!ready) return out;
    s.started = true;
    s.next = s.waiting.begin()->first;
    s.concealed_run = 0;
  }
  const std::size_t target = TARGET + s.extra;
  float pcm[FRAME];
  double sum = 0;
  std::size_t decoded = 0;
  while (queued + decoded < target) {
    int n = 0;
    auto w = s.waiting.find(s.next);
    if (w != s.waiting.end()) {
      n = opus_decode_float(s.dec, w->second.data(), opus_int32(w->second.size()), pcm, FRAME, 0);
      s.waiting.erase(w);
      s.concealed_run = 0;
      if (n < 0) n = 0;  // refused on its way in already; a failure here plays as a gap
    } else if (!s.waiting.empty()) {
      // A frame is missing while later ones wait: conceal it, or skip to the next one held.
      if (s.concealed_run < MOST_CONCEALED) {
        n = opus_decode_float(s.dec, nullptr, 0, pcm, FRAME, 0);
        ++s.concealed_run;
        ++concealed_;
      } else {
        s.next = s.waiting.begin()->first;
        s.concealed_run = 0;
        continue;
      }
    } else {
      // Nothing held: the burst ended, or the network is late.
      if ((s.end && s.next >= *s.end) || now_ms - s.heard_at >= QUIET_MS) {
        s.started = false;
        s.end.reset();
      }
      break;
    }
    ++s.next;
    if (n <= 0) continue;
    for (int i = 0; i < n; ++i) {
      out.push_back(pcm[i]);
      out.push_back(pcm[i]);
      sum += double(pcm[i]) * pcm[i];
    }
    decoded += std::size_t(n);
  }
  if (decoded > 0) {
    float v = float(std::sqrt(sum / double(decoded)) * std::numbers::sqrt2);
    s.level = std::isfinite(v) ? std::min(v, 1.0f) : 0.0f;
  } else if (!s.started) {
    s.level = 0;
  }
  return out;
}

float KivVoice::level(std::uint32_t id) const {
  auto it = speakers_.find(id);
  return it == speakers_.end() ? 0.0f : it->second->level;
}

nlohmann::json KivVoice::stats(double) {
  if (heard_any_ && !heard_sound_)
    ++zero_;
  else
    zero_ = 0;
  heard_any_ = heard_sound_ = false;
  return {{"mic", {{"zero", zero_}}},
          {"sent", sent_},
          {"received", received_},
          {"refused", refused_},
          {"late", late_},
          {"concealed", concealed_},
          {"speakers", speakers_.size()}};
}

}  // namespace kiv

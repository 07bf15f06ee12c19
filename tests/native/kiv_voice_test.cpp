// The voice codec: a tone survives the round trip at its pitch, bursts end cleanly, and frames
// that are not the codec's own never reach the decoder.
#include "native/kiv_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace kiv {
namespace {

// Interleaved stereo frames of a sine tone, continuing from frame `from`.
std::vector<float> tone(double hz, std::size_t frames, int rate = 48000, std::size_t from = 0, float amp = 0.3f) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    float s = amp * float(std::sin(2 * std::numbers::pi * hz * double(from + i) / rate));
    out[2 * i] = out[2 * i + 1] = s;
  }
  return out;
}

// Power of one frequency in the left channel of interleaved stereo (Goertzel), normalised so
// that a full-scale tone at that frequency gives about 0.25.
double goertzel(const std::vector<float>& stereo, double hz, int rate = 48000) {
  const std::size_t n = stereo.size() / 2;
  double k = 2 * std::cos(2 * std::numbers::pi * hz / rate), s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double s = stereo[2 * i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return power / (double(n) * double(n));
}

// Sends `ms` of a tone through an encoder and a decoder; answers the decoded audio.
std::vector<float> round_trip(KivVoice& tx, KivVoice& rx, double hz, int rate, int ms) {
  std::vector<float> heard;
  double now = 0;
  std::size_t at = 0;
  const std::size_t step = std::size_t(rate / 100);  // 10 ms of capture per call
  for (int t = 0; t < ms; t += 10, now += 10) {
    auto frames = tx.capture(tone(hz, step, rate, at), rate, now, false, false);
    at += step;
    EXPECT_TRUE(frames);
    if (!frames) break;
    for (auto& f : *frames) EXPECT_TRUE(rx.receive(f, now));
    auto got = rx.play(7, now, 0, 0);
    heard.insert(heard.end(), got.begin(), got.end());
  }
  return heard;
}

TEST(KivVoice, ATonePlaysBackAtItsPitchFromEitherCaptureRate) {
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    auto tx = KivVoice::make(7), rx = KivVoice::make(9);
    ASSERT_TRUE(tx && rx);
    auto heard = round_trip(*tx, *rx, 440, rate, 600);
    ASSERT_GT(heard.size(), 2u * 48000 * 4 / 10);  // most of it came through
    // Skip the codec's start-up, then the energy sits at 440 Hz, not beside it.
    std::vector<float> steady(heard.begin() + 2 * 4800, heard.end());
    double at = goertzel(steady, 440), off = goertzel(steady, 660), low = goertzel(steady, 220);
    EXPECT_GT(at, 0.005);
    EXPECT_GT(at, 20 * off);
    EXPECT_GT(at, 20 * low);
    EXPECT_GT(rx->level(7), 0.1f);
    EXPECT_GT(tx->level(), 0.1f);
  }
}

TEST(KivVoice, FramesCarryTheHeaderTheSessionRoutesBy) {
  auto tx = KivVoice::make(0x01020304);
  ASSERT_TRUE(tx);
  auto frames = tx->capture(tone(300, 960), 48000, 0, false, false);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  const auto& f = frames->front();
  EXPECT_GE(f.size(), 9u);
  EXPECT_LE(f.size(), KivVoice::MAX_PACKET);
  EXPECT_EQ(f[0], 86);
  EXPECT_EQ(KivVoice::sender(f), 0x01020304u);
  // Ending the burst sends what is left padded, then an 8-byte end frame.
  tx->capture(tone(300, 100), 48000, 20, false, false);
  auto end = tx->capture({}, 0, 30);
  ASSERT_TRUE(end);
  ASSERT_EQ(end->size(), 2u);
  EXPECT_GT((*end)[0].size(), 8u);
  EXPECT_EQ((*end)[1].size(), 8u);
  // A bad rate is an encoder that cannot work.
  EXPECT_FALSE(tx->capture(tone(300, 10), 0, 40));
}

TEST(KivVoice, TheGateHoldsBackSilenceButNotSpeech) {
  auto tx = KivVoice::make(1);
  ASSERT_TRUE(tx);
  std::vector<float> quiet(2 * 480, 0.0f);
  std::size_t sent = 0;
  for (int t = 0; t < 200; t += 10) sent += tx->capture(quiet, 48000, t)->size();
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(tx->level(), 0.0f);
  for (int t = 200; t < 400; t += 10) sent += tx->capture(tone(200, 480, 48000, std::size_t(t) * 48), 48000, t)->size();
  EXPECT_GE(sent, 9u);
  // Four reports of nothing but zeros from the microphone count up; a sound resets them.
  for (int i = 0; i < 4; ++i) {
    tx->capture(quiet, 48000, 1000 + i);
    tx->stats(1000 + i);
  }
  EXPECT_EQ(tx->stats(2000)["mic"]["zero"], 0);  // nothing captured in between
  for (int i = 0; i < 4; ++i) {
    tx->capture(quiet, 48000, 3000 + i);
    tx->stats(3000 + i);
  }
  tx->capture(quiet, 48000, 4000);
  EXPECT_EQ(tx->stats(4000)["mic"]["zero"], 5);
  tx->capture(tone(200, 480), 48000, 5000);
  EXPECT_EQ(tx->stats(5000)["mic"]["zero"], 0);
}

TEST(KivVoice, MalformedFramesAreRefusedBeforeDecoding) {
  auto tx = KivVoice::make(5), rx = KivVoice::make(6);
  ASSERT_TRUE(tx && rx);
  auto good = tx->capture(tone(300, 960), 48000, 0, false, false)->front();
  auto with = [&](auto change) {
    auto f = good;
    change(f);
    return f;
  };
  struct Case {
    const char* what;
    KivVoice::Packet frame;
  };
  const std::vector<Case> bad = {
      {"7 bytes", KivVoice::Packet(good.begin(), good.begin() + 7)},
      {"409 bytes", with([](auto& f) { f.resize(409, 0x55); })},
      {"wrong kind", with([](auto& f) { f[0] = 85; })},
      {"other format", with([](auto& f) { f[1] = 9; })},
      {"payload Opus refuses", with([](auto& f) { f.resize(8 + 3); f[8] = 0xff; f[9] = 0xff; f[10] = 0xff; })},
      {"not one 20 ms frame", with([](auto& f) { f[8] = std::uint8_t(f[8] & 0x07); })},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(rx->receive(c.frame, 0));
  }
  EXPECT_EQ(rx->speakers(), 0u);  // nothing was kept for any sender
  EXPECT_EQ(rx->stats(0)["refused"], bad.size());
  EXPECT_TRUE(rx->receive(good, 0));
  EXPECT_EQ(rx->speakers(), 1u);
  rx->forget(5);
  EXPECT_EQ(rx->speakers(), 0u);
  EXPECT_TRUE(rx->play(5, 100, 0, 0).empty());
}

TEST(KivVoice, WhatSendersCanMakeItKeepIsBounded) {
  auto tx = KivVoice::make(0), rx = KivVoice::make(1);
  ASSERT_TRUE(tx && rx);
  auto good = tx->capture(tone(300, 960), 48000, 0, false, false)->front();
  for (std::uint32_t id = 100; id < 100 + 3 * KivVoice::MAX_SPEAKERS; ++id) {
    auto f = good;
    f[4] = std::uint8_t(id), f[5] = std::uint8_t(id >> 8);
    rx->receive(f, double(id));
  }
  EXPECT_EQ(rx->speakers(), KivVoice::MAX_SPEAKERS);
  // One sender flooding distinct sequence numbers keeps at most JITTER of them.
  for (int seq = 0; seq < 300; ++seq) {
    auto f = good;
    f[2] = std::uint8_t(seq), f[3] = std::uint8_t(seq >> 8);
    rx->receive(f, 1000);
  }
  auto out = rx->play(0, 1000, 0, 0);
  EXPECT_LE(out.size(), 2u * 8 * KivVoice::FRAME);  // playback hands out a few frames at a time
}

TEST(KivVoice, ALostFrameIsConcealedAndLateOnesDropped) {
  auto tx = KivVoice::make(3), rx = KivVoice::make(4);
  ASSERT_TRUE(tx && rx);
  std::vector<KivVoice::Packet> frames;
  for (int i = 0; i < 6; ++i) {
    auto f = tx->capture(tone(400, 960, 48000, std::size_t(i) * 960), 48000, i * 20.0, false, false);
    frames.push_back(f->front());
  }
  for (int i : {0, 1, 3, 4, 5}) rx->receive(frames[std::size_t(i)], 100);
  auto out = rx->play(3, 100, 0, 0);
  EXPECT_EQ(out.size(), 2u * 3 * KivVoice::FRAME);  // 0, 1, then 2 concealed
  EXPECT_EQ(rx->stats(0)["concealed"], 1);
  rx->receive(frames[2], 120);  // too late: already concealed
  EXPECT_EQ(rx->stats(0)["late"], 1);
  out = rx->play(3, 120, 0, 0);
  EXPECT_EQ(out.size(), 2u * 3 * KivVoice::FRAME);  // 3, 4, 5
  // With the output buffer full there is nothing to add.
  EXPECT_TRUE(rx->play(3, 130, 6 * KivVoice::FRAME, 0).empty());
}

TEST(KivVoice, RunningDryMidBurstKeepsMoreQueuedAndBetweenBurstsDoesNot) {
  auto tx = KivVoice::make(3), rx = KivVoice::make(4);
  ASSERT_TRUE(tx && rx);
  std::size_t at = 0;
  // Speaks n frames (or ends the burst with n = 0) into a receiver.
  auto feed = [&](KivVoice& to, int n, double now) {
    for (int i = 0; i < n; ++i, at += 960) {
      auto frames = tx->capture(tone(400, 960, 48000, at), 48000, now, false, false);
      for (auto& f : *frames) to.receive(f, now);
    }
    if (n == 0) {
      auto frames = tx->capture({}, 0, now);
      for (auto& f : *frames) to.receive(f, now);
    }
  };
  feed(*rx, 12, 0);
  EXPECT_EQ(rx->play(3, 0, 0, 0).size(), 2u * 3 * 960);
  // The output ran dry once while the burst went on: four frames are kept from now on.
  EXPECT_EQ(rx->play(3, 20, 0, 1).size(), 2u * 4 * 960);
  // A burst that ends and a dry spell after it add nothing.
  auto rx2 = KivVoice::make(5);
  at = 0;
  feed(*rx2, 3, 0);
  feed(*rx2, 0, 0);
  EXPECT_FALSE(rx2->play(3, 0, 0, 0).empty());
  EXPECT_TRUE(rx2->play(3, 100, 0, 0).empty());  // the burst is over
  feed(*rx2, 6, 200);
  EXPECT_EQ(rx2->play(3, 200, 0, 1).size(), 2u * 3 * 960);
}

}  // namespace
}  // namespace kiv

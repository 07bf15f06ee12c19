/*
 * Keeps the table of sessions with voice on and passes voice frames between them. Joining, leaving
 * or changing the mute list goes through `announce`, which sends every member a fresh view of the
 * others, while `relay` and the bot's thread only push frames. Sessions and the bot thread share
 * the table, so each access holds `members_mutex_`. Links are held weakly: a closed session is
 * skipped when sending and dropped at the next announcement.
 */
#include "voice_room.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "native/kiv_voice.h"
#include "output.h"

namespace kiv::testserver {

using nlohmann::json;

namespace {

// Where the characters of the other members stand, seen from a session: a row beside the spawn.
json standing(int char_id, int player, int slot) {
  // Same 17-value layout as the walker's state: position, an unturned rotation, no velocity, on
  // the ground. Slot 0 stands at x = 3, slot 1 at x = 5.
  json st = json::array({3.0 + 2.0 * slot, 3.0, -3.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0});
  return {{"t", "ent"}, {"e", {{"id", char_id}, {"kind", "char"}, {"ctl", player}, {"sim", 0}, {"st", st}, {"ver", 1}}}};
}

}  // namespace

VoiceRoom& VoiceRoom::shared() {
  static VoiceRoom room;
  return room;
}

VoiceRoom::~VoiceRoom() {
  // The flag must fall before the join, or the loop would never end; destroying a thread that is
  // still joinable would terminate the program.
  bot_run_ = false;
  if (bot_.joinable()) bot_.join();
}

void VoiceRoom::hear(int player, int char_id, const std::weak_ptr<GameLink>& link, const json& m) {
  auto on = m.find("on");
  if (on == m.end() || !on->is_boolean()) return;
  std::lock_guard lock(members_mutex_);
  if (!on->get<bool>()) {
    members_.erase(player);
  } else {
    Member& me = members_[player];
    me.link = link;
    me.char_id = char_id;
    // A repeated "on" replaces the mute list as a whole, so players absent from the new one are
    // heard again.
    me.deaf.clear();
    if (auto d = m.find("deaf"); d != m.end() && d->is_array())
      for (const auto& id : *d)
        if (id.is_number_integer()) me.deaf.insert(id.get<int>());
  }
  announce();
}

void VoiceRoom::leave(int player) {
  std::lock_guard lock(members_mutex_);
  if (members_.erase(player)) announce();
}

// Expects the caller to hold the mutex, which is not recursive, so it must not lock again here.
void VoiceRoom::announce() {
  std::erase_if(members_, [](const auto& m) { return m.second.link.expired(); });
  for (auto& [id, m] : members_) {
    auto link = m.link.lock();
    if (!link) continue;
    json who = json::array();
    int slot = 0;
    if (bot_on_) {
      who.push_back(BOT_PLAYER);
      link->push(standing(BOT_ENTITY, BOT_PLAYER, slot++).dump(), true);
    }
    for (auto& [other, o] : members_) {
      if (other == id) continue;
      who.push_back(other);
      // The character goes out before the "voice" list that names its player. Slots are counted
      // per receiver, so the row has no gap where the receiver itself is left out.
      link->push(standing(o.char_id, other, slot++).dump(), true);
    }
    link->push(json{{"t", "voice"}, {"who", who}}.dump(), true);
  }
}

int VoiceRoom::relay(int player, std::string frame) {
  // The size check comes first: it guarantees that the kind byte and the sender field written
  // below exist.
  if (frame.size() < kiv::KivVoice::HEADER || frame.size() > kiv::KivVoice::MAX_PACKET ||
      static_cast<unsigned char>(frame[0]) != kiv::KivVoice::KIND)
    return -1;
  // The sender is who the session is, whatever the frame claimed.
  for (int i = 0; i < 4; ++i) frame[std::size_t(4 + i)] = char((std::uint32_t(player) >> (8 * i)) & 0xff);
  std::lock_guard lock(members_mutex_);
  int sent = 0;
  for (auto& [id, m] : members_) {
    if (id == player || m.deaf.count(player)) continue;
    if (auto link = m.link.lock()) {
      link->push(frame, false);
      ++sent;
    }
  }
  return sent;
}

void VoiceRoom::start_bot() {
  // The exchange lets one caller through, so a second call cannot assign over a running thread.
  if (bot_run_.exchange(true)) return;
  bot_on_ = true;
  bot_ = std::thread([this] { bot_loop(); });
}

void VoiceRoom::bot_loop() {
  auto codec = kiv::KivVoice::make(BOT_PLAYER);
  if (!codec) {
    out_line("voice bot: no codec");
    return;
  }
  constexpr int FRAME = kiv::KivVoice::FRAME;
  std::vector<float> tone(2 * FRAME);
  std::uint64_t at = 0;
  auto next = std::chrono::steady_clock::now();
  double ms = 0;
  while (bot_run_) {
    // `at` runs on across frames and through the quiet spells, so the sine has no phase jump at a
    // frame's edge.
    for (int i = 0; i < FRAME; ++i, ++at) {
      float s = 0.3f * float(std::sin(2 * std::numbers::pi * BOT_HZ * double(at) / kiv::KivVoice::RATE));
      tone[std::size_t(2 * i)] = tone[std::size_t(2 * i + 1)] = s;
    }
    // Two seconds of tone, two of quiet, as a speaker talks in bursts.
    const bool talking = std::fmod(ms, 2 * BURST_MS) < BURST_MS;
    auto frames = talking ? codec->capture(tone, kiv::KivVoice::RATE, ms, false, false) : codec->capture({}, 0, ms);
    ms += 20;
    if (frames) {
      std::lock_guard lock(members_mutex_);
      for (auto& f : *frames) {
        std::string bytes(f.begin(), f.end());
        for (auto& [id, m] : members_)
          if (!m.deaf.count(BOT_PLAYER))
            if (auto link = m.link.lock()) link->push(bytes, false);
      }
    }
    next += std::chrono::milliseconds(20);
    auto now = std::chrono::steady_clock::now();
    // Deadlines advance by a fixed 20 ms, so time spent encoding does not add up as drift. More
    // than 200 ms behind, the schedule restarts from now instead of sending the missed frames in a
    // rush.
    if (next < now - std::chrono::milliseconds(200)) next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace kiv::testserver

// A character's own sounds: looping footsteps and one-shot sounds (jump, landing, water), built-in
// sounds played on two positional players under the avatar on the bus "People". While the place's
// scripts run their own sounds, the character stays quiet unless they asked for its default
// sounds; each start is counted for the place-sound diagnostics.
#include <string>

#include "assets.h"
#include "place/sounds.h"
#include "platform/sound_decoder.h"
#include "scene/avatar.h"
#include "scene/sound_player.h"

namespace kiv {

namespace {

constexpr const char* FOOTSTEPS = "action_footsteps_plastic";

SoundPlayer* make_player(Avatar& a, const char* name) {
  auto* p = a.add<SoundPlayer>("People", name);
  p->set_volume_db(Avatar::SOUND_DB);
  p->set_distances(Avatar::SOUND_UNIT, Avatar::SOUND_FAR);
  return p;
}

// Built-in sounds come through Assets::sound unless a test loads its own.
Task<std::shared_ptr<Sound>> builtin(std::string name, bool loop) {
  if (SoundPlayer::load) co_return co_await SoundPlayer::load(std::move(name), loop);
  co_return co_await Assets::sound(std::move(name), loop);
}

Task<void> load_into(SoundPlayer* p, std::string name, bool loop, bool then_play) {
  std::shared_ptr<Sound> s = co_await builtin(std::move(name), loop);
  if (!s || s->frames() <= 0) co_return;  // a sound that does not load leaves silence
  p->set_stream(std::move(s));
  if (then_play) p->restart();
}

}  // namespace

void Avatar::default_sound(Avatar& a, std::string_view name) {
  Sounds* place = Sounds::it;
  if (place && !place->defaults) return;
  if (name == "steps:on" || name == "steps:off") {
    if (!a.steps) {
      a.steps = make_player(a, "Steps");
      a.steps->set_loop(true);
      a.steps->loading = true;
      spawn(load_into(a.steps, FOOTSTEPS, true, false), a.steps);
    }
    if (name == "steps:off") {
      a.steps->stop();
      return;
    }
    a.steps->play();
    if (place) ++place->own_steps;
    return;
  }
  if (!a.fx) a.fx = make_player(a, "Fx");
  if (place) ++place->own_fx;
  // The one-shot player holds the last sound it played; another name is loaded (once, by the
  // content layer's cache) and played when it is there.
  spawn(load_into(a.fx, std::string(name), false, true), a.fx);
}

}  // namespace kiv

#include "core/prompt_taps.h"

#include <algorithm>

#include "place/prompt_card.h"
#include "place/prompts.h"

namespace kiv {

void PromptTaps::add(PromptCard* card, Prompts* prompts) {
  if (!card || !prompts) return;
  std::erase_if(cards_, [](const Card& c) { return c.life.expired() || c.prompts_life.expired(); });
  // Passing, not stopping: a real mouse click on the card still reaches the prompts' own input.
  card->mouse_filter = MouseFilter::pass;
  cards_.push_back({card, card->lifetime(), prompts, prompts->lifetime()});
}

bool PromptTaps::press(int finger, Vec2 point) {
  if (holds(finger)) return true;
  std::erase_if(cards_, [](const Card& c) { return c.life.expired() || c.prompts_life.expired(); });
  // The latest card is drawn over the earlier ones.
  for (auto it = cards_.rbegin(); it != cards_.rend(); ++it) {
    PromptCard* card = it->card;
    const Control* back = card->parent_control();
    if (!card->visible_in_tree() || (back && back->opacity <= 0.001f) || !card->global_rect().contains(point))
      continue;
    // A card fading out after its offer went presses nothing; it lets the touch through.
    auto shown = it->prompts->shown.find(card->id);
    if (shown == it->prompts->shown.end() || shown->second.going) return false;
    Finger f{finger, card->id, it->prompts, it->prompts_life};
    fingers_.push_back(f);
    f.prompts->held(f.id, true);
    return true;
  }
  return false;
}

bool PromptTaps::holds(int finger) const {
  return std::any_of(fingers_.begin(), fingers_.end(),
                     [finger](const Finger& f) { return f.finger == finger; });
}

void PromptTaps::let_go(const Finger& f) {
  if (!f.prompts_life.expired()) f.prompts->held(f.id, false);
}

bool PromptTaps::release(int finger) {
  auto it = std::find_if(fingers_.begin(), fingers_.end(),
                         [finger](const Finger& f) { return f.finger == finger; });
  if (it == fingers_.end()) return false;
  const Finger f = *it;
  fingers_.erase(it);
  let_go(f);
  return true;
}

void PromptTaps::clear() {
  const std::vector<Finger> all = std::move(fingers_);
  fingers_.clear();
  for (const Finger& f : all) let_go(f);
}

}  // namespace kiv

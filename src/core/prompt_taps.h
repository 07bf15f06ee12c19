#pragma once
// The proximity-prompt cards that touch can press. A card handed over here takes pointer input;
// a finger that goes down on it is the card's until it lifts: its press and its release go to the
// prompts as `held` with the card's prompt id, so a tap fires the card and a finger kept on a
// hold card holds it. Such a finger drives neither the emulated mouse nor the camera.
//
// Cards come and go with their offers: a card that has gone answers no more touches, but a finger
// already on it still lets the prompt go when it lifts. Main thread only.
#include <cstdint>
#include <vector>

#include "platform/signal.h"
#include "platform/vec2.h"

namespace kiv {

class PromptCard;
class Prompts;

class PromptTaps {
 public:
  // Makes the card tappable for these prompts.
  void add(PromptCard* card, Prompts* prompts);
  // A finger went down at a point of the in-world layer; true when a card there took it.
  bool press(int finger, Vec2 point);
  // True when the finger is on a card (its moves are the card's, and go nowhere).
  bool holds(int finger) const;
  // The finger lifted; true when it was on a card, which is then let go.
  bool release(int finger);
  // Lets go of every card a finger is on.
  void clear();

 private:
  struct Card {
    PromptCard* card;
    LifetimeRef life;
    Prompts* prompts;
    LifetimeRef prompts_life;
  };
  struct Finger {
    int finger;
    std::int64_t id;
    Prompts* prompts;
    LifetimeRef prompts_life;
  };
  void let_go(const Finger& f);

  std::vector<Card> cards_;
  std::vector<Finger> fingers_;
};

}  // namespace kiv

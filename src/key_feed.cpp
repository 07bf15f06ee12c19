/*
 * Queues a press and then a release through one reused event, so the key does not stay down.
 */
#include "key_feed.h"

#include "platform/engine.h"
#include "platform/input.h"

namespace kiv {

void KeyFeed::tap(int key, int physical) {
  KeyEvent e;
  e.key = key;
  e.physical = physical;
  e.pressed = true;
  Engine::input().push(e);
  e.pressed = false;
  Engine::input().push(e);
}

}  // namespace kiv

/*
 * Reaches the current backend through Engine and fills or empties its overlay slot, filling it
 * only when the backend calls itself "gl".
 */
#include "platform/overlay_hook.h"

#include "platform/engine.h"
#include "platform/render_server.h"

namespace kiv {

bool OverlayHook::gl() {
  RenderServer* rs = Engine::render();
  return rs && rs->backend().name() == "gl";
}

bool OverlayHook::set(std::function<void(int, int)> draw) {
  if (!gl()) return false;
  Engine::render()->backend().overlay = std::move(draw);
  return true;
}

void OverlayHook::clear() {
  if (RenderServer* rs = Engine::render()) rs->backend().overlay = nullptr;
}

}  // namespace kiv

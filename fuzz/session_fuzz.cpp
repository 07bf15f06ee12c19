// Session frames as the main node takes them from the socket: text frames through the JSON
// reader and the dispatch (welcome, entities, states, players, chat, replication ops into the
// tree and the interface), binary frames through the channel test and their decoders; then a
// frame of the scene tree runs what the messages set up (entity motion, the tree's per-frame
// update, the interface). One client lives across inputs; its entities and tree are emptied
// after each, so what one input leaves behind does not pile up. One frame per input, no more:
// what an input freed goes at the start of the next one's frame, and a second frame only
// doubled the interface's layout without reaching anything new.
// Input: the first byte's lowest bit sets whether the place streams its map (the tree's server-
// op filter and parking); the rest is frames separated by zero bytes, each a kind byte (odd:
// binary) and the frame's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "main_node.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/avatar.h"
#include "scene/car.h"
#include "scene/tree_.h"

namespace {

kiv::SceneTree* tree = nullptr;

kiv::Main* client() {
  if (!tree) {
    kiv::log::set_quiet(true);
    // No window and no GL: drawing is not what the session's messages reach, and the GL
    // renderer's targets would be most of the heap that each leak check scans.
    kiv::EngineOptions options;
    options.headless = true;
    kiv::Engine::set_options(options);
    tree = new kiv::SceneTree();  // lives for the whole run
    tree->set_scene([] { return std::make_unique<kiv::Main>(std::vector<std::string>{"--server", "http://127.0.0.1:1"}); });
  }
  return static_cast<kiv::Main*>(tree->scene());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kiv::Main* m = client();
  if (!m || size == 0) return 0;
  const std::uint64_t tasks_before = kiv::Tasks::mark();
  const std::uint64_t timers_before = tree->timer_mark();
  m->dm->mapped = data[0] & 1;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != 0) ++end;
    auto frame = rest.subspan(0, end);
    if (!frame.empty()) m->receive(!(frame[0] & 1), frame.subspan(1));
    rest = end < rest.size() ? rest.subspan(end + 1) : std::span<const std::uint8_t>();
  }
  // Back to a client that has just started: no session, no entities, an empty tree. The reset
  // runs at the end of the frame, so what it lets go is freed within this input and the next
  // one starts from the same heap (the fuzzer checks for leaks whenever an input allocates more
  // than it frees).
  tree->call_deferred([m] {
    for (auto& [id, e] : m->ents) {
      if (e->node) e->node->queue_free();
      if (e->car) e->car->queue_free();
    }
    m->ents.clear();
    m->players.clear();
    m->hello = false;
    m->dm->mapped = false;
    m->dm->clear();
  });
  tree->frame(1.0 / 60);
  // What the input started and would finish in a later one (asset loads, rigs waiting on timers,
  // the timers themselves) ends here, so each input frees what it made.
  kiv::Tasks::cancel_since(tasks_before);
  tree->drop_timers_since(timers_before);
  kiv::Loop::run_pending();
  return 0;
}

/*
 * Keeps the nodes drawn for physics assemblies in step with what the native VM simulates. `open`
 * ties the component to the host, whose step then runs `simulate`: it asks the VM for poses at a
 * moment behind server time, and `take` turns the answer into assembly nodes and part membership.
 * Messages come in through `hear`, and the tree reports its own changes through `join`, `anchored`
 * and `drop`. Membership is spread over `at`, `rel`, `on` and each node's `members`, which have to
 * change together. Work that comes while the host lags waits in `doubt` and `early` until `settle`
 * or `restore` finds it caught up.
 */
#include "scene/bodies.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "assets.h"
#include "main_node.h"
#include "native/kiv_vm.h"
#include "phone.h"
#include "place/game_vm.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "platform/web_socket.h"
#include "scene/avatar.h"
#include "scene/dynbatch.h"
#include "scene/tree_.h"

namespace kiv {

std::shared_ptr<const nlohmann::json> Bodies::map_head;
std::shared_ptr<const std::string> Bodies::map_rows;
bool Bodies::answers = false;
Bodies* Bodies::it = nullptr;

// Compares with what `dm` returns at this moment, so the answer for an old tree turns null once
// the main node holds another one.
Bodies* Bodies::carrying(const Tree_* t) {
  Bodies* b = it;
  return b && b->dm && b->dm() == t ? b : nullptr;
}

namespace {

using json = nlohmann::json;

// A monotonic clock: setting the wall clock cannot make a duration negative. Only differences
// between two readings mean anything.
double steady_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A rigid transform of 12 finite numbers (position, rotation by rows), or none.
std::optional<Transform3D> frame_of(const json& v) { return GameVm::pose(v); }

// The JSON number has to be an integer: 5 is an id, while 5.0 and "5" give none.
std::optional<Bodies::Id> id_in(const json& v) {
  if (v.is_number_integer()) return v.get<Bodies::Id>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) return v.get<Bodies::Id>();
  return std::nullopt;
}

}  // namespace

std::function<void(const std::string&, std::function<void(std::string)>)> Bodies::files;

void Bodies::file(const std::string& path, std::function<void(std::string)> done) {
  if (files) {
    files(path, std::move(done));
    return;
  }
  // Path and callback go in as parameters, not captures: a coroutine keeps its parameters in its
  // own frame, while captures live in the lambda object, which is gone after this statement
  // although the file may still be awaited.
  spawn([](std::string p, std::function<void(std::string)> cb) -> Task<void> { cb(co_await Assets::file(p)); }(
            path, std::move(done)),
        this);
}

// Clears `it` only if it still points here, so a component opened later keeps its place.
Bodies::~Bodies() {
  if (it == this) it = nullptr;
}

// Looked up anew at each use instead of being stored, because file callbacks and tree calls may
// come after the host or its VM has gone.
KivVm* Bodies::native() const {
  GameVm* h = host();
  return h && h->vm ? h->vm.get() : nullptr;
}

Bodies* Bodies::open(GameVm* host, Main* main) {
  if (!host || !host->vm || !host->vm->can(KivVm::PHYSICS)) return nullptr;
  Node* parent = main ? static_cast<Node*>(main) : static_cast<Node*>(host);
  auto* b = parent->add<Bodies>();
  b->host_ = host;
  b->host_life_ = host->lifetime();
  b->main_ = main;
  it = b;
  // Without a main node these hooks stay empty, so every caller has to test a hook before using
  // it. `engine_ms` is not set here; `simulate` then falls back to the steady clock.
  if (main) {
    b->server_ms = [main] { return main->now(); };
    b->you = [main] { return main->you; };
    b->send = [main](std::string_view text) { return main->ws && main->ws->state() == WebSocket::State::open && main->ws->send_text(text); };
    b->dm = [main] { return main->dm; };
  }
  // The same call `hear` makes with the owned roots. It starts with none, matching the empty
  // `mine`, so the first "own" message that gives this client a root counts as a change and
  // reaches the VM.
  host->vm->physics(json::array());
  host->simulate = [b](double dt) { return b->simulate(dt); };
  // The hull table loads in the background.
  LifetimeRef alive = b->lifetime();
  b->file("/hulls", [b, alive](std::string text) {
    // The reply may come after this node is gone, so `alive` is tested before `b` is touched.
    if (alive.expired() || text.empty()) return;
    json table = json_in::parse(text).value_or(json());
    KivVm* vm = b->native();
    if (!table.is_object() || !vm) return;
    for (auto& [name, data] : table.items()) vm->hull(name, data);
  });
  return b;
}

// The order of the result is part of the contract: the VM gets the arrays without their names, so
// position alone tells them apart. One bad entry refuses the whole map, not just its own section.
std::optional<std::vector<std::vector<std::uint8_t>>> Bodies::sections(const json& head, std::string_view bytes) {
  if (!head.is_object() || !head.contains("dir") || !head["dir"].is_object()) return std::nullopt;
  const json& dir = head["dir"];
  auto cut = [&](const char* name, bool words, bool needed) -> std::optional<std::vector<std::uint8_t>> {
    // Being absent is forgiven only for an optional section. One that is present but malformed or
    // out of bounds still refuses the map, even when it is optional.
    if (!dir.contains(name)) {
      if (needed) return std::nullopt;
      return std::vector<std::uint8_t>{};
    }
    const json& d = dir[name];
    const json& off = d.is_object() && d.contains("off") ? d["off"] : json();
    const json& len = d.is_object() && d.contains("len") ? d["len"] : json();
    if (!off.is_number_unsigned() && !(off.is_number_integer() && off.get<std::int64_t>() >= 0)) return std::nullopt;
    if (!len.is_number_unsigned() && !(len.is_number_integer() && len.get<std::int64_t>() >= 0)) return std::nullopt;
    // The check below divides the bytes that remain instead of multiplying the length, so a huge
    // length cannot wrap round and pass. With 100 bytes and `off` 40, 60 remain: a section in
    // words may have `len` 15, and 16 is refused.
    const std::uint64_t o = off.get<std::uint64_t>(), n = len.get<std::uint64_t>();
    // In 64 bits, and no further than the bytes themselves.
    if (o > bytes.size() || n > (bytes.size() - o) / (words ? 4 : 1)) return std::nullopt;
    const std::uint64_t size = words ? n * 4 : n;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + o;
    return std::vector<std::uint8_t>(p, p + size);
  };
  std::vector<std::vector<std::uint8_t>> out;
  for (const char* name : {"F", "I", "st", "sh", "sv", "lp", "li"}) {
    auto s = cut(name, true, true);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  auto lc = cut("lc", false, false);
  if (!lc) return std::nullopt;
  out.push_back(std::move(*lc));
  std::vector<std::uint8_t> pool;
  if (head.contains("pool") && head["pool"].is_array()) {
    for (const json& v : head["pool"]) {
      if (!v.is_number_integer() && !v.is_number_unsigned()) return std::nullopt;
      // Keeps the low 32 bits and writes the lowest byte first, whatever the machine's own order:
      // 258 becomes 2, 1, 0, 0 and -1 becomes four bytes of 255.
      const auto x = static_cast<std::uint32_t>(v.get<std::int64_t>());
      for (int i = 0; i < 4; ++i) pool.push_back(std::uint8_t((x >> (8 * i)) & 0xff));
    }
  }
  out.push_back(std::move(pool));
  return out;
}

// `landed` stays false until the hull file has been answered. The map goes in first, and the hulls
// are asked for even when there was no map or it was refused.
void Bodies::land() {
  landed = false;
  const double t0 = steady_ms();
  if (map_head && map_rows) {
    auto parts = sections(*map_head, *map_rows);
    KivVm* vm = native();
    if (!parts)
      log::warning("PHYSICS the map has no physics sections that lie within its bytes; none loaded");
    else if (vm) {
      vm->map(*parts);
      Phone::note("map in the physics");
    }
  }
  // Gives up this component's share of the map, also after a refusal, so calling `land` again
  // loads only the hulls unless a new map was handed over.
  map_head.reset();
  map_rows.reset();
  placed += steady_ms() - t0;
  LifetimeRef alive = lifetime();
  file("/hulls.bin", [this, alive](std::string bytes) {
    if (alive.expired()) return;
    KivVm* vm = native();
    if (!bytes.empty() && vm) {
      // Timed from here and not from the request, so the wait for the file does not count in
      // `placed`.
      const double t = steady_ms();
      vm->hulls({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      placed += steady_ms() - t;
      Phone::note("hulls in the physics");
    }
    // Set even when the reply was empty, so a missing hull file does not leave `landed` false for
    // good.
    landed = true;
  });
}

bool Bodies::place(std::span<const std::uint8_t> bytes) {
  KivVm* vm = native();
  if (!vm) return false;
  const double t0 = steady_ms();
  vm->place(bytes);
  placed += steady_ms() - t0;
  // `host()` needs no null test here, since `native` yields a VM only while the host is alive.
  return host()->check();
}

void Bodies::hear(const json& m) {
  KivVm* vm = native();
  const std::string kind = m.is_object() ? m.value("t", "") : "";
  if (kind == "as") {
    const json& ts = m.contains("ts") ? m["ts"] : json();
    const json& e = m.contains("e") ? m["e"] : json();
    if (!ts.is_number() || !std::isfinite(ts.get<double>()) || !e.is_array()) return;
    // Rows of a root id and at least 18 numbers (and maybe a stamp) pass; the rest are refused.
    json rows = json::array();
    const double now = server_ms ? server_ms() : 0;
    // Lateness in ms. With `now` 10000 and `ts` 9900 it starts at 100; a row stamped 9850 raises
    // it to 150, while one stamped 9400 is 600 old and is not counted. `later` then lifts `late`
    // to 150 at once, but a following 100 only lowers it to 149.5.
    double l = now - ts.get<double>();
    for (const json& row : e) {
      if (!row.is_array() || row.size() < 2 || !id_in(row[0]) || !row[1].is_array() || row[1].size() < WIDTH) continue;
      bool finite = true;
      for (std::size_t i = 0; i < WIDTH && finite; ++i)
        finite = row[1][i].is_number() && std::isfinite(row[1][i].get<double>());
      if (!finite) continue;
      if (row.size() > 2 && row[2].is_number()) {
        const double stamp = row[2].get<double>();
        if (std::isfinite(stamp) && now - stamp < 500) l = std::max(l, now - stamp);
      }
      rows.push_back(row);
    }
    if (vm) vm->hear(ts.get<double>(), rows);
    if (std::isfinite(l)) late = later(late, l);
    return;
  }
  if (kind != "own") return;
  auto root = id_in(m.contains("id") ? m["id"] : json());
  const json& player = m.contains("player") ? m["player"] : json();
  if (!root || !player.is_number_integer()) return;
  // Player 0 means that nobody owns the root, so its entry goes and `owner_` never holds a 0.
  if (player.get<int>() != 0)
    owner_[*root] = player.get<int>();
  else
    owner_.erase(*root);
  // While the own id is unknown (0) nothing is owned. The list is rebuilt from the whole of
  // `owner_` on each message, so owners recorded earlier are picked up once the id is there.
  const int me = you ? you() : 0;
  std::vector<Id> now;
  for (auto& [r, p] : owner_)
    if (p == me && me != 0) now.push_back(r);  // a map: already ascending
  // Both lists are ascending, so this compares them as sets, and the VM hears only of real
  // changes.
  if (now != mine) {
    mine = std::move(now);
    if (vm) vm->physics(json(mine));
  }
}

double Bodies::toward(double behind_now, double late_now, double dt) {
  // A `late` of 60 asks for 98 ms, 5 is raised to the floor of 50, and 400 is held at 350.
  const double goal = std::clamp(late_now + 38, 50.0, 350.0);
  // Exponential approach, so two half steps move as far as one whole step and the frame rate does
  // not matter. From 100 toward 200 with `dt` 0.5, the factor is about 0.63 and the result about
  // 163.
  return behind_now + (goal - behind_now) * (1 - std::exp(-2 * dt));
}

json Bodies::simulate(double dt) {
  KivVm* vm = native();
  if (!vm) return nullptr;
  const double t0 = steady_ms();
  behind = toward(behind, late, dt);
  const double now = server_ms ? server_ms() : 0;
  // The VM is asked for a moment in the past: with server time 10000 and `behind` 100 that is
  // 9900, which gives remote states time to arrive first.
  json answer = vm->simulate(dt, now - behind);
  host()->check();
  if (answer.is_array() && !answer.empty()) take(answer);
  const double engine = engine_ms ? engine_ms() : t0;
  if (!mine.empty() && engine - sent > SEND_MS) {
    // Marked before the states are read, so an empty or refused answer also waits out the
    // interval. With frames of 16.7 ms, two frames make 33.4, so every second frame sends.
    sent = engine;
    std::string text = vm->states();
    // An empty list "[]" is exactly two characters, and is not worth a message.
    if (text.size() > 2) {
      // The states go out only as a JSON array, re-encoded: never spliced in as they came.
      json e = json_in::parse(text).value_or(json());
      if (e.is_array()) {
        char ts[64];
        std::snprintf(ts, sizeof ts, "%.1f", now);
        std::string out = std::string("{\"t\":\"as\",\"ts\":") + ts + ",\"e\":" + e.dump() + "}";
        if (send) send(out);
      } else {
        log::warning("PHYSICS the VM's assembly states are not a list; not sent");
      }
    }
  }
  // A running average that takes in a twentieth of each new step: from 1 ms, a step of 3 ms moves
  // it to 1.1.
  took += (steady_ms() - t0 - took) * 0.05;
  return nullptr;
}

namespace {

// Moves a node under another holder, keeping it (and what hangs under it), at t there.
void hang_under(Node3D* node, Node3D* holder, const Transform3D& t) {
  if (!node || !holder) return;
  Tree_::move_node(node, holder);
  // `t` is relative to `holder`, so it is applied only if the move took effect; under the old
  // parent it would put the node in the wrong place.
  if (node->parent() == holder) node->set_transform(t);
}

// An instance's "Name", a plain text.
std::string name_text(const Tree_::N& n) {
  const json& v = Tree_::prop(n, "Name");
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A missing or non-boolean "Anchored" counts as not anchored.
bool anchored_part(const Tree_::N& n) {
  const json& a = Tree_::prop(n, "Anchored");
  return a.is_boolean() && a.get<bool>();
}

}  // namespace

// A host that is gone counts as caught up, so parts are then handled at once instead of waiting in
// `doubt`.
bool Bodies::catching_up() const {
  GameVm* h = host();
  return h && h->lag();
}

// Does nothing for a part the VM has not placed in an assembly, so the tree may offer any part.
void Bodies::join(Id part) {
  auto root = at.find(part);
  if (root == at.end()) return;
  auto node = on.find(root->second);
  if (node == on.end()) return;
  join(part, node->second);
}

void Bodies::join(Id part, Assembly* node) {
  Tree_* t = dm ? dm() : nullptr;
  Tree_::N* n = t ? t->get(part) : nullptr;
  // Returning here leaves `at` and `rel` as they are: the part remains a member, and can be
  // offered again once it is drawn by a node or a batch slot.
  if (!n || !node || t->folk.count(part) || n->home != 0) return;
  const bool batched = t->dyn() && t->dyn()->has(part);
  if (!n->node && !batched) return;
  t->moving.erase(part);
  // The pivot hangs under the assembly at its offset, so that the assembly's one transform a
  // frame carries the part and everything attached to it.
  auto offset = rel.find(part);
  if (n->node && offset != rel.end()) hang_under(n->node, node, offset->second);
  // A batched part's slot moves into its assembly's batch, which follows the assembly's node.
  t->rebatch_group(*n);
}

// Callers update `at` before this runs: an entry still there means the part went to another
// assembly, none means it left them all.
void Bodies::leave(Id root, Id part, const Transform3D& offset) {
  auto it_on = on.find(root);
  if (it_on == on.end()) return;
  Assembly* node = it_on->second;
  Tree_* t = dm ? dm() : nullptr;
  if (Tree_::N* n = t ? t->get(part) : nullptr) {
    // Back under its home's holder, where the assembly last carried it.
    if (n->node && n->node->parent() == node) {
      const Transform3D was = n->node->global_transform();
      Node3D* holder = t->nest(n->home);
      // Expressed relative to the holder so that the part does not jump: with an unrotated holder
      // at x 10 and the part seen at x 25, the local x is 15.
      Transform3D local =
          holder && holder->inside_tree() ? holder->global_transform().affine_inverse() * was : was;
      if (holder == node || !holder) holder = t, local = was;
      hang_under(n->node, holder, local);
    }
    // Skipped for a part that only changed assemblies, whose slot `join` has already moved.
    if (!at.count(part) && t->dyn() && t->dyn()->has(part)) {
      const Transform3D w = (node->inside_tree() ? node->global_transform() : node->transform()) * offset;
      // Start and end are set alike and `at` to 1, so the slot rests where the assembly left it
      // instead of moving on from an older pose.
      n->from = n->to = w;
      n->at = 1.0f;
      t->rebatch_group(*n);
    }
  }
  // The last part out takes the node with it. Dropping it from `on` in the same step makes a later
  // `take` for this root create a new node rather than find the one on its way out.
  if (--node->members <= 0) {
    node->queue_free();
    on.erase(it_on);
  }
}

void Bodies::take(const json& list) {
  if (!list.is_array()) return;
  // [7, T, [7, A, 9, B]] opens assembly 7 with two parts, and a later [7, T2, []] only moves it. A
  // malformed triple is skipped on its own, and an incomplete one at the end is ignored.
  for (std::size_t i = 0; i + 2 < list.size(); i += 3) {
    auto r = id_in(list[i]);
    auto T = frame_of(list[i + 1]);
    const json& P = list[i + 2];
    if (!r || !T || !P.is_array()) continue;
    auto found = on.find(*r);
    Assembly* node = found == on.end() ? nullptr : found->second;
    if (!node) {
      if (P.empty() || id_in(P[0]) != r) {
        // Its own part is not among them yet: it may become an assembly of itself at the end of
        // the frame.
        if (early.empty() && !restoring_) {
          // Scheduled only for the first early root. While `early` holds something, a call is
          // already waiting or, if the host lagged when it ran, `settle` will try again.
          LifetimeRef alive = lifetime();
          if (SceneTree* st = tree()) st->call_deferred([this] { restore(); }, alive);
        }
        early[*r] = *T;
        // Without parts no node is made, because nothing would ever count it down to zero and free
        // it.
        if (P.empty()) continue;
      }
      node = add<Assembly>();
      on[*r] = node;
    }
    node->set_transform(*T);
    for (std::size_t k = 0; k + 1 < P.size(); k += 2) {
      auto part = id_in(P[k]);
      auto offset = frame_of(P[k + 1]);
      if (!part || !offset) continue;
      auto was = at.find(*part);
      std::optional<Id> from;
      Transform3D from_offset;
      if (was == at.end() || was->second != *r) {
        if (was != at.end()) {
          from = was->second;
          from_offset = rel[*part];
        }
        // Raised only when the part is new to this root, so `members` equals the number of `at`
        // entries naming it, and a repeated part just updates its offset. When part 9 goes from
        // root 7 to root 12, 12 gains one here and 7 loses one in `leave`.
        ++node->members;
        at[*part] = *r;
      }
      rel[*part] = *offset;
      join(*part, node);
      // Joined to its new assembly first, so that leaving the old one finds nothing left under it.
      if (from) leave(*from, *part, from_offset);
    }
  }
}

void Bodies::restore() {
  // Keeps `early` untouched while the host is behind, since the tree may not show the roots yet.
  if (GameVm* h = host(); h && h->lag()) return;
  if (early.empty()) return;
  auto roots = std::move(early);
  // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
  early.clear();
  Tree_* t = dm ? dm() : nullptr;
  restoring_ = true;
  for (auto& [r, T] : roots) {
    Tree_::N* n = t ? t->get(r) : nullptr;
    if (!n || !Tree_::is_part(n->cls) || at.count(r)) continue;
    const json& anchored = n->p.contains("Anchored") ? n->p["Anchored"] : json();
    if (anchored == json(true)) continue;
    auto found = on.find(r);
    // If other parts have already opened this assembly, its node may have moved since `early` was
    // written, so its transform is preferred.
    Transform3D where = found != on.end() ? found->second->transform() : T;
    json cf = json::array({where.origin.x, where.origin.y, where.origin.z});
    for (int row = 0; row < 3; ++row)
      for (float v : {where.basis.rows[row].x, where.basis.rows[row].y, where.basis.rows[row].z}) cf.push_back(v);
    // Goes through `take` like an answer of the VM, with one part: the root itself. Its offset is
    // the identity (position 0, 0, 0, then three rotation rows), because the root part sits
    // exactly at its assembly's transform.
    take(json::array({r, cf, json::array({r, json::array({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1})})}));
  }
  restoring_ = false;
}

void Bodies::settle() {
  Tree_* t = dm ? dm() : nullptr;
  // Judged from a separate set, because `anchored` puts a part back into `doubt` if the host still
  // lags, which must not disturb the loop.
  std::set<Id> judged = std::move(doubt);
  doubt.clear();
  for (Id id : judged) {
    Tree_::N* n = t ? t->get(id) : nullptr;
    if (n && Tree_::is_part(n->cls))
      anchored(id);
    else if (at.count(id))
      forget(id);
  }
  restore();
}

void Bodies::anchored(Id part) {
  if (catching_up()) {
    doubt.insert(part);
    return;
  }
  Tree_* t = dm ? dm() : nullptr;
  Tree_::N* n = t ? t->get(part) : nullptr;
  if (!n) return;
  if (anchored_part(*n))
    drop(part);
  else
    join(part);
}

// A part in no assembly is ignored before the lag test. One that waits in `doubt` is not certain
// to leave: if it is back in the tree and unanchored when `settle` runs, it joins again.
void Bodies::drop(Id part) {
  if (!at.count(part)) return;
  if (catching_up()) {
    doubt.insert(part);
    return;
  }
  forget(part);
}

void Bodies::forget(Id part) {
  auto was = at.find(part);
  if (was == at.end()) return;
  const Id root = was->second;
  Transform3D offset;
  if (auto r = rel.find(part); r != rel.end()) {
    offset = r->second;
    rel.erase(r);
  }
  // Erased before `leave` is called, which reads the missing entry as "in no assembly" and then
  // hands the batch slot back.
  at.erase(was);
  doubt.erase(part);
  // Its pivot and its slot go back to the moving parts at the place the assembly left them.
  leave(root, part, offset);
}

void Bodies::exit_tree() {
  // Handed back while the assemblies' nodes still exist: their global transforms are still
  // readable, so every part stays where it was last drawn.
  std::vector<Id> parts;
  parts.reserve(at.size());
  // Copied out first, since `forget` erases from `at` and would invalidate an iterator walking it.
  for (auto& [part, root] : at) parts.push_back(part);
  for (Id part : parts) forget(part);
  // A `restore` that is still scheduled then finds nothing to do.
  early.clear();
  doubt.clear();
  if (it == this) it = nullptr;
}

std::optional<Transform3D> Bodies::pose(Id part) const {
  auto a = at.find(part);
  if (a == at.end()) return std::nullopt;
  auto node = on.find(a->second);
  auto offset = rel.find(part);
  if (node == on.end() || offset == rel.end()) return std::nullopt;
  // Uses the assembly's local transform, so the pose is in this node's space: an unrotated
  // assembly at x 10 and an offset of x 2 give x 12.
  return node->second->transform() * offset->second;
}

Bodies::Id Bodies::root_of(int entity) {
  Tree_* tr = dm ? dm() : nullptr;
  if (!tr || !main_) return 0;
  if (auto cached = roots.find(entity); cached != roots.end()) {
    // The cached part may have been removed from the tree; then the entry is dropped and the
    // search runs again.
    if (tr->get(cached->second)) return cached->second;
    roots.erase(cached);
  }
  // A search that found nothing is not repeated until the tree or the players change: walkers
  // ask every frame, and the search walks the whole tree.
  const std::size_t mark = tr->ops_seen * 31 + main_->players.size();
  if (auto miss = missing_.find(entity); miss != missing_.end() && miss->second == mark) return 0;
  // Noted before the search and removed only on success, so each way of failing below leaves the
  // miss recorded.
  missing_[entity] = mark;
  for (const PlayerRecord& p : main_->players) {
    if (p.char_ != entity) continue;
    const long long uid = p.uid.value_or(p.id);
    for (auto& [id, ref] : tr->all) {
      const Tree_::N& n = *ref;
      if (n.cls != "Player") continue;
      const json& u = Tree_::prop(n, "UserId");
      if (!u.is_number() || u.get<double>() != double(uid)) continue;
      // "Character" is read as a reference first and as a plain id if that yields nothing.
      auto model = Tree_::ref_of(Tree_::prop(n, "Character"));
      if (!model) model = Tree_::id_of(Tree_::prop(n, "Character"));
      Tree_::N* m = model ? tr->get(*model) : nullptr;
      if (!m) continue;
      for (Id c : m->kids.list()) {
        Tree_::N* k = tr->get(c);
        if (k && Tree_::is_part(k->cls) && name_text(*k) == "HumanoidRootPart") {
          roots[entity] = c;
          missing_.erase(entity);
          return c;
        }
      }
    }
    return 0;
  }
  return 0;
}

void Bodies::walk(int player, const Transform3D& t, const double v[3]) {
  KivVm* vm = native();
  if (!vm || !main_) return;
  for (const PlayerRecord& p : main_->players) {
    if (p.id != player) continue;
    const Id root = p.char_ ? root_of(p.char_) : 0;
    if (!root) return;
    // Builds the 18 numbers of a state row: 3 for position, 9 for rotation by rows, 3 for
    // velocity, where a non-finite value becomes 0, and 3 zeros. It enters the VM through the same
    // `hear` as the server's rows.
    json state = json::array({t.origin.x, t.origin.y, t.origin.z});
    for (int row = 0; row < 3; ++row)
      for (float x : {t.basis.rows[row].x, t.basis.rows[row].y, t.basis.rows[row].z}) state.push_back(x);
    for (int i = 0; i < 3; ++i) state.push_back(std::isfinite(v[i]) ? v[i] : 0.0);
    for (int i = 0; i < 3; ++i) state.push_back(0);
    vm->hear(0.0, json::array({json::array({root, state})}));
    return;
  }
}

void Bodies::sit(Ent& e, double dt) {
  if (!e.node) return;
  std::optional<Transform3D> at_pose;
  Tree_* tr = dm ? dm() : nullptr;
  if (e.on != 0 && at.count(e.on)) {
    // A seat the physics carries: the rider's root part rides in the same assembly.
    if (Id root = root_of(e.id)) at_pose = pose(root);
  } else {
    // The pose the scripts reported for the player whose character this is.
    if (GameVm* h = host(); h && main_)
      for (const PlayerRecord& p : main_->players)
        if (p.char_ == e.id) {
          const std::string key = std::to_string(p.uid.value_or(p.id));
          if (h->sits.contains(key)) at_pose = GameVm::pose(h->sits[key]);
        }
    // Last resort when no script pose was found: the seat part's own place, moved by the fixed
    // `SEAT` transform.
    if (!at_pose && tr && e.on != 0)
      if (Tree_::N* seat = tr->get(e.on))
        if (auto g = tr->part_global(*seat)) at_pose = *g * Main::SEAT();
  }
  if (!at_pose) return;
  const Vec3 p = at_pose->origin;
  // The floor of 1 ms keeps a zero `dt` from dividing by zero.
  const double k = 1.0 / std::max(dt, 0.001);
  double vel[3] = {(p.x - e.cur.v[0]) * k, (p.y - e.cur.v[1]) * k, (p.z - e.cur.v[2]) * k};
  const double speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
  // Has to run before the new position overwrites the old one. Moving 0.5 units in 0.016 s is
  // 31.25 units/s, and 30 % of the gap is taken per call. A jump of 20 units is 1250, above
  // `FAST`, so the velocity becomes 0 instead of a spike.
  for (int i = 0; i < 3; ++i) e.cur.v[7 + i] = speed < FAST ? e.cur.v[7 + i] + (vel[i] - e.cur.v[7 + i]) * 0.3 : 0;
  e.cur.v[0] = p.x;
  e.cur.v[1] = p.y;
  e.cur.v[2] = p.z;
  Quat q = at_pose->basis.to_quat();
  e.cur.v[3] = q.x;
  e.cur.v[4] = q.y;
  e.cur.v[5] = q.z;
  e.cur.v[6] = q.w;
  e.cur.v[15] = Avatar::SIT;
  e.node->update(e.cur, dt);
  // Set after `update`, so the seat's pose stands whatever `update` did to the node.
  e.node->set_transform(*at_pose);
}

std::vector<double> Bodies::ray(Vec3 a, Vec3 b) { return ray(a, b, {}); }

std::vector<double> Bodies::ray(Vec3 a, Vec3 b, const std::vector<Id>& skip) {
  Bodies* self = it;
  KivVm* vm = self ? self->native() : nullptr;
  if (!vm) return {};
  Tree_* t = self->dm ? self->dm() : nullptr;
  if (t) {
    // The skip list is rebuilt only when `folks` or the size of `folk` changes; `folk_key` starts
    // at -1, so the first ray builds it.
    const std::int64_t key = std::int64_t(t->folks) * 100000 + std::int64_t(t->folk.size());
    if (key != self->folk_key) {
      self->folk_key = key;
      self->folk_skip.clear();
      for (Id id : t->folk) {
        Tree_::N* n = t->get(id);
        // A member whose parent is in `folk` as well is covered by that parent's entry, which
        // keeps the list to the tops.
        if (!n || !t->folk.count(n->parent)) self->folk_skip.push_back(id);
      }
    }
  }
  json ids(self->folk_skip);
  for (Id id : skip) ids.push_back(id);
  // The second triple is b minus a and not a unit vector, so its length carries the length of the
  // segment.
  json hit = vm->ray(json::array({a.x, a.y, a.z, b.x - a.x, b.y - a.y, b.z - a.z, ids, true}));
  std::vector<double> out;
  if (!hit.is_array()) return out;
  for (const json& v : hit) {
    // One value that is not a number voids the whole hit, since dropping it would shift the later
    // ones out of position.
    if (!v.is_number()) return {};
    out.push_back(v.get<double>());
  }
  return out;
}

json Bodies::state() const {
  std::size_t parts = at.size();
  KivVm* vm = native();
  return {{"mine", mine},
          {"owners", owner_.size()},
          {"bodies", on.size()},
          {"parts", parts},
          {"behind", std::round(behind)},
          {"place ms", std::round(placed)},
          {"count", vm ? vm->count() : 0},
          {"ms", std::round(took * 1000) / 1000}};
}

}  // namespace kiv

#include "dev/search.h"

#include <algorithm>
#include <set>

#include "dev/dev_host.h"
#include "dev/look.h"
#include "dev/things.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "platform/clock.h"
#include "platform/scene_tree.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// The model's roots whose members are searched after the tree instances, in this order.
constexpr Things::Id LISTS[] = {Things::CHARS, Things::CARS, Things::PEOPLE};

// One thing of the model as the matcher reads it.
class Seen : public Query::Thing {
 public:
  Seen(Things& things, Things::Id id) : things_(things), id_(id) {}
  Query::Id id() const override { return id_; }
  std::string title() const override { return things_.title(id_); }
  std::string cls() const override { return things_.cls(id_); }
  bool is(std::string_view ancestor) const override {
    return things_.class_(things_.cls(id_)).chain.count(std::string(ancestor)) > 0;
  }
  bool tagged(std::string_view tag) const override {
    auto it = things_.tags.find(std::string(tag));
    return it != things_.tags.end() && it->second.count(id_) > 0;
  }
  std::optional<json> attribute(std::string_view name) const override {
    // Only tree instances carry attributes.
    Tree_::N* n = things_.node(id_);
    if (!n || !n->a.is_object()) return std::nullopt;
    auto it = n->a.find(std::string(name));
    if (it == n->a.end()) return std::nullopt;
    return *it;
  }
  json prop(std::string_view key) const override { return things_.prop(id_, std::string(key)); }
  std::string show(const json& value) const override { return things_.show(value); }

 private:
  Things& things_;
  Things::Id id_;
};

// The steps of the VM's own search, kept out of the coroutine below (whose compiler trips on
// brace-built temporaries).
json tagged(const std::string& tag) { return json{{"do", "tagged"}, {"tag", tag}}; }
void vm_begin(VmLook& look, const std::string& text) { look.ask("look_find", json::array({text})); }
bool vm_more(VmLook& look) {
  json step = look.ask("look_hunt", json::array({VmLook::HUNT}));
  return step.is_array() && step.size() >= 2 && step[1] == false;
}
void vm_take(VmLook& look, std::size_t most, std::vector<Things::Id>& out) {
  look.rows(0, int(most), true);
  for (int i = 0; i < look.count && std::size_t(i) < most; ++i) {
    VmLook::Row r = look.row(i);
    if (r.id > 0) out.push_back(r.id);
  }
  look.ask("look_find", json::array({""}));
}
std::set<Things::Id> ids_of(const json& reply) {
  std::set<Things::Id> ids;
  const json* r = reply.contains("r") && reply["r"].is_object() && reply["r"].contains("ids")
                      ? &reply["r"]["ids"]
                      : nullptr;
  if (r && r->is_array())
    for (const json& v : *r)
      if (v.is_number_integer()) ids.insert(v.get<Things::Id>());
  return ids;
}

}  // namespace

std::vector<Query::Term> Search::compile(std::string_view text) const {
  return Query::compile(text,
                        [this](std::string_view code) { return things_.resolve(json(std::string(code))); });
}

bool Search::holds(const std::vector<Query::Term>& terms, Id id) const {
  return Query::holds(terms, Seen(things_, id));
}

std::int64_t Search::now() const { return clock_us ? clock_us() : std::int64_t(Clock::ticks_usec()); }

Task<void> Search::pause() {
  if (next_frame) {
    co_await next_frame();
  } else if (SceneTree* t = dev_ ? dev_->tree() : nullptr) {
    co_await t->process_frame.next();
  }
}

Task<std::vector<Search::Id>> Search::find(std::string text, Found found, std::size_t most, bool rest) {
  const std::uint64_t mine = ++run;
  std::vector<Id> out;
  auto terms = compile(text);

  // Tags are known to the server only: ask it for each tag's ids first.
  for (const auto& t : terms) {
    if (t.kind != Query::Kind::tag) continue;
    std::set<Id> ids;
    if (dev_) {
      json reply = co_await dev_->ask(tagged(t.text));
      if (reply.value("ok", false))
        ids = ids_of(reply);
      else
        dev_->say("tag: " + reply.value("why", std::string()));
    }
    things_.tags[t.text] = std::move(ids);
  }
  if (run != mine) co_return out;

  // The VM searches its own instances, a step a frame.
  VmLook* look = things_.look && things_.look->ok() ? things_.look : nullptr;
  if (look && !rest) {
    vm_begin(*look, text);
    while (vm_more(*look)) {
      co_await pause();
      if (things_.look != look || !look->ok()) break;
    }
    if (things_.look == look && look->ok()) vm_take(*look, std::min(most, VM_MOST), out);
  }

  // The lists: tree instances (the VM lists them when it runs), characters, cars, players.
  std::vector<Id> lists;
  if (!look && things_.live.tree)
    for (const auto& [id, n] : things_.live.tree->all)
      if (n && id > 0 && id < Things::VM) lists.push_back(id);
  std::sort(lists.begin(), lists.end());
  for (Id root : LISTS)
    for (Id id : things_.kids(root)) lists.push_back(id);
  std::int64_t since = now();
  std::size_t told = 0;
  for (Id id : lists) {
    if (out.size() >= most) break;
    if (holds(terms, id)) out.push_back(id);
    if (now() - since >= SLICE_US) {
      if (found && out.size() > told) {
        found(out, false);
        told = out.size();
      }
      co_await pause();
      if (run != mine) co_return out;
      since = now();
    }
  }

  // While the place streams its map into the VM, the map parts are VM instances it has searched.
  const bool streamed = look && things_.main && things_.main->vm && things_.main->vm->baked;
  // The map parts, in slices of rows between frames.
  if (things_.ready && !streamed) {
    for (int row = 0; row < things_.parts; ++row) {
      if (row % MAP_CHECK == 0 && now() - since >= SLICE_US) {
        if (found && out.size() > told) {
          found(out, false);
          told = out.size();
        }
        co_await pause();
        if (run != mine || !things_.ready) co_return out;
        since = now();
      }
      if (holds(terms, Things::MAP + row)) out.push_back(Things::MAP + row);
    }
  }
  if (run != mine) co_return out;
  if (found) found(out, true);
  co_return out;
}

}  // namespace kiv

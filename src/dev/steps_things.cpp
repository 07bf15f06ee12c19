// The inspection steps: listing, searching, picking, selecting and editing the things of the
// inspection model, as the Explorer does.
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dev/dev_host.h"
#include "dev/explorer.h"
#include "dev/look.h"
#include "dev/search.h"
#include "dev/steps.h"
#include "dev/things.h"
#include "main_node.h"
#include "platform/json_in.h"
#include "platform/scene_tree.h"

namespace kiv {

namespace {

using json = nlohmann::json;
using Id = Things::Id;

// Answered by the steps that change a thing when its id is not between 1 and Things::ENT - 1; no
// request is sent for such an id.
constexpr std::string_view NOT_EDITABLE = "only instances of the DataModel can be changed";

// Two spaces per level, so depth 3 gives six. A negative depth counts as 0, since casting it to
// std::size_t would ask for an enormous string.
std::string indent(std::int64_t depth) {
  return std::string(std::size_t(std::max<std::int64_t>(depth, 0)) * 2, ' ');
}

// Lists one line per thing, indented by depth, with a count at the end when it is not 0. Ids below
// Things::ENT are listed by the adapter if it is usable; otherwise the model's own children are
// walked. Start 0 means the top, where the adapter's lines are followed by those of the model's
// roots, both under the one TREE_MOST limit.
json tree_of(Things& t, Id start, const json& step) {
  const bool at_top = start == 0;
  json lines = json::array();
  // The VM adapter lists the game's instances itself, as far down as asked.
  if (t.look && t.look->ok() && start < Things::ENT) {
    // The default depth differs at the top: the adapter is asked for 0 levels there and for 1
    // below a given thing, while the model walk uses 1 in both cases.
    const double depth = DevSteps::number(step, 2, at_top ? 0 : 1);
    const json got = t.look->ask("look_tree", json::array({start, depth, DevSteps::TREE_MOST}));
    if (got.is_array()) {
      for (const json& e : got) {
        if (lines.size() >= DevSteps::TREE_MOST) break;
        // An entry is depth, id, two texts and a count; one that is shorter or not a list is
        // skipped. Numbers that do not read as integers count as 0, and only an id above 0 gets a
        // code.
        if (!e.is_array() || e.size() < 5) continue;
        const Id id = json_in::integer(e[1]).value_or(0);
        std::string line = indent(json_in::integer(e[0]).value_or(0)) + DevSteps::text(e, 2) + "  " +
                           DevSteps::text(e, 3) + " ";
        if (id > 0) line += t.code(id);
        const std::int64_t count = json_in::integer(e[4]).value_or(0);
        if (count != 0) line += "  " + std::to_string(count);
        lines.push_back(line);
      }
      // For a given thing the adapter's list is the whole answer, even when it is empty. A reply
      // that is not an array falls through to the model walk instead.
      if (!at_top) return lines;
    }
  }
  const double most_depth = DevSteps::number(step, 2, 1);
  std::deque<std::pair<Id, int>> left;
  if (at_top) {
    for (Id r : t.roots()) left.emplace_back(r, 0);
  } else {
    left.emplace_back(start, 0);
  }
  // A depth-first walk that uses the front of the deque as its stack. It may end at the line limit
  // with things still queued.
  while (!left.empty() && lines.size() < DevSteps::TREE_MOST) {
    const auto [id, depth] = left.front();
    left.pop_front();
    std::string line = indent(depth) + t.title(id) + "  " + t.cls(id) + " " + t.code(id);
    const std::size_t n = t.size(id);
    if (n > 0) line += "  " + std::to_string(n);
    lines.push_back(line);
    if (depth < most_depth) {
      const std::vector<Id> kids = t.kids(id);
      const std::size_t take = std::min(kids.size(), DevSteps::TREE_MOST);
      // Pushed in reverse so that the first child ends up in front: for children B and C, C goes
      // in first, then B, and B with everything below it is listed before C. The cap on take keeps
      // a huge child list from being queued for lines that could not be shown.
      for (std::size_t i = take; i-- > 0;) left.emplace_front(kids[i], depth + 1);
    }
  }
  return lines;
}

Task<json> find_step(DevHost& host, std::shared_ptr<Things> model, json step) {
  // The model parameter keeps the Things behind this reference alive while the search is awaited.
  Things& t = *model;
  std::string words;
  // All arguments form one search text, joined by blanks: "red" and 5 become "red 5".
  for (std::size_t i = 1; i < step.size(); ++i) words += (words.empty() ? "" : " ") + DevSteps::text(step, i);
  Search search(t, &host);
  auto job = search.find(words);
  const std::vector<Id> hits = co_await job;
  json first = json::array();
  for (Id id : hits) {
    if (first.size() >= DevSteps::FOUND_MOST) break;
    first.push_back({t.code(id), t.cls(id), t.title(id)});
  }
  // found is the full number of hits, while first holds at most FOUND_MOST of them.
  co_return json{{"found", hits.size()}, {"first", first}};
}

json pick_step(DevHost& host, Things& t, const json& step) {
  const auto hit =
      host.pick_at(Vec2{float(DevSteps::number(step, 1, 0)), float(DevSteps::number(step, 2, 0))});
  // Pointing at nothing is not an error; the answer is null.
  if (!hit || hit->id == 0) return json();
  return json{{"id", t.code(hit->id)},
              {"class", t.cls(hit->id)},
              {"name", t.title(hit->id)},
              {"far", DevSteps::round_to(hit->d, 2)},
              {"at",
               {DevSteps::round_to(hit->at.x, 2), DevSteps::round_to(hit->at.y, 2),
                DevSteps::round_to(hit->at.z, 2)}}};
}

// Gathers what the model knows first and asks the server for the tags last. A thing without a
// node, as with every id from Things::VM up, gets only its id, class, path and set values.
Task<json> props_step(DevHost& host, std::shared_ptr<Things> model, Id id) {
  Things& t = *model;
  json set = json::object();
  std::set<std::string> seen;
  for (const auto& [k, v] : t.props(id)) {
    set[k] = t.show(v);
    seen.insert(k);
  }
  json out{{"id", t.code(id)}, {"class", t.cls(id)}, {"path", t.path(id)}, {"set", set}};
  // n and flat refer into the model, so what is needed from them is copied into out before the
  // request is awaited.
  Tree_::N* n = id < Things::VM ? t.node(id) : nullptr;
  if (!n) co_return out;
  const Things::Flat& flat = t.class_(n->cls);
  json defaults = json::object();
  // Leaves out defaults that the thing overrides, so a property appears under set or defaults but
  // not both.
  for (const auto& [k, v] : flat.d.items())
    if (!seen.count(k)) defaults[k] = t.show(v);
  json attributes = json::object();
  if (n->a.is_object())
    for (const auto& [k, v] : n->a.items()) attributes[k] = t.show(v);
  out["defaults"] = defaults;
  out["attributes"] = attributes;
  auto job = host.ask(Things::get_request(id));
  const json reply = co_await job;
  // tags is a list when the server answered and a text with the reason when it did not; the rest
  // of the answer stands either way.
  if (!reply.value("ok", false)) {
    out["tags"] = reply.value("why", std::string("The server did not answer"));
  } else {
    json tags = json::array();
    if (const json& r = reply["r"]; r.contains("tags") && r["tags"].is_array())
      for (const json& g : r["tags"])
        if (g.is_string()) tags.push_back(g);
    out["tags"] = tags;
  }
  co_return out;
}

std::string why(const json& reply) {
  return "ERROR " + reply.value("why", std::string("The server did not answer"));
}

// "edit" and "attr": the text is read for the property's declared type (none for attributes),
// sent, and the new value answered as its value text.
Task<json> change_step(DevHost& host, std::shared_ptr<Things> model, std::string name, Id id, json step) {
  Things& t = *model;
  if (id <= 0 || id >= Things::ENT) co_return json(NOT_EDITABLE);
  const std::string key = DevSteps::text(step, 2);
  const std::string wanted = DevSteps::text(step, 3);
  const bool attribute = name == "attr";
  std::string type;
  json old;
  if (!attribute) {
    const Things::Flat& flat = t.class_(t.cls(id));
    if (flat.p.contains(key) && flat.p[key].is_string()) type = flat.p[key].get<std::string>();
    // A type declared as "T!" is given to read() as "T".
    if (!type.empty() && type.back() == '!') type.pop_back();
    old = t.prop(id, key);
  }
  json value = wanted;
  // A property without a declared type is sent as plain text. An attribute has no declared type
  // either, but still goes through read(), with an empty type.
  if (attribute || !type.empty()) {
    auto read = t.read(type, wanted, old);
    // Index 1 of the variant is the reason the text could not be read; the step then ends before
    // anything is sent.
    if (read.index() == 1) co_return json("ERROR " + std::get<1>(read));
    value = std::get<0>(read);
  }
  auto job = host.ask(attribute ? Things::att_request(id, key, value) : Things::set_request(id, key, value));
  const json reply = co_await job;
  if (!reply.value("ok", false)) co_return json(why(reply));
  // Shows the value that was sent, not one read back from the server.
  co_return json(t.show(value));
}

Task<json> tag_step(DevHost& host, Id id, json step) {
  if (id <= 0 || id >= Things::ENT) co_return json(NOT_EDITABLE);
  // Only the exact word "off" passes false; an absent argument passes true.
  auto job = host.ask(Things::tag_request(id, DevSteps::text(step, 2), DevSteps::text(step, 3) != "off"));
  const json reply = co_await job;
  if (!reply.value("ok", false)) co_return json(why(reply));
  json tags = json::array();
  if (const json& r = reply["r"]; r.contains("tags") && r["tags"].is_array())
    for (const json& g : r["tags"])
      if (g.is_string()) tags.push_back(g);
  co_return tags;
}

Task<json> delete_step(DevHost& host, Id id) {
  if (id <= 0 || id >= Things::ENT) co_return json(NOT_EDITABLE);
  auto job = host.ask(Things::del_request(id));
  const json reply = co_await job;
  if (!reply.value("ok", false)) co_return json(why(reply));
  co_return json(true);
}

Task<json> answer_now(json answer) { co_return answer; }

// The step's own task once the model is ready; immediate answers come ready.
Task<json> on_thing(DevHost& host, std::shared_ptr<Things> model, std::string name, json step) {
  Things& t = *model;
  // This case, "find" and "pick" come before resolve(), because their arguments name no thing: no
  // start at all, search words, or a point on the screen.
  if (name == "tree" && (step.size() < 2 || step[1].is_null() || step[1] == ""))
    return answer_now(tree_of(t, 0, step));
  if (name == "find") return find_step(host, std::move(model), std::move(step));
  if (name == "pick") return answer_now(pick_step(host, t, step));
  const Id id = step.size() > 1 ? t.resolve(step[1]) : 0;
  if (!t.exists(id)) return answer_now(json("nothing called " + DevSteps::text(step, 1)));
  if (name == "tree") return answer_now(tree_of(t, id, step));
  // Answers the numeric id, whereas "find", "pick" and "props" answer the code.
  if (name == "select") {
    host.open("explorer");
    host.select(id);
    return answer_now(json(id));
  }
  if (name == "focus") {
    host.focus(id);
    return answer_now(json(true));
  }
  if (name == "props") return props_step(host, std::move(model), id);
  if (name == "edit" || name == "attr") return change_step(host, std::move(model), name, id, std::move(step));
  if (name == "tag") return tag_step(host, id, std::move(step));
  // Whatever name is left ends here as a delete request, so a new inspection step needs its own
  // branch above.
  return delete_step(host, id);
}

}  // namespace

Task<Things*> DevSteps::has_things(DevHost& host) {
  Things* t = host.inspect();
  SceneTree* tree = host.tree();
  if (!t || !tree) co_return nullptr;
  // The limit runs on the tree's own clock: with wait_most_s at 20 and a start time of 100, the
  // wait gives up once the time is past 120.
  const double until = tree->time() + wait_most_s;
  // The model is shared with its loading; a new grant drops it, which ends the wait too.
  std::weak_ptr<Things> model = host.things;
  while (!t->ready) {
    if (!host.tree() || host.tree()->time() > until) co_return nullptr;
    if (!co_await frame(host)) co_return nullptr;
    // Checked last in the loop, so that t->ready is read again only after the same model was found
    // alive. The weak pointer does not itself keep a dropped model in existence.
    auto held = model.lock();
    if (!held || held.get() != t) co_return nullptr;
  }
  co_return t;
}

// Does nothing when the host yields no Explorer.
void DevSteps::explorer_search(DevHost& host, const std::string& text) {
  if (auto* x = dynamic_cast<Explorer*>(host.make("explorer"))) x->searched(text);
}

Task<json> DevSteps::inspect_step(DevHost& host, std::string name, json step) {
  auto ready = has_things(host);
  Things* t = co_await ready;
  // Held for the whole step: a new grant may drop the host's model while a request waits.
  std::shared_ptr<Things> model = host.things;
  // Only the model held here is kept alive, so the awaited pointer must be that same one. No model
  // at all and a model replaced in between get the same answer as a slow one.
  if (!t || model.get() != t) co_return json(std::string(SLOW));
  auto job = on_thing(host, std::move(model), std::move(name), std::move(step));
  json r = co_await job;
  co_return r;
}

}  // namespace kiv

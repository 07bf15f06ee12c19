// What passes between the host and the scripts: server messages in, the flush record out (ops,
// moves, GUI and sound ops, remote events), the backlog that spreads big op batches over frames,
// and the host acts the scripts raise during their calls.
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

#include "assets.h"
#include "core/settings.h"
#include "core/bubbles.h"
#include "core/chat.h"
#include "core/hints.h"
#include "core/ui.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "place/place.h"
#include "place/game_vm_far.h"
#include "place/gui.h"
#include "place/prompts.h"
#include "place/shop.h"
#include "place/sounds.h"
#include "place/vm_query.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "scene/bodies.h"
#include "scene/effects.h"
#include "scene/tree_.h"
#include "wire.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {

using json = nlohmann::json;

namespace {

const json& at(const json& a, std::size_t i) {
  static const json none;
  return a.is_array() && i < a.size() ? a[i] : none;
}

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string text_at(const json& a, std::size_t i) { return text_of(at(a, i)); }

const json& field(const json& m, const char* key) {
  static const json none;
  if (!m.is_object()) return none;
  auto it = m.find(key);
  return it == m.end() ? none : *it;
}

// A move's CFrame: a decoded rigid transform, or a tagged "cf" value of 12 finite numbers.
std::optional<Transform3D> pose_of(const json& v) {
  if (Tree_::is_xf(v)) return Tree_::cf(v);
  if (!v.is_array() || v.size() < 13 || v[0] != "cf") return std::nullopt;
  for (std::size_t i = 1; i <= 12; ++i)
    if (!v[i].is_number() || !std::isfinite(v[i].get<double>())) return std::nullopt;
  return Tree_::cf(v);
}

// A wire frame of the scripts for a kind: at least 3 bytes, "D", and the kind's call index.
bool frame_for(const json& v, std::string_view kind) {
  if (!v.is_binary()) return false;
  const auto& b = v.get_binary();
  return Wire::valid(std::span<const std::uint8_t>(b.data(), b.size())) && Wire::kind_of(b[1]) == kind;
}

}  // namespace

// ---- Freeing ----

void GameVm::drop(json& value, int depth) {
  if (depth < DROP_DEPTH) {
    if (value.is_array()) {
      auto& items = value.get_ref<json::array_t&>();
      for (json& v : items)
        if (v.is_structured()) drop(v, depth + 1);
      items.clear();
    } else if (value.is_object()) {
      auto& fields = value.get_ref<json::object_t&>();
      for (auto& [k, v] : fields)
        if (v.is_structured()) drop(v, depth + 1);
      fields.clear();
    }
  }
  value = nullptr;
}

// ---- Server messages ----

void GameVm::hear(const json& message) {
  if (!why.empty() || shut_) return;
  std::string kind = text_of(field(message, "t"));
  bool placing = kind == "place" || kind == "now";
  if (placing && mode != "core") {
    failed_place(place_error(this));
    return;
  }
  if (!vm) {
    begin();
    if (!vm) {
      if (placing) failed_place(FAILED_START);
      return;
    }
  }
  const json& bin = field(message, "bin");
  std::string call = text_of(field(message, "call"));
  if (bin.is_binary() && kind != "dm") {
    news.push_back(json::array({"@bin", call, bin}));
    return;
  }
  if (placing) {
    if (!baked) {
      baked = add<Place>();
      baked->setup(this, main_);
      if (main_ && main_->ui) main_->ui->no_garage();
    }
    baked->hear(message);
    return;
  }
  if (kind == "dm") {
    const json& ops = field(message, "ops");
    // A streamed place's instances come from its pieces through the scripts' own ops.
    if (!baked) taken(ops.is_array() ? ops : json::array());
    if (bin.is_binary())
      news.push_back(json::array({"@bin", "apply", bin}));
    else
      news.push_back(json::array({"apply", ops.is_array() ? ops : json::array()}));
    if (!first_dm_) {
      first_dm_ = true;
      on = true;
      news.push_back(json::array({"start"}));
      if (baked) baked->took["ready"] = now_us() / 1000 - baked->begun;
      if (main_ && !main_->here) keys.push_back(json::array({"focus", false}));
    }
  } else if (kind == "own" || kind == "as") {
    if (Bodies::it) Bodies::it->hear(message);
  } else if (kind == "rm") {
    news.push_back(json::array({"remote", 0, field(message, "id"), field(message, "a")}));
  } else if (kind == "rf") {
    news.push_back(
        json::array({"invoke", 0, field(message, "id"), field(message, "n"), field(message, "a")}));
  } else if (kind == "rr") {
    news.push_back(
        json::array({"returned", 0, field(message, "n"), field(message, "ok"), field(message, "a")}));
  } else if (kind == "an") {
    news.push_back(json::array({"tracks", field(message, "a")}));
  }
}

void GameVm::hear_far(const json& message) {
  if (!why.empty() || shut_) return;
  if (auto* far = dynamic_cast<Far*>(vm.get())) far->hear(message);
}

// ---- The flush ----

void GameVm::send_events(const json& record) {
  // Always "an", then "rm", "rf", "rr", whatever order the scripts fired them in.
  const json& an = field(record, "an");
  const bool up = Wire::up;
  // Malformed rows are counted and told once per flush, however many there are.
  std::map<std::string, int, std::less<>> bad_rows;
  auto bad = [&](std::string_view kind) { ++bad_rows[std::string(kind)]; };
  auto send_bin = [&](std::string_view kind, const json& frame) {
    if (!frame_for(frame, kind)) return bad(kind);
    std::span<const std::uint8_t> bytes(frame.get_binary().data(), frame.get_binary().size());
    if (to_server_bin)
      to_server_bin(kind, bytes);
    else if (main_)
      main_->say_bin(kind, bytes);
  };
  if (!an.is_null() && !(an.is_array() && an.empty()) && !(an.is_object() && an.empty())) {
    if (up)
      send_bin("an", an);
    else
      say({{"t", "an"}, {"a", an}});
  }
  for (const char* kind : {"rm", "rf", "rr"}) {
    const json& rows = field(record, kind);
    if (!rows.is_array()) continue;
    for (const json& row : rows) {
      if (up) {
        send_bin(kind, row);
        continue;
      }
      std::string k = kind;
      if (k == "rm" && row.is_array() && row.size() >= 3 && Tree_::id_of(row[1]) && row[2].is_array())
        say({{"t", "rm"}, {"id", row[1]}, {"a", row[2]}});
      else if (k == "rf" && row.is_array() && row.size() >= 4 && Tree_::id_of(row[1]) &&
               row[2].is_number_integer() && row[3].is_array())
        say({{"t", "rf"}, {"id", row[1]}, {"n", row[2]}, {"a", row[3]}});
      else if (k == "rr" && row.is_array() && row.size() >= 4 && row[1].is_number_integer() &&
               row[2].is_boolean() && row[3].is_array())
        say({{"t", "rr"}, {"n", row[1]}, {"ok", row[2]}, {"a", row[3]}});
      else
        bad(k);
    }
  }
  for (auto& [kind, n] : bad_rows)
    log::warning("VM " + std::to_string(n) + " malformed \"" + kind + "\" of the scripts not sent");
}

void GameVm::apply_ops(const json& ops, bool server) {
  if (Tree_* dm = tree()) dm->apply(ops, server);
}

void GameVm::give(json record) {
  if (!record.is_object()) return;
  send_events(record);
  json ops = json::array();
  if (auto it = record.find("ops"); it != record.end()) {
    if (it->is_array()) ops = std::move(*it);
    record.erase(it);
  }
  bool hurry = loading ? loading() : Assets::hurry;
  if (lag_.empty() && (hurry || ops.size() < std::size_t(LONG))) {
    apply_ops(ops, false);
    taken(ops);
    move(field(record, "moves"));
    if (record.contains("still")) still(record["still"]);
    rest(field(record, "gui"));
    drop(ops);
    drop(record);
    return;
  }
  // The ops wait; the moves apply at once (and are remembered until the backlog empties), the
  // GUI ops wait with the ops.
  json moves = record.contains("moves") ? std::move(record["moves"]) : json();
  json stills = record.contains("still") ? std::move(record["still"]) : json();
  record.erase("moves");
  record.erase("still");
  late(std::move(ops), false, std::move(record));
  move(moves);
  if (!stills.is_null()) still(stills);
  drop(moves);
  drop(stills);
}

void GameVm::late(json ops, bool server, json record) {
  if (Tree_* dm = tree()) dm->people_of(ops);
  Late e;
  e.ops = ops.is_array() ? std::move(ops) : json::array();
  e.server = server;
  e.record = std::move(record);
  lag_.push_back(std::move(e));
}

void GameVm::catch_up() {
  if (lag_.empty()) return;
  double deadline = now_us() + slice_us(lag_.size());
  bool hurry = loading ? loading() : Assets::hurry;
  while (!lag_.empty() && (hurry || now_us() < deadline)) {
    Late& e = lag_.front();
    if (e.next < e.ops.size()) {
      std::size_t end = std::min(e.ops.size(), e.next + STEP);
      if (Tree_* dm = tree()) dm->apply(e.ops, e.next, end, e.server);
      e.next = end;
      continue;
    }
    if (!e.server) {  // the scripts' entries carry their flush record
      taken(e.ops);
      rest(field(e.record, "gui"));
    }
    drop(e.ops);
    drop(e.record);
    lag_.pop_front();
  }
  if (lag_.empty()) settled();
}

void GameVm::settled() {
  if (Bodies::it) Bodies::it->settle();
  if (missed_order_.empty()) return;
  json list = json::array();
  for (std::int64_t id : missed_order_) {
    list.push_back(id);
    list.push_back(Tree_::xf(missed_[id]));
  }
  missed_.clear();
  missed_order_.clear();
  move(list);
}

void GameVm::move(const json& list) {
  if (!list.is_array()) return;
  Tree_* dm = tree();
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    auto id = Tree_::id_of(list[i]);
    auto pose = pose_of(list[i + 1]);
    if (!id || !pose) continue;
    if (!lag_.empty()) {
      if (!missed_.count(*id)) missed_order_.push_back(*id);
      missed_[*id] = *pose;
    }
    Tree_::N* n = dm ? dm->get(*id) : nullptr;
    if (!n) continue;
    if (Bodies::it && Bodies::it->at.count(*id)) continue;  // the client physics carries it
    n->p["CFrame"] = Tree_::xf(*pose);
    if (dm->folk.count(*id)) {
      n->to = *pose;  // a character part only gets a new interpolation target
      continue;
    }
    // Drawn parts snap to it; a Camera hears that its "CFrame" changed.
    dm->change(*n, "CFrame");
  }
}

void GameVm::still(const json& list) {
  // Parts leave the client physics first; then they move.
  if (Bodies::it && list.is_array())
    for (std::size_t i = 0; i + 1 < list.size(); i += 2)
      if (auto id = Tree_::id_of(list[i])) Bodies::it->forget(*id);
  move(list);
}

void GameVm::taken(const json& ops) {
  if (gui) {
    gui->take(ops);
    if (Tree_* dm = tree()) gui->drain(dm->lost, [dm](std::int64_t id) { return dm->get(id) != nullptr; });
  }
  home(ops);
}

void GameVm::home(const json& ops) {
  if (!ops.is_array()) return;
  Tree_* dm = tree();
  for (const json& op : ops) {
    if (text_at(op, 0) != "new") continue;
    auto id = Tree_::id_of(at(op, 1));
    if (!id) continue;
    std::string cls = text_at(op, 2);
    if (cls == "Workspace")
      space = *id;
    else if (cls == "Camera" && (camera == 0 || !dm || !dm->get(camera)))
      camera = *id;
  }
}

namespace {

// The scripts' particle ops: ["emit", id, count], ["wind", x, y, z], ["wipe", id].
void particle_op(Tree_* t, const json& op) {
  std::string name = op.is_array() && !op.empty() && op[0].is_string() ? op[0].get<std::string>() : "";
  auto number = [&](std::size_t i, double d) {
    return op.is_array() && i < op.size() && op[i].is_number() ? op[i].get<double>() : d;
  };
  if (name == "wind") {
    Effects::wind({float(number(1, 0)), float(number(2, 0)), float(number(3, 0))});
    return;
  }
  std::optional<Tree_::Id> id = op.is_array() && op.size() > 1 ? Tree_::id_of(op[1]) : std::nullopt;
  if (!t || !id) return;
  if (name == "emit") t->burst(*id, number(2, 1));
  if (name == "wipe") t->wipe(*id);
}

}  // namespace

void GameVm::rest(const json& list) {
  if (!list.is_array() || list.empty()) return;
  // "hide", "show" and "del" act only while a streamed place exists; the sound ops go to their
  // owner once it exists.
  World* world = main_ ? main_->world : nullptr;
  for (const json& op : list) {
    std::string name = text_at(op, 0);
    if (baked && (name == "hide" || name == "show") && at(op, 1).is_number_integer()) {
      const std::int64_t row = op[1].get<std::int64_t>();
      if (row >= 0 && row <= std::numeric_limits<int>::max()) {
        if (name == "hide") {
          // A row whose live copy is parked stays drawn until that copy is built.
          Tree_* dm = tree();
          if (world && !(dm && dm->park_rows.count(row))) world->hide_row(int(row));
          if (Bodies::it && vm) vm->hide(int(row));
        } else if (world) {
          world->show_row(int(row));
        }
      }
    } else if (baked && name == "del" && Tree_::id_of(at(op, 1))) {
      if (Tree_* dm = tree()) dm->apply(json::array({json::array({"del", op[1]})}), false);
    } else if (name == "emit" || name == "wind" || name == "wipe")
      particle_op(tree(), op);
    else if (name == "snd" || name == "sndset" || name == "sndat" || name == "sndbus" || name == "sndear" ||
             name == "fx") {
      if (sounds) sounds->hear(op);
    }
  }
  if (gui) gui->lay(list);
}

// ---- Callbacks and acts ----

json GameVm::look(std::string_view kind, const json& args) const {
  SceneLook scene;
  scene.tree = tree();
  scene.space = space;
  if (main_ && main_->world) {
    if (main_->world->batches) scene.physics = &main_->world->batches->physics();
    if (main_->world->head && main_->world->head->is_object()) scene.ground = field(*main_->world->head, "ground");
  }
  if (!scene.physics) scene.physics = lone_physics;
  return scene.look(kind, args);
}

json GameVm::outside(std::string_view what, const json& args) {
  if (what == "query") {
    if (!at(args, 0).is_string()) return nullptr;
    return look(text_at(args, 0), at(args, 1));
  }
  if (what == "log") {
    if (at(args, 0).is_string() && at(args, 1).is_string())
      log_(text_at(args, 0), text_at(args, 1), text_at(args, 2));
    return nullptr;
  }
  if (what == "act") {
    if (!at(args, 0).is_string()) return nullptr;
    json rest = json::array();
    for (std::size_t i = 1; i < args.size(); ++i) rest.push_back(args[i]);
    act(text_at(args, 0), rest);
  }
  return nullptr;
}

void GameVm::act(std::string_view name, const json& args) {
  UI* ui = main_ ? main_->ui : nullptr;
  const json& a0 = at(args, 0);
  if (name == "notify") {
    notify(a0);
  } else if (name == "camera") {
    leads = a0.is_boolean() && a0.get<bool>();
    if (main_) main_->mouse();
  } else if (name == "mouse") {
    if (a0.is_string()) behaviour = a0.get<std::string>();
    const json& picture = at(args, 1);
    pointer(picture.is_string() ? picture.get<std::string>() : std::string(), !(at(args, 2) == json(false)));
    if (main_) main_->mouse();
  } else if (name == "sits") {
    sit(args);
  } else if (name == "walk") {
    walk(args);
  } else if (name == "equip") {
    if (!Tree_::id_of(a0)) return;
    json m = {{"t", "equip"}, {"id", a0}};
    if (args.size() > 1) m["parent"] = args[1];
    say(m);
  } else if (name == "activate") {
    if (Tree_::id_of(a0)) say({{"t", "act"}, {"id", a0}, {"on", at(args, 1)}});
  } else if (name == "chatter") {
    chats = true;
  } else if (name == "chat") {
    if (ui && a0.is_string() && at(args, 1).is_string())
      ui->rich(a0.get<std::string>(), args[1].get<std::string>(), at(args, 2));
  } else if (name == "reset") {
    say({{"t", "reset"}});
  } else if (name == "unseat") {
    say({{"t", "leave"}});
  } else if (name == "pedals") {
    if (at(args, 0).is_number() && at(args, 1).is_number()) say({{"t", "pedals"}, {"v", {args[0], args[1]}}});
  } else if (name == "leave") {
    std::string text = text_at(args, 0);
    if (ui) ui->error(text.empty() ? "You left the game" : text, true);
  } else if (name == "animation") {
    // The id names a server file: only a short run of letters, digits, "_" and "-" may, so the
    // scripts cannot point the request anywhere else.
    std::string id = a0.is_number_integer() ? std::to_string(a0.get<long long>()) : text_of(a0);
    bool plain = !id.empty() && id.size() <= 64;
    for (char c : id) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    if (plain)
      spawn(clip(id), this);
    else
      log::warning("VM the scripts asked for an animation by a malformed id");
  } else if (name == "prompt") {
    // [id, down]: the scripts press or release an offered prompt.
    if (main_ && main_->prompts && Tree_::id_of(a0) && at(args, 1).is_boolean())
      main_->prompts->held(*Tree_::id_of(a0), args[1].get<bool>());
  } else if (name == "shop") {
    if (!a0.is_object()) return;
    if (!shop()) {
      // In the HUD, over the game; a host without an interface (tests) holds it itself.
      Node* parent = ui && ui->hud ? static_cast<Node*>(ui->hud) : static_cast<Node*>(this);
      offer = parent->add<Purchase>();
      offer->setup(this);
      offer_life_ = offer->lifetime();
    }
    offer->hear(a0);
  } else if (name == "textbox") {
    const json& id = a0;
    write(id.is_number_integer() ? id.get<std::int64_t>() : 0, at(args, 1));
  } else if (name == "chathints") {
    // The game's chat commands for the input bar's hints; anything but an array empties them.
    if (ui && ui->chat_window && ui->chat_window->hints) ui->chat_window->hints->know(Hints::from_json(a0));
  } else if (name == "bubble") {
    // [speaker, text, configuration]: a whole-number speaker key, the configuration only when it
    // is a dictionary.
    const json& a1 = at(args, 1);
    if (ui && ui->bubbles && a1.is_string()) {
      std::optional<long long> key;
      if (a0.is_number_integer())
        key = a0.get<long long>();
      else if (a0.is_number_float() && std::isfinite(a0.get<double>()) && std::abs(a0.get<double>()) < 9e15 &&
               a0.get<double>() == std::floor(a0.get<double>()))
        key = static_cast<long long>(a0.get<double>());
      const json& a2 = at(args, 2);
      if (key) ui->bubbles->say(*key, a1.get<std::string>(), a2.is_object() ? a2 : json::object());
    }
  } else if (name == "sound") {
    if (sounds) sounds->ask(a0);
  } else if (name == "defaultSounds") {
    if (sounds) sounds->defaults = a0.is_boolean() ? a0.get<bool>() : (a0.is_number() && a0.get<double>() != 0);
  } else if (name == "coregui") {
    // [type, on]: a built-in interface part shown or hidden; anything but a yes or no is ignored.
    if (ui && at(args, 1).is_boolean()) ui->set_core_gui_enabled(a0, args[1].get<bool>());
  } else if (name == "core") {
    // [name, value]: the place's setting of a built-in part; null when no value came.
    if (ui && a0.is_string()) ui->set_core(a0.get<std::string>(), args.size() > 1 ? args[1] : json());
  } else if (name == "chatlook") {
    if (ui && ui->chat_window) ui->chat_window->look(a0);
  }
  // Acts of other names are ignored.
}

json GameVm::notice(const json& record) {
  json n = {{"Title", field(record, "title")},
            {"Text", field(record, "text")},
            {"Duration", field(record, "time")},
            {"Icon", field(record, "icon")}};
  const json& buttons = field(record, "buttons");
  if (buttons.is_array())
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i].is_string() && !buttons[i].get<std::string>().empty())
        n["Button" + std::to_string(i + 1)] = buttons[i];
  return n;
}

void GameVm::notify(const json& record) {
  if (!record.is_object()) return;
  json n = notice(record);
  if (!main_ || !main_->ui) return;
  const json& back = field(record, "back");
  if (back.is_null()) {
    main_->ui->notify(n);
    return;
  }
  // A picked button tells the scripts which one, under the key they gave; the place hears
  // nothing when the card runs out of time, or once this host is gone.
  main_->ui->notify(
      n, [this, key = back](const std::string& choice) { news.push_back(json::array({"core", key, choice})); },
      lifetime());
}

Task<void> GameVm::clip(std::string id) {
  // The native VM reads the packed form; the remote one and old servers get the JSON.
  if (mode == "core") {
    std::string packed = co_await Assets::file("/anim2/" + id);
    if (packed.size() >= 8 && packed.compare(0, 4, "KIA2") == 0) {
      news.push_back(json::array(
          {"animation", id, nullptr, json::binary(std::vector<std::uint8_t>(packed.begin(), packed.end()))}));
      co_return;
    }
  }
  std::string text = co_await Assets::file("/anim/" + id);
  auto value = text.empty() ? std::nullopt : json_in::parse(text);
  news.push_back(json::array({"animation", id, value ? std::move(*value) : json()}));
}

void GameVm::put(const EntityState& s, bool soft) {
  if (!on) return;
  news.push_back(json::array({"put", s.v[0], s.v[1], s.v[2], s.v[13], soft, ++puts}));
}

// ---- Script walking ----

std::optional<Transform3D> GameVm::pose(const json& cf) {
  if (!cf.is_array() || cf.size() != 12) return std::nullopt;
  double n[12];
  for (std::size_t i = 0; i < 12; ++i) {
    if (!cf[i].is_number()) return std::nullopt;
    n[i] = cf[i].get<double>();
    if (!std::isfinite(n[i]) || std::fabs(n[i]) > 1e7) return std::nullopt;
  }
  Transform3D t;
  t.origin = {float(n[0]), float(n[1]), float(n[2])};
  for (int r = 0; r < 3; ++r) t.basis.rows[r] = {float(n[3 + 3 * r]), float(n[4 + 3 * r]), float(n[5 + 3 * r])};
  t.basis = orthonormal(t.basis);
  return t;
}

int GameVm::gait(std::string_view state) {
  if (state == "Running" || state == "RunningNoPhysics" || state == "Landed" || state == "GettingUp") return 1;
  if (state == "Swimming") return 2;
  if (state == "Climbing") return 3;
  if (state == "Seated") return 4;
  return 0;
}

bool GameVm::walks() const { return walked_any && now_us() / 1000 - step_at < WALK_FOR_MS; }

bool GameVm::walk(const json& args) {
  const json& n = at(args, 3);
  std::int64_t answers = puts;
  if (!n.is_null()) {
    if (!n.is_number() || !std::isfinite(n.get<double>())) return false;
    answers = std::int64_t(n.get<double>());
  }
  if (answers < puts) return false;  // worked out before the latest placement
  auto t = pose(at(args, 0));
  const json& v = at(args, 1);
  if (!t || !v.is_array() || v.size() != 3) return false;
  double vel[3];
  for (std::size_t i = 0; i < 3; ++i) {
    if (!v[i].is_number() || !std::isfinite(v[i].get<double>())) return false;
    vel[i] = v[i].get<double>();
  }
  std::optional<Walker> own;
  if (walker) {
    own = walker();
  } else if (main_) {
    EntPtr me = main_->me();
    if (me && me->on == 0 && me->seat == 0) own = Walker{me->id, me->ver};
  }
  if (!own) return false;
  walked_put = answers;
  const Quat q = t->basis.to_quat();
  const double yaw = std::atan2(t->basis.rows[0].z, t->basis.rows[2].z);
  EntityState st;
  st.v = {t->origin.x, t->origin.y, t->origin.z, q.x, q.y, q.z, q.w, vel[0], vel[1], vel[2], 0, 0, 0, yaw,
          main_ ? main_->rig.pitch : 0.0, double(gait(text_at(args, 2))), 0};
  walked = st;
  walked_any = true;
  step_at = now_us() / 1000;
  if (main_ && main_->bridged()) say({{"t", "walk"}, {"id", own->id}, {"ver", own->ver}, {"st", walked.to_json()}});
  // The client physics meets the walking character as a body of its own.
  if (Bodies::it && main_) Bodies::it->walk(main_->you, *t, vel);
  return true;
}

void GameVm::sit(const json& args) {
  const auto user = Tree_::id_of(at(args, 0));
  auto t = pose(at(args, 1));
  if (!user || !t) return;
  const std::string key = std::to_string(*user);
  // One entry per user; a flood of new users cannot grow the map without bound.
  if (!sits.contains(key) && sits.size() >= MOST_SITS) return;
  sits[key] = args[1];
}

void GameVm::person(int id, long long uid, const Transform3D& t, const EntityState& s) {
  if (!on) return;
  // The client physics meets other players' bodies where they are drawn.
  if (Bodies::it) Bodies::it->walk(id, t, &s.v[7]);
  const Basis& b = t.basis;
  const char* state = s.v[15] == 0 ? "Freefall" : s.v[15] == 2 ? "Swimming" : "Running";
  news.push_back(json::array({"move", uid, t.origin.x, t.origin.y, t.origin.z, b.rows[0].x, b.rows[0].y,
                              b.rows[0].z, b.rows[1].x, b.rows[1].y, b.rows[1].z, b.rows[2].x, b.rows[2].y,
                              b.rows[2].z, s.v[7], s.v[8], s.v[9], state}));
}

}  // namespace kiv

#include "place/game_vm.h"
#include "place/shop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "assets.h"
#include "core/insets.h"
#include "core/ui.h"
#include "dev/dev_host.h"
#include "dev/profile_zone.h"
#include "main_node.h"
#include "pad.h"
#include "phone.h"
#include "place/game_vm_far.h"
#include "place/gui.h"
#include "place/place.h"
#include "place/sounds.h"
#include "place/vm_library.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/layer.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "scene/bodies.h"
#include "scene/tree_.h"
#include "world/batches.h"
#include "world/view.h"
#include "world/world.h"
#include "core/settings.h"
#include "platform/physics.h"
#include "wire.h"

namespace kiv {

namespace {

// An integer from the environment, or the default when unset or not a whole number.
std::int64_t env_int(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  return end && *end == 0 ? n : fallback;
}

std::int64_t machine_mib() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  return std::int64_t(pages) * std::int64_t(size) / (std::int64_t{1} << 20);
}

constexpr std::int64_t MIB = std::int64_t{1} << 20;

}  // namespace

GameVm::~GameVm() {
  // The purchase overlay lives in the HUD, which may outlive the host.
  if (Purchase* p = shop(); p && p->parent() != this) p->queue_free();
}

GameVm* GameVm::open(Main* main, std::string_view mode) {
  if (mode.empty() || mode == "off") return nullptr;
  auto* host = main->add<GameVm>();
  host->main_ = main;
  host->mode = std::string(mode);
  // Before the scripts boot, so that their first sounds have a player.
  host->sounds = host->add<Sounds>();
  host->sounds->vm = host;
  // The place's GUIs draw on their own layer beneath the application's interface (the interface
  // root draws the layers below it).
  Node* owner = main->ui ? static_cast<Node*>(main->ui) : static_cast<Node*>(main);
  auto* level = owner->add<Layer>(0, "PlaceGui");
  host->gui = level->add<Gui>();
  host->gui->fetch = [gui = host->gui](const std::string& name, std::function<void(std::string)> done) {
    spawn([](std::string n, std::function<void(std::string)> cb) -> Task<void> {
      cb(co_await Assets::raw(n));
    }(name, std::move(done)), gui);
  };
  host->gui->fetch_at = [gui = host->gui](const std::string& name, double distance,
                                         std::function<void(std::string)> done) {
    auto ticket = std::make_shared<Ask>(std::isfinite(distance) && distance > 0 ? distance : Ask::HERE);
    spawn([](std::string n, AskPtr t, std::function<void(std::string)> cb) -> Task<void> {
      cb(co_await Assets::raw(n, t));
    }(name, std::move(ticket), std::move(done)), gui);
  };
  host->gui->eye = []() -> std::optional<Camera> {
    RenderServer* rs = Engine::render();
    const Camera* c = rs ? rs->viewport_camera(rs->main_viewport()) : nullptr;
    return c ? std::optional<Camera>(*c) : std::nullopt;
  };
  host->gui->window = [] { return Insets::size; };
  host->gui->where = [host](std::int64_t id) -> std::optional<Vec3> {
    Tree_* dm = host->tree();
    Tree_::N* n = dm ? dm->get(id) : nullptr;
    if (!n) return std::nullopt;
    auto at = dm->part_global(*n);
    return at ? std::optional<Vec3>(at->origin) : std::nullopt;
  };
  host->gui->render = Engine::render();
  host->gui->open_view = [host](std::int64_t id, bool make) -> ViewLink* {
    Tree_* dm = host->tree();
    if (!dm) return nullptr;
    if (auto v = dm->views.find(id); v != dm->views.end()) return v->second;
    return make ? dm->open(id) : nullptr;
  };
  host->gui->level = [] { return Settings::level_index(Settings::text("quality")); };
  host->gui->phone = Phone::here();
  host->gui->meter = [](double us) {
    if (DevHost::perf_on) DevHost::perf_add("ui", us);
  };
  host->gui->view_scale = [] {
    RenderServer* rs = Engine::render();
    return rs ? rs->viewport_render_scale(rs->main_viewport()) : 1.0f;
  };
  host->gui->mount = [host](std::int64_t id) {
    Board::Mount m;
    Tree_* dm = host->tree();
    Tree_::N* n = dm ? dm->get(id) : nullptr;
    if (!n) return m;
    if (n->cls == "Attachment") {
      // An attachment hangs at its CFrame in its part.
      m.attachment = true;
      Tree_::N* part = dm->get(n->parent);
      auto at = part ? dm->part_global(*part) : std::nullopt;
      if (at) m.at = *at * Tree_::cf(Tree_::prop(*n, "CFrame"));
      return m;
    }
    m.at = dm->part_global(*n);
    m.size = Tree_::v3(Tree_::prop(*n, "Size"));
    return m;
  };
  host->gui->see_through = [host](std::int64_t id) {
    Tree_* dm = host->tree();
    Tree_::N* n = dm ? dm->get(id) : nullptr;
    if (!n) return false;  // an instance the tree does not hold blocks
    const auto& t = Tree_::prop(*n, "Transparency");
    return t.is_number() && t.get<double>() >= 0.99;
  };
  host->gui->ray = [host](Vec3 a, Vec3 b, const std::vector<std::int64_t>& skip) -> std::optional<Board::Hit> {
    Main* m = host->main();
    if (Bodies::answers) {
      // The native physics leaves out no instances of ours: a see-through hit is passed by
      // starting again just beyond it.
      Vec3 dir = b - a;
      float length = dir.length();
      if (!(length > 0)) return std::nullopt;
      Vec3 unit = dir / length;
      double walked = 0;
      for (int i = 0; i <= int(skip.size()); ++i) {
        std::vector<double> hit = Bodies::ray(a + unit * float(walked), b);
        if (hit.size() < 2) return std::nullopt;
        double d = walked + hit[0];
        auto id = std::int64_t(hit[1]);
        if (std::find(skip.begin(), skip.end(), id) == skip.end()) return Board::Hit{d, id};
        walked = d + 0.01;
        if (walked >= length) return std::nullopt;
      }
      return std::nullopt;
    }
    if (!m || !m->world || !m->world->batches) return std::nullopt;
    Physics& space = m->world->batches->physics();
    std::vector<ShapeId> past;
    for (int i = 0; i < 8; ++i) {
      auto hit = space.ray(a, b, PHYSICS_DEFAULT_LAYER, past);
      if (!hit) return std::nullopt;
      std::int64_t id = hit->named ? hit->tag : 0;
      if (id == 0 || std::find(skip.begin(), skip.end(), id) == skip.end()) return Board::Hit{hit->distance, id};
      past.push_back(hit->shape);  // a part of several shapes: each is passed in turn
    }
    return std::nullopt;
  };
  host->hook();
  if (host->mode == "core" && !vm_ready()) {
    // No script runtime is built with this program; DEVELOPERS.md says where a library goes.
    host->why = "The library for client scripts is missing on this computer (DEVELOPERS.md)";
    log::warning("VM " + host->why);
  }
  return host;
}

bool GameVm::vm_ready() {
  if (KivVm::available()) return true;
  std::string lib = library();
  if (lib.empty()) return false;
  std::string error;
  if (VmLibrary::load(Files::user_dir(), "Linux", lib, error)) return true;
  log::warning("VM the script library " + lib + " was not loaded: " + error);
  return false;
}

std::string GameVm::library() { return VmLibrary::find(VmLibrary::here()); }

nlohmann::json GameVm::texts() { return VmLibrary::texts(VmLibrary::here()); }

std::string GameVm::place_error(const GameVm* host) {
  if (host && host->mode == "core") return host->why;
  return "This map needs the built-in script engine. Start Kiv with --vm core or leave out --vm.";
}

std::int64_t GameVm::default_room(std::int64_t physical_mib) {
  return std::clamp<std::int64_t>(physical_mib / 4, 1024, 2048);
}

double GameVm::slice_us(std::size_t entries) {
  if (entries == 0) return 0;
  return std::min(3000.0, 1200.0 + 400.0 * double(entries - 1));
}

double GameVm::now_us() const {
  if (clock_us) return clock_us();
  using namespace std::chrono;
  return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

void GameVm::say(const json& message) {
  if (to_server)
    to_server(message);
  else if (main_)
    main_->say(message);
}

Tree_* GameVm::tree() const { return main_ ? main_->dm : lone; }

void GameVm::begin() {
  if (vm || shut_ || !why.empty()) return;
  boot();
}

void GameVm::boot() {
  double t0 = now_us();
  if (mode == "core") {
    vm = KivVm::make();
    if (!vm) {
      why = KivVm::absent_reason();
      log::warning("VM " + why);
      return;
    }
  } else {
    vm = std::make_unique<Far>(*this, [this](const json& m) { say(m); });
  }

  json options = json::object();
  // A touch device is one with the touch controls; the display's touch screen counts for "touch".
  const bool touch_device = main_ && main_->pad;
  const Input& input = Engine::input();
  options["devices"] = {{"keyboard", !touch_device},
                        {"mouse", !touch_device},
                        {"touch", touch_device || input.touch_screen()},
                        {"gamepad", input.pads() > 0}};
  if (main_ && main_->phys && main_->placed && mode == "core" && (main_->bridged() || Phone::walks(*main_)) &&
      main_->opt["walk"] != "sim")
    options["walk"] = "host";
  if (main_ && main_->at.is_object())
    for (auto& [k, val] : main_->at.items())
      if (!options.contains(k)) options[k] = val;

  long long uid = main_ ? main_->uid() : 0;
  json start = mode == "core" ? texts() : json::object();
  KivVm::Outside cb = [this](std::string_view what, const json& args) { return outside(what, args); };
  // The developer automation's start text is empty in this build.
  if (!vm->boot("client", uid, options, start, std::move(cb), "")) {
    why = vm->mistake();
    log::error("client scripts: " + why);
    vm.reset();
    return;
  }

  if (mode == "core") {
    std::int64_t phys = physical_mib ? physical_mib() : machine_mib();
    room = env_int("KIV_VM_MB", default_room(phys));
    if (room <= 0) room = default_room(phys);  // a limit of none or less would stop nothing
    vm->limits(0, 0, room);
    if (vm->can(KivVm::TYPED)) vm->typed(int(env_int("KIV_TYPED", 7)));
    if (vm->can(KivVm::THRIFT)) vm->thrift(int(env_int("KIV_GC", 140)));
  }
  if (Phone::here()) Phone::note("scripts of the runtime");
  // With server physics the in-process VM also simulates the place's loose parts.
  if (main_ && main_->phys && mode == "core") Bodies::open(this, main_);
  // The scripts start knowing the screen and the player's settings.
  size();
  if (main_ && main_->vm == this) Settings::tell();

  news.push_back(json::array({"input", json(std::move(keys))}));
  keys.clear();
  log::print("VM client scripts ready after " + std::to_string(int((now_us() - t0) / 1000)) + " ms");
}

nlohmann::json GameVm::run(std::string_view name, const json& args) {
  if (!vm) return nullptr;
  json result;
  if (name == "@bin") {
    const json* frame = args.is_array() && args.size() >= 2 ? &args[1] : nullptr;
    if (frame && args[0].is_string() && frame->is_binary())
      result = vm->run_bin(args[0].get<std::string>(), frame->get_binary(), 2);
  } else {
    result = vm->run(name, args);
  }
  check();
  return result;
}

bool GameVm::check() {
  if (!vm) return true;
  std::string m = vm->mistake();
  if (m.empty()) return true;
  log_("error", m);
  return false;
}

void GameVm::failed_place(std::string_view reason) {
  why = std::string(reason);
  if (main_ && main_->ui) main_->ui->error(reason, true);
}

void GameVm::stop_on_memory() {
  why = "client scripts: memory full (" + std::to_string(room) + " MB), stopped";
  log_("error", why);
  behaviour = "Default";
  if (main_) main_->mouse();
  if (main_ && main_->ui) main_->ui->error(OUT_OF_MEMORY, true);
}

void GameVm::frame(double dt) {
  gone_.reset();  // no call of a closed VM runs any more
  // The anchors live for one frame: none until this frame sets them.
  walk_from = {std::numeric_limits<float>::infinity(), 0, 0};
  ride_seat = 0;
  if (baked && vm) {
    const double s0 = now_us();
    baked->frame(dt);
    if (DevHost::perf_on) DevHost::perf_add("stream", now_us() - s0);
  }
  if (!on || !vm || !why.empty()) return;
  const bool counting = DevHost::perf_on;
  lost_releases();

  // The memory watchdog.
  if (room > 0) {
    if (vm->memory() >= room * MIB - MIB)
      full += dt;
    else
      full = 0;
    if (full > FULL_FOR) {
      stop_on_memory();
      return;
    }
  }

  double t0 = now_us();
  ProfileZone::begin("J25");
  typed();
  // Items queued while the pass runs join it, up to the pass's cap; the rest wait.
  std::size_t done = 0;
  for (; done < news.size() && done < PASS; ++done) {
    json args = std::move(news[done]);
    if (!args.is_array() || args.empty() || !args[0].is_string()) continue;
    std::string name = std::move(args[0].get_ref<std::string&>());
    args.erase(0);  // the rest are the call's arguments
    bool first = !Wire::first.is_null() && Wire::first.contains("bytes") && !Wire::first.contains("vm") &&
                 (name == "apply" || (name == "@bin" && !args.empty() && args[0] == "apply"));
    double a = first ? now_us() : 0;
    run(name, args);
    if (first) {
      Wire::first["vm"] = (now_us() - a) / 1000;
      log::print("VM first dm " + Wire::first.dump());
    }
    drop(args);
  }
  if (done < news.size()) {
    log::warning("VM " + std::to_string(news.size() - done) + " queued calls wait for the next frame");
    news.erase(news.begin(), news.begin() + std::ptrdiff_t(done));
  } else {
    news.clear();
  }
  if (Pad::hold && !(main_ && main_->mouse_state.center())) loose();
  if (!keys.empty()) {
    json batch = std::move(keys);
    keys.clear();
    run("input", json::array({std::move(batch)}));
  }

  double t1 = now_us();
  ProfileZone::next("J26");
  anchors();
  // An act during any call may end the game and close the VM: each call checks it is there.
  json step = json::array({dt});
  if (vm) vm->run("render", step);
  if (vm) vm->run("step", step);
  double sim_us = 0;
  if (vm && simulate) {
    const double s0 = now_us();
    ProfileZone::physics_begin("J27");
    simulate(dt);
    ProfileZone::physics_end();
    sim_us = now_us() - s0;
  }
  if (vm) vm->run("after", step);
  double t2 = now_us();
  if (!vm) {
    ProfileZone::end();
    return;
  }
  ProfileZone::next("J28");

  json out = Wire::up && vm->can(KivVm::FLUSH_BIN) ? vm->flush_bin() : vm->flush();
  if (!out.is_object()) out = json::object();
  double t3 = now_us();
  ProfileZone::next("J29");
  double ui0 = gui ? gui->metered_us : 0;

  if (!out.empty()) give(std::move(out));
  if (!lag_.empty()) catch_up();
  double t_tidy = now_us();
  if (vm && vm->can(KivVm::TIDY)) vm->tidy(t3 - t0 > 6000 ? tidy_ms / 4 : tidy_ms, tidy_from);
  if (vm) check();

  double t4 = now_us();
  ProfileZone::end();
  frames += 1;
  double k = std::max(1.0 / double(frames), 0.02);
  took += ((t4 - t0) / 1000 - took) * k;
  parts["in"] += ((t1 - t0) / 1000 - parts["in"]) * k;
  parts["scripts"] += ((t2 - t1) / 1000 - parts["scripts"]) * k;
  parts["flush"] += ((t3 - t2) / 1000 - parts["flush"]) * k;
  parts["out"] += ((t4 - t3) / 1000 - parts["out"]) * k;
  if (counting) {
    DevHost::perf_add("luau", (t1 - t0) + std::max(t2 - t1 - sim_us, 0.0));
    DevHost::perf_add("sim", sim_us);
    DevHost::perf_add("flush", (t3 - t2) + (t4 - t_tidy));
    // The GUI's share of handing out the flush is counted under "ui" already.
    double ui = gui ? gui->metered_us - ui0 : 0;
    DevHost::perf_add("stream", std::max(t_tidy - t3 - ui, 0.0));
  }
}

void GameVm::log_(std::string_view level, std::string_view text, std::string_view trace) {
  // The developer log ring comes with the developer tools; the lines go to the client log. The
  // scripts come from the server: their lines are cut and held to a line a second per level.
  std::string line = "SCRIPTS ";
  if (level == "missing") {
    line += "missing: ";
    level = "warn";
  }
  line += log::outside(text);
  if (!trace.empty()) line += "\n" + log::outside(trace);
  if (level == "error")
    log::limited(log::Level::error, "scripts-error", line);
  else if (level == "warn" || level == "warning")
    log::limited(log::Level::warning, "scripts-warning", line);
  else
    log::limited(log::Level::print, "scripts-print", line);
}

void GameVm::shut() {
  shut_ = true;
  if (!vm) return;
  Place::settle();  // no trim may run on a closing VM
  vm->close();
  gone_ = std::move(vm);
}

void GameVm::exit_tree() {
  // The platform's arrow comes back; the safe-area listener goes.
  cursor_to(nullptr);
  if (size_id_) Insets::unhear(size_id_);
  size_id_ = 0;
  shut();
}

}  // namespace kiv

#include "place/game_vm.h"

#include "main_node.h"
#include "platform/log.h"
#include "scene/tree_.h"

namespace kiv {

GameVm::~GameVm() = default;

GameVm* GameVm::open(Main* main, std::string_view mode) {
  if (mode.empty() || mode == "off") return nullptr;
  auto* vm = main->add<GameVm>();
  vm->main_ = main;
  vm->mode = std::string(mode);
  if (vm->mode == "core" && !KivVm::available()) {
    vm->why = KivVm::absent_reason();
    log::warning("VM " + vm->why);
  }
  return vm;
}

bool GameVm::vm_ready() { return KivVm::available(); }

std::string GameVm::place_error(const GameVm* host) {
  if (host && host->mode == "core") return host->why;
  return "This map needs the built-in script engine. Start Kiv with --vm core or leave out --vm.";
}

void GameVm::begin() {
  if (on || !KivVm::available()) return;
  vm = std::make_unique<KivVm>();
  on = true;
}

void GameVm::hear(const nlohmann::json& message) {
  auto t = message.find("t");
  std::string kind = t != message.end() && t->is_string() ? t->get<std::string>() : "?";
  if (!on && !dropped_.count(kind)) {
    dropped_.insert(kind);
    log::print("VM no scripts run: \"" + kind + "\" messages are dropped");
  }
}

void GameVm::late(const nlohmann::json& ops) { late_.push_back(ops); }

void GameVm::put(const EntityState&, bool) {}

void GameVm::person(int, long long, const Transform3D&, const EntityState&) {}

void GameVm::frame(double) {
  news.clear();
  keys.clear();
  for (auto& ops : late_)
    if (main_ && main_->dm) main_->dm->apply(ops, true);
  late_.clear();
}

void GameVm::log_(std::string_view level, std::string_view text, std::string_view) {
  std::string line = "VM " + std::string(text);
  if (level == "error")
    log::error(line);
  else if (level == "warning")
    log::warning(line);
  else
    log::print(line);
}

}  // namespace kiv

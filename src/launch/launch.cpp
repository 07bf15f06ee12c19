#include "launch/launch.h"

#include <array>

#include "core/ui.h"
#include "main_node.h"
#include "platform/log.h"

namespace kiv {

bool Launch::stay = false;
std::string Launch::version;
std::string Launch::loading_job;
nlohmann::json Launch::note = nlohmann::json::object();
int Launch::shown_step = -1;

void Launch::step(std::string_view name) {
  static constexpr std::array<std::string_view, 5> steps = {"server", "files", "map", "character", "around"};
  for (int i = 0; i < int(steps.size()); ++i)
    if (steps[i] == name) {
      if (i <= shown_step) return;
      shown_step = i;
      log::print("LOADING " + std::string(name));
    }
}

std::string Launch::version_error(std::string_view client, std::string_view server) {
  if (server.empty() || server == client) return "Update Kiv to join this server.";
  return "You have " + std::string(client) + ". Use client version " + std::string(server) +
         " to join this server.";
}

void Launch::failed(Main* main, const std::string& text, bool out, bool update) {
  nlohmann::json n = {{"title", update ? "Versions do not match"
                                : out  ? "Disconnected"
                                       : "Could not join"},
                      {"text", text},
                      {"update", update}};
  shown_step = -1;
  if (out || (main && main->live)) {
    leave(main, std::move(n));
    return;
  }
  note = std::move(n);
  if (main && main->ui) main->ui->idle();
}

void Launch::leave(Main* main, nlohmann::json n) {
  note = std::move(n);
  stay = true;
  if (main) spawn(main->home(), main);
}

}  // namespace kiv

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "assets.h"
#include "core/ui.h"
#include "dev/control.h"
#include "dev/light_job.h"
#include "dev/light_run.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"

namespace kiv {

namespace {

namespace fs = std::filesystem;

// A job that cannot start: one clear line, and the program ends with 2.
void refuse(Main* main, const std::string& file, const std::string& why) {
  const std::string line = "LIGHT " + file + ": " + why;
  log::error(line);
  if (auto* t = main->tree()) t->quit(2);
}

Task<void> light_job(Main* main, std::string file) {
  {
    auto first = main->tree()->process_frame.next();
    co_await first;
  }
  std::error_code ec;
  const fs::path path = fs::absolute(fs::path(file), ec);
  const auto size = fs::file_size(path, ec);
  if (ec) co_return refuse(main, file, "cannot read the job file");
  if (size > LightJob::MOST_FILE) co_return refuse(main, file, "the job file is larger than 64 MiB");
  const auto text = Files::read(path);
  if (!text) co_return refuse(main, file, "cannot read the job file");
  auto read = LightJob::read(*text, path.parent_path());
  if (auto* why = std::get_if<std::string>(&read)) co_return refuse(main, file, *why);
  LightJob job = std::move(std::get<LightJob>(read));

  // The job takes the client over: its interface hidden, its own frame work stopped.
  Assets::host = job.host;
  if (main->ui) main->ui->visible = false;
  main->set_process(false);
  main->set_physics_process(false);
  RenderServer* rs = Assets::render ? Assets::render : Engine::render();
  // The window's own view would draw the same scene again for nothing.
  if (rs) rs->viewport_set_active(rs->main_viewport(), false);
  LightRun::Scene scene{rs, main->dm, main->tree()};
  auto run = LightRun::render(std::move(job), scene);
  const int status = co_await run;
  if (auto* t = main->tree()) t->quit(status);
}

}  // namespace

void dev::Light::run(Main* main, std::string_view file) { spawn(light_job(main, std::string(file)), main); }

}  // namespace kiv

#include "dev/join.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "assets.h"
#include "core/ui.h"
#include "dev/dev_host.h"
#include "dev/prof_rec.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/render_server.h"

namespace kiv {

Join::Join(Main* main, std::string mode) : Node("Join"), main(main), mode(std::move(mode)) {
  process_priority = -1000000000;
  set_process(true);
  rec = std::make_shared<ProfRec>();
  DevHost::rec = rec;
  before = ProfRec::now();
}

Join::~Join() {
  unhook();
  if (DevHost::rec == rec) DevHost::rec.reset();
}

void Join::enter_tree() {
  if (RenderServer* r = Engine::render(); r && !hooked_) {
    hooked_ = true;
    pre_draw_ = r->pre_draw_add([this, life = lifetime()] {
      if (life.expired() || !rec) return;
      rec->main->close();
      rec->main->begin("J3");
      if (RenderServer* rs = Engine::render())
        rs->after_draw([this, life] {
          if (life.expired() || !rec) return;
          rec->main->close();
          rec->main->begin("J4");
        });
    });
  }
  log::print("JOIN begins at " + std::to_string(Clock::ticks_usec() / 1000) + " ms");
}

void Join::exit_tree() {
  unhook();
  if (DevHost::rec == rec) DevHost::rec.reset();
}

void Join::unhook() {
  if (!hooked_) return;
  hooked_ = false;
  if (RenderServer* r = Engine::render()) r->pre_draw_remove(pre_draw_);
}

std::map<std::string, std::int64_t> Join::own(const ProfRec& r) {
  std::map<std::string, std::int64_t> out;
  std::int64_t acc[64] = {};
  const auto& v = r.main->raw;
  for (std::size_t i = 0; i + ProfRec::REC <= v.size(); i += ProfRec::REC) {
    const std::int32_t d = v[i + 2];
    const int depth = std::clamp(v[i + 3], 0, 62);
    out[std::string(r.main->text(v[i]))] += d - acc[depth + 1];
    acc[depth + 1] = 0;
    acc[depth] += d;
  }
  return out;
}

std::string Join::phase() const {
  if (main && main->ui && main->ui->start) {
    const Launch& l = *main->ui->start;
    if (l.loading_shows() && l.at >= 0 && l.at < int(Launch::STEPS.size()))
      return std::string(Launch::STEPS[std::size_t(l.at)]);
  }
  if (main && main->hello) return "in";
  return "menu";
}

void Join::work() {
  std::string line = "JOINWORK " + std::to_string(Clock::ticks_usec() / 1000) + " ms  ";
  bool first = true;
  for (const auto& [name, runs] : Assets::spent()) {
    char part[200];
    std::snprintf(part, sizeof part, "%s%s %lld: %lld ms", first ? "" : ", ", name.c_str(),
                  static_cast<long long>(runs.first), static_cast<long long>(runs.second / 1000));
    line += part;
    first = false;
  }
  std::printf("%s\n", line.c_str());
}

std::string Join::missing() const {
  // The GUI's font and icon waits, the world's pending shapes, the content layer's waiting
  // requests, the store's jobs and the map-piece list are not counted by this build: they
  // read 0 and empty.
  return "letters 0 icons 0 dirty 0 | shapes [0, 0, 0] | waiting  | store 0 ready 0 | pieces 0";
}

void Join::process(double) {
  if (!rec) return;
  // 1. The main thread's zones since the last frame, by own time.
  const std::int64_t t = ProfRec::now();
  rec->main->close();
  const auto owns = own(*rec);
  rec->main->discard();
  // 2 to 4.
  const double ms = double(t - before) / 1000;
  before = t;
  ++n;
  const std::int64_t p = 0;  // the renderer counts no pipeline compilations in this build
  const std::string ph = phase();
  // 5.
  if (ph != what) {
    what = ph;
    work();
    std::printf("JOIN step %s at %lld ms\n", ph.c_str(), static_cast<long long>(t / 1000));
    if (ph == "in") shown = t;
  }
  // 7 and 8.
  if (n % 100 == 0) work();
  if (double(t - looked) > LOOK_US) {
    looked = t;
    lacks = missing();
  }
  // 9. The six heaviest zones, those above a millisecond.
  std::vector<std::pair<std::int64_t, std::string>> top;
  for (const auto& [label, us] : owns) top.emplace_back(us, label);
  std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (top.size() > 6) top.resize(6);
  std::string zones;
  for (const auto& [us, label] : top) {
    if (us <= 1000) continue;
    char part[120];
    std::snprintf(part, sizeof part, "%s%s %.0f", zones.empty() ? "" : ", ", label.c_str(),
                  double(us) / 1000);
    zones += part;
  }
  // 10.
  std::printf("JOIN %lld %.0f %s | %s | px %lld up %.0f | %s | sent %.1f MB\n",
              static_cast<long long>(t / 1000), ms, ph.c_str(), zones.c_str(),
              static_cast<long long>(p - pipes), double(Assets::used()) / 1000, lacks.c_str(),
              double(Assets::sent()) / 1048576);
  std::fflush(stdout);
  pipes = p;
  // 11.
  if (shown != 0 && t - shown > STOP_US && mode != "3") {
    if (DevHost::rec == rec) DevHost::rec.reset();
    rec.reset();
    unhook();
    queue_free();
  }
}

}  // namespace kiv

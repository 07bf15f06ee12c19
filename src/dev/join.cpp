/*
 * Splits the frames of a join into timed spans and prints them. Hooks around the renderer's draw
 * switch the recorder's open span; process then reads the recorded spans, empties the recorder and
 * prints one line for the time since its last call. In mode "2" the after-draw hook also takes
 * screenshots. Once the tracer has stopped, `rec` is null, which process and the hooks check
 * before using it.
 */
#include "dev/join.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "assets.h"
#include "core/ui.h"
#include "dev/dev_host.h"
#include "dev/prof_rec.h"
#include "launch/launch.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "place/gui.h"
#include "place/place.h"
#include "platform/clock.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/pool.h"
#include "platform/render_server.h"
#include "platform/task.h"

namespace kiv {

Join::Join(Main* main, std::string mode) : Node("Join"), main(main), mode(std::move(mode)) {
  process_priority = -1000000000;
  set_process(true);
  rec = std::make_shared<ProfRec>();
  DevHost::rec = rec;
  before = ProfRec::now();
  // The parameter has been moved from by now, so the member must be read.
  if (this->mode == "2") {
    shots.assign(std::begin(SHOTS), std::end(SHOTS));
    std::error_code ec;
    std::filesystem::create_directories(Files::user_dir() / "join", ec);
  }
}

// Running after exit_tree does no harm: unhook acts only while hooked, and the slot is emptied
// only if it still holds this recorder, so another one put there stays.
Join::~Join() {
  unhook();
  if (DevHost::rec == rec) DevHost::rec.reset();
}

void Join::enter_tree() {
  if (RenderServer* r = Engine::render(); r && !hooked_) {
    hooked_ = true;
    pre_draw_ = r->pre_draw_add([this, life = lifetime()] {
      // `life` expires with the node and is tested first, because touching `rec` needs a live
      // `this`.
      if (life.expired() || !rec) return;
      rec->main->close();
      rec->main->begin("J3");
      if (RenderServer* rs = Engine::render())
        rs->after_draw([this, life] {
          if (life.expired() || !rec) return;
          rec->main->close();
          rec->main->begin("J4");
          const std::int64_t now = ProfRec::now();
          // At most one moment is taken per draw, so after a long frame the overdue ones follow
          // one by one. The moment 0.1 is due once more than 100000 microseconds have passed since
          // `shown`.
          if (mode == "2" && shown != 0 && !shots.empty() && double(now - shown) > shots.front() * 1e6) {
            shot(shot_name(shots.front()));
            shots.erase(shots.begin());
          }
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
  // acc[d] sums the finished spans at depth d that no parent has claimed yet. Children of 300 and
  // 200 at depth 1 leave acc[1] at 500; their parent of 1000 at depth 0 then keeps 500 as its own
  // time and sets acc[1] back to 0.
  std::int64_t acc[64] = {};
  const auto& v = r.main->raw;
  for (std::size_t i = 0; i + ProfRec::REC <= v.size(); i += ProfRec::REC) {
    const std::int32_t d = v[i + 2];
    // At most 62, so that depth + 1 stays inside the 64 slots.
    const int depth = std::clamp(v[i + 3], 0, 62);
    out[std::string(r.main->text(v[i]))] += d - acc[depth + 1];
    acc[depth + 1] = 0;
    acc[depth] += d;
  }
  return out;
}

std::string Join::shot_name(double moment) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", moment);
  std::string name = text;
  // The padding makes the names of SHOTS sort by time: 00.1, 0001, 0012, 0075.
  if (name.size() < 4) name.insert(0, 4 - name.size(), '0');
  return name;
}

void Join::shot(std::string name) {
  RenderServer* r = Engine::render();
  if (!r) return;
  Image image;
  image.channels = 4;
  image.pixels = r->viewport_read(r->main_viewport(), image.width, image.height);
  if (image.pixels.empty()) return;
  const std::filesystem::path dir = Files::user_dir() / "join";
  // The lambda captures nothing and takes its data as parameters: those live in the coroutine's
  // frame, while captures would go with the temporary lambda object.
  spawn([](Image image, std::filesystem::path dir, std::string name) -> Task<void> {
    co_await Pool::result([image = std::move(image), dir, name] {
      // A screenshot that cannot be written is lost without a message.
      const auto bytes = ImageCodec::encode_jpeg(image, 0.75f);
      if (bytes.empty()) return;
      Files::write_atomic(dir / (name + ".jpg"),
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      // The folder keeps its newest files only, run after run.
      std::error_code ec;
      std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
      for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) files.emplace_back(e.last_write_time(ec), e.path());
      if (files.size() <= MOST_SHOTS) return;
      std::sort(files.begin(), files.end());
      // With 50 files, `i` 0 and 1 are removed, the two oldest after the sort.
      for (std::size_t i = 0; i + MOST_SHOTS < files.size(); ++i)
        std::filesystem::remove(files[i].second, ec);
    });
  }(std::move(image), dir, std::move(name)));
}

std::string Join::phase() const {
  // A showing loading screen with a valid step wins over `hello`, so "in" begins only once it is
  // gone.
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
  // requests and the store's jobs are not counted by this build: they read 0 and empty.
  const GameVm* vm = main ? main->vm : nullptr;
  const std::size_t dirty = vm && vm->gui ? vm->gui->dirty.size() : 0;
  const std::size_t pieces = vm && vm->baked ? vm->baked->list.size() : 0;
  return "letters 0 icons 0 dirty " + std::to_string(dirty) +
         " | shapes [0, 0, 0] | waiting  | store 0 ready 0 | pieces " + std::to_string(pieces);
}

void Join::process(double) {
  if (!rec) return;
  // 1. The main thread's zones since the last frame, by own time.
  const std::int64_t t = ProfRec::now();
  rec->main->close();
  // close comes before this so that the span still open is counted, and discard after it, or the
  // same records would count again next frame.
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
    // Set on each change to "in", so coming back to that phase restarts the 90 seconds.
    if (ph == "in") shown = t;
  }
  // 6. The loading screenshot, once, late in the surroundings step.
  if (mode == "2" && !seen && ph == "around" && main && main->ui && main->ui->start &&
      main->ui->start->since > 1.5) {
    seen = true;
    if (RenderServer* r = Engine::render())
      r->after_draw([this, life = lifetime()] {
        if (!life.expired()) shot("load");
      });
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
  // Output to a file or pipe is usually buffered in blocks; flushing brings the line out at once,
  // with any step and work lines printed before it.
  std::fflush(stdout);
  pipes = p;
  // 11.
  if (shown != 0 && t - shown > STOP_US && mode != "3") {
    // The slot is compared before `rec` is reset, as a null `rec` would no longer match it.
    if (DevHost::rec == rec) DevHost::rec.reset();
    rec.reset();
    unhook();
    queue_free();
  }
}

}  // namespace kiv

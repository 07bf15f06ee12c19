/*
 * Gathers the state of the join from the launcher, the client, the assets and the store, and
 * paints it as lines of text. toggle and process call refresh, which places the view and calls
 * report; report takes a record from facts, or from reading when that is set, and LoadingReport
 * turns it into lines. draw paints the lines kept by the last refresh and gathers nothing itself.
 * scroll is shared: gui_input moves it, report clamps it and draw starts from it.
 */
#include "launch/loading_log.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "assets.h"
#include "core/insets.h"
#include "core/look.h"
#include "dev/dev_host.h"
#include "dev/dev_type.h"
#include "diag/report.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/canvas_layer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/font.h"
#include "platform/text_field.h"
#include "platform/text_layout.h"
#include "platform/ui_event.h"
#include "platform/web_socket.h"
#include "quic_receiver.h"
#include "store.h"

namespace kiv {

namespace {

std::int64_t zone_offset() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
  return static_cast<std::int64_t>(-_timezone);
#else
  localtime_r(&now, &local);
  return static_cast<std::int64_t>(local.tm_gmtoff / 60) * 60;
#endif
}

// A missing key, a value that is not a string and a j that is not an object all give an empty
// string instead of an exception.
std::string text_at(const nlohmann::json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return j.is_object() && it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

LoadingLog::LoadingLog(Launch* screen) : Control("LoadingLog"), screen_(screen) {
  set_visible(false);
  auto_translate = false;
  focusable = false;
  mouse_filter = MouseFilter::stop;
  // Microseconds become milliseconds, the unit of the step times that the report subtracts from
  // this clock and of EVERY_MS.
  clock = [] { return double(Clock::ticks_usec()) / 1000.0; };
  zone_ = zone_offset();
  // The developer type's monospace face, at the interface's body size.
  // (made here when no developer panel has made it yet; the desk keeps its own measures)
  if (!DevType::font) DevType::setup(std::max(1.0f, Insets::density));
  if (DevType::font) mono_ = DevType::font->resized(Look::px(Look::BODY));
}

LoadingLog::~LoadingLog() = default;

void LoadingLog::toggle() {
  set_visible(!visible());
  if (visible()) refresh();
}

// The 14 stands in when there is no font, which gives a row of 15; draw then paints the background
// alone.
float LoadingLog::row() const { return (mono_ ? mono_->ascent() + mono_->descent() : 14.0f) + 1; }

void LoadingLog::refresh() {
  next_ = clock() + EVERY_MS;
  // Over the safe area, 12 units in from the left, the top and the right; the bottom 12 units
  // above the loading screen's bottom band.
  const Rect2 safe = Insets::device();
  float bottom = safe.y + safe.h - MARGIN;
  if (Control* layer = dynamic_cast<Control*>(parent()))
    if (auto* band = dynamic_cast<Control*>(layer->find("Column")); band && band->visible())
      bottom = band->rect().y - MARGIN;
  const float top = safe.y + MARGIN;
  anchors = {0, 0, 0, 0};
  // Offsets and rect describe the same area. A safe area of 1280 by 720 at the origin, with no
  // band, gives offsets 12, 12, 1268, 708 and a size of 1256 by 696. The max calls keep the size
  // from going negative when the band sits too high.
  offsets = {safe.x + MARGIN, top, safe.x + safe.w - MARGIN, std::max(top, bottom)};
  set_rect({{safe.x + MARGIN, top}, {std::max(0.0f, safe.w - 2 * MARGIN), std::max(0.0f, bottom - top)}});
  // The pixel size of the body text can change while the view exists, so the face is made again
  // when it no longer matches.
  if (mono_ && DevType::font && mono_->style().size != Look::px(Look::BODY))
    mono_ = DevType::font->resized(Look::px(Look::BODY));
  report(false);
}

std::string LoadingLog::report(bool full) {
  auto lines = LoadingReport::lines(reading ? reading() : facts(), full);
  if (full) return LoadingReport::text(lines);
  // The scroll position stays where the reader left it.
  lines_ = std::move(lines);
  // The new report may be shorter than the last. With 40 lines the limit is 39, so the last line
  // can still stand at the top; the inner max keeps the upper bound from falling below zero when
  // there are none.
  scroll = std::clamp(scroll, 0, std::max(0, int(lines_.size()) - 1));
  return {};
}

LoadingFacts LoadingLog::facts() const {
  LoadingFacts x;
  x.build = std::string(Main::VERSION());
  x.now = clock();
  x.zone = zone_;
  // Either the launcher or the client may be null; the fields read from it then keep the defaults
  // of the record.
  Main* m = screen_ ? screen_->main() : nullptr;
  if (screen_) {
    x.times = screen_->times;
    x.at = screen_->at;
    x.far = screen_->far();
    x.own = screen_->last.own;
    x.cells = screen_->last.cells;
    x.near = screen_->last.near;
    x.calm = screen_->calm;
    x.since = screen_->since;
    x.still = screen_->still;
    x.rough = screen_->rough;
    x.job = Launch::loading_job;
  }
  if (m) {
    if (auto it = m->opt.find("server"); it != m->opt.end()) x.server = it->second;
    // people is the list the report passes to LogMask::clean, so a name or id that must be masked
    // has to be pushed here. The player names, user ids and account fields below are added for the
    // same reason.
    if (auto it = m->opt.find("name"); it != m->opt.end()) x.people.push_back(it->second);
    if (m->at.is_object() && m->at.contains("place") && m->at["place"].is_number_integer())
      x.place = m->at["place"].get<long long>();
    else if (m->account)
      x.place = m->account->chosen;
    // A job named in the client's own place data replaces the launcher's, but an empty one does
    // not erase it.
    if (std::string job = text_at(m->at, "job"); !job.empty()) x.job = job;
    if (Account* a = m->account) {
      for (TextField* f : {a->mine, a->roblox})
        if (f) x.people.push_back(f->text());
      if (!a->hub.empty()) {
        x.people.push_back(a->cfg.get(a->hub, "name", ""));
        x.people.push_back(a->cfg.get(a->hub, "as", ""));
      }
    }
    for (const auto& p : m->players) {
      x.people.push_back(p.name);
      if (p.uid) x.people.push_back(std::to_string(*p.uid));
    }
    // The state's numeric value is the index, so STATES must keep the order of the socket's state
    // enum.
    if (m->ws) x.socket = std::string(LoadingReport::STATES[static_cast<std::size_t>(m->ws->state())]);
    x.ping = std::isfinite(m->rtt) ? m->rtt : 0;
    if (DevHost* d = m->dev) {
      // The socket's received and sent bytes and the datagram lane's received bytes.
      if (d->loading.size() >= 3) {
        x.received = d->loading[0];
        x.sent = d->loading[1];
        x.quic_received = d->loading[2];
      }
      const QuicReceiver* lane = QuicReceiver::of(*m);
      x.quic = lane && lane->received ? "connected" : d->offered ? "offered" : "-";
      x.log = d->log_.copy();
    }
  }
  // The rate comes from the last frame alone: 20 ms gives 50. Before the first timed frame it is
  // 0, which avoids a division by zero.
  x.fps = frame_ms_ > 0 ? 1000.0 / frame_ms_ : 0;
  x.frame_ms = frame_ms_;
  x.memory = Report::memory();
  // The unpacking and queued counts of the record are not set here; they keep -1, which the report
  // prints as "-".
  x.pending = static_cast<long long>(Assets::waiting.size());
  x.lost = static_cast<long long>(Assets::lost.size());
  x.failed = Assets::failed;
  if (Store* s = Store::it) {
    LoadingFacts::StoreFacts st;
    st.queued = static_cast<long long>(s->net.queued() + s->disk.queued() + s->later.size());
    st.active = static_cast<long long>(s->active.size());
    st.missing = static_cast<long long>(Store::missing.size());
    st.damaged = Store::stats.damaged.load();
    st.retries = Store::stats.again.load();
    // An entry is an array of name, bytes got, total, rate and idle time. One of another shape is
    // skipped, and a total that is not a number becomes -1, shown as "?".
    for (const auto& t : s->progress())
      if (t.is_array() && t.size() >= 5 && t[0].is_string())
        st.transfers.push_back({t[0].get<std::string>(), t[1].is_number() ? t[1].get<long long>() : 0,
                                t[2].is_number() ? t[2].get<long long>() : -1,
                                t[3].is_number() ? t[3].get<double>() : 0,
                                t[4].is_number() ? t[4].get<double>() : 0});
    x.store = std::move(st);
  }
  return x;
}

void LoadingLog::process(double dt) {
  // Measured while hidden too, so the first refresh after opening already has a frame time.
  if (std::isfinite(dt) && dt > 0) frame_ms_ = dt * 1000;
  if (visible() && clock() >= next_) refresh();
}

void LoadingLog::draw(CanvasLayer& layer) const {
  layer.add_box({0, 0, size().x, size().y}, *Look::box(DevType::BG, 8, 0, 0));
  if (!mono_) return;
  const float h = row(), pad = 8;
  float y = pad;
  for (std::size_t i = static_cast<std::size_t>(std::max(0, scroll)); i < lines_.size(); ++i) {
    const auto& l = lines_[i];
    // A row that would not fit whole is left out; the half unit forgives rounding. With a height
    // of 200 and rows of 16, the eleventh ends at 184 and is drawn, while the twelfth would end at
    // 200, past 192.5.
    if (y + h > size().y - pad + 0.5f) break;
    if (!l.text.empty()) {
      TextLayout t = TextLayout::make(mono_, l.text);
      if (!t.lines().empty()) {
        TextPaint paint;
        paint.color = l.red ? DevType::BAD : DevType::TEXT;
        const std::size_t at = layer.add_text({pad, y}, t, paint);
        if (CanvasItem* item = layer.item(at))
          if (auto* run = std::get_if<CanvasItem::Text>(&item->shape)) run->oversampling = Insets::density;
      }
    }
    y += h;
  }
}

bool LoadingLog::gui_input(const UiEvent& e, Vec2) {
  if (e.kind == UiEvent::Kind::wheel) {
    scroll = std::clamp(scroll - static_cast<int>(std::round(e.delta.y * 3)), 0,
                        std::max(0, int(lines_.size()) - 1));
    return true;
  }
  return e.pointer();
}

}  // namespace kiv

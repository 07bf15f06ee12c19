// The MicroProfiler's views and controls: the button strip and note, the search field, the frame
// bars, the timeline and the table of totals, and the gestures that move the window.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dev/bar.h"
#include "dev/field.h"
#include "dev/prof.h"
#include "dev/prof_bars.h"
#include "dev/prof_rec.h"
#include "dev/prof_scale.h"
#include "dev/prof_timeline.h"
#include "dev/table.h"

namespace kiv {

namespace {

// Index of the "Sum ms" column in the table that start builds.
constexpr int SORT_SUM = 2;
// Prefix that info puts before a lane's name to make a button id, and that press strips off again.
const std::string LANE_BUTTON = "lane:";

std::string printed(const char* format, double v) {
  char t[32];
  std::snprintf(t, sizeof t, format, v);
  return t;
}

}  // namespace

void Prof::start() {
  title = "MicroProfiler";
  strip_ = box->add<Bar>();
  strip_->pressed.connect([this](std::string id) { press(id); }, lifetime());
  search_ = box->add<Field>("search a label, Enter: the longest");
  search_->changed.connect([this](std::string text) { search(text); }, lifetime());
  search_->submitted.connect([this](std::string) { longest(); }, lifetime());
  bars_ = box->add<ProfBars>(*this);
  timeline_ = box->add<ProfTimeline>(*this);
  timeline_->stretch = 1.7f;
  // fill sorts by these column positions, so moving a column means changing its switch too. The
  // cells are made on demand from rows, and an index outside it yields no cells.
  table_ = box->add<Table>(std::vector<Table::Col>{{"Label", 0},
                                                   {"Row", 14},
                                                   {"Sum ms", 9, true},
                                                   {"Own ms", 9, true},
                                                   {"ms/frame", 9, true},
                                                   {"Longest", 9, true},
                                                   {"Count", 8, true}},
                           [this](int i) -> std::vector<Table::Cell> {
                             if (i < 0 || i >= int(rows.size())) return {};
                             const Total& t = rows[std::size_t(i)];
                             // Totals are in thousandths of a millisecond, the limit in
                             // milliseconds. The longest time turns to the warning colour above
                             // half the limit: with a limit of 10, from just over 5.
                             const double most = double(t.most) / 1000;
                             return {Table::Cell(t.label, ProfScale::lighten(colour(t.label), 0.45f)),
                                     Table::Cell(t.lane, DIM),
                                     Table::Cell(printed("%.2f", double(t.sum) / 1000)),
                                     Table::Cell(printed("%.2f", double(t.own) / 1000)),
                                     Table::Cell(printed("%.3f", double(t.sum) / 1000 / double(total))),
                                     most > limit / 2 ? Table::Cell(printed("%.2f", most), WARN)
                                                      : Table::Cell(printed("%.2f", most)),
                                     Table::Cell(std::to_string(t.n))};
                           });
  table_->stretch = 1;
  table_->sort = SORT_SUM;
  table_->down = true;
  table_->sorted.connect([this](int) { fill(); }, lifetime());
  table_->picked.connect(
      [this](int i, float, UiEvent) {
        if (i < 0 || i >= int(rows.size())) return;
        // A copy, since fill, which search also calls, clears rows and would leave a reference
        // dangling.
        const Total t = rows[std::size_t(i)];
        if (search_) search_->set_text(t.label);
        // Set here as well, so that fill below filters by the picked label whether or not set_text
        // emits a change.
        word = ProfScale::lower(t.label);
        hold(true);
        // Asks for three times the longest span, with the span in the middle third: a start of
        // 5000 and a length of 300 give 4700 to 5600.
        show_(double(t.at - t.most), double(t.at + 2 * t.most));
        fill();
      },
      lifetime());
}

Color Prof::colour(const std::string& label) {
  auto it = colours.find(label);
  // Worked out once per label and then kept, so the table and the timeline share one colour for
  // it.
  if (it == colours.end()) it = colours.emplace(label, ProfScale::colour(label)).first;
  return it->second;
}

void Prof::info() {
  int over_limit = 0;
  // Adds 1 for each frame strictly longer than the limit; one exactly at the limit does not count.
  for (const auto& f : frames) over_limit += double(f.second) > limit * 1000;
  char line[200];
  std::snprintf(line, sizeof line, "%s%d frames, %d over %s ms   ",
                held ? "stopped: wheel, drag, right click; Pause goes on   " : "sums of the last 30   ",
                int(frames.size()), over_limit, num(limit).c_str());
  // made is joined on outside the fixed buffer, so its length cannot cut the counts off.
  set_note(line + made);
  // The note is set even while there is no strip. Without a recording the strip is filled with an
  // empty list, which leaves it no buttons.
  if (!strip_) return;
  std::vector<Bar::Item> items;
  if (rec) {
    items.push_back({"pause", held ? "Go on" : "Pause", held});
    items.push_back({"worst", "Longest frame"});
    items.push_back({"limit", "Limit " + num(limit) + " ms"});
    items.push_back({"save", "Save as HTML"});
    for (const auto& l : rec->lanes)
      items.push_back({LANE_BUTTON + l->name, l->name, !off.contains(l->name)});
  }
  strip_->fill(std::move(items));
}

void Prof::press(const std::string& id) {
  if (id == "pause") {
    hold(!held);
  } else if (id == "worst") {
    hold(true);
    worst();
  } else if (id == "limit") {
    limit = ProfScale::next_limit(limit);
    // Both calls are needed: info renews the button's text and the count of long frames, redraw
    // the bands in the timeline.
    info();
    redraw();
  } else if (id == "save") {
    save();
  } else if (id.starts_with(LANE_BUTTON)) {
    const std::string lane = id.substr(LANE_BUTTON.size());
    // erase returns how many names it removed: 1 means the lane was hidden and is now shown, 0
    // means it was shown and has to be added to the hidden ones.
    if (!off.erase(lane)) off.insert(lane);
    info();
    redraw();
  }
}

void Prof::redraw() {
  // Either view may still be null, so state can change before start has built them.
  if (bars_) bars_->redraw();
  if (timeline_) timeline_->redraw();
}

void Prof::show_(double a, double b) {
  const ProfScale::Window w = ProfScale::shown(a, b);
  // Both edges are stored before the redraw, so the bars and the timeline never see half a change.
  left_ = w.left;
  right_ = w.right;
  redraw();
}

void Prof::zoom(double x, double factor) {
  // x is a pixel inside the timeline, so the width has to be the timeline's too; 1 takes its place
  // while there is none.
  const double width = timeline_ ? timeline_->size().x : 1;
  const ProfScale::Window w = ProfScale::zoomed({left_, right_}, x, width, factor);
  left_ = w.left;
  right_ = w.right;
  redraw();
}

void Prof::worst() {
  if (frames.empty()) return;
  std::size_t at = 0;
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (frames[i].second > frames[at].second) at = i;
  show_(double(frames[at].first), double(frames[at].first + frames[at].second));
}

void Prof::longest() {
  hold(true);
  const Total* best = nullptr;
  // Looks through rows, which fill has already narrowed to the shown lanes and the search word, so
  // Enter finds the longest among the matches. With no rows the panel is held but the window
  // stays.
  for (const Total& t : rows)
    if (!best || t.most > best->most) best = &t;
  if (!best) return;
  const double at = double(best->at), most = double(best->most);
  // Asks for twice the span's length with the span in the middle half: a start of 5000 and a
  // length of 300 give 4850 to 5450.
  show_(at - most * 0.5, at + most * 1.5);
}

void Prof::search(const std::string& text) {
  word = ProfScale::lower(text);
  fill();
  // The timeline recolours its spans by the search word, so it has to follow each change of it.
  if (timeline_) timeline_->redraw();
}

void Prof::fill() {
  rows.clear();
  for (const auto& [key, t] : sums_)
    if (!off.contains(t.lane) && ProfScale::holds(t.label, word)) rows.push_back(t);
  const int col = table_ ? table_->sort : SORT_SUM;
  const bool down = table_ ? table_->down : true;
  auto key = [col](const Total& t) -> std::int64_t {
    switch (col) {
      case 3:
        return t.own;
      case 5:
        return t.most;
      case 6:
        return t.n;
      default:
        // Covers "Sum ms" and also "ms/frame", which divides every sum by the same total and so
        // sorts alike.
        return t.sum;
    }
  };
  // Rows that compare equal keep the order in which sums_ yields them. Both directions use a
  // strict comparison, as the sort requires; negating one to reverse it would break that for equal
  // rows.
  std::stable_sort(rows.begin(), rows.end(), [&](const Total& x, const Total& y) {
    if (col == 0 || col == 1) {
      const std::string& a = col == 0 ? x.label : x.lane;
      const std::string& b = col == 0 ? y.label : y.lane;
      return down ? a > b : a < b;
    }
    return down ? key(x) > key(y) : key(x) < key(y);
  });
  // Comes last, so the table's count matches the finished rows.
  if (table_) table_->set_count(int(rows.size()));
}

}  // namespace kiv

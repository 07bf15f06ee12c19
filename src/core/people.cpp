/*
 * Turns the session's player records and the place's tree into ranked, team-grouped rows, then
 * sizes, draws and scrolls them as a list that answers the pointer. board() gathers and orders the
 * content, fold() moves empty teams to the end, and rebuild() takes over the result only when it
 * differs. layout() derives sizes from those rows, and draw_rows() makes controls for the ones in
 * view and stores the microphone places. row_at() and mic_at() test the pointer against these same
 * sizes and places. process() drives the periodic rebuild and the fade, while gui_input() turns
 * presses into scrolling, choose() or toggle_voice().
 */
#include "core/people.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/character_view.h"
#include "core/glass.h"
#include "core/index.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/voice.h"
#include "core/words.h"
#include "main_node.h"
#include "platform/font.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/panel_container.h"
#include "platform/text_layout.h"
#include "platform/translations.h"
#include "platform/ui_event.h"

namespace kiv {

using json = nlohmann::json;

namespace {

// Fields read off the tree.
std::string text_of(const Tree_::N& n, std::string_view key) {
  // A property that is not a string reads as empty, so callers compare names without a type check.
  const json& v = Tree_::prop(n, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::optional<double> number_of(const json& v) {
  // JSON booleans are not numbers here. NaN and infinities are refused too: NaN would break the
  // ordering in order_rows(), and either would spoil a sum.
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::string lower(std::string s) {
  // tolower() is undefined for negative values, which bytes of UTF-8 text can be where char is
  // signed, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Larger first-column numbers first; otherwise by name, case folded. That order mixes two keys
// and is not transitive where rows with and without a number meet, so it is built in two sorts
// over keys made once per row: the numbered rows by number then name, the others by name, and
// the two lists merged by name.
void order_rows(std::vector<BoardRow>& rows) {
  // The rows stay where they are while the keys are sorted. Each key remembers its row's index, so
  // every row is moved just once, in the merge.
  struct Key {
    std::optional<double> number;
    std::string name;  // lower case
    std::size_t row;
  };
  std::vector<Key> numbered, named;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Only the first column ranks. A row with no columns, or with text or null there, goes to the
    // name-only list.
    Key k{rows[i].stats.empty() ? std::nullopt : number_of(rows[i].stats[0]), lower(rows[i].name), i};
    (k.number ? numbered : named).push_back(std::move(k));
  }
  std::stable_sort(numbered.begin(), numbered.end(), [](const Key& a, const Key& b) {
    if (*a.number != *b.number) return *a.number > *b.number;
    return a.name < b.name;
  });
  std::stable_sort(named.begin(), named.end(), [](const Key& a, const Key& b) { return a.name < b.name; });
  // A row without a number goes before the next numbered row whose name it precedes.
  std::vector<BoardRow> out;
  out.reserve(rows.size());
  std::size_t n = 0, p = 0;
  while (n < numbered.size() || p < named.size()) {
    // The strict comparison puts the numbered row first when names are equal. Example: numbered
    // zed (10), amy (5) and named bob give bob, zed, amy, since bob precedes zed. Amy stays behind
    // zed because her number is lower, whatever her name.
    const bool plain = p < named.size() && (n == numbered.size() || named[p].name < numbered[n].name);
    out.push_back(std::move(rows[plain ? named[p++].row : numbered[n++].row]));
  }
  rows = std::move(out);
}

std::string trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// Drops whole UTF-8 characters from the end.
void drop_last(std::string& s) {
  // An empty string has to leave here, as size() - 1 would wrap around.
  if (s.empty()) return;
  // Bytes of the form 10xxxxxx continue a character, so the index steps back to the byte that
  // starts it. For "né", three bytes long, it goes from 2 to 1 and "n" remains. The test for i > 0
  // ends the walk even in malformed text.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
}

std::shared_ptr<Font> face(float size, int weight, bool digits = false) {
  FontStyle st = Look::font(weight, false, digits);
  st.size = std::max(size, 1.0f);
  return Font::interface(st);
}

float width_of(const std::shared_ptr<Font>& f, std::string_view text) {
  // Without a font the width is a rough 6 per byte, so layout still gets usable sizes.
  return f ? TextLayout::measure(f, text).x : static_cast<float>(text.size()) * 6;
}

// The text cut with "…" to fit a width, keeping at least one character.
std::string fit(const std::shared_ptr<Font>& f, std::string text, float width) {
  if (width_of(f, text) <= width) return text;
  // Characters go one at a time until the rest plus the ellipsis fits. `first` is the byte length
  // of the leading character, and once nothing beyond it is left the loop stops, even if the
  // result is still wider than asked.
  std::string t = text;
  while (t.size() > 1) {
    drop_last(t);
    std::size_t first = t.empty() ? 0 : 1;
    while (first < t.size() && (static_cast<unsigned char>(t[first]) & 0xC0) == 0x80) ++first;
    if (width_of(f, t + "…") <= width || t.size() <= first) break;
  }
  // Trimming avoids a gap before the ellipsis when the cut falls just after a space.
  return trimmed(t) + "…";
}

// Scales a design size by the interface's growth factor and rounds it to a whole number.
float px(float n) { return std::round(n * Look::grow); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The board

std::string People::short_(const json& value) {
  if (value.is_null()) return "-";
  // Text is shown as it is; other kinds, such as booleans, appear as their JSON text.
  if (!value.is_number()) return value.is_string() ? value.get<std::string>() : value.dump();
  double v = value.get<double>();
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const double a = std::fabs(v);
  const std::string sign = v < 0 ? "-" : "";
  // Large enough for the longest case: the greatest double divided by 1e9 still has about 300
  // digits.
  char buf[400];
  const char* letter = nullptr;
  double d = 1;
  // Abbreviation starts at 100,000; smaller whole numbers are written out with a comma.
  if (a >= 1e9) letter = "B", d = 1e9;
  else if (a >= 1e6) letter = "M", d = 1e6;
  else if (a >= 1e5) letter = "K", d = 1e3;
  if (letter) {
    // Tenths cut down, computed as a × 10 / d so that whole values divide exactly.
    double tenths = std::floor(a * 10 / d);
    // Below 100 units one decimal is kept unless it is zero: 1,234,567 gives 12 tenths and "1.2M",
    // 2,000,000 gives 20 and "2M". From 100 units on the decimal goes: 123,456 gives 1234 tenths
    // and "123K". Cutting instead of rounding keeps 999,999 at "999K" rather than "1000K".
    if (tenths < 1000) {
      int t = static_cast<int>(tenths);
      if (t % 10 == 0)
        std::snprintf(buf, sizeof buf, "%d", t / 10);
      else
        std::snprintf(buf, sizeof buf, "%d.%d", t / 10, t % 10);
    } else {
      std::snprintf(buf, sizeof buf, "%.0f", std::floor(a / d));
    }
    return sign + buf + letter;
  }
  // Fractions get two decimals with trailing zeros removed, so 3.10 becomes "3.1". A tiny negative
  // such as -0.001 prints as "-0.00", shrinks to "-0" and is then turned into "0". No comma is
  // added on this path.
  if (v != std::floor(v)) {
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
  }
  // The value is below 100,000 here, so the cast is in range and a single comma is enough.
  long whole = static_cast<long>(a);
  std::string digits = std::to_string(whole);
  if (digits.size() > 3) digits.insert(digits.size() - 3, ",");
  return (whole == 0 ? "" : sign) + digits;
}

std::vector<json> People::sums(const std::vector<BoardRow>& rows, std::size_t columns,
                               const std::vector<bool>& texts) {
  // Entries start as null, and a text column is left that way. A number column with nothing to add
  // yields 0, not null.
  std::vector<json> out(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    if (c < texts.size() && texts[c]) continue;
    double sum = 0;
    for (const auto& r : rows)
      if (c < r.stats.size())
        if (auto n = number_of(r.stats[c])) sum += *n;
    out[c] = sum;
  }
  return out;
}

// Works in three passes: read teams, stats and columns from the tree, settle the column order,
// then match the session's records to what was read. Only the records produce player rows, so a
// player found in the tree alone adds columns but no row.
PlayerBoard People::board(const std::vector<PlayerRecord>& players, int you, Index* index) {
  PlayerBoard b;
  struct Team {
    Tree_::Id id;
    std::string name;
    Color color;
    std::vector<BoardRow> rows;
  };
  std::vector<Team> teams;
  struct Column {
    int primary = 0;
    double priority = 0;
    std::size_t seen = 0;
  };
  // The map finds a column by name but iterates alphabetically, so `seen` keeps the order in which
  // names were first met.
  std::map<std::string, Column> columns;
  std::size_t seen = 0;
  struct Person {
    std::optional<Tree_::Id> team;
    std::map<std::string, json> stats;
  };
  std::map<long long, Person> by_user;

  if (index) {
    for (const Tree_::N* t : index->list("Team")) {
      std::string name = text_of(*t, "Name");
      teams.push_back({t->id, name.empty() ? "Team" : name, Index::colour(Tree_::prop(*t, "TeamColor")), {}});
    }
    for (const Tree_::N* p : index->list("Player")) {
      Person person;
      // The reference counts only if it points at one of the listed teams. Otherwise the person
      // has no team and ends up among the loose rows.
      if (auto ref = Tree_::ref_of(Tree_::prop(*p, "Team")))
        for (const auto& t : teams)
          if (t.id == *ref) person.team = *ref;
      for (const Tree_::N* folder : index->kids(*p)) {
        if (text_of(*folder, "Name") != "leaderstats") continue;
        for (const Tree_::N* stat : index->kids(*folder)) {
          // Only children whose class name ends in "Value" become stats; anything else in the
          // folder is passed over.
          if (!ends_with(stat->cls, "Value")) continue;
          std::string name = text_of(*stat, "Name");
          const json& v = Tree_::prop(*stat, "Value");
          // A missing value still needs a type: 0 keeps a number column summable, while the empty
          // string for other classes marks the column as text further down.
          json value = v.is_null() ? (stat->cls == "IntValue" || stat->cls == "NumberValue" ? json(0) : json(""))
                                   : v;
          person.stats[name] = value;
          // try_emplace leaves an existing column alone, so players sharing a stat share one
          // column and its first position.
          auto [it, fresh] = columns.try_emplace(name);
          if (fresh) it->second.seen = seen++;
          for (const Tree_::N* mark : index->kids(*stat)) {
            std::string mark_name = text_of(*mark, "Name");
            const json& mv = Tree_::prop(*mark, "Value");
            // The mark is set but never cleared, so a single player's true flag makes the column
            // primary for everyone. Priority, by contrast, takes the last one read, and a value
            // that is not a number counts as 0.
            if (mark_name == "IsPrimary" && mv.is_boolean() && mv.get<bool>()) it->second.primary = 1;
            if (mark_name == "Priority") it->second.priority = number_of(mv).value_or(0);
          }
        }
      }
      const json& uid = Tree_::prop(*p, "UserId");
      long long key = 0;
      // The range check comes before the cast because converting an out-of-range double to an
      // integer is undefined. Ids that fail it are filed under key 0.
      if (auto n = number_of(uid); n && std::fabs(*n) < 9e15) key = static_cast<long long>(*n);
      by_user[key] = std::move(person);
    }
  }

  std::vector<std::pair<std::string, Column>> order(columns.begin(), columns.end());
  // Primary columns come first, then higher priority, then the one met first. Example: Coins
  // (priority 0, met first), Level (priority 5) and Wins (primary) come out as Wins, Level, Coins.
  std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    if (x.second.primary != y.second.primary) return x.second.primary > y.second.primary;
    if (x.second.priority != y.second.priority) return x.second.priority > y.second.priority;
    return x.second.seen < y.second.seen;
  });
  // The cut to COLUMNS comes after sorting, so the lowest-ranked columns are the ones dropped.
  for (std::size_t i = 0; i < order.size() && i < COLUMNS; ++i) b.cols.push_back(order[i].first);

  std::vector<BoardRow> loose;
  // Filled while the records are matched and read by sums() afterwards. One player's text value
  // blanks that column's sum for every team.
  std::vector<bool> texts(b.cols.size(), false);
  for (const auto& rec : players) {
    BoardRow r;
    r.kind = BoardRow::Kind::player;
    r.name = rec.name;
    r.you = rec.id == you;
    r.id = rec.id;
    r.ping = rec.ping;
    // Every row gets one slot per column, null until a stat is found, so an index means the same
    // column in `cols`, `stats` and `sums`.
    r.stats.assign(b.cols.size(), json());
    // Records without a `uid` are looked up by their session id instead.
    auto it = by_user.find(rec.uid.value_or(rec.id));
    // Points into `teams`, which is neither resized nor sorted until all records are placed.
    Team* team = nullptr;
    if (it != by_user.end()) {
      for (std::size_t c = 0; c < b.cols.size(); ++c) {
        auto s = it->second.stats.find(b.cols[c]);
        if (s == it->second.stats.end()) continue;
        r.stats[c] = s->second;
        if (!s->second.is_number()) texts[c] = true;
      }
      if (it->second.team)
        for (auto& t : teams)
          if (t.id == *it->second.team) team = &t;
    }
    if (team) {
      r.color = team->color;
      team->rows.push_back(std::move(r));
    } else {
      loose.push_back(std::move(r));
    }
  }
  // Uppercase letters sort before lowercase here, unlike in order_rows(). Teams with equal names
  // keep their tree order.
  std::stable_sort(teams.begin(), teams.end(), [](const Team& x, const Team& y) { return x.name < y.name; });
  for (auto& t : teams) {
    order_rows(t.rows);
    BoardRow head;
    head.kind = BoardRow::Kind::team;
    head.head = t.name;
    head.color = t.color;
    // Must run before the team's rows are moved into the board below, since moved-from rows may
    // have lost their stats.
    head.sums = sums(t.rows, b.cols.size(), texts);
    b.rows.push_back(std::move(head));
    for (auto& r : t.rows) b.rows.push_back(std::move(r));
  }
  order_rows(loose);
  // The neutral heading only separates loose players from teams. Without teams the board is a
  // plain list with no headings.
  if (!teams.empty() && !loose.empty()) {
    BoardRow neutral;
    neutral.kind = BoardRow::Kind::neutral;
    neutral.head = "Neutral";
    neutral.color = Look::on(0.5f);
    b.rows.push_back(std::move(neutral));
  }
  for (auto& r : loose) b.rows.push_back(std::move(r));
  return b;
}

std::vector<BoardRow> People::fold(const std::vector<BoardRow>& rows, bool all) {
  std::vector<BoardRow> empty, other;
  // A team is empty when its heading is the last row or another heading follows directly. Example:
  // Blue, Red, ann makes Blue empty, and the result is Red, ann, Blue. With a second empty team,
  // both would go behind a more row.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool team = rows[i].kind == BoardRow::Kind::team;
    bool last = i + 1 == rows.size();
    bool next_head = !last && (rows[i + 1].kind == BoardRow::Kind::team || rows[i + 1].kind == BoardRow::Kind::neutral);
    (team && (last || next_head) ? empty : other).push_back(rows[i]);
  }
  std::vector<BoardRow> out = other;
  // A single empty team is not worth folding, and if nothing else exists folding would leave just
  // the more row, so both cases list the teams openly.
  if (empty.size() >= 2 && !other.empty()) {
    BoardRow more;
    more.kind = BoardRow::Kind::more;
    more.more = static_cast<int>(empty.size());
    out.push_back(more);
    // When unfolded, the more row stays above the teams so that it can be pressed again to fold
    // them.
    if (all) out.insert(out.end(), empty.begin(), empty.end());
  } else {
    out.insert(out.end(), empty.begin(), empty.end());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The list

People::People() : Control("PlayerList") {
  // The list itself takes the pointer and its children ignore it, so gui_input() receives
  // everything in the list's own coordinates.
  mouse_filter = MouseFilter::stop;
  header_ = add<Control>("Head");
  header_->mouse_filter = MouseFilter::ignore;
  view_ = add<Control>("Rows");
  view_->clip = true;
  view_->mouse_filter = MouseFilter::ignore;
  bar_ = add<PanelContainer>("Bar");
  bar_->mouse_filter = MouseFilter::ignore;
  bar_->set_visible(false);
  set_visible(false);
}

void People::setup(Main* main, Index* index) {
  main_ = main;
  index_ = index;
  // The background is put on once, so a repeated setup() does not stack another.
  if (!Glass::of(this)) Glass::put(this, ROUND, 0.2f);
  dirty = true;
}

void People::tab() {
  if (on) show_list(!shown());
}

void People::show_list(bool x) {
  bool was = visible();
  // The wish is stored even while the list is disabled, which lets enable(true) bring it back
  // later.
  wanted = x;
  bool want = shown();
  if (want == was) return;
  // The list stays hidden while it is prepared, so layout() skips its own drawing and the rows are
  // made once, by the explicit call. layout() is called here as well because rebuild() skips it
  // when the content is unchanged.
  set_visible(false);
  dirty = true;
  if (want) {
    rebuild();
    layout();
    draw_rows();
    Look::swap(this, true, {0.9f, 0.9f}, Vec2{size().x, 0});
  }
}

void People::enable(bool x) {
  on = x;
  show_list(wanted);
}

void People::aside(bool x) {
  aside_ = x;
  mouse_filter = x ? MouseFilter::ignore : MouseFilter::stop;
  // gui_input() refuses events while aside, so the release would never be seen and a press or a
  // held scroll bar would stay stuck.
  if (x) cancel_press();
}

float People::row_height(const BoardRow& r) const {
  return r.kind == BoardRow::Kind::player ? row_ : head_;
}

float People::view_height() const { return std::max(h_ - head_h_ - PAD, 0.0f); }

void People::layout() {
  // Touch screens get rows at least 32 high.
  row_ = std::max(px(20), Look::touch ? 32.0f : 0.0f);
  head_ = px(19);
  // Without columns there is no heading line, and the header shrinks to its padding.
  head_h_ = cols_.empty() ? PAD : PAD + head_;
  long_ = 0;
  for (const auto& r : rows_) long_ += row_height(r);
  // Column widths: the name at 10, widened to the widest value or sum at 11.
  auto name_font = face(px(10), 560, true);
  auto value_font = face(px(11), 560, true);
  wide_.assign(cols_.size(), 0);
  for (std::size_t c = 0; c < cols_.size(); ++c) {
    float w = width_of(name_font, cols_[c]);
    for (const auto& r : rows_) {
      const auto& vals = r.kind == BoardRow::Kind::team ? r.sums : r.stats;
      if (c < vals.size()) w = std::max(w, width_of(value_font, short_(vals[c])));
    }
    // The 16 is room around the text. The clamp keeps short columns readable and stops a long text
    // value from taking over the list.
    wide_[c] = std::clamp(std::ceil(w) + 16, 40.0f, 96.0f * Look::grow);
  }
  auto name_bold = face(px(12), 600);
  float names = 0;
  for (const auto& r : rows_) {
    if (r.kind == BoardRow::Kind::player) names = std::max(names, width_of(name_bold, r.name));
    // The extra 14 matches the indent draw_rows() gives a team's name to make room for its dot.
    if (r.kind == BoardRow::Kind::team) names = std::max(names, width_of(name_bold, r.head) + 14);
  }
  float cols_w = 0;
  for (float w : wide_) cols_w += w;
  Rect2 core = Insets::core();
  Rect2 full = Insets::full();
  // With growth 1, names 100 wide and two columns of 40, this is clamp(134, 132, 190) + 80 = 214,
  // unless 60% of the core width is less.
  float w = std::min(std::clamp(names + 34, 132.0f, std::max(132.0f, 190 * Look::grow)) + cols_w, 0.6f * core.w);
  // The height follows the rows up to half the full height, or up to 200 where half would be less
  // and the core has room. For a full height of 300 and a core of 260 the limit is max(150,
  // min(200, 180)) = 180.
  float h = std::min(head_h_ + long_ + PAD, std::max(full.h / 2, std::min(200.0f, core.h - 80)));
  w_ = w = std::round(std::max(w, 0.0f));
  h_ = h = std::round(std::max(h, 0.0f));
  anchors = {0, 0, 0, 0};
  float x = core.x + core.w - Insets::SIDE - w;
  offsets = {x, core.y + 4, x + w, core.y + 4 + h};
  // Rows may have gone or the size changed, leaving the old scroll position past the end.
  // view_height() reads h_, so this has to follow its assignment.
  roll = std::clamp(roll, 0.0f, std::max(long_ - view_height(), 0.0f));
  Control::layout();
  // Hidden, the list makes no rows: they are made afresh when it is shown.
  if (visible() && drawn_ != drawn_now()) draw_rows();
}

People::Drawn People::drawn_now() const {
  // Whatever draw_rows() depends on has to be recorded here; an input left out would change
  // without the rows being made again.
  Drawn d;
  d.content = content_;
  d.w = w_;
  d.h = h_;
  d.head_h = head_h_;
  d.row = row_;
  d.head = head_;
  d.roll = roll;
  d.grow = Look::grow;
  d.wide = wide_;
  d.over = over;
  d.all = all_;
  d.touch = Look::touch;
  d.light = Look::light;
  d.text = Look::TEXT;
  d.soft = Look::SOFT;
  d.faint = Look::FAINT;
  d.lang = Words::lang;
  d.locale = Translations::locale();
  Voice* voice = main_ ? main_->voice : nullptr;
  d.voice = voice != nullptr;
  if (voice)
    for (const auto& r : rows_)
      if (r.kind == BoardRow::Kind::player && voice->is_muted(r.id)) d.muted.push_back(r.id);
  return d;
}

namespace {

void clear(Control* c) {
  while (c->child_count() > 0) c->remove_child(c->child(0));
}

Label* text_at(Control* into, const std::string& text, float size, int weight, Color colour, Rect2 at,
               TextLayout::Align align = TextLayout::Align::left, bool digits = false) {
  auto* l = into->add<Label>(text);
  // Label sizes are whole numbers, so a fraction is cut off, and the floor of 1 avoids a size of
  // zero.
  l->font_size_override = static_cast<int>(std::max(size, 1.0f));
  l->font_override = Look::font(weight, false, digits);
  l->color_overrides["font_color"] = colour;
  l->mouse_filter = MouseFilter::ignore;
  l->align = align;
  l->valign = Label::VAlign::center;
  // With all anchors at 0 the offsets are plain positions from the parent's top left corner.
  l->anchors = {0, 0, 0, 0};
  l->offsets = {at.x, at.y, at.x + at.w, at.y + at.h};
  return l;
}

void pill(Control* into, Rect2 at, float alpha, float radius) {
  auto* p = into->add<PanelContainer>("Pill");
  p->style_overrides["panel"] = Look::box(Look::on(alpha), radius, 0, 0);
  p->mouse_filter = MouseFilter::ignore;
  p->anchors = {0, 0, 0, 0};
  p->offsets = {at.x, at.y, at.x + at.w, at.y + at.h};
}

// Dots and icons of the rows, under the rows' texts.
class RowMarks : public Control {
 public:
  struct Dot {
    Vec2 at;
    float radius;
    Color colour;
  };
  struct Icon {
    Rect2 at;
    Texture tex;
    Color colour;
  };
  RowMarks() : Control("RowMarks") { mouse_filter = MouseFilter::ignore; }
  std::vector<Dot> dots;
  std::vector<Icon> icons;
  void draw(CanvasLayer& layer) const override {
    for (const auto& d : dots) layer.add_circle(d.at, d.radius, d.colour);
    for (const auto& i : icons)
      if (i.tex) layer.add_texture(i.at, i.tex.image, {}, i.colour);
  }
};

Color lighter(Color c) {
  float lum = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  // Darker colours are mixed further towards white so that dots stay visible: black gets 0.45, a
  // luminance of 0.5 gets 0.12, and from 0.62 up the colour is unchanged. The result is opaque.
  float k = std::clamp(0.62f - lum, 0.0f, 0.45f);
  return Color{c.r + (1 - c.r) * k, c.g + (1 - c.g) * k, c.b + (1 - c.b) * k, 1};
}

}  // namespace

void People::draw_rows() {
  // Recorded up front, so the next layout() finds no difference and leaves the rows alone.
  drawn_ = drawn_now();
  clear(header_);
  clear(view_);
  header_->anchors = view_->anchors = bar_->anchors = {0, 0, 0, 0};
  header_->offsets = {0, 0, w_, head_h_};
  view_->offsets = {0, head_h_, w_, std::max(h_ - PAD, head_h_)};
  auto* marks = view_->add<RowMarks>();
  marks->cover();
  // Column k starts at width − 12 − the widths of columns k and after.
  std::vector<float> col_x(cols_.size());
  // Columns are placed from the right. With w_ = 200 and widths 50 and 40, `right` starts at 188,
  // the second column begins at 148 and the first at 98.
  float right = w_ - 12;
  for (std::size_t k = cols_.size(); k-- > 0;) {
    right -= wide_[k];
    col_x[k] = right;
  }
  // The left edge of the columns is where names have to end.
  const float cols_left = cols_.empty() ? w_ - 12 : col_x[0];
  if (!cols_.empty()) {
    auto f = face(px(10), 540);
    text_at(header_, Words::say("People"), px(10), 540, Look::FAINT, {12, PAD, std::max(cols_left - 12, 0.0f), head_});
    for (std::size_t k = 0; k < cols_.size(); ++k)
      text_at(header_, fit(f, cols_[k], wide_[k] - 8), px(10), 540, Look::FAINT, {col_x[k], PAD, wide_[k], head_},
              TextLayout::Align::right);
  }
  auto values = [&](const std::vector<json>& vals, float size, int weight, Color colour, Rect2 row, bool skip_zero) {
    auto f = face(size, weight, true);
    for (std::size_t k = 0; k < cols_.size() && k < vals.size(); ++k) {
      // Team sums leave out null and zero to keep headings quiet; player rows pass false and show
      // "-" or 0.
      if (skip_zero && (vals[k].is_null() || (vals[k].is_number() && vals[k].get<double>() == 0))) continue;
      text_at(view_, fit(f, short_(vals[k]), wide_[k] - 6), size, weight, colour, {col_x[k], row.y, wide_[k], row.h},
              TextLayout::Align::right, true);
    }
  };
  const float vh = view_height();
  Voice* voice = main_ ? main_->voice : nullptr;
  // Refilled with the rows below, so a microphone scrolled out of view cannot be pressed.
  mics_.clear();
  float y = -roll;
  for (const auto& r : rows_) {
    const float rh = row_height(r);
    // Rows wholly above the view only advance y, and the first one below ends the loop, so
    // controls exist just for rows at least partly in view.
    if (y + rh <= 0) {
      y += rh;
      continue;
    }
    if (y >= vh) break;
    const Rect2 row{0, y, w_, rh};
    switch (r.kind) {
      case BoardRow::Kind::more: {
        std::string t = Words::say("%d teams without people", {static_cast<long long>(r.more)});
        text_at(view_, t, px(10), 480, over == -1 ? Look::SOFT : Look::FAINT, {12, y, w_ - 40, rh});
        marks->icons.push_back({{w_ - 12 - 14, y + (rh - 14) / 2, 14, 14}, Look::icon(all_ ? "up" : "chevron", 14),
                                Look::FAINT});
        break;
      }
      case BoardRow::Kind::team:
      case BoardRow::Kind::neutral: {
        float x = 12;
        if (r.kind == BoardRow::Kind::team) {
          marks->dots.push_back({{x + 3, y + rh / 2}, 3, lighter(r.color.value_or(Look::TEXT))});
          x += 14;
        }
        auto f = face(px(11), 600);
        text_at(view_, fit(f, r.head, std::max(cols_left - x - 4, 8.0f)), px(11), 600, Look::FAINT,
                {x, y, std::max(cols_left - x, 0.0f), rh});
        if (r.kind == BoardRow::Kind::team) values(r.sums, px(11), 500, Look::SOFT, row, true);
        break;
      }
      case BoardRow::Kind::player: {
        // Id 0 stands for no row in `over`, so a player with that id must not light up whenever
        // nothing is hovered.
        const bool hovered = over == r.id && r.id != 0;
        if (r.you) pill(view_, {PAD, y + 1, w_ - 2 * PAD, rh - 2}, 0.13f, 9);
        if (hovered && !r.you) pill(view_, {PAD, y + 1, w_ - 2 * PAD, rh - 2}, 0.08f, 9);
        // The name gets what is left: "View" and the microphone each take their share off `room`
        // before the name is fitted.
        float room = cols_left - 12 - 4;
        float view_w = 0;
        if (hovered) {
          view_w = 34 * Look::grow;
          room -= view_w;
          text_at(view_, Words::say("View"), px(10), 480, Look::SOFT, {cols_left - view_w - 4, y, view_w, rh},
                  TextLayout::Align::right);
        }
        // Another player's voice: a microphone to mute them, shown under the pointer and, once
        // they are muted, always (crossed out).
        const bool muted = voice && voice->is_muted(r.id);
        if (voice && !r.you && (hovered || muted)) {
          const float s = MIC;
          // The icon sits left of "View" when that is shown. With cols_left = 150 and growth 1 it
          // starts at 94 on a hovered row and at 132 on a muted one that is not hovered.
          const Rect2 icon{cols_left - 4 - (view_w > 0 ? view_w + 4 : 0) - s, y + (rh - s) / 2, s, s};
          marks->icons.push_back({icon, Look::icon(muted ? "micoff" : "mic", int(MIC)), muted ? Look::SOFT : Look::FAINT});
          // The row's y is relative to the rows' view, so the header height is added to reach the
          // list's frame. The press area reaches 4 beyond the icon on each side.
          mics_.push_back({r.id, {icon.x - 4, icon.y + head_h_ - 4, s + 8, s + 8}});
          room -= s + 6;
        }
        int weight = r.you ? 600 : 480;
        auto f = face(px(12), weight);
        text_at(view_, fit(f, r.name, std::max(room, 8.0f)), px(12), weight, Look::TEXT, {12, y, std::max(room, 0.0f), rh});
        values(r.stats, px(11), 500, r.you ? Look::TEXT : Look::SOFT, row, false);
        break;
      }
    }
    y += rh;
  }
  // The scroll bar, when the rows are longer than the view.
  const bool scrolls = long_ > vh + 0.5f && vh > 0;
  bar_->set_visible(scrolls);
  if (scrolls) {
    // The bar's share of the view equals the view's share of the rows. With vh = 100 and long_ =
    // 400 it is 25 long, and at roll 150 it sits 75 × 150 / 300 = 37.5 down. At the greatest roll
    // it ends at the view's bottom.
    float len = std::max(vh * vh / long_, 20.0f);
    float top = head_h_ + (vh - len) * roll / (long_ - vh);
    bar_->style_overrides["panel"] = Look::box(Look::on(0.3f), 1, 0, 0);
    bar_->offsets = {w_ - 4.5f - 2.5f, top, w_ - 4.5f, top + len};
  }
}

void People::rebuild() {
  // The timer and flag are reset before the early returns, so an unchanged board also waits a full
  // interval.
  next = EVERY;
  dirty = false;
  if (!main_) return;
  PlayerBoard b = board(main_->players, main_->you, index_);
  auto rows = fold(b.rows, all_);
  // Equality covers every field of a row, including ping, so a changed ping alone counts as new
  // content.
  if (rows == rows_ && b.cols == cols_) return;
  rows_ = std::move(rows);
  cols_ = std::move(b.cols);
  ++content_;
  layout();
}

void People::process(double dt) {
  next -= dt;
  // Fading aside for the backpack.
  float target = aside_ ? 0.0f : 1.0f;
  // While a "swap" entry is present the fade keeps off the opacity, so two animations do not
  // compete for it.
  if (visible() && !meta.count("swap")) {
    float step = static_cast<float>(dt / Look::OUT);
    // min and max stop the step at the target, so a long frame cannot overshoot.
    opacity = opacity < target ? std::min(opacity + step, target) : std::max(opacity - step, target);
  }
  // Motion events stop once the pointer has left, so the highlight is cleared here instead.
  if (over != 0 && !hovered()) {
    over = 0;
    draw_rows();
  }
  if (!shown()) return;
  // `dirty` skips the wait, which makes an unfolded more row appear on the next call.
  if (next > 0 && !dirty) return;
  rebuild();
}

int People::row_at(Vec2 local) const {
  if (local.x < 0 || local.x > w_ || local.y < head_h_ || local.y > head_h_ + view_height()) return 0;
  float y = head_h_ - roll;
  for (const auto& r : rows_) {
    float rh = row_height(r);
    // The lower edge is excluded, so a point on a boundary belongs to one row. The walk has to use
    // the same heights and order as draw_rows().
    if (local.y >= y && local.y < y + rh) {
      if (r.kind == BoardRow::Kind::more) return -1;
      return r.kind == BoardRow::Kind::player ? r.id : 0;
    }
    y += rh;
  }
  return 0;
}

int People::mic_at(Vec2 local) const {
  for (const auto& [id, at] : mics_)
    if (at.contains(local)) return id;
  return 0;
}

void People::toggle_voice(int id) {
  Voice* voice = main_ ? main_->voice : nullptr;
  // The own voice cannot be muted, and id 0 means that no row was hit.
  if (!voice || id == 0 || (main_ && id == main_->you)) return;
  voice->mute_player(id, !voice->is_muted(id));
  draw_rows();
}

void People::cancel_press() {
  pressed = 0;
  pressed_mic_ = false;
  held_ = false;
  if (preview) preview->dragging = false;
  if (over != 0) {
    over = 0;
    draw_rows();
  }
}

void People::choose(int id) {
  // While a preview is open, presses on rows do nothing, including on the more row.
  if (preview) return;
  if (id == -1) {
    all_ = !all_;
    dirty = true;
    return;
  }
  for (const auto& r : rows_)
    if (r.kind == BoardRow::Kind::player && r.id == id && id != 0) {
      preview = CharacterView::open(main_ ? main_->ui : nullptr, this, main_, id, r.name);
      return;
    }
}

bool People::gui_input(const UiEvent& e, Vec2 local) {
  if (aside_ || !visible()) return false;
  const float vh = view_height();
  auto scroll_by = [&](float dy) {
    float was = roll;
    roll = std::clamp(roll + dy, 0.0f, std::max(long_ - vh, 0.0f));
    if (roll != was) draw_rows();
  };
  switch (e.kind) {
    case UiEvent::Kind::wheel:
      // One unit of wheel movement scrolls one and a half player rows.
      scroll_by(-e.delta.y * 1.5f * row_);
      return true;
    case UiEvent::Kind::gesture:
      if (e.gesture == UiEvent::Gesture::pan) scroll_by(-e.delta.y);
      return true;
    case UiEvent::Kind::motion: {
      if (held_) {
        // Pointer travel is scaled up to row travel: with vh = 100 and long_ = 400, moving the bar
        // by 5 scrolls the rows by 20.
        if (vh > 0) scroll_by((local.y - grab_y_) * long_ / vh);
        grab_y_ = local.y;
        return true;
      }
      // A finger that moves is scrolling, so the press is dropped and its release will choose
      // nothing.
      if (e.device == UiEvent::Device::touch && pressed != 0) {
        pressed = 0;
      }
      int o = row_at(local);
      if (o != over) {
        over = o;
        draw_rows();
      }
      return true;
    }
    case UiEvent::Kind::drag:
      if (e.device == UiEvent::Device::touch) {
        pressed = 0;
        scroll_by(-e.delta.y);
      }
      return true;
    case UiEvent::Kind::press:
      // Other mouse buttons are consumed without effect rather than passed on.
      if (e.button != 1 && e.device != UiEvent::Device::touch) return true;
      // The right-hand strip takes hold of the bar only when there is something to scroll;
      // otherwise it belongs to the row.
      if (long_ > vh && local.x >= w_ - 14) {
        held_ = true;
        grab_y_ = local.y;
      } else {
        pressed = row_at(local);
        // The test for a positive id leaves out the more row, whose id is -1.
        pressed_mic_ = pressed > 0 && mic_at(local) == pressed;
      }
      return true;
    case UiEvent::Kind::release: {
      if (held_) {
        held_ = false;
        return true;
      }
      int id = row_at(local);
      // A press counts only if it ends on the row where it began. One that began on the microphone
      // must also end there; released elsewhere in the row, it neither mutes nor opens the
      // preview.
      if (!e.cancelled && pressed != 0 && id == pressed) {
        if (pressed_mic_ && mic_at(local) == id)
          toggle_voice(id);
        else if (!pressed_mic_)
          choose(id);
      }
      pressed = 0;
      pressed_mic_ = false;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kiv

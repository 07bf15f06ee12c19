/*
 * Holds the chat's lines, turns their markup into styled runs, and fades the window with two
 * countdowns. Incoming text becomes a ChatLine, `put` files it under a tab and stores it, and the
 * log shows the lines that pass `under_tab`. Settings go through `look` into `conf_` and are read
 * back with defaults by `get_`. Colours are baked into the runs when they are made, so a change of
 * tab, settings or light mode rebuilds the log with `write`. `process` must run every frame: it
 * does the fading and carries out the focus that `open` asks for.
 */
#include "core/chat.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/glass.h"
#include "core/hints.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/words.h"
#include "platform/button.h"
#include "platform/panel_container.h"
#include "platform/text_field.h"

namespace kiv {

using json = nlohmann::json;

namespace {

// Also the mark for "not customised": a configured back colour equal to this one gets the default
// look in `look` and `dress`.
const Color BACK{25 / 255.0f, 27 / 255.0f, 29 / 255.0f, 1};
const Color HINT{178 / 255.0f, 178 / 255.0f, 178 / 255.0f, 1};
const Color SYSTEM{0.88f, 0.91f, 0.95f, 1};

// Rec. 709 weights, applied to the channel values as stored, without linearising them first.
float luminance(Color c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// The cast matters: `std::isalnum` is undefined for negative values, which bytes of UTF-8 text can
// be where `char` is signed.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `from` must not be empty, or the search would never end. The scan resumes behind the inserted
// text, so a replacement is not itself searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string decode(std::string_view text) {
  std::string s(text);
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  // Must come last. "&amp;lt;" then ends as the text "&lt;"; decoded first, it would turn into "<"
  // on a later pass.
  replace_all(s, "&amp;", "&");
  return s;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A colour attribute anywhere in a tag's attributes: color = '#rrggbb' or "rgb(r, g, b)".
std::optional<Color> colour_attribute(std::string_view attrs) {
  // Lowercased once, so the attribute name, "rgb(" and the hex digits match in either case.
  const std::string low = lower(attrs);
  std::size_t at = 0;
  // Each failed attempt goes on behind the "color" it started from, so a malformed attribute does
  // not hide a good one after it.
  while ((at = low.find("color", at)) != std::string::npos) {
    std::size_t i = at + 5;
    at = i;
    while (i < low.size() && low[i] == ' ') ++i;
    if (i >= low.size() || low[i] != '=') continue;
    ++i;
    while (i < low.size() && low[i] == ' ') ++i;
    if (i >= low.size() || (low[i] != '"' && low[i] != '\'')) continue;
    ++i;
    if (i < low.size() && low[i] == '#') {
      // `i` stands on the "#", so six digits need `i + 6` to be a valid index.
      if (i + 7 > low.size()) continue;
      int v[6];
      bool ok = true;
      // After the first bad digit the short circuit stops further reads; the unset rest of `v` is
      // not used because `ok` is false.
      for (int k = 0; k < 6; ++k) ok = ok && (v[k] = hex(low[i + 1 + k])) >= 0;
      if (!ok) continue;
      return Color{(v[0] * 16 + v[1]) / 255.0f, (v[2] * 16 + v[3]) / 255.0f, (v[4] * 16 + v[5]) / 255.0f, 1};
    }
    if (low.compare(i, 4, "rgb(") != 0) continue;
    i += 4;
    float c[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      while (i < low.size() && low[i] == ' ') ++i;
      std::size_t start = i;
      // At most four digits are read, so `n` stays at or below 9999 and cannot overflow; values
      // above 255 are then capped. A fifth digit fails the check for the comma or the bracket.
      int n = 0;
      while (i < low.size() && std::isdigit(static_cast<unsigned char>(low[i])) && i - start < 4) n = n * 10 + (low[i++] - '0');
      ok = i > start;
      c[k] = std::min(n, 255) / 255.0f;
      while (i < low.size() && low[i] == ' ') ++i;
      if (ok && k < 2) ok = i < low.size() && low[i++] == ',';
    }
    if (ok && i < low.size() && low[i] == ')') return Color{c[0], c[1], c[2], 1};
  }
  return std::nullopt;
}

// A value of the wrong type counts as not set, so settings of any shape can be passed in.
bool is_true(const json& v, bool d) { return v.is_boolean() ? v.get<bool>() : d; }
double num(const json& v, double d) {
  return v.is_number() && std::isfinite(v.get<double>()) ? v.get<double>() : d;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Color Chat::bright(Color c) {
  // `k` is how far to mix towards white: 0 from luminance 0.62 up, at most 0.6 for dark colours.
  // For (107, 50, 124) the luminance is about 0.26 and `k` about 0.43, which lifts red from 107 to
  // about 170.
  float k = std::clamp((0.62f - luminance(c)) * 1.2f, 0.0f, 0.6f);
  return Color{c.r + (1 - c.r) * k, c.g + (1 - c.g) * k, c.b + (1 - c.b) * k, c.a};
}

// Sums the name's bytes with signs that change in pairs, counted from the end, and picks a palette
// entry by the sum modulo 8. "Bob" gives -66 + 111 + 98 = 143, and 143 mod 8 = 7, the last entry.
// The same name gets the same colour every time.
Color Chat::colour(std::string_view name) {
  const long long n = static_cast<long long>(name.size());
  long long v = 0;
  for (long long i = 0; i < n; ++i) {
    long long r = n - i - (n % 2 == 1 ? 1 : 0);
    int b = static_cast<unsigned char>(name[static_cast<std::size_t>(i)]);
    v += (((r % 4) + 4) % 4 >= 2) ? -b : b;
  }
  // The sum can be negative and C++ keeps the sign in `%`; adding 8 brings the index into 0..7, so
  // -3 becomes 5.
  const auto& c = COLOURS[static_cast<std::size_t>(((v % 8) + 8) % 8)];
  return bright(Color{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1});
}

// Channels whose names start with "RBXTeam" share one tab. Another channel gets a tab under
// `with`, or under its own name when `with` is empty.
std::string Chat::sheet(std::string_view channel, std::string_view with) {
  if (channel.empty() || channel == "RBXGeneral" || channel == "RBXSystem") return "General";
  if (channel.starts_with("RBXTeam")) return "Team";
  return with.empty() ? std::string(channel) : std::string(with);
}

// One pass over the source, so the "&" of an entity just written is not escaped again. `spell`
// undoes this when the line is drawn.
std::string Chat::escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::optional<Color> Chat::rgb(const json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  float c[3];
  for (int i = 0; i < 3; ++i) {
    if (!v[i].is_number() || !std::isfinite(v[i].get<double>())) return std::nullopt;
    // Numbers outside 0..1 are clamped, not refused: [2, 0.5, 0] gives (1, 0.5, 0).
    c[i] = static_cast<float>(std::clamp(v[i].get<double>(), 0.0, 1.0));
  }
  return Color{c[0], c[1], c[2], 1};
}

// Keeps a stack of styles: an opening tag pushes a changed copy of the top, a closing tag pops.
// Text since `plain_from` is pending and is emitted in the top style when a tag or the end is
// reached. "a<b>c</b>d" gives "a", a bold "c" and "d".
RichText::Paragraph Chat::spell(std::string_view m, Color plain, const std::function<Color(Color)>& shade) {
  auto sh = [&](Color c) { return shade ? shade(c) : c; };
  RichText::Paragraph out;
  RichText::Run base;
  base.colour = sh(plain);
  std::vector<RichText::Run> open{base};
  auto emit = [&](std::string text) {
    if (text.empty()) return;
    RichText::Run r = open.back();
    r.text = std::move(text);
    // Neighbouring text in the same style joins the previous run, so a tag that changes nothing
    // does not split it.
    if (!out.empty() && out.back().colour == r.colour && out.back().bold == r.bold && out.back().italic == r.italic &&
        out.back().underline == r.underline && out.back().strike == r.strike)
      out.back().text += r.text;
    else
      out.push_back(std::move(r));
  };
  std::size_t i = 0, plain_from = 0;
  while (i < m.size()) {
    if (m[i] != '<') {
      ++i;
      continue;
    }
    // "<", an optional "/", a name of word characters, anything but ">", then ">".
    std::size_t j = i + 1;
    bool closing = j < m.size() && m[j] == '/';
    if (closing) ++j;
    std::size_t name_from = j;
    while (j < m.size() && word_char(m[j])) ++j;
    std::size_t close = j > name_from ? m.find('>', j) : std::string_view::npos;
    // Not a tag, as in "a < b" or a "<b" without its ">". `plain_from` stays put, so the "<" is
    // emitted with the text around it.
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    // Decoding waits until the tags are found, so an escaped "&lt;b&gt;" shows as text and cannot
    // become a tag.
    emit(decode(m.substr(plain_from, i - plain_from)));
    const std::string name = lower(m.substr(name_from, j - name_from));
    const std::string_view attrs = m.substr(j, close - j);
    if (name == "br") {
      // A space instead of a line break: a chat line stays a single paragraph, which `put` relies
      // on when it drops the oldest one.
      emit(" ");
    } else if (closing) {
      // The base style at the bottom is never popped, so surplus closing tags do no harm and
      // `open.back()` stays valid.
      if (open.size() > 1) open.pop_back();
    } else {
      RichText::Run s = open.back();
      if (name == "b") s.bold = true;
      else if (name == "i") s.italic = true;
      else if (name == "u") s.underline = true;
      else if (name == "s") s.strike = true;
      else if (name == "font") {
        auto c = colour_attribute(attrs);
        s.colour = sh(c.value_or(Color{1, 1, 1, 0.96f}));
      } else {
        // An unknown tag returns to the plain colour but keeps bold, italic and the rest.
        s.colour = sh(plain);
      }
      // Unknown tags are pushed too, so that their closing tag pops their own entry and not an
      // outer style.
      open.push_back(s);
    }
    i = plain_from = close + 1;
  }
  emit(decode(m.substr(plain_from)));
  return out;
}

// ---------------------------------------------------------------------------------------------

Chat::Chat() : Control("ChatWindow") {
  meta["stay"] = true;
  mouse_filter = MouseFilter::ignore;
  back = Node::add<PanelContainer>("Backdrop");
  back->mouse_filter = MouseFilter::ignore;
  back->set_visible(false);
  log_ = Node::add<RichText>("Log");
  log_->weight = 480;
  log_->bold_weight = 660;
  tabs = Node::add<Control>("Tabs");
  tabs->set_visible(false);
  box = Node::add<TextField>("Say");
  box->max_chars = LONGEST;
  box->placeholder = "To chat click here or press / key";
  send = box->add<Button>("");
  send->set_name("Send");
  send->flat = true;
  send->icon = Look::icon("send", 20);
  box->submitted.connect([this](const std::string&) { submit(); }, lifetime());
  send->focusable = false;
  send->clicked.connect([this] { submit(); }, lifetime());
  box->focus_entered.connect([this] { wake(); }, lifetime());
  hints = Node::add<Hints>(this);
  box->changed.connect([this](const std::string& text) { hints->show_for(text); }, lifetime());
  box->focus_exited.connect([this] { hints->shut(); }, lifetime());
  hints->picked.connect(
      [this](const std::string& alias) {
        // Picking a hint replaces the whole input, and the space leaves the caret ready for an
        // argument.
        box->set_text(alias + " ");
        box->set_caret(box->text().size());
      },
      lifetime());
  // Hidden until `look`, `enable` or `show_chat` runs, although `on` and `wanted` start true.
  // Player lines that arrive before then count as unread.
  set_visible(false);
}

// A setting that is missing or null falls back to PLAIN. A key that PLAIN lacks too, such as "ink"
// or "back", comes back as null, and the caller's `rgb`, `num` or `is_true` supplies the default.
json Chat::get_(std::string_view part, std::string_view key) const {
  static const json PLAIN = {
      {"window", {{"on", true}, {"w", 1.0}, {"h", 1.0}, {"x", "Left"}, {"y", "Top"}, {"px", 14}, {"clear", 0.3},
                  {"edgeClear", 0.5}}},
      {"bar", {{"on", true}, {"key", "Slash"}, {"px", 14}, {"clear", 0.2}}},
      {"tabs", {{"on", false}}}};
  json v;
  auto p = conf_.find(std::string(part));
  if (p != conf_.end() && p->is_object()) {
    auto k = p->find(std::string(key));
    if (k != p->end()) v = *k;
  }
  if (v.is_null()) {
    auto d = PLAIN.find(std::string(part));
    if (d != PLAIN.end()) {
      auto k = d->find(std::string(key));
      if (k != d->end()) v = *k;
    }
  }
  // Whatever was configured, "px" comes back as a number, so callers may use `get<float>()` on it
  // unchecked.
  if (key == "px") v = Look::px(static_cast<float>(std::clamp(num(v, 14), 1.0, 200.0)));
  return v;
}

// Changes colours only while `lit`, to keep them readable on a light background. Greyish ones
// become INK with their own alpha; stronger ones are scaled down to luminance 0.34 at most,
// keeping their hue. Yellow (245, 205, 48) has about 0.79, so `k` is about 0.43 and red falls to
// about 105.
Color Chat::shade(Color c) const {
  if (!lit) return c;
  float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  float sat = hi > 0 ? (hi - lo) / hi : 0;
  if (sat < 0.2f) return Color{Look::INK.r, Look::INK.g, Look::INK.b, c.a};
  float k = std::min(0.34f / std::max(luminance(c), 0.01f), 1.0f);
  return Color{c.r * k, c.g * k, c.b * k, c.a};
}

bool Chat::shows() const {
  return on && wanted && (is_true(get_("window", "on"), true) || is_true(get_("bar", "on"), true));
}

// Without the tab strip every line shows in one log, whatever its sheet.
bool Chat::under_tab(const ChatLine& l) const {
  if (!tabs->visible()) return true;
  return l.sheet == (tab.empty() ? std::string("General") : tab);
}

RichText::Paragraph Chat::line_runs(const ChatLine& l) const {
  auto sh = [this](Color c) { return shade(c); };
  RichText::Paragraph p;
  if (!l.tag.empty()) {
    RichText::Run t;
    t.text = l.tag + " ";
    t.colour = shade(Color{1, 1, 1, 0.72f});
    p.push_back(t);
  }
  if (!l.from.empty()) {
    std::string name = l.from;
    // Drops one colon the sender may already carry, as ":" is added below.
    if (!name.empty() && name.back() == ':') name.pop_back();
    Color c;
    // The line's own name colour wins, then the team's, then the one computed from the plain name,
    // or from the shown name when `who` is empty.
    if (l.head) c = *l.head;
    else if (auto t = (!l.who.empty() && team) ? team(l.who) : std::nullopt) c = bright(*t);
    else c = colour(l.who.empty() ? std::string_view(name) : std::string_view(l.who));
    for (auto& r : spell(name + ":", c, sh)) {
      r.bold = true;
      p.push_back(std::move(r));
    }
    RichText::Run gap;
    gap.text = " ";
    p.push_back(gap);
  }
  // The configured window ink applies to lines with a sender; system lines keep SYSTEM unless they
  // bring their own ink.
  Color ink = l.ink ? *l.ink : !l.from.empty() ? rgb(get_("window", "ink")).value_or(Color{1, 1, 1, 1}) : SYSTEM;
  for (auto& r : spell(l.text, ink, sh)) p.push_back(std::move(r));
  return p;
}

void Chat::add(std::string_view from, std::string_view text) {
  ChatLine l;
  l.from = escape(from);
  l.text = escape(text);
  // Kept unescaped, because the team lookup and the name colour work on the plain name.
  l.who = std::string(from);
  put(std::move(l));
}

void Chat::rich(std::string_view from, std::string_view text, const json& more) {
  ChatLine l;
  l.from = std::string(from);
  l.text = std::string(text);
  if (more.is_object()) {
    auto str = [&](const char* k) {
      auto it = more.find(k);
      return it != more.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    l.ch = str("ch");
    l.with = str("with");
    l.who = str("who");
    l.tag = str("tag");
    if (auto it = more.find("head"); it != more.end()) l.head = rgb(*it);
    if (auto it = more.find("ink"); it != more.end()) l.ink = rgb(*it);
  }
  put(std::move(l));
}

void Chat::put(ChatLine line) {
  // Must come before any `under_tab` call, which compares the sheet.
  line.sheet = sheet(line.ch, line.with);
  // With the window's `own` setting on, lines from a named channel without the "RBX" prefix are
  // dropped before they are stored or counted.
  if (is_true(get_("window", "own"), false) && !line.ch.empty() && !line.ch.starts_with("RBX")) return;
  bool new_tab = std::find(tab_order_.begin(), tab_order_.end(), line.sheet) == tab_order_.end() &&
                 line.sheet != "General";
  if (new_tab) tab_order_.push_back(line.sheet);
  lines_.push_back(line);
  if (lines_.size() > MOST) {
    // Asked before the pop, while the line still exists. The log holds only lines of the current
    // tab, so its first paragraph may go only if the dropped line was among them.
    bool drawn = under_tab(lines_.front());
    lines_.pop_front();
    if (drawn) log_->remove_first();
  }
  if (under_tab(line)) log_->add(line_runs(line));
  if (tabs->visible() && new_tab) fill_tabs();
  // Brings the text back for 30 s but leaves `calm` alone, so a new line does not raise the input
  // bar and backdrop.
  quiet = 30;
  if (!visible() && !line.from.empty() && line.ch != "RBXSystem") {
    ++unread;
    unread_changed.emit(unread);
  }
}

void Chat::write() {
  log_->clear();
  for (const auto& l : lines_)
    if (under_tab(l)) log_->add(line_runs(l));
}

void Chat::fill_tabs() {
  while (tabs->child_count() > 0) tabs->remove_child(tabs->child(0));
  // "General" comes first and exists even with no lines in it.
  std::vector<std::string> names{"General"};
  // Tabs in the order their first kept line arrived.
  for (const auto& l : lines_)
    if (std::find(names.begin(), names.end(), l.sheet) == names.end()) names.push_back(l.sheet);
  float x = 0;
  const std::string current = tab.empty() ? "General" : tab;
  for (const auto& n : names) {
    auto* b = tabs->add<Button>(n);
    b->set_name("Tab" + n);
    b->flat = true;
    b->focusable = false;
    b->toggle_mode = true;
    b->set_pressed(n == current, false);
    b->font_size_override = Look::pt(12);
    b->color_overrides["font_color"] = Color{1, 1, 1, n == current ? 0.96f : 0.75f};
    b->clicked.connect([this, n] { choose_tab(n); }, lifetime());
    // Tabs sit side by side, at least 40 wide with a gap of 2: minimum widths of 30 and 55 give 0
    // to 40 and 42 to 97.
    float w = std::max(b->min_size().x, 40.0f);
    b->anchors = {0, 0, 0, 0};
    b->offsets = {x, 0, x + w, 24};
    x += w + 2;
  }
}

void Chat::choose_tab(const std::string& t) {
  // "General" is stored as the empty string, the form the tests elsewhere treat as the default
  // tab.
  tab = t == "General" ? "" : t;
  fill_tabs();
  write();
}

void Chat::look(const json& config) {
  for (const char* part : {"window", "bar", "tabs"}) {
    auto it = config.is_object() ? config.find(part) : config.end();
    // Each part is replaced whole, not merged: a setting left out of the new configuration returns
    // to its default.
    conf_[part] = it != config.end() && it->is_object() ? *it : json::object();
  }
  Color wb = rgb(get_("window", "back")).value_or(BACK);
  double clear = num(get_("window", "clear"), 0.3);
  bool custom = !(wb == BACK) || std::fabs(clear - 0.3) > 0.01;
  back->set_visible(custom);
  // "clear" is a transparency, so 0.3 means an alpha of 0.7.
  if (custom) back->style_overrides["panel"] = Look::box(Color{wb.r, wb.g, wb.b, float(1 - clear)}, 12, 0, 0);
  bool strip = is_true(get_("tabs", "on"), false);
  tabs->set_visible(strip);
  // Otherwise `channel` would go on sending to a tab that can no longer be seen or changed.
  if (!strip) tab.clear();
  show_chat(wanted);
  layout();
  dress();
}

void Chat::dress() {
  log_->text_size = get_("window", "px").get<float>();
  box->font_size_override = static_cast<int>(get_("bar", "px").get<float>());
  log_->paint.outline = lit ? 0 : 2;
  log_->paint.outline_color = Color{0, 0, 0, 0.6f};
  log_->paint.shadow_color = Color{0, 0, 0, lit ? 0.0f : 0.16f};
  box->color_overrides["font_color"] = shade(rgb(get_("bar", "ink")).value_or(Color{1, 1, 1, 1}));
  box->color_overrides["caret_color"] = shade(Color{1, 1, 1, 1});
  box->color_overrides["placeholder_color"] =
      lit ? Color{Look::INK.r, Look::INK.g, Look::INK.b, 0.6f} : rgb(get_("bar", "hint")).value_or(HINT);
  Color bb = rgb(get_("bar", "back")).value_or(BACK);
  std::shared_ptr<StyleBox> well;
  if (!(bb == BACK))
    well = Look::box(Color{bb.r, bb.g, bb.b, float(1 - num(get_("bar", "clear"), 0.2))}, 8, 10, 4);
  else
    well = Look::box(lit ? Color{Look::INK.r, Look::INK.g, Look::INK.b, 0.09f} : Color{0, 0, 0, 0.26f}, 8, 10, 4);
  // The same box for both states, so taking focus does not change the bar's look.
  box->style_overrides["normal"] = well;
  box->style_overrides["focus"] = well;
  if (tabs->visible()) fill_tabs();
  // The stored runs carry colours already shaded for the old state, so the log has to be rebuilt.
  write();
}

// Remembers the wish in `wanted` even when the chat cannot show now. Becoming visible wakes the
// window and clears the unread count, with a signal only if it was not already 0.
void Chat::show_chat(bool x) {
  wanted = x;
  bool v = shows();
  set_visible(v);
  if (v) {
    wake();
    if (unread != 0) {
      unread = 0;
      unread_changed.emit(0);
    }
  }
}

void Chat::enable(bool x) {
  on = x;
  if (!x) close();
  // `wanted` is passed back unchanged, so enabling the chat again restores what was chosen before.
  show_chat(wanted);
}

bool Chat::hotkey(std::string_view key) const {
  if (!on || !is_true(get_("bar", "on"), true)) return false;
  // Slash works whatever key is configured; the configured key is an extra one.
  if (key == "Slash") return true;
  json k = get_("bar", "key");
  std::string name = k.is_string() ? k.get<std::string>() : "";
  return !name.empty() && name != "Slash" && name != "Unknown" && key == name;
}

void Chat::open() {
  if (!on || !is_true(get_("bar", "on"), true)) return;
  if (!wanted) show_chat(true);
  if (!visible()) return;
  wake();
  focus_next_ = true;  // taken at the end of the frame, so the opening key is not typed
}

bool Chat::typing() const { return visible() && box->has_focus(); }

void Chat::escape_() {
  // Esc first closes only the command hints when they show.
  if (hints && hints->shut()) return;
  close();
}

void Chat::close() {
  // Closing discards the draft, so `submit` has to read the text first.
  box->set_text("");
  if (hints) hints->shut();
  if (box->has_focus()) box->release_focus();
  // Cancels an `open` from the same frame that has not taken focus yet.
  focus_next_ = false;
  calm = 1.0;
}

void Chat::wake() {
  // `calm` keeps the bar, tabs and backdrop up, `quiet` the text; both are in seconds and run down
  // in `process`.
  calm = 3.5;
  quiet = 30;
}

std::string Chat::channel() const {
  // A tab sends to the channel of its oldest kept line. If several channels share the tab, that
  // one decides.
  if (!tab.empty() && tab != "General")
    for (const auto& l : lines_)
      if (l.sheet == tab) return l.ch;
  json to = get_("bar", "to");
  if (to.is_string() && to.get<std::string>() != "RBXGeneral") return to.get<std::string>();
  return "";
}

void Chat::submit() {
  std::string text = box->text();
  // At most 200 characters, counted as UTF-8 characters.
  std::size_t chars = 0, at = 0;
  while (at < text.size() && chars < LONGEST) {
    // Steps over the first byte, then over the continuation bytes (10xxxxxx) after it, so the cut
    // never falls inside a character. A two-byte "é" counts as one.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  text.resize(at);
  bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
  // Read before `close`, and emitted after it, so handlers of `said` find the input already empty.
  // Blank text just closes the bar.
  std::string ch = channel();
  close();
  if (!blank) said.emit(text, ch);
}

void Chat::layout() {
  Rect2 c = Insets::core();
  const bool compact = Insets::compact();
  const bool window_on = is_true(get_("window", "on"), true), bar_on = is_true(get_("bar", "on"), true);
  const double fw = num(get_("window", "w"), 1.0), fh = num(get_("window", "h"), 1.0);
  const float strip = tabs->visible() ? 30.0f : 0.0f;
  // The inner `max` keeps the upper limit from falling below 160, which `std::clamp` does not
  // allow. On a compact screen 800 wide the limit is 368, so the default 400 shrinks to that.
  float w = compact ? std::clamp(float(400 * fw), 160.0f, std::max(160.0f, 0.46f * c.w))
                    : std::clamp(float(400 * fw), 160.0f, std::max(160.0f, c.w - 24));
  // Without the log only the height of the input bar is left. Otherwise 252 is scaled and held
  // between 100 and a share of the screen: at a height of 720 the limit is 360, so 252 stays.
  float h = !window_on ? 40.0f
                       : std::clamp(float(252 * fh), 100.0f, std::max(100.0f, c.h * ((compact || fh > 1) ? 0.62f : 0.5f)));
  w = std::round(w);
  h = std::round(h);
  json xa = get_("window", "x"), ya = get_("window", "y");
  // Any value other than the two named sides centres the window; the same goes for `y`.
  float x = xa == "Left" ? 12 : xa == "Right" ? c.w - w - 12 : (c.w - w) / 2;
  float y = ya == "Top" ? 4 : ya == "Bottom" ? c.h - h - 12 : (c.h - h) / 2;
  x = std::round(c.x + x);
  y = std::round(c.y + y);
  anchors = {0, 0, 0, 0};
  offsets = {x, y, x + w, y + h};
  box->anchors = {0, 0, 0, 0};
  box->offsets = {6, h - 34, w - 6, h - 6};
  send->anchors = {0, 0, 0, 0};
  send->offsets = {w - 12 - 30, 1, w - 12 - 2, 27};
  box->placeholder = Look::touch ? "Tap here to chat" : "To chat click here or press / key";
  log_->set_visible(window_on);
  // Set before `line_height` is read, since the log's height is worked out from it.
  log_->text_size = get_("window", "px").get<float>();
  const float line = log_->line_height();
  const float low = bar_on ? 40.0f : 7.0f;
  // Rounds down to whole lines so that none is cut off at the top, but keeps at least one. With
  // `h` 252, `low` 40 and lines of 18, 205 is free, which holds 11 lines or 198.
  const float log_h = std::max(std::floor((h - low - 7 - strip) / line) * line, line);
  log_->anchors = {0, 0, 0, 0};
  log_->offsets = {12, h - low - log_h, w - 4, h - low};
  tabs->anchors = {0, 0, 0, 0};
  tabs->offsets = {6, 5, w - 6, 31};
  back->anchors = {0, 0, 0, 0};
  back->offsets = {2, 2, w - 2, h - 2};
  Control::layout();
  if (hints) hints->place();
}

void Chat::process(double dt) {
  // Handled before the visibility check, so a request made while hidden is dropped and does not
  // take focus later.
  if (focus_next_) {
    focus_next_ = false;
    if (visible()) box->grab_focus();
  }
  if (!visible()) return;
  if (typing()) {
    calm = std::max(calm, 3.5);
    quiet = 30;
  }
  // Hovering only prolongs text that is still awake; once `quiet` has run out, the pointer alone
  // does not bring the chat back.
  if (hovered() && !Look::touch && quiet > 0) {
    calm = std::max(calm, 1.5);
    quiet = 30;
  }
  calm -= dt;
  quiet -= dt;
  const float step = static_cast<float>(dt);
  // Steps depend on `dt`, so the fade takes the same time at any frame rate: out in 0.35 s, or 0.1
  // for a frame of 0.035 s.
  chrome = calm > 0 ? std::min(chrome + step / float(Look::IN), 1.0f) : std::max(chrome - step / 0.35f, 0.0f);
  const bool text_on = quiet > 0 || calm > 0;
  const float t = quiet > 0 ? float(Look::IN) : 1.0f;
  words = text_on ? std::min(words + step / t, 1.0f) : std::max(words - step / t, 0.0f);
  const bool bar_on = is_true(get_("bar", "on"), true);
  box->set_visible(chrome > 0 && bar_on);
  box->opacity = chrome;
  back->opacity = chrome;
  tabs->opacity = chrome;
  if (auto* g = Glass::of(this)) {
    g->set_visible(chrome > 0);
    g->opacity = chrome;
  }
  log_->opacity = words;
  const bool now_lit = Look::light && chrome > 0.5f;
  // `dress` rebuilds the whole log, so it runs only when the state flips, not every frame.
  if (now_lit != lit) {
    lit = now_lit;
    dress();
  }
  // The window takes the pointer only while its chrome is more than half shown; faded text over
  // the game does not block clicks.
  mouse_filter = chrome > 0.5f ? MouseFilter::stop : MouseFilter::ignore;
  was_visible_ = true;
}

}  // namespace kiv

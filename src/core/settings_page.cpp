// The settings page: rows that edit the keys of the settings service (settings.cpp).
#include <algorithm>
#include <cmath>

#include "core/look.h"
#include "core/settings.h"
#include "core/switch.h"
#include "core/voice.h"
#include "core/words.h"
#include "main_node.h"
#include "pad.h"
#include "place/game_vm.h"
#include "platform/audio.h"
#include "platform/button.h"
#include "platform/button_group.h"
#include "platform/color_rect.h"
#include "platform/label.h"
#include "platform/slider.h"

namespace kiv {

namespace {

using Choices = std::vector<std::pair<std::string, std::string>>;  // value, label

std::string as_text(const Settings::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return {};
}

// The named quality levels stand for their numbers.
std::string stepper_value(std::string_view key, std::string value) {
  // Only quality has named levels. "high" becomes "8", the value quality_options() lists for it,
  // while "auto", a plain number and the values of other keys pass through unchanged.
  if (key != "quality") return value;
  if (value == "low") return "2";
  if (value == "medium") return "5";
  if (value == "high") return "8";
  if (value == "ultra") return "10";
  return value;
}

// Builds one settings row per call into `column`. A control writes through Settings::put or the
// stepper's `write`, and its refresher goes into page->held, which sync() runs to bring the
// control back in line with the stored value. The closures capture widgets and copies but not the
// Rows itself, since that is a local of build() and gone when they run. The refreshers hold raw
// widget pointers, so the rows have to live as long as held is run.
struct Rows {
  Settings* page;
  BoxContainer* column;
  bool line_first;  // the quick list draws a line above its first row too

  BoxContainer* row(const std::string& label, const std::string& tip = "") {
    // Tested before anything is added, so a first row gets no line unless line_first is set. Lines
    // are direct children of the column: three rows give Row, Line, Row, Line, Row, and opened()
    // relies on a row's line being the child just before it.
    if (line_first || column->child_count() > 0) {
      auto* l = column->add<ColorRect>(Look::on(0.07f), "Line");
      l->custom_min_size = {0, 1};
      l->mouse_filter = MouseFilter::ignore;
    }
    auto* r = column->add<BoxContainer>(false, "Row");
    r->constant_overrides["separation"] = 8;
    Look::least(r);
    auto* text = static_cast<Label*>(r->add_child(Look::label(label, Look::BODY, Look::TEXT)));
    text->expand_h = true;
    text->valign = Label::VAlign::center;
    text->tooltip = tip;
    return r;
  }

  // `values` holds what is stored for off and on. The switch shows on only when the stored value
  // equals the second one; a missing key or some other value shows as off.
  void toggle(const std::string& label, const std::string& key, std::string tip = "",
              std::pair<Settings::Value, Settings::Value> values = {false, true}) {
    BoxContainer* r = row(label, tip);
    auto* sw = r->add<Switch>(false);
    sw->set_name(key);
    // count() comes first because [] on a standard map would add a missing key. Variants of
    // different types compare unequal, so the text "true" does not count as on in a row that
    // stores bools.
    auto live = [key, values] { return Settings::v.count(key) && Settings::v[key] == values.second; };
    sw->toggled.connect(
        [key, values, live](bool on) {
          // A signal that only repeats the stored state writes nothing.
          if (on != live()) Settings::put(key, on ? values.second : values.first);
        },
        sw->lifetime());
    page->held.push_back([sw, live] {
      if (sw->pressed() != live()) {
        sw->set_pressed(live(), false);
        sw->slip(live() ? 1.0f : 0.0f);
      }
    });
  }

  // Radio buttons over one key. Values are stored as strings, so "120" goes in as text and not as
  // a number, and a button is named after key and value, such as fps_60.
  void choice(const std::string& label, const std::string& key, const Choices& options) {
    BoxContainer* r = row(label);
    auto group = std::make_shared<ButtonGroup>();
    std::vector<std::pair<Button*, std::string>> buttons;
    for (const auto& [value, text] : options) {
      auto* b = r->add<Button>(text, key + "_" + value);
      b->toggle_mode = true;
      b->set_group(group);
      b->focusable = true;
      // The chosen option stands out.
      b->style_overrides["pressed"] = Look::box(Look::PICK, Look::R_CONTROL, 10, 5);
      // The same box as for "pressed", so the chosen option keeps its look under the pointer.
      b->style_overrides["hover_pressed"] = Look::box(Look::PICK, Look::R_CONTROL, 10, 5);
      // The handler needs a string of its own, because `options` is a temporary in the calls from
      // build().
      std::string v = value;
      b->clicked.connect([key, v] { Settings::put(key, v); }, b->lifetime());
      buttons.emplace_back(b, value);
    }
    page->held.push_back([key, buttons] {
      // A stored value that matches no option, say "90" for the sharpness row, leaves all its
      // buttons unpressed.
      std::string live = Settings::text(key);
      for (auto& [b, value] : buttons) b->set_pressed(value == live, false);
    });
  }

  // `list` is asked again at every use; `read` gives the present value, `write` stores a move.
  // `write` gets the row too, so that work it leaves waiting can be bound to the row's life.
  void stepper(const std::string& label, const std::string& key, std::function<Choices()> list,
               std::function<std::string()> read, std::function<void(const std::string&, Node*)> write) {
    BoxContainer* r = row(label);
    // The microphone row has no settings key, so its buttons are named mic_left and mic_right.
    const std::string base = key.empty() ? "mic" : key;
    auto* left = r->add<Button>("<", base + "_left");
    auto* shown = static_cast<Label*>(r->add_child(Look::label("", Look::BODY, Look::SOFT)));
    shown->align = TextLayout::Align::center;
    shown->valign = Label::VAlign::center;
    shown->ellipsis = true;
    shown->max_lines = 1;
    // The text arrives already put through Words::say where that is wanted, and device names have
    // to appear as they are.
    shown->auto_translate = false;
    Look::least(shown, 0, 170);
    auto* right = r->add<Button>(">", base + "_right");
    // Returns the list together with the position, so callers index the very list that was
    // searched, even if the devices change before the next call.
    auto index = [key, list, read] {
      Choices o = list();
      std::string now = stepper_value(key, read());
      for (std::size_t i = 0; i < o.size(); ++i)
        if (o[i].first == now) return std::pair<Choices, std::size_t>{o, i};
      // An unknown value counts as the first entry. The position is 0 for an empty list too, so
      // callers test for empty before they index.
      return std::pair<Choices, std::size_t>{o, 0};
    };
    auto refresh = [shown, index] {
      auto [o, i] = index();
      shown->text = o.empty() ? Words::say("None") : o[i].second;
    };
    auto move = [index, write, refresh, r](int by) {
      auto [o, i] = index();
      if (o.empty()) return;
      std::size_t n = o.size();
      // Adding n keeps the unsigned sum from going below zero, and the remainder wraps both ends.
      // With 11 entries, left from 0 gives (0 + 11 + 10) % 11 = 10, and right from 10 gives (10 +
      // 11 + 12) % 11 = 0.
      std::size_t j = (i + n + std::size_t(by + int(n))) % n;
      write(o[j].first, r);
      // Shows what `read` gives right now. If the write is still running, the new value appears at
      // a later sync().
      refresh();
    };
    left->clicked.connect([move] { move(-1); }, left->lifetime());
    right->clicked.connect([move] { move(1); }, right->lifetime());
    page->held.push_back(refresh);
  }

  void slider(const std::string& label, const std::string& key, float lo, float hi) {
    BoxContainer* r = row(label);
    auto* s = r->add<Slider>(key);
    s->min_value = lo;
    s->max_value = hi;
    s->step = 5;
    Look::least(s, 0, 140);
    auto* shown = static_cast<Label*>(r->add_child(Look::label("", Look::SMALL, Look::SOFT)));
    shown->auto_translate = false;
    shown->align = TextLayout::Align::right;
    shown->valign = Label::VAlign::center;
    Look::least(shown, 0, 46);
    auto text = [shown](float v) { shown->text = std::to_string(std::lround(v)) + " %"; };
    s->value_changed.connect(
        [key, text](float v) {
          Settings::put(key, double(v));
          text(v);
        },
        s->lifetime());
    // The label is set from the store here, without relying on value_changed. A stored 87
    // therefore reads "87 %" even though the slider moves in steps of 5.
    page->held.push_back([s, key, text] {
      s->set_value(float(Settings::real(key)), false);
      text(float(Settings::real(key)));
    });
  }
};

// "auto" followed by 1 to 10, so a level's number is also its position in the list. The words sit
// on the same numbers that stepper_value() maps them to: 8 reads "8 (High)". The list is made anew
// at each call, so the labels follow what Words::say returns at that time.
Choices quality_options() {
  Choices o = {{"auto", Words::say("Automatic")}};
  for (int i = 1; i <= 10; ++i) {
    std::string n = std::to_string(i);
    std::string word = i == 2 ? "Low" : i == 5 ? "Medium" : i == 8 ? "High" : i == 10 ? "Ultra" : "";
    o.emplace_back(n, word.empty() ? n : n + " (" + Words::say(word) + ")");
  }
  return o;
}

// The device name is both value and label. If the stored speaker is not in the list, the row shows
// the first one, but the setting stays untouched until an arrow is clicked.
Choices speakers() {
  Choices o;
  for (const auto& name : Audio::outputs()) o.emplace_back(name, name);
  return o;
}

}  // namespace

Settings::Settings() : BoxContainer(true, "Settings") { constant_overrides["separation"] = 10; }

void Settings::build() {
  // Runs once: a second call would add all rows again and register their refreshers twice.
  if (!parts.empty()) return;
  // The sign-in box, hidden.
  auto* box = add<BoxContainer>(true, "Studio");
  studio = box;
  auto* note = static_cast<Label*>(box->add_child(
      Look::label("Roblox Studio is signed out. The game uses its own physics.", Look::BODY, Look::SOFT)));
  note->wrap = true;
  auto* sign = static_cast<Button*>(box->add_child(Look::button("Sign in to Studio", "", "bare")));
  sign->set_name("StudioSignin");
  // The page only passes the click on; whoever listens to signin does the work.
  sign->clicked.connect([this] { signin.emit(); }, lifetime());
  studio->set_visible(false);

  // These names are the keys that the Rows below and show_part() look the columns up by.
  for (const char* name : {"Controls", "Display", "Sound"}) {
    auto* column = add<BoxContainer>(true, name);
    column->constant_overrides["separation"] = 0;
    parts[name] = column;
  }
  const bool touch = Look::touch;

  Rows c{this, parts["Controls"], false};
  c.slider("Camera speed", "mouse", 10, 300);
  c.toggle("Invert up and down", "invert");
  c.toggle("Shift lock", "lock",
           "The game's key for it, mostly Shift or Ctrl, holds the mouse in the middle");
  // Decided once, here. A later change of these flags adds no row.
  if (Pad::mac || Pad::here)
    c.toggle(
        "Two-finger click keeps aiming", "aim",
        "On a touchpad, in first person and with shift lock: one click with two fingers aims, the next one "
        "stops");
  c.stepper(
      "Camera", "camera",
      [] {
        return Choices{{"Default", Words::say("Classic")},
                       {"Follow", Words::say("Follow")},
                       {"CameraToggle", Words::say("Right click switches")}};
      },
      [] { return Settings::text("camera"); },
      [](const std::string& v, Node*) { Settings::put("camera", v); });
  // Takes the last child, so it has to follow the camera stepper directly; a row added in between
  // would be the one opened() hides.
  camera_ = static_cast<Control*>(parts["Controls"]->child(parts["Controls"]->child_count() - 1));

  Rows d{this, parts["Display"], false};
  // Stepping replaces a named level with a number: from "high" the right arrow finds "8" and
  // stores "9".
  d.stepper(
      "Quality", "quality", quality_options, [] { return Settings::text("quality"); },
      [](const std::string& v, Node*) { Settings::put("quality", v); });
  d.choice("Sharpness", "resolution",
           {{"auto", "Automatic"}, {"75", "75 %"}, {"85", "85 %"}, {"100", "100 %"}});
  d.choice("Frames per second", "fps", {{"30", "30"}, {"60", "60"}, {"120", "120"}, {"screen", "Screen"}});
  d.choice("Language", "lang", {{"auto", "Automatic"}, {"ru", "Русский"}, {"en", "English"}});
  if (!touch) d.toggle("Full screen", "fullscreen");
  // Stored as the words "off" and "on", not as a bool, hence the explicit pair.
  d.toggle("Blades of grass", "grass", "", {std::string("off"), std::string("on")});
  d.toggle("Show frames and delay", "stats");
  d.choice("Glass", "theme", {{"dark", "Dark"}, {"light", "Light"}});
  d.slider("See through", "clear", 0, 100);
  d.choice("Interface size", "size", {{"80", "Small"}, {"100", "Normal"}, {"120", "Large"}, {"145", "Huge"}});
  d.choice("Text size", "text",
           {{"small", "Small"}, {"100", "Normal"}, {"120", "Large"}, {"140", "Larger"}, {"165", "Largest"}});
  d.toggle("Reduce motion", "calm");

  Rows s{this, parts["Sound"], false};
  s.slider("Volume", "volume", 0, 100);
  s.slider("Cars", "cars", 0, 100);
  s.slider("World", "world", 0, 100);
  s.slider("Steps and jumps", "people", 0, 100);
  s.slider("Voices", "voice", 0, 100);
  s.toggle("Quiet in the background", "quiet");
  s.stepper(
      "Speaker", "speaker", speakers, [] { return Settings::text("speaker"); },
      [](const std::string& v, Node*) { Settings::put("speaker", v); });
  s.toggle("Voice chat", "hear");
  s.choice("Microphone", "talk", {{"open", "Always open"}, {"ptt", "While V is held"}});
  // The microphone device belongs to the voice component, which stores it itself. Its change
  // waits; bound to the row, it ends quietly should the row be freed meanwhile.
  auto voice = [] { return host ? host->voice : nullptr; };
  // The host and its voice part are looked up at each use, as either may be absent. Without them
  // the list is empty, the row shows "None" and the arrows do nothing.
  s.stepper(
      "Microphone device", "",
      [voice] {
        Choices o;
        if (Voice* v = voice())
          for (const auto& name : v->devices()) o.emplace_back(name, name);
        return o;
      },
      [voice] { return voice() ? voice()->device : std::string(); },
      [voice](const std::string& name, Node* row) {
        if (Voice* v = voice()) spawn(v->set_device(name), row);
      });

  // The quick list: a child of the page until the menu places it.
  quick = add<BoxContainer>(true, "Quick");
  quick->constant_overrides["separation"] = 0;
  quick->set_visible(false);
  // These rows edit the same keys as the columns above. Both copies have refreshers in held, so a
  // change made in one reaches the other at the next sync().
  Rows q{this, quick, true};
  q.slider("Volume", "volume", 0, 100);
  q.toggle("Voice chat", "hear");
  q.slider("Voices", "voice", 0, 100);
  q.slider("Camera speed", "mouse", 10, 300);
  q.stepper(
      "Quality", "quality", quality_options, [] { return Settings::text("quality"); },
      [](const std::string& v, Node*) { Settings::put("quality", v); });
  if (!touch) {
    q.toggle("Full screen", "fullscreen");
    q.toggle("Shift lock", "lock");
  }
  q.slider("Cars", "cars", 0, 100);
  q.slider("World", "world", 0, 100);
  q.toggle("Quiet in the background", "quiet");

  // Gives the controls their first values; until now the stepper and slider labels are blank.
  sync();
  show_part("Controls");
  Look::fit(quick);
}

// Steppers ask for their lists again here, so each call also queries the speakers and microphones.
void Settings::sync() {
  for (auto& refresh : held) refresh();
}

void Settings::opened() {
  if (!camera_) return;
  const bool leads = host && host->vm && host->vm->leads;
  // The row and its line are hidden together, or a stray line would stay behind.
  camera_->set_visible(leads);
  // Its line stands just above it.
  if (Node* p = camera_->parent())
    for (std::size_t i = 1; i < p->child_count(); ++i)
      if (p->child(i) == camera_)
        if (auto* l = dynamic_cast<Control*>(p->child(i - 1))) l->set_visible(leads);
}

// An unknown name hides all the columns. With touch, "Controls" brings up the sound rows too,
// while "Sound" shows them alone. The quick list is not in `parts` and is left as it is.
void Settings::show_part(std::string_view name) {
  for (auto& [part, column] : parts)
    column->set_visible(part == name || (Look::touch && name == "Controls" && part == "Sound"));
}

}  // namespace kiv

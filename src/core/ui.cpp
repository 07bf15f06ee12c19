#include "core/ui.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/bubbles.h"
#include "core/character_view.h"
#include "core/chat.h"
#include "core/fingers.h"
#include "core/glass.h"
#include "core/hints.h"
#include "core/hotbar.h"
#include "core/index.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/menu.h"
#include "core/notify.h"
#include "core/people.h"
#include "core/settings.h"
#include "core/shop.h"
#include "core/tags.h"
#include "core/topbar.h"
#include "core/voice.h"
#include "core/words.h"
#include "dev/profile_zone.h"
#include "diag/report.h"
#include "launch/account.h"
#include "launch/launch.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "place/shop.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/canvas.h"
#include "platform/canvas_bake.h"
#include "platform/canvas_gl.h"
#include "platform/color_rect.h"
#include "platform/config_file.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/grid_container.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/overlay_hook.h"
#include "platform/panel_container.h"
#include "platform/render_backend.h"
#include "platform/render_server.h"
#include "platform/text_field.h"
#include "platform/tooltip.h"
#include "platform/ui_actions.h"
#include "platform/ui_input.h"

namespace kiv {

namespace {

// Two discs at its origin: a dark halo, then a white dot.
class Crosshair : public Control {
 public:
  Crosshair() : Control("Cross") { mouse_filter = MouseFilter::ignore; }
  void draw(CanvasLayer& layer) const override {
    layer.add_circle({}, 3.2f, {0, 0, 0, 0.4f});
    layer.add_circle({}, 2.0f, {1, 1, 1, 1});
  }
};

Control* screen_control(Node* parent, const char* name, MouseFilter filter) {
  auto* c = parent->add<Control>(name);
  c->cover();
  c->mouse_filter = filter;
  return c;
}

float toward(float value, float target, float step) {
  return value < target ? std::min(value + step, target) : std::max(value - step, target);
}

}  // namespace

UI::UI() : Layer(1, "UI"), tree_(this), canvas_(std::make_unique<Canvas>()) {
  world = add<Layer>(-1, "World");
  near = screen_control(world, "Near", MouseFilter::pass);
  status = world->add<Label>("", "Status");
  status->set_visible(false);
  status->mouse_filter = MouseFilter::ignore;
  tint = add<ColorRect>(Color{0.02f, 0.22f, 0.3f, 0.38f}, "Tint");
  tint->cover();
  tint->mouse_filter = MouseFilter::ignore;
  tint->set_visible(false);
  tint->meta["stay"] = true;
  hud = screen_control(this, "Hud", MouseFilter::pass);
  start = add<Launch>();
  menu_ = add<Menu>();
  config = add<Settings>();
  config->set_visible(false);
  tip = add<Tooltip>();
  cross = hud->add<Crosshair>();
  cross->set_visible(false);
  topbar = hud->add<Topbar>();
  topbar->pressed.connect([this](const std::string& id) { tapped(id); }, lifetime());
  hud->set_visible(false);
  grab = []() -> std::optional<Image> {
    RenderServer* rs = Engine::render();
    if (!rs) return std::nullopt;
    int w = 0, h = 0;
    auto pixels = rs->backend().read_main(w, h);
    if (pixels.empty() || w <= 0 || h <= 0) return std::nullopt;
    return Image{w, h, 4, std::move(pixels)};
  };
  tree_.early = [this](const UiEvent& e) { return early(e); };
  tree_.late = [this](const UiEvent& e) { return late(e); };
}

UI::~UI() {
  if (hooked_) OverlayHook::clear();
  if (stills_) Engine::set_still_check(nullptr);
  if (heard_) Insets::unhear(heard_);
}

void UI::setup(Main* main) {
  main_ = main;
  // The settings service applies the language again once it has loaded the file.
  Words::use(Settings::text("lang"));

  // 1. The glass service, the window's metrics and the kit's theme.
  bool gl = OverlayHook::gl();
  Glass::open(main ? main->cam : nullptr, gl);
  fit();
  auto theme = Look::theme();
  // 2-3. Every layer covers the window and wears the theme.
  for (Control* c : {near, static_cast<Control*>(tint), hud, static_cast<Control*>(start),
                     static_cast<Control*>(menu_), static_cast<Control*>(config), static_cast<Control*>(tip)})
    c->theme = theme;
  status->theme = theme;
  // 9. The status line: outlined text, right-aligned, hidden.
  Look::sized(status, Look::TINY);
  status->color_overrides["font_color"] = {0.93f, 0.95f, 0.98f, 1};
  Look::bare(status, 2);
  status->align = TextLayout::Align::right;
  status->meta["stay"] = true;
  // 10. The pad's A button clicks the focused control.
  UiActions::bind_accept_pad(PAD_A);
  // 12. Player names, chat and place texts are never looked up in the translation table.
  hud->auto_translate = false;
  near->auto_translate = false;
  // 13. The start screen, the metric listener, layout and the theme.
  build_start();
  // The account card shows over the start screen.
  if (main_ && main_->account && main_->account->parent() != start)
    if (auto own = main_->account->parent()->remove_child(main_->account)) start->add_child(std::move(own));
  // The player list and the chat window lie under the garage and the notifications.
  index_ = std::make_unique<Index>(main_ ? main_->dm : nullptr);
  people = hud->add<People>();
  people->theme = theme;
  people->setup(main_, index_.get());
  // Name tags, then the chat bubbles over them, under the prompt cards the main node adds.
  tags = near->add<Tags>();
  tags->setup(main_, index_.get());
  bubbles = near->add<Bubbles>();
  bubbles->setup(main_);
  chat_window = hud->add<Chat>();
  chat_window->theme = theme;
  Glass::put(chat_window, Chat::ROUND, 0.2f);
  chat_window->team = [this](std::string_view name) { return team_colour(name); };
  chat_window->said.connect([this](std::string text, std::string channel) { said(text, channel); }, lifetime());
  chat_window->unread_changed.connect([this](int n) { topbar->chat_badge(n); }, lifetime());
  chat_window->box->focus_entered.connect(
      [this] {
        if (main_) main_->mouse();
      },
      lifetime());
  chat_window->box->focus_exited.connect(
      [this] {
        if (main_) main_->mouse();
      },
      lifetime());
  build_tools();
  build_shop();
  notes = hud->add<Notify>();
  notes->theme = theme;
  heard_ = Insets::hear([this] { layout(); }, lifetime());
  layout();
  wear();
  if (gl) {
    gl_ = std::make_unique<CanvasGl>();
    hooked_ = OverlayHook::set([this](int w, int h) { draw_overlay(w, h); });
  }
  // The engine leaves out frames of a still screen: this tells it the picture stayed the same.
  Engine::set_still_check([this] { return unchanged_; });
  stills_ = true;
  paint();
}

void UI::build_start() {
  start->setup(main_);
  card = start->card;
}

void UI::error(std::string_view text, bool ended, bool update) {
  last_error = std::string(text);
  log::error(std::string(ended    ? "Disconnected: "
                         : update ? "Versions do not match: "
                                  : "Could not join: ") +
             last_error);
  // Update prompts are not trouble; the reporting layer leaves out the hub's own messages.
  if (!update && main_ && main_->report) main_->report->trouble(last_error);
  if (menu_open()) menu();
  start->failed(last_error, ended, update);
}

void UI::refresh() {
  if (start) start->fill();
}

void UI::idle() {
  in_game = false;
  hud->set_visible(false);
  start->menu();
  log::print("LAUNCH back to the menu");
}

void UI::joined() {
  // Joining changes many parts of the interface at once (each new top bar button moves the safe
  // areas, which asks for a layout); one layout at the end serves them all.
  holding = true;
  in_game = true;
  hud->set_visible(true);
  // The loading screen stays until the surroundings have settled; it then hides the launcher.
  if (start->at < 0) start->set_visible(false);
  start->flat();
  roster();
  if (!Insets::compact()) people->show_list(true);
  chat_window->show_chat(!Insets::compact());
  if (main_ && !main_->car_names.empty()) topbar->add("Garage", std::string("car"), "Garage  G");
  if (!voice_added && main_ && main_->voice) {
    voice_added = true;
    topbar->put(topbar->core, "Voice", std::string("micoff"), "");
    main_->voice->changed.connect([this] { voice(); }, lifetime());
    // The microphone button lights while the own voice is heard; every heard speaker gets the
    // voice ring over their head.
    main_->voice->speaking.connect(
        [this](int id, double level) {
          if (bubbles) bubbles->speaks(id, level);
          if (!main_ || !main_->voice || id != main_->you) return;
          if (Tap* b = topbar->button("Voice")) b->on = main_->voice->on && !main_->voice->muted && level > 0.02;
        },
        lifetime());
  }
  voice();
  if (Control* f = Control::focused()) f->release_focus();
  holding = false;
  layout();
}

bool UI::menu_open() const { return menu_->is_open(); }

void UI::menu(std::string_view page) {
  if (menu_->is_open())
    menu_->close();
  else
    menu_->open(page);
}

void UI::voice_changed() {
  if (!main_ || !main_->voice) return;
  if (in_game) {
    Settings::v["hear"] = main_->voice->on;
    Settings::v["talk"] = main_->voice->mode;
  }
  if (config) config->sync();
}

void UI::build_settings() {
  if (!config || !config->parts.empty()) return;
  wear();
  config->build();
  config->set_visible(true);
  menu_->setup(main_, config);
  menu_->closed.connect(
      [this] {
        if (main_) main_->mouse();
      },
      lifetime());
  menu_->leaving.connect([this] { start->leave(); }, lifetime());
  menu_->resetting.connect([this] { reset_character(); }, lifetime());
  menu_->picture.connect([this] { picture_(); }, lifetime());
  menu_->reporting.connect(
      [this](int player) {
        if (main_ && main_->report) main_->report->open(player);
      },
      lifetime());
  config->signin.connect([this] { sign_in(); }, lifetime());
  wear();
  layout();
}

bool UI::report_shown() const { return main_ && main_->report && main_->report->visible_form(); }

bool UI::system_blocking() const {
  return menu_open() || start->visible() || garage_shown() || preview() || report_shown() ||
         (chat_window && chat_window->typing()) || (hotbar && hotbar->typing());
}

bool UI::blocking() const {
  // An open purchase overlay and a script text box being edited hold game input too.
  return system_blocking() || (main_ && main_->vm && main_->vm->box != 0) ||
         (main_ && main_->vm && main_->vm->shop() && main_->vm->shop()->open());
}

bool UI::system_cursor() const { return system_blocking() || (hotbar && hotbar->opened); }

bool UI::key(int code) {
  // The digits use the bar's slots: 1..9 the positions 0..8, 0 the position 9.
  if (code >= KEY_1 && code <= KEY_0) return hotbar && hotbar->key(code - KEY_1);
  // A further key the game gave the chat bar, by the name the scripts know it by.
  if (chat_window) {
    const std::string name = GameVm::key(code, false);
    if (!name.empty() && chat_window->hotkey(name)) {
      open_chat();
      return true;
    }
  }
  if (code == KEY_PRINT) {
    picture_();
    return true;
  }
  if (code == KEY_GRAVE) {
    // Claimed only when the pane opened or closed (it needs tools to open).
    if (!hotbar) return false;
    const bool was = hotbar->opened;
    hotbar->toggle();
    return hotbar->opened != was;
  }
  if (code == KEY_M) {
    if (!topbar->button("Voice")) return false;
    microphone();
    return true;
  }
  if (code == KEY_TAB) {
    people->tab();
    return true;
  }
  return false;
}

void UI::tapped(std::string_view id) {
  if (id == "Menu")
    menu();
  else if (id == "Garage")
    garage();
  else if (id == "Voice")
    microphone();
  else if (id == "People")
    people->tab();
  else if (id == "Chat")
    chat_window->show_chat(!chat_window->wanted);
}

void UI::leave_line(const UiEvent& e, const std::vector<Control*>& beside) {
  if (e.kind != UiEvent::Kind::press) return;
  if (e.device != UiEvent::Device::touch && (e.button < 1 || e.button > 3)) return;
  auto* field = dynamic_cast<TextField*>(Control::focused());
  if (!field || field->mouse_filter == MouseFilter::ignore) return;
  if (field->global_rect().contains(e.position)) return;
  for (Control* c : beside) {
    if (c && c->visible_in_tree() && c->global_rect().contains(e.position)) return;
  }
  field->release_focus();
}

bool UI::early(const UiEvent& e) {
  // A press on the chat's command hints keeps the input bar's focus.
  if (chat_window && chat_window->hints)
    leave_line(e, {static_cast<Control*>(chat_window->hints)});
  else
    leave_line(e);
  // While the chat is typed in, the shown command hints see key presses before the bar.
  if (e.kind == UiEvent::Kind::key && chat_window && chat_window->hints && chat_window->typing() &&
      chat_window->hints->key(e))
    return true;
  if (e.kind == UiEvent::Kind::pad && e.pressed && main_ && main_->hello) {
    if (e.button == PAD_START) {
      menu();
      return true;
    }
    if (e.button == PAD_B) {
      if (menu_open()) menu();
      return true;
    }
    if ((e.button == PAD_LEFT_SHOULDER || e.button == PAD_RIGHT_SHOULDER) && hotbar && !hotbar->tools.empty() &&
        !blocking()) {
      hotbar->step(e.button == PAD_RIGHT_SHOULDER ? 1 : -1);
      return true;
    }
  }
  // The report form's cancel key closes it and goes no further.
  if (e.kind == UiEvent::Kind::key && e.pressed && !e.repeat && report_shown() &&
      main_->report->escape(e.physical))
    return true;
  // The open character preview takes every key press.
  if (CharacterView* p = preview(); p && p->key(e)) return true;
  if (e.kind == UiEvent::Kind::key && e.pressed && !e.repeat && e.physical == KEY_ESCAPE) {
    if (menu_open()) {
      menu();
      return true;
    }
    if (garage_shown()) {
      garage();
      return true;
    }
    // Typing in the chat: the command hints close first, then the field is left (and its
    // half-typed line with it); the menu stays shut.
    if (chat_window && chat_window->typing()) {
      chat_window->escape_();
      return true;
    }
    if (hotbar && hotbar->opened) {
      hotbar->toggle();
      return true;
    }
    // Nothing else of the interface is open: the main node opens the menu.
  }
  if (e.kind == UiEvent::Kind::key && e.pressed && !e.repeat && menu_open() && menu_->key(e.physical))
    return true;
  // The launcher's keys come before the game's.
  if (!menu_open() && start->key(e)) return true;
  return false;
}

bool UI::late(const UiEvent& e) {
  if (!menu_open() && !preview() && !report_shown()) return false;
  return e.kind == UiEvent::Kind::gesture || (e.kind == UiEvent::Kind::key && e.pressed) ||
         e.kind == UiEvent::Kind::press;
}

bool UI::route(const UiEvent& e) {
  if (watch) watch(e);
  if (tree_.route(e)) return true;
  if (unclaimed) unclaimed(e);
  return game && game(e);
}

void UI::layout() {
  if (laying || holding) return;
  laying = true;
  Look::resize(Settings::text("text"), this);
  topbar->layout();
  if (hotbar) hotbar->layout();
  if (people) {
    people->layout();
    people->dirty = true;
  }
  if (chat_window) chat_window->layout();
  Rect2 d = Insets::device();
  // The start screen lays itself out in the device area.
  start->place();
  // The status line: 400 wide, right edge 12 inside the device area, top 24 above its bottom.
  float lift = Look::touch ? 18.0f : 24.0f;
  status->anchors = {0, 0, 0, 0};
  status->offsets = {d.x + d.w - Insets::SIDE - 400, d.y + d.h - lift, d.x + d.w - Insets::SIDE,
                     d.y + d.h - lift + 16};
  cross->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
  cross->offsets = {0, 0, 0, 0};
  place_shop();
  ControlTree::layout(this, Insets::size);
  laying = false;
  ++layouts;
}

void UI::fit() { Insets::fit(Engine::window()); }

void UI::wear() { Look::wear(Settings::text("theme") == "light", this); }

void UI::tick(double dt) {
  // The notifications keep clear of the dash and of the touch buttons; the chat window joins this
  // once it exists.
  notes->lift = dash->visible() ? dash->size().y + 8 : 0;
  if (main_ && main_->pad) {
    Rect2 d = Insets::device();
    notes->lift = std::max(notes->lift, d.y + d.h - main_->pad->highest() - 8);
  }
  // The chat window fades while the open backpack pane lies over it.
  if (chat_window && hotbar && !chat_window->meta.count("swap")) {
    chat_window->opacity = toward(chat_window->opacity, pane_over(chat_window) ? 0.0f : 1.0f,
                                  static_cast<float>(8 * dt));
  }
  frames_ += 1;
  seconds_ += dt;
  next -= dt;
  if (next > 0) return;
  drive_step();
  if (garage_shown()) photos();
  next = 0.1;
  tell_chat();
  if (seconds_ > 0) fps_ = frames_ / seconds_;
  frames_ = 0;
  seconds_ = 0;
  status->text = status_text(fps_);
}

void UI::process(double dt) {
  ProfileZone::next("J24");
  fit();
  for (UiEvent& e : UiInput::take(Engine::input(), Insets::density)) {
    if (first && first(e)) continue;
    route(e);
  }
  dash->smooth(dt);
  if (shop && shop->visible())
    for (auto& child : grid->children())
      if (auto* card = dynamic_cast<CarCard*>(child.get())) card->light(dt);
  float step = static_cast<float>(8 * dt);
  hud->opacity = toward(hud->opacity, menu_open() ? 0.0f : 1.0f, step);
  near->opacity = hud->opacity;
  world->visible = hud->visible() && hud->opacity > 0.01f;
  Glass::away = hud;
  float clear = static_cast<float>(Settings::real("clear"));
  Glass::body = 1 - clear / 100 * (Glass::blind ? 0.25f : 1.0f);
  Glass::quality(visible, this, clear < 1, Settings::text("theme"));
  status->set_visible(hud->visible() && Settings::yes("stats"));
  tip->update(Control::hovered_control(), tree_.pointer(), Insets::size, dt);
  paint();
}

void UI::paint() {
  // One pass for both, so that drawing takes what the layout worked out.
  Control::Pass pass;
  ControlTree::layout(this, Insets::size);
  // The last frame's canvas is kept, to tell whether this one draws anything new.
  std::swap(canvas_, last_);
  if (!canvas_) canvas_ = std::make_unique<Canvas>();
  ControlTree::draw(this, *canvas_);
  unchanged_ = last_ && canvas_->same(*last_);
}

void UI::draw_overlay(int width, int height) {
  if (!gl_) return;
  // Offscreen canvases asked for this frame (in-world GUI boards) draw first, with the same
  // glyph atlas, then the interface itself.
  CanvasBake::run(*gl_);
  gl_->draw(*canvas_, width, height, Insets::density);
}

void UI::exit_tree() {
  if (stills_) Engine::set_still_check(nullptr);
  stills_ = false;
  if (heard_) Insets::unhear(heard_);
  heard_ = 0;
  for (auto it = Insets::taken.begin(); it != Insets::taken.end();) it = Insets::taken.erase(it);
  Glass::close();
}

}  // namespace kiv

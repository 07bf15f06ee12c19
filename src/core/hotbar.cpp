/*
 * Shows the player's tools in a row of bar cells with a backpack pane for the rest, and handles
 * equipping, searching and rearranging them. `tools` holds the records by id, while `order` maps
 * positions to ids and may contain holes; positions below `fits` belong to the bar and later ones
 * to the backpack. Cells store a position and look the tool up when needed, so changes to the
 * order need no copying into cells. put(), toggling and finished drags lead to layout(), which
 * sizes the bar, reserves its screen area and refills the pane. Clicks and keys go through use(),
 * and process() animates the hover glow and the name flash.
 */
#include "core/hotbar.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/notify.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/font.h"
#include "platform/grid_container.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/panel_container.h"
#include "platform/scroll_container.h"
#include "platform/text_field.h"
#include "platform/text_layout.h"
#include "platform/ui_event.h"

namespace kiv {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Moves by at most `step` and stops at the target, so a long frame cannot overshoot it.
float toward(float v, float target, float step) {
  return v < target ? std::min(v + step, target) : std::max(v - step, target);
}

// Text in a box: cut with an ellipsis to `lines` lines of the box's width, placed at `top`
// (or centred on the box's height when `top` is none).
void text_in(CanvasLayer& layer, std::string_view s, Rect2 box, int size, int weight, Color colour,
             TextLayout::Align align, int lines, std::optional<float> top = {}, bool digits = false) {
  if (s.empty()) return;
  FontStyle style = Look::font(weight, false, digits);
  style.size = static_cast<float>(std::max(Look::pt(static_cast<float>(size)), 1));
  auto font = Font::interface(style);
  if (!font) return;
  TextLayout::Options o;
  o.width = box.w;
  o.wrap = lines > 1;
  o.max_lines = lines;
  o.ellipsis = true;
  o.align = align;
  auto lay = TextLayout::make(font, s, o);
  TextPaint p;
  p.color = colour;
  float y = top ? *top : box.y + (box.h - lay.size().y) / 2;
  layer.add_text({box.x, y}, lay, p);
}

// With zero anchors the offsets are plain edges in the parent. Position and size are written as
// well, so the new rectangle can be read back at once, as layout() does with the bar.
void put_rect(Control* c, Rect2 r) {
  c->anchors = {0, 0, 0, 0};
  c->offsets = {r.x, r.y, r.x + r.w, r.y + r.h};
  c->set_position(r.position());
  c->set_size(r.size());
}

// The ghost that follows the pointer while a tool is dragged.
class Ghost : public PanelContainer {
 public:
  // Holds its own copy of the record, because put() may replace or remove the tool while the drag
  // lasts.
  explicit Ghost(Hotbar* bar, ToolRecord tool, bool big)
      : PanelContainer("Ghost"), bar_(bar), tool_(std::move(tool)), big_(big) {
    // The ghost lies right under the pointer, so it must not take the events meant for the cells.
    mouse_filter = MouseFilter::ignore;
    style_overrides["panel"] = Look::box({1, 1, 1, 0}, 12, 0, 0);
  }
  void draw(CanvasLayer& layer) const override {
    PanelContainer::draw(layer);
    const Vec2 s = size();
    StyleBox body;
    body.fill = Look::on(0.2f);
    body.radius = StyleBox::Corners::all(12);
    layer.add_box({0, 0, s.x, s.y}, body);
    auto pic = bar_->picture(tool_);
    if (pic && pic->width > 0 && pic->height > 0) {
      Rect2 area = big_ ? Rect2{8, 8, s.x - 16, s.y - 32} : Rect2{4, 4, s.x - 8, s.y - 8};
      // The smaller ratio fits the whole picture without distortion: 128 by 64 in an area of 40 by
      // 40 becomes 40 by 20, centred with 10 free above and below.
      float k = std::min(area.w / pic->width, area.h / pic->height);
      Vec2 d{pic->width * k, pic->height * k};
      layer.add_texture({area.x + (area.w - d.x) / 2, area.y + (area.h - d.y) / 2, d.x, d.y}, pic);
    } else {
      text_in(layer, tool_.name, {4, 0, s.x - 8, s.y}, 10, 560, Look::on(0.96f), TextLayout::Align::center,
              2);
    }
  }

 private:
  Hotbar* bar_;
  ToolRecord tool_;
  bool big_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cells

Hotbar::Slot::Slot(Hotbar* b, int position, bool is_big) : Control(), bar(b), at(position), big(is_big) {
  custom_min_size = big ? BIG : SLOT;
  set_size(custom_min_size);
}

// Empty for a position out of range, for a hole and for an id without a record, so a returned id
// can be passed to tools.at() directly. Spare pane cells have position -1 and so have no tool.
std::optional<Hotbar::Id> Hotbar::Slot::tool() const {
  if (at < 0 || at >= static_cast<int>(bar->order.size())) return std::nullopt;
  auto id = bar->order[at];
  if (!id || !bar->tools.count(*id)) return std::nullopt;
  return id;
}

void Hotbar::Slot::draw(CanvasLayer& layer) const {
  const Vec2 s = size();
  auto id = tool();
  const ToolRecord* t = id ? &bar->tools.at(*id) : nullptr;
  const bool held = t && t->equipped;
  // The held state outranks the drop target, which outranks hover. An empty cell gets 0.05, one
  // with a tool 0.09, rising to 0.17 at full glow.
  float alpha = held ? 0.26f : target ? 0.2f : 0.05f + (t ? 0.04f : 0.0f) + 0.08f * glow;
  StyleBox body;
  body.fill = Look::on(alpha);
  body.radius = StyleBox::Corners::all(12);
  if (held) {
    body.border = StyleBox::Sides::all(2);
    body.border_color = Look::on(0.92f);
  } else if (target) {
    body.border = StyleBox::Sides::all(1);
    body.border_color = Look::on(0.5f);
  }
  layer.add_box({0, 0, s.x, s.y}, body);
  // The cell being dragged from is dimmed. The comparison is by position, so during a search the
  // bar cell and the pane cell of the same tool both dim.
  const float content = bar->from_ == at ? 0.35f : 1.0f;
  // The key mark belongs to the position and not to the tool, so it also appears on empty cells
  // and on pane cells that a search lists from the bar.
  if (at < bar->fits && at < MOST_SLOTS) {
    float a = (held ? 0.95f : t ? 0.62f : 0.3f) * content;
    text_in(layer, KEYS.substr(at, 1), {6, 3, 12, 12}, 9, 600, Look::on(a), TextLayout::Align::left, 1, 3.0f,
            true);
  }
  if (!t) return;
  auto pic = bar->picture(*t);
  if (pic && pic->width > 0 && pic->height > 0) {
    Rect2 area = big ? Rect2{8, 8, s.x - 16, s.y - 32} : Rect2{4, 4, s.x - 8, s.y - 8};
    float k = std::min(area.w / pic->width, area.h / pic->height);
    Vec2 d{pic->width * k, pic->height * k};
    layer.add_texture({area.x + (area.w - d.x) / 2, area.y + (area.h - d.y) / 2, d.x, d.y}, pic, {},
                      Color{1, 1, 1, content});
  }
  // A bar cell shows the name only while there is no picture; a pane cell shows it in either case,
  // on one line at the bottom under a picture, or centred on up to two lines without one.
  if (!pic || big) {
    const int size_pt = big ? 11 : 10;
    const int lines = big && pic ? 1 : 2;
    Color c = Look::on(0.96f * content);
    if (big && pic) {
      text_in(layer, t->name, {4, 0, s.x - 8, s.y}, size_pt, 560, c, TextLayout::Align::center, 1,
              s.y - 6 - static_cast<float>(Look::pt(static_cast<float>(size_pt))) - 2);
    } else {
      text_in(layer, t->name, {4, big ? 0.0f : 5.0f, s.x - 8, s.y}, size_pt, 560, c,
              TextLayout::Align::center, lines);
    }
  }
}

bool Hotbar::Slot::gui_input(const UiEvent& e, Vec2 local) {
  // Converted from the cell's space to the whole control's, which lift(), carry() and drop()
  // expect.
  const Vec2 point = bar->to_local(global_transform().xform(local));
  switch (e.kind) {
    case UiEvent::Kind::press:
      if (e.button != 1 && e.device != UiEvent::Device::touch) return false;
      pressed = local;
      return true;
    case UiEvent::Kind::motion:
    case UiEvent::Kind::drag:
      // Tested before `pressed`, because lift() clears that on all the cells once the drag starts.
      if (bar->dragging()) {
        bar->carry(point);
        return true;
      }
      if (pressed && tool()) {
        Vec2 d = local - *pressed;
        // Shorter movements remain a click, so a slightly unsteady press still uses the tool.
        if (std::sqrt(d.x * d.x + d.y * d.y) > DRAG) bar->lift(this, point);
        return true;
      }
      return false;
    case UiEvent::Kind::release: {
      if (e.button != 1 && e.device != UiEvent::Device::touch) return false;
      if (bar->dragging()) {
        pressed.reset();
        bar->drop(point);
        return true;
      }
      bool inside = local.x >= 0 && local.y >= 0 && local.x <= size().x && local.y <= size().y;
      // A click needs both ends in this cell: a press recorded here and a release inside it that
      // was not cancelled.
      if (pressed && !e.cancelled && inside)
        if (auto id = tool()) bar->use(*id);
      pressed.reset();
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The bar

Hotbar::Hotbar() : Control("Tools") {
  cover();
  // The root ignores the pointer so that its empty area does not block what lies beneath; the bar
  // itself stops it.
  mouse_filter = MouseFilter::ignore;
  load = Notify::picture_of;

  bar = add<Control>("Hotbar");
  bar->mouse_filter = MouseFilter::stop;
  bar->set_visible(false);
  Glass::put(bar, Look::R_PANEL, 0.22f);
  // All the bar cells are made once and stay hidden; place_cells() decides which ones show, so a
  // change of width creates nothing.
  for (int i = 0; i < MOST_SLOTS; ++i) {
    auto* c = bar->add<Slot>(this, i, false);
    c->set_name("Slot" + std::string(KEYS.substr(i, 1)));
    c->set_visible(false);
    cells[i] = c;
  }
  more = bar->add<Button>("", "Backpack");
  more->focusable = false;
  more->tooltip = "Backpack  `";
  StyleBox base;
  base.radius = StyleBox::Corners::all(12);
  base.margin = StyleBox::Sides::all(2);
  // Each state needs its own box, since they differ in fill and the overrides hold shared
  // pointers.
  for (auto [state, a] : {std::pair{"normal", 0.0f}, {"hover", 0.14f}, {"pressed", 0.08f}}) {
    auto b = std::make_shared<StyleBox>(base);
    b->fill = Look::on(a);
    more->style_overrides[state] = b;
  }
  more->clicked.connect([this] { toggle(); }, lifetime());

  flash = add<Label>("", "Flash");
  flash->align = TextLayout::Align::center;
  flash->valign = Label::VAlign::center;
  flash->font_override = Look::font(560);
  flash->mouse_filter = MouseFilter::ignore;
  flash->opacity = 0;
  Look::bare(flash, 3);

  pack = add<PanelContainer>("Pack");
  pack->style_overrides["panel"] = Look::box({1, 1, 1, 0}, Look::R_PANEL, 10, 10);
  Glass::put(pack, Look::R_PANEL, 0.3f);
  pack->set_visible(false);
  auto* column = pack->add<BoxContainer>(true, "Column");
  column->constant_overrides["separation"] = 8;
  auto* head = column->add<BoxContainer>(false, "Head");
  head->constant_overrides["separation"] = 10;
  head->add_child(Look::label("Backpack", Look::LARGE, Look::TEXT, 620));
  count = static_cast<Label*>(head->add_child(Look::label("", Look::SMALL, Look::FAINT)));
  count->expand_h = true;
  count->valign = Label::VAlign::center;
  search = head->add<TextField>("Search");
  search->placeholder = "Search";
  search->custom_min_size = {180, 28};
  search->max_length = SEARCH_MOST;
  search->changed.connect([this](const std::string&) { fill(); }, lifetime());
  auto* clear = static_cast<Button*>(head->add_child(Look::button("", "close", "bare")));
  clear->set_name("ClearSearch");
  clear->custom_min_size = {28, 28};
  clear->focusable = false;
  clear->clicked.connect(
      [this] {
        // The refill is called explicitly, so the result does not depend on whether setting the
        // text emits `changed`.
        search->set_text("");
        fill();
      },
      lifetime());
  scroll = column->add<ScrollContainer>("Scroll");
  scroll->horizontal = false;
  auto* inner = scroll->add<BoxContainer>(true, "Inner");
  grid = inner->add<GridContainer>("Grid");
  grid->constant_overrides["h_separation"] = 6;
  grid->constant_overrides["v_separation"] = 6;
  empty = static_cast<Label*>(inner->add_child(Look::label("", Look::BODY, Look::FAINT)));
  empty->align = TextLayout::Align::center;
  empty->valign = Label::VAlign::center;
  empty->custom_min_size = {0, 72};
  empty->expand_h = true;
}

Hotbar::~Hotbar() {
  // Gives the reserved strip back, as the inset table outlives this control.
  if (reserved_.w > 0) Insets::take("inventory", {});
}

std::string Hotbar::cut(std::string text, std::size_t most) {
  if (text.size() <= most) return text;
  // text[n] is the first byte to go; stepping back over continuation bytes keeps a UTF-8 character
  // from being split.
  std::size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

std::string Hotbar::flash_text(const ToolRecord& t) { return t.tooltip.empty() ? t.name : t.tooltip; }

// Takes the complete new tool list, not a change to it. Tools that remain keep their positions, so
// the player's arrangement survives updates.
void Hotbar::put(const std::vector<ToolRecord>& list) {
  const std::map<Id, ToolRecord> old = std::move(tools);
  tools.clear();
  std::vector<Id> fresh;
  for (const auto& given : list) {
    if (tools.size() >= TOOLS_MOST) {
      log::warning("TOOLS more than " + std::to_string(TOOLS_MOST) + " tools: the rest are left out");
      break;
    }
    ToolRecord t = given;
    t.name = cut(std::move(t.name), NAME_MOST);
    t.tooltip = cut(std::move(t.tooltip), TIP_MOST);
    // An overlong icon is dropped whole, since a shortened reference would no longer name the same
    // picture. The tool then shows its name, unless the record carries a picture.
    if (t.icon.size() > ICON_MOST) t.icon.clear();
    // The first record with an id wins and later duplicates are ignored. The id is read from
    // `given` because `t` has been moved from.
    if (tools.emplace(t.id, std::move(t)).second) fresh.push_back(given.id);
  }
  // A removed tool leaves a hole, so the others do not shift to different keys. From A, B, C, a
  // list of A, C, D empties B's position and D then fills it, giving A, D, C.
  for (auto& p : order)
    if (p && !tools.count(*p)) p.reset();
  for (Id id : fresh) {
    if (std::find(order.begin(), order.end(), std::optional<Id>(id)) != order.end()) continue;
    auto hole = std::find(order.begin(), order.end(), std::nullopt);
    if (hole != order.end())
      *hole = id;
    else
      order.push_back(id);
  }
  while (!order.empty() && !order.back()) order.pop_back();
  // Nothing flashes when there were no tools before, so a first list that arrives with a held tool
  // stays silent. Afterwards a flash needs a change from not held to held.
  if (!old.empty())
    for (Id id : fresh) {
      const ToolRecord& t = tools.at(id);
      auto was = old.find(id);
      if (t.equipped && (was == old.end() || !was->second.equipped)) say(t);
    }
  // toggle() runs the layout itself, hence the return.
  if (tools.empty() && opened) {
    // Nothing left to show in the pane.
    toggle();
    return;
  }
  layout();
}

// Using the held tool puts it away. When `equip` is set the request goes there and the records
// stay as they are; otherwise a copied list with at most one tool held goes through put().
void Hotbar::use(Id id) {
  auto it = tools.find(id);
  if (it == tools.end()) return;
  const bool held_now = it->second.equipped;
  if (equip) {
    equip(held_now ? std::nullopt : std::optional<Id>(id));
    return;
  }
  std::vector<ToolRecord> list;
  for (auto& [k, t] : tools) {
    ToolRecord r = t;
    r.equipped = !held_now && k == id;
    list.push_back(std::move(r));
  }
  put(list);
}

// `n` is a position counted from zero. False means that nothing was used, as for an empty cell or
// one beyond the bar.
bool Hotbar::key(int n) {
  if (!on || n < 0 || n >= fits || n >= static_cast<int>(order.size())) return false;
  auto id = order[n];
  if (!id || !tools.count(*id)) return false;
  use(*id);
  return true;
}

std::optional<Hotbar::Id> Hotbar::held() const {
  for (const auto& [id, t] : tools)
    if (t.equipped) return id;
  return std::nullopt;
}

// Walks the bar's tools alone, passing over holes and leaving out the backpack.
void Hotbar::step(int by) {
  std::vector<Id> in_bar;
  for (int i = 0; i < fits && i < static_cast<int>(order.size()); ++i)
    if (order[i] && tools.count(*order[i])) in_bar.push_back(*order[i]);
  if (in_bar.empty() || by == 0) return;
  auto h = held();
  auto it = h ? std::find(in_bar.begin(), in_bar.end(), *h) : in_bar.end();
  // With nothing held, or a tool held from the backpack, stepping enters at the near end: the
  // first tool going forward, the last going back.
  if (it == in_bar.end()) {
    use(by > 0 ? in_bar.front() : in_bar.back());
    return;
  }
  if (in_bar.size() == 1) {
    use(*h);  // the lone held tool: unequipped
    return;
  }
  const int n = static_cast<int>(in_bar.size());
  int at = static_cast<int>(it - in_bar.begin());
  // The second modulo makes a negative remainder positive: from 0 by -1 among 3 tools, -1 becomes
  // 2, the last one.
  int next = ((at + by) % n + n) % n;
  use(in_bar[next]);
}

void Hotbar::toggle() {
  if (!on) return;
  // An empty backpack cannot be opened, but an open one can still be closed, which put() needs
  // after the last tool has gone.
  if (tools.empty() && !opened) return;
  opened = !opened;
  // Cleared on opening and on closing, before layout() refills the pane, so each opening starts
  // with the unfiltered list.
  if (search) search->set_text("");
  if (opened) {
    Look::swap(pack, true, {0.98f, 0.96f}, Vec2{pane_w / 2, 0});
  } else {
    if (search && search->has_focus()) search->release_focus();
    Look::swap(pack, false, {0.98f, 0.96f});
  }
  layout();
  toggled.emit();
}

void Hotbar::enable(bool x) {
  // Closing has to come before `on` changes, because toggle() does nothing while the bar is off.
  if (!x && opened) toggle();
  on = x;
  layout();
}

bool Hotbar::typing() const { return opened && search && search->has_focus(); }

// The width the bar may take. An inset without width counts as absent.
float Hotbar::room() {
  const Rect2 d = Insets::device();
  auto find = [](const char* name) -> std::optional<Rect2> {
    auto it = Insets::taken.find(name);
    if (it == Insets::taken.end() || it->second.w <= 0) return std::nullopt;
    return it->second;
  };
  const float left_edge = find("left") ? find("left")->x + find("left")->w : d.x;
  // The bar is centred here, so the space lost on the left is subtracted on both sides: a device
  // 1000 wide with a left inset ending at 120 gives 1000 - 2 * 128 = 744.
  if (!Insets::compact()) return d.w - 2 * (left_edge - d.x + 8);
  // In the compact case the bar may use everything between the left inset and the health inset, or
  // up to 8 from the device edge when there is none.
  const float right = find("health") ? find("health")->x : d.x + d.w - 8;
  return right - (left_edge + 8);
}

int Hotbar::fits_in(float r) {
  if (!std::isfinite(r)) return LEAST_SLOTS;
  // Solves the width that place_cells() builds: an edge, n cells each followed by an edge, then
  // the backpack button and a last edge. The clamp can give more cells than fit in a very narrow
  // space.
  float n = std::floor((r - 2 * EDGE - MORE) / (SLOT.x + EDGE));
  return static_cast<int>(std::clamp(n, static_cast<float>(LEAST_SLOTS), static_cast<float>(MOST_SLOTS)));
}

// Empty cells appear while the pane is open or a drag is running, so that there is somewhere to
// drop a tool.
bool Hotbar::shown(int at) const {
  if (at >= fits) return false;
  bool has = at < static_cast<int>(order.size()) && order[at] && tools.count(*order[at]);
  return has || opened || dragging();
}

void Hotbar::place_cells() {
  float x = EDGE;
  for (int i = 0; i < MOST_SLOTS; ++i) {
    Slot* c = cells[i];
    bool show = shown(i);
    c->set_visible(show);
    // A hidden cell takes no width, so holes close up visually while each cell keeps its position
    // and key.
    if (!show) {
      c->target = false;
      continue;
    }
    put_rect(c, {x, EDGE, SLOT.x, SLOT.y});
    auto id = c->tool();
    c->tooltip = id ? tools.at(*id).tooltip : "";
    x += SLOT.x + EDGE;
  }
  // Counts the tools past the bar, without holes, for the "+n" on the button. With the pane open
  // the button shows a close icon instead.
  int beyond = 0;
  for (int i = fits; i < static_cast<int>(order.size()); ++i)
    if (order[i] && tools.count(*order[i])) ++beyond;
  if (beyond > 0 && !opened) {
    more->text = "+" + std::to_string(beyond);
    more->icon = {};
  } else {
    more->text = "";
    more->icon = Look::icon(opened ? "close" : "bag", 18);
  }
  Look::sized(more, Look::SMALL);
  put_rect(more, {x, EDGE, MORE, SLOT.y});
  x += MORE + EDGE;
  const Rect2 d = Insets::device();
  const float w = x, h = SLOT.y + 2 * EDGE;
  float left_edge = d.x;
  if (auto it = Insets::taken.find("left"); it != Insets::taken.end() && it->second.w > 0)
    left_edge = it->second.x + it->second.w;
  // Centred on the device, but pushed right where that would cover the left inset.
  float bx = std::round(std::max(d.x + (d.w - w) / 2, left_edge));
  float by = std::round(d.y + (Insets::TOPBAR - h) / 2);
  put_rect(bar, {bx, by, w, h});
}

void Hotbar::layout() {
  // The order matters from here on: `fits` decides which cells show, the cells give the bar its
  // width, and the reservation and the pane are both derived from that width.
  fits = fits_in(room());
  const bool visible_bar = on && (!tools.empty() || opened);
  bar->set_visible(visible_bar);
  place_cells();
  const Rect2 br = bar->rect();
  Rect2 want = visible_bar ? Rect2{br.x - 8, Insets::device().y, br.w + 16, Insets::TOPBAR} : Rect2{};
  // Published only on a change, since layout() also runs for updates that leave the bar where it
  // was.
  if (want.x != reserved_.x || want.y != reserved_.y || want.w != reserved_.w || want.h != reserved_.h) {
    reserved_ = want;
    Insets::take("inventory", want);
  }
  // Read after the reservation above, so that the core rectangle reflects it.
  const Rect2 core = Insets::core();
  put_rect(flash, {std::round(br.x + br.w / 2 - 150), std::round(core.y + 4), 300, 22});
  Look::sized(flash, Look::BODY);
  // The pane.
  const Rect2 d = Insets::device();
  float w = std::clamp(br.w, 520.0f, 700.0f);
  // A narrow device overrides the minimum of 520: with a width of 500 the pane gets 476, keeping
  // 12 free on each side.
  w = std::max(std::min(w, d.w - 24), 1.0f);
  pane_w = w;
  // A pane 520 wide gives 498 / 88, so 5 columns. The row limit below works the same way: a core
  // 300 high gives 190 / 78, so 2 rows.
  grid->columns = std::max(static_cast<int>(std::floor((w - 22) / 88)), 3);
  row_limit = static_cast<int>(std::clamp(std::floor((core.h - 110) / 78), 1.0f, 3.0f));
  float px = br.x + br.w / 2 - w / 2;
  px = std::min(px, d.x + d.w - 12 - w);
  px = std::max(px, d.x + 12);
  // Comes after the width, columns and row limit, which it uses, and before min_size(), because it
  // sets the height of the scroll area.
  fill();
  Vec2 m = pack->min_size();
  put_rect(pack, {std::round(px), std::round(core.y + 6), w, m.y});
  Control::layout();
}

void Hotbar::fill() {
  if (!opened) return;
  const std::string q = lower(trimmed(search->text()));
  listed.clear();
  // Without a query the list starts after the bar, whose tools are already in view. A query
  // searches all positions, including the bar's.
  for (int i = q.empty() ? fits : 0; i < static_cast<int>(order.size()); ++i) {
    if (!order[i]) continue;
    auto it = tools.find(*order[i]);
    if (it == tools.end()) continue;
    // Name and tooltip are joined by a space, so the end of one and the start of the other do not
    // form a false word.
    if (!q.empty() && lower(it->second.name + " " + it->second.tooltip).find(q) == std::string::npos)
      continue;
    listed.push_back(i);
  }
  // Cells are kept and hidden rather than freed: a drop that refills the grid runs inside a
  // cell's own input handling.
  while (big_cells.size() < listed.size()) big_cells.push_back(grid->add<Slot>(this, 0, true));
  // Spares lose their position and their "Pack" name, so a hidden cell neither resolves to a tool
  // nor shares a name with a listed one.
  for (std::size_t k = listed.size(); k < big_cells.size(); ++k) {
    big_cells[k]->set_visible(false);
    big_cells[k]->at = -1;
    big_cells[k]->set_name("Spare" + std::to_string(k));
  }
  for (std::size_t k = 0; k < listed.size(); ++k) {
    big_cells[k]->set_visible(true);
    big_cells[k]->at = listed[k];
    big_cells[k]->set_name("Pack" + std::to_string(listed[k]));
    auto id = big_cells[k]->tool();
    big_cells[k]->tooltip = id ? tools.at(*id).tooltip : "";
  }
  const int columns = std::max(grid->columns, 1);
  // Rounds up: 11 tools in 5 columns need (11 + 4) / 5 = 3 rows. Rows beyond the limit are reached
  // by scrolling, and an empty list keeps the height of one.
  int rows = static_cast<int>((listed.size() + columns - 1) / columns);
  rows = std::clamp(rows, 1, row_limit);
  // Each row takes 78 including the gap of 6 below it, and the last gap is removed: two rows give
  // 150.
  scroll->custom_min_size = {pane_w - 20, 78.0f * rows - 6};
  grid->set_visible(!listed.empty());
  empty->set_visible(listed.empty());
  empty->text = q.empty() ? "Everything is in the bar above" : "Nothing found";
  // The total number of tools, bar included, whatever the search has filtered.
  count->text = std::to_string(tools.size());
}

// ---------------------------------------------------------------------------------------------
// Dragging

void Hotbar::swap(int a, int b) {
  if (a < 0 || b < 0 || a == b) return;
  const std::size_t need = static_cast<std::size_t>(std::max(a, b)) + 1;
  // Bounds the growth below. A target may lie past the end, as an empty bar cell does: moving to
  // position 6 in an order of 3 first grows it to 7 with holes, and holes left at the end are then
  // trimmed.
  if (need > TOOLS_MOST * 2) return;
  if (order.size() < need) order.resize(need);
  std::swap(order[a], order[b]);
  while (!order.empty() && !order.back()) order.pop_back();
}

// `p` is in this control's space and is compared with global rectangles. The bar is tested first,
// and the margin of 2 lets a drop just beside a cell still count.
Hotbar::Slot* Hotbar::under(Vec2 p) const {
  auto inside = [&](const Control* c, float grow) {
    Rect2 r = c->global_rect();
    Vec2 at = global_transform().xform(p);
    return at.x >= r.x - grow && at.y >= r.y - grow && at.x <= r.x + r.w + grow && at.y <= r.y + r.h + grow;
  };
  if (bar->visible())
    for (Slot* c : cells)
      if (c->visible() && inside(c, 2)) return c;
  // Pane cells count only inside the scroll area, because a cell that is scrolled out still has a
  // rectangle beyond it.
  if (opened && pack->visible() && inside(scroll, 0))
    for (Slot* c : big_cells)
      if (c->visible() && inside(c, 2)) return c;
  return nullptr;
}

void Hotbar::lift(Slot* from, Vec2 point) {
  if (dragging() || !from || !from->tool()) return;
  from_ = from->at;
  auto g = std::make_unique<Ghost>(this, tools.at(*from->tool()), from->big);
  ghost = static_cast<Control*>(add_child(std::move(g)));
  if (ghost) {
    Glass::put(ghost, 12, 0.4f);
    Vec2 s = from->size();
    // Scaling about the centre keeps the enlarged ghost centred on the pointer.
    ghost->pivot = s / 2;
    ghost->scale = {1.06f, 1.06f};
    put_rect(ghost, {point.x - s.x / 2, point.y - s.y / 2, s.x, s.y});
  }
  // The empty bar cells show as drop targets while the drag lasts.
  layout();
  // Clearing the presses keeps a drag that is later cancelled from ending as a click on release.
  each_slot([](Slot* c) { c->pressed.reset(); });
}

void Hotbar::carry(Vec2 point) {
  if (!dragging()) return;
  if (ghost) {
    Vec2 s = ghost->size();
    put_rect(ghost, {point.x - s.x / 2, point.y - s.y / 2, s.x, s.y});
  }
  Slot* t = under(point);
  // Every cell is rewritten on each move, so at most one stays marked and leaving the cells clears
  // the mark.
  each_slot([t](Slot* c) { c->target = c == t; });
}

void Hotbar::drop(Vec2 point) {
  if (!dragging()) return;
  // Saved first because end_drag() resets it. The target is also found before layout(), which
  // hides the empty cells that served as drop targets.
  const int from = from_;
  Slot* t = under(point);
  end_drag();
  Rect2 pane = pack->global_rect();
  Vec2 g = global_transform().xform(point);
  const bool in_pane = g.x >= pane.x && g.y >= pane.y && g.x <= pane.x + pane.w && g.y <= pane.y + pane.h;
  if (t && t->at != from) {
    swap(from, t->at);
  } else if (!t && opened && in_pane && from < fits && from < static_cast<int>(order.size())) {
    auto id = order[from];
    // Appended after the last position: into the backpack once the order reaches past the bar,
    // else into the first bar cell after the last tool.
    order[from].reset();
    while (!order.empty() && !order.back()) order.pop_back();
    if (id) order.push_back(id);
  }
  // Needed even when nothing moved, to hide the empty cells shown for the drag.
  layout();
}

// Forgets presses and abandons a running drag without touching the order, so the tool stays where
// it was.
void Hotbar::cancel_press() {
  each_slot([](Slot* c) { c->pressed.reset(); });
  if (dragging()) {
    end_drag();
    layout();
  }
}

// Leaves the layout to the callers, so that drop() can change the order first and lay out once.
void Hotbar::end_drag() {
  from_ = -1;
  if (ghost) {
    remove_child(ghost);
    ghost = nullptr;
  }
  each_slot([](Slot* c) { c->target = false; });
}

// ---------------------------------------------------------------------------------------------
// Pictures, the name flash and the per-frame work

std::shared_ptr<const Image> Hotbar::picture(const ToolRecord& t) {
  // A picture in the record wins, then one already loaded for the icon. Null means there is none
  // yet, and the drawing code shows the name meanwhile.
  if (t.picture) return t.picture;
  if (t.icon.empty()) return nullptr;
  if (auto it = pics_.find(t.icon); it != pics_.end()) return it->second;
  // Drawing asks again for each cell it paints, so an icon is requested once. A failed one stays
  // in `asked_` and is not retried.
  if (asked_.count(t.icon) || !load) return nullptr;
  asked_.insert(t.icon);
  LifetimeRef life = lifetime();
  std::string icon = t.icon;
  load(icon, [this, life, icon](std::shared_ptr<const Image> image) {
    // The loader may answer after this control is gone, so the lifetime is checked before any
    // member is touched. The icon is captured by value because the record may have been replaced
    // by then.
    if (life.expired()) return;
    if (!image || image->width <= 0 || image->height <= 0) {
      log::print("TOOLS no picture for a tool icon; its name shows instead");
      return;
    }
    pics_[icon] = std::move(image);
  });
  // Covers a loader that calls back before returning, in which case the picture is available to
  // this very call.
  return pics_.count(t.icon) ? pics_[t.icon] : nullptr;
}

// Sets just the text and the remaining time; the fading happens in process(). A newer tool
// replaces the text and restarts the time.
void Hotbar::say(const ToolRecord& t) {
  flash->text = flash_text(t);
  flash_left = FLASH;
}

void Hotbar::process(double dt) {
  flash_left = std::max(flash_left - dt, 0.0);
  // At 7 per second a full fade takes about a seventh of a second. An open pane fades the flash
  // out while its time keeps running.
  flash->opacity =
      toward(flash->opacity, flash_left > 0 && !opened ? 1.0f : 0.0f, static_cast<float>(7 * dt));
  // Touch has no resting pointer, and during a drag the target mark takes the place of the glow,
  // so in both cases the glow fades out.
  const bool hover_ok = !Look::touch && !dragging();
  each_slot([&](Slot* c) {
    bool over = hover_ok && c->visible() && c->hovered() && c->tool();
    c->glow = toward(c->glow, over ? 1.0f : 0.0f, static_cast<float>(9 * dt));
  });
}

}  // namespace kiv

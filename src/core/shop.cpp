// The garage panel and the car dash of the interface root.
#include "core/shop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "assets.h"
#include "core/fingers.h"
#include "core/glass.h"
#include "core/hotbar.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/topbar.h"
#include "core/ui.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/font.h"
#include "platform/grid_container.h"
#include "platform/image.h"
#include "platform/label.h"
#include "platform/panel_container.h"
#include "platform/pool.h"
#include "platform/scene_tree.h"
#include "platform/scroll_container.h"
#include "platform/task.h"
#include "platform/text_field.h"
#include "platform/text_layout.h"
#include "scene/car.h"

namespace kiv {

namespace {

// Turns NaN and infinity into 0, so one bad number in a car's record or state cannot spread
// through the sums and casts below.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes above 0x7F can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  // Testing `a` is enough, since both searches fail together on blank text. "  gt " gives a = 2
  // and b = 3, so two characters are kept.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Text on a baseline from x, cut with an ellipsis to a width (or centred in it).
void text_at(CanvasLayer& layer, const Control& c, std::string_view s, Vec2 base, float width, int size,
             int weight, Color colour, bool centred, bool digits = false, bool display = false) {
  (void)c;
  TextLayout::Options o;
  o.width = width;
  o.ellipsis = true;
  o.max_lines = 1;
  o.align = centred ? TextLayout::Align::center : TextLayout::Align::left;
  FontStyle style = Look::font(weight, display, digits);
  style.size = static_cast<float>(Look::pt(size));
  auto font = Font::interface(style);
  if (!font) return;
  auto lay = TextLayout::make(font, s, o);
  TextPaint p;
  p.color = colour;
  float top = font->ascent();
  // The layer is given the top of the line, so the ascent comes off the baseline: a baseline at
  // 136 with an ascent of 13 starts at 123.
  layer.add_text({base.x, base.y - top}, lay, p);
}

Vec2 toward(float angle, float r) { return {std::cos(angle) * r, std::sin(angle) * r}; }

// A card's photo: the content layer's bytes, decoded on a worker. Bound to the card, so an answer
// for a card that is gone is never applied.
Task<void> photo_of(std::string id, CarCard* card) {
  // `id` is taken by value because the coroutine outlives the string its caller passed.
  std::string bytes = co_await Assets::bytes("photo/" + id, 2);
  if (bytes.empty()) co_return;
  auto image = co_await ImageCodec::decode_on_pool(std::move(bytes));
  // A failed load or decode ends quietly and the card stays without a photo. photos() has marked
  // it as asked by then, so it does not try again.
  if (!image || image->width <= 0 || image->height <= 0) co_return;
  // Read before the image is moved out in the next statement.
  Vec2 size{static_cast<float>(image->width), static_cast<float>(image->height)};
  card->photo = {std::make_shared<const Image>(std::move(*image)), size};
}

}  // namespace

// ---- CarCard ----

CarCard::CarCard(std::string name, nlohmann::json record)
    : Button("", "Car"),
      car(std::move(name)),
      info(record.is_object() ? std::move(record) : nlohmann::json::object()) {
  // The width plus the grid's gap of 6 makes the 218 that place_shop() counts columns with; change
  // them together.
  custom_min_size = {212, 168};
  flat = true;
  focusable = false;
  auto_translate = false;
}

std::string CarCard::power_line(const nlohmann::json& info) {
  double hp = 0;
  if (auto it = info.find("hp"); it != info.end() && it->is_number()) hp = finite(it->get<double>());
  // The bounds keep the cast to long long defined for absurd values. A missing or non-numeric hp
  // stays 0.
  hp = std::clamp(std::trunc(hp), -1e15, 1e15);
  auto whole = static_cast<long long>(hp);
  // From 10000 on, whole thousands are shown, cut and not rounded: 12750 reads "12k", 9999 stays
  // "9999".
  std::string power = whole >= 10000 ? std::to_string(whole / 1000) + "k" : std::to_string(whole);
  std::string drive;
  if (auto it = info.find("drive"); it != info.end() && it->is_string()) drive = it->get<std::string>();
  if (drive.size() > 64) drive.resize(64);
  return power + " hp   " + drive;
}

// Moves the hover glow toward its target and returns whether it moved. A full fade takes 1/8
// second. min and max make it land exactly on the target, which is why the equality test can end
// it.
bool CarCard::light(double dt) {
  float target = hovered() ? 1.0f : 0.0f;
  if (lit == target) return false;
  float step = static_cast<float>(8 * dt);
  lit = lit < target ? std::min(lit + step, target) : std::max(lit - step, target);
  return true;
}

void CarCard::draw(CanvasLayer& layer) const {
  layer.add_box({{}, size()}, *Look::box(Look::on(0.06f + 0.09f * lit), 14, 0, 0));
  Rect2 area{8, 8, size().x - 16, 108};
  if (photo.image && photo.image->width > 0 && photo.image->height > 0) {
    float w = static_cast<float>(photo.image->width), h = static_cast<float>(photo.image->height);
    // The smaller ratio fits the whole photo without distortion. In the 196 by 108 area a 400 by
    // 200 photo gets k = 0.49 and is drawn 196 by 98, with 5 left free above and below.
    float k = std::min(area.w / w, area.h / h);
    layer.add_texture({area.x + (area.w - w * k) / 2, area.y + (area.h - h * k) / 2, w * k, h * k},
                      photo.image);
  }
  // A server's name is cut before it is shaped; the spawn message keeps it whole.
  std::size_t n = std::min<std::size_t>(car.size(), 200);
  while (n > 0 && n < car.size() && (static_cast<unsigned char>(car[n]) & 0xC0) == 0x80) --n;
  // The loop has stepped n back over UTF-8 continuation bytes, so the cut never splits a letter.
  // One that fills bytes 199 and 200 is dropped whole, with n = 199.
  text_at(layer, *this, std::string_view(car).substr(0, n), {14, 136}, size().x - 28, 14, 600, Look::TEXT,
          false);
  text_at(layer, *this, power_line(info), {14, 154}, size().x - 28, 12, 450, Look::SOFT, false, true);
}

// ---- Dash ----

Dash::Dash() : Control("Dash") {
  custom_min_size = {184, 184};
  set_size({184, 184});
  mouse_filter = MouseFilter::ignore;
  set_visible(false);
  anchors = {0, 0, 0, 0};
  // The radius is half of 184, which makes the panel a disc.
  Glass::put(this, 92);
}

// Zero and non-finite slots read N and negative ones R. The cap at 99 comes before the cast, so a
// huge slot cannot overflow it.
std::string Dash::gear_of(double slot) {
  if (!std::isfinite(slot) || slot == 0) return "N";
  if (slot < 0) return "R";
  return std::to_string(static_cast<long long>(std::min(std::trunc(slot), 99.0)));
}

void Dash::take(const std::array<double, 17>& v, bool lamps) {
  speed = std::hypot(finite(v[7]), finite(v[8]), finite(v[9]));
  // Three finite but huge components can still overflow to infinity.
  if (!std::isfinite(speed)) speed = 0;
  rpm = std::max(finite(v[15]), 0.0);
  // The scale only grows, in whole thousands up to TOP_MOST: 8200 rpm lifts a lower top to 9000,
  // and slowing down does not shrink it. idle() sets it back.
  top = std::max(top, std::min(std::ceil(rpm / 1000) * 1000, TOP_MOST));
  gear = gear_of(v[16]);
  lights = lamps;
}

void Dash::idle() { top = TOP; }

// The cap also bounds the tick loop in draw().
int Dash::ticks() const { return static_cast<int>(std::min(std::floor(top / 1000), TOP_MOST / 1000)); }

// The floor leaves a sliver of about one degree of the 270 at zero rpm. Both this and red() divide
// by top, which has to stay above zero.
double Dash::arc() const { return std::max(std::clamp(rpm / top, 0.0, 1.0), 0.004); }

// With top at 8000 the arc turns red from 6880 rpm.
bool Dash::red() const { return std::clamp(rpm / top, 0.0, 1.0) >= 0.86; }

void Dash::smooth(double dt) {
  // Exponential easing, independent of the frame rate: two half steps toward a steady speed end
  // where one full step does. In 0.1 s it closes about 63 % of the gap.
  show_speed += (speed - show_speed) * (1 - std::exp(-10 * dt));
  // Without this a single NaN would feed itself into each later step.
  if (!std::isfinite(show_speed)) show_speed = 0;
}

void Dash::draw(CanvasLayer& layer) const {
  Vec2 c = size() / 2;
  constexpr float pi = std::numbers::pi_v<float>;
  // y grows downward, so angles run clockwise: the scale starts at the lower left, passes the top
  // and ends at the lower right, with the gap at the bottom.
  float start = 135 * pi / 180, sweep = 270 * pi / 180;
  layer.add_arc(c, 78, 6, start, start + sweep, Look::on(0.14f));
  layer.add_arc(c, 78, 6, start, start + sweep * static_cast<float>(arc()), red() ? Look::RED : Look::TEXT);
  int n_most = ticks();
  for (int n = 0; n <= n_most; ++n) {
    // With top at 8000, tick 4 lies halfway: 135 + 135 = 270 degrees, straight up.
    float a = start + sweep * static_cast<float>(n * 1000 / top);
    // `side` is at right angles to the tick and half its thickness of 1.5.
    Vec2 d = toward(a, 1), side{-d.y * 0.75f, d.x * 0.75f};
    Vec2 p0 = c + d * 64, p1 = c + d * 69;
    layer.add_polygon({p0 - side, p1 - side, p1 + side, p0 + side}, Look::on(0.5f));
    Vec2 at = c + d * 54 + Vec2{-8, 4};
    text_at(layer, *this, std::to_string(n), at, 16, 10, 500, Look::SOFT, true, true);
  }
  double shown = std::clamp(std::trunc(finite(show_speed)), 0.0, 99999.0);
  text_at(layer, *this, std::to_string(static_cast<long long>(shown)), c + Vec2{-60, 14}, 120, 42, 680,
          Look::TEXT, true, true, true);
  text_at(layer, *this, "km/h", c + Vec2{-60, 32}, 120, 11, 450, Look::SOFT, true);
  text_at(layer, *this, gear, c + Vec2{-30, 72}, 60, 22, 680, Look::TEXT, true, false, true);
  if (lights) layer.add_circle(c + Vec2{34, 64}, 4, Look::GREEN);
}

// ---- The root's garage ----

void UI::build_shop() {
  shop = hud->add<PanelContainer>("Shop");
  shop->style_overrides["panel"] = Look::box({1, 1, 1, 0}, 0, 14, 12);
  Glass::put(shop, Look::R_PANEL, 0.34f);
  shop->set_visible(false);
  shop->anchors = {0, 0, 0, 0};
  auto* column = shop->add<BoxContainer>(true, "Column");
  column->constant_overrides["separation"] = 8;
  auto* head = column->add<BoxContainer>(false, "Head");
  head->constant_overrides["separation"] = 10;
  auto* title = static_cast<Label*>(head->add_child(Look::label("Garage", Look::TITLE, Look::TEXT, 660)));
  title->expand_h = true;
  find = head->add<TextField>();
  find->placeholder = "Search";
  find->custom_min_size = {200, 28};
  find->max_length = 100;
  find->changed.connect([this](const std::string&) { fill_shop(); }, lifetime());
  auto* close = static_cast<Button*>(head->add_child(Look::button("", "close", "bare")));
  close->set_name("CloseGarage");
  close->custom_min_size = {28, 28};
  close->clicked.connect([this] { garage(); }, lifetime());
  scroll = column->add<ScrollContainer>("Scroll");
  scroll->horizontal = false;
  grid = scroll->add<GridContainer>("Grid");
  grid->constant_overrides["h_separation"] = 6;
  grid->constant_overrides["v_separation"] = 6;
  grid->expand_h = true;
  // Made along with the panel. drive_step() uses the dash and the tip without a check, so
  // build_shop() has to run first.
  dash = hud->add<Dash>();
  drive_tip = hud->add<Label>("", "DriveTip");
  drive_tip->align = TextLayout::Align::center;
  drive_tip->valign = Label::VAlign::center;
  drive_tip->mouse_filter = MouseFilter::ignore;
  drive_tip->anchors = {0, 0, 0, 0};
  Look::bare(drive_tip, 3);
}

void UI::place_shop() {
  if (!shop) return;
  Rect2 d = Insets::device(), c = Insets::core();
  // The column count follows the device width: 1000 leaves 940 and gives 4 columns, 700 leaves 640
  // and gives 2. It never leaves the range 2 to 4.
  int columns = std::clamp(static_cast<int>(std::floor((d.w - 24 - 28 - 8) / 218)), 2, 4);
  grid->columns = columns;
  scroll->custom_min_size = {static_cast<float>(columns) * 218 + 2, std::min(540.0f, c.h - 110)};
  // Measured only now, because the columns and the scroll size set above decide the panel's size.
  Vec2 m = shop->min_size();
  float x = std::round(c.x + (c.w - m.x) / 2), y = std::round(c.y + (c.h - m.y) / 2);
  shop->offsets = {x, y, x + m.x, y + m.y};
  shop->set_rect({{x, y}, m});
  const bool fingers = main_ && main_->pad;
  float k = fingers ? (Insets::compact() ? 0.7f : 0.85f) : 1.0f;
  Vec2 dm = dash->custom_min_size * k;
  // Without touch controls the dash keeps 18 from the right and 14 from the bottom; with them its
  // right edge stays 10 left of the jump button.
  float dx = d.x + d.w - dm.x - 18, dy = d.y + d.h - dm.y - 14;
  if (fingers) {
    Rect2 jump = Fingers::jump_rect(d, Insets::size);
    // The device edge cancels out, leaving jump.x - dm.x - 10. With the button at 700 and a dash
    // width of 156.4, the left edge is 533.6.
    dx = d.x + d.w - dm.x - (d.x + d.w - jump.x + 10);
    dy = d.y + d.h - dm.y - 12;
  }
  dash->scale = {k, k};
  // The position comes from the scaled size, but the rect keeps the full 184, since the scale
  // shrinks the drawing from its top left corner.
  dash->offsets = {dx, dy, dx + 184, dy + 184};
  dash->set_rect({{dx, dy}, {184, 184}});
  float tx = d.x + d.w / 2 - 200, ty = d.y + d.h - 46;
  drive_tip->offsets = {tx, ty, tx + 400, ty + 24};
  drive_tip->set_rect({{tx, ty}, {400, 24}});
}

// Brings the grid in line with the car names and the search text. Existing cards are reused by
// name, so they keep their photos, and the search only hides cards. Cards whose name has left the
// list are not removed here.
void UI::fill_shop() {
  if (!grid || !main_) return;
  std::map<std::string, CarCard*, std::less<>> have;
  for (auto& child : grid->children())
    if (auto* card = dynamic_cast<CarCard*>(child.get())) have[card->car] = card;
  std::string want = lower(trimmed(find ? find->text() : ""));
  for (const std::string& name : main_->car_names) {
    CarCard* card = nullptr;
    if (auto it = have.find(name); it != have.end()) {
      card = it->second;
    } else {
      // A car without a record gets a null value, which the card turns into an empty object.
      nlohmann::json info =
          main_->cars.is_object() && main_->cars.contains(name) ? main_->cars[name] : nlohmann::json();
      card = grid->add<CarCard>(name, info);
      card->clicked.connect(
          [this, name] {
            if (main_) main_->say({{"t", "spawn"}, {"model", name}});
            // garage() is a toggle, so calling it with the panel already closed would open it
            // again.
            if (garage_shown()) garage();
          },
          card->lifetime());
      // A name that appears twice in the list then finds this card instead of adding a second one.
      have[name] = card;
    }
    card->set_visible(want.empty() || lower(name).find(want) != std::string::npos);
  }
}

// A panel still marked "leaving" counts as closed although it is visible.
bool UI::garage_shown() const { return shop && shop->visible() && !shop->meta.contains("leaving"); }

void UI::garage() {
  if (!shop || !main_ || main_->car_names.empty()) return;
  if (shop->visible()) {
    shop->set_visible(false);
    // Otherwise the hidden search field could keep the keyboard focus.
    if (Control* f = Control::focused()) f->release_focus();
  } else {
    if (hotbar && hotbar->opened) hotbar->toggle();
    // Filled before place_shop(), which measures the panel.
    fill_shop();
    Look::swap(shop, true);
    place_shop();
    if (!Look::touch && find && tree()) tree()->call_deferred([this] { find->grab_focus(); }, lifetime());
  }
  main_->mouse();
}

void UI::no_garage() {
  if (main_) main_->car_names.clear();
  topbar->remove("Garage");
  // Hidden directly, because garage() returns at once when the name list is empty.
  if (shop) shop->set_visible(false);
}

void UI::photos() {
  if (!scroll) return;
  // The default loader is set only when none is there, so a loader assigned earlier stays in use.
  if (!picture)
    picture = [](CarCard* card) {
      auto id = card->info.find("id");
      double n = id != card->info.end() && id->is_number() ? id->get<double>() : -1;
      // -1 stands for no usable id. The upper bound keeps the cast within long long.
      if (!std::isfinite(n) || n < 0 || n > 1e18) return;
      spawn(photo_of(std::to_string(static_cast<long long>(std::trunc(n))), card), card);
    };
  Rect2 v = scroll->global_rect();
  // Reaches 200 past the scroll area on each side, so photos are asked for shortly before their
  // cards scroll into view.
  Rect2 view{v.x - 200, v.y - 200, v.w + 400, v.h + 400};
  for (auto& child : grid->children()) {
    auto* card = dynamic_cast<CarCard*>(child.get());
    if (!card || !card->visible() || card->asked) continue;
    auto id = card->info.find("id");
    if (id == card->info.end() || !id->is_number()) continue;
    if (!view.intersection(card->global_rect()).has_area()) continue;
    // Set before the call, so later passes do not ask again while the photo is on its way. Cards
    // hidden by the search stay unmarked and get their turn once visible.
    card->asked = true;
    picture(card);
  }
}

void UI::drive_step() {
  EntPtr ride = main_ ? main_->my_car() : nullptr;
  dash->set_visible(ride != nullptr);
  if (ride) {
    dash->take(ride->cur.v, ride->car && ride->car->lights);
  } else {
    // Resets the rev scale, so the next ride does not inherit the last car's top.
    dash->idle();
  }
  // Uses the speed that take() has just stored, not the smoothed one, so the key hints vanish as
  // soon as the car reaches 2.
  drive_tip->text = ride && dash->speed < 2 && !Look::touch ? "E   get out     L   lights" : "";
}

}  // namespace kiv

/*
 * Shows a purchase card for one request at a time and passes the player's choice to the scripts as
 * news. hear() takes both requests and outcomes: a request fills the labels, buttons and item rows
 * and starts the picture fetch, while a message with "done" ends the purchase. The buttons go
 * through say(), and after a buy the card waits for the outcome. `order` holds the current
 * request, whose number goes into the answer and is checked when a picture arrives late. setup()
 * has to run first, as hear() ignores everything until the labels exist.
 */
#include "place/shop.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "assets.h"
#include "core/glass.h"
#include "core/look.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "place/shop_picture.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/color_rect.h"
#include "platform/engine.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/label.h"
#include "platform/panel_container.h"
#include "platform/pool.h"
#include "platform/scene_tree.h"
#include "platform/scroll_container.h"
#include "platform/translations.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// The type is checked before the read because get() throws on a mismatch. A missing key, the
// number 1 or the string "true" all count as false.
bool flag(const json& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_boolean() && it->get<bool>();
}
std::string text_in(const json& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// NaN stands for a missing or non-numeric value, so it can't be mistaken for a price of 0; robux()
// turns it into an empty text.
double number_in(const json& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_number() ? it->get<double>() : std::nan("");
}
// Accepts 1 to 64 letters or digits, so slashes, dots and percent signs are refused. The cast
// matters: isalnum is undefined for negative char values.
bool plain_word(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// A comma goes in wherever the count of digits still to come is a multiple of three. For 1234567
// that is at i = 1 (6 left) and i = 4 (3 left), giving "1,234,567". The sign is added last so that
// it doesn't shift the grouping.
std::string Purchase::commas(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Fractions are dropped, so 1234.9 reads "1,234 Robux" and 0.5 reads "Free". An empty result means
// the number is no usable price. The range check comes before the cast, since converting NaN or a
// value too large for the integer is undefined.
std::string Purchase::robux(double n) {
  if (!std::isfinite(n) || n < 0 || n > 1e15) return {};
  const auto whole = std::int64_t(std::floor(n));
  if (whole == 0) return Translations::tr("Free");
  std::string t = Translations::tr("%s Robux");
  const auto at = t.find("%s");
  return at == std::string::npos ? t : t.replace(at, 2, commas(whole));
}

std::string Purchase::thumb(std::string_view icon) {
  constexpr std::string_view SCHEME = "rbxthumb://";
  if (icon.substr(0, SCHEME.size()) != SCHEME) return {};
  std::string type = "Asset", id = "0";
  std::string_view rest = icon.substr(SCHEME.size());
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (pair.substr(0, eq) == "type") type = pair.substr(eq + 1);
    if (pair.substr(0, eq) == "id") id = pair.substr(eq + 1);
  }
  // The pair values become a server file name: only plain words may.
  if (!plain_word(type) || !plain_word(id)) return {};
  return "thumb/" + type + "/" + id + "/150";
}

void Purchase::setup(GameVm* vm) {
  vm_ = vm;
  if (vm) vm_life_ = vm->lifetime();
  cover();
  mouse_filter = MouseFilter::stop;
  theme = Look::theme();
  auto* dim = add<ColorRect>(Color{0.01f, 0.02f, 0.035f, 0.42f}, "Dim");
  dim->cover();
  dim->mouse_filter = MouseFilter::pass;
  card = add<PanelContainer>("Card");
  // All four anchors sit at the centre of the screen, so the card has no extent until fit() sets
  // its offsets.
  card->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
  card->style_overrides["panel"] = Look::box({1, 1, 1, 0}, 0, 16, 14);
  Glass::put(card, Look::R_PANEL, 0.34f);
  auto* column = card->add<BoxContainer>(true, "Column");
  column->constant_overrides["separation"] = 14;
  scroll = column->add<ScrollContainer>("Scroll");
  scroll->follow_focus = true;
  auto* inside = scroll->add<BoxContainer>(true, "Contents");
  inside->constant_overrides["separation"] = 14;
  contents = inside;
  auto* head = inside->add<BoxContainer>(false, "Head");
  head->constant_overrides["separation"] = 16;
  pic = head->add<ShopPicture>();
  pic->custom_min_size = {PICTURE, PICTURE};
  auto* words = head->add<BoxContainer>(true, "Words");
  words->constant_overrides["separation"] = 4;
  words->align = BoxContainer::Align::center;
  words->expand_h = true;
  auto text_of = [&](Control* into, const char* name, int size, Color colour, int weight) {
    auto* l = static_cast<Label*>(into->add_child(Look::label("", size, colour, weight)));
    l->set_name(name);
    return l;
  };
  title = text_of(words, "Title", Look::TITLE, Look::TEXT, 660);
  title->wrap = true;
  title->max_lines = 2;
  title->ellipsis = true;
  price = text_of(words, "Price", Look::LARGE, Look::TEXT, 660);
  text = text_of(words, "Text", Look::LARGE, Look::SOFT, 450);
  text->wrap = true;
  text->max_lines = 3;
  text->ellipsis = true;
  items = inside->add<BoxContainer>(true, "Items");
  note = text_of(inside, "Note", Look::SMALL, Look::AMBER, 560);
  note->text = "Test purchase, no Robux are spent";
  note->wrap = true;
  auto* row = column->add<BoxContainer>(false, "Buttons");
  row->constant_overrides["separation"] = 8;
  buttons = row;
  auto button = [&](const char* label, const char* kind) {
    auto* b = static_cast<Button*>(row->add_child(Look::button(label, "", kind)));
    b->set_name(label);
    Look::least(b, 40);
    Look::sized(b, Look::LARGE);
    return b;
  };
  fail = button("Fail", "bad");
  cancel = button("Cancel", "");
  buy = button("Buy", "main");
  cancel->expand_h = buy->expand_h = true;
  fail->clicked.connect([this] { say("fail"); }, lifetime());
  cancel->clicked.connect([this] { say("cancel"); }, lifetime());
  buy->clicked.connect([this] { say("buy"); }, lifetime());
  resized.connect([this] { fit(); }, lifetime());
  set_visible(false);
}

void Purchase::later(std::function<void()> fn) {
  // At the end of the frame, once the card's new texts are laid out; at once outside a tree.
  if (SceneTree* t = tree())
    t->call_deferred(std::move(fn), lifetime());
  else
    fn();
}

// Wrapped text has a height only once its width is known, so the label is laid out at that width
// and the result becomes its minimum size. An empty label takes no height.
void Purchase::wrap_to(Label* label, float width) {
  width = std::max(width, LEAST);
  label->custom_min_size = {width, label->text.empty() ? 0 : label->lay(width).size().y};
}

// The order matters: the labels are wrapped first, as their heights decide what the contents need;
// that decides the scroll area, and the scroll area decides the card's size and its centred
// offsets.
void Purchase::fit() {
  if (!visible() || !card) return;
  const Vec2 screen = size();
  const float wide = std::max(std::min(WIDE * Look::win, screen.x - 48), 0.0f);
  // The text column gets what the picture and the 16 of separation in the head row leave over.
  const float words = wide - PICTURE - 16;
  wrap_to(title, words);
  wrap_to(text, words);
  wrap_to(note, wide);
  contents->custom_min_size.x = wide;
  const Vec2 need = contents->min_size();
  // Only the contents scroll, so the buttons stay in reach. With a screen height of 600 and
  // buttons 40 high, the room is 540 - 42 - 40 = 458: contents of 500 scroll within 458, contents
  // of 300 keep their own height.
  const float room = std::max(64.0f, 0.9f * screen.y - 42 - buttons->min_size().y);
  scrolls_ = need.y > room;
  scroll->custom_min_size = {need.x, scrolls_ ? room : need.y};
  const Vec2 m = card->min_size();
  card->offsets = {-std::round(m.x / 2), -std::round(m.y / 2), std::round(m.x / 2), std::round(m.y / 2)};
  // process() compares against these sizes, so they are stored after the wrapping above; earlier
  // values would differ on the next frame and ask for another fit.
  fitted_[0] = need;
  fitted_[1] = buttons->min_size();
  Control::touched();
  layout_tree();
}

// Focus is set only when a pad is connected. Buy is preferred, and Cancel takes over when Buy is
// hidden or disabled, as on the "Yours now" card.
void Purchase::pad_focus() {
  if (!open() || Engine::input().pads() == 0) return;
  Button* to = buy->visible() && !buy->disabled ? buy : cancel;
  if (to->visible()) to->grab_focus();
}

void Purchase::show_picture(std::shared_ptr<const Image> image) {
  if (!image || image->width <= 0 || image->height <= 0) return;
  picture = {std::move(image), {0, 0}};
  picture.size = {float(picture.image->width), float(picture.image->height)};
  pic->texture = picture;
  pic->grow = true;
}

// Gives 0 when no request is held, so whatever needs the number has to read it before close()
// clears `order`.
std::int64_t Purchase::number() const {
  auto it = order.find("n");
  return it != order.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void Purchase::tell(std::string_view what) {
  if (GameVm* v = vm(); v && v->on && v->why.empty())
    v->news.push_back(json::array({"shop", number(), what}));
}

void Purchase::hear(const json& r) {
  if (!r.is_object() || !title) return;
  if (r.contains("done")) {
    // Only "bought" on an open card leads to the confirmation; every other outcome just closes it.
    if (!open() || text_in(r, "done") != "bought") {
      close();
      return;
    }
    price->text = Translations::tr("Yours now");
    price->set_visible(true);
    note->set_visible(false);
    buy->set_visible(false);
    fail->set_visible(false);
    cancel->text = Translations::tr("OK");
    cancel->set_visible(true);
    // While this runs, say() closes the card without sending news, so the OK button doesn't report
    // a "cancel" after the purchase. process() closes the card when the time is up.
    left = CONFIRM;
    later([this] { pad_focus(); });
    return;
  }
  // A request that replaces another leaves the other without an answer.
  order = r;
  if (!order.contains("n") || !order["n"].is_number_integer()) order["n"] = 0;
  left = 0;
  // Lets the delayed step of an earlier close() see that the card is in use again.
  ++shows_;
  picture = {};
  pic->texture = Look::icon("bag", int(ICON));
  pic->grow = false;
  title->text = text_in(r, "name");
  text->text = text_in(r, "text");
  text->set_visible(!text->text.empty());
  const bool owned = flag(r, "owned"), sale = flag(r, "sale");
  const std::string kind = text_in(r, "kind");
  std::string line;
  bool can_buy = sale && !owned;
  if (owned) {
    line = Translations::tr("You already own this");
  } else if (!sale) {
    line = Translations::tr("Not for sale");
  } else if (kind != "Premium" && kind != "Subscription") {
    line = robux(number_in(r, "price"));
    // A price that is not one (NaN, negative, beyond reach) offers nothing to buy.
    if (line.empty()) {
      line = Translations::tr("Not for sale");
      can_buy = false;
    }
  }
  // The line is empty here only for a Premium or Subscription offer on sale and not owned: it can
  // be bought, but no price is shown.
  price->text = line;
  price->set_visible(!line.empty());
  buy->set_visible(can_buy);
  buy->disabled = false;
  buy->text = Translations::tr("Buy");
  cancel->set_visible(true);
  cancel->text = Translations::tr(can_buy ? "Cancel" : "OK");
  fail->set_visible(can_buy && flag(r, "fail"));
  note->set_visible(can_buy);
  while (items->child_count() > 0) items->remove_child(items->child(0));
  if (auto it = r.find("items"); it != r.end() && it->is_array()) {
    std::size_t shown = 0;
    for (const json& item : *it) {
      // Entries that aren't objects are skipped before the count, so they don't use up any of the
      // 256 rows.
      if (!item.is_object() || ++shown > 256) continue;  // a list from the scripts is bounded
      auto* row = items->add<BoxContainer>(false, "Item");
      auto* name =
          static_cast<Label*>(row->add_child(Look::label(text_in(item, "name"), Look::SMALL, Look::SOFT)));
      name->set_name("Name");
      name->expand_h = true;
      name->clip = true;
      name->ellipsis = true;  // a long name is cut rather than widening the card
      auto* cost = static_cast<Label*>(row->add_child(
          Look::label(flag(item, "owned") ? Translations::tr("owned") : robux(number_in(item, "price")),
                      Look::SMALL, Look::SOFT)));
      cost->set_name("Price");
    }
  }
  // Fades in without growing, above the rest of the HUD, and takes the pointer.
  mouse_filter = MouseFilter::stop;
  if (Node* up = parent()) up->move_child(this, up->child_count() - 1);
  Look::swap(this, true, {1, 1});
  if (GameVm* v = vm(); v && v->main()) v->main()->mouse();
  if (Control* f = Control::focused()) f->release_focus();
  later([this] { fit(); });
  later([this] { pad_focus(); });
  if (std::string name = thumb(text_in(r, "icon")); !name.empty()) spawn(fetch(name, number()), this);
}

// The name is taken by value because the coroutine outlives the caller's string. After each wait
// the card may have closed or moved on to another request, so both the open state and the number
// are checked again.
Task<void> Purchase::fetch(std::string name, std::int64_t n) {
  std::string bytes = co_await Assets::raw(name);
  if (bytes.empty() || !open() || number() != n) co_return;
  // A broken or oversized picture leaves the bag icon; so does a late one of an older request.
  // The size is judged from the header, before a pixel is decoded.
  const auto claim = ImageCodec::measure({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!claim || std::max((*claim)[0], (*claim)[1]) > MAX_SIDE) co_return;
  auto image = co_await ImageCodec::decode_on_pool(std::move(bytes));
  if (!image || !open() || number() != n) co_return;
  show_picture(std::make_shared<const Image>(std::move(*image)));
}

// With no request held, a click does nothing. "buy" keeps the card up with Buy disabled and the
// other buttons hidden, which prevents a second answer while the outcome is pending; "cancel" and
// "fail" close it at once.
void Purchase::say(std::string_view what) {
  if (order.empty()) return;
  if (left > 0) {
    close();
    return;
  }
  for (Button* b : {buy, cancel, fail})
    if (b->has_focus()) b->release_focus();
  // Has to come before close(), which clears the number that the news carries.
  tell(what);
  if (what == "buy") {
    buy->disabled = true;
    buy->text = Translations::tr("Buying");
    cancel->set_visible(false);
    fail->set_visible(false);
    return;
  }
  close();
}

// The request is dropped at once, while the fade is still to run. Calling this on a hidden card
// only clears the state.
void Purchase::close() {
  order = json();
  left = 0;
  if (!visible()) return;
  // It fades out letting the pointer through, and takes it again once hidden.
  Look::swap(this, false, {1, 1});
  mouse_filter = MouseFilter::ignore;
  // If request 2 appears while the card of request 1 fades out, `shows_` no longer matches, and
  // the delayed step leaves the new card's focus alone.
  const std::int64_t shown = shows_;
  auto done = [this, shown] {
    mouse_filter = MouseFilter::stop;
    if (shows_ != shown) return;  // a new request showed meanwhile
    if (Control* f = Control::focused()) f->release_focus();
    if (GameVm* v = vm(); v && v->main()) v->main()->mouse();
  };
  if (SceneTree* t = tree())
    t->after(Look::OUT + 0.05, done, lifetime());
  else
    done();
}

// Refits when sizes change and counts down the confirmation. A NaN step is refused because it
// would turn `left` into NaN, which never compares as <= 0, and the card would not close by
// itself.
void Purchase::process(double dt) {
  // What the card needs changed since it was fitted (a late font, a translated text): fit again.
  if (open() && (contents->min_size() != fitted_[0] || buttons->min_size() != fitted_[1]))
    later([this] { fit(); });
  if (left <= 0 || !std::isfinite(dt)) return;
  left -= dt;
  if (left <= 0) close();
}

}  // namespace kiv

#include "place/shop.h"

#include <cctype>
#include <cmath>

#include "assets.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/color_rect.h"
#include "platform/label.h"
#include "platform/panel_container.h"
#include "platform/translations.h"
#include "texture_asset.h"

namespace kiv {
namespace {

using json = nlohmann::json;

bool flag(const json& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_boolean() && it->get<bool>();
}
std::string text_in(const json& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}
double number_in(const json& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_number() ? it->get<double>() : std::nan("");
}
bool plain_word(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string Purchase::commas(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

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
  auto* dim = add<ColorRect>(Color{0.01f, 0.02f, 0.035f, 0.42f}, "Dim");
  dim->cover();
  dim->mouse_filter = MouseFilter::pass;
  auto* card = add<PanelContainer>("Card");
  card->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
  card->offsets = {-240, -160, 240, 160};
  auto* column = card->add<BoxContainer>(true, "Column");
  title = column->add<Label>("", "Title");
  title->wrap = true;
  title->max_lines = 2;
  title->ellipsis = true;
  price = column->add<Label>("", "Price");
  text = column->add<Label>("", "Text");
  text->wrap = true;
  text->max_lines = 3;
  text->ellipsis = true;
  items = column->add<BoxContainer>(true, "Items");
  note = column->add<Label>("Test purchase, no Robux are spent", "Note");
  auto* row = column->add<BoxContainer>(false, "Buttons");
  fail = row->add<Button>("Fail", "Fail");
  cancel = row->add<Button>("Cancel", "Cancel");
  buy = row->add<Button>("Buy", "Buy");
  cancel->expand_h = buy->expand_h = true;
  fail->clicked.connect([this] { say("fail"); }, lifetime());
  cancel->clicked.connect([this] { say("cancel"); }, lifetime());
  buy->clicked.connect([this] { say("buy"); }, lifetime());
  set_visible(false);
}

std::int64_t Purchase::number() const {
  auto it = order.find("n");
  return it != order.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void Purchase::tell(std::string_view what) {
  if (GameVm* v = vm(); v && v->on && v->why.empty()) v->news.push_back(json::array({"shop", number(), what}));
}

void Purchase::hear(const json& r) {
  if (!r.is_object() || !title) return;
  if (r.contains("done")) {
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
    left = CONFIRM;
    return;
  }
  // A request that replaces another leaves the other without an answer.
  order = r;
  if (!order.contains("n") || !order["n"].is_number_integer()) order["n"] = 0;
  left = 0;
  picture.reset();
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
      if (!item.is_object() || ++shown > 256) continue;  // a list from the scripts is bounded
      auto* row = items->add<BoxContainer>(false, "Item");
      auto* name = row->add<Label>(text_in(item, "name"), "Name");
      name->expand_h = true;
      name->clip = true;
      row->add<Label>(flag(item, "owned") ? Translations::tr("owned") : robux(number_in(item, "price")), "Price");
    }
  }
  set_visible(true);
  if (GameVm* v = vm(); v && v->main()) v->main()->mouse();
  if (std::string name = thumb(text_in(r, "icon")); !name.empty()) spawn(fetch(name, number()), this);
}

Task<void> Purchase::fetch(std::string name, std::int64_t n) {
  std::string bytes = co_await Assets::raw(name);
  if (bytes.empty() || !open() || number() != n) co_return;
  auto pic = co_await Assets::picture(std::move(bytes));
  if (pic && open() && number() == n) picture = pic;
}

void Purchase::say(std::string_view what) {
  if (order.empty()) return;
  if (left > 0) {
    close();
    return;
  }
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

void Purchase::close() {
  order = json();
  left = 0;
  if (!visible()) return;
  set_visible(false);
  if (GameVm* v = vm(); v && v->main()) v->main()->mouse();
}

void Purchase::process(double dt) {
  if (left <= 0 || !std::isfinite(dt)) return;
  left -= dt;
  if (left <= 0) close();
}

}  // namespace kiv

/*
 * Shows notices as cards and takes them away again. `send` checks a record and either has `make`
 * build a card or puts the record in `queue`; `step`, run each frame, stacks the cards, counts
 * down their time and hands the expired ones to `leave`. `leave` moves a card from `cards` to
 * `leaving_` and builds the next waiting record, while `step` plays the exit motion and frees the
 * card. `cards` runs from oldest to newest, and both the stacking and the early expiry under load
 * rely on that order. `picture_of` turns an icon's text into a picture, either before it returns
 * or later.
 */
#include "core/notify.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "assets.h"
#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/files.h"
#include "platform/image.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/pool.h"
#include "platform/shader_library.h"
#include "platform/task.h"
#include "scene/tree_.h"

namespace kiv {

namespace {

// At most `most` bytes of `s`, cut at a character boundary.
std::string bounded(const std::string& s, std::size_t most) {
  if (s.size() <= most) return s;
  // s[cut] is in range because the string is longer than `most`. Bytes of the form 10xxxxxx
  // continue a UTF-8 character, so the cut backs up to a lead byte: "aé" is three bytes, and with
  // `most` 2 the cut moves from 2 to 1 and gives "a".
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// A value of another type counts as missing, so a numeric "Icon" reads as an empty text.
std::string text_of(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double seconds_of(const nlohmann::json& record) {
  auto it = record.find("Duration");
  if (it == record.end() || !it->is_number()) return 5;
  double d = it->get<double>();
  // Tested before the clamp, because NaN passes through std::clamp unchanged and a card with NaN
  // time would never count down to zero.
  if (!std::isfinite(d)) return 5;
  return std::clamp(d, 0.0, Notify::LONGEST);
}

// The control that draws a picture scaled into its rectangle, keeping its aspect, centred.
class Picture : public Control {
 public:
  Picture() : Control("Icon") { mouse_filter = MouseFilter::ignore; }
  Texture picture;
  void draw(CanvasLayer& layer) const override {
    if (!picture.image || picture.image->width <= 0 || picture.image->height <= 0) return;
    float w = static_cast<float>(picture.image->width), h = static_cast<float>(picture.image->height);
    // The smaller ratio makes both sides fit: a 64x32 picture in a 32x32 control gets k = 0.5, is
    // drawn 32x16 and starts 8 down.
    float k = std::min(size().x / w, size().y / h);
    Vec2 s{w * k, h * k};
    layer.add_texture({(size().x - s.x) / 2, (size().y - s.y) / 2, s.x, s.y}, picture.image);
  }
};

// Puts a card at a position: its offsets too, so that the layout pass keeps it there.
void put_at(Control* c, Vec2 p) {
  // The offsets use the current size, so the size has to be set before this call, as `step` does.
  c->anchors = {0, 0, 0, 0};
  c->offsets = {p.x, p.y, p.x + c->size().x, p.y + c->size().y};
  c->set_position(p);
}

}  // namespace

namespace {

// An asset's picture: the content layer's bytes, decoded on a worker; none when either fails.
Task<void> fetch_asset(std::string asset, std::function<void(std::shared_ptr<const Image>)> done) {
  // `asset` and `done` are parameters by value, so they live in the coroutine and survive its
  // suspensions.
  std::string bytes = co_await Assets::raw(asset);
  std::optional<Image> image;
  if (!bytes.empty())
    image = co_await ImageCodec::decode_on_pool(std::move(bytes));
  done(image ? std::make_shared<const Image>(std::move(*image)) : nullptr);
}

}  // namespace

std::function<void(const std::string&, std::function<void(std::shared_ptr<const Image>)>)> Notify::fetch =
    [](const std::string& asset, std::function<void(std::shared_ptr<const Image>)> done) {
      spawn(fetch_asset(asset, std::move(done)));
    };
std::string Notify::packaged;

void Notify::Card::draw(CanvasLayer& layer) const { PanelContainer::draw(layer); }

Notify::Notify() : Control("Notifications") {
  cover();
  // The layer itself takes no mouse input; `make` sets each card to stop it instead.
  mouse_filter = MouseFilter::ignore;
}

Notify::~Notify() = default;

std::optional<std::string> Notify::resource(const std::string& text) {
  constexpr std::string_view scheme = "res://";
  if (!text.starts_with(scheme)) return std::nullopt;
  std::string rest = text.substr(scheme.size());
  if (rest.empty() || rest.front() == '/' || rest.find('\\') != std::string::npos ||
      rest.find('\0') != std::string::npos)
    return std::nullopt;
  // Every step of the path must be a plain name: no "..", no ".", no empty step.
  std::size_t from = 0;
  // `<=` lets a trailing slash show up as an empty last step: for "a/" the second round starts at
  // 2, the length, finds an empty step and refuses the path.
  while (from <= rest.size()) {
    std::size_t to = rest.find('/', from);
    if (to == std::string::npos) to = rest.size();
    std::string_view step(rest.data() + from, to - from);
    if (step.empty() || step == "." || step == "..") return std::nullopt;
    from = to + 1;
  }
  return rest;
}

bool Notify::send(NotificationRecord record) {
  const auto& r = record.info;
  if (!r.is_object()) return false;
  auto title = r.find("Title"), text = r.find("Text");
  if (title == r.end() || !title->is_string() || text == r.end() || !text->is_string()) return false;
  if (static_cast<int>(cards.size()) >= MOST) {
    queue.push_back(std::move(record));
    // Forty notices sent before the next `step` give 3 cards, 32 waiting records and 5 dropped.
    // `send` still returns true for these, since it only reports that the record was well formed.
    while (queue.size() > WAITING_MOST) {
      queue.pop_front();
      ++dropped;
    }
    // Ends the oldest card's time without removing it here; the next `step` sees it expired, and
    // `leave` then takes the front of the queue.
    if (!cards.empty()) cards.front()->left = std::min(cards.front()->left, 0.0);
    return true;
  }
  make(std::move(record));
  return true;
}

void Notify::make(NotificationRecord record) {
  auto owned = std::make_unique<Card>();
  Card* card = owned.get();
  card->info = std::move(record);
  // Read from the card, as `record` has just been moved from.
  const auto& r = card->info.info;
  // The countdown already runs during the fade-in, which lasts Look::IN seconds, so the requested
  // time is extended by two such spans.
  card->left = seconds_of(r) + 2 * Look::IN;
  card->style_overrides["panel"] = Look::box({1, 1, 1, 0}, 0, 10, 8);
  card->mouse_filter = MouseFilter::stop;
  Glass* glass = Glass::put(card, Look::R_PANEL, 0.28f);
  auto* column = card->add<BoxContainer>(true, "Column");
  column->constant_overrides["separation"] = 7;
  auto* row = column->add<BoxContainer>(false, "Row");
  row->constant_overrides["separation"] = 9;
  row->align = BoxContainer::Align::center;

  std::string icon = text_of(r, "Icon");
  // The control is added even before a text icon has loaded, which keeps its 32x32 place in the
  // row; a failed load hides it.
  if (card->info.picture || !icon.empty()) {
    auto* pic = row->add<Picture>();
    pic->custom_min_size = {32, 32};
    if (card->info.picture) pic->picture = {card->info.picture, {32, 32}};
    card->icon = pic;
  }
  auto* words = row->add<BoxContainer>(true, "Words");
  words->constant_overrides["separation"] = 0;
  words->expand_h = true;
  auto lines = [&](const std::string& s, int size, Color colour, int weight, int most) {
    auto* l = static_cast<Label*>(words->add_child(Look::label(s, size, colour, weight)));
    l->wrap = true;
    l->ellipsis = true;
    l->max_lines = most;
    l->auto_translate = false;
    l->set_visible(!s.empty());
    return l;
  };
  card->title = lines(bounded(text_of(r, "Title"), TITLE_MOST), Look::BODY, Look::TEXT, 640, 2);
  card->text = lines(bounded(text_of(r, "Text"), TEXT_MOST), Look::SMALL, Look::SOFT, 450, 5);

  std::vector<std::string> labels;
  for (const char* k : {"Button1", "Button2"}) {
    std::string b = bounded(text_of(r, k), TITLE_MOST);
    if (!b.empty()) labels.push_back(b);
  }
  if (!labels.empty()) {
    auto* buttons = column->add<BoxContainer>(false, "Buttons");
    buttons->constant_overrides["separation"] = 6;
    // The first button gets the "main" style only beside a second one; a lone button, even from
    // "Button2", stays plain.
    bool both = labels.size() == 2;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      auto* b =
          static_cast<Button*>(buttons->add_child(Look::button(labels[i], "", both && i == 0 ? "main" : "")));
      b->expand_h = true;
      b->focusable = false;
      b->auto_translate = false;
      // The callback later receives this shortened label, not the record's full text.
      std::string said = labels[i];
      b->clicked.connect([this, card, said] { press(card, said); }, card->lifetime());
      card->buttons.push_back(b);
    }
  }
  Rect2 d = Insets::device();
  float wide = std::min(WIDE * Look::win, d.w - 2 * Insets::SIDE);
  card->custom_min_size = {std::max(wide, 0.0f), 0};
  card->opacity = 0;
  // Ownership passes to the tree here; `cards`, and later `leaving_`, hold plain pointers.
  add_child(std::move(owned));
  if (glass) glass->grow();
  cards.push_back(card);
  card->set_size(card->min_size());
  if (card->icon && !card->info.picture) load_icon(card);
}

void Notify::load_icon(Card* card) {
  std::string icon = text_of(card->info.info, "Icon");
  LifetimeRef card_life = card->lifetime();
  auto take = [card, card_life](std::shared_ptr<const Image> image) {
    // The card may have been freed meanwhile: only a card that still exists takes it.
    if (card_life.expired() || !card->icon) return;
    if (!image || image->width <= 0 || image->height <= 0) {
      card->icon->set_visible(false);
      return;
    }
    static_cast<Picture*>(card->icon)->picture = {image, {32, 32}};
  };
  picture_of(icon, std::move(take));
}

void Notify::picture_of(const std::string& icon, std::function<void(std::shared_ptr<const Image>)> done) {
  // A packaged picture is read and decoded on the spot, so `done` runs before this function
  // returns.
  if (auto path = resource(icon)) {
    std::filesystem::path root =
        packaged.empty() ? ShaderLibrary::folder().parent_path() : std::filesystem::path(packaged);
    std::optional<Image> image;
    if (!root.empty())
      if (auto bytes = Files::read(root / *path))
        image = ImageCodec::decode({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    done(image ? std::make_shared<const Image>(std::move(*image)) : nullptr);
    return;
  }
  if (icon.starts_with("/") || icon.find("..") != std::string::npos) {
    log::warning("an icon path outside the app's resources is refused");
    done(nullptr);
    return;
  }
  std::string asset = Tree_::number(nlohmann::json(icon));
  if (asset.empty() || !fetch) {
    done(nullptr);
    return;
  }
  fetch(asset, std::move(done));
}

void Notify::press(Card* card, const std::string& text) {
  if (!card || card->gone) return;
  card->left = std::min(card->left, 0.0);
  // Leaving first sets `gone`, so a second press returns at the top. The card is still allocated
  // afterwards, since only `step` frees it, and `info` stays valid below.
  leave(card);
  auto& info = card->info;
  if (!info.callback) return;
  if (info.owned && info.owner.expired()) return;
  auto call = info.callback;  // the callback may send a notice that changes the lists
  call(text);
}

void Notify::leave(Card* card) {
  if (card->gone) return;
  card->gone = true;
  std::erase(cards, card);
  card->mouse_filter = MouseFilter::ignore;
  leaving_.push_back(card);
  if (!queue.empty() && static_cast<int>(cards.size()) < MOST) {
    NotificationRecord next = std::move(queue.front());
    queue.pop_front();
    make(std::move(next));
    // While records still wait, the next oldest card expires too. With A, B, C shown and D, E
    // waiting, A's exit builds D and ends B's time, so B goes in a following `step` and E gets its
    // place.
    if (!queue.empty() && !cards.empty()) cards.front()->left = std::min(cards.front()->left, 0.0);
  }
}

void Notify::step(double dt) {
  Rect2 d = Insets::device();
  float y = d.y + d.h - 16 - lift;
  // The share of the remaining distance covered this frame, about 0.31 at 60 frames a second. The
  // exponential makes two half-length frames move a card as far as one whole frame.
  float near = static_cast<float>(1 - std::exp(-22 * dt));
  // Walks from newest to oldest while `y` goes up, so the newest card sits at the bottom.
  for (auto it = cards.rbegin(); it != cards.rend(); ++it) {
    Card* c = *it;
    c->set_size(c->min_size());
    y -= c->size().y;
    Vec2 target{d.x + d.w - Insets::SIDE - c->size().x, y};
    // A card without a target yet starts 48 to the right of its place and slides in.
    if (!c->at) put_at(c, {target.x + 48, target.y});
    c->at = target;
    Vec2 p = c->position();
    Vec2 to{target.x - p.x, target.y - p.y};
    if (std::hypot(to.x, to.y) < 0.5f)
      put_at(c, {std::round(target.x), std::round(target.y)});
    else
      put_at(c, {p.x + to.x * near, p.y + to.y * near});
    c->opacity = std::min(1.0f, c->opacity + static_cast<float>(dt / Look::IN));
    y -= 6;
    c->left -= dt;
  }
  // Collected first, because `leave` erases from `cards` and may append a new card, which would
  // invalidate a running iteration.
  std::vector<Card*> out;
  for (Card* c : cards)
    if (c->left <= 0) out.push_back(c);
  for (Card* c : out) leave(c);
  // The leaving motion: 40 pixels to the right with a cubic ease-in and a fade, then freed.
  for (auto it = leaving_.begin(); it != leaving_.end();) {
    Card* c = *it;
    double before = std::min(c->out / Look::OUT, 1.0);
    c->out += dt;
    double t = std::min(c->out / Look::OUT, 1.0);
    // Only this frame's part of the curve is added, so the exit starts from wherever the card
    // stood. The first half of the time moves it 40 * 0.125 = 5 pixels, the second half the other
    // 35.
    float move = static_cast<float>(40 * (t * t * t - before * before * before));
    put_at(c, {c->position().x + move, c->position().y});
    c->opacity = static_cast<float>(1 - t);
    if (t >= 1) {
      // Taken off the list before it is freed, so `leaving_` keeps no pointer to a freed card.
      it = leaving_.erase(it);
      c->queue_free();
    } else {
      ++it;
    }
  }
}

}  // namespace kiv

/*
 * Builds and runs an overlay with three help pages, and also supplies the start screen's topic
 * buttons. show_for() builds the card and keeps raw pointers to controls the node tree owns;
 * select_page() then refills the two columns, and the index in selected decides what the footer,
 * the copy buttons and the key handler act on. Geometry takes two passes: arrange() places the
 * card and sets text sizes from the safe area, then layout() lets fit_columns() set column widths
 * and paragraph heights. The counter in feedback voids older caption timers, and hash_pack() fills
 * in the checksum from a worker.
 */
#include "launch/launch_help.h"

#include <filesystem>

#include "core/insets.h"
#include "core/look.h"
#include "core/words.h"
#include "native/boot.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/canvas_layer.h"
#include "platform/clipboard.h"
#include "platform/color_rect.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/label.h"
#include "platform/opener.h"
#include "platform/panel_container.h"
#include "platform/pool.h"
#include "platform/scene_tree.h"
#include "platform/scroll_container.h"
#include "platform/ui_event.h"
#include "launch/branch.h"

namespace kiv {

namespace {

constexpr int kEscape = 41, kLeft = 80, kRight = 79, kPageUp = 75, kPageDown = 78;

// An icon of the set, drawn in one colour at the control's size.
class Glyph : public Control {
 public:
  Glyph(std::string_view icon, Color colour, float side) : Control("Icon"), icon_(icon), colour_(colour) {
    custom_min_size = {side, side};
    mouse_filter = MouseFilter::ignore;
  }
  // Draws the icon as a square of the shorter side, at the left edge and centred in height: a
  // control of 18 by 30 gives an 18 point square starting at y 6. The icon is looked up at a whole
  // size, and nothing is drawn when the set returns no texture.
  void draw(CanvasLayer& layer) const override {
    const float side = std::min(size().x, size().y);
    Texture t = Look::icon(icon_, static_cast<int>(std::lround(side)));
    if (t) layer.add_texture(Rect2{{0, (size().y - side) / 2}, {side, side}}, t.image, Rect2{{}, t.size}, colour_);
  }

 private:
  // Owned text, since the view given to the constructor may be gone by the time draw() runs.
  std::string icon_;
  Color colour_;
};

// The two columns. Side by side, a short intro moves down with the scroll offset, so that it
// stays in view while the questions scroll.
class HelpColumns : public BoxContainer {
 public:
  HelpColumns() : BoxContainer(false, "Columns") {}
  void layout() override {
    // The box must place its children first: the rectangle set below reuses the x and width it
    // gives the intro and replaces only y and height.
    BoxContainer::layout();
    auto* window = dynamic_cast<ScrollContainer*>(parent());
    auto* intro = child_count() > 0 ? dynamic_cast<Control*>(child(0)) : nullptr;
    // Across the row the intro is as tall as the questions; its own height is its minimum.
    if (!window || !intro || vertical() || intro->min_size().y > window->size().y) return;
    // An intro taller than the window never gets here, because holding it in place would keep its
    // lower end out of reach. A stacked layout is left alone too, as there the questions follow
    // below the intro.
    intro->set_rect({intro->position().x, window->scroll().y, intro->size().x, intro->min_size().y});
  }
};

// The safe area in the overlay's coordinates (the whole control when none is measured).
Rect2 safe_area(const Control& self) {
  const Rect2 d = Insets::device();
  return d.w > 0 && d.h > 0 ? d : Rect2{{}, self.size()};
}

}  // namespace

const std::vector<LauncherHelp::Topic>& LauncherHelp::TOPICS() {
  static const std::vector<Topic> t = {{"Why trust us?", "Files and updates"},
                                       {"Roblox sign-in", "Profile permissions"},
                                       {"Network and data", "Who sees beta requests?"}};
  return t;
}

std::string LauncherHelp::hub_host(std::string_view a) {
  auto p = a.find("://");
  if (p == std::string_view::npos) return "";
  a = a.substr(p + 3);
  // When the character is not found, find() gives npos and substr() keeps the whole text, so each
  // of these cuts does nothing on an address without that part.
  a = a.substr(0, a.find('/'));
  a = a.substr(0, a.find('?'));
  a = a.substr(0, a.find('#'));
  // This comes after the cuts, so an "@" in a path or query can't be taken for the end of the user
  // part. The last "@" counts, because everything before it belongs to the user part.
  if (auto at = a.rfind('@'); at != std::string_view::npos) a = a.substr(at + 1);
  return std::string(a);
}

bool LauncherHelp::plain_build(std::string_view b) {
  // The two dot names pass the character test below but would name a directory, so they are
  // refused here along with empty and overlong ids.
  if (b.empty() || b.size() > 128 || b == "." || b == "..") return false;
  // The ranges are spelled out so that the locale has no say. "1.2-rc_3" passes, while "a/b" fails
  // on the slash, which keeps the id a single path component in hash_pack().
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

std::string LauncherHelp::source_address(int page) {
  if (page == 0) return HelpText::HUB + "/release/manifest.json";
  if (page == 1) return HelpText::SCOPES_PAGE;
  // Any page other than 0 and 1 ends here, unlike source_caption(), which gives an empty text
  // outside 0 to 2.
  return HelpText::TCPVIEW_PAGE;
}

std::string LauncherHelp::source_caption(int page, bool ru) {
  static const char* en[] = {"Latest files and SHA-256", "Permissions on Roblox", "TCPView at Microsoft"};
  static const char* rus[] = {"Файлы и SHA-256 текущей версии", "Разрешения на сайте Roblox", "TCPView на сайте Microsoft"};
  if (page < 0 || page > 2) return "";
  return ru ? rus[page] : en[page];
}

std::unique_ptr<Button> LauncherHelp::topic_button(int topic) {
  // at() throws for a topic outside the list, so callers must pass 0 to 2.
  const Topic& t = TOPICS().at(static_cast<std::size_t>(topic));
  auto b = Look::button("", "", "bare");
  b->set_name("Topic" + std::to_string(topic));
  b->tooltip = t.title;
  auto* inside = b->add<BoxContainer>(false, "Inside");
  // The contents ignore the mouse here and below so that presses and the tooltip belong to the
  // button as a whole and not to the label under the pointer.
  inside->mouse_filter = MouseFilter::ignore;
  inside->constant_overrides["separation"] = 8;
  inside->cover(6);
  inside->add<Glyph>(topic == 0 ? "shield" : topic == 1 ? "key" : "globe", topic == 0 ? Look::BLUE : Look::SOFT,
                     18.0f);
  auto* words = inside->add<BoxContainer>(true, "Words");
  words->mouse_filter = MouseFilter::ignore;
  words->expand_h = true;
  words->constant_overrides["separation"] = 1;
  auto title = Look::label(t.title, 13, Look::TEXT, 620);
  // fit_topic() finds the labels by the path "Inside/Words/Title" and its "Subtitle" twin, so
  // these names must change together with it.
  title->set_name("Title");
  title->wrap = true;
  title->mouse_filter = MouseFilter::ignore;
  words->add_child(std::move(title));
  auto sub = Look::label(t.subtitle, Look::SMALL, Look::SOFT);
  sub->set_name("Subtitle");
  sub->clip = true;
  sub->mouse_filter = MouseFilter::ignore;
  words->add_child(std::move(sub));
  return b;
}

// Can be called again whenever the screen changes, since it sets every value afresh from the
// current insets. A null button is ignored, and a missing label is skipped.
void LauncherHelp::fit_topic(Button* button) {
  if (!button) return;
  const Rect2 d = Insets::device();
  const bool compact = d.h < 570 || Insets::compact();
  if (auto* sub = dynamic_cast<Control*>(button->find("Inside/Words/Subtitle"))) sub->set_visible(!compact);
  if (auto* title = dynamic_cast<Control*>(button->find("Inside/Words/Title"))) Look::sized(title, compact ? 12 : 13);
  // The first topic is a little taller than the others, except on compact screens. Where pt()
  // leaves 37 as it is, a compact button is 37 high with a mouse and 44 with touch, the least
  // height for a finger.
  const float least = compact ? 37.0f : button->name() == "Topic0" ? 68.0f : 56.0f;
  button->custom_min_size.y = std::max(Look::touch ? 44.0f : 0.0f, static_cast<float>(Look::pt(least)));
}

std::string LauncherHelp::short_tab(int page, bool ru) {
  static const char* en[] = {"Why trust us?", "Roblox", "Network"};
  static const char* rus[] = {"Почему доверять?", "Roblox", "Сеть"};
  if (page < 0 || page > 2) return "";
  return ru ? rus[page] : en[page];
}

bool LauncherHelp::small_screen() {
  const Rect2 d = Insets::device();
  return Insets::compact() || d.w < static_cast<float>(Look::pt(980));
}

LauncherHelp::LauncherHelp() : Control("LauncherHelp") {
  cover();
  mouse_filter = MouseFilter::stop;
}

// Call it once per overlay, as it adds a whole new card and appends to tabs. The data members come
// first because the tabs and select_page() read pages and ru while the controls are being made;
// pages must hold at least three entries.
void LauncherHelp::show_for(std::string build, std::string address, int topic) {
  version = std::move(build);
  hub = hub_host(address);
  // Read once and kept. The controls turn off auto_translate and take their text through say(), so
  // a later change of language can't leave the overlay half translated.
  ru = Words::lang == "ru";
  pages = HelpText::pages(ru);
  auto* dim = add<PanelContainer>("Dim");
  dim->cover();
  dim->style_overrides["panel"] = Look::box({0, 0, 0, 0.52f}, 0, 0, 0);
  dim->mouse_filter = MouseFilter::ignore;
  auto* card = add<PanelContainer>("Card");
  card_ = card;
  card->cover(40);
  card->mouse_filter = MouseFilter::stop;
  card->style_overrides["panel"] = Look::box(Look::WELL, 14, 20, 20);
  auto* col = card->add<BoxContainer>(true, "Column");
  column_ = col;
  col->constant_overrides["separation"] = 16;
  auto* strip = col->add<BoxContainer>(false, "Tabs");
  for (int i = 0; i < 3; ++i) {
    auto t = Look::button(pages[static_cast<std::size_t>(i)].tab);
    t->set_name("HelpTab" + std::to_string(i));
    t->auto_translate = false;
    t->expand_h = true;
    t->stretch = i == 0 ? 1.35f : 1.0f;
    t->clip = true;
    auto* raw = static_cast<Button*>(strip->add_child(std::move(t)));
    // The index is captured by value, so each tab keeps its own page after the loop has moved on.
    raw->clicked.connect([this, i] { select_page(i); }, lifetime());
    tabs.push_back(raw);
  }
  auto back = Look::button(say("Back", "Назад"), "close");
  back->set_name("CloseHelp");
  back->auto_translate = false;
  back_ = static_cast<Button*>(strip->add_child(std::move(back)));
  back_->clicked.connect([this] { dismissed.emit(true); }, lifetime());
  auto* scroll = col->add<ScrollContainer>("HelpScroll");
  scroll->follow_focus = true;
  scroll->expand_v = true;
  auto* columns = static_cast<BoxContainer*>(scroll->add_child(std::make_unique<HelpColumns>()));
  columns_ = columns;
  columns->constant_overrides["separation"] = 48;
  intro_ = columns->add<BoxContainer>(true, "Intro");
  intro_->expand_h = true;
  questions_ = columns->add<BoxContainer>(true, "Questions");
  questions_->expand_h = true;
  questions_->stretch = 1.55f;
  auto* rule = col->add<ColorRect>(Look::LINE, "Rule");
  rule->custom_min_size = {0, 1};
  auto* bar = col->add<BoxContainer>(false, "Footer");
  auto f = Look::label("", Look::SMALL, Look::SOFT);
  f->set_name("HelpDetail");
  f->auto_translate = false;
  f->expand_h = true;
  foot = static_cast<Label*>(bar->add_child(std::move(f)));
  auto c = Look::button("", "copy");
  c->set_name("HelpCopy");
  c->auto_translate = false;
  copy = static_cast<Button*>(bar->add_child(std::move(c)));
  copy->clicked.connect([this] { copy_detail(); }, lifetime());
  auto a = Look::button("", "copy");
  a->set_name("CopyArticle");
  a->auto_translate = false;
  copy_page = static_cast<Button*>(bar->add_child(std::move(a)));
  copy_page->clicked.connect([this] { copy_to_clipboard(copy_page, article_text()); }, lifetime());
  // This has to wait until the columns, footer and copy buttons exist, because select_page()
  // writes to all of them. The clamp turns a topic of 7 into page 2 and guarantees a valid
  // selected for the focus call below.
  select_page(std::clamp(topic, 0, 2));
  tabs[static_cast<std::size_t>(selected)]->grab_focus();
}

// Places the card and sizes its contents, and can be called on every layout: it returns early
// while neither the safe area nor the page has changed. A page change must get through, as
// select_page() has just made new labels that still have their large sizes.
void LauncherHelp::arrange() {
  if (!card_ || !column_ || !columns_) return;
  const Rect2 area = safe_area(*this);
  if (area.x == arranged_.x && area.y == arranged_.y && area.w == arranged_.w && area.h == arranged_.h &&
      arranged_page_ == selected)
    return;
  arranged_ = area;
  arranged_page_ = selected;
  small = small_screen();
  // The card: the safe area less 5 % on each side (all of it on small screens).
  const float mx = small ? 0 : area.w * 0.05f, my = small ? 0 : area.h * 0.05f;
  // With all anchors at zero the offsets are plain overlay coordinates. A large screen with an
  // area of 1600 by 900 at the origin gets a card from 80 to 1520 across and 45 to 855 down.
  card_->anchors = {0, 0, 0, 0};
  card_->offsets = {area.x + mx, area.y + my, area.x + area.w - mx, area.y + area.h - my};
  // For that same area w is 1440. If pt(1280) is 1280, the margin is the larger of 64.8 and 80, so
  // 80 on each side leaves 1280 for the text.
  const float w = area.w - 2 * mx;
  // Inner side margin: wide screens keep the text near 1280 points wide.
  const float side = small ? 14 : std::max(w * 0.045f, (w - Look::pt(1280)) / 2);
  card_->style_overrides["panel"] = Look::box(Look::WELL, small ? 0 : 14, side, small ? 6 : 20);
  const int gap = small ? 8 : 16;
  column_->constant_overrides["separation"] = gap;
  // Stacking the columns also switches off the moving intro in HelpColumns.
  columns_->set_vertical(small);
  columns_->constant_overrides["separation"] = small ? 16 : Look::pt(48);
  for (auto* box : {intro_, questions_}) box->constant_overrides["separation"] = Look::pt(small ? 6 : 10);
  // Tabs: the short captions on small screens, where the back button shows its icon only.
  const bool large = !small && area.w >= Look::pt(1280);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    tabs[i]->text = small ? short_tab(static_cast<int>(i), ru) : pages[i].tab;
    Look::sized(tabs[i], small ? 12 : 13);
    // Touch screens and very wide ones get tall tabs; the others get 32.
    tabs[i]->custom_min_size.y = Look::touch || large ? 44.0f : 32.0f;
  }
  if (back_) {
    back_->text = small ? "" : say("Back", "Назад");
    back_->tooltip = small ? say("Back", "Назад") : "";
  }
  // Buttons of the overlay.
  const float button_least = Look::touch ? 44.0f : std::max(30.0f, static_cast<float>(Look::pt(29)));
  for (Button* b : {back_, copy, copy_page}) {
    if (!b) continue;
    Look::sized(b, 12);
    b->custom_min_size = {Look::touch ? 44.0f : 0.0f, button_least};
  }
  if (foot) Look::sized(foot, small ? 11 : 12);
  // Text sizes of the page.
  if (intro_->child_count() >= 2) {
    // select_page() adds the title first and the lead second, and the sizes here depend on that
    // order.
    Look::sized(static_cast<Control*>(intro_->child(0)), small ? 18 : 22);
    Look::sized(static_cast<Control*>(intro_->child(1)), small ? 13 : 14);
  }
  if (source) Look::sized(source, small ? 12 : 13);
}

// The footer's line for the selected page. The version page shows just 12 characters of the
// checksum, and leaves that part out until hash_pack() has found one; copy_detail() copies the
// full value.
std::string LauncherHelp::detail() const {
  if (selected == 0) {
    std::string d = "Kiv " + version;
    if (!checksum.empty()) d += "   ·   " + Branches::PACK + " SHA-256   " + checksum.substr(0, 12) + "…";
    return d;
  }
  if (selected == 1) return "Roblox OAuth   ·   " + HelpText::OAUTH_HOST;
  return say("Hub   ·   ", "Хаб   ·   ") + (hub.empty() ? "—" : hub);
}

void LauncherHelp::select_page(int index) {
  // Choosing the open page again keeps its scroll position and its copy captions. The starting
  // value of -1 matches no page, so the first call always builds one.
  if (index == selected || index < 0 || index > 2) return;
  // Set before the rest, because detail(), arrange() and hash_pack()'s final refresh all read it.
  selected = index;
  for (int i = 0; i < 3; ++i)
    tabs[static_cast<std::size_t>(i)]->color_overrides["font_color"] = i == index ? Look::TEXT : Look::SOFT;
  while (intro_->child_count() > 0) intro_->remove_child(intro_->child(intro_->child_count() - 1))->queue_free();
  while (questions_->child_count() > 0)
    questions_->remove_child(questions_->child(questions_->child_count() - 1))->queue_free();
  const HelpPage& p = pages[static_cast<std::size_t>(index)];
  auto para = [](BoxContainer* into, const std::string& text, int size, bool heading) {
    auto l = Look::label(text, size, heading ? Look::TEXT : Look::SOFT, heading ? 620 : 450);
    l->wrap = true;
    l->auto_translate = false;
    into->add_child(std::move(l));
  };
  para(intro_, p.title, 22, true);
  para(intro_, p.lead, 14, false);
  auto link = Look::button(source_caption(index, ru), "out", "bare");
  link->set_name("HelpSource");
  link->auto_translate = false;
  link->tooltip = source_address(index);
  // The previous link button went away with the old intro, so source must point to the new one
  // before arrange() sizes it.
  source = static_cast<Button*>(intro_->add_child(std::move(link)));
  // The page index is captured, so the link opens the address it was made for and does not depend
  // on selected.
  source->clicked.connect([index] { Opener::open(source_address(index)); }, lifetime());
  for (const auto& [q, a] : p.rows) {
    para(questions_, q, 14, true);
    para(questions_, a, 13, false);
  }
  // Starts only while no checksum is known and no job is running, so switching between tabs during
  // the hash does not start another.
  if (index == 0 && checksum.empty() && !hashing_) spawn(hash_pack(), this);
  reset_copy_buttons();
  arrange();
  if (auto* s = dynamic_cast<ScrollContainer*>(find("Card/Column/HelpScroll"))) s->set_scroll({});
}

Task<void> LauncherHelp::hash_pack() {
  // Only an installed client has a pack to check; the build id becomes part of the path.
  if (!tree() || !Boot::find(tree()) || !plain_build(version)) co_return;
  const std::filesystem::path file = Files::user_dir() / "versions" / version / Branches::PACK;
  // With an error code a missing folder simply gives false; the other form of this call could
  // throw inside the coroutine.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) co_return;
  // Set after the early exits, so an overlay without a pack never counts as busy, and before the
  // await, during which the player can change pages.
  hashing_ = true;
  // The worker writes through its own shared reference, so the string stays valid for the job
  // whatever happens to this coroutine's frame.
  auto digest = std::make_shared<std::string>();
  // The job is made before the await: GCC 12 destroys a lambda that captures a coroutine's
  // locals twice when it is written inside the co_await expression.
  auto hashed = Pool::shared().run([file, digest] {
    // A failed read leaves the digest empty. The checksum then stays empty as well, and the footer
    // goes on showing the version alone.
    if (auto bytes = Files::read(file)) *digest = Crypto::sha256_hex(*bytes);
  });
  co_await hashed;
  hashing_ = false;
  checksum = *digest;
  // The page may have changed during the hash, so the footer is rebuilt from selected, not assumed
  // to be the version page.
  reset_copy_buttons();
}

void LauncherHelp::reset_copy_buttons() {
  // Raising the counter makes pending reset_later() calls stale, since the captions they would
  // restore are being restored now.
  ++feedback;
  copy_page->text = say("Copy article", "Копировать статью");
  const std::string d = detail();
  foot->text = d;
  // The tooltip carries the whole checksum, while the footer line shows its start only.
  const std::string tip = selected == 0 && !checksum.empty() ? checksum : d;
  foot->tooltip = tip;
  copy->text = selected == 0   ? (checksum.empty() ? say("Version", "Версия") : "SHA-256")
               : selected == 1 ? say("Domain", "Домен")
                               : say("Address", "Адрес");
  copy->tooltip = say("Copy • ", "Скопировать • ") + tip;
  // Without a hub the footer shows a dash, and there is nothing to copy.
  copy->set_visible(!(selected == 2 && hub.empty()));
}

void LauncherHelp::copy_detail() {
  if (selected == 0) copy_to_clipboard(copy, checksum.empty() ? detail() : checksum);
  else if (selected == 1) copy_to_clipboard(copy, HelpText::OAUTH_HOST);
  else copy_to_clipboard(copy, hub);
}

void LauncherHelp::copy_to_clipboard(Button* button, const std::string& text) {
  // Resetting first restores the other button's caption, so at most one shows a result. It also
  // raises feedback, and the new value is the mark for the timer started below.
  reset_copy_buttons();
  const bool ok = Clipboard::set(text);
  button->text = ok ? say("Copied", "Скопировано") : say("Unavailable", "Недоступно");
  spawn(reset_later(feedback), this);
}

Task<void> LauncherHelp::reset_later(int mark) {
  co_await tree()->wait(COPY_RESET_S);
  // If one copy starts a timer with mark 5 and a second copy follows within the wait, feedback is
  // 6 when the first timer ends, so the newer caption stays for its full time.
  if (feedback == mark) reset_copy_buttons();
}

// Joins title, lead, questions with answers, and the source link into plain text. It reads pages
// and not the labels, so wrapping and text sizes play no part.
std::string LauncherHelp::article_text() const {
  const HelpPage& p = pages[static_cast<std::size_t>(selected)];
  std::string out = p.title + "\n\n" + p.lead;
  for (const auto& [q, a] : p.rows) out += "\n\n" + q + "\n" + a;
  out += "\n\n" + source_caption(selected, ru) + "\n" + source_address(selected);
  return out;
}

bool LauncherHelp::key(int physical) {
  if (physical == kEscape) {
    dismissed.emit(true);
    return true;
  }
  if (physical == kLeft || physical == kRight) {
    // Stepping left adds 2 instead of taking 1, which keeps the sum positive: from page 0 left
    // gives 2 % 3 = 2, and from page 2 right gives 3 % 3 = 0.
    select_page((selected + (physical == kRight ? 1 : 2)) % 3);
    tabs[static_cast<std::size_t>(selected)]->grab_focus();
    return true;
  }
  if (physical == kPageUp || physical == kPageDown) {
    if (auto* s = dynamic_cast<ScrollContainer*>(find("Card/Column/HelpScroll"))) {
      // A step is 85 % of the visible height, so a few lines of the old view stay on screen.
      const float step = s->size().y * 0.85f * (physical == kPageDown ? 1 : -1);
      s->set_scroll({s->scroll().x, s->scroll().y + step});
    }
    return true;
  }
  return false;
}

void LauncherHelp::layout() {
  // The base pass comes first because it gives columns_ the width that fit_columns() measures.
  Control::layout();
  if (!columns_ || !intro_ || !questions_) return;
  fit_columns();
}

void LauncherHelp::fit_columns() {
  const float width = columns_->size().x;
  // Paragraph heights depend on the width, the page and the small mode, so the text is laid out
  // again only when one of them changes. A width of zero means that no layout has happened yet.
  if (width <= 0 || (width == fitted_width_ && selected == fitted_page_ && small == fitted_small_)) return;
  fitted_width_ = width;
  fitted_page_ = selected;
  fitted_small_ = small;
  const float gap = static_cast<float>(columns_->separation());
  // The divisor is 1 + 1.55, the two shares added. A width of 1000 with a gap of 48 leaves 952:
  // about 373 for the intro and 579 for the questions.
  const float intro_w = small ? width : std::max((width - gap) / 2.55f, 0.0f);
  const float questions_w = small ? width : std::max(width - gap - intro_w, 0.0f);
  for (auto [box, w] : {std::pair{intro_, intro_w}, std::pair{questions_, questions_w}}) {
    // Side by side, expansion is off and the minimum width fixes each column. Stacked, the column
    // simply fills the row.
    box->expand_h = small;
    box->custom_min_size.x = small ? 0 : w;
    for (auto& child : box->children())
      if (auto* l = dynamic_cast<Label*>(child.get()); l && l->wrap)
        l->custom_min_size.y = l->text.empty() ? 0 : l->lay(w).size().y;
  }
  // A second pass applies the new minimum sizes at once. Naming the base class keeps it from
  // running this override again.
  Control::layout();
}

bool LauncherHelp::gui_input(const UiEvent& event, Vec2 local) {
  // A click on the darkened area outside the card closes the overlay.
  if (event.kind == UiEvent::Kind::press && event.button == 1 && card_) {
    // The card is a direct child, so its position is in the same coordinates as the event.
    const Vec2 p = card_->position();
    const Vec2 s = card_->size();
    if (local.x < p.x || local.y < p.y || local.x > p.x + s.x || local.y > p.y + s.y) {
      dismissed.emit(true);
      return true;
    }
  }
  // Input on the overlay counts as used even when it does nothing, so it does not go on to the
  // screen behind.
  return true;
}

}  // namespace kiv

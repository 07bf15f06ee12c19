// Every text of the launcher and the account pages is in the translation table: the pages are
// walked in English, where each text a control translates must be a key of the table, and in
// Russian, where no English word may be left on screen beside the names and addresses that come
// from the hub and the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/ui.h"
#include "core/words.h"
#include "launch/account.h"
#include "launch/beta.h"
#include "launch/launch.h"
#include "main_node.h"
#include "platform/button.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/label.h"
#include "platform/text_field.h"
#include "support/account_client.h"
#include "support/test_hub.h"

namespace kiv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One text a visible control shows: where, what its code set, what the user sees, and whether
// the control looks it up in the table.
struct Shown {
  std::string where, text, seen;
  bool translated = false;
};

void collect(const Node* n, const std::string& path, std::vector<Shown>& out) {
  const auto* c = dynamic_cast<const Control*>(n);
  if (c && !c->visible()) return;
  const std::string here = path + "/" + n->name();
  if (c) {
    auto add = [&](const std::string& text) {
      if (!text.empty()) out.push_back({here, text, c->tr(text), c->translating()});
    };
    if (auto* l = dynamic_cast<const Label*>(c)) add(l->text);
    if (auto* b = dynamic_cast<const Button*>(c)) add(b->text);
    if (auto* f = dynamic_cast<const TextField*>(c)) add(f->placeholder);
    add(c->tooltip);
  }
  for (const auto& child : n->children()) collect(child.get(), here, out);
}

class Texts : public AccountClient {
 protected:
  // What the hub, the server and this machine name: shown as they are in every language.
  std::vector<std::string> data;

  void use(const std::string& lang) {
    ConfigFile settings;
    settings.set("game", "lang", lang);
    settings.save(Files::user_dir() / "settings.cfg");
  }

  // Checks every text under `root` in the present language; `page` names it in failures.
  void check(const Node* root, const std::string& page) {
    ASSERT_TRUE(root) << page;
    std::vector<Shown> all;
    collect(root, "", all);
    EXPECT_FALSE(all.empty()) << page;
    for (const Shown& s : all) {
      // No placeholder is ever left unfilled, in either language.
      EXPECT_EQ(s.seen.find("%s"), std::string::npos) << page << ": \"" << s.seen << "\" at " << s.where;
      EXPECT_EQ(s.seen.find("%d"), std::string::npos) << page << ": \"" << s.seen << "\" at " << s.where;
      if (Words::lang == "en") {
        // Every English word on screen is a key of the table (or part of a key's sentence
        // around the values filled in), unless it is a name from the hub or the server.
        EXPECT_EQ(english_word(without_keys(strip(s.seen))), "")
            << page << ": \"" << s.seen << "\" at " << s.where;
      } else {
        EXPECT_EQ(english_word(strip(s.seen)), "") << page << ": \"" << s.seen << "\" at " << s.where;
      }
    }
  }
  // The text less every key of the table found in it, placeholders matching any value.
  static std::string without_keys(std::string text) {
    static const std::vector<std::regex> keys = [] {
      std::vector<std::string> all;
      for (const auto& [en, ru] : Words::RU()) all.emplace_back(en);
      std::sort(all.begin(), all.end(), [](auto& x, auto& y) { return x.size() > y.size(); });
      std::vector<std::regex> out;
      for (const auto& k : all) {
        // A key that is mostly placeholders ("%s, %s") would match any text: it proves nothing.
        int letters = 0;
        for (std::size_t i = 0; i < k.size(); ++i)
          if (k[i] == '%' && i + 1 < k.size())
            ++i;
          else if (std::isalpha(static_cast<unsigned char>(k[i])))
            ++letters;
        if (letters < 2) continue;
        std::string r;
        for (std::size_t i = 0; i < k.size(); ++i) {
          if (k[i] == '%') {
            std::size_t j = i + 1;
            while (j < k.size() && std::isdigit(static_cast<unsigned char>(k[j]))) ++j;
            if (j < k.size() && (k[j] == 's' || k[j] == 'd')) {
              r += ".*?";
              i = j;
              continue;
            }
          }
          if (std::string_view("\\^$.|?*+()[]{}").find(k[i]) != std::string_view::npos) r += '\\';
          r += k[i];
        }
        out.emplace_back(r);
      }
      return out;
    }();
    for (const auto& k : keys) text = std::regex_replace(text, k, " ");
    return text;
  }
  // The text less the names and addresses that come from outside.
  std::string strip(std::string left) const {
    std::vector<std::string> longest_first = data;
    std::sort(longest_first.begin(), longest_first.end(),
              [](auto& x, auto& y) { return x.size() > y.size(); });
    for (const auto& d : longest_first)
      for (std::size_t at; !d.empty() && (at = left.find(d)) != std::string::npos;) left.erase(at, d.size());
    return left;
  }
  static bool has_letters(const std::string& s) {
    for (unsigned char c : s)
      if (std::isalpha(c)) return true;
    return false;
  }
  // The first run of two or more Latin letters that is not a name every language keeps.
  static std::string english_word(const std::string& s) {
    static const std::set<std::string> names{"Kiv",
                                             "Roblox",
                                             "Vez",
                                             "Odo",
                                             "Alt",
                                             "HTTPS",
                                             "CPU",
                                             "GPU",
                                             "RAM",
                                             "UTC",
                                             "Enter",
                                             "ID",
                                             "id",
                                             "OS",
                                             "SHA",
                                             "Windows",
                                             "macOS",
                                             "Linux",
                                             std::string(Main::VERSION())};
    std::string word;
    for (std::size_t i = 0; i <= s.size(); ++i) {
      const unsigned char c = i < s.size() ? static_cast<unsigned char>(s[i]) : ' ';
      if (std::isalpha(c) && c < 0x80) {
        word += static_cast<char>(c);
        continue;
      }
      if (word.size() >= 2 && !names.count(word)) return word;
      word.clear();
    }
    return "";
  }

  Launch* launch() { return main() && main()->ui ? main()->ui->start : nullptr; }

  // Walks the launcher and the account pages in one language.
  void walk(const std::string& lang) {
    use(lang);
    TestHub hub;
    ASSERT_TRUE(hub.started());
    TestServer server({"--hub", hub.url()});
    ASSERT_TRUE(server.started());
    data = {hub.url(),
            server.url(),
            hub.url().substr(7),
            server.url().substr(7),
            Account::site,
            "Kiv Town",
            "A small town to walk around",
            "abcd",
            "abc1234",
            "Garden",
            "Friends"};
    tree.set_scene([&] {
      return std::make_unique<Main>(std::vector<std::string>{"--server", server.url()});
    });
    ASSERT_TRUE(frames_until([&] { return launch() && launch()->state == "hub" && launch()->now(); }, 10s));
    ASSERT_EQ(Words::lang, lang);
    frames_for(100ms);
    check(launch()->front, "front page");

    // The update prompt.
    const std::string releases = Launch::releases;
    Launch::releases = "https://releases.kiv.test";
    Launch::version = "abc1234";
    launch()->fill();
    check(launch()->prompt, "update prompt");
    check(launch()->front, "front page with a mismatch");
    launch()->dismiss_update();
    Launch::version.clear();
    Launch::releases = releases;
    launch()->fill();

    // The loading screen's first step.
    launch()->step("server");
    frames_for(50ms);
    check(launch()->load_, "loading screen");
    launch()->menu();

    // The sign-in pages.
    Account* a = account();
    a->hub = hub.url();
    bool done = false;
    spawn(
        [](Account* a, bool* done) -> Task<void> {
          co_await a->sign_in();
          *done = true;
        }(a, &done),
        a);
    ASSERT_TRUE(state_is("ask"));
    check(a, "sign-in ask page");
    find("SignIn")->click();
    ASSERT_TRUE(state_is("code"));
    data.push_back(a->info().value("code", ""));
    frames_for(50ms);
    check(a, "sign-in code page");
    a->kind = "claim";
    a->claim_page("");
    check(a, "claim page");
    a->roblox->set_text("Tessa");
    data.push_back("Tessa");
    a->wait_page({{"id", "w1"}, {"every", 60000}});
    frames_for(50ms);
    check(a, "wait page");
    a->kind = "verified";
    a->claim_page("");
    check(a, "verified page");
    a->beta->denied({{"code", 403}, {"error", "not_invited"}}, true);
    check(a, "closed beta page");
    a->beta->denied({{"code", 403}, {"error", "not_invited"}, {"place", 3}, {"waiting", 9}}, true);
    check(a, "waitlist page");
    a->settled.emit(false);
    ASSERT_TRUE(frames_until([&] { return done; }));
    check(launch()->front, "front page after the sign-in");
  }

  // Walks the admin's pages, the profile, the help overlay and the branch list in one language.
  void walk_admin(const std::string& lang) {
    TestHub hub({"--approve", "--team-key", "sesame-0123"});
    ASSERT_TRUE(hub.started());
    TestServer server({"--hub", hub.url()});
    ASSERT_TRUE(server.started());
    use(lang);
    ASSERT_TRUE(signed_in_idle(hub, server));
    ASSERT_EQ(Words::lang, lang);
    data = {hub.url(), server.url(), hub.url().substr(7), server.url().substr(7), Account::site, "Kiv Town",
            "A small town to walk around", "abcd", "Garden", "Friends", "Tess", "Player", "A computer",
            // The help's addresses and commands.
            "https://hub.kiv.gg/release/manifest.json", "certutil -hashfile", "shasum -a 256"};
    hub.control("/test/hub/admin?name=Tess");
    launch()->fill();
    ASSERT_TRUE(frames_until(
        [&] {
          return launch()->front->find("Tail/DevHub") &&
                 static_cast<Control*>(launch()->front->find("Tail/DevHub"))->visible();
        },
        10s));
    check(launch()->front, "front page of an admin");

    // The help pages are written in both languages (not through the table): only the Russian
    // walk reads them.
    launch()->open_help(0);
    frames_for(50ms);
    if (lang == "ru") check(launch(), "help overlay");
    launch()->key(UiEvent::key_press(27, UI::KEY_ESCAPE));
    frames_for(50ms);
    ASSERT_FALSE(launch()->help_open());

    alt_d();
    ASSERT_TRUE(state_is("beta"));
    check(account(), "developer sign-in");
    find("BotSignIn")->click();  // no names: the warning line shows
    frames_for(50ms);
    check(account(), "developer sign-in with its warning");
    find("ManualDev")->click();
    ASSERT_TRUE(state_is("approval"));
    check(account(), "Vez Odo code page");
    // Any well-formed code opens the approval page once the admin check passes.
    const std::string code = "A1B2C3D4";
    data.push_back(code);
    find<TextField>("BrowserCode")->type(code);
    find("CheckDev")->click();
    ASSERT_TRUE(frames_until([&] { return account()->state == "approval" && find<Label>("DevCode"); }, 10s));
    check(account(), "Vez Odo approval page");
    find("Back")->click();
    ASSERT_TRUE(state_is(""));

    bool done = false;
    spawn(
        [](Account* a, std::string at, bool* done) -> Task<void> {
          co_await a->open(at);
          *done = true;
        }(account(), server.url(), &done),
        account());
    ASSERT_TRUE(state_is("page"));
    frames_for(500ms);
    check(account(), "profile page");
    account()->settled.emit(false);
    ASSERT_TRUE(frames_until([&] { return done; }));
  }
};

TEST_F(Texts, TheLauncherAndTheAccountPagesSpeakEnglishFromTheTableAndRussianThroughout) {
  walk("en");
  if (HasFailure()) return;
  walk("ru");
}

TEST_F(Texts, TheAdminPagesTheProfileAndTheHelpSpeakEnglishFromTheTableAndRussianThroughout) {
  walk_admin("en");
  if (HasFailure()) return;
  walk_admin("ru");
}

}  // namespace
}  // namespace kiv

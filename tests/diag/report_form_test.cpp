// The player report form on its own: whom it offers and in what order, which reasons go with
// whom, when Send can be pressed, and how it closes; no socket, so nothing leaves.
#include "diag/report_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/look.h"
#include "diag/report_records.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "support/headless_ui.h"

namespace kiv {
namespace {

struct ReportFormTest : ::testing::Test {
  SceneTree tree;
  Main m{{}};
  ReportForm* form = nullptr;

  void SetUp() override {
    test::headless_ui();
    m.hello = true;
    m.you = 1;
    m.players = {{1, 10, 0, "me", std::nullopt, 100},
                 {2, 11, 0, "zed", std::nullopt, 100},
                 {3, 12, 0, "Bea", std::nullopt, 100},
                 {4, 13, 0, "al", std::nullopt, 100}};
    form = tree.root()->add<Control>("Root")->add<ReportForm>(&m);
  }
  void TearDown() override {
    if (Control* f = Control::focused()) f->release_focus();
    Look::reset();
  }
  std::vector<std::string> whom_texts() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < form->whom_list->child_count(); ++i)
      out.push_back(static_cast<Button*>(form->whom_list->child(i))->text);
    return out;
  }
  std::vector<std::string> reason_names() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < form->reason_grid->child_count(); ++i)
      out.push_back(form->reason_grid->child(i)->name());
    return out;
  }
  Button* button(const std::string& name) const { return dynamic_cast<Button*>(form->whom_list->find(name)); }
  Button* reason(const std::string& name) const {
    return dynamic_cast<Button*>(form->reason_grid->find(name));
  }
};

TEST_F(ReportFormTest, OffersTheGameThenTheOtherPlayersByNameIgnoringCase) {
  form->open();
  EXPECT_TRUE(form->visible());
  EXPECT_EQ(whom_texts(), (std::vector<std::string>{"The game, not a player", "al", "Bea", "zed"}));
  EXPECT_EQ(form->whom(), 0);
  EXPECT_EQ(reason_names(),
            (std::vector<std::string>{"WhySomething", "WhyI", "WhySomething", "WhySomething"}));
  EXPECT_EQ(dynamic_cast<Button*>(form->reason_grid->child(0))->text, "Something is broken");
}

TEST_F(ReportFormTest, OpensForTheGivenPlayerOrFallsBackToTheGame) {
  struct Case {
    std::int64_t asked, chosen;
    const char* first_reason;
  } cases[] = {{3, 3, "Insults or threats"},   // a player in the session
               {9, 0, "Something is broken"},  // a player who has left
               {1, 0, "Something is broken"},  // the own player is never offered
               {0, 0, "Something is broken"}};
  for (const auto& c : cases) {
    form->open(c.asked);
    EXPECT_EQ(form->whom(), c.chosen) << c.asked;
    EXPECT_EQ(dynamic_cast<Button*>(form->reason_grid->child(0))->text, c.first_reason) << c.asked;
    form->close();
  }
  // A second opening lists the players again: one who joined since is offered.
  m.players.push_back({5, 14, 0, "Cy", std::nullopt, 100});
  form->open(5);
  EXPECT_EQ(form->whom(), 5);
  EXPECT_EQ(whom_texts().size(), 5u);
}

TEST_F(ReportFormTest, SendWaitsForAReasonAndChoosingAnotherSubjectDisablesItAgain) {
  form->open();
  EXPECT_TRUE(form->send_button->disabled);
  form->send();  // without a reason nothing happens
  EXPECT_TRUE(form->visible());
  reason("WhyI")->click();
  EXPECT_FALSE(form->send_button->disabled);
  EXPECT_EQ(form->why(), "I am stuck");
  button("Whom2")->click();  // zed
  EXPECT_EQ(form->whom(), 2);
  EXPECT_TRUE(form->send_button->disabled);
  EXPECT_EQ(form->why(), "");
  EXPECT_EQ(reason_names(),
            (std::vector<std::string>{"WhyInsults", "WhyCheating", "WhyKilling", "WhySomething"}));
  reason("WhyCheating")->click();
  EXPECT_FALSE(form->send_button->disabled);
  // Without a socket the report goes nowhere, and the form closes all the same.
  form->send();
  EXPECT_FALSE(form->visible());
}

TEST_F(ReportFormTest, OpensOnlyInAGameEmptiesTheTextAndClosesOnTheCancelKey) {
  m.hello = false;
  form->open();
  EXPECT_FALSE(form->visible());
  m.hello = true;
  form->open();
  form->what->set_text("left over");
  form->close();
  form->open();
  EXPECT_EQ(form->what->text(), "");
  EXPECT_EQ(form->what->placeholder, "What happened?");
  // The first reason takes the focus at the end of the frame.
  form->process(0.016);
  EXPECT_EQ(Control::focused(), form->reason_grid->child(0));
  EXPECT_FALSE(form->escape(40));  // Enter is not the cancel key
  EXPECT_TRUE(form->escape(41));
  EXPECT_FALSE(form->visible());
  EXPECT_EQ(Control::focused(), nullptr);
  EXPECT_FALSE(form->escape(41));  // hidden: the key goes on
  form->cancel_button->click();
  EXPECT_FALSE(form->visible());
}

}  // namespace
}  // namespace kiv

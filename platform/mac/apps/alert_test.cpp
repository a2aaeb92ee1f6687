#include "platform/mac/apps/alert.hpp"

#include <gtest/gtest.h>

#include "platform/mac/apps/application.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::platform {
namespace {

TEST(AlertLabels, NamesFindTheirControlAndEqualLabelsTakeTheirPlace) {
  const std::vector<std::string> labels = {"Allow", "Name", "Name", "Tag#1", "Deny"};
  struct Case {
    std::string name;
    std::optional<size_t> place;
  };
  for (const Case& c : std::vector<Case>{{"Allow", 0},
                                         {"Deny", 4},
                                         {"Name#1", 1},
                                         {"Name#2", 2},
                                         {"Tag#1", 3},  // a label that reads like a place is found as it is
                                         {"Name", std::nullopt},  // two of them: which one?
                                         {"Name#3", std::nullopt},
                                         {"Name#0", std::nullopt},
                                         {"Allow#1", std::nullopt},
                                         {"allow", std::nullopt},
                                         {"", std::nullopt}}) {
    const auto found = findLabelled(labels, c.name, "button");
    if (c.place) {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(*found, *c.place) << c.name;
    } else {
      EXPECT_FALSE(found) << c.name;
    }
  }
  EXPECT_EQ(findLabelled(labels, "Name", "switch").error(),
            "switch \"Name\" occurs 2 times: name it \"Name#1\" to \"Name#2\"");
  EXPECT_EQ(findLabelled(labels, "Later", "button").error(), "no button \"Later\"");
  EXPECT_EQ(labelNames(labels), (std::vector<std::string>{"Allow", "Name#1", "Name#2", "Tag#1", "Deny"}));
}

// Three switches; the first button only while all three are on.
Alert consentAlert() {
  Alert alert;
  alert.message = "Allow?";
  alert.buttons = {"Allow", "Deny"};
  alert.fields = {{"Password", true}};
  alert.switches = {"Screen", "Input", "Files"};
  alert.enabledButtons = [](const std::vector<bool>& on) { return std::vector<bool>{on[0] && on[1] && on[2], true}; };
  return alert;
}

TEST(AlertPanelTest, ARefusedAnswerChangesNothingAndAWholeOneIsTheResponse) {
  const Alert alert = consentAlert();
  AlertPanel panel(alert);
  EXPECT_FALSE(panel.controls().buttons[0].enabled);
  EXPECT_TRUE(panel.controls().buttons[1].enabled);

  AlertAnswer partly;
  partly.button = "Allow";
  partly.fields = {{"Password", "s3cret"}};
  partly.switches = {{"Screen", true}, {"Input", true}};
  EXPECT_EQ(panel.answer(partly).error(), "the button \"Allow\" is disabled");
  for (const auto& item : panel.controls().switches) EXPECT_FALSE(item.on) << item.title;
  EXPECT_FALSE(panel.response().button);
  EXPECT_EQ(panel.response().fieldTexts, std::vector<std::string>{""});

  AlertAnswer unknown;
  unknown.button = "Deny";
  unknown.switches = {{"Screen", true}, {"Camera", true}};
  EXPECT_EQ(panel.answer(unknown).error(), "no switch \"Camera\"");
  EXPECT_FALSE(panel.controls().switches[0].on);

  // A switch turned on and off again leaves the button as the last click left it.
  AlertAnswer whole = partly;
  whole.switches = {{"Screen", true}, {"Input", true}, {"Files", false}, {"Files", true}};
  const auto wholeAnswered = panel.answer(whole);
  ASSERT_TRUE(wholeAnswered && *wholeAnswered);
  const auto response = panel.response();
  EXPECT_TRUE(response.answered(0));
  EXPECT_EQ(response.switchStates, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(response.fieldTexts, std::vector<std::string>{"s3cret"});
  EXPECT_FALSE(panel.answer(whole)) << "answered once";
}

TEST(AlertPanelTest, AnAlertWithoutButtonsHasTheSystemsOkAndTheKeysOfItsButtons) {
  Alert alert;
  alert.message = "Could not open System Settings.";
  AlertPanel panel(alert);
  ASSERT_EQ(panel.controls().buttons.size(), 1u);
  EXPECT_EQ(panel.controls().buttons[0].title, "OK");
  EXPECT_EQ(alert.returnButton, 0u);
  EXPECT_FALSE(alert.escapeButton);
  AlertAnswer ok;
  ok.button = "OK";
  const auto answered = panel.answer(ok);
  EXPECT_TRUE(answered && *answered);
}

class ApplicationAlertTest : public testing::EventLoopTest {};

TEST_F(ApplicationAlertTest, TheResponderAnswersInProcessThroughTheSameChecks) {
  Application application;
  std::vector<std::string> asked;
  AlertAnswer given;
  application.alertResponder = [&](const Alert& alert) {
    asked.push_back(alert.message);
    return given;
  };
  const Alert alert = consentAlert();
  given.button = "Allow";
  given.switches = {{"Screen", true}};
  const auto refused = application.runModalAlert(alert);
  EXPECT_FALSE(refused.button);
  EXPECT_EQ(refused.refusal, "the button \"Allow\" is disabled");

  given.button = "Deny";
  const auto denied = application.runModalAlert(alert);
  EXPECT_TRUE(denied.answered(1));
  EXPECT_EQ(denied.switchStates, (std::vector<bool>{true, false, false}));

  given = AlertAnswer();
  given.button = "OK";
  application.runModalAlert("Plain", "text");
  EXPECT_EQ(asked, (std::vector<std::string>{"Allow?", "Allow?", "Plain"}));
}

}  // namespace
}  // namespace tw::platform

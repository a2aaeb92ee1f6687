#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

// A text field of an alert, named by its accessible name. A secure one
// (a password) never shows what was typed, and its text is never recorded.
struct AlertField {
  std::string label;
  bool secure = false;
};

// The size of an alert's accessory view (its fields, switches and note), in points.
struct AlertAccessorySize {
  double width = 0;
  double height = 0;
  friend bool operator==(const AlertAccessorySize&, const AlertAccessorySize&) = default;
};

// A modal alert as a program describes it. No window is drawn; tests read
// this description, and a person answers it (see `AlertAnswer`).
struct Alert {
  std::string message;
  std::string informativeText;
  // Titles in order; the first is the default. An alert without buttons
  // gets the system's one "OK".
  std::vector<std::string> buttons;
  std::vector<AlertField> fields;
  // Check boxes under the fields: a title each, off at first, in order.
  std::vector<std::string> switches;
  // Small text under the switches; empty for none.
  std::string note;
  // The buttons that Return and Escape press, by place in `buttons`.
  std::optional<size_t> returnButton = 0;
  std::optional<size_t> escapeButton;
  std::optional<AlertAccessorySize> accessorySize;
  // Which buttons are enabled for the switches' states, re-applied at each
  // change as a check box's action would; empty: every button is.
  std::function<std::vector<bool>(const std::vector<bool>& switches)> enabledButtons;

  // The buttons as shown: `buttons`, or "OK" when none were given.
  std::vector<std::string> buttonTitles() const;
};

// What a person does to an alert or a sheet: types the fields, sets the
// switches in order (each as a click would), then presses a button. Every
// control is named by its label; a label that occurs more than once among
// the controls of its kind is named with its place among equals, "Label#2".
struct AlertAnswer {
  std::string button;
  std::vector<std::pair<std::string, std::string>> fields;  // label, text
  std::vector<std::pair<std::string, bool>> switches;       // label, on
  ~AlertAnswer();  // wipes the typed texts
};

// How a modal alert ended: the button pressed (its place in the buttons
// shown), the fields' texts and the switches' states, in order. No button
// when it ended unanswered: cancelled by its caller, the program ending, or
// nobody there to answer it.
struct AlertResponse {
  std::optional<size_t> button;
  std::vector<std::string> fieldTexts;
  std::vector<bool> switchStates;
  // Why an answer given in process was refused; empty otherwise.
  std::string refusal;
  ~AlertResponse();  // wipes the fields' texts

  bool answered(size_t place) const { return button == place; }
};

// The controls of an open alert or sheet as a person sees them, to list them.
struct PanelControls {
  struct Button {
    std::string title;
    bool enabled = true;
  };
  struct Switch {
    std::string title;
    bool on = false;
  };
  std::string message;
  std::string informativeText;
  std::vector<Button> buttons;
  std::vector<AlertField> fields;  // labels only: a field's text is never listed
  std::vector<Switch> switches;
  std::string note;
};

// An open alert or sheet that a person can answer. A sheet's view exposes
// its controls through this and applies an answer as if clicked and typed.
class AnswerablePanel {
 public:
  virtual ~AnswerablePanel() = default;
  virtual PanelControls controls() const = 0;
  // Applies `answer` whole, or refuses it with a clear message and changes
  // nothing. True when the pressed button closed the panel; a button that
  // does not (a "check" step) leaves it open with its controls as they are now.
  virtual Expected<bool, std::string> answer(const AlertAnswer& answer) = 0;
};

// The place of the control that `name` names among `labels`: "Label" for a
// label that occurs once, "Label#N" for the Nth of equal labels (a label
// that itself reads "Label#N" is found as it is first). A clear message
// for a name that matches nothing or more than one.
Expected<size_t, std::string> findLabelled(const std::vector<std::string>& labels, std::string_view name,
                                           std::string_view kind);

// The names that `findLabelled` takes for each of `labels`, in order.
std::vector<std::string> labelNames(const std::vector<std::string>& labels);

// The state of one modal alert while it is open: what was typed, which
// switches are on and which buttons are enabled, until an answer presses one.
class AlertPanel final : public AnswerablePanel {
 public:
  explicit AlertPanel(const Alert& alert);
  ~AlertPanel() override;  // wipes what was typed

  PanelControls controls() const override;
  Expected<bool, std::string> answer(const AlertAnswer& answer) override;

  // The response once a button was pressed (no button before).
  AlertResponse response() const;

 private:
  std::vector<bool> enabledFor(const std::vector<bool>& switches) const;

  const Alert& alert_;
  std::vector<std::string> buttons_;
  std::vector<std::string> texts_;
  std::vector<bool> switches_;
  std::vector<bool> enabled_;
  std::optional<size_t> pressed_;
};

}  // namespace tw::platform

#include "platform/mac/apps/alert.hpp"

#include <algorithm>

#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw::platform {

namespace {

void wipeTexts(std::vector<std::string>& texts) {
  for (auto& text : texts) crypto::wipeSecret(text);
}

std::vector<std::string> switchTitles(const std::vector<PanelControls::Switch>& switches) {
  std::vector<std::string> titles;
  for (const auto& item : switches) titles.push_back(item.title);
  return titles;
}

}  // namespace

std::vector<std::string> Alert::buttonTitles() const {
  return buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
}

AlertAnswer::~AlertAnswer() {
  for (auto& field : fields) crypto::wipeSecret(field.second);
}

AlertResponse::~AlertResponse() { wipeTexts(fieldTexts); }

Expected<size_t, std::string> findLabelled(const std::vector<std::string>& labels, std::string_view name,
                                           std::string_view kind) {
  const auto count = [&](std::string_view label) { return std::count(labels.begin(), labels.end(), label); };
  const std::string label(name);
  if (const auto exact = count(name); exact == 1) {
    return static_cast<size_t>(std::find(labels.begin(), labels.end(), name) - labels.begin());
  } else if (exact > 1) {
    return Unexpected{std::string(kind) + " \"" + label + "\" occurs " + std::to_string(exact) + " times: name it \"" +
                      label + "#1\" to \"" + label + "#" + std::to_string(exact) + "\""};
  }
  const auto hash = name.rfind('#');
  if (hash != std::string_view::npos && hash + 1 < name.size()) {
    const std::string_view base = name.substr(0, hash);
    const std::string_view digits = name.substr(hash + 1);
    size_t place = 0;
    bool numeric = digits.size() <= 4 && digits[0] != '0';
    for (const char c : digits) {
      numeric = numeric && c >= '0' && c <= '9';
      if (numeric) place = place * 10 + static_cast<size_t>(c - '0');
    }
    if (numeric && count(base) > 1) {
      size_t seen = 0;
      for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == base && ++seen == place) return i;
      }
    }
  }
  return Unexpected{"no " + std::string(kind) + " \"" + label + "\""};
}

std::vector<std::string> labelNames(const std::vector<std::string>& labels) {
  std::vector<std::string> names;
  for (size_t i = 0; i < labels.size(); ++i) {
    const auto equals = std::count(labels.begin(), labels.end(), labels[i]);
    if (equals == 1) {
      names.push_back(labels[i]);
      continue;
    }
    const auto place = std::count(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(i) + 1, labels[i]);
    names.push_back(labels[i] + "#" + std::to_string(place));
  }
  return names;
}

AlertPanel::AlertPanel(const Alert& alert)
    : alert_(alert),
      buttons_(alert.buttonTitles()),
      texts_(alert.fields.size()),
      switches_(alert.switches.size(), false),
      enabled_(enabledFor(switches_)) {}

AlertPanel::~AlertPanel() { wipeTexts(texts_); }

std::vector<bool> AlertPanel::enabledFor(const std::vector<bool>& switches) const {
  std::vector<bool> enabled(buttons_.size(), true);
  if (!alert_.enabledButtons) return enabled;
  const auto given = alert_.enabledButtons(switches);
  for (size_t i = 0; i < enabled.size() && i < given.size(); ++i) enabled[i] = given[i];
  return enabled;
}

PanelControls AlertPanel::controls() const {
  PanelControls controls{alert_.message, alert_.informativeText, {}, alert_.fields, {}, alert_.note};
  for (size_t i = 0; i < buttons_.size(); ++i) controls.buttons.push_back({buttons_[i], enabled_[i]});
  for (size_t i = 0; i < alert_.switches.size(); ++i) controls.switches.push_back({alert_.switches[i], switches_[i]});
  return controls;
}

Expected<bool, std::string> AlertPanel::answer(const AlertAnswer& answer) {
  if (pressed_) return Unexpected{std::string("the alert was answered already")};
  const auto current = controls();
  // Every name is resolved before anything changes, so a refusal leaves the
  // alert as it was.
  const auto button = findLabelled(buttons_, answer.button, "button");
  if (!button) return Unexpected{button.error()};
  std::vector<std::string> fieldLabels;
  for (const auto& field : alert_.fields) fieldLabels.push_back(field.label);
  std::vector<size_t> fieldPlaces;
  for (const auto& [label, text] : answer.fields) {
    const auto place = findLabelled(fieldLabels, label, "field");
    if (!place) return Unexpected{place.error()};
    fieldPlaces.push_back(*place);
  }
  std::vector<bool> switches = switches_;
  std::vector<bool> enabled = enabled_;
  for (const auto& [label, on] : answer.switches) {
    const auto place = findLabelled(switchTitles(current.switches), label, "switch");
    if (!place) return Unexpected{place.error()};
    // Each click re-applies the program's rule, as a check box's action would.
    switches[*place] = on;
    enabled = enabledFor(switches);
  }
  if (!enabled[*button]) return Unexpected{"the button \"" + answer.button + "\" is disabled"};
  for (size_t i = 0; i < fieldPlaces.size(); ++i) {
    crypto::wipeSecret(texts_[fieldPlaces[i]]);
    texts_[fieldPlaces[i]] = answer.fields[i].second;
  }
  switches_ = std::move(switches);
  enabled_ = std::move(enabled);
  pressed_ = *button;
  return true;
}

AlertResponse AlertPanel::response() const {
  AlertResponse response;
  response.button = pressed_;
  response.fieldTexts = texts_;
  response.switchStates = switches_;
  return response;
}

}  // namespace tw::platform

#include "app/shell/views/public_update_answers.hpp"

#include <QMetaObject>
#include <QPointer>
#include <vector>

#include "update/public_update_model.hpp"

namespace tw {
namespace {

enum class PublicUpdateButton { close, install, checkAgain };

struct PublicUpdateButtonShown {
  PublicUpdateButton button;
  const char* key;
};

// The buttons as the sheet shows them, leading to trailing.
std::vector<PublicUpdateButtonShown> publicUpdateButtons(PublicUpdateModel::Phase phase) {
  using Phase = PublicUpdateModel::Phase;
  std::vector<PublicUpdateButtonShown> shown;
  if (phase != Phase::installing) shown.push_back({PublicUpdateButton::close, "Close"});
  if (phase == Phase::available) shown.push_back({PublicUpdateButton::install, "Download and Install"});
  if (phase == Phase::failed) shown.push_back({PublicUpdateButton::checkAgain, "Check Again"});
  return shown;
}

}  // namespace

std::string PublicUpdateAnswers::label(const char* key) const {
  return labels_.value(QString::fromUtf8(key)).toString().toStdString();
}

platform::PanelControls PublicUpdateAnswers::controls() const {
  platform::PanelControls controls;
  controls.message = label("Update");
  controls.informativeText = versionLine_.toStdString();
  if (!model_.message().empty()) controls.informativeText += "\n" + model_.message();
  for (const auto& shown : publicUpdateButtons(model_.phase())) controls.buttons.push_back({label(shown.key), true});
  return controls;
}

Expected<bool, std::string> PublicUpdateAnswers::answer(const platform::AlertAnswer& answer) {
  if (!answer.fields.empty()) return Unexpected{"no field \"" + answer.fields.front().first + "\""};
  if (!answer.switches.empty()) return Unexpected{"no switch \"" + answer.switches.front().first + "\""};
  const auto buttons = publicUpdateButtons(model_.phase());
  std::vector<std::string> titles;
  for (const auto& shown : buttons) titles.push_back(label(shown.key));
  auto place = platform::findLabelled(titles, answer.button, "button");
  if (!place) return Unexpected{place.error()};
  switch (buttons[*place].button) {
    case PublicUpdateButton::install: model_.install(); return false;
    case PublicUpdateButton::checkAgain: model_.check(); return false;
    case PublicUpdateButton::close: break;
  }
  model_.cancel();
  // Closing ends the listing that is answering now: it goes once the answer is out.
  QMetaObject::invokeMethod(&model_, [dismiss = dismiss_] { if (dismiss) dismiss(); }, Qt::QueuedConnection);
  return true;
}

}  // namespace tw

#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

#include "base/expected.hpp"
#include "platform/mac/apps/alert.hpp"

namespace tw {

class PublicUpdateModel;

// The public update sheet as a person answers it from outside the program:
// its title, the version line and the model's message as text, and phase by
// phase the buttons the sheet shows ("Close" unless installing, then the
// default action where there is one). A press does what the click does.
class PublicUpdateAnswers final : public platform::AnswerablePanel {
 public:
  // `labels` and `versionLine` as the sheet shows them; `dismiss` closes it.
  PublicUpdateAnswers(PublicUpdateModel& model, QVariantMap labels, QString versionLine, std::function<void()> dismiss)
      : model_(model), labels_(std::move(labels)), versionLine_(std::move(versionLine)), dismiss_(std::move(dismiss)) {}

  platform::PanelControls controls() const override;
  // Closes the sheet only for "Close"; the close itself runs queued, after
  // the answer has been told.
  Expected<bool, std::string> answer(const platform::AlertAnswer& answer) override;

 private:
  std::string label(const char* key) const;

  PublicUpdateModel& model_;
  QVariantMap labels_;
  QString versionLine_;
  std::function<void()> dismiss_;
};

}  // namespace tw

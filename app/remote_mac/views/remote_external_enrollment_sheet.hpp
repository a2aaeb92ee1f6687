#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/apps/alert.hpp"

namespace tw {

namespace platform {
class PresentedPanel;
}  // namespace platform

class RemoteExternalEnrollmentPresentation;

// One capability row of the sheet: its name and the label it is shown by.
struct RemoteExternalEnrollmentChoice {
  std::string_view name;
  std::string_view label;
};

// The rows in display order.
const std::vector<RemoteExternalEnrollmentChoice>& remoteExternalEnrollmentChoices();

// A fixed text of the sheet: a key of the default table, whose value is the
// Korean text itself.
std::string remoteExternalEnrollmentText(const std::string& key);

// The sheet as the view and a person outside the program see it: its
// labels, what each step button allows, the two copy buttons and the
// listing through which `tarnwick-sim alert list|answer` reaches it. It
// owns the model for as long as the sheet is shown; closing the sheet
// cancels the attempt. Main thread only.
class RemoteExternalEnrollmentSheet final : public QObject, public platform::AnswerablePanel {
  Q_OBJECT
  Q_PROPERTY(QObject* enrollment READ enrollmentObject CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(QVariantList choices READ choices CONSTANT)
  Q_PROPERTY(bool canBegin READ canBegin NOTIFY changed)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)

 public:
  // `dismiss` closes the sheet.
  RemoteExternalEnrollmentSheet(std::unique_ptr<RemoteExternalEnrollmentPresentation> enrollment,
                                std::function<void()> dismiss, QObject* parent = nullptr);
  ~RemoteExternalEnrollmentSheet() override;

  RemoteExternalEnrollmentPresentation& enrollment() const { return *enrollment_; }
  QObject* enrollmentObject() const;
  QVariantMap texts() const;
  QVariantList choices() const;
  // "기기를 확인하고 연결 준비": not while working, with an empty card (spaces
  // count as text) or with no capability chosen.
  bool canBegin() const;
  // "요청 확인 및 승인…": not while working or with an empty request.
  bool canSubmit() const;

  // The copy buttons: the frame and one line feed, as plain text, on a
  // pasteboard emptied first.
  Q_INVOKABLE void copyChallenge();
  Q_INVOKABLE void copySealed();
  // "닫기" and Escape: the attempt ends, then the sheet closes.
  Q_INVOKABLE void close();

  // Lists the sheet for answers from outside, while it is shown.
  Expected<void, std::string> present();
  std::string presentedID() const;

  platform::PanelControls controls() const override;
  Expected<bool, std::string> answer(const platform::AlertAnswer& answer) override;

 Q_SIGNALS:
  void changed();

 private:
  void copy(const QString& frame);

  std::unique_ptr<RemoteExternalEnrollmentPresentation> enrollment_;
  std::function<void()> dismiss_;
  bool closed_ = false;
  std::unique_ptr<platform::PresentedPanel> presented_;
};

}  // namespace tw

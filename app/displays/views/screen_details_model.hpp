#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

#include "app/displays/views/screen_details.hpp"

namespace tw {

// What the details panel of one display shows, and its view state: the name
// field's text (`draftName`), the names as they were when the panel was made
// (`nameBase`) and the remembered display the user chose to link
// (`pairingCandidate`). Main thread only; the central model must outlive it.
class ScreenDetailsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap labels READ labels CONSTANT)
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(QString macName READ macName CONSTANT)
  Q_PROPERTY(QStringList facts READ facts CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY stateChanged)
  Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
  Q_PROPERTY(QString draftName READ draftName WRITE setDraftName NOTIFY draftNameChanged)
  Q_PROPERTY(bool fieldEnabled READ fieldEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool restoreEnabled READ restoreEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool linkShown READ linkShown NOTIFY stateChanged)
  Q_PROPERTY(bool linkEnabled READ linkEnabled NOTIFY stateChanged)
  Q_PROPERTY(QStringList candidateTitles READ candidateTitles NOTIFY stateChanged)
  Q_PROPERTY(bool confirming READ confirming WRITE setConfirming NOTIFY pairingCandidateChanged)
  Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY pairingCandidateChanged)

 public:
  ScreenDetailsModel(QuorvaneModel& model, Screen screen, ScreenDetails::Tasks tasks, QObject* parent = nullptr);
  ~ScreenDetailsModel() override;

  // The fixed words: "header", "restore", "link", "confirmTitle", "cancel", "confirm".
  QVariantMap labels() const;
  // "laptopcomputer" for a built-in panel's identifier, else "display".
  QString icon() const;
  QString macName() const;
  // The facts block: the size line when the diagonal is plausible, the pixel
  // line and the rank line; empty without hardware.
  QStringList facts() const;
  QString title() const;
  QString placeholder() const;
  QString draftName() const { return draftName_; }
  bool fieldEnabled() const;
  bool restoreEnabled() const;
  bool linkShown() const { return !candidates_.empty(); }
  bool linkEnabled() const;
  QStringList candidateTitles() const;
  bool confirming() const { return pairingCandidate_.has_value(); }
  QString confirmationMessage() const;

  const std::optional<Screen>& pairingCandidate() const { return pairingCandidate_; }
  const ScreenDetails::Names& nameBase() const { return nameBase_; }

  // Every change renames the display in the draft at once.
  void setDraftName(const QString& text);
  // Return in the field: saves against the base and closes the inspector.
  Q_INVOKABLE void submit();
  // "Restore Original Name".
  Q_INVOKABLE void restoreOriginalName();
  // A candidate of the link menu, by its place in `candidateTitles`.
  Q_INVOKABLE void chooseCandidate(int index);
  // A write of false (any dismissal) clears the candidate; true changes nothing.
  void setConfirming(bool shown);
  // "Link Displays": pairs the candidate with this display and dismisses.
  Q_INVOKABLE void linkDisplays();

  // The panel came into view, or went out of it: going out saves the names
  // against the base, once per time in view.
  void appeared();
  void disappeared();
  bool inView() const { return inView_; }

 Q_SIGNALS:
  void stateChanged();
  void draftNameChanged();
  void pairingCandidateChanged();

 private:
  void refresh();
  std::string defaultName() const;
  void saveNames(std::optional<ScreenDetails::Names> base);

  QuorvaneModel& model_;
  Screen screen_;
  ScreenDetails::Tasks tasks_;
  QString draftName_;
  ScreenDetails::Names nameBase_;
  std::optional<Screen> pairingCandidate_;
  std::vector<Screen> candidates_;
  bool inView_ = false;
};

}  // namespace tw

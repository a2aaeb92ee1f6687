#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

#include "app/displays/views/display_settings_view.hpp"

class QQuickItem;

namespace tw {

// The view state of one DisplaySettingsView item: the value it draws (the
// presentation and the callbacks) and the rename protocol, whether the name
// is being edited, the draft, the commit action captured when editing began
// and the rename field's keyboard focus. Every action of the view's QML
// comes here and becomes at most one callback. Main thread only.
class DisplaySettingsViewState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap presentation READ presentationValue NOTIFY presentationChanged)
  Q_PROPERTY(QVariantMap labels READ labels CONSTANT)
  Q_PROPERTY(QString renameLabel READ renameLabel NOTIFY presentationChanged)
  Q_PROPERTY(bool changesOpen READ changesOpen NOTIFY presentationChanged)
  Q_PROPERTY(QString roleSelection READ roleSelection NOTIFY presentationChanged)
  Q_PROPERTY(double formHeight READ formHeight NOTIFY presentationChanged)
  Q_PROPERTY(bool hasRotationControl READ hasRotationControl NOTIFY presentationChanged)
  Q_PROPERTY(bool editingName READ editingName NOTIFY editingNameChanged)
  Q_PROPERTY(QString draftName READ draftName WRITE setDraftName NOTIFY draftNameChanged)
  Q_PROPERTY(bool nameFocused READ nameFocused WRITE setNameFocused NOTIFY nameFocusedChanged)

 public:
  explicit DisplaySettingsViewState(DisplaySettingsView view, QObject* parent = nullptr);
  ~DisplaySettingsViewState() override;

  const DisplaySettingsView& view() const { return view_; }
  // A new value of the view: the presentation and callbacks are replaced;
  // a changed display name closes a field that is open but unfocused.
  void update(DisplaySettingsView view);
  // The text-size slider the state drives; it follows every update.
  void attachSlider(QQuickItem* slider);

  // The presentation as QML reads it: its fields by name, the lists as
  // lists of maps.
  QVariantMap presentationValue() const { return presentationValue_; }
  // The fixed words of the view.
  static QVariantMap labels();
  // "Rename %@" with the display's title, for accessibility.
  QString renameLabel() const;
  // Available, changes allowed, nothing loading and no preview to confirm.
  bool changesOpen() const;
  // The first selected role's id, or "".
  QString roleSelection() const;
  double formHeight() const { return view_.formHeight(); }
  bool hasRotationControl() const { return view_.rotationControl != nullptr; }

  bool editingName() const { return editingName_; }
  QString draftName() const { return QString::fromStdString(draftName_); }
  void setDraftName(const QString& text);
  bool nameFocused() const { return nameFocused_; }
  // The field gained or lost the keyboard focus; losing it while editing commits.
  void setNameFocused(bool focused);

  // The field was asked for the focus and could not take it (its window is
  // not the active one): it stays open, unfocused, and commits nothing.
  Q_INVOKABLE void focusUnavailable();
  // Opens the rename field with the shown title, unless the name cannot be edited.
  Q_INVOKABLE void beginNameEditing();
  // Closes the field and commits the trimmed draft through the captured action.
  Q_INVOKABLE void finishNameEditing();
  // Escape: closes the field without a callback.
  Q_INVOKABLE void cancelNameEditing();
  // "Restore Original Name": closes the field without commit, then resets.
  Q_INVOKABLE void restoreOriginalName();
  Q_INVOKABLE void pairIdentity(const QString& id);
  Q_INVOKABLE void selectDisplay(const QString& id);
  // A pick in the role picker; refused for a disabled role or picker.
  Q_INVOKABLE void chooseRole(const QString& id);
  Q_INVOKABLE void setIndividual(bool on);

 public Q_SLOTS:
  // The slider's signals, passed on.
  void sliderWritten(double stop);
  void sliderBegan();
  void sliderPresented(double position);
  void sliderCommitted();
  void sliderDiscreteCommitted();
  void sliderCancelled();

 Q_SIGNALS:
  void presentationChanged();
  void editingNameChanged();
  void draftNameChanged();
  void nameFocusedChanged();

 private:
  void setEditingName(bool editing);
  void writeNameFocused(bool focused);
  void showSlider();

  DisplaySettingsView view_;
  QVariantMap presentationValue_;
  bool editingName_ = false;
  std::string draftName_;
  std::function<void(const std::string&)> nameCommit_;
  bool nameFocused_ = false;
  QPointer<QQuickItem> slider_;
};

}  // namespace tw

#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tw {

// The editor's colours: the dynamic system colours its views name, resolved
// for one colour scheme, with the user's accent colour. Views receive it as
// their `editorPalette` property (QmlViewLoader::palette) and read every
// system colour from it; none of them spells one out.
class EditorPalette : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the view loader makes it")
  Q_PROPERTY(bool dark READ dark CONSTANT)
  Q_PROPERTY(QColor label MEMBER label_ CONSTANT)
  Q_PROPERTY(QColor secondaryLabel MEMBER secondaryLabel_ CONSTANT)
  Q_PROPERTY(QColor tertiaryLabel MEMBER tertiaryLabel_ CONSTANT)
  Q_PROPERTY(QColor quaternaryLabel MEMBER quaternaryLabel_ CONSTANT)
  Q_PROPERTY(QColor windowBackground MEMBER windowBackground_ CONSTANT)
  Q_PROPERTY(QColor controlBackground MEMBER controlBackground_ CONSTANT)
  Q_PROPERTY(QColor separator MEMBER separator_ CONSTANT)
  Q_PROPERTY(QColor control MEMBER control_ CONSTANT)
  Q_PROPERTY(QColor quaternarySystemFill MEMBER quaternarySystemFill_ CONSTANT)
  Q_PROPERTY(QColor secondarySystemFill MEMBER secondarySystemFill_ CONSTANT)
  Q_PROPERTY(QColor keyboardFocusIndicator MEMBER keyboardFocusIndicator_ CONSTANT)
  Q_PROPERTY(QColor red MEMBER red_ CONSTANT)
  Q_PROPERTY(QColor yellow MEMBER yellow_ CONSTANT)
  Q_PROPERTY(QColor green MEMBER green_ CONSTANT)
  Q_PROPERTY(QColor accent MEMBER accent_ CONSTANT)
  Q_PROPERTY(QColor blue MEMBER blue_ CONSTANT)

 public:
  // The colours of the dark or light scheme with `accent`; an accent that is
  // not a valid colour is the system blue.
  EditorPalette(bool dark, QColor accent, QObject* parent = nullptr);

  bool dark() const { return dark_; }
  QColor label() const { return label_; }
  QColor secondaryLabel() const { return secondaryLabel_; }
  QColor tertiaryLabel() const { return tertiaryLabel_; }
  QColor quaternaryLabel() const { return quaternaryLabel_; }
  QColor windowBackground() const { return windowBackground_; }
  QColor controlBackground() const { return controlBackground_; }
  QColor separator() const { return separator_; }
  QColor control() const { return control_; }
  QColor quaternarySystemFill() const { return quaternarySystemFill_; }
  QColor secondarySystemFill() const { return secondarySystemFill_; }
  QColor keyboardFocusIndicator() const { return keyboardFocusIndicator_; }
  QColor red() const { return red_; }
  QColor yellow() const { return yellow_; }
  QColor green() const { return green_; }
  QColor accent() const { return accent_; }
  // The system blue, whatever the accent.
  QColor blue() const { return blue_; }

 private:
  bool dark_;
  QColor label_, secondaryLabel_, tertiaryLabel_, quaternaryLabel_;
  QColor windowBackground_, controlBackground_, separator_, control_;
  QColor quaternarySystemFill_, secondarySystemFill_, keyboardFocusIndicator_;
  QColor red_, yellow_, green_, accent_, blue_;
};

}  // namespace tw

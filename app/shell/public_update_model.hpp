#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "bundle/text_tables.hpp"

namespace tw {

// The public-update model that the update sheet shows: the phase of a check
// for a newer public build, or of its installation, with a message. Until the
// self-update arrives this class is its face: a check stays in the checking
// phase and no failed installation is ever reported. `check` and
// `consumeFailure` are virtual so that the real model and tests can stand in.
// Main thread only.
class PublicUpdateModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QString message READ messageText NOTIFY phaseChanged)

 public:
  enum class Phase { checking, current, available, downloading, installing, failed };
  Q_ENUM(Phase)

  // Starts in the checking phase with the message "Checking for updates…".
  explicit PublicUpdateModel(const TextTables& tables = TextTables::main());

  Phase phase() const { return phase_; }
  const std::string& message() const { return message_; }

  // Starts a check of the release service for a newer public build.
  virtual void check();
  // Takes the result of the last installation; true when it failed, and the
  // model is then in the failed phase with its message.
  virtual bool consumeFailure() { return false; }

 Q_SIGNALS:
  // Published on every write of the phase, equal or not.
  void phaseChanged();

 protected:
  void publish(Phase phase, std::string message);

 private:
  QString messageText() const { return QString::fromStdString(message_); }

  Phase phase_ = Phase::checking;
  std::string message_;
  std::string checkingMessage_;
};

}  // namespace tw

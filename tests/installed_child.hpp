#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/sim_process.hpp"

namespace tw::testing {

// One run of an installed program, its standard input held by the
// test until it writes or closes it.
class InstalledChild {
 public:
  InstalledChild(const std::filesystem::path& program, const QStringList& args, const std::string& home,
        std::optional<QString> handshake = std::nullopt) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home));
    environment.remove("TWK_REMOTE_SETUP_HANDSHAKE");
    if (handshake) environment.insert("TWK_REMOTE_SETUP_HANDSHAKE", *handshake);
    process_.setProcessEnvironment(environment);
    process_.start(QString::fromStdString(program.string()), args);
    started_ = process_.waitForStarted(10'000);
  }
  ~InstalledChild() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  InstalledChild(const InstalledChild&) = delete;
  InstalledChild& operator=(const InstalledChild&) = delete;

  bool started() const { return started_; }
  void write(const QByteArray& bytes) {
    process_.write(bytes);
    process_.waitForBytesWritten(5'000);
  }
  void closeInput() { process_.closeWriteChannel(); }
  bool ended(int milliseconds) { return process_.waitForFinished(milliseconds); }

  // Its end, at most `milliseconds` away.
  ProgramRun result(int milliseconds = 30'000) {
    if (process_.state() != QProcess::NotRunning && !ended(milliseconds)) return {};
    return {process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1,
            process_.readAllStandardOutput().toStdString(), process_.readAllStandardError().toStdString()};
  }

 private:
  QProcess process_;
  bool started_ = false;
};

}  // namespace tw::testing

#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"

namespace tw::testing {

// The fixture application, driving one session from commands and reporting
// its events line by line.
class EnrolmentParent {
 public:
  EnrolmentParent(const std::filesystem::path& program, const std::filesystem::path& application, const std::filesystem::path& home, const std::filesystem::path& folder) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("TW_ENROLMENT_CHILD_FOLDER", QString::fromStdString(folder.string()));
    // Set here to show that the enrolment child never gets it.
    environment.insert(RemoteSetupProcess::handshakeVariable, "1");
    process_.setProcessEnvironment(environment);
    process_.start(QString::fromStdString(program.string()), {QString::fromStdString(application.string())});
    process_.waitForStarted();
  }
  ~EnrolmentParent() {
    if (process_.state() == QProcess::NotRunning) return;
    command("exit");
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10'000)) process_.kill();
    process_.waitForFinished();
  }

  void command(const std::string& line) {
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten();
  }

  // The next event, or none within the time limit.
  std::optional<nlohmann::json> event(int limitMs = 20'000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::realTimeLimit(limitMs));
    while (!process_.canReadLine()) {
      if (std::chrono::steady_clock::now() >= end || process_.state() == QProcess::NotRunning) return std::nullopt;
      process_.waitForReadyRead(100);
    }
    return nlohmann::json::parse(process_.readLine().toStdString(), nullptr, false);
  }
  std::string nextEvent(int limitMs = 20'000) {
    const auto next = event(limitMs);
    if (!next) return "none";
    if (next->value("event", "") == "failed") return "failed " + next->value("error", "");
    return next->value("event", "");
  }

  pid_t pid() const { return static_cast<pid_t>(process_.processId()); }

 private:
  QProcess process_;
};

}  // namespace tw::testing

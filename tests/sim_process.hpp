#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <string>

#include "platform/mac/services/tool.hpp"

namespace tw::testing {

struct ProgramRun {
  int exit = -1;
  std::string out;
  std::string err;
};

// Waits for the started `process` to end and gives what it did; one still
// running after `limit` is killed and gives the empty result.
inline ProgramRun finishProgram(QProcess& process, int limitMilliseconds = 30'000) {
  if (!process.waitForFinished(limitMilliseconds)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

// Runs the program at `program` to its end, as a process of the Mac whose
// home is `home`, with `input`, when given, written to its standard input,
// which is then closed; a program still running after `limit` is killed and
// gives the empty result.
inline ProgramRun runProgram(const std::filesystem::path& program, const QStringList& args, const std::string& home,
                             const std::string& input = {}, int limitMilliseconds = 30'000) {
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home));
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program.string()), args);
  if (!input.empty() && process.waitForStarted(10'000)) {
    process.write(QByteArray::fromStdString(input));
    process.closeWriteChannel();
  }
  return finishProgram(process, limitMilliseconds);
}

// The same for a program of the build (for example "tarnwick-sim" or
// "sim-bin/pmset").
inline ProgramRun runBuilt(const std::string& program, const QStringList& args, const std::string& home,
                           const std::string& input = {}) {
  return runProgram(std::filesystem::path(platform::buildDirectory()) / program, args, home, input);
}

// Runs one of the application's programs at `program` to its end, as a
// process of the Mac whose home is `home`, offscreen and drawing in software.
inline ProgramRun runApplicationProgram(const std::filesystem::path& program, const QStringList& args,
                                        const std::string& home) {
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("QT_QUICK_BACKEND", "software");
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program.string()), args);
  return finishProgram(process);
}

}  // namespace tw::testing

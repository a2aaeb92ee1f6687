#pragma once

#include <QString>
#include <filesystem>
#include <string>

#include "base/json_coding.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/sim_process.hpp"

namespace tw::testing {

// Waits until the running program that `statusMode` of `program` asks
// (--runtime-status, --settings-runtime-status) reports a model that is not
// busy. The program ignores a quit that finds its model busy, and one that
// has just launched runs its first refresh: on a loaded machine a quit sent
// at once finds it still running.
inline bool modelSettled(const std::filesystem::path& program, const QString& statusMode, const std::string& home,
                         int limitMs = 30'000) {
  return spinUntil(
      [&] {
        const auto status = runApplicationProgram(program, {statusMode}, home);
        const auto report = json::Json::parse(status.out, nullptr, /*allow_exceptions=*/false);
        return status.exit == 0 && report.is_object() && report.contains("model") &&
               report["model"].value("busy", true) == false;
      },
      limitMs);
}

}  // namespace tw::testing

#pragma once

#include <string>

#include "contracts/display_sleep_target.hpp"

namespace tw {

// What became of one Mac in a display sleep run.
struct DisplaySleepResult {
  struct Outcome {
    enum class Kind {
      requested,    // the Mac confirmed the step
      unsupported,  // it cannot serve the request, or refused "hello"
      cancelled,    // the run was closed or cancelled before or during its step
      skipped,      // it was ready, but another Mac failed its preparation
      failed,       // the step failed; `message` says why
    };
    Kind kind = Kind::requested;
    std::string message;  // only for `failed`

    static Outcome requested() { return {Kind::requested, {}}; }
    static Outcome unsupported() { return {Kind::unsupported, {}}; }
    static Outcome cancelled() { return {Kind::cancelled, {}}; }
    static Outcome skipped() { return {Kind::skipped, {}}; }
    static Outcome failed(std::string message) { return {Kind::failed, std::move(message)}; }

    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  DisplaySleepTarget target;
  Outcome outcome;

  bool isRequested() const { return outcome.kind == Outcome::Kind::requested; }

  friend bool operator==(const DisplaySleepResult&, const DisplaySleepResult&) = default;
};

}  // namespace tw

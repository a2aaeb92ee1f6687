#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/alert.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_channel.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_protocol.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/shared/remote_shared_authority.hpp"
#include "remote_modes/remote_mode_environment.hpp"

namespace tw {

// The background executable started by the settings window to enrol one
// outside controller: it holds this Mac's remote identity, so it is the one
// process that asks the person at the console, pins the controller, signs in
// to the relay service and seals the delegated credential. It speaks only
// through its channel to the window that started it and reports its outcome
// by its exit status and, on failure, one line on standard error. Every
// step re-checks the console, the stored configuration and its authority,
// the host credential and the parent; a parent that goes away ends the run
// within a tick of its watchdog, an open alert included.
struct RemoteExternalEnrollment {
  using Arguments = std::vector<std::string>;

  static constexpr std::string_view mode = RemoteExternalEnrollmentProtocol::mode;
  static constexpr std::string_view failurePrefix = "External enrollment failed: ";
  // The watchdog's fixed line: the run was cut short from outside it.
  static constexpr std::string_view cancelledLine = "External enrollment failed: cancelled\n";
  static constexpr std::chrono::milliseconds watchdogInterval{100};

  static constexpr std::string_view pairingTitle = "외부 MCP 기기를 연결하시겠습니까?";
  static constexpr std::string_view credentialTitle = "외부 MCP 자동화 접근을 허용하시겠습니까?";

  // False when the arguments claim no external automation mode, and then
  // nothing was done. Otherwise the mode runs and ends the process itself.
  static bool handle(const Arguments& arguments, const AppBundle& main);

  // What a run reaches outside itself: the child mode's own, and the shared
  // authority seen from it with agent mode's registration readers.
  struct Environment {
    Environment(RemoteModeEnvironment mode, RemoteSharedAuthority::Environment shared)
        : mode(std::move(mode)), shared(std::move(shared)) {}

    RemoteModeEnvironment mode;
    RemoteSharedAuthority::Environment shared;

    static Environment system(const RemoteModeEnvironment& mode);
  };

  // The run on an open channel, from the begin frame to the sealed frame;
  // its exit status, every end's clean-up done and its line written. The
  // watchdog ends the process itself.
  static QCoro::Task<int> run(std::unique_ptr<RemoteExternalEnrollmentChannel> channel, Environment environment);

  // The consent alert: `title` as its message, `message` as its informative
  // text, "취소" first (Return and Escape press it) and "허용", which only a
  // click chooses.
  static platform::Alert consentAlert(std::string title, std::string message);
  // The informative texts of the two alerts.
  static std::string pairingMessage(std::string_view hostFingerprint, std::string_view controllerFingerprint,
                                    const std::vector<std::string>& caps);
  static std::string credentialMessage(std::string_view controllerID,
                                       const RemoteExternalEnrollmentProtocol::Request& request);

  // "External enrollment failed: " and the failure's wire name, or
  // "indeterminate" for an error that is no remote failure, and a line feed.
  static std::string failureLine(const RemoteError& error);
};

}  // namespace tw

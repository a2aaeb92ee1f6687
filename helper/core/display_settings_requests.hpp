#pragma once

#include "helper/core/helper_failure.hpp"
#include "helper/native/display_settings_control_preview.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// The display-settings requests of the helper protocol: the listing, the
// timed preview's four steps and the question whether one is pending. The
// identities that name this Mac's screens come from here, above the native
// display code.
struct DisplaySettingsRequests {
  // This Mac's own, with its machine identity and saved device.
  static DisplaySettingsPreviewFacilities facilities();

  // "displaySettings": every display with its modes.
  static HelperOutcome settings(const DisplaySettingsPreviewFacilities& facilities);
  // "displaySettingsPreviewActive": "active" with the pending token and its
  // expiry, or only "inactive".
  static HelperOutcome previewActive(const DisplaySettingsPreviewFacilities& facilities);
  // "previewDisplaySettings" of this Mac's application: under a new token
  // when the request has none; no admission check.
  static HelperOutcome preview(const DisplaySettingsPreviewFacilities& facilities, const RPCRequest& request);
  // The same for a remote caller, committed at once and admitted by `admission`
  // before the change and again before the commit.
  static HelperOutcome remotePreview(const DisplaySettingsPreviewFacilities& facilities, const RPCRequest& request,
                                     const AdmissionHook& admission);
  // "confirmDisplaySettings", "cancelDisplaySettings", "finalizeDisplaySettings".
  static HelperOutcome confirm(const DisplaySettingsPreviewFacilities& facilities, const RPCRequest& request);
  static HelperOutcome cancel(const DisplaySettingsPreviewFacilities& facilities, const RPCRequest& request);
  static HelperOutcome finalize(const DisplaySettingsPreviewFacilities& facilities, const RPCRequest& request);

  // `--display-settings-watchdog TOKEN`.
  static void watchdog(const std::string& token);
};

}  // namespace tw

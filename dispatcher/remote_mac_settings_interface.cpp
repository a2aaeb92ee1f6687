#include "dispatcher/remote_mac_settings_interface.hpp"

#include "controller/model/quorvane_model.hpp"

namespace tw {

const RemoteMacSettingsInterface::Actions& RemoteMacSettingsInterface::actions() const {
  static const Actions all = {"displayNames", "setDisplayName", "layout",           "setLayout",
                              "textSize",     "setTextSize",    "setIndividualSize"};
  return all;
}

const RemoteMacSettingsInterface::Actions& RemoteMacSettingsInterface::writes() const {
  static const Actions all = {"setDisplayName", "setLayout", "setTextSize", "setIndividualSize"};
  return all;
}

bool RefusingRemoteMacSettings::local(QuorvaneModel&) const { return false; }

bool RefusingRemoteMacSettings::namesLocal(QuorvaneModel&) const { return false; }

bool RefusingRemoteMacSettings::available(QuorvaneModel&, const std::optional<std::string>&,
                                          const std::optional<std::string>&) const {
  return false;
}

Expected<void, RemoteError> RefusingRemoteMacSettings::requireShared(QuorvaneModel&, const RemoteExecutionContext&,
                                                                     const std::string&,
                                                                     const std::set<std::string>&) const {
  return Unexpected{RemoteError(RemoteFailure::forbidden)};
}

// An empty membership has no local owner, so it stands for no desk this Mac
// could act on alone: every admission answers unsupported.
RemoteSharedControlAdapter RefusingRemoteMacSettings::adapter(QuorvaneModel&) const {
  return RemoteSharedControlAdapter{[] { return RemoteSharedMembership{}; }};
}

QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> RefusingRemoteMacSettings::execute(
    RemoteCommand, QPointer<QuorvaneModel>, RemoteExecutionContext, std::optional<RemoteNativePermit>,
    std::filesystem::path, std::optional<std::string>, NativeWrite, ControlContext, platform::TaskContext) const {
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw

#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

struct DisplaySettingsPreviewFacilities;
struct HelperContext;
struct RPCResponse;
class RemoteNativeAuthority;

// `--remote-operation`: one native write for a remote controller or an agent,
// read as a `RemoteHelperOperation` from standard input. The caller must be a
// trusted parent, the operation is admitted before it runs and again right
// before the native change, and each operation carries the fields it needs.
// A failure travels as a remote failure code, never as a message: an error
// that is not such a code is "indeterminate" to the remote caller.
struct RemoteOperationMode {
  static constexpr size_t inputLimit = 98304;

  // Reads the operation from `input` (more than the limit is "limited") and
  // serves it.
  static RPCResponse run(int input, const HelperContext& context, const RemoteNativeAuthority& authority);

  // Serves the operation in `input`, which is within the limit.
  static RPCResponse serve(std::string_view input, const HelperContext& context,
                           const RemoteNativeAuthority& authority);
  // The same, with the display-settings preview working through `displaySettings`.
  static RPCResponse serve(std::string_view input, const HelperContext& context,
                           const RemoteNativeAuthority& authority,
                           const DisplaySettingsPreviewFacilities& displaySettings);
};

}  // namespace tw

#pragma once

#include <filesystem>
#include <string_view>

#include "bundle/app_bundle.hpp"
#include "platform/mac/security/keychain.hpp"
#include "remote/store/remote_keychain.hpp"

namespace tw {

// Where every process of the application finds this Mac's remote state: one
// private folder in the data directory and one keychain item. Both follow
// from the root application bundle alone, so the background agent, its child
// modes and the settings window name the same two places without any object
// existing first. Stateless; safe from any thread.
struct RemoteMacLocations {
  // The root bundle's information-dictionary key that names the keychain
  // access group; a value that is not text counts as missing.
  static constexpr std::string_view accessGroupKey = "RemoteKeychainAccessGroup";
  static constexpr std::string_view serviceSuffix = ".remote-host";
  static constexpr std::string_view ledgerFolder = "remote-operation-reservations";

  // "<data directory>/remote-host/<root bundle identifier>". Not created
  // here: each writer creates it when it needs it.
  static std::filesystem::path directory(const AppBundle& main = AppBundle::main());

  // The operation ledger of the host identity `identityID` inside the remote
  // folder `directory`: "remote-operation-reservations/<identityID>". The id
  // is one this Mac computed from its own keys, never text from outside.
  static std::filesystem::path ledgerDirectory(const std::filesystem::path& directory, std::string_view identityID);

  // A new store object of the remote configuration on every call: service
  // "<root bundle identifier>.remote-host", the root bundle's access group
  // (none when the root bundle cannot be read, has no usable identifier or
  // no text under the key), its lock files in `directory(main)`. Objects
  // made apart serialise through those lock files.
  static RemoteKeychain store(const AppBundle& main = AppBundle::main(),
                              platform::Keychain& keychain = platform::Keychain::system());
};

}  // namespace tw

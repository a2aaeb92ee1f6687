#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <span>

#include "base/hexadecimal.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/security/bundle_signing.hpp"
#include "platform/sim/security/code_signature_file.hpp"
#include "platform/sim/security/signing_keys.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

constexpr char kDefaultTeam[] = "K7W2P9X4QZ";

bool isBundleFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::lstat((path + "/Contents").c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// A path inside the bundle that names one of its regular files, given
// relative to the bundle and never leaving it.
bool isBareExecutable(const std::string& bundle, const std::string& relative) {
  const std::filesystem::path path(relative);
  if (relative.empty() || path.is_absolute() || path.lexically_normal().string() != relative) return false;
  for (const auto& part : path) {
    if (part == ".." || part == ".") return false;
  }
  struct stat st {};
  return ::lstat((bundle + "/" + relative).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> splitArchitectures(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool isArchitectureName(const std::string& name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Adds the anchor of a key made just now: trusted as a generic anchor that
// issues developer certificates to `team`.
Outcome trustNewAnchor(const SimHome& home, const std::string& name, const crypto::Ed25519PublicBytes& key,
                       const std::string& team, json::Json data, std::string summary) {
  const QByteArray raw(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
  json::Json anchor = {{"name", name},
                       {"publicKey", raw.toBase64().toStdString()},
                       {"appleGeneric", true},
                       {"developerID", true},
                       {"team", team}};
  return changeStateDocument(
      home, "trust", [] { return json::Json{{"anchors", json::Json::array()}}; },
      [&](json::Json& trust) {
        if (!trust.contains("anchors") || !trust["anchors"].is_array()) trust["anchors"] = json::Json::array();
        auto& anchors = trust["anchors"];
        anchors.erase(std::remove_if(anchors.begin(), anchors.end(),
                                     [&](const json::Json& a) { return a.is_object() && a.value("name", "") == name; }),
                      anchors.end());
        anchors.push_back(anchor);
        return std::string();
      },
      std::move(data), std::move(summary));
}

// "key-" and the first eight bytes of the public key in hexadecimal.
std::string fileKeyAnchorName(const crypto::Ed25519PublicBytes& publicKey) {
  return "key-" + Hexadecimal::encode(std::span<const uint8_t>(publicKey.data(), 8));
}

}  // namespace

Outcome bundleSign(const SimHome& home, const CommandArgs& args) {
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  if (args.positional.size() != 1) return Outcome::usage("bundle sign takes one bundle");
  const std::string bundle = std::filesystem::absolute(args.positional[0]).lexically_normal().string();
  if (!isBundleFolder(bundle)) return Outcome::refused(bundle + " is not a bundle (a folder with Contents/)");
  const auto identifier = args.value("--identifier");
  if (!identifier || identifier->empty()) return Outcome::usage("--identifier is required");
  const auto keyFile = args.value("--key-file");
  auto anchorName = args.value("--anchor");
  const auto untrusted = args.value("--untrusted-key");
  if (int(anchorName.has_value()) + int(untrusted.has_value()) + int(keyFile.has_value()) != 1) {
    return Outcome::usage("give one of --anchor, --untrusted-key and --key-file");
  }
  // A key given in a file is held as an anchor named after its public key,
  // so that signing with it again finds the Mac already trusting it.
  std::optional<crypto::Ed25519PrivateKey> givenKey;
  if (keyFile) {
    auto read = keyOfFile(*keyFile);
    if (!read) return Outcome::refused(read.error());
    anchorName = fileKeyAnchorName(read->publicRaw());
    givenKey = std::move(*read);
  }
  const std::string keyName = anchorName ? *anchorName : *untrusted;
  if (!isSigningName(keyName)) return Outcome::usage("a key name is 1 to 64 of A-Z a-z 0-9 . _ -");

  SigningRequest request{*identifier, args.value("--team").value_or(kDefaultTeam), args.value("--requirement"),
                         json::Json{{"dict", json::Json::object()}}, {}, {"arm64"}};
  if (auto file = args.value("--entitlements")) {
    auto bytes = readFileContents(*file);
    if (!bytes) return Outcome::refused(bytes.error());
    auto plist = decodePropertyList(*bytes);
    if (!plist || !plist->is_object()) return Outcome::refused(*file + " is not a property-list dictionary");
    request.entitlements = typedValue(*plist);
  }
  // REL, or REL=IDENTIFIER for an executable with an identifier of its own.
  for (const auto& nested : args.all("--nested")) {
    const size_t equals = nested.rfind('=');
    const std::string path = equals == std::string::npos ? nested : nested.substr(0, equals);
    const std::string identifier = equals == std::string::npos ? request.identifier : nested.substr(equals + 1);
    if (!isBareExecutable(bundle, path)) return Outcome::refused(path + " is no file inside the bundle");
    if (identifier.empty()) return Outcome::usage("--nested " + nested + " names no identifier");
    request.nested.emplace_back(path, identifier);
  }
  if (auto architectures = args.value("--arch")) {
    request.architectures = splitArchitectures(*architectures);
    if (!std::all_of(request.architectures.begin(), request.architectures.end(), isArchitectureName)) {
      return Outcome::usage("--arch takes names such as arm64,x86_64");
    }
  }

  auto key = givenKey ? adoptSigningKey(home, keyName, std::move(*givenKey))
                     : signingKey(home, keyName, anchorName ? KeyKind::anchor : KeyKind::untrusted);
  if (!key) return Outcome::refused(key.error());
  if (auto signedBundle = signBundle(bundle, request, key->key); !signedBundle) {
    return Outcome::refused(signedBundle.error());
  }
  json::Json data = {{"bundle", bundle}, {"identifier", request.identifier}, {"team", request.team}};
  data[anchorName ? "anchor" : "untrustedKey"] = keyName;
  std::string summary = "signed " + bundle + " as " + request.identifier;
  if (anchorName && key->made) {
    return trustNewAnchor(home, keyName, key->key.publicRaw(), request.team, std::move(data), std::move(summary));
  }
  return Outcome::done(std::move(data), std::move(summary));
}

namespace {

// The file that `bundle tamper` changes: the one named, or else the
// bundle's main executable, or else its first file.
std::optional<std::string> tamperTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return path;
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error) &&
        it->path().string() != path + "/" + std::string(kSignatureFile)) {
      files.push_back(it->path().string());
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    if (file.starts_with(path + "/Contents/MacOS/")) return file;
  }
  if (files.empty()) return std::nullopt;
  return files.front();
}

}  // namespace

Outcome bundleTamper(const SimHome&, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("bundle tamper takes one bundle or file");
  const std::string path = std::filesystem::absolute(args.positional[0]).lexically_normal().string();
  const auto target = tamperTarget(path);
  if (!target) return Outcome::refused("no file to change at " + path);
  UniqueFd fd(::open(target->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Outcome::refused(errnoMessage("open", *target, errno));
  static constexpr char kMark[] = "\ntampered\n";
  if (::write(fd.get(), kMark, sizeof(kMark) - 1) != static_cast<ssize_t>(sizeof(kMark) - 1)) {
    return Outcome::refused(errnoMessage("write", *target, errno));
  }
  return Outcome::done({{"changed", *target}}, "changed " + *target);
}

// Staples a ticket to a validly signed bundle: `stapled` becomes true and
// the bundle is signed again with the anchor key of this Mac that made its
// signature. Code whose files no longer match is not notarized, and a
// signature by a key the Mac does not hold as an anchor's cannot be renewed.
Outcome bundleNotarize(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("bundle notarize takes one bundle");
  const std::string bundle = std::filesystem::absolute(args.positional[0]).lexically_normal().string();
  auto document = readSignatureDocument(bundle);
  if (!document) return Outcome::refused(document.error());
  if (!*document) return Outcome::refused(bundle + " is not signed");
  auto digest = bundleDigest(bundle);
  if (!digest || *digest != (**document)["digest"].get<std::string>()) {
    return Outcome::refused("the files of " + bundle + " do not match its signature");
  }
  for (const auto& key : anchorKeys(home)) {
    const auto raw = key.publicRaw();
    if (!signatureVerifies(**document, {raw.begin(), raw.end()})) continue;
    json::Json stapled = **document;
    stapled["stapled"] = true;
    if (auto sealed = sealSignature(bundle, std::move(stapled), key); !sealed) return Outcome::refused(sealed.error());
    return Outcome::done({{"bundle", bundle}, {"stapled", true}}, "notarized " + bundle);
  }
  return Outcome::refused("no signing key of this Mac made the signature of " + bundle);
}

// trust <name> remove | apple-generic on|off | developer-id on|off: changes
// what the Mac trusts an anchor for.
Outcome bundleTrust(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() < 2 || !isSigningName(words[0])) return Outcome::usage("trust <anchor> <change>");
  const std::string name = words[0];
  std::string member;
  bool value = false;
  if (words.size() == 2 && words[1] == "remove") {
    member.clear();
  } else if (words.size() == 3 && (words[1] == "apple-generic" || words[1] == "developer-id") &&
             (words[2] == "on" || words[2] == "off")) {
    member = words[1] == "apple-generic" ? "appleGeneric" : "developerID";
    value = words[2] == "on";
  } else {
    return Outcome::usage("trust <anchor> remove | apple-generic on|off | developer-id on|off");
  }
  return changeStateDocument(
      home, "trust", [] { return json::Json{{"anchors", json::Json::array()}}; },
      [&](json::Json& trust) -> std::string {
        if (!trust.contains("anchors") || !trust["anchors"].is_array()) return "no anchor " + name;
        auto& anchors = trust["anchors"];
        const auto found = std::find_if(anchors.begin(), anchors.end(), [&](const json::Json& a) {
          return a.is_object() && a.value("name", "") == name;
        });
        if (found == anchors.end()) return "no anchor " + name;
        if (member.empty()) {
          anchors.erase(found);
        } else {
          (*found)[member] = value;
        }
        return {};
      },
      {{"anchor", name}}, "anchor " + name + ": " + words[1] + (words.size() == 3 ? " " + words[2] : ""));
}

}  // namespace tw::platform::sim

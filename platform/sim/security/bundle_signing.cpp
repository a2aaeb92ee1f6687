#include "platform/sim/security/bundle_signing.hpp"

#include <sys/stat.h>

#include <QByteArray>
#include <cerrno>

#include "base/byte_span.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/sim/security/code_signature_file.hpp"

namespace tw::platform::sim {

namespace {

std::string base64OfBytes(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

json::Json codeMembers(const SigningRequest& request, const std::string& identifier,
                       const std::optional<std::string>& requirement, const std::string& leaf) {
  json::Json members = json::Json::object();
  members["identifier"] = identifier;
  members["team"] = request.team;
  members["leafCertificate"] = base64OfBytes(leaf);
  members["designatedRequirement"] = requirement.value_or(defaultDesignatedRequirement(identifier, request.team));
  members["entitlements"] = request.entitlements;
  members["architectures"] = request.architectures;
  members["stapled"] = false;
  return members;
}

}  // namespace

std::string leafCertificateFor(const crypto::Ed25519PublicBytes& publicKey, const std::string& team) {
  const std::string_view key(reinterpret_cast<const char*>(publicKey.data()), publicKey.size());
  return "tarnwick-sim signing certificate\nteam: " + team + "\nkey: " + base64OfBytes(key) + "\n";
}

Expected<void> signBundle(const std::string& bundle, const SigningRequest& request,
                          const crypto::Ed25519PrivateKey& key) {
  const std::string leaf = leafCertificateFor(key.publicRaw(), request.team);
  json::Json document = codeMembers(request, request.identifier, request.requirement, leaf);
  json::Json nested = json::Json::object();
  for (const auto& [path, identifier] : request.nested) nested[path] = codeMembers(request, identifier, {}, leaf);
  document["nested"] = std::move(nested);
  return sealSignature(bundle, std::move(document), key);
}

Expected<void> sealSignature(const std::string& bundle, json::Json document, const crypto::Ed25519PrivateKey& key) {
  // The folder exists before the digest is taken, so that it is one of the
  // files the digest covers at every later check.
  const std::string folder = bundle + "/Contents/_CodeSignature";
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return Unexpected{errnoMessage("mkdir", folder, errno)};
  auto digest = bundleDigest(bundle);
  if (!digest) return Unexpected{digest.error()};
  document["digest"] = *digest;
  document.erase("signature");
  auto signature = key.sign(byteSpan(signedText(document)));
  if (!signature) return Unexpected{signature.error().message};
  document["signature"] =
      base64OfBytes(std::string_view(reinterpret_cast<const char*>(signature->data()), signature->size()));
  return writeFileAtomically(bundle + "/" + std::string(kSignatureFile), canonicalJsonText(document) + "\n", 0644);
}

}  // namespace tw::platform::sim

#include "remote/protocol/remote_envelope.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/byte_span.hpp"
#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/aes_gcm.hpp"
#include "platform/runtime/crypto/ecdsa.hpp"
#include "platform/runtime/crypto/hkdf.hpp"
#include "platform/runtime/crypto/key_agreement.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {
namespace {

using platform::crypto::SecretBytes;

constexpr std::string_view kLabel = "TWK-REMOTE/1";
constexpr size_t kIdBytes = 32;
constexpr size_t kEpochBytes = 16;
constexpr size_t kNonceBytes = 12;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kShortestData = 16;      // an empty payload's tag
constexpr size_t kLongestData = 65'552;   // 65,536 bytes of ciphertext and the tag

RemoteError decodingFailure(std::string_view key, const char* expected) {
  return RemoteError::Decoding{std::string(key) + ": " + expected};
}

Expected<std::string, RemoteError> textMember(const RemoteJSON::Object& members, std::string_view key) {
  const auto& value = members.find(key)->second;
  if (!value.is_string()) return Unexpected{decodingFailure(key, "expected a string")};
  return value.get<std::string>();
}

// A JSON number with an integral value in signed 64 bits, however it is
// spelled: 1, 1.0 and 1e0 alike.
Expected<int64_t, RemoteError> integralMember(const RemoteJSON::Object& members, std::string_view key) {
  const auto& value = members.find(key)->second;
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bounds of int64 are not exactly representable: a half-open range.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  return Unexpected{decodingFailure(key, "expected an integral number")};
}

bool decodes(std::string_view text, size_t count) { return bool(RemoteBytes::decode(text, count)); }

// The header's thirteen lines, followed by `iv` and `data` for the bytes the
// signature covers: one transcript either way.
Expected<std::string, RemoteError> frameTranscript(const RemoteEnvelope& e, bool withPayload) {
  const std::string time = std::to_string(e.ts);
  const std::string lifetime = std::to_string(e.ttl);
  const std::array<std::string_view, 15> lines{kLabel, "frame", e.kind,       e.host,    e.from,
                                               e.to,   e.srcEpoch, e.dstEpoch, e.id,      e.ref,
                                               rawValue(e.cap), time, lifetime, e.iv, e.data};
  return RemoteBytes::transcript(std::span(lines).first(withPayload ? 15 : 13));
}

// The bytes the signature covers, as signedBytes() gives them, in pieces: the
// header, then the `iv` and `data` lines, without joining some 80 KB of data
// into one string. For an envelope whose `iv` and `data` are base64url text,
// which holds no line break to refuse.
std::array<std::span<const uint8_t>, 5> signedPieces(const RemoteEnvelope& e, const std::string& header) {
  static constexpr uint8_t kLineEnd[] = {'\n'};
  return {byteSpan(header), byteSpan(e.iv), kLineEnd, byteSpan(e.data), kLineEnd};
}

// validate(now) up to the data's own form: the version, kind, ids, time,
// lifetime and the form of every other byte field.
Expected<void, RemoteError> validatedFrame(const RemoteEnvelope& e, int64_t now) {
  // 1-7: the version, kind, ids, time and lifetime.
  const bool current = e.v == 1 &&
                       (e.kind == "request" || e.kind == "result" || e.kind == "error" || e.kind == "receipt") &&
                       RemoteBytes::uuid(e.id) && (e.ref == "-" || RemoteBytes::uuid(e.ref)) && e.ts >= 0 &&
                       e.ts <= RemoteEnvelope::latestTimestamp && e.ttl >= 1 &&
                       e.ttl <= RemoteEnvelope::longestLifetime &&
                       // From five seconds before the send time up to, not including, the end of the lifetime.
                       now >= e.ts - 5 && now < e.ts + e.ttl;
  if (!current) return Unexpected{RemoteError(RemoteFailure::expired)};
  // 8-12: the form of every byte field but the data.
  const bool wellFormed = decodes(e.host, kIdBytes) && decodes(e.from, kIdBytes) && decodes(e.to, kIdBytes) &&
                          decodes(e.srcEpoch, kEpochBytes) && decodes(e.dstEpoch, kEpochBytes) &&
                          decodes(e.iv, kNonceBytes) && decodes(e.sig, kSignatureBytes);
  if (!wellFormed) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  return {};
}

// 13: the size of what it carries.
bool carriesAllowedSize(size_t cipherBytes) { return cipherBytes >= kShortestData && cipherBytes <= kLongestData; }

// validate(now), giving the decoded `data` that its last steps decode anyway.
Expected<std::vector<uint8_t>, RemoteError> validatedData(const RemoteEnvelope& e, int64_t now) {
  if (auto frame = validatedFrame(e, now); !frame) return Unexpected{frame.error()};
  auto cipher = RemoteBytes::decode(e.data);
  if (!cipher) return Unexpected{cipher.error()};
  if (!carriesAllowedSize(cipher->size())) return Unexpected{RemoteError(RemoteFailure::limited)};
  return cipher;
}

// The message key of one envelope: HKDF-SHA256 of the shared secret with the
// envelope's id as salt and its header as info.
Expected<SecretBytes, RemoteError> messageKey(const RemoteIdentity& identity, const platform::crypto::P256PublicKey& box,
                                              std::string_view id, std::string_view header) {
  auto shared = platform::crypto::p256SharedSecret(identity.agreement(), box);
  if (!shared) return Unexpected{RemoteError(shared.error())};
  auto key = platform::crypto::hkdfSha256(shared->bytes(), byteSpan(id), byteSpan(header), 32);
  if (!key) return Unexpected{RemoteError(key.error())};
  return std::move(*key);
}

}  // namespace

const std::array<std::string_view, 15> RemoteEnvelope::keys{"v",        "kind",     "host", "from", "to",
                                                            "srcEpoch", "dstEpoch", "id",   "ref",  "cap",
                                                            "ts",       "ttl",      "iv",   "data", "sig"};

Expected<RemoteEnvelope, RemoteError> RemoteEnvelope::decode(std::string_view document) {
  auto members = RemoteJSON::object(document, keys, maximumBytes);
  if (!members) return Unexpected{members.error()};
  RemoteEnvelope envelope;
  for (auto [field, key] : {std::pair{&envelope.v, "v"}, std::pair{&envelope.ts, "ts"}, std::pair{&envelope.ttl, "ttl"}}) {
    auto number = integralMember(*members, key);
    if (!number) return Unexpected{number.error()};
    *field = *number;
  }
  for (auto [field, key] : {std::pair{&envelope.kind, "kind"}, std::pair{&envelope.host, "host"},
                            std::pair{&envelope.from, "from"}, std::pair{&envelope.to, "to"},
                            std::pair{&envelope.srcEpoch, "srcEpoch"}, std::pair{&envelope.dstEpoch, "dstEpoch"},
                            std::pair{&envelope.id, "id"}, std::pair{&envelope.ref, "ref"},
                            std::pair{&envelope.iv, "iv"}, std::pair{&envelope.data, "data"},
                            std::pair{&envelope.sig, "sig"}}) {
    auto text = textMember(*members, key);
    if (!text) return Unexpected{text.error()};
    *field = std::move(*text);
  }
  auto cap = textMember(*members, "cap");
  if (!cap) return Unexpected{cap.error()};
  const auto capability = remoteCapabilityFromRawValue(*cap);
  if (!capability) return Unexpected{decodingFailure("cap", "not a capability")};
  envelope.cap = *capability;
  return envelope;
}

json::Json RemoteEnvelope::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "v", v);
  json::put(j, "kind", kind);
  json::put(j, "host", host);
  json::put(j, "from", from);
  json::put(j, "to", to);
  json::put(j, "srcEpoch", srcEpoch);
  json::put(j, "dstEpoch", dstEpoch);
  json::put(j, "id", id);
  json::put(j, "ref", ref);
  json::put(j, "cap", cap);
  json::put(j, "ts", ts);
  json::put(j, "ttl", ttl);
  json::put(j, "iv", iv);
  json::put(j, "data", data);
  json::put(j, "sig", sig);
  return j;
}

Expected<std::string, RemoteError> RemoteEnvelope::header() const { return frameTranscript(*this, false); }

Expected<std::string, RemoteError> RemoteEnvelope::signedBytes() const { return frameTranscript(*this, true); }

Expected<void, RemoteError> RemoteEnvelope::validate(int64_t now) const {
  if (auto cipher = validatedData(*this, now); !cipher) return Unexpected{cipher.error()};
  return {};
}

Expected<std::vector<uint8_t>, RemoteError> RemoteEnvelope::open(const RemoteIdentity& identity, const RemotePin& pin,
                                                                 int64_t now) const {
  // Every check that costs no public-key work comes first.
  const auto cipher = validatedData(*this, now);
  if (!cipher) return Unexpected{cipher.error()};
  auto peer = pin.keys();
  if (!peer) return Unexpected{peer.error()};
  if (from != pin.id() || to != identity.id() || !pin.caps.contains(cap)) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }

  // The signature, before any key agreement. The header is the first of the
  // signed lines and also the key's context and the cipher's additional data;
  // `iv` and `data` have decoded above, so they break no line.
  const auto signature = RemoteBytes::decode(sig, kSignatureBytes);
  auto head = header();
  if (!signature || !head) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  platform::crypto::EcdsaSignature raw{};
  std::copy(signature->begin(), signature->end(), raw.begin());
  const auto covered = signedPieces(*this, *head);
  const auto verified = platform::crypto::ecdsaVerify(peer->sign, covered, raw);
  if (!verified) return Unexpected{RemoteError(verified.error())};
  if (!*verified) return Unexpected{RemoteError(RemoteFailure::forbidden)};

  // Then the message key and the cipher, whose tag decides.
  auto key = messageKey(identity, peer->box, id, *head);
  if (!key) return Unexpected{key.error()};
  const auto nonce = RemoteBytes::decode(iv, kNonceBytes);
  if (!nonce) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  auto plaintext = platform::crypto::aesGcmOpen(*key, *nonce, *cipher, byteSpan(*head));
  if (!plaintext) return Unexpected{RemoteError(plaintext.error())};
  return std::move(*plaintext);
}

Expected<RemoteEnvelope, RemoteError> RemoteEnvelope::seal(std::span<const uint8_t> payload, const Sealing& sealing) {
  if (payload.size() > maximumPayload) return Unexpected{RemoteError(RemoteFailure::limited)};
  auto peer = sealing.to.keys();
  if (!peer) return Unexpected{peer.error()};

  RemoteEnvelope envelope;
  envelope.v = 1;
  envelope.kind = sealing.kind;
  envelope.host = sealing.host;
  envelope.from = sealing.identity.id();
  envelope.to = sealing.to.id();
  envelope.srcEpoch = sealing.sourceEpoch;
  envelope.dstEpoch = sealing.destinationEpoch;
  envelope.id = sealing.id;
  envelope.ref = sealing.ref;
  envelope.cap = sealing.cap;
  envelope.ts = sealing.now;
  envelope.ttl = sealing.ttl;

  auto head = envelope.header();
  if (!head) return Unexpected{head.error()};
  auto key = messageKey(sealing.identity, peer->box, envelope.id, *head);
  if (!key) return Unexpected{key.error()};
  auto sealed = platform::crypto::aesGcmSeal(*key, payload, byteSpan(*head));
  if (!sealed) return Unexpected{RemoteError(sealed.error())};
  envelope.iv = RemoteBytes::encode(sealed->nonce);
  envelope.data = RemoteBytes::encode(sealed->ciphertextAndTag);
  const size_t cipherBytes = sealed->ciphertextAndTag.size();

  // `iv` and `data` are this function's own base64url.
  const auto covered = signedPieces(envelope, *head);
  auto signature = platform::crypto::ecdsaSign(sealing.identity.signing(), covered);
  if (!signature) return Unexpected{RemoteError(signature.error())};
  envelope.sig = RemoteBytes::encode(*signature);

  // A caller's bad id, ref, kind or lifetime shows here; no envelope leaves.
  // The data is this function's own encoding of `sealed`, so its size is
  // checked without decoding it again.
  if (auto valid = validatedFrame(envelope, sealing.now); !valid) return Unexpected{valid.error()};
  if (!carriesAllowedSize(cipherBytes)) return Unexpected{RemoteError(RemoteFailure::limited)};
  return envelope;
}

Expected<std::string, RemoteError> RemoteEnvelope::resultID(std::string_view request, std::string_view secret) {
  if (!RemoteBytes::uuid(request) || !RemoteBytes::uuid(secret)) {
    return Unexpected{RemoteError(RemoteFailure::protocolError)};
  }
  auto lines = RemoteBytes::transcript({kLabel, "receipt", request, secret});
  if (!lines) return Unexpected{lines.error()};
  const auto digest = platform::crypto::sha256(*lines);
  std::array<uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return version4UuidText(bytes, UuidCase::lower);
}

}  // namespace tw

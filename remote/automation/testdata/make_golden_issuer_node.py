#!/usr/bin/env python3
"""Makes golden_issuer_node.json: one issuer-node request line and one sealed
reply, formed by an implementation independent of ours from the
conversation's definitions alone.

The controller signs with the private scalar 7; the client's recipient key
is the scalar 9; the host's identity signs with 5 and agrees keys with 6.
The transcript is written by Python's own JSON writer (compact, "/" as
itself), the signature, key agreement, HKDF-SHA256 and AES-256-GCM by the
`cryptography` package. Run once; the tests read the output at its fixed
`now`. CI does not run this script.
"""
import base64
import hashlib
import json

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def key(scalar: int) -> ec.EllipticCurvePrivateKey:
    return ec.derive_private_key(scalar, ec.SECP256R1())


def x963(private: ec.EllipticCurvePrivateKey) -> bytes:
    return private.public_key().public_bytes(serialization.Encoding.X962,
                                             serialization.PublicFormat.UncompressedPoint)


def compact(value) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


controller, recipient = key(7), key(9)
host_signing, host_agreement = key(5), key(6)
device_id = b64url(hashlib.sha256(x963(controller)).digest())
host_id = b64url(hashlib.sha256(x963(host_signing)).digest())

now = 1_700_000_000
origin = "https://relay.example"
caps = ["display.read", "status.read"]
expires_at = now + 600
client_nonce = b64url(bytes([0x11]) * 32)
issuer_nonce = b64url(bytes([0x22]) * 32)
recipient_key = b64url(x963(recipient))

transcript = compact(["TWK-ISSUER-NODE/1", "request", origin, host_id, device_id, caps, expires_at,
                      client_nonce, issuer_nonce, recipient_key])
der = controller.sign(transcript, ec.ECDSA(hashes.SHA256()))
r, s = decode_dss_signature(der)
signature = r.to_bytes(32, "big") + s.to_bytes(32, "big")

# Members in an order of the client's own, which the transcript does not follow.
request = {
    "sig": b64url(signature),
    "v": 1,
    "recipientPublicKey": recipient_key,
    "phase": "request",
    "expiresAt": expires_at,
    "caps": caps,
    "issuerNonce": issuer_nonce,
    "clientNonce": client_nonce,
    "deviceId": device_id,
    "hostId": host_id,
    "origin": origin,
}

plaintext = compact({"credential": "a1." + b64url(bytes([0x33]) * 32), "expiresAt": expires_at})
shared = host_agreement.exchange(ec.ECDH(), recipient.public_key())
sealing_key = HKDF(algorithm=hashes.SHA256(), length=32, salt=hashlib.sha256(transcript).digest(),
                   info=b"TWK-ISSUER-NODE/1/seal").derive(shared)
nonce = bytes([0x44]) * 12
box = AESGCM(sealing_key).encrypt(nonce, plaintext, transcript)
sealed = {
    "v": 1,
    "phase": "sealed",
    "requestHash": b64url(hashlib.sha256(transcript).digest()),
    "iv": b64url(nonce),
    "ciphertext": b64url(box[:-16]),
    "tag": b64url(box[-16:]),
}

golden = {
    "now": now,
    "origin": origin,
    "hostId": host_id,
    "controllerSignKey": b64url(x963(controller)),
    "hostAgreementScalar": b64url((6).to_bytes(32, "big")),
    "recipientScalar": b64url((9).to_bytes(32, "big")),
    "clientNonce": client_nonce,
    "issuerNonce": issuer_nonce,
    "requestLine": compact(request).decode(),
    "transcript": transcript.decode(),
    "plaintext": plaintext.decode(),
    "sealedLine": compact(sealed).decode(),
}
with open("golden_issuer_node.json", "w") as out:
    json.dump(golden, out, indent=2)
    out.write("\n")

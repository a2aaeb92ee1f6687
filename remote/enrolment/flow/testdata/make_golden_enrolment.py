#!/usr/bin/env python3
"""Makes golden_enrolment.json: one external enrolment exchange formed by an
implementation independent of ours, from the protocol's definitions alone.

The host is the identity of the private scalars 5 (signing) and 6 (key
agreement), the controller that of 7 and 8, and the controller's recipient key
has the scalar 9. Both nonces are 32 zero bytes and the seal's nonce 12 zero
bytes, at the fixed `now`. The challenge and request transcripts, the hashes,
the fingerprints, the two signed frames, the key agreement, HKDF-SHA256 and
AES-256-GCM are formed here with Python's `cryptography` package. ECDSA
signatures are randomised: the tests verify them rather than compare them.
Run once; CI does not run this script.
"""
import base64
import hashlib
import json
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

DOMAIN = "TWK-REMOTE-EXTERNAL-ENROLL/1"
ORIGIN = "https://relay.example"
NOW = 1_700_000_000


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def key(scalar: int) -> ec.EllipticCurvePrivateKey:
    return ec.derive_private_key(scalar, ec.SECP256R1())


def x963(private: ec.EllipticCurvePrivateKey) -> bytes:
    return private.public_key().public_bytes(serialization.Encoding.X962,
                                             serialization.PublicFormat.UncompressedPoint)


def compact(value) -> str:
    # Compact, keys sorted at every depth, "/" as it is.
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def sha256_text(data: bytes) -> str:
    return b64url(hashlib.sha256(data).digest())


def sign(private: ec.EllipticCurvePrivateKey, data: bytes) -> str:
    r, s = decode_dss_signature(private.sign(data, ec.ECDSA(hashes.SHA256())))
    return b64url(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


def peer(signing, agreement):
    return {"id": sha256_text(x963(signing)), "signKey": b64url(x963(signing)), "boxKey": b64url(x963(agreement))}


def fingerprint(signing, agreement) -> str:
    return sha256_text(x963(signing) + x963(agreement))


host_signing, host_agreement = key(5), key(6)
controller_signing, controller_agreement = key(7), key(8)
recipient = key(9)
host, controller = peer(host_signing, host_agreement), peer(controller_signing, controller_agreement)

host_nonce = b64url(bytes(32))
challenge_exp = NOW + 300
challenge_transcript = compact([DOMAIN, "challenge", ORIGIN, host["id"], host["signKey"], host["boxKey"],
                                controller["id"], controller["signKey"], controller["boxKey"], host_nonce,
                                challenge_exp]).encode()
challenge_hash = sha256_text(challenge_transcript)
challenge = {"v": 1, "phase": "challenge", "origin": ORIGIN, "host": host, "controller": controller,
             "hostNonce": host_nonce, "challengeExp": challenge_exp,
             "sig": sign(host_signing, challenge_transcript)}

client_nonce = b64url(bytes(32))
recipient_pub = b64url(x963(recipient))
caps, tools, actions = ["display.read"], ["twk_displays"], ["displays"]
delegate_exp = NOW + 900
request_transcript = compact([DOMAIN, "request", challenge_hash, client_nonce, recipient_pub, caps, tools, actions,
                              delegate_exp]).encode()
request_hash = sha256_text(request_transcript)
request = {"v": 1, "phase": "request", "challengeHash": challenge_hash, "clientNonce": client_nonce,
           "recipientPub": recipient_pub, "caps": caps, "tools": tools, "actions": actions,
           "delegateExp": delegate_exp, "sig": sign(controller_signing, request_transcript)}

response = compact({"credential": "a1." + b64url(bytes(range(32))), "expiresAt": delegate_exp}).encode()
shared = host_agreement.exchange(ec.ECDH(), recipient.public_key())
seal_key = HKDF(algorithm=hashes.SHA256(), length=32, salt=hashlib.sha256(request_transcript).digest(),
                info=(DOMAIN + "/seal").encode()).derive(shared)
iv = bytes(12)
boxed = AESGCM(seal_key).encrypt(iv, response, request_transcript)
sealed = {"v": 1, "phase": "sealed", "requestHash": request_hash, "iv": b64url(iv),
          "ciphertext": b64url(boxed[:-16]), "tag": b64url(boxed[-16:])}

golden = {
    "now": NOW,
    "origin": ORIGIN,
    "challengeTranscript": challenge_transcript.decode(),
    "challengeHash": challenge_hash,
    "challenge": compact(challenge),
    "hostFingerprint": fingerprint(host_signing, host_agreement),
    "controllerFingerprint": fingerprint(controller_signing, controller_agreement),
    "requestTranscript": request_transcript.decode(),
    "requestHash": request_hash,
    "request": compact(request),
    "delegateResponse": response.decode(),
    "sealed": compact(sealed),
}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden_enrolment.json"), "w") as out:
    json.dump(golden, out, indent=2)
    out.write("\n")

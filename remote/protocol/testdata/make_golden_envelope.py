#!/usr/bin/env python3
"""Makes golden_envelope.json: one request envelope sealed by an
implementation independent of ours, from the protocol's definitions alone.

The sender is the identity of the private scalars 7 (signing) and 8 (key
agreement); the recipient, and the host, is the identity of 5 and 6. The
transcript, the key agreement, HKDF-SHA256 and AES-256-GCM are formed here
with Python's `cryptography` package. Run once; the tests read the output and
open the envelope at its fixed `now`. CI does not run this script.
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


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def key(scalar: int) -> ec.EllipticCurvePrivateKey:
    return ec.derive_private_key(scalar, ec.SECP256R1())


def x963(private: ec.EllipticCurvePrivateKey) -> bytes:
    return private.public_key().public_bytes(serialization.Encoding.X962,
                                             serialization.PublicFormat.UncompressedPoint)


def transcript(lines) -> bytes:
    for line in lines:
        assert "\n" not in line and "\r" not in line
    return "".join(line + "\n" for line in lines).encode()


sender_signing, sender_agreement = key(7), key(8)
host_signing, host_agreement = key(5), key(6)
sender_id = b64url(hashlib.sha256(x963(sender_signing)).digest())
host_id = b64url(hashlib.sha256(x963(host_signing)).digest())

payload = b'{"action":"status","arguments":{}}'
envelope = {
    "v": 1,
    "kind": "request",
    "host": host_id,
    "from": sender_id,
    "to": host_id,
    "srcEpoch": b64url(bytes(range(16))),
    "dstEpoch": b64url(bytes(range(16, 32))),
    "id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
    "ref": "-",
    "cap": "status.read",
    "ts": 1700000000,
    "ttl": 30,
}
header = transcript(["TWK-REMOTE/1", "frame", envelope["kind"], envelope["host"], envelope["from"],
                     envelope["to"], envelope["srcEpoch"], envelope["dstEpoch"], envelope["id"],
                     envelope["ref"], envelope["cap"], str(envelope["ts"]), str(envelope["ttl"])])

shared = sender_agreement.exchange(ec.ECDH(), host_agreement.public_key())
message_key = HKDF(algorithm=hashes.SHA256(), length=32, salt=envelope["id"].encode(),
                   info=header).derive(shared)
nonce = os.urandom(12)
envelope["iv"] = b64url(nonce)
envelope["data"] = b64url(AESGCM(message_key).encrypt(nonce, payload, header))

signed = header + transcript([envelope["iv"], envelope["data"]])
r, s = decode_dss_signature(sender_signing.sign(signed, ec.ECDSA(hashes.SHA256())))
envelope["sig"] = b64url(r.to_bytes(32, "big") + s.to_bytes(32, "big"))

golden = {"envelope": envelope, "now": envelope["ts"] + 10, "payload": payload.decode()}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden_envelope.json"), "w") as out:
    json.dump(golden, out, indent=2)
    out.write("\n")

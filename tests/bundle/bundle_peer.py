#!/usr/bin/env python3
"""An independent reader and writer of sealed bundles, for the interop tests.

  bundle_peer.py open FILE PASSWORD OUT   writes the plain text of FILE to OUT
  bundle_peer.py seal IN PASSWORD FILE    seals the plain text of IN into FILE

Exit status 2 with a message on stderr when the tag does not match.
"""
import os
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

MAGIC = b"KXEX1"


def derive(password: bytes, salt: bytes) -> bytes:
    # memory_cost is in KiB here (libsodium takes bytes).
    return hash_secret_raw(secret=password, salt=salt, time_cost=2, memory_cost=19456,
                           parallelism=1, hash_len=32, type=Type.ID, version=19)


def main() -> int:
    mode, src, password, dst = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4]
    data = open(src, "rb").read()
    if mode == "open":
        if len(data) < 49 or data[:5] != MAGIC:
            print("not a bundle", file=sys.stderr)
            return 2
        salt, nonce, sealed = data[5:21], data[21:33], data[33:]
        try:
            plain = ChaCha20Poly1305(derive(password, salt)).decrypt(nonce, sealed, None)
        except InvalidTag:
            print("tag mismatch", file=sys.stderr)
            return 2
        open(dst, "wb").write(plain)
        return 0
    salt, nonce = os.urandom(16), os.urandom(12)
    sealed = ChaCha20Poly1305(derive(password, salt)).encrypt(nonce, data, None)
    open(dst, "wb").write(MAGIC + salt + nonce + sealed)
    return 0


if __name__ == "__main__":
    sys.exit(main())

# The SFTP wire as the test servers speak it on stdin/stdout: whole reads,
# strings, packets and status replies.
import struct
import sys

inp, out = sys.stdin.buffer, sys.stdout.buffer


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def s(b):
    return struct.pack(">I", len(b)) + b


# One packet; `extra_length` makes its length claim more than it holds.
def send(payload, extra_length=0):
    out.write(struct.pack(">I", len(payload) + extra_length) + payload)
    out.flush()


def status(rid, code, msg=b""):
    send(bytes([101]) + struct.pack(">II", rid, code) + s(msg) + s(b""))


def take_str(body, at):
    (n,) = struct.unpack(">I", body[at:at + 4])
    return body[at + 4:at + 4 + n], at + 4 + n

#!/usr/bin/python3
# A small SFTP version 3 server on stdin/stdout whose behaviour comes from a
# JSON file the test writes: the extensions of its version reply, its answer
# to limits@openssh.com, silence after the initialisation, reads that are
# never answered. It serves one file of zeros of a chosen size (or of a
# given text), ends the stream at a read or answers it with a broken
# packet, answers STAT with or without a size, answers RENAME from a
# list of status codes, and logs every request it sees, one line each, to
# the file the test names.
import json
import time, struct, sys

from sftp_server_wire import read_exact, s, send, status, take_str

behaviour = json.load(open(sys.argv[1]))
log = open(behaviour["log"], "a", buffering=1)
text = behaviour.get("file_text")
content = text.encode() if text is not None else None
size = len(content) if content is not None else behaviour.get("file_size", 1 << 20)
renames = list(behaviour.get("renames", []))

while True:
    (length,) = struct.unpack(">I", read_exact(4))
    body = read_exact(length)
    kind = body[0]
    if kind == 1:
        log.write("INIT\n")
        if behaviour.get("silent_after_init"):
            continue
        ext = b"".join(s(n.encode()) + s(d.encode()) for n, d in behaviour.get("extensions", []))
        send(bytes([2]) + struct.pack(">I", 3) + ext)
        continue
    (rid,) = struct.unpack(">I", body[1:5])
    if kind == 200:
        name, at = take_str(body, 5)
        log.write("EXTENDED %s\n" % name.decode())
        if name == b"limits@openssh.com":
            answer = behaviour.get("limits", [0, 0, 0, 0])
            if isinstance(answer, dict):
                status(rid, answer["status"], answer.get("message", "").encode())
            else:
                send(bytes([201]) + struct.pack(">I", rid) + struct.pack(">QQQQ", *answer))
        else:
            if name == b"fsync@openssh.com":
                # A disk that takes long to take the file.
                time.sleep(behaviour.get("fsync_seconds", 0))
            status(rid, 0)
    elif kind == 3:
        log.write("OPEN\n")
        send(bytes([102]) + struct.pack(">I", rid) + s(b"handle-%d" % rid))
    elif kind == 5:
        handle, at = take_str(body, 5)
        offset, want = struct.unpack(">QI", body[at:at + 12])
        log.write("READ %d\n" % want)
        if behaviour.get("ignore_reads"):
            continue
        if behaviour.get("on_read") == "exit":
            sys.exit(0)  # the stream ends with the read unanswered
        if behaviour.get("on_read") == "broken":
            # A DATA reply whose data claims more bytes than its packet holds.
            send(bytes([103]) + struct.pack(">II", rid, 1000) + b"short")
            continue
        if offset >= size:
            status(rid, 1, b"eof")
        else:
            end = min(offset + want, size)
            data = content[offset:end] if content is not None else bytes(end - offset)
            send(bytes([103]) + struct.pack(">I", rid) + s(data))
    elif kind == 6:
        handle, at = take_str(body, 5)
        data, _ = take_str(body, at + 8)
        log.write("WRITE %d\n" % len(data))
        status(rid, 0)
    elif kind == 4:
        log.write("CLOSE\n")
        status(rid, 0)
    elif kind == 16:
        log.write("REALPATH\n")
        send(bytes([104]) + struct.pack(">II", rid, 1) + s(b"/srv") + s(b"/srv") + struct.pack(">I", 0))
    elif kind in (7, 17) and "stat" in behaviour:
        # A regular file; its size only when the behaviour says so.
        log.write("STAT\n")
        if behaviour["stat"] == "sized":
            send(bytes([105]) + struct.pack(">II", rid, 0x5) + struct.pack(">Q", size) + struct.pack(">I", 0o100644))
        else:
            send(bytes([105]) + struct.pack(">II", rid, 0x4) + struct.pack(">I", 0o100644))
    elif kind == 18 and "renames" in behaviour:
        old, at = take_str(body, 5)
        new, _ = take_str(body, at)
        log.write("RENAME %s %s\n" % (old.decode(), new.decode()))
        code = renames.pop(0) if renames else 0
        status(rid, code, b"refused" if code else b"")
    elif kind == 13 and "renames" in behaviour:
        path, _ = take_str(body, 5)
        log.write("REMOVE %s\n" % path.decode())
        status(rid, 0)
    else:
        log.write("OTHER %d\n" % kind)
        status(rid, 8, b"unsupported")

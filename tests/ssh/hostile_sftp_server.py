#!/usr/bin/python3
# A hostile SFTP version 3 server on stdin/stdout: an ordinary small tree
# (folders /srv and /srv/dir; every other path is a file whose bytes are
# "bytes of " and its last name) with one misdeed chosen by name from the
# table below. The JSON file the test writes names the behaviour and the log
# every request is written to, one line each.
import json
import struct
import sys

from sftp_server_wire import out, read_exact, s, send, status, take_str

BEHAVIOURS = {
    # name: (what the server does wrong, the names /srv/dir lists)
    "nul_name": ("lists '.bashrc\\0.txt', a name a C string ends at '.bashrc'", [b".bashrc\0.txt"]),
    "nul_pair": ("lists 'x' and 'x\\0y', which a C string makes the same file", [b"x", b"x\0y"]),
    "slash_name": ("lists 'sub/evil', a name that is a path", [b"ok", b"sub/evil"]),
    "part_first": ("lists 'a.kxpart' before 'a', whose part would have that name", [b"a.kxpart", b"a"]),
    "dot_names": ("lists '.' and '..' as plain files, beside an ordinary one", [b"ok", b".", b".."]),
    "lying_length": ("answers the first STAT with a length 1000 bytes longer than what it sends", []),
    "stall_mid_read": ("sends the first half of the first READ reply, then nothing more, as a stopped server", []),
    "huge_handle": ("answers every OPEN with a 300,000-byte handle", []),
    "huge_status": ("refuses every OPEN with a 1,000,000-byte status text", []),
}

config = json.load(open(sys.argv[1]))
name = config["behaviour"]
if name not in BEHAVIOURS:
    sys.exit("unknown behaviour " + name)
listed = BEHAVIOURS[name][1]
log = open(config["log"], "a", buffering=1)
folders = {b"/srv", b"/srv/dir"}
handles = {}
lied = False


def content(path):
    return b"bytes of " + path.rsplit(b"/", 1)[-1]


def attrs(path):
    if path.rstrip(b"/") in folders:
        return struct.pack(">II", 0x4, 0o40755)
    return struct.pack(">IQI", 0x5, len(content(path)), 0o100644)


def new_handle(rid, what, for_file=False):
    handle = b"h%d" % rid
    if name == "huge_handle" and for_file:
        handle = handle.ljust(300000, b"h")
    handles[handle] = what
    return handle


while True:
    (length,) = struct.unpack(">I", read_exact(4))
    body = read_exact(length)
    kind = body[0]
    if kind == 1:
        log.write("INIT\n")
        send(bytes([2]) + struct.pack(">I", 3))
        continue
    (rid,) = struct.unpack(">I", body[1:5])
    if kind in (7, 17):
        path, _ = take_str(body, 5)
        log.write("STAT\n")
        reply = bytes([105]) + struct.pack(">I", rid) + attrs(path)
        if name == "lying_length" and not lied:
            lied = True
            send(reply, extra_length=1000)
        else:
            send(reply)
    elif kind == 16:
        log.write("REALPATH\n")
        send(bytes([104]) + struct.pack(">II", rid, 1) + s(b"/srv") + s(b"/srv") + struct.pack(">I", 0))
    elif kind == 11:
        path, _ = take_str(body, 5)
        log.write("OPENDIR\n")
        send(bytes([102]) + struct.pack(">I", rid) + s(new_handle(rid, [path.rstrip(b"/"), False])))
    elif kind == 12:
        handle, _ = take_str(body, 5)
        log.write("READDIR\n")
        folder, done = handles[handle]
        if done:
            status(rid, 1, b"eof")
            continue
        handles[handle][1] = True
        names = listed if folder == b"/srv/dir" else []
        entries = [(b".", folder), (b"..", folder)] if name != "dot_names" else []
        entries += [(n, folder + b"/" + n) for n in names]
        body = b"".join(s(n) + s(n) + attrs(p) for n, p in entries)
        send(bytes([104]) + struct.pack(">II", rid, len(entries)) + body)
    elif kind == 3:
        path, _ = take_str(body, 5)
        log.write("OPEN\n")
        if name == "huge_status":
            status(rid, 4, b"x" * 1000000)
            continue
        send(bytes([102]) + struct.pack(">I", rid) + s(new_handle(rid, content(path), for_file=True)))
    elif kind == 5:
        handle, at = take_str(body, 5)
        offset, want = struct.unpack(">QI", body[at:at + 12])
        log.write("READ\n")
        data = handles[handle]
        if name == "stall_mid_read":
            whole = bytes([103]) + struct.pack(">I", rid) + s(data[offset:offset + want])
            packet = struct.pack(">I", len(whole)) + whole
            out.write(packet[:len(packet) // 2])
            out.flush()
            # Stopped: requests are still taken in, never answered, until the client goes.
            while True:
                (length,) = struct.unpack(">I", read_exact(4))
                read_exact(length)
        if offset >= len(data):
            status(rid, 1, b"eof")
        else:
            send(bytes([103]) + struct.pack(">I", rid) + s(data[offset:offset + want]))
    elif kind == 6:
        log.write("WRITE\n")
        status(rid, 0)
    elif kind == 4:
        log.write("CLOSE\n")
        status(rid, 0)
    else:
        log.write("OTHER %d\n" % kind)
        status(rid, 8, b"unsupported")

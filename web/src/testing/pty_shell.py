#!/usr/bin/env python3
# Types bytes into a real interactive shell on a pseudo-terminal, for the
# tests of what the page types into panes. Reads one JSON request on stdin:
#   {"shell": ["bash", "--norc", ...], "env": {...}, "setup": [b64...],
#    "steps": [b64 or {"data": b64, "pause": ms}...], "prompt": "PROMPT> "}
# Waits for the prompt, sends each setup line, then each step, waiting for
# the prompt after every one (a step with a pause waits that long instead,
# reading what comes), ends the shell and answers
#   {"ok": true, "output": b64 of everything the shell wrote}.

import base64
import json
import os
import pty
import select
import sys
import time


def main():
    req = json.load(sys.stdin)
    prompt = req["prompt"].encode()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(req["shell"][0], req["shell"], req["env"])
    out = bytearray()
    seen = 0

    # A minute for each prompt: the shell and this helper share a machine
    # that may be loaded with other tests.
    def wait_prompt(timeout=60.0):
        nonlocal seen
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            at = out.find(prompt, seen)
            if at >= 0:
                seen = at + len(prompt)
                return True
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                out.extend(chunk)
        return False

    ok = wait_prompt()
    for step in req.get("setup", []) + req.get("steps", []):
        if not ok:
            break
        if isinstance(step, dict):
            os.write(fd, base64.b64decode(step["data"]))
            wait_prompt(step["pause"] / 1000.0)
        else:
            os.write(fd, base64.b64decode(step))
            ok = wait_prompt()
    os.write(fd, b"exit\r")
    until = time.monotonic() + 60
    while time.monotonic() < until:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out.extend(chunk)
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    json.dump({"ok": ok, "output": base64.b64encode(bytes(out)).decode()}, sys.stdout)


main()

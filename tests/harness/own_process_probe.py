"""The test scripts' signalling road, driven as pid_reuse_check.py asks:

    own_process_probe.py <pidfd|ticks>
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import own_process  # noqa: E402

use_pidfd = sys.argv[1] == "pidfd"
known = {}
for line in sys.stdin:
    word, pid, *rest = line.split()
    pid = int(pid)
    if word == "know":
        own = own_process.know(pid, use_pidfd=use_pidfd)
        if own is not None:
            known[pid] = own
        print("known" if own is not None else "unknown", flush=True)
    elif word == "signal":
        own = known.get(pid)
        print("sent" if own is not None and own.signal(int(rest[0])) else "not-sent", flush=True)
    elif word == "signal-below":
        own = known.get(pid)
        below = own_process.below(own) if own is not None else []
        print(sum(1 for o in below if o.signal(int(rest[0]))), flush=True)
    else:
        sys.exit(f"no such request: {word}")

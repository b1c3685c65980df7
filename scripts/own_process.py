"""The one way the test scripts signal a process.

A pid names whichever process holds it now: one that ended and was reaped
gives its pid back, and on a busy machine another program takes it. So a
process is signalled only through an Own, made while the process is known
to be the one meant: a child not yet waited for, or one found in a listing
whose start time is passed along. It holds a pidfd where the kernel offers
one, which names that process and no later holder of its pid; without one,
the start time is checked again before each signal.
"""

import os
import signal
import sys


def mark(pid):
    """(parent pid, state, start time in clock ticks) of `pid`, or None when it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    rest = stat[stat.rindex(")") + 2:].split()
    return int(rest[1]), rest[0], int(rest[19])


class Own:
    def __init__(self, pid, pidfd, started):
        self.pid, self.pidfd, self.started = pid, pidfd, started

    def __del__(self):
        self.close()

    def close(self):
        if self.pidfd is not None:
            os.close(self.pidfd)
            self.pidfd = None

    def signal(self, sig):
        """Sends `sig` to this process, never to a later holder of its pid; False when it has ended."""
        try:
            if self.pidfd is not None:
                signal.pidfd_send_signal(self.pidfd, sig)
                return True
            now = mark(self.pid)
            if now is None or now[2] != self.started:
                return False
            os.kill(self.pid, sig)
            return True
        except OSError:
            return False


def know(pid, started=None, use_pidfd=True):
    """The process holding `pid` now, which the caller knows to be its own: a
    child it has not waited for yet, or, given `started` (the start time its
    listing read), the process that listing saw. None when it has gone or
    another has its pid."""
    fd = None
    if use_pidfd and hasattr(os, "pidfd_open"):
        try:
            fd = os.pidfd_open(pid)
        except OSError:
            fd = None
    # The pidfd first, the start time after: the time read then is that of
    # the process the pidfd holds, or of a later one that cannot match.
    now = mark(pid)
    if now is None or (started is not None and now[2] != started):
        if fd is not None:
            os.close(fd)
        return None
    return Own(pid, fd, now[2])


def send(pid, started, sig):
    """Sends `sig` to the process a listing saw as `pid` started at `started`, if it is still that one."""
    own = know(pid, started)
    if own is None:
        return False
    try:
        return own.signal(sig)
    finally:
        own.close()


def below(own):
    """Every process below `own`, parents before their children, each known
    while its parent still was: a process that ended has no children to walk,
    and its pid's next holder is not it."""
    out, todo = [], [own]
    while todo:
        parent = todo.pop(0)
        try:
            with open(f"/proc/{parent.pid}/task/{parent.pid}/children") as f:
                kids = [int(p) for p in f.read().split()]
        except OSError:
            continue
        # The list is the parent's only if the parent is still the one known.
        if not parent.signal(0):
            continue
        for pid in kids:
            kid = know(pid, use_pidfd=parent.pidfd is not None)
            now = mark(pid)
            if kid is None or now is None or now[0] != parent.pid or now[2] != kid.started or not parent.signal(0):
                continue
            out.append(kid)
            todo.append(kid)
    return out


def main(argv):
    """For shell scripts, which hold their jobs' pids only:

        own_process.py started <pid>             the start time, while the job is known to run
        own_process.py end-tree <pid> <started>  SIGTERM to that process and all below it
    """
    if len(argv) == 2 and argv[0] == "started":
        now = mark(int(argv[1]))
        print(now[2] if now else "")
        return 0
    if len(argv) == 3 and argv[0] == "end-tree":
        root = know(int(argv[1]), int(argv[2])) if argv[2] else None
        if root is None:
            return 0
        # Deepest first: a child is ended before its parent can leave it to
        # the reaper, where the walk would no longer find it.
        for own in reversed([root, *below(root)]):
            own.signal(signal.SIGTERM)
        return 0
    print(main.__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""Hands the pid of a process a signalling road knew to a new process, and
checks the road does not signal the newcomer.

    pid_reuse_check.py <probe command...>

Runs as the first process of a pid namespace of its own, where writing
N - 1 to /proc/sys/kernel/ns_last_pid makes the next new process N. The
probe is the road under test, driven by lines on its stdin:

    know <pid>              -> known | unknown
    signal <pid> <sig>      -> sent | not-sent
    signal-below <pid> <sig> -> how many processes it signalled
"""

import os
import signal
import subprocess
import sys
import time

DEADLINE = time.monotonic() + 60
probe = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def ask(line):
    probe.stdin.write(line + "\n")
    probe.stdin.flush()
    answer = probe.stdout.readline().strip()
    if not answer:
        sys.exit(f"the probe ended without answering {line!r}")
    return answer


def started(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    return stat[stat.rindex(")") + 2:].split()[19]


def take_pid(pid, old_start, args):
    """A new process holding `pid`, started at a later clock tick than the
    one that had it (start times count in ticks)."""
    while time.monotonic() < DEADLINE:
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(pid - 1))
        # Quiet: a shell names the job it saw end of a signal.
        taker = subprocess.Popen(args, stderr=subprocess.DEVNULL)
        if taker.pid == pid and started(pid) != old_start:
            return taker
        taker.kill()
        taker.wait()
        time.sleep(0.02)
    sys.exit(f"pid {pid} could not be taken again")


def check(what, ok):
    if not ok:
        sys.exit(f"failed: {what}")


def wait_until(what, cond):
    while not cond():
        check(what, time.monotonic() < DEADLINE)
        time.sleep(0.02)


# A process the road knows is signalled: a road that signals nothing cannot pass.
known = subprocess.Popen(["sleep", "1000"])
check("a living process is known", ask(f"know {known.pid}") == "known")
check("a known process is signalled", ask(f"signal {known.pid} {int(signal.SIGKILL)}") == "sent")
check("the signal reached it", known.wait() == -signal.SIGKILL)

# A known process ends, and its pid is taken again.
gone = subprocess.Popen(["sleep", "1000"])
check("a living process is known", ask(f"know {gone.pid}") == "known")
gone_start = started(gone.pid)
gone.kill()
gone.wait()
taker = take_pid(gone.pid, gone_start, ["sleep", "1000"])
check("the newcomer is not signalled", ask(f"signal {gone.pid} {int(signal.SIGKILL)}") == "not-sent")
# A SIGKILL the probe had sent would be pending before this TERM, and the
# newcomer would end of it instead.
taker.terminate()
check("the newcomer ended of this check's TERM only", taker.wait() == -signal.SIGTERM)

# A known parent ends; its pid goes to another parent, whose child must not
# be taken for the first one's.
# The shell ends with its child's status: 128 + the signal that ended it.
parent_args = ["sh", "-c", "sleep 1000 & wait $!"]
parent = subprocess.Popen(parent_args, stderr=subprocess.DEVNULL)
wait_until("the parent starts its child",
           lambda: os.path.exists(f"/proc/{parent.pid}/task/{parent.pid}/children")
           and open(f"/proc/{parent.pid}/task/{parent.pid}/children").read().strip())
check("a living parent is known", ask(f"know {parent.pid}") == "known")
parent_start = started(parent.pid)
parent.kill()
parent.wait()
newcomer = take_pid(parent.pid, parent_start, parent_args)
wait_until("the newcomer starts its child",
           lambda: open(f"/proc/{newcomer.pid}/task/{newcomer.pid}/children").read().strip())
child = int(open(f"/proc/{newcomer.pid}/task/{newcomer.pid}/children").read().split()[0])
check("nothing below an ended parent is signalled",
      ask(f"signal-below {parent.pid} {int(signal.SIGKILL)}") == "0")
os.kill(child, signal.SIGTERM)
check("the newcomer's child ended of this check's TERM only", newcomer.wait() == 128 + signal.SIGTERM)

probe.stdin.close()
check("the probe ends cleanly", probe.wait() == 0)
# What this namespace's first process leaves (the orphaned sleeps) ends with it.
print("ok")

# The processes of the pid-recycling attack on the agent socket, run inside
# the test's pid namespace. Each leaves the test's session, so no
# controlling terminal ties it to anything.
#
#   actors.py pane <id> <shells folder> <socket>
#     Stands for a pane's shell: records itself as the pane's shell (pid
#     and start time, as the program records a shell it starts), then obeys
#     its standard input, a line at a time:
#       pid N      starts a child with exactly pid N (by setting
#                  ns_last_pid to N - 1) and prints the child's pid;
#       ask JSON   sends JSON from a child process and prints the reply.
#   actors.py connect <socket> <request> ...
#     Connects once per request, makes sure the listener has taken every
#     connection, hands them to a child and exits after printing its own
#     pid. The child waits for a line on standard input, then sends the
#     requests and prints each reply line.
import os, socket, subprocess, sys, time


def stat_start_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[19]


def ask(path, request):
    c = socket.socket(socket.AF_UNIX)
    c.connect(path)
    c.sendall(request.encode() + b"\n")
    return c.makefile().readline().strip()


def start_as(want):
    # The pid may still be taken for a moment: its last holder is reaped by
    # whoever it was left to.
    deadline = time.monotonic() + 60
    while True:
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(want - 1))
        child = subprocess.Popen(["sleep", "100005"])
        if child.pid == want or time.monotonic() > deadline:
            return child
        child.kill()
        child.wait()
        time.sleep(0.05)


def pane(session_id, folder, path):
    tmp = os.path.join(folder, session_id + ".tmp")
    with open(tmp, "w") as f:
        f.write(f"{os.getpid()} {stat_start_ticks(os.getpid())}\n")
    os.rename(tmp, os.path.join(folder, session_id))
    children = []
    while line := sys.stdin.readline():
        word, arg = line.rstrip("\n").split(" ", 1)
        if word == "pid":
            children.append(start_as(int(arg)))
            print(children[-1].pid, flush=True)
        else:
            reply = subprocess.run([sys.executable, __file__, "ask", path, arg], capture_output=True, text=True)
            print(reply.stdout.strip(), flush=True)
    for child in children:
        child.kill()
        child.wait()


def connect(path, requests):
    conns = []
    for _ in requests:
        c = socket.socket(socket.AF_UNIX)
        c.connect(path)
        conns.append(c)
    # The listener takes connections in their order: once a later one is
    # answered, the earlier ones have been accepted.
    ask(path, '{"op":"ping"}')
    if os.fork() == 0:
        # A session of its own: were the child in the connector's session,
        # the connector's pid would stay taken as that session's id.
        os.setsid()
        sys.stdin.readline()
        for c, request in zip(conns, requests):
            c.sendall(request.encode() + b"\n")
            print(c.makefile().readline().strip(), flush=True)
        os._exit(0)
    print(os.getpid(), flush=True)
    os._exit(0)


if sys.argv[1] != "connect":
    os.setsid()
if sys.argv[1] == "pane":
    pane(sys.argv[2], sys.argv[3], sys.argv[4])
elif sys.argv[1] == "ask":
    print(ask(sys.argv[2], sys.argv[3]), flush=True)
else:
    connect(sys.argv[2], sys.argv[3:])

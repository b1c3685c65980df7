# One pane's program for the busy-panes benchmark: numbered lines of a fixed
# length between a start and an end line, at a steady rate or as fast as the
# terminal takes them, for a given time; then what it wrote, in a file.
#   python3 producer.py <name> <lines a second, 0: flat out> <seconds> <count file>
import os
import sys
import time

name, rate, seconds, count_file = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
FILL = b'the quick brown fox jumps over the lazy dog 0123456789'
head = name.encode()
written = 0


def put(data):
    global written
    view = memoryview(data)
    while view:
        n = os.write(1, view)
        view = view[n:]
    written += len(data)


def lines(first, n):
    return b''.join(b'%s %09d %s\n' % (head, i, FILL) for i in range(first, first + n))


# Put together here, so that the command line echoed by the shell holds neither mark.
put(b'\n' + b'BEG' + b'IN\n')
seq = 0
start = time.monotonic()
end = start + seconds
if rate == 0:
    per_write = 65536 // len(lines(0, 1))
    while time.monotonic() < end:
        put(lines(seq, per_write))
        seq += per_write
else:
    # Ten writes a second, each due at its time: a late one is not made up by a burst.
    tick = 0
    while True:
        due = start + tick / 10
        if due >= end:
            break
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        n = rate * (tick + 1) // 10 - rate * tick // 10
        put(lines(seq, n))
        seq += n
        tick += 1
body = written - len(b'\nBEGIN\n')
put(b'E' + b'ND %d\n' % seq)
with open(count_file + '.tmp', 'w') as f:
    f.write('%d %d\n' % (seq, body))
os.rename(count_file + '.tmp', count_file)

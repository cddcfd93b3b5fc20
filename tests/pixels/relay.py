"""A thin line between a terminal and a program, as SSH over a slow link is:
the program runs in a pty of its own; what it writes reaches the terminal at
RATE bytes a second, up to BUFFER bytes held on the way (then the program's
writes wait); keys and answers go the other way at once, and the terminal's
size follows. Exits with the program's status.

    relay.py RATE BUFFER LOG COMMAND...

LOG gets, on the monotonic clock in seconds: the start ("start T"), a line
for each piece of input passed on with its bytes and the bytes then held on
the way ("in T N HELD"); for what is passed to the terminal, one at each
synchronized update's start and end ("open T AT", "close T AT": a frame the
terminal applies whole) and one at each device attributes question ("asked
T AT": the program paces itself by the answers), AT the offset just past it
in LOG.bytes; and at the end the most held ("most HELD"). LOG.bytes: every
byte passed to the terminal."""

import fcntl
import os
import pty
import re
import select
import signal
import sys
import termios
import time
import tty


def main():
    rate, cap, log = int(sys.argv[1]), int(sys.argv[2]), open(sys.argv[3], "w", buffering=1)
    command = sys.argv[4:]
    size = fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, size)
        os.execvp(command[0], command)
    was = termios.tcgetattr(0)
    tty.setraw(0)
    resized = []
    signal.signal(signal.SIGWINCH, lambda *_: resized.append(1))
    held = bytearray()
    passed = open(sys.argv[3] + ".bytes", "wb")
    start = last = time.monotonic()
    log.write(f"start {start:.3f}\n")
    tail = b""  # the last bytes passed on, for a sequence cut in two
    marks = ((b"\033[?2026h", "open"), (b"\033[?2026l", "close"), (b"\033[c", "asked"))
    credit = 0.0
    offset = 0  # bytes passed so far
    burst = rate / 50  # what the line passes in 20 ms
    most = 0
    open_ = keys = True
    while open_ or held:
        if resized:
            resized.clear()
            fcntl.ioctl(fd, termios.TIOCSWINSZ, fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8)))
        now = time.monotonic()
        credit = min(burst, credit + (now - last) * rate)
        last = now
        if held and credit >= 1:
            n = int(min(credit, len(held)))
            try:
                n = os.write(1, held[:n])
            except BlockingIOError:
                n = 0
            passed.write(held[:n])
            seen = tail + bytes(held[:n])
            now = time.monotonic()
            # Each mark once: those in the tail were seen with it.
            found = sorted((m.end(), word) for mark, word in marks for m in re.finditer(re.escape(mark), seen)
                           if m.end() > len(tail))
            for end, word in found:
                log.write(f"{word} {now:.3f} {offset + end - len(tail)}\n")
            offset += n
            tail = seen[-7:]
            del held[:n]
            credit -= n
        watch = [0] if keys else []
        if open_ and len(held) < cap:
            watch.append(fd)
        wait = 0.005 if held else 0.05
        try:
            ready = select.select(watch, [], [], wait)[0]
        except InterruptedError:
            continue
        if fd in ready:
            try:
                data = os.read(fd, min(65536, cap - len(held)))
            except OSError:
                data = b""
            if data:
                held += data
                most = max(most, len(held))
            else:
                open_ = False
        if 0 in ready:
            data = os.read(0, 65536)
            keys = bool(data)
            if data and open_:
                log.write(f"in {time.monotonic():.3f} {len(data)} {len(held)}\n")
                os.write(fd, data)
    log.write(f"most {most}\n")
    termios.tcsetattr(0, termios.TCSANOW, was)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


if __name__ == "__main__":
    main()

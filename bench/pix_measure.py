"""Measures wobbleweave in real terminals at 1024 x 768 (a private Xvfb each):
kitty (kitty graphics), xterm as a VT340 (sixel) and plain xterm (braille
cells). Over 10 s of animation: the bytes it writes a second (/proc/PID/io),
its CPU and the terminal's CPU (/proc/PID/schedstat) as a share of one core.
Then the same behind a thin line (the pixel tests' relay: 100 KB/s, 2 MB on
the way): also the frames that reach the terminal a second, and the time from
the stopping key to the main screen back (screenshots).
Not a test: run it by hand.   python3 bench/pix_measure.py [build] [seconds] [--settle S]"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "window"))
sys.path.insert(0, os.path.join(here, "..", "tests", "pixels"))
from xharness import Xvfb  # noqa: E402
from pixels_test import LINERATE, Terminal, relayed, shot  # noqa: E402


def cpu(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def written(pid):
    with open(f"/proc/{pid}/io") as f:
        return int(next(l for l in f if l.startswith("wchar")).split()[1])


def demo(terminal):
    """The demo started in `terminal` (a process id): the newest wobbleweave
    among its descendants (other runs on the machine are not ours)."""
    parent = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open(f"/proc/{p}/stat") as f:
                    stat = f.read()
                name = stat[stat.index("(") + 1:stat.rindex(")")]
                parent[int(p)] = (int(stat[stat.rindex(")") + 2:].split()[1]), name)
            except (OSError, ValueError):
                pass
    ours = []
    for p, (pp, name) in parent.items():
        q = pp
        while q > 1 and q != terminal:
            q = parent.get(q, (0, ""))[0]
        if name == "wobbleweave" and q == terminal:
            ours.append(p)
    return max(ours) if ours else None


def frames(log, t0, t1):
    """Frames that reached the terminal between t0 and t1, from the relay's
    log: synchronized updates' ends, or where there are none (xterm) the
    questions that pace them (behind a thin line, one a frame)."""
    counts = {"close": 0, "asked": 0}
    for line in open(log):
        f = line.split()
        if f[0] in counts and t0 <= float(f[1]) < t1:
            counts[f[0]] += 1
    return counts["close"] or counts["asked"]


def measure(program, kind, ti, secs, line, settle=1.5):
    """KB/s written, our CPU and the terminal's (%), and behind the line the
    frames reaching the terminal a second and the seconds from the stopping
    key to the main screen back."""
    with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
        log = f"{d}/relay"
        run = relayed(program, log) if line else program
        t = Terminal(kind, x, f"env -u DISPLAY -u WAYLAND_DISPLAY {run}; sleep 60", ti=ti)
        with t:
            t.window()
            time.sleep(1.5)
            before = shot(x)
            x.key("x")
            time.sleep(settle)
            pid = demo(t.proc.pid)
            c0, w0, e0, t0 = cpu(pid), written(pid), cpu(t.proc.pid), time.monotonic()
            time.sleep(secs)
            c1, w1, e1, t1 = cpu(pid), written(pid), cpu(t.proc.pid), time.monotonic()
            x.key("q")
            stopped, back = time.monotonic(), None
            while line and time.monotonic() - stopped < 60:
                if shot(x)[2] == before[2]:
                    back = time.monotonic() - stopped
                    break
                time.sleep(0.02)
            d_ = t1 - t0
            shown = frames(log, t0, t1) / d_ if line else None
            return (w1 - w0) / d_ / 1000, 100 * (c1 - c0) / d_, 100 * (e1 - e0) / d_, shown, back


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    p.add_argument("build", nargs="?", default="build", help="the build folder (default: build)")
    p.add_argument("seconds", nargs="?", type=float, default=10, help="seconds of animation (default: 10)")
    p.add_argument("--only", choices=["kitty", "sixel", "braille"], help="one terminal only")
    p.add_argument("--settle", type=float, default=1.5,
                   help="seconds of animation before measuring (default: 1.5; the figure repeats itself "
                        "every 9 s, and from then on kitty sends the images it made before)")
    a = p.parse_args()
    program = os.path.abspath(os.path.join(a.build, "wobbleweave"))
    if not os.access(program, os.X_OK):
        sys.exit(f"{program}: not built")
    terminals = [(name, kind, ti, shown) for name, kind, ti, shown in
                 (("kitty 0.26.5", "kitty", None, "kitty graphics"),
                  ("xterm 379 -ti vt340", "xterm", "vt340", "sixel"),
                  ("xterm 379", "xterm", None, "braille cells"))
                 if not a.only or shown.startswith(a.only)]
    print("| terminal | shown as | KB/s written | our CPU | terminal's CPU |")
    print("|---|---|---|---|---|")
    for name, kind, ti, shown in terminals:
        kb, ours, theirs, _, _ = measure(program, kind, ti, a.seconds, False, a.settle)
        print(f"| {name} | {shown} | {kb:.0f} | {ours:.1f} % | {theirs:.1f} % |", flush=True)
    print(f"\nBehind a thin line ({LINERATE // 1000} KB/s, 2 MB on the way):\n")
    print("| terminal | shown as | frames shown a second | key to main screen | KB/s written | our CPU | terminal's CPU |")
    print("|---|---|---|---|---|---|---|")
    for name, kind, ti, shown in terminals:
        kb, ours, theirs, rate, back = measure(program, kind, ti, a.seconds, True, a.settle)
        back = f"{back:.2f} s" if back is not None else "over 60 s"
        print(f"| {name} | {shown} | {rate:.1f} | {back} | {kb:.0f} | {ours:.1f} % | {theirs:.1f} % |", flush=True)


if __name__ == "__main__":
    main()

"""Measures wobbleweave in real terminals at 1024 x 768 (a private Xvfb each):
kitty (kitty graphics), xterm as a VT340 (sixel) and plain xterm (braille
cells). Over 10 s of animation: the bytes it writes a second (/proc/PID/io),
its CPU and the terminal's CPU (/proc/PID/schedstat) as a share of one core.
Not a test: run it by hand.   python3 bench/pix_measure.py [build] [seconds]"""

import argparse
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "window"))
sys.path.insert(0, os.path.join(here, "..", "tests", "pixels"))
from xharness import Xvfb  # noqa: E402
from pixels_test import Terminal  # noqa: E402


def cpu(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def written(pid):
    with open(f"/proc/{pid}/io") as f:
        return int(next(l for l in f if l.startswith("wchar")).split()[1])


def demo():
    out = subprocess.run(["pgrep", "-n", "-x", "wobbleweave"], capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def measure(program, kind, ti, secs):
    with Xvfb(1024, 768) as x:
        t = Terminal(kind, x, f"env -u DISPLAY -u WAYLAND_DISPLAY {program}; sleep 60", ti=ti)
        with t:
            t.window()
            time.sleep(1.5)
            x.key("x")
            time.sleep(1.5)
            pid = demo()
            c0, w0, e0, t0 = cpu(pid), written(pid), cpu(t.proc.pid), time.monotonic()
            time.sleep(secs)
            c1, w1, e1, t1 = cpu(pid), written(pid), cpu(t.proc.pid), time.monotonic()
            x.key("q")
            d = t1 - t0
            return (w1 - w0) / d / 1000, 100 * (c1 - c0) / d, 100 * (e1 - e0) / d


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    p.add_argument("build", nargs="?", default="build", help="the build folder (default: build)")
    p.add_argument("seconds", nargs="?", type=float, default=10, help="seconds of animation (default: 10)")
    p.add_argument("--only", choices=["kitty", "sixel", "braille"], help="one terminal only")
    a = p.parse_args()
    program = os.path.abspath(os.path.join(a.build, "wobbleweave"))
    if not os.access(program, os.X_OK):
        sys.exit(f"{program}: not built")
    print("| terminal | shown as | KB/s written | our CPU | terminal's CPU |")
    print("|---|---|---|---|---|")
    for name, kind, ti, shown in (("kitty 0.26.5", "kitty", None, "kitty graphics"),
                                  ("xterm 379 -ti vt340", "xterm", "vt340", "sixel"),
                                  ("xterm 379", "xterm", None, "braille cells")):
        if a.only and not shown.startswith(a.only):
            continue
        kb, ours, theirs = measure(program, kind, ti, a.seconds)
        print(f"| {name} | {shown} | {kb:.0f} | {ours:.1f} % | {theirs:.1f} % |", flush=True)


if __name__ == "__main__":
    main()

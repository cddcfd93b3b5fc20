"""Measures the DOS build in DOSBox (not a test): the size of WOBBLE.COM, the
rate at which its frames advance, and the least `cycles=fixed N` at which every
screenshot over a whole cycle of the figure is one frame of the in-memory run
(none torn) and the rate holds (none dropped).

    python3 bench/dos_measure.py build [--cycles N] [--seconds S]

With --cycles, only that setting is measured; otherwise a bisection between
1,000 and 30,000 cycles, to the nearest 100."""

import argparse
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "dos"))
sys.path.insert(0, os.path.join(here, "..", "tests", "window"))
from dosbox import Dosbox, watch  # noqa: E402
from xharness import HEIGHT, RATE, WIDTH, Frames  # noqa: E402


def measure(com, frames, cycles, seconds):
    """(screenshots that are no frame, screenshots, frames a second) at `cycles`."""
    with Dosbox(com, ["WOBBLE.COM"], cycles=cycles) as box:
        box.window()
        box.running()
        box.key("x")
        box.mode((WIDTH, HEIGHT))
        seen, judged, other, _ = watch(box, frames, seconds)
        box.key("q")
    return other, len(seen) + other, 1 / judged.period if judged.windows else 0.0


def clean(result):
    other, _, hz = result
    return other == 0 and abs(hz / RATE - 1) < 0.005


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", help="the native build folder (for wobbleframes)")
    p.add_argument("--com", default=os.path.join(here, "..", "build-dos", "WOBBLE.COM"))
    p.add_argument("--cycles", type=int)
    p.add_argument("--seconds", type=float, default=20.0)
    a = p.parse_args()
    frames = Frames(os.path.join(a.build, "wobbleframes"))
    print(f"WOBBLE.COM: {os.path.getsize(a.com)} bytes")

    def run(cycles):
        r = measure(a.com, frames, cycles, a.seconds)
        print(f"cycles=fixed {cycles}: {r[0]} of {r[1]} screenshots no frame, {r[2]:.3f} Hz"
              f" -> {'clean' if clean(r) else 'not clean'}", flush=True)
        return r

    if a.cycles:
        run(a.cycles)
        return
    low, high = 1000, 30000  # not clean, clean (checked first)
    if not clean(run(high)):
        print("not clean even at 30000 cycles")
        return
    while high - low > 100:
        mid = (low + high) // 200 * 100
        if clean(run(mid)):
            high = mid
        else:
            low = mid
    print(f"least clean setting: cycles=fixed {high}")


if __name__ == "__main__":
    main()

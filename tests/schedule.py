"""Judges when a device showed the frames a test saw against the retrace
schedule: the period the frames keep, whether they ever run backwards, and
whether their lateness grows over the run.

The program shows frame k at tick k or later, never earlier, and never goes
back. On a busy machine it misses ticks (every frame after a miss is a whole
tick later) and a test sees a frame some time after it appeared (a screenshot
taken late, a process woken late). So the lateness of what a test sees is the
schedule plus delays that are never negative: its mean moves with the load,
its lower envelope (the frames seen soon after their tick) does not. The
period is fitted on that envelope, a missed tick being a step of one whole
period in it, and a wrong clock a slope.

Used by the device tests (window, saver, pixels, DOS; the browser's through
the command line below):

    python3 schedule.py [--cycle N] [--tolerance F] < PAIRS

PAIRS: one "seconds frame" a line. Prints the judgement; status 1 when the
schedule is wrong."""

import argparse
import cmath
import math
import sys
import time

RATE = 25_175_000 / (800 * 449)  # retraces per second
PERIOD = 1 / RATE
# How closely the envelope's phases must gather for the phase fit (see judge).
GATHERED = 0.6


def unwrap(seen, cycle=None):
    """(time, frame) pairs in time order as (time, frames since the first),
    frame numbers that repeat every `cycle` frames unwrapped by the time
    between two pairs (far shorter than a cycle); and the steps back, as
    (time, step) pairs."""
    out, back = [(seen[0][0], 0)], []
    for (tp, np_), (t, n) in zip(seen, seen[1:]):
        step = n - np_
        if cycle:
            step %= cycle
            step += round((RATE * (t - tp) - step) / cycle) * cycle
        if step < 0:
            back.append((t, step))
        out.append((t, out[-1][1] + step))
    return out, back


def envelope(points, window):
    """The points' lateness (time, seconds after the schedule) in windows of
    `window` seconds."""
    t0 = points[0][0]
    windows = {}
    for t, f in points:
        windows.setdefault(int((t - t0) // window), []).append((t, t - f * PERIOD))
    return [windows[w] for w in sorted(windows)]


def hull(points):
    """The slope of the edge of the points' lower convex hull (points in time
    order) that spans their mean time."""
    low = []
    for p in points:
        while len(low) >= 2 and ((low[-1][0] - low[-2][0]) * (p[1] - low[-2][1])
                                 - (low[-1][1] - low[-2][1]) * (p[0] - low[-2][0])) <= 0:
            low.pop()
        low.append(p)
    mid = sum(t for t, _ in points) / len(points)
    for a, b in zip(low, low[1:]):
        if b[0] >= mid:
            return (b[1] - a[1]) / (b[0] - a[0])
    return 0.0


def phasefit(env):
    """The slope (seconds of lateness a second) at which the envelope points'
    lateness, that slope taken off, falls at one phase of the retrace period,
    and how closely it does (the mean resultant length of the phases: 1 all
    at one phase, near 0 spread round the period).

    A few points gather at some far slope too, by chance, if ticks were
    missed at just that rate; each tick a slope asks to have been missed
    counts against it as two points' share of closeness, so such a chance
    loses to the slope that needs fewer (one point's share still let a
    slope 0.36 % off win on 13 points spread +-5 ms)."""
    t0, span = env[0][0], env[-1][0] - env[0][0]

    def closeness(slope):
        z = sum(cmath.exp(2j * math.pi * (late - slope * (t - t0)) / PERIOD) for t, late in env)
        return abs(z) / len(env)

    def score(slope):
        return closeness(slope) - 2 * abs(slope) * span / PERIOD / len(env)
    # Coarse steps of 0.001 % over +-2 %, then 0.00001 % around the best.
    best = max(range(-2000, 2001), key=lambda i: score(i * 1e-5)) * 1e-5
    best = max((best + i * 1e-7 for i in range(-100, 101)), key=score)
    return best, closeness(best)


class Judgement:
    """What `judge` found. period: seconds a frame on the envelope; skipped:
    ticks missed over the run (whole-period steps of the envelope); back:
    (time, step) of frames seen going backwards; drift: seconds the
    envelope's lateness, the missed ticks taken off, grew from the first third
    of the run to the last; windows: envelope points; span: seconds covered;
    seen: pairs judged."""

    def __init__(self, **kw):
        self.__dict__.update(kw)

    def __str__(self):
        if self.windows == 0:
            return f"{self.seen} frames seen over {self.span:.2f} s: too few on a steady schedule to judge"
        return (f"{self.seen} frames seen over {self.span:.2f} s: period {self.period * 1e3:.4f} ms "
                f"({1 / self.period:.3f} Hz, {(self.period / PERIOD - 1) * 100:+.3f} %), "
                f"lateness grew {self.drift * 1e3:+.2f} ms, {self.skipped} of {self.ticks} ticks missed")

    def problems(self, tolerance=0.001, missed=0.07):
        """What is wrong, one line each (none: the frames keep the retrace
        schedule): the period off by more than `tolerance` (a fraction), the
        lateness grown by more than that fraction of the run and a quarter
        period, more than `missed` of the ticks missed, frames back, or too
        little seen to say."""
        drift = tolerance * self.span + PERIOD / 4
        if self.windows < 6:
            return [f"too few frames seen on a steady schedule to judge it ({self.seen} over {self.span:.2f} s)"]
        out = []
        if abs(self.period / PERIOD - 1) > tolerance:
            out.append(f"period {self.period * 1e3:.4f} ms is not within {tolerance * 100:g} % "
                       f"of {PERIOD * 1e3:.4f} ms")
        if self.drift > drift:
            out.append(f"lateness grew by {self.drift * 1e3:.2f} ms over the run (at most {drift * 1e3:.2f})")
        if self.skipped > missed * self.ticks:
            out.append(f"{self.skipped} of {self.ticks} ticks missed (at most {missed * 100:g} %)")
        if self.back:
            out.append(f"frames went backwards {len(self.back)} times (first at {self.back[0][0]:.3f} s, "
                       f"{self.back[0][1]} frames)")
        return out


def steps(windows, span):
    """The clock's slope, ticks missed, windows judged and the envelope with
    the ticks taken off, from the steps of the envelope between missed ticks;
    a slope of None where those steps are too short to judge."""
    env = [min(w, key=lambda p: p[1]) for w in windows]
    # Lateness never falls: the least of a window's and every later one's is
    # the floor. Once it has risen by more than half a period since the step
    # began, ticks were missed (as many as whole periods in the rise; a
    # window seen late may share one between two windows), and a new step
    # begins; along a step, the floor keeps the clock's slope.
    floor = [min(late for _, late in env[i:]) for i in range(len(env))]
    groups, ticks, base = [[]], 0, floor[0]
    for w, f in zip(windows, floor):
        if f - base > PERIOD / 2:
            ticks += round((f - base) / PERIOD)
            groups.append([])
            base = f
        groups[-1].append([(t, late - ticks * PERIOD) for t, late in w])
    # The clock's slope: in each step of three windows or more the lower
    # hull's edge across the step's middle, which windows seen late (all
    # their frames delayed, as a loaded machine does for a while) do not
    # move; weighted by how long each step lasts.
    steady = [[p for w in g for p in w] for g in groups if len(g) >= 3]
    top = sum((g[-1][0] - g[0][0]) * hull(g) for g in steady)
    bottom = sum(g[-1][0] - g[0][0] for g in steady)
    if bottom < span / 2:
        return None, ticks, 0, []
    flat = [min(w, key=lambda p: p[1])[1] for g in groups for w in g]
    return top / bottom, ticks, sum(len(g) for g in groups if len(g) >= 3), flat


def judge(seen, cycle=None, window=None):
    """Judges (time in seconds, frame number) pairs: a frame number shown by
    that time (a screenshot's end, a show's own time). Numbers repeat every
    `cycle` frames when given. The envelope takes the least lateness in each
    `window` seconds (by default at least 0.4 s and a dozen pairs)."""
    seen = sorted(seen)
    span = seen[-1][0] - seen[0][0] if seen else 0.0
    found = Judgement(seen=len(seen), span=span, windows=0, period=PERIOD, drift=0.0, skipped=0,
                      ticks=round(span / PERIOD), back=[])
    if len(seen) < 2 or span <= 0:
        return found
    points, found.back = unwrap(seen, cycle)
    window = window or max(0.4, span * 12 / len(seen))
    if span < 6 * window:
        return found
    windows = envelope(points, window)
    least = [min(w, key=lambda p: p[1]) for w in windows]
    # Ticks missed add whole periods to the lateness: taken modulo the period
    # they vanish, and the envelope keeps one phase along the clock's slope.
    # Where the phases gather closely (screenshots that see a frame soon
    # after it is shown), that fit counts the ticks missed however often they
    # are; where a capture's own delays spread them over much of a period, it
    # cannot, and the steps between missed ticks show the slope instead.
    slope, close = phasefit(least)
    if close >= GATHERED:
        rest = [late - slope * (t - least[0][0]) for t, late in least]
        floor = [min(rest[i:]) for i in range(len(rest))]
        missed = [round((f - floor[0]) / PERIOD) for f in floor]
        ticks, judged = missed[-1], len(least)
        flat = [late - m * PERIOD for (_, late), m in zip(least, missed)]
    else:
        slope, ticks, judged, flat = steps(windows, span)
        if slope is None:
            return found
    # The envelope, ticks missed taken off, from the first third to the last.
    third = max(1, len(flat) // 3)
    grew = (sum(flat[-third:]) - sum(flat[:third])) / third
    found.__dict__.update(windows=judged, period=PERIOD / (1 - slope), drift=grew, skipped=ticks)
    return found


def follow(take, cycle=None, seconds=12.0, most=30.0):
    """Pairs from `take()` ((time, frame) or None, called over and over) for
    `seconds`, and on, up to `most` seconds, while they are too few or too
    unsteady to judge (a loaded machine); the pairs and their judgement."""
    seen, start = [], time.monotonic()
    while True:
        got = take()
        if got:
            seen.append(got)
        took = time.monotonic() - start
        if took >= seconds:
            j = judge(seen, cycle)
            if j.windows >= 6 or took >= most:
                return seen, j


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cycle", type=int)
    p.add_argument("--tolerance", type=float, default=0.001)
    a = p.parse_args()
    seen = [(float(t), int(n)) for t, n in (line.split() for line in sys.stdin if line.strip())]
    j = judge(seen, a.cycle)
    print(j)
    bad = j.problems(a.tolerance)
    for b in bad:
        print("FAIL:", b)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()

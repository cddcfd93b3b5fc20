"""The schedule judge (schedule.py) on simulated runs: a right clock on an idle
and on a busy machine passes; a slow or fast retrace, a wait that sleeps a
period from now instead of until the tick, frames going back and a clock slow
by a whole period an envelope window fail."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from schedule import PERIOD, judge  # noqa: E402

CYCLE = 631


def run(seconds=12.0, period=PERIOD, relative=False, stall=0.0, late=0.0005, shot=0.012, seed=1):
    """Screenshots of a simulated program: (end time, frame number modulo the
    cycle). Each frame waits for the first tick after now (or, `relative`,
    one period from its wake-up) and is shown; a wake-up is late by up to
    `late` s and, with chance `stall`, by up to three periods. A screenshot
    takes `shot` s or up to twice that (with chance `stall`, eight times),
    and sees the screen two thirds of the way through."""
    rnd = random.Random(seed)
    shown, t, k = [], 0.0, 0
    while t < seconds + 1:
        delay = rnd.uniform(0, late)
        if rnd.random() < stall:
            delay += rnd.uniform(0, 3 * PERIOD)
        if relative:
            t = t + period + delay
        else:
            t = (int(t / period + 1e-9) + 1) * period + delay
        k += 1
        shown.append((t, k))
    seen, now, i = [], 0.2, 0
    while now < seconds:
        took = shot * rnd.uniform(1, 2) * (8 if rnd.random() < stall else 1)
        at = now + took * 2 / 3
        while i + 1 < len(shown) and shown[i + 1][0] <= at:
            i += 1
        seen.append((now + took, shown[i][1] % CYCLE + 1))
        now += took + rnd.uniform(0.01, 0.03)
    return seen


class Schedule(unittest.TestCase):
    def test_right_clock_passes_idle_and_busy(self):
        for name, kw in (("idle", {}), ("busy", {"stall": 0.003, "late": 0.002}),
                         ("slow screenshots", {"shot": 0.02, "stall": 0.002}),
                         ("long run", {"seconds": 30, "stall": 0.003})):
            for seed in range(5):
                j = judge(run(seed=seed, **kw), CYCLE)
                with self.subTest(name, seed=seed):
                    self.assertEqual(j.problems(), [], str(j))
        self.assertGreater(judge(run(seconds=30, stall=0.01), CYCLE).skipped, 2)
        # Ticks missed so often that few steps lie between them, seen by
        # quick screenshots: judged by the phases where they gather.
        judged = [judge(run(seed=seed, stall=0.05, late=0.001, shot=0.004), CYCLE) for seed in range(5)]
        self.assertGreaterEqual(sum(1 for j in judged if j.windows), 2)
        for j in judged:
            if j.windows:
                self.assertEqual(j.problems(), [], str(j))

    def test_wrong_clocks_fail(self):
        for name, kw, what in (("half a percent slow", {"period": PERIOD * 1.005}, "period"),
                               ("half a percent fast", {"period": PERIOD * 0.995}, "period"),
                               ("a period from now", {"relative": True, "late": 0.0001}, "period"),
                               ("an envelope window's period slow", {"period": PERIOD * 1.0285}, ""),
                               ("half a percent slow, ticks often missed",
                                {"period": PERIOD * 1.005, "stall": 0.05, "late": 0.001, "shot": 0.004}, "")):
            for seed in range(3):
                j = judge(run(seed=seed, **kw), CYCLE)
                with self.subTest(name, seed=seed):
                    bad = j.problems()
                    self.assertTrue(bad and what in " ".join(bad), f"{j}: {bad}")

    def test_a_relay_tolerance_passes_what_is_near(self):
        j = judge(run(period=PERIOD * 1.003), CYCLE)
        self.assertNotEqual(j.problems(), [])
        self.assertEqual(j.problems(tolerance=0.005), [], str(j))

    def test_backwards_and_too_little(self):
        seen = run()
        seen[len(seen) // 2] = (seen[len(seen) // 2][0], seen[len(seen) // 2 - 1][1] - 3)
        self.assertTrue(any("backwards" in p for p in judge(seen, CYCLE).problems()))
        self.assertTrue(any("too few" in p for p in judge(run(seconds=1.0), CYCLE).problems()))
        self.assertTrue(any("too few" in p for p in judge([(0.0, 5)], CYCLE).problems()))


if __name__ == "__main__":
    unittest.main()

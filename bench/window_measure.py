"""What a window costs, under Xvfb at 1024 x 768: CPU seconds per 10 s of
animation (ours and the X server's), wake-ups a second, peak memory and frame
rate, for the window device, the screensaver on the root window, xscreensaver's
qix drawing the same kind of trail (8 segments, one step a retrace) on the root
window, and the plain SDL2 streaming program in three set-ups.

    python3 bench/window_measure.py BUILD_DIR [SECONDS [RUNS [BEFORE_DIR]]] [--only]

BUILD_DIR holds wobbleweave, xscreensaver/wobbleweave, wobbleframes and
sdl_stream; BEFORE_DIR, when given, another build's wobbleweave and hack to
show side by side. Each program runs RUNS times (default 3) in a fresh X
server, the window device, the hack and qix taking turns run by run, so that
the machine's load falls on them alike; the table gives the median run by our
CPU time, with the range of our CPU time over all runs, and beside qix the
median of each run's ratio to the qix run next to it. With --only, the
sdl_stream set-ups are left out. Wake-ups are the times the process's threads
were put on a processor (schedstat)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
from xharness import RATE, Demo, Frames, Xvfb, sample  # noqa: E402

def schedstat(pid, field):
    """A field of schedstat summed over a process's threads: 0 the time they
    ran, in nanoseconds; 2 the times they were put on a processor. (The clock
    ticks of /proc/PID/stat are too coarse for a process that runs 1 % of the
    time: a tenth of a second is ten of them.)"""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[field])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def cpu(pid):
    """CPU seconds of a process so far (its threads' that still run)."""
    return schedstat(pid, 0) / 1e9


def wakeups(pid):
    """Times all threads of a process have been scheduled in so far."""
    return schedstat(pid, 2)


def peak(pid):
    """Peak resident memory of a process, in MiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def row(name, runs):
    """One table row from runs of (our CPU s, server CPU s, wake-ups/s, MiB,
    rate), per 10 s."""
    runs = sorted(runs)
    ours, server, wakes, mib, rate = runs[len(runs) // 2]
    spread = f"{runs[0][0]:.2f}–{runs[-1][0]:.2f}"
    shown = f"{rate:.3f} Hz" if rate else "—"
    print(f"| {name} | {ours:.2f} s ({ours * 10:.1f} %; runs {spread}) | {server:.2f} s | {wakes:.1f} "
          f"| {mib:.1f} MiB | {shown} |", flush=True)


def measure(pid, server, seconds, during=None):
    """CPU and wake-ups of `pid` and the server's CPU over `seconds`; `during`,
    when given, is called until the time is up instead of sleeping."""
    c0, s0, w0, t0 = cpu(pid), cpu(server), wakeups(pid), time.monotonic()
    if during:
        during(t0 + seconds)
    else:
        time.sleep(seconds)
    c1, s1, w1, t1 = cpu(pid), cpu(server), wakeups(pid), time.monotonic()
    scale = 10 / seconds
    return (c1 - c0) * scale, (s1 - s0) * scale, (w1 - w0) / (t1 - t0), peak(pid)


class Hack:
    """The screensaver on the root window, ended as the daemon ends it."""

    def __init__(self, program, x):
        self.proc = subprocess.Popen([program, "--root"], env=x.env)

    def ended(self):
        self.proc.terminate()
        self.proc.wait()

    def stop(self):
        pass


def ours(program, frames, seconds, start=Demo):
    with Xvfb() as x:
        demo = start(program, x)
        if start is Demo:
            x.window()
        time.sleep(1)
        # A screenshot every few seconds: the frame shown, unwrapped over the trail's cycle.
        seen = []

        def look(end):
            while True:
                shot, t = x.shot()
                n = frames.find(sample(shot) or b"")
                if n:
                    seen.append((t, n))
                if time.monotonic() >= end:
                    break
                time.sleep(max(0.0, min(2.5, end - time.monotonic())))

        result = measure(demo.proc.pid, x.proc.pid, seconds, look)
        x.key("a")
        demo.ended()
        demo.stop()
    total = 0
    for (t, n), (tp, np_) in zip(seen[1:], seen):
        step = (n - np_) % frames.cycle
        total += step + round((RATE * (t - tp) - step) / frames.cycle) * frames.cycle
    span = seen[-1][0] - seen[0][0]
    return (*result, total / span)


QIX = "/usr/libexec/xscreensaver/qix"


def qix(seconds):
    """xscreensaver's qix: one 8-segment trail, a step every 14268 µs, on the root window."""
    with Xvfb() as x:
        p = subprocess.Popen([QIX, "-root", "-segments", "8", "-count", "1", "-delay", "14268"],
                             env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        result = measure(p.pid, x.proc.pid, seconds)
        p.kill()
        p.wait()
    return (*result, 0.0)


def stream(build, seconds, env):
    with Xvfb() as x:
        p = subprocess.Popen([os.path.join(build, "sdl_stream"), str(seconds + 2)],
                             env=dict(x.env, **env), stdout=subprocess.PIPE, text=True)
        time.sleep(1)
        result = measure(p.pid, x.proc.pid, seconds)
        out = p.communicate()[0].split()
    rate = float(out[out.index("rate") + 1]) if "rate" in out else 0.0
    return (*result, rate)


def main():
    args = [a for a in sys.argv[1:] if a != "--only"]
    only = len(args) < len(sys.argv) - 1
    build = args[0]
    seconds = float(args[1]) if len(args) > 1 else 10
    runs = int(args[2]) if len(args) > 2 else 3
    before = args[3] if len(args) > 3 else None
    frames = Frames(os.path.join(build, "wobbleframes"))
    print("| program | our CPU per 10 s (of one core) | X server CPU per 10 s | wake-ups a second "
          "| peak memory | rate |")
    print("|---|---|---|---|---|---|")
    # The programs side by side: (name, one run), taking turns run by run.
    turns = []
    for where, label in ((before, ", before"), (build, "")):
        if not where:
            continue
        turns.append((f"wobbleweave{label} (window device)",
                      lambda w=where: ours(os.path.join(w, "wobbleweave"), frames, seconds)))
        hack = os.path.join(where, "xscreensaver", "wobbleweave")
        if os.path.exists(hack):
            turns.append((f"wobbleweave --root{label} (the xscreensaver hack)",
                          lambda h=hack: ours(h, frames, seconds, Hack)))
    yardstick = "xscreensaver qix -segments 8 -count 1 -delay 14268 (root window)"
    if os.path.exists(QIX):
        turns.append((yardstick, lambda: qix(seconds)))
    results = {name: [] for name, _ in turns}
    for _ in range(runs):
        for name, run in turns:
            results[name].append(run())
    for name, _ in turns:
        row(name, results[name])
    if yardstick in results:
        for name, _ in turns:
            if name != yardstick:
                ratios = sorted(a[0] / b[0] for a, b in zip(results[name], results[yardstick]) if b[0])
                if ratios:
                    print(f"| {name} against qix | {ratios[len(ratios) // 2]:.2f}× (runs {ratios[0]:.2f}–"
                          f"{ratios[-1]:.2f}) | | | | |")
    else:
        print(f"| qix: {QIX} not installed (Debian package xscreensaver-data-extra) | | | | | |")
    if only:
        return
    for name, env in (
            ("sdl_stream, software renderer, framebuffer acceleration off",
             {"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0"}),
            ("sdl_stream, software renderer, default window surface", {"SDL_RENDER_DRIVER": "software"}),
            ("sdl_stream, default renderer (OpenGL, llvmpipe)", {})):
        row(name, [stream(build, seconds, env) for _ in range(runs)])


if __name__ == "__main__":
    main()

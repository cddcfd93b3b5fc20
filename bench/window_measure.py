"""What a window costs, under Xvfb at 1024 x 768: CPU seconds per 10 s of
animation (ours and the X server's), wake-ups a second, peak memory and frame
rate, for the window device, the screensaver on the root window, xscreensaver's
qix drawing the same kind of trail (8 segments, one step a retrace) on the root
window, and the plain SDL2 streaming program in three set-ups.

    python3 bench/window_measure.py BUILD_DIR [SECONDS [RUNS [BEFORE_DIR]]]

BUILD_DIR holds wobbleweave, xscreensaver/wobbleweave, wobbleframes and
sdl_stream; BEFORE_DIR, when given, another build's wobbleweave to show side
by side. Each program runs RUNS times (default 3) in a fresh X server; the
table gives the median run by our CPU time, with the range of our CPU time
over all runs. Wake-ups are the times the process's threads were put on a
processor (schedstat)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
from xharness import RATE, Demo, Frames, Xvfb, sample  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    """User plus system CPU seconds of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def wakeups(pid):
    """Times all threads of a process have been scheduled in so far."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[2])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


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
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    before = sys.argv[4] if len(sys.argv) > 4 else None
    frames = Frames(os.path.join(build, "wobbleframes"))
    print("| program | our CPU per 10 s (of one core) | X server CPU per 10 s | wake-ups a second "
          "| peak memory | rate |")
    print("|---|---|---|---|---|---|")
    if before:
        row("wobbleweave, before (window device of that build)",
            [ours(os.path.join(before, "wobbleweave"), frames, seconds) for _ in range(runs)])
    row("wobbleweave (window device)", [ours(os.path.join(build, "wobbleweave"), frames, seconds)
                                        for _ in range(runs)])
    hack = os.path.join(build, "xscreensaver", "wobbleweave")
    if os.path.exists(hack):
        row("wobbleweave --root (the xscreensaver hack)", [ours(hack, frames, seconds, Hack) for _ in range(runs)])
    if os.path.exists(QIX):
        row("xscreensaver qix -segments 8 -count 1 -delay 14268 (root window)",
            [qix(seconds) for _ in range(runs)])
    else:
        print(f"| qix: {QIX} not installed (Debian package xscreensaver-data-extra) | | | | | |")
    for name, env in (
            ("sdl_stream, software renderer, framebuffer acceleration off",
             {"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0"}),
            ("sdl_stream, software renderer, default window surface", {"SDL_RENDER_DRIVER": "software"}),
            ("sdl_stream, default renderer (OpenGL, llvmpipe)", {})):
        row(name, [stream(build, seconds, env) for _ in range(runs)])


if __name__ == "__main__":
    main()

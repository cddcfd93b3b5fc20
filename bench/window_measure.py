"""What a window costs, under Xvfb at 1024 x 768: CPU seconds per 10 s of
animation (ours and the X server's), peak memory and frame rate, for the
window device and for the plain SDL2 streaming program in three set-ups.

    python3 bench/window_measure.py BUILD_DIR [SECONDS [RUNS]]

BUILD_DIR holds wobbleweave, wobbleframes and sdl_stream. Each program runs
RUNS times (default 3) in a fresh X server; the table gives the median run
by our CPU time, with the range of our CPU time over all runs."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
from xharness import CYCLE, RATE, Demo, Frames, Xvfb, sample  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    """User plus system CPU seconds of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def peak(pid):
    """Peak resident memory of a process, in MiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def row(name, runs):
    """One table row from runs of (our CPU s, server CPU s, MiB, rate), per 10 s."""
    runs = sorted(runs)
    ours, server, mib, rate = runs[len(runs) // 2]
    spread = f"{runs[0][0]:.2f}–{runs[-1][0]:.2f}"
    print(f"| {name} | {ours:.2f} s ({ours * 10:.1f} %; runs {spread}) | {server:.2f} s | {mib:.1f} MiB "
          f"| {rate:.3f} Hz |", flush=True)


def ours(build, seconds):
    frames = Frames(os.path.join(build, "wobbleframes"))
    with Xvfb() as x:
        demo = Demo(os.path.join(build, "wobbleweave"), x)
        x.window()
        time.sleep(1)
        pid = demo.proc.pid
        c0, s0 = cpu(pid), cpu(x.proc.pid)
        # A screenshot every few seconds: the frame shown, unwrapped over the trail's cycle.
        seen = []
        end = time.monotonic() + seconds
        while True:
            shot, t = x.shot()
            n = frames.find(sample(shot) or b"")
            if n:
                seen.append((t, n))
            if time.monotonic() >= end:
                break
            time.sleep(max(0.0, min(2.5, end - time.monotonic())))
        c1, s1 = cpu(pid), cpu(x.proc.pid)
        mib = peak(pid)
        x.key("a")
        demo.ended()
        demo.stop()
    total = 0
    for (t, n), (tp, np_) in zip(seen[1:], seen):
        step = (n - np_) % CYCLE
        total += step + round((RATE * (t - tp) - step) / CYCLE) * CYCLE
    span = seen[-1][0] - seen[0][0]
    scale = 10 / seconds
    return (c1 - c0) * scale, (s1 - s0) * scale, mib, total / span


def stream(build, seconds, env):
    with Xvfb() as x:
        p = subprocess.Popen([os.path.join(build, "sdl_stream"), str(seconds + 2)],
                             env=dict(x.env, **env), stdout=subprocess.PIPE, text=True)
        time.sleep(1)
        c0, s0 = cpu(p.pid), cpu(x.proc.pid)
        time.sleep(seconds)
        c1, s1 = cpu(p.pid), cpu(x.proc.pid)
        mib = peak(p.pid)
        out = p.communicate()[0].split()
    scale = 10 / seconds
    rate = float(out[out.index("rate") + 1]) if "rate" in out else 0.0
    return (c1 - c0) * scale, (s1 - s0) * scale, mib, rate


def main():
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    print("| program | our CPU per 10 s (of one core) | X server CPU per 10 s | peak memory | rate |")
    print("|---|---|---|---|---|")
    row("wobbleweave (window device)", [ours(build, seconds) for _ in range(runs)])
    for name, env in (
            ("sdl_stream, software renderer, framebuffer acceleration off",
             {"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0"}),
            ("sdl_stream, software renderer, default window surface", {"SDL_RENDER_DRIVER": "software"}),
            ("sdl_stream, default renderer (OpenGL, llvmpipe)", {})):
        row(name, [stream(build, seconds, env) for _ in range(runs)])


if __name__ == "__main__":
    main()

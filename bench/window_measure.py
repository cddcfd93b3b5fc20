"""What a window costs, under Xvfb at 1024 x 768: CPU seconds per 10 s of
animation (ours and the X server's), peak memory and frame rate, for the
window device and for the plain SDL2 streaming program in three set-ups.

    python3 bench/window_measure.py BUILD_DIR [SECONDS]

BUILD_DIR holds wobbleweave, wobbleframes and sdl_stream."""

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


def row(name, ours, server, mib, rate):
    print(f"| {name} | {ours:.3f} s ({ours * 10:.1f} %) | {server:.3f} s | {mib:.1f} MiB | {rate:.3f} Hz |",
          flush=True)


def ours(build, seconds):
    frames = Frames(os.path.join(build, "wobbleframes"))
    with Xvfb() as x:
        demo = Demo(os.path.join(build, "wobbleweave"), x)
        x.window()
        time.sleep(1)
        pid = demo.proc.pid
        c0, s0 = cpu(pid), cpu(x.proc.pid)
        # One screenshot a second: the frame shown, unwrapped over the trail's cycle.
        seen = []
        end = time.monotonic() + seconds
        while True:
            shot, t = x.shot()
            n = frames.find(sample(shot) or b"")
            if n:
                seen.append((t, n))
            if time.monotonic() >= end:
                break
            time.sleep(max(0.0, min(1.0, end - time.monotonic())))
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
    row("wobbleweave (window device)", (c1 - c0) * scale, (s1 - s0) * scale, mib, total / span)


def stream(build, seconds, name, env):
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
    row(f"{name} ({out[1] if out else '?'})", (c1 - c0) * scale, (s1 - s0) * scale, mib, rate)


def main():
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    print("| program | our CPU per 10 s (of one core) | X server CPU per 10 s | peak memory | rate |")
    print("|---|---|---|---|---|")
    ours(build, seconds)
    stream(build, seconds, "sdl_stream, software renderer, framebuffer acceleration off",
           {"SDL_RENDER_DRIVER": "software", "SDL_FRAMEBUFFER_ACCELERATION": "0"})
    stream(build, seconds, "sdl_stream, software renderer, default window surface",
           {"SDL_RENDER_DRIVER": "software"})
    stream(build, seconds, "sdl_stream, default renderer", {})


if __name__ == "__main__":
    main()

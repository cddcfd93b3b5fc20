"""The window device on a Wayland compositor: sway, headless (no GPU, no input
devices, no X), screenshots with grim, keys with wtype. One case per run:
wayland_test.py CASE --program ... --frames ...

sway will not run as root: run by root, the compositor, its clients and the
demo run as the unprivileged user `nobody`. The expected pictures are the
frames of the in-memory run of the same figure code (the wobbleframes tool),
as for the window under X (window_test.py), whose checks these are."""

import argparse
import contextlib
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xharness import (Demo, Frames, Sway, Tmux, check, finish, sample, schedule,  # noqa: E402
                      waitfile)
from window_test import bars, ends, keep, keys, restored, sharpness  # noqa: E402


def cpu(pid):
    """Seconds of CPU the process has used."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def shots(s, frames, name, count):
    """`count` screenshots, each checked to be exactly a frame of the in-memory
    run, full screen, 4:3, centred and sharp; returns how many were."""
    exact = 0
    for i in range(count):
        shot, _ = s.shot()
        picture = sample(shot)
        n = picture and frames.find(picture)
        bad = (shot[0:2] != s.size, bars(shot), n and sharpness(shot, picture))
        if n and not any(bad):
            exact += 1
        else:
            check(False, f"{name}: shot {i + 1}: frame {n}, size {shot[0:2]}, {bad[1]} pixels not black "
                         f"around the picture, {bad[2]} not sharply scaled")
            keep(f"wayland-{name.replace(' ', '').replace(',', '-')}-{i + 1}", shot, frames, picture)
        time.sleep(0.05)
    print(f"{name}: {exact} of {count} screenshots exact", flush=True)
    return exact


def case_picture(a):
    """At output scales 1 and 2, from the start and after the scale changes
    under a running demo, on an output of 4:3 and one wider, every screenshot
    shows a frame of the in-memory run exactly; a key ends the demo with status
    0 and nothing on standard error."""
    frames = Frames(a.frames)
    for first, then, size in ((1, 2, (1024, 768)), (2, None, (1280, 800))):
        with Sway(a.program, first, size) as s:
            demo = Demo(a.program, s)
            check(s.window(), f"scale {first}: window shown")
            time.sleep(0.5)
            shots(s, frames, f"scale {first}", 15)
            if then:
                s.scale(then)
                time.sleep(0.5)
                shots(s, frames, f"scale {first}, then {then}", 15)
            ends(s, demo, f"scale {first}")


def case_rate(a):
    """Frames recognised in screenshots over several seconds keep the retrace
    schedule, at output scales 1 and 2; the demo's CPU time is printed."""
    frames = Frames(a.frames)
    for scale in (1, 2):
        with Sway(a.program, scale) as s:
            demo = Demo(a.program, s)
            check(s.window(), f"scale {scale}: window shown")
            time.sleep(0.3)
            used, t0 = cpu(demo.proc.pid), time.monotonic()

            def take():
                shot, t = s.shot()
                return sample(shot), t
            schedule(take, frames, f"scale {scale}")
            used = (cpu(demo.proc.pid) - used) / (time.monotonic() - t0)
            print(f"scale {scale}: the demo used {100 * used:.1f} % of a CPU")
            s.key("a")
            demo.ended()
            demo.stop()


def case_keys(a):
    with Sway(a.program) as s:
        keys(a.program, s)


@contextlib.contextmanager
def terminal(program):
    """sway, and in a tmux terminal (as the compositor's user) the demo, its
    banner key typed there and its window shown: yields sway and a folder
    where the terminal's settings before and after, the exit status and the
    standard error are written."""
    with Sway(program) as s:
        d = os.path.join(s.dir, "run")
        os.mkdir(d)
        os.chown(d, os.stat(s.dir).st_uid, os.stat(s.dir).st_gid)
        q = shlex.quote
        with Tmux(f"cd {q(d)}; stty -g > before; {q(program)} 2> err; echo $? > status; stty -g > after; "
                  f"sleep 60", prefix=s.prefix, env=s.env) as t:
            time.sleep(0.3)
            t.keys("x")
            check(s.window(), "window shown after the banner key")
            time.sleep(0.3)
            yield s, d


def case_terminal(a):
    """Started from a terminal, the stopping key in the window: status 0, the
    terminal's settings restored, nothing on standard error."""
    with terminal(a.program) as (s, d):
        s.key("q")
        result = restored(d, "stop key in the window")
        check(result == (0, ""), f"exit status 0, nothing on standard error ({result})")
        check(s.gone(), "window gone")


def case_gone(a):
    """The compositor ending mid-run: one line on standard error, the terminal
    restored, a non-zero exit status, no hang."""
    with terminal(a.program) as (s, d):
        s.proc.kill()
        s.proc.wait()
        result = restored(d, "compositor gone")
        if result:
            status, err = result
            print(f"status {status}, standard error: {err!r}")
            check(status != 0, "non-zero exit status")
            check(err.count("\n") == 1 and err.endswith("\n"), "one line on standard error")


def case_unreachable(a):
    """A display named but not reachable: one line on standard error says why,
    and the picture is drawn in the terminal instead."""
    q = shlex.quote
    for name, env in (("a Wayland display that is not there", "WAYLAND_DISPLAY=wobble-none"),
                      ("a video driver SDL does not have", "SDL_VIDEODRIVER=wobble-none")):
        with tempfile.TemporaryDirectory() as d, \
                Tmux(f"cd {q(d)}; env -u DISPLAY -u WAYLAND_DISPLAY {env} XDG_RUNTIME_DIR={q(d)} LANG=C.UTF-8 "
                     f"{q(a.program)} 2> err; echo $? > status; sleep 60") as t:
            time.sleep(0.3)
            t.keys("x")
            end = time.monotonic() + 5
            while time.monotonic() < end and not any(0x2800 < ord(c) <= 0x28ff for c in t.screen()):
                time.sleep(0.05)
            check(any(0x2800 < ord(c) <= 0x28ff for c in t.screen()), f"{name}: the picture in the terminal")
            t.keys("q")
            check(waitfile(f"{d}/status") == "0\n", f"{name}: exit status 0")
            with open(f"{d}/err") as f:
                err = f.read()
            print(f"{name}: {err!r}")
            check(err.startswith("wobbleweave: no window") and err.count("\n") == 1 and err.endswith("\n"),
                  f"{name}: one line on standard error says why there is no window")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--program", required=True)
    p.add_argument("--frames", required=True)
    a = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # ctest's timeout: compositors ended by `with`
    globals()["case_" + a.case](a)
    finish()


if __name__ == "__main__":
    main()

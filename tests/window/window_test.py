"""The window device in a real X server (Xvfb), with real key events (xdotool)
and screenshots (xwd). One case per run: window_test.py CASE --program ...

The expected pictures are the frames of the in-memory run of the same figure
code (the wobbleframes tool), so nothing here is golden data to maintain."""

import argparse
import operator
import os
import shlex
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xharness import (HEIGHT, WIDTH, Demo, Frames, Tmux, Xvfb,  # noqa: E402
                      check, finish, geometry, palette, sample, schedule, waitfile, writeppm)

def keep(name, shot, frames, picture, depth=24):
    """Writes a failing screenshot and the nearest in-memory frame next to the build."""
    w, h, px = shot
    out = os.path.join(os.getcwd(), f"window-{name}")
    if isinstance(px, list):
        writeppm(out + "-actual.ppm", w, h, px)
    if picture:
        best = min(frames.memory, key=lambda m: sum(a != b for a, b in zip(m, picture)))
        colours = {v: k for k, v in palette(depth).items()}
        writeppm(out + "-expected.ppm", WIDTH, HEIGHT, [colours.get(c, 0xFF00FF) for c in best])
        writeppm(out + "-sampled.ppm", WIDTH, HEIGHT, [colours.get(c, 0xFF00FF) for c in picture])
    print(f"  wrote {out}-*.ppm", flush=True)


def sharpness(shot, picture, depth=24):
    """Pixels that break the scaling rule: a pixel whose centre lies half a pixel
    or more inside one source pixel, across and down, shows exactly that pixel's
    colour; the others (the thin seams between source pixels) mix the two
    colours the demo draws."""
    w, h, px = shot
    ox, oy, pw, ph = geometry(w, h)
    colours = {v: k for k, v in palette(depth).items()}

    def taps(p, n):
        # (source pixel, pure?) for each output pixel along one axis
        out = []
        for i in range(p):
            u = (i + 0.5) * n / p
            s = min(int(u), n - 1)
            out.append((s, min(u - s, s + 1 - u) * p / n >= 0.5))
        return out

    tx, ty = taps(pw, WIDTH), taps(ph, HEIGHT)
    pure = [i for i, (s, ok) in enumerate(tx) if ok]
    seams = [i for i, (s, ok) in enumerate(tx) if not ok]
    pick = operator.itemgetter(*pure)
    pickseams = operator.itemgetter(*seams) if seams else lambda row: ()
    sources = [tx[i][0] for i in pure]
    expect = {}
    bad = 0
    for j, (t, purey) in enumerate(ty):
        row = px[(oy + j) * w + ox:(oy + j) * w + ox + pw]
        mixed = set(pickseams(row))
        if purey:
            if t not in expect:
                expect[t] = tuple(colours[picture[t * WIDTH + s]] for s in sources)
            got = pick(row)
            if got != expect[t]:
                bad += sum(g != e for g, e in zip(got, expect[t]))
        else:
            mixed.update(row)
        bad += sum(1 for c in mixed if c > 0xAA)
    return bad


def bars(shot):
    """Non-black pixels outside the picture."""
    w, h, px = shot
    ox, oy, pw, ph = geometry(w, h)
    bad = 0
    for y in range(h):
        row = px[y * w:(y + 1) * w]
        if oy <= y < oy + ph:
            row = row[:ox] + row[ox + pw:]
        bad += sum(1 for c in row if c)
    return bad


def shown(a, frames, x, name, depth=24):
    """The demo started in x shows a frame of the in-memory run exactly, 4:3,
    centred, sharp, and a key ends it with status 0 and nothing on standard error."""
    demo = Demo(a.program, x)
    check(x.window(), f"{name}: window shown")
    time.sleep(0.5)
    # A capture can land between two of a frame's updates: look again.
    for attempt in range(3):
        shot, _ = x.shot()
        picture = sample(shot, depth)
        n = picture and frames.find(picture)
        if n:
            break
    if not check(n, f"{name}: screenshot equals a frame of the in-memory run"):
        keep(name, shot, frames, picture, depth)
    else:
        print(f"{name}: frame {n} (after {attempt + 1} capture(s))")
        check(shot[0:2] == x.size, f"{name}: screenshot size {shot[0:2]}")
        check(bars(shot) == 0, f"{name}: black outside the 4:3 picture")
        bad = sharpness(shot, picture, depth)
        if not check(bad == 0, f"{name}: {bad} pixels not sharply scaled"):
            keep(name + "-sharp", shot, frames, picture, depth)
    ends(x, demo, name)


def ends(x, demo, name):
    """A key in display x ends the demo with status 0 and nothing on standard error."""
    x.key("a")
    check(demo.ended() == 0, f"{name}: a key ends the demo with status 0")
    out, err = demo.stop()
    check(err == "", f"{name}: nothing on standard error ({err!r})")


def case_picture(a):
    """The screen shows a frame of the in-memory run exactly, 4:3, centred,
    sharp, on screens wider than, as wide as and narrower than 4:3."""
    frames = Frames(a.frames)
    for size in ((1024, 768), (1280, 800), (800, 900)):
        with Xvfb(*size) as x:
            shown(a, frames, x, f"{size[0]}x{size[1]}")


def case_depth(a):
    """Every colour depth an X server offers shows the picture, its colours as
    that depth shows the palette's; and so does a server without shared memory
    (the picture sent through the display connection)."""
    frames = Frames(a.frames)
    for depth, args in ((8, ()), (15, ()), (16, ()), (24, ()), (30, ()), (24, ("-extension", "MIT-SHM"))):
        with Xvfb(640, 480, depth, args) as x:
            shown(a, frames, x, f"depth {depth}{' without MIT-SHM' if args else ''}", depth)


def case_huge(a):
    """A screen past 8192 pixels each way still gets a 4:3 picture, centred,
    equal to a frame, with black around it."""
    frames = Frames(a.frames)
    for size in ((8800, 6600), (8400, 6900)):
        with Xvfb(*size) as x:
            name = f"{size[0]}x{size[1]}"
            demo = Demo(a.program, x)
            check(x.window(timeout=20), f"{name}: window shown")
            time.sleep(1)
            for attempt in range(3):
                shot, _ = x.shot(whole=False)
                picture = sample(shot)
                n = picture and frames.find(picture)
                if n:
                    break
            check(n, f"{name}: screenshot equals a frame of the in-memory run")
            # Bars: every 7th row and column outside the picture.
            w, h, px = shot
            ox, oy, pw, ph = geometry(w, h)
            outside = sum(1 for y in range(0, h, 7) for xx in range(0, w, 7)
                          if not (ox <= xx < ox + pw and oy <= y < oy + ph) and px[y * w + xx])
            check(outside == 0, f"{name}: black outside the 4:3 picture ({outside} samples not)")
            x.key("a")
            check(demo.ended(10) == 0, f"{name}: a key ends the demo with status 0")
            demo.stop()


# Keys that give a character or an extended code, by X keysym name.
COUNTED = ["a", "Z", "5", "comma", "slash", "space", "Return", "Escape", "Tab", "BackSpace",
           "Up", "Left", "F1", "F10", "F12", "Insert", "Delete", "Home", "End", "Prior", "Next",
           "KP_5", "KP_Add", "KP_Enter"]
# Modifier and lock keys, which do not count when pressed alone.
IGNORED = ["Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Super_L",
           "Caps_Lock", "Caps_Lock", "Num_Lock", "Num_Lock", "Scroll_Lock", "Scroll_Lock"]


def case_keys(a):
    with Xvfb() as x:
        keys(a.program, x)


def keys(program, x):
    """Each key that gives a code ends the demo started in display x; modifier
    and lock keys alone do not."""
    demo = Demo(program, x)
    check(x.window(), "window shown")
    for k in IGNORED:
        x.key(k)
    check(demo.ended(0.5) is None, "modifier and lock keys alone do not end the demo")
    x.key("a")
    check(demo.ended() == 0, "then a letter ends it")
    check(x.gone(), "and the window is gone")
    demo.stop()
    for k in COUNTED:
        demo = Demo(program, x)
        x.window()
        time.sleep(0.1)
        x.key(k)
        check(demo.ended() == 0, f"{k} ends the demo")
        demo.stop()


def terminal(x, program, d):
    """A tmux terminal running the demo in display x, recording the terminal
    settings before and after, the demo's process id and its exit status, in
    directory d."""
    q = shlex.quote
    return Tmux(f"stty -g > {q(d)}/before; DISPLAY={x.display} sh -c 'echo $$ > \"$1\"/pid; exec \"$0\"' "
                f"{q(program)} {q(d)} 2> {q(d)}/err; "
                f"echo $? > {q(d)}/status; stty -g > {q(d)}/after; sleep 60")


def restored(d, what):
    status = waitfile(f"{d}/status")
    check(status is not None, f"{what}: the demo ended")
    if status is None:
        return None
    after = waitfile(f"{d}/after")
    check(after == waitfile(f"{d}/before"), f"{what}: terminal settings restored")
    with open(f"{d}/err") as f:
        err = f.read()
    return int(status), err


def case_terminal(a):
    """The banner key and a stopping key typed in the starting terminal."""
    with Xvfb() as x, tempfile.TemporaryDirectory() as d, terminal(x, a.program, d) as t:
        time.sleep(0.3)
        t.keys("x")
        check(x.window(), "window shown after the banner key")
        time.sleep(0.3)
        t.keys("q")
        result = restored(d, "key in the terminal")
        check(result and result[0] == 0, f"exit status 0 ({result})")
        check(x.gone(), "window gone")


def case_bannerkey(a):
    """The banner key typed in the terminal, the stopping key in the window: the
    shell reads nothing afterwards (the banner key was the demo's)."""
    q = shlex.quote
    for key in ("s", "Enter"):
        with Xvfb() as x, tempfile.TemporaryDirectory() as d, \
                Tmux(f"cd {q(d)}; stty -g > before; DISPLAY={x.display} {q(a.program)} 2> err; "
                     f"echo $? > status; stty -g > after; stty -icanon min 0 time 10; "
                     f"head -c 64 | od -An -tx1 > typed.part; echo end >> typed.part; "
                     f"mv typed.part typed; sleep 60") as t:
            time.sleep(0.3)
            t.keys(key)
            check(x.window(), f"{key}: window shown after the banner key")
            time.sleep(0.3)
            x.key("q")
            result = restored(d, f"{key}: stop key in the window")
            check(result and result[0] == 0, f"{key}: exit status 0 ({result})")
            typed = waitfile(f"{d}/typed")
            check(typed == "end\n", f"{key}: nothing left for the shell ({typed!r})")


def case_saver(a):
    """The terminal saver (-s) with a display reachable: no window, the picture
    in the terminal at once, a key ends it."""
    q = shlex.quote
    with Xvfb() as x, tempfile.TemporaryDirectory() as d, \
            Tmux(f"cd {q(d)}; stty -g > before; DISPLAY={x.display} LANG=C.UTF-8 {q(a.program)} -s 2> err; "
                 f"echo $? > status; stty -g > after; sleep 60") as t:
        end = time.monotonic() + 5
        while time.monotonic() < end and not any(0x2800 < ord(c) <= 0x28ff for c in t.screen()):
            time.sleep(0.05)
        check(any(0x2800 < ord(c) <= 0x28ff for c in t.screen()), "the picture in the terminal")
        check(x.window(1.0) is None, "no window")
        t.keys("q")
        result = restored(d, "saver")
        check(result and result[0] == 0, f"exit status 0 ({result})")


def case_close(a):
    """Closing the window (the window manager's close) ends the demo normally."""
    with Xvfb() as x:
        demo = Demo(a.program, x)
        w = x.window()
        check(w, "window shown")
        time.sleep(0.3)
        x.run(a.wmclose, str(w))
        check(demo.ended() == 0, "closing the window ends the demo with status 0")
        check(x.gone(), "window gone")
        demo.stop()


def case_destroy(a):
    """The window destroyed by another client ends the demo as closing it does:
    status 0, at most one line on standard error."""
    with Xvfb() as x:
        demo = Demo(a.program, x)
        w = x.window()
        check(w, "window shown")
        time.sleep(0.3)
        x.run("xdotool", "windowclose", str(w))
        check(demo.ended() == 0, "destroying the window ends the demo with status 0")
        out, err = demo.stop()
        print(f"standard error: {err!r}")
        check(err.count("\n") <= 1, "at most one line on standard error")


def case_xstop(a):
    """The X server stopped (SIGSTOP) does not hold the demo: a key in the
    terminal or a signal still ends it within about a second, the terminal
    restored; also when the server stopped before the window opened."""
    for what, before, end in (("key", False, "q"), ("SIGTERM", False, signal.SIGTERM),
                              ("SIGINT", False, signal.SIGINT), ("SIGTERM, stopped before the window", True,
                                                                 signal.SIGTERM)):
        with Xvfb() as x, tempfile.TemporaryDirectory() as d, terminal(x, a.program, d) as t:
            pid = int(waitfile(f"{d}/pid"))
            time.sleep(0.3)
            if before:
                x.proc.send_signal(signal.SIGSTOP)
                t.keys("x")
                time.sleep(0.5)
            else:
                t.keys("x")
                check(x.window(), f"{what}: window shown")
                time.sleep(0.3)
                x.proc.send_signal(signal.SIGSTOP)
                time.sleep(0.3)
            t0 = time.monotonic()
            if isinstance(end, str):
                t.keys(end)
            else:
                os.kill(pid, end)
            status = waitfile(f"{d}/status", timeout=2.5)
            took = time.monotonic() - t0
            check(status is not None, f"{what}: the demo ended within 2.5 s while the X server is stopped")
            if status is not None:
                print(f"{what}: ended after {took:.2f} s, status {status.strip()}")
                restored(d, what)
            x.proc.send_signal(signal.SIGCONT)


def case_rate(a):
    """Frames recognised in screenshots over several seconds keep the retrace
    schedule: one segment per 1/70.086 s."""
    frames = Frames(a.frames)
    with Xvfb() as x:
        demo = Demo(a.program, x)
        check(x.window(), "window shown")
        time.sleep(0.3)

        def take():
            shot, t = x.shot()
            return sample(shot), t
        schedule(take, frames, "window")
        x.key("a")
        demo.ended()
        demo.stop()


def case_xdeath(a):
    """The X server dying mid-run: one line on standard error, terminal
    restored, non-zero exit, no hang."""
    with Xvfb() as x, tempfile.TemporaryDirectory() as d, terminal(x, a.program, d) as t:
        time.sleep(0.3)
        t.keys("x")
        check(x.window(), "window shown")
        time.sleep(0.5)
        x.kill()
        result = restored(d, "display gone")
        if result:
            status, err = result
            print(f"status {status}, standard error: {err!r}")
            check(status != 0, "non-zero exit status")
            check(err.count("\n") == 1 and err.endswith("\n"), "one line on standard error")


def case_signal(a):
    """SIGINT and SIGTERM while the window is shown: window closed, terminal restored."""
    for sig in (signal.SIGINT, signal.SIGTERM):
        with Xvfb() as x, tempfile.TemporaryDirectory() as d, terminal(x, a.program, d) as t:
            time.sleep(0.3)
            t.keys("x")
            check(x.window(), f"{sig.name}: window shown")
            time.sleep(0.3)
            pids = x.run("xdotool", "search", "--name", "^wobbleweave$", "getwindowpid").split()
            os.kill(int(pids[0]), sig)
            check(x.gone(), f"{sig.name}: window gone")
            restored(d, sig.name)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--program", required=True)
    p.add_argument("--frames", required=True)
    p.add_argument("--wmclose", required=True)
    a = p.parse_args()
    globals()["case_" + a.case](a)
    finish()


if __name__ == "__main__":
    main()

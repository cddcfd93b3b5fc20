"""wobbleweave.exe under wine: the window in a private X server (Xvfb) with
real key events (xdotool) and screenshots (xwd), the console device in a real
terminal (tmux). One case per run: windows_test.py CASE --exe ... --prefix ...

The expected pictures are the frames of the in-memory run of the same figure
code (the native wobbleframes tool), as for the native window. All cases share
one wine prefix, made by the `prefix` case; wine's processes of that prefix
are ended through its own server (wineserver -k) when a case is done."""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "window"))
from xharness import (Demo, Frames, Tmux, Xvfb, check, finish, need, sample, schedule,  # noqa: E402
                      skip, waitfile)
from window_test import bars, keep, sharpness  # noqa: E402


def wineenv(a, extra=None):
    """The environment wine runs in: our prefix, no debug output, and no
    installers for .NET or HTML (the demo needs neither)."""
    env = dict(extra or os.environ, WINEPREFIX=a.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def wineserver(a, *args):
    subprocess.run(["wineserver", *args], env=wineenv(a), capture_output=True, timeout=60)


class WineDemo(Demo):
    """The .exe started under wine in an X server, its banner key given through
    standard input, which stays open (no key) until it ends."""

    def __init__(self, a, x, start=b"x"):
        self.proc = subprocess.Popen(["wine", a.exe], env=wineenv(a, x.env), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.proc.stdin.write(start)
        self.proc.stdin.flush()


def focus(x, w):
    """Gives the window the keyboard: an X server without a window manager
    gives it to none (wine takes keys only in a window it was told has focus)."""
    x.run("xdotool", "windowfocus", "--sync", str(w), check=False)


def needexe(a):
    need("wine", "wineserver")
    if not os.path.exists(a.exe):
        skip(f"{a.exe} is not built (scripts/windows.sh)")


def started(a, x):
    """The demo with its window shown and focused, or None."""
    demo = WineDemo(a, x)
    w = x.window(timeout=20)
    if not check(w, "window shown"):
        demo.stop()
        return None, None
    focus(x, w)
    return demo, w


def case_prefix(a):
    """Makes the wine prefix the other cases share (wine's first start is slow)."""
    need("wine", "wineserver")
    if os.path.isdir(os.path.join(a.prefix, "drive_c")):
        print("prefix there already")
        return
    os.makedirs(a.prefix, exist_ok=True)
    subprocess.run(["wine", "wineboot", "--init"], env=wineenv(a), capture_output=True, timeout=240)
    wineserver(a, "-w")
    check(os.path.isdir(os.path.join(a.prefix, "drive_c")), "wine prefix made")


def case_build(a):
    """The .exe cross-built by scripts/windows.sh, one file with no DLL of its
    own beside it: it needs only DLLs every Windows has."""
    if not shutil.which("x86_64-w64-mingw32-g++-posix"):
        skip("g++-mingw-w64-x86-64-posix is not installed")
    got = subprocess.run([os.path.join(a.source, "scripts", "windows.sh"), os.path.dirname(a.exe)],
                         capture_output=True, text=True)
    if not check(got.returncode == 0, "scripts/windows.sh builds"):
        print(got.stderr[-3000:])
        return
    check(got.stdout.strip().splitlines()[-1] == a.exe, f"its last line is the .exe's path ({got.stdout!r})")
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", a.exe], capture_output=True, text=True).stdout
    dlls = sorted({line.split(":")[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line})
    system = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "winmm.dll"}
    print(f"{os.path.getsize(a.exe)} bytes; DLLs: {' '.join(dlls)}")
    check(set(dlls) <= system, f"only Windows' own DLLs: {set(dlls) - system} besides")


def case_picture(a):
    """The screen shows a frame of the in-memory run exactly, 4:3, centred,
    sharp, on screens wider than and narrower than 4:3; a letter ends it with
    status 0 and nothing on standard error."""
    needexe(a)
    frames = Frames(a.frames)
    for size in ((1024, 768), (1280, 800), (800, 900)):
        name = f"{size[0]}x{size[1]}"
        with Xvfb(*size) as x:
            demo, w = started(a, x)
            if not demo:
                continue
            time.sleep(0.5)
            for attempt in range(3):
                shot, _ = x.shot()
                picture = sample(shot)
                n = picture and frames.find(picture)
                if n:
                    break
            if not check(n, f"{name}: screenshot equals a frame of the in-memory run"):
                keep("wine-" + name, shot, frames, picture)
            else:
                print(f"{name}: frame {n} (after {attempt + 1} capture(s))")
                check(bars(shot) == 0, f"{name}: black outside the 4:3 picture")
                bad = sharpness(shot, picture)
                check(bad == 0, f"{name}: {bad} pixels not sharply scaled")
            x.key("a")
            check(demo.ended() == 0, f"{name}: a letter ends the demo with status 0")
            out, err = demo.stop()
            check(out.startswith("wobbleweave: a VGA line demo"), f"{name}: the banner on standard output")
            check(err == "", f"{name}: nothing on standard error ({err!r})")
        wineserver(a, "-k")


def case_keys(a):
    """Shift, Ctrl, Alt and the locks alone do nothing; Alt+F4 ends the demo as
    a key does, and so does closing the window (the window manager's close)."""
    needexe(a)
    with Xvfb() as x:
        demo, w = started(a, x)
        if demo:
            for k in ("Shift_L", "Shift_R", "Control_L", "Alt_L", "Caps_Lock", "Caps_Lock", "Num_Lock", "Num_Lock"):
                x.key(k)
            check(demo.ended(1.0) is None, "modifier and lock keys alone do not end the demo")
            x.key("shift+z")
            check(demo.ended() == 0, "then Shift+Z ends it with status 0")
            check(x.gone(), "and the window is gone")
            demo.stop()
        for how, act in (("Alt+F4", lambda w: x.key("alt+F4")),
                         ("closing the window", lambda w: x.run(a.wmclose, str(w), check=False))):
            demo, w = started(a, x)
            if demo:
                time.sleep(0.3)
                act(w)
                check(demo.ended() == 0, f"{how} ends the demo with status 0")
                demo.stop()
    wineserver(a, "-k")


def case_rate(a):
    """Frames recognised in screenshots over several seconds keep the retrace
    schedule."""
    needexe(a)
    frames = Frames(a.frames)
    with Xvfb() as x:
        demo, w = started(a, x)
        if not demo:
            return
        time.sleep(0.5)
        cpu0 = cputime(demo.proc.pid)
        t0 = time.monotonic()

        def take():
            shot, t = x.shot()
            return sample(shot), t
        schedule(take, frames, "window")
        cpu = (cputime(demo.proc.pid) - cpu0) / (time.monotonic() - t0)
        print(f"the program's CPU {100 * cpu:.1f} %")
        x.key("a")
        demo.ended()
        demo.stop()
    wineserver(a, "-k")


def fit43(w, h, uw, uh):
    """Where the 4:3 picture goes in w x h units of uw x uh (as scale.cpp's fit43)."""
    ph = h
    pw = (2 * ph * 4 * uh + 3 * uw) // (2 * 3 * uw)
    if pw > w:
        pw = w
        ph = (2 * pw * 3 * uw + 4 * uh) // (2 * 4 * uh)
    return (w - pw) // 2, (h - ph) // 2, pw, ph


BRAILLE = ((0x01, 0x02, 0x04, 0x40), (0x08, 0x10, 0x20, 0x80))


def braillepictures(frames, cols, rows):
    """The dots each frame of the in-memory run lights on a screen of cols x
    rows braille cells of unknown size (taken as twice as tall as wide): a dot
    is lit where any video pixel it covers is. As sets of (x, y) dots."""
    x0, y0, w, h = fit43(cols, rows, 1, 2)
    dw, dh = 2 * w, 4 * h  # fewer dots than pixels both ways on such screens
    dotx = [0] * 320
    doty = [0] * 200
    for i in range(dw):
        for v in range(i * 320 // dw, max((i + 1) * 320 // dw, i * 320 // dw + 1)):
            dotx[v] = i
    for j in range(dh):
        for v in range(j * 200 // dh, max((j + 1) * 200 // dh, j * 200 // dh + 1)):
            doty[v] = j
    out = []
    for m in frames.memory[:frames.cycle + frames.first]:
        lit = frozenset((x0 * 2 + dotx[i % 320], y0 * 4 + doty[i // 320]) for i, c in enumerate(m) if c)
        out.append(lit)
    return out


def screendots(text):
    """The lit dots of a captured screen of braille cells, as (x, y)."""
    dots = set()
    for r, line in enumerate(text.splitlines()):
        for c, ch in enumerate(line):
            bits = ord(ch) - 0x2800
            if 0 < bits <= 0xFF:
                for k in range(2):
                    for j in range(4):
                        if bits & BRAILLE[k][j]:
                            dots.add((2 * c + k, 4 * r + j))
    return frozenset(dots)


def case_console(a):
    """The console device in a real terminal (tmux) where no desktop is
    reachable (no display: wine draws no window) and with -s: the banner, the
    picture in braille equal to a frame of the in-memory run, a key ends it
    with status 0, Ctrl+C ends it too; the terminal's settings as found. The
    shell outlives Ctrl+C, as an interactive one does."""
    needexe(a)
    frames = Frames(a.frames)
    pictures = set(braillepictures(frames, 80, 25))
    q = shlex.quote
    env = " ".join(f"{k}={q(v)}" for k, v in wineenv(a, {}).items())
    for name, args, banner, end in (("Ctrl+C", "-s", False, "C-c"), ("banner, then a key", "", True, "q"),
                                    ("-s", "-s", False, "q")):
        with tempfile.TemporaryDirectory() as d, \
                Tmux(f"trap : INT; cd {q(d)}; stty -g > before; env -u DISPLAY {env} wine {q(a.exe)} {args} 2> err; "
                     f"echo $? > status; stty -g > after; sleep 60") as t:
            if banner:
                end_ = time.monotonic() + 20
                while time.monotonic() < end_ and "Press any key" not in t.screen():
                    time.sleep(0.1)
                check(t.screen().startswith("wobbleweave: a VGA line demo"), f"{name}: the banner ({t.screen()!r})")
                t.keys("x")
            shown = None
            end_ = time.monotonic() + 20
            while time.monotonic() < end_ and shown is None:
                dots = screendots(t.screen())
                if dots in pictures:
                    shown = dots
                time.sleep(0.05)
            check(shown, f"{name}: the braille picture equals a frame of the in-memory run")
            t.keys(end)
            status = waitfile(f"{d}/status", timeout=10)
            if not check(status is not None, f"{name}: the demo ended"):
                print(t.screen())
                continue
            code = int(status)
            check(code == 0 if end == "q" else code != 0, f"{name}: exit status {code}")
            check(waitfile(f"{d}/after") == waitfile(f"{d}/before"), f"{name}: terminal settings restored")
            with open(f"{d}/err") as f:
                err = f.read()
            check(err == "", f"{name}: nothing on standard error ({err!r})")
        wineserver(a, "-k")


def cputime(pid):
    """CPU seconds of the processes below `pid` (wine's loader runs the .exe
    as a child of the process started) and of `pid` itself."""
    total, tick = 0.0, os.sysconf("SC_CLK_TCK")
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--exe", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--frames")
    p.add_argument("--source")
    p.add_argument("--wmclose")
    a = p.parse_args()
    globals()["case_" + a.case](a)
    finish()


if __name__ == "__main__":
    main()

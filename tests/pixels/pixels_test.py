"""Terminal pixels in real terminals: kitty (kitty graphics), xterm as a VT340 and
mlterm (sixel) in a private X server, keys from xdotool, screenshots with xwd;
foot (sixel) in a headless sway, keys from wtype, screenshots with grim; the
demo started in them from a shell. One case per run: pixels_test.py CASE --program ...

The expected pictures are the frames of the in-memory run (wobbleframes), so
nothing here is golden data to maintain."""

import argparse
import contextlib
import os
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
import kittystream  # noqa: E402
from xharness import (HEIGHT, RATE, WIDTH, Frames, Sway, Xvfb, check, finish, geometry,  # noqa: E402
                      keepseen, need, follow, lowered, observer, schedule, skip, waitfile, writeppm)

def level(c):
    """The 8-bit value a sixel terminal shows for channel value c: registers
    hold whole percents."""
    return ((c * 100 + 127) // 255 * 255 + 50) // 100


def colours(kind):
    """The colours the demo draws as the terminal shows them: kitty's exactly,
    a sixel register's percents rounded to 8 bits (mlterm and foot: rounded down)."""
    blue = 0xAA if kind == "kitty" else level(0xAA)
    if kind in ("mlterm", "foot"):
        blue = (0xAA * 100 + 127) // 255 * 255 // 100
    return {0x000000: 0, blue: 1}


@contextlib.contextmanager
def display(a, size=(1024, 768)):
    """Where a kind of terminal runs and a folder its shell writes into: foot
    in sway (its clients run as the compositor's user, who owns the folder),
    the others in an X server of their own."""
    if a.kind == "foot":
        with Sway(a.program, size=size) as s:
            d = os.path.join(s.dir, "run")
            os.mkdir(d)
            os.chown(d, os.stat(s.dir).st_uid, os.stat(s.dir).st_gid)
            yield s, d
    else:
        with Xvfb(*size) as x, tempfile.TemporaryDirectory() as d:
            yield x, d


class Terminal:
    """kitty, xterm, mlterm or foot in display x (foot: sway, tiled over the
    whole output), window at the top left, running `command` through sh;
    `ti` names xterm's terminal type (vt340 shows sixel)."""

    def __init__(self, kind, x, command, cols=None, rows=None, ti="vt340"):
        self.kind, self.x = kind, x
        if kind == "foot":
            need("foot")
            # Started at the size sway gives it, so that the shell sees the
            # size the picture is drawn at, not a first one before sway's.
            args = ["foot", "-c", "/dev/null", "--app-id", "pixterm", "--title", "pixterm", "-w", "%dx%d" % x.size,
                    "-o", "pad=0x0", "-o", "colors.background=000000", "-o", "colors.foreground=ffffff",
                    "-o", "cursor.blink=no", "sh", "-c", command]
            self.origin = (0, 0)
        elif kind == "kitty":
            need("kitty")
            w, h = x.size
            args = ["kitty", "--config", "NONE", "--name", "pixterm",
                    "-o", "remember_window_size=no", "-o", f"initial_window_width={w}",
                    "-o", f"initial_window_height={h}", "-o", "window_padding_width=0",
                    "-o", "background=#000000", "-o", "foreground=#ffffff",
                    "-o", "cursor_blink_interval=0", "-o", "linux_display_server=x11",
                    "-o", "placement_strategy=top-left", "-o", "sync_to_monitor=no",
                    "sh", "-c", command]
            self.origin = (0, 0)
        elif kind == "mlterm":
            need("mlterm")
            # Its messages and settings in a folder of the test's own.
            self.home = tempfile.mkdtemp(prefix="wobble-mlterm-")
            args = ["mlterm", "-N", "pixterm", "--border=2", "-b", "black", "-f", "white", "--sb=false",
                    "--logmsg=false", "-g", f"{cols or 100}x{rows or 40}+0+0", "-e", "sh", "-c", command]
            self.origin = (2, 2)
        else:
            need("xterm")
            args = ["xterm", "-name", "pixterm", "-bg", "black", "-fg", "white", "-b", "2", "-bw", "0",
                    "-geometry", f"{cols or 170}x{rows or 58}+0+0"]
            if ti:
                args += ["-ti", ti, "-xrm", "XTerm*numColorRegisters: 256"]
            args += ["-e", "sh", "-c", command]
            self.origin = (2, 2)
        env = dict(x.env, LIBGL_ALWAYS_SOFTWARE="1", TERM="xterm-kitty" if kind == "kitty" else "xterm")
        if kind == "mlterm":
            env["HOME"] = self.home
        env.pop("TMUX", None)
        env.pop("STY", None)
        self.proc = subprocess.Popen([*getattr(x, "prefix", ()), *args], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=observer)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.kind == "mlterm":
            shutil.rmtree(self.home, ignore_errors=True)

    def window(self, timeout=10.0):
        if self.kind == "foot":
            return self.x.window(timeout, name="pixterm")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            # mlterm names its windows' class, not their instance, for -N.
            by = "--class" if self.kind == "mlterm" else "--classname"
            ids = self.x.run("xdotool", "search", "--onlyvisible", by, "pixterm", check=False).split()
            if ids:
                return int(ids[0])
            time.sleep(0.1)
        return None


# Prints the terminal's size: rows, columns, width and height in pixels.
SIZE = ("python3 -c 'import fcntl,struct,termios; "
        "print(*struct.unpack(\"4H\", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))'")
# Waits up to 5 s for the terminal to know its size in pixels: foot starts
# the shell before its window has one (24 x 80 cells, no pixels), and a busy
# machine can make that last past the demo's start.
PIXELS = ("python3 -c 'import fcntl,struct,termios,time\n"
          "end = time.monotonic() + 5\n"
          "while time.monotonic() < end and not struct.unpack(\"4H\", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8)))[2]:\n"
          "    time.sleep(0.05)'")


def script(program, d, before="printf 'main screen %s\\n' $$; "):
    """The shell command: the terminal's size (cells and pixels) recorded,
    something on the main screen, the demo, its status; then it waits."""
    q = shlex.quote
    # No display for the demo itself, or it opens a window of its own.
    return (f"{PIXELS}; {SIZE} > {q(d)}/size; {before}env -u DISPLAY -u WAYLAND_DISPLAY {program} 2> {q(d)}/err; echo $? > {q(d)}/status; "
            f"{SIZE} > {q(d)}/size2; sleep 120")


def picturebox(t, size):
    """Where the 4:3 picture is on the screen: left, top, width, height, from
    the terminal's rows, columns and pixel size as the program saw them."""
    rows, cols, xp, yp = size
    cw, ch = xp // cols, yp // rows
    ox, oy, pw, ph = geometry(cols * cw, rows * ch)
    return t.origin[0] + ox, t.origin[1] + oy, pw, ph


def smallbox(t, size):
    """Where kitty shows the picture sent at the video's own size (a line too
    thin for the full size): scaled over the whole cells nearest the full
    picture's box, as picturebox gives it."""
    rows, cols, xp, yp = size
    cw, ch = xp // cols, yp // rows
    ox, oy, pw, ph = geometry(cols * cw, rows * ch)
    c0, r0 = (ox + cw // 2) // cw, (oy + ch // 2) // ch
    c1, r1 = max((ox + pw + cw // 2) // cw, c0 + 1), max((oy + ph + ch // 2) // ch, r0 + 1)
    return t.origin[0] + c0 * cw, t.origin[1] + r0 * ch, (c1 - c0) * cw, (r1 - r0) * ch


def sample(shot, box, kind):
    """The 320 x 200 colour indexes at the source pixel centres, or None where
    a colour is not one the demo draws."""
    w, h, px = shot
    ox, oy, pw, ph = box
    table = colours(kind)
    xs = [ox + (2 * s + 1) * pw // (2 * WIDTH) for s in range(WIDTH)]
    out = bytearray(WIDTH * HEIGHT)
    for t in range(HEIGHT):
        row = (oy + (2 * t + 1) * ph // (2 * HEIGHT)) * w
        for s, x in enumerate(xs):
            c = table.get(px[row + x])
            if c is None:
                return None
            out[t * WIDTH + s] = c
    return bytes(out)


def outside(shot, box, area):
    """Pixels of the terminal's text area outside the picture that are not black."""
    w, h, px = shot
    ox, oy, pw, ph = box
    ax, ay, aw, ah = area
    bad = 0
    for y in range(ay, ay + ah):
        row = px[y * w + ax:y * w + ax + aw]
        if oy <= y < oy + ph:
            row = row[:ox - ax] + row[ox - ax + pw:]
        bad += sum(1 for c in row if c)
    return bad


def shot(x):
    return x.shot()[0]


def keep(name, s):
    out = os.path.join(os.getcwd(), f"pixels-{name}-actual.ppm")
    writeppm(out, *s)
    print(f"  wrote {out}", flush=True)


def lenient(s, box, kind):
    """A screenshot's 320 x 200 colour indexes at the source pixel centres, a
    colour not the demo's taken as lit, and those colours with their counts."""
    w, h, px = s
    ox, oy, pw, ph = box
    table = colours(kind)
    xs = [ox + (2 * c + 1) * pw // (2 * WIDTH) for c in range(WIDTH)]
    got, odd = bytearray(WIDTH * HEIGHT), {}
    for t in range(HEIGHT):
        row = (oy + (2 * t + 1) * ph // (2 * HEIGHT)) * w
        for c, x in enumerate(xs):
            v = px[row + x]
            if v not in table:
                odd[v] = odd.get(v, 0) + 1
            got[t * WIDTH + c] = table.get(v, 1)
    return got, odd


# Colour indexes to 0 (black) and 1 (lit).
LIT = bytes([0] + [1] * 255)


def lit(picture):
    """A picture's lit pixels as the bits of one number (a byte each)."""
    return int.from_bytes(picture.translate(LIT), "big")


def kin(frames, n, m):
    """How many pixels frames n and m of the in-memory run differ in (a frame
    beyond either end: none like it)."""
    if not 1 <= m <= len(frames.memory):
        return WIDTH * HEIGHT
    return (lit(frames.memory[n - 1]) ^ lit(frames.memory[m - 1])).bit_count()


def nearest(s, box, kind, frames):
    """The frame number a screenshot is nearest to, and how many of its
    pixels differ."""
    if not hasattr(frames, "lit"):
        frames.lit = [lit(m) for m in frames.memory]
    got = lit(bytes(lenient(s, box, kind)[0]))
    offs = [(got ^ m).bit_count() for m in frames.lit]
    best = min(range(len(offs)), key=offs.__getitem__)
    return best + 1, offs[best]


def torn(s, box, kind, frames, within=8):
    """The screenshot is two frames a few steps apart, each pixel the one's or
    the other's: the X server read kitty's window while kitty drew the next
    frame into it (Xvfb has no vertical sync), not a frame that reached kitty
    in parts, which the stream's model rules out."""
    n, _ = nearest(s, box, kind, frames)
    got = lit(bytes(lenient(s, box, kind)[0]))
    near = range(max(n - within, 1), min(n + within, len(frames.lit)) + 1)
    return any(not ((got ^ frames.lit[i - 1]) & (got ^ frames.lit[k - 1])) for i in near for k in near if i < k)


def explain(s, box, kind, frames):
    """Why a screenshot is no frame: colours that are not the demo's, and the
    nearest frame's count of differing pixels."""
    odd = lenient(s, box, kind)[1]
    n, off = nearest(s, box, kind, frames)
    print(f"  picture {box}: colours not the demo's {dict(list(odd.items())[:6])}, "
          f"nearest frame {n} differs in {off} pixels", flush=True)


def recognise(x, frames, box, kind, tries=30):
    """A screenshot showing a frame of the in-memory run exactly: (shot, frame
    number, when it was taken on the monotonic clock), or the last shot's with
    None. Finding the frame can take seconds on a busy machine."""
    for _ in range(tries):
        s = shot(x)
        taken = time.monotonic()
        n = frames.find(sample(s, box, kind) or b"")
        if n:
            return s, n, taken
        time.sleep(0.05)
    return s, None, taken


def readsize(path):
    text = waitfile(path)
    return tuple(int(v) for v in text.split()) if text else None


def start(a, kind, x, d, command=None, name=None, **kw):
    """The terminal running `command` (the demo by default, as `script` runs
    it), its window shown: the terminal and the size the shell recorded."""
    t = Terminal(kind, x, command or script(lowered(shlex.quote(a.program)), d), **kw)
    check(t.window(), f"{name or kind}: terminal window shown")
    size = readsize(f"{d}/size")
    time.sleep(0.8)
    return t, size


def case_picture(a):
    """Each frame shown equals a frame of the in-memory run pixel for pixel,
    4:3, centred on black; a key ends it with status 0 and the main screen
    exactly as before."""
    frames = Frames(a.frames)
    with display(a) as (x, d):
        with start(a, a.kind, x, d)[0] as t:
            size = readsize(f"{d}/size")
            before = shot(x)
            x.key("x")
            time.sleep(1.0)
            box = picturebox(t, size)
            s, n, _ = recognise(x, frames, box, a.kind)
            if check(n, f"{a.kind}: a screenshot equals a frame of the in-memory run"):
                print(f"{a.kind}: picture {box[2]} x {box[3]} at {box[0]},{box[1]}: frame {n}")
                rows, cols, xp, yp = size
                area = (t.origin[0], t.origin[1], cols * (xp // cols), rows * (yp // rows))
                check(outside(s, box, area) == 0, f"{a.kind}: black around the picture")
            else:
                print("  terminal size", size)
                explain(s, box, a.kind, frames)
                keep(a.kind, s)
            x.key("q")
            status = waitfile(f"{d}/status")
            check(status == "0\n", f"{a.kind}: a key ends it with status 0 ({status!r})")
            time.sleep(0.5)
            after = shot(x)
            same = before[2] == after[2]
            if not check(same, f"{a.kind}: the main screen as before"):
                keep(a.kind + "-before", before)
                keep(a.kind + "-after", after)
            err = open(f"{d}/err").read()
            check(err == "", f"{a.kind}: nothing on standard error ({err!r})")


def case_tmux(a):
    """kitty outside tmux: where tmux passes sequences through, the kitty
    picture exactly in the pane, none of it left there at the end; where it
    does not, braille cells and no image sent."""
    need("tmux", "strace")
    frames = Frames(a.frames)
    q = shlex.quote
    for passing in (True, False):
        name = f"tmux, passthrough {'on' if passing else 'off'}"
        with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
            with open(f"{d}/tmux.conf", "w") as f:
                f.write(f"set -g allow-passthrough {'on' if passing else 'off'}\nset -g status off\n")
            trace = f"{d}/trace"
            prog = f"strace -e trace=write -e signal=none -s 100000 -o {q(trace)} {q(a.program)}"
            inner = script(prog, d)
            command = f"exec tmux -S {q(d + '/sock')} -f {q(d + '/tmux.conf')} new-session {q(inner)}"
            try:
                t, size = start(a, "kitty", x, d, command=command, name=name)
                with t:
                    before = shot(x)
                    x.key("x")
                    time.sleep(1.0)
                    box = picturebox(t, size)
                    if passing:
                        s, n, _ = recognise(x, frames, box, "kitty")
                        if not check(n, f"{name}: a screenshot equals a frame of the in-memory run"):
                            print("  pane size", size)
                            explain(s, box, "kitty", frames)
                            keep("tmux", s)
                    x.key("q")
                    status = waitfile(f"{d}/status")
                    check(status == "0\n", f"{name}: a key ends it with status 0 ({status!r})")
                    time.sleep(0.5)
                    after = shot(x)
                    if not check(before[2] == after[2], f"{name}: the pane as before, no image left"):
                        keep("tmux-after", after)
            finally:
                subprocess.run(["tmux", "-S", f"{d}/sock", "kill-server"], stderr=subprocess.DEVNULL)
            text = open(trace, errors="replace").read()
            images = "\\33Ptmux;\\33\\33_G" in text
            check(images == passing, f"{name}: kitty images sent through tmux: {images}")
            if not passing:
                check("\\33_G" not in text and "\\342\\240" in text, f"{name}: braille cells, no image sent")


def case_rate(a):
    """Frames recognised over several seconds keep the retrace schedule (in
    mlterm, a frame half drawn counts as the nearer of the two it is between)."""
    frames = Frames(a.frames)
    with display(a) as (x, d):
        t, size = start(a, a.kind, x, d)
        with t:
            x.key("x")
            # Kitty's pictures come sooner once the program has sent the
            # whole cycle once (it then sends what it kept): judged from then.
            time.sleep(1.0 + frames.cycle / RATE)
            box = picturebox(t, size)
            torn, kept = [0, 0], []

            def take():
                s, taken = x.shot()
                picture = sample(s, box, a.kind)
                if a.kind in ("kitty", "foot") and not kept and not frames.find(picture or b""):
                    # The first that is not a whole frame, for a person to look at.
                    print("  terminal size", size)
                    explain(s, box, a.kind, frames)
                    keep(f"{a.kind}-rate", s)
                    kept.append(s)
                elif a.kind == "mlterm" and not frames.find(picture or b""):
                    # mlterm reads 3 KB at a time and shows each piece as it
                    # comes: in the stretches of the cycle where a frame is
                    # tens of KB, few screenshots show one whole. A frame half
                    # drawn over the one before is taken as the nearer of the
                    # two: it was on the way by then, none of the next yet.
                    n, off = nearest(s, box, a.kind, frames)
                    near = off < min(kin(frames, n, n - 1), kin(frames, n, n + 1)) / 2
                    torn[near] += 1
                    if near:
                        picture = frames.memory[n - 1]
                return picture, taken
            # xterm and mlterm have no synchronized output: a screenshot may
            # catch a frame half drawn. Kitty and foot show whole updates.
            # mlterm is later by up to ~10 ms where frames are large (it
            # draws what it reads), lifting the envelope the period is fitted
            # on in those stretches of the cycle: judged over several cycles.
            schedule(take, frames, a.kind, seconds=30 if a.kind == "mlterm" else 12,
                     whole=10 if a.kind in ("kitty", "foot") else None)
            if a.kind == "mlterm":
                print(f"{a.kind}: {torn[1]} frames half drawn taken as the nearer, {torn[0]} nearer to neither")
            x.key("q")


def case_resize(a):
    """After the terminal's window changes size the picture is laid out anew
    and shown exactly, with nothing left of the old one."""
    frames = Frames(a.frames)
    with Xvfb(1600, 1000) as x, tempfile.TemporaryDirectory() as d:
        t, size = start(a, a.kind, x, d)
        with t:
            x.key("x")
            time.sleep(0.8)
            w = t.window()
            rows, cols, xp, yp = size
            cw, ch = xp // cols, yp // rows
            # Sizes where each source pixel is three output pixels or more, so
            # that centre samples miss the blends at the seams.
            for (pw, ph) in ((1300, 990), (1500, 760)):
                x.run("xdotool", "windowsize", str(w), str(pw), str(ph))
                time.sleep(1.2)
                # The cells that fit the window now (the cell size stays).
                geo = x.run("xdotool", "getwindowgeometry", "--shell", str(w))
                ww = int(re.search(r"WIDTH=(\d+)", geo).group(1)) - 2 * t.origin[0]
                wh = int(re.search(r"HEIGHT=(\d+)", geo).group(1)) - 2 * t.origin[1]
                now = (wh // ch, ww // cw, (ww // cw) * cw, (wh // ch) * ch)
                box = picturebox(t, now)
                s, n, _ = recognise(x, frames, box, a.kind)
                if check(n, f"{a.kind}: after resizing to {pw} x {ph}, a frame exactly ({now[1]} x {now[0]} cells)"):
                    area = (t.origin[0], t.origin[1], now[2], now[3])
                    check(outside(s, box, area) == 0, f"{a.kind}: {pw} x {ph}: black around the picture")
                else:
                    explain(s, box, a.kind, frames)
                    keep(f"{a.kind}-{pw}x{ph}", s)
            x.key("q")
            check(waitfile(f"{d}/status") == "0\n", f"{a.kind}: ends with status 0")


def case_plain(a):
    """xterm that lists no sixel in its device attributes: the picture in
    braille cells, no sixel sent."""
    need("strace")
    with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
        trace = f"{d}/trace"
        prog = f"strace -f -e trace=write -e signal=none -s 100000 -o {shlex.quote(trace)} {shlex.quote(a.program)}"
        t = Terminal("xterm", x, script(prog, d), ti=None)
        with t:
            check(t.window(), "xterm shown")
            time.sleep(0.8)
            x.key("x")
            time.sleep(1.0)
            x.key("q")
            check(waitfile(f"{d}/status") == "0\n", "ends with status 0")
        text = open(trace, errors="replace").read()
        check("\\33P" not in text and "\\33_G" not in text.split("\\33[c", 1)[-1], "no sixel or kitty image sent")
        check("\\342\\240" in text or "\\u28" in text or re.search(r"\\342\\2[45]", text), "braille cells sent")


def case_silent(a):
    """A terminal that never answers (a pty no one answers on): braille
    within the timeout, and a key typed meanwhile is neither lost nor taken
    for an answer: it ends the demo and is left for the shell."""
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
        for v in ("DISPLAY", "WAYLAND_DISPLAY", "TMUX", "STY"):
            env.pop(v, None)
        cmd = (f"{shlex.quote(a.program)}; echo status=$?; stty raw -echo; "
               "dd bs=1 count=1 2>/dev/null | od -An -c; stty sane")
        os.execve("/bin/sh", ["sh", "-c", cmd], env)
    got = b""

    def readfor(secs, until=None):
        nonlocal got
        end = time.monotonic() + secs
        while time.monotonic() < end:
            r, _, _ = select.select([fd], [], [], 0.02)
            if r:
                try:
                    got += os.read(fd, 65536)
                except OSError:
                    return
                if until and until in got:
                    return

    readfor(3, b"continue")
    check(b"continue" in got, "banner shown")
    mark = len(got)
    os.write(fd, b"x")
    t0 = time.monotonic()
    readfor(2, b"\033[c")
    asked = time.monotonic()
    check(b"\033[c" in got[mark:], "the terminal is asked")
    os.write(fd, b"k")        # typed while the demo waits for an answer
    query = got.find(b"\033[c", mark) + 3
    end = time.monotonic() + 3
    while time.monotonic() < end and len(got) == query:
        readfor(0.01)          # until the first frame comes
    shown = time.monotonic()
    after = got[query:]
    print(f"asked after {asked - t0:.3f} s, cells after {shown - t0:.3f} s: {after[:80]!r}")
    check(after.startswith(b"\033[?2026h"), "a frame of cells after the question")
    check(b"\033P" not in after and b"\033_G" not in after, "in cells: no sixel or kitty image")
    check(shown - asked < 0.5, f"cells within the timeout ({shown - asked:.3f} s)")
    readfor(3, b"status=")
    readfor(1, b"\n", )
    readfor(2, b"k")
    tail = got[got.find(b"status="):].decode(errors="replace")
    print("after:", repr(tail))
    check("status=0" in tail, "the typed key ends the demo")
    check(re.search(r"status=0.*\bk\b", tail, re.S), "and is left for the shell")
    os.close(fd)
    os.waitpid(pid, 0)


# --- stops and signals ---
# Asks kitty, from the screen in front, whether the demo's images are still
# there: the first tile of each of its two sets of ids (platform/pixels.cpp),
# placed by id (kitty answers ENOENT for an image it does not hold). One
# answer a line.
KITTYIMAGES = r"""
import os, select, termios, tty
fd = os.open("/dev/tty", os.O_RDWR)
was = termios.tcgetattr(fd)
tty.setraw(fd)
os.write(fd, b"".join(b"\033_Ga=p,i=%d\033\\" % i for i in (0x5701, 0x5701 + 64)) + b"\033[c")
got = b""
while b"\033[?" not in got or not got.endswith(b"c"):
    if not select.select([fd], [], [], 3)[0]:
        break
    got += os.read(fd, 4096)
termios.tcsetattr(fd, termios.TCSANOW, was)
for answer in got.split(b"\033\\")[:-1]:
    print(answer.split(b";")[1].split(b":")[0].decode())
"""


def signalscript(program, d, kind, jobs):
    """The shell command for the stop and signal cases: the terminal's modes
    before and after, the demo's pid and tty, its status, and in kitty what
    it holds of the demo's images while stopped and at the end. The shell's
    own messages go to a file, so that the screen shows only the demo and
    the main screen; with `jobs` a job-control shell that waits for `go`
    while the demo is stopped, then brings it back with fg."""
    q = shlex.quote
    with open(f"{d}/images.py", "w") as f:
        f.write(KITTYIMAGES)
    images = (lambda when: f"python3 {q(d)}/images.py > {q(d)}/images-{when}; ") if kind == "kitty" else (lambda _: "")
    # The shell's own word on a signal ("Terminated") goes where its
    # command's standard error went: the demo's is redirected inside.
    run = (f"env -u DISPLAY -u WAYLAND_DISPLAY sh -c 'echo $$ > {q(d)}/pid; exec \"$0\" 2> {q(d)}/err' "
           f"{program}")
    back = (f"{images('stopped')}stty -a > {q(d)}/stopped; while [ ! -e {q(d)}/go ]; do sleep 0.02; done; "
            "fg > /dev/null; " if jobs else "")
    return (f"exec 2> {q(d)}/shell; trap : INT; {'set -m; ' if jobs else ''}"
            f"{SIZE} > {q(d)}/size; tty > {q(d)}/tty; stty -a > {q(d)}/before; "
            f"printf 'main screen %s\\n' $$; {run}; {back}"
            f"echo $? > {q(d)}/status.part; {images('end')}stty -a > {q(d)}/after; "
            f"mv {q(d)}/status.part {q(d)}/status; sleep 120")


def textof(path):
    """A file's text, or None when it was never written."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def noimages(a, d, when):
    """Kitty holds none of the demo's images (`when`: stopped or end)."""
    if a.kind == "kitty":
        got = (textof(f"{d}/images-{when}") or "").split()
        check(got == ["ENOENT", "ENOENT"], f"{a.kind} {a.what}: {when}, none of the demo's images in kitty ({got})")


def ctrlz(a, x, d, t, frames, box, before):
    """Ctrl+Z: the main screen exactly as before and the modes as found while
    stopped; after fg the whole picture again, exactly."""
    x.key("ctrl+z")
    check(waitfile(f"{d}/stopped"), f"{a.kind}: Ctrl+Z stops it")
    time.sleep(0.5)
    s = shot(x)
    if not check(s[2] == before[2], f"{a.kind}: while stopped, the main screen as before"):
        keep(a.kind + "-stopped", s)
    check(textof(f"{d}/stopped") == (textof(f"{d}/before") or "not written"), f"{a.kind}: while stopped, the modes as before")
    noimages(a, d, "stopped")
    open(f"{d}/go", "w").close()
    time.sleep(0.8)
    return "after fg"


def stopcont(a, x, d, t, frames, box, before):
    """SIGSTOP, text scribbled over the screen, SIGCONT: all of it painted over."""
    pid = int(waitfile(f"{d}/pid"))
    os.kill(pid, signal.SIGSTOP)
    time.sleep(0.2)
    # Stopped mid-frame (a busy terminal holds it in a write), the demo leaves an
    # image command or a synchronized update open, in which the scribble would
    # not show (kitty waits seconds for an update's end): both are ended first.
    # A loaded terminal takes its time to show it.
    with open(waitfile(f"{d}/tty").strip(), "w") as tty:
        tty.write("\033\\\033[?2026l\033[2J\033[H\033[41mscribble\033[0m\033[999;999H\033[42m#\033[0m")
    end = time.monotonic() + 5
    while frames.find(sample(shot(x), box, a.kind) or b"") and time.monotonic() < end:
        time.sleep(0.1)
    s = shot(x)
    check(not frames.find(sample(s, box, a.kind) or b""), f"{a.kind}: the scribble shows while stopped")
    os.kill(pid, signal.SIGCONT)
    time.sleep(0.8)
    return "after SIGCONT"


def sigterm(a, x, d, t, frames, box, before):
    os.kill(int(waitfile(f"{d}/pid")), signal.SIGTERM)


def ctrlc(a, x, d, t, frames, box, before):
    x.key("ctrl+c")


# Each case: a job-control shell or not, what is done during the animation,
# and the exit status that follows. A case that leaves the demo running
# returns when the picture must be shown whole again; a key then ends it.
signalcases = {
    "ctrlz": (True, ctrlz, 0),
    "stopcont": (False, stopcont, 0),
    "sigterm": (False, sigterm, 128 + signal.SIGTERM),
    "ctrlc": (False, ctrlc, 128 + signal.SIGINT),
}


def case_signal(a):
    """Stops and signals during the animation: the picture painted anew and
    whole where the demo goes on; the main screen, kitty's images and the
    terminal's modes as before at the end; the status the way out gives."""
    jobs, act, status = signalcases[a.what]
    name = f"{a.kind} {a.what}"
    frames = Frames(a.frames)
    with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
        t, size = start(a, a.kind, x, d, signalscript(shlex.quote(a.program), d, a.kind, jobs), name)
        with t:
            before = shot(x)
            x.key("x")
            time.sleep(1.0)
            box = picturebox(t, size)
            check(recognise(x, frames, box, a.kind)[1], f"{name}: a frame shown")
            when = act(a, x, d, t, frames, box, before)
            if when:
                s, n, _ = recognise(x, frames, box, a.kind)
                if check(n, f"{name}: {when}, a frame exactly"):
                    rows, cols, xp, yp = size
                    area = (t.origin[0], t.origin[1], cols * (xp // cols), rows * (yp // rows))
                    check(outside(s, box, area) == 0, f"{name}: {when}, black around the picture")
                else:
                    explain(s, box, a.kind, frames)
                    keep(f"{a.kind}-{a.what}", s)
                x.key("q")
            got = waitfile(f"{d}/status")
            check(got == f"{status}\n", f"{name}: status {status} ({got!r})")
            time.sleep(0.5)
            after = shot(x)
            if not check(before[2] == after[2], f"{name}: the main screen as before"):
                keep(f"{a.kind}-{a.what}-before", before)
                keep(f"{a.kind}-{a.what}-after", after)
            check(textof(f"{d}/after") == (textof(f"{d}/before") or "not written"), f"{name}: the modes as before")
            noimages(a, d, "end")
            err = textof(f"{d}/err")
            check(err == "", f"{name}: nothing on standard error ({err!r})")
# --- end stops and signals ---


# A thin line: the program's output at 100 KB/s, 2 MB on the way at most.
RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "relay.py")
LINERATE, LINEBUFFER = 100_000, 2_000_000
# A picture from seconds ago is this far behind the clock or more (without
# pacing, behind this line: tens of seconds); the frames on the way, the time
# from the key to the screenshot and a frame half drawn make up less.
LAG = 2.0


def stop(x, before, d, name):
    """The stopping key: the main screen as `before` within a second, status 0."""
    x.key("q")
    stopped = time.monotonic()
    back = None
    while time.monotonic() - stopped < 30:
        if shot(x)[2] == before[2]:
            back = time.monotonic() - stopped
            break
        time.sleep(0.05)
    print(f"{name}: the main screen back {back} s after the stopping key")
    check(back is not None and back < 1, f"{name}: the main screen as before within 1 s of the stopping key")
    check(waitfile(f"{d}/status") == "0\n", f"{name}: a key ends it with status 0")


def relayed(program, log, rate=LINERATE, buffer=LINEBUFFER):
    """The command that runs `program` (a shell command) behind the thin line
    (`rate` bytes a second, `buffer` held on the way), logging to `log`."""
    q = shlex.quote
    return f"python3 {q(RELAY)} {rate} {buffer} {q(log)} {lowered(program)}"


def held(log, after=1.0):
    """The most bytes on the way when input passed the line `after` seconds
    from its start on (the stopping key among it), from the relay's log."""
    most, start = 0, None
    for line in open(log):
        f = line.split()
        if f[0] == "start":
            start = float(f[1])
        elif f[0] == "in" and float(f[1]) >= start + after:
            most = max(most, int(f[3]))
    return most


def marks(log, word):
    """The times and byte offsets ("open", "close", "asked") the relay logged."""
    return [(float(f[1]), int(f[2])) for f in (line.split() for line in open(log)) if f[0] == word]


# Kitty shows what it has of a synchronized update once it has waited this
# long for its end (2 s; measured): each update must pass the line well within.
SYNCWAIT = 1.0


def relaykitty(a, x, t, size, frames, log, pressed, name):
    """Kitty behind the line: every screenshot over at least 15 s a whole
    frame; their steps against time on the retrace schedule (within the
    line's tolerance, judged on the frames that were on time), never far
    behind the clock; each update passed whole in time for kitty to apply it
    whole; as many frames shown a second as the line carries for their size."""
    box = picturebox(t, size)
    shots, behind, kept, tears = [0, 0], [], [], [0]

    def take():
        s, taken = x.shot()
        n = frames.find(sample(s, box, a.kind) or b"")
        shots[bool(n)] += 1
        if not n:
            tears[0] += torn(s, box, a.kind, frames)
            if not kept:
                explain(s, box, a.kind, frames)
                keep(f"{name}-relay", s)
                kept.append(1)
            return None
        # Frames go round a cycle: how far behind the clock this one was.
        behind.append(((taken - pressed) * RATE - n) % frames.cycle / RATE)
        return taken, n
    seen, j = follow(take, frames.cycle, seconds=16)
    t0, t1 = seen[0][0], seen[-1][0]
    closes = [c for c in marks(log, "close") if t0 <= c[0] <= t1]
    opens = marks(log, "open")
    pairs = list(zip(opens, marks(log, "close")))
    slowest = max((c[0] - o[0] for o, c in pairs), default=0)
    shown = len(closes) / (t1 - t0)
    size_ = (closes[-1][1] - closes[0][1]) / max(len(closes) - 1, 1) if closes else 0
    carries = min(RATE, LINERATE / size_) if size_ else RATE
    print(f"{name}: {shots[1]} of {sum(shots)} screenshots a whole frame; {j}; {shown:.1f} frames shown a second "
          f"of {size_:.0f} bytes (the line carries {carries:.1f}); the slowest update {slowest:.2f} s on the line; "
          f"at most {max(behind, default=0):.2f} s behind the clock", flush=True)
    # A screenshot torn between two frames by the capture itself, now and
    # then; any other shot that is no whole frame fails.
    check(shots[0] == tears[0] and tears[0] <= sum(shots) // 100,
          f"{name}: every screenshot a whole frame ({shots[0]} of {sum(shots)} not, {tears[0]} of those torn "
          f"between two frames by the capture, at most 1 % may be)")
    for p in j.problems(tolerance=0.005):
        check(False, f"{name}: {p}")
    if j.problems(tolerance=0.005):
        keepseen(f"{name}-relay", seen)
    check(behind and max(behind) < LAG, f"{name}: at most {LAG} s behind the clock")
    check(slowest < SYNCWAIT, f"{name}: each update on the line for less than {SYNCWAIT} s ({slowest:.2f})")
    check(shown >= 0.8 * carries, f"{name}: {shown:.1f} frames shown a second, the line carries {carries:.1f}")
    return box


def case_relay(a):
    """Behind a thin line: the picture shown is a frame of the in-memory run,
    exactly, and one of the clock's, not one from seconds ago; the stopping
    key gives the main screen back within a second, never more than a
    second's worth of bytes being on the way. With --plain, xterm without
    sixel: braille cells, their picture checked by the terminal tests."""
    frames = Frames(a.frames)
    name = "braille" if a.plain else a.kind
    with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
        log = f"{d}/relay"
        t, size = start(a, a.kind, x, d, script(relayed(shlex.quote(a.program), log), d), name,
                        ti=None if a.plain else "vt340")
        with t:
            before = shot(x)
            x.key("x")
            pressed = time.monotonic()
            time.sleep(3)
            if a.kind == "kitty":
                box = relaykitty(a, x, t, size, frames, log, pressed, name)
            elif not a.plain:
                # xterm knows no synchronized output, and the line is always
                # busy: xterm is always drawing the next frame; the nearest
                # frame, then.
                box = picturebox(t, size)
                s = shot(x)
                taken = time.monotonic()
                n, off = nearest(s, box, a.kind, frames)
                behind = ((taken - pressed) * RATE - n) % frames.cycle / RATE
                print(f"{name}: nearest frame {n}, {off} pixels differ, {behind:.2f} s behind the clock")
                check(off < 0.01 * WIDTH * HEIGHT, f"{name}: behind the line, the picture is a frame half drawn at most")
                check(behind < LAG, f"{name}: the frame shown is {behind:.2f} s behind the clock")
            stop(x, before, d, name)
            most = held(log)
            check(most <= LINERATE, f"{name}: at most a second's bytes on the way ({most} bytes)")
            err = open(f"{d}/err").read()
            check(err == "", f"{name}: nothing on standard error ({err!r})")
        if a.kind == "kitty":
            # All the terminal could show, played into a model of kitty's
            # screen, is a frame of the in-memory run (the black screen before
            # the first too). Kitty's text area starts at its window's corner:
            # the box is where the picture is in the screen's pixels.
            rows, cols, xp, yp = size
            known = [frames.find(p) or (p == bytes(WIDTH * HEIGHT)) for p in
                     kittystream.frames(open(log + ".bytes", "rb").read(), box, (xp // cols, yp // rows))]
            check(known and all(known), f"{name}: each of the {len(known)} pictures kitty could show is a frame "
                  f"of the in-memory run (not: {[i + 1 for i, k in enumerate(known) if not k][:5]})")


# A line too thin for kitty's largest updates at full size (up to about 25 KB
# at 1008 x 756: a whole repaint, or all of the trail anew after frames held
# back) within the time kitty waits for a synchronized update's end.
THINRATE = 10_000


def case_thin(a):
    """Behind a line too thin for the picture at full size: from the key on,
    every screenshot is black (nothing shown yet) or a whole frame, at full
    size or at the video's own size as the terminal scales it; every picture
    kitty could show is a frame; each update passes the line in time; the
    stopping key still gives the main screen back within a second."""
    frames = Frames(a.frames)
    rate = a.rate or THINRATE
    name = f"kitty at {rate // 1000} KB/s"
    with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
        log = f"{d}/relay"
        t, size = start(a, "kitty", x, d, script(relayed(shlex.quote(a.program), log, rate, 2 * rate), d), name)
        with t:
            before = shot(x)
            boxes = {"full": picturebox(t, size), "small": smallbox(t, size)}
            black = bytes(WIDTH * HEIGHT)
            x.key("x")
            counts, seen, kept = dict.fromkeys(("full", "small", "black", "neither", "torn"), 0), set(), []
            begun, end = time.monotonic(), time.monotonic() + 12
            while time.monotonic() < end:
                s = shot(x)
                pictures = {k: sample(s, box, "kitty") for k, box in boxes.items()}
                found = {k: frames.find(p or b"") for k, p in pictures.items()}
                if s[2] == before[2] or pictures["full"] == black:  # nothing shown yet
                    counts["black"] += 1
                elif found["full"] or found["small"]:
                    counts["full" if found["full"] else "small"] += 1
                    seen.add(found["full"] or found["small"])
                elif any(torn(s, box, "kitty", frames) for box in boxes.values()):
                    counts["torn"] += 1
                else:
                    counts["neither"] += 1
                    if not kept:
                        explain(s, boxes["full"], "kitty", frames)
                        keep("kitty-thin", s)
                        kept.append(1)
                time.sleep(0.2)
            pairs = list(zip(marks(log, "open"), marks(log, "close")))
            slowest = max((c[0] - o[0] for o, c in pairs), default=0)
            largest = max((c[1] - o[1] for o, c in pairs), default=0)
            closes = [c for c in marks(log, "close") if c[0] >= begun + 3]
            span = closes[-1][0] - closes[0][0] if len(closes) > 1 else 0
            shown = (len(closes) - 1) / span if span else 0
            each = (closes[-1][1] - closes[0][1]) / (len(closes) - 1) if span else 0
            shots = sum(counts.values())
            print(f"{name}: of {shots} screenshots {counts['full']} a whole frame at full size, {counts['small']} "
                  f"at the video's ({len(seen)} different), {counts['black']} black, {counts['torn']} torn by the "
                  f"capture, {counts['neither']} neither; {len(pairs)} updates, the largest {largest} bytes, the "
                  f"slowest {slowest:.2f} s on the line; from 3 s on {shown:.1f} frames shown a second of {each:.0f} "
                  f"bytes; at most {held(log)} bytes on the way", flush=True)
            whole = counts["full"] + counts["small"]
            check(whole > shots // 2, f"{name}: most screenshots a whole frame ({whole} of {shots})")
            check(counts["neither"] == 0 and counts["torn"] <= max(shots // 100, 1),
                  f"{name}: every screenshot black or a whole frame ({counts['neither']} not, {counts['torn']} "
                  f"torn between two frames by the capture)")
            check(slowest < SYNCWAIT, f"{name}: each update on the line for less than {SYNCWAIT} s ({slowest:.2f})")
            stop(x, before, d, name)
            check(held(log) <= rate, f"{name}: at most a second's bytes on the way ({held(log)} bytes)")
        rows, cols, xp, yp = size
        known = [frames.find(p) or (p == black) for p in
                 kittystream.frames(open(log + ".bytes", "rb").read(), boxes["full"], (xp // cols, yp // rows))]
        check(known and all(known), f"{name}: each of the {len(known)} pictures kitty could show is a frame "
              f"of the in-memory run (not: {[i + 1 for i, k in enumerate(known) if not k][:5]})")


def case_long(a):
    """Minutes of kitty: the image stays, each screenshot a frame."""
    frames = Frames(a.frames)
    with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
        t, size = start(a, a.kind, x, d)
        with t:
            x.key("x")
            box = picturebox(t, size)
            end = time.monotonic() + a.seconds
            good = bad = 0
            while time.monotonic() < end:
                time.sleep(2)
                s, n, _ = recognise(x, frames, box, a.kind)
                good += bool(n)
                bad += not n
                if not n:
                    keep(f"{a.kind}-long", s)
            print(f"{a.kind}: {good} checks showed a frame, {bad} did not, over {a.seconds} s")
            check(bad == 0, f"{a.kind}: every check over {a.seconds} s showed a frame")
            x.key("q")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--kind", default="kitty", choices=["kitty", "xterm", "mlterm", "foot"])
    p.add_argument("--program", required=True)
    p.add_argument("--frames", required=True)
    p.add_argument("--seconds", type=int, default=180)
    p.add_argument("--plain", action="store_true", help="xterm without sixel (braille cells)")
    p.add_argument("--rate", type=int, help="the thin case's line, bytes a second")
    a = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # ctest's timeout: servers ended by `with`
    if a.case != "silent" and a.kind != "foot":
        need("Xvfb", "xwd", "xdotool")
    if a.case in signalcases:
        a.what = a.case
        case_signal(a)
    else:
        globals()["case_" + a.case](a)
    finish()


if __name__ == "__main__":
    main()

"""Terminal pixels in real terminals: kitty (kitty graphics) and xterm as a VT340
(sixel) in a private X server, the demo started in them from a shell, keys from
xdotool, screenshots with xwd. One case per run: pixels_test.py CASE --program ...

The expected pictures are the frames of the in-memory run (wobbleframes), so
nothing here is golden data to maintain."""

import argparse
import os
import pty
import re
import select
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from xharness import CYCLE, HEIGHT, RATE, WIDTH, Frames, Xvfb, geometry, need, parse_xwd, skip, waitfile  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def level(c):
    """The 8-bit value a sixel terminal shows for channel value c: registers
    hold whole percents."""
    return ((c * 100 + 127) // 255 * 255 + 50) // 100


def colours(kind):
    blue = 0xAA if kind == "kitty" else level(0xAA)
    return {0x000000: 0, blue: 1}


class Terminal:
    """kitty or xterm in display x, window at the top left, running `command`
    through sh; `ti` names xterm's terminal type (vt340 shows sixel)."""

    def __init__(self, kind, x, command, cols=None, rows=None, ti="vt340"):
        self.kind, self.x = kind, x
        if kind == "kitty":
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
        else:
            need("xterm")
            args = ["xterm", "-name", "pixterm", "-bg", "black", "-fg", "white", "-b", "2", "-bw", "0",
                    "-geometry", f"{cols or 170}x{rows or 58}+0+0"]
            if ti:
                args += ["-ti", ti, "-xrm", "XTerm*numColorRegisters: 256"]
            args += ["-e", "sh", "-c", command]
            self.origin = (2, 2)
        env = dict(x.env, LIBGL_ALWAYS_SOFTWARE="1", TERM="xterm-kitty" if kind == "kitty" else "xterm")
        env.pop("TMUX", None)
        env.pop("STY", None)
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def window(self, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ids = self.x.run("xdotool", "search", "--onlyvisible", "--classname", "pixterm", check=False).split()
            if ids:
                return int(ids[0])
            time.sleep(0.1)
        return None


def script(program, d, before="printf 'main screen %s\\n' $$; "):
    """The shell command: the terminal's size (cells and pixels) recorded,
    something on the main screen, the demo, its status; then it waits."""
    q = shlex.quote
    size = ("python3 -c 'import fcntl,struct,termios; "
            "print(*struct.unpack(\"4H\", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))'")
    # No display for the demo itself, or it opens a window of its own.
    return (f"{size} > {q(d)}/size; {before}env -u DISPLAY -u WAYLAND_DISPLAY {program} 2> {q(d)}/err; echo $? > {q(d)}/status; "
            f"{size} > {q(d)}/size2; sleep 120")


def picturebox(t, size):
    """Where the 4:3 picture is on the screen: left, top, width, height, from
    the terminal's rows, columns and pixel size as the program saw them."""
    rows, cols, xp, yp = size
    cw, ch = xp // cols, yp // rows
    ox, oy, pw, ph = geometry(cols * cw, rows * ch)
    return t.origin[0] + ox, t.origin[1] + oy, pw, ph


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
    data = subprocess.run(["xwd", "-root", "-silent"], env=x.env, check=True, capture_output=True).stdout
    h = struct.unpack(">25I", data[:100])
    if h[11] != 24:
        return parse_xwd(data)
    # Packed 24-bit pixels, as the server sometimes gives them once kitty has
    # resized its window.
    header, w, hgt, order, line, ncolors = h[0], h[4], h[5], h[7], h[12], h[19]
    pixels = data[header + ncolors * 12:]
    out = []
    for y in range(hgt):
        row = pixels[y * line:y * line + 3 * w]
        if order == 0:
            out.extend(row[i + 2] << 16 | row[i + 1] << 8 | row[i] for i in range(0, 3 * w, 3))
        else:
            out.extend(row[i] << 16 | row[i + 1] << 8 | row[i + 2] for i in range(0, 3 * w, 3))
    return w, hgt, out


def writeppm(path, w, h, pixels):
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h))
        f.write(bytes(b for p in pixels for b in (p >> 16 & 255, p >> 8 & 255, p & 255)))


def keep(name, s):
    out = os.path.join(os.getcwd(), f"pixels-{name}-actual.ppm")
    writeppm(out, *s)
    print(f"  wrote {out}", flush=True)


def explain(s, box, kind, frames):
    """Why a screenshot is no frame: colours that are not the demo's, and the
    nearest frame's count of differing pixels."""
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
    best = min(frames.memory, key=lambda m: sum(a != b for a, b in zip(m, got)))
    print(f"  picture {box}: colours not the demo's {dict(list(odd.items())[:6])}, "
          f"nearest frame {frames.memory.index(best) + 1} differs in "
          f"{sum(a != b for a, b in zip(best, got))} pixels", flush=True)


def recognise(x, frames, box, kind, tries=30):
    """A screenshot showing a frame of the in-memory run exactly: (shot, frame
    number), or (last shot, None)."""
    for _ in range(tries):
        s = shot(x)
        n = frames.find(sample(s, box, kind) or b"")
        if n:
            return s, n
        time.sleep(0.05)
    return s, None


def readsize(path):
    text = waitfile(path)
    return tuple(int(v) for v in text.split()) if text else None


def start(a, kind, x, d, **kw):
    t = Terminal(kind, x, script(shlex.quote(a.program), d), **kw)
    check(t.window(), f"{kind}: terminal window shown")
    size = readsize(f"{d}/size")
    time.sleep(0.8)
    return t, size


def case_picture(a):
    """Each frame shown equals a frame of the in-memory run pixel for pixel,
    4:3, centred on black; a key ends it with status 0 and the main screen
    exactly as before."""
    frames = Frames(a.frames)
    with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
        with start(a, a.kind, x, d)[0] as t:
            size = readsize(f"{d}/size")
            before = shot(x)
            x.key("x")
            time.sleep(1.0)
            box = picturebox(t, size)
            s, n = recognise(x, frames, box, a.kind)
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


def case_rate(a):
    """Frames recognised over several seconds advance at the retrace rate."""
    frames = Frames(a.frames)
    with Xvfb(1024, 768) as x, tempfile.TemporaryDirectory() as d:
        t, size = start(a, a.kind, x, d)
        with t:
            x.key("x")
            time.sleep(1.0)
            box = picturebox(t, size)
            seen, missed = [], 0
            end = time.monotonic() + 6
            while time.monotonic() < end:
                t0 = time.monotonic()
                s = shot(x)
                t1 = time.monotonic()
                n = frames.find(sample(s, box, a.kind) or b"")
                if n:
                    seen.append(((t0 + t1) / 2, n, t1 - t0))
                else:
                    missed += 1
            x.key("q")
    if not check(len(seen) >= 10, f"{a.kind}: frames recognised ({len(seen)}, {missed} not)"):
        return
    # A screenshot shows its frame at some moment while it is taken: those that
    # took much longer than most (a busy machine) say too little about when.
    took = sorted(s[2] for s in seen)[len(seen) // 2]
    seen = [(t, n) for t, n, d in seen if d <= 1.5 * took]
    t0 = seen[0][0]
    ts, fs = [0.0], [0]
    for (t, n), (tp, np_) in zip(seen[1:], seen):
        step = (n - np_) % CYCLE
        step += round((RATE * (t - tp) - step) / CYCLE) * CYCLE
        ts.append(t - t0)
        fs.append(fs[-1] + step)
    k = len(ts)
    mt, mf = sum(ts) / k, sum(fs) / k
    slope = sum((t - mt) * (f - mf) for t, f in zip(ts, fs)) / sum((t - mt) ** 2 for t in ts)
    print(f"{a.kind}: {k} screenshots recognised ({missed} not), {slope:.3f} frames/s (retrace rate {RATE:.3f})")
    # xterm has no synchronized output: a screenshot may catch a frame half drawn.
    if a.kind == "kitty":
        check(missed <= k // 10, f"{a.kind}: screenshots not showing a whole frame: {missed} of {k + missed}")
    check(abs(slope / RATE - 1) <= 0.005, f"{a.kind}: rate {slope:.3f} within 0.5 % of {RATE:.3f}")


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
                s, n = recognise(x, frames, box, a.kind)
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
                s, n = recognise(x, frames, box, a.kind)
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
    p.add_argument("--kind", default="kitty", choices=["kitty", "xterm"])
    p.add_argument("--program", required=True)
    p.add_argument("--frames", required=True)
    p.add_argument("--seconds", type=int, default=180)
    a = p.parse_args()
    if a.case != "silent":
        need("Xvfb", "xwd", "xdotool")
    globals()["case_" + a.case](a)
    if failures:
        print(f"{len(failures)} failed", flush=True)
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()

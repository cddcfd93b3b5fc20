"""DOSBox in a private X server (Xvfb): a scratch C: drive with the DOS build
and what a test puts beside it, commands for its AUTOEXEC, keys with xdotool,
and screenshots as colour indexes.

Shared by tests/dos/dos_test.py and bench/dos_measure.py."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from xharness import HEIGHT, WIDTH, Xvfb, follow, palette, parse_xwd, skip  # noqa: E402

CONFIG = """[sdl]
output=surface
usescancodes=false
autolock=false
[render]
scaler=none
aspect=false
frameskip=0
[cpu]
core=normal
cycles=fixed {cycles}
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "{drive}"
c:
{commands}
"""


def need():
    if not shutil.which("dosbox"):
        skip("dosbox is not installed (apt-get install dosbox)")


def breakcheck():
    """tests/dos/breakcheck.S assembled into a .COM by the host's binutils."""
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["as", "--32", "-o", f"{d}/b.o", f"{here}/breakcheck.S"], check=True)
        subprocess.run(["ld", "-m", "elf_i386", "-Ttext=0x100", "-e", "_start",
                        "--oformat=binary", "-o", f"{d}/b.com", f"{d}/b.o"], check=True)
        with open(f"{d}/b.com", "rb") as f:
            return f.read()


class Dosbox:
    """DOSBox 0.74 running `commands` (lines of its AUTOEXEC) with WOBBLE.COM
    and `files` (name: bytes) on drive C:, in its own Xvfb, for `with` blocks."""

    def __init__(self, com, commands, files=None, cycles=30000):
        need()
        self.dir = tempfile.mkdtemp(prefix="wobble-dos-")
        self.drive = os.path.join(self.dir, "c")
        os.makedirs(self.drive)
        os.makedirs(os.path.join(self.dir, "home"))
        shutil.copy(com, os.path.join(self.drive, "WOBBLE.COM"))
        for name, data in (files or {}).items():
            with open(os.path.join(self.drive, name), "wb") as f:
                f.write(data)
        conf = os.path.join(self.dir, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(cycles=cycles, drive=self.drive, commands="\n".join(commands)))
        self.x = Xvfb(800, 600)
        env = dict(self.x.env, HOME=os.path.join(self.dir, "home"), SDL_VIDEODRIVER="x11",
                   SDL_AUDIODRIVER="dummy")
        self.log = open(os.path.join(self.dir, "dosbox.log"), "wb")
        self.proc = subprocess.Popen(["dosbox", "-conf", conf], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.win = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        self.x.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def window(self, timeout=10.0):
        """DOSBox's window id, once it is mapped."""
        end = time.monotonic() + timeout
        while self.win is None and time.monotonic() < end:
            ids = self.x.run("xdotool", "search", "--onlyvisible", "--name", "^DOSBox",
                             check=False).split()
            if ids:
                self.win = ids[0]
            else:
                time.sleep(0.05)
        return self.win

    def title(self):
        return self.x.run("xdotool", "getwindowname", self.window(), check=False).strip()

    def running(self, timeout=10.0):
        """True once DOSBox's title names WOBBLE as the running program."""
        return self.until(lambda: self.title().endswith("WOBBLE"), timeout)

    def until(self, test, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if test():
                return True
            time.sleep(0.02)
        return False

    def key(self, *names):
        self.x.run("xdotool", "windowfocus", "--sync", self.window())
        self.x.run("xdotool", "key", "--delay", "50", *names)

    def size(self):
        """The window's size: 320 x 200 in mode 13h, 640 x 400 in text mode."""
        out = self.x.run("xdotool", "getwindowgeometry", "--shell", self.window(), check=False)
        v = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(v.get("WIDTH", 0)), int(v.get("HEIGHT", 0))

    def mode(self, size, timeout=5.0):
        """True once the window has `size`."""
        return self.until(lambda: self.size() == size, timeout)

    def shot(self):
        """The window as (width, height, colours 0xRRGGBB), and the monotonic
        time just after the capture: the picture was on the screen by then."""
        data = subprocess.run(["xwd", "-id", self.window(), "-silent"], env=self.x.env,
                              check=True, capture_output=True).stdout
        return parse(data), time.monotonic()

    def ended(self, timeout=10.0):
        """DOSBox's exit status, or None while it still runs."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def file(self, name):
        """A file on drive C:, or None."""
        try:
            with open(os.path.join(self.drive, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None


def watch(box, frames, seconds):
    """Screenshots of the animation for `seconds` or more (see
    tests/schedule.py's follow): the (time, frame number) of each that shows
    a frame of the in-memory run (`frames`), their judgement against the
    retrace schedule, how many did not show one, and the first of those. The
    black screen before the first frame is neither."""
    other, first, began = 0, None, False

    def one():
        nonlocal other, first, began
        shot, t = box.shot()
        picture = indexes(shot)
        n = picture and frames.find(picture)
        if n:
            began = True
            return t, n
        if began or picture != bytes(WIDTH * HEIGHT):
            other += 1
            first = first or (shot, picture)
        return None

    seen, judged = follow(one, frames.cycle, seconds)
    return seen, judged, other, first


def indexes(shot):
    """A screenshot of mode 13h as 320 x 200 colour indexes, or None where it
    has another size or a colour the demo does not draw."""
    w, h, px = shot
    colours = palette()
    if (w, h) != (WIDTH, HEIGHT) or any(p not in colours for p in set(px)):
        return None
    return bytes(colours[p] for p in px)


def parse(data):
    """Width, height and colours 0xRRGGBB of an xwd dump of a 24-bit window,
    each channel mapped through the window's colormap (DOSBox's window has a
    DirectColor visual)."""
    w, h, px = parse_xwd(data)
    fields = struct.unpack_from(">25I", data)
    header, vclass, ncolors = fields[0], fields[13], fields[19]
    if vclass != 5:
        return w, h, px
    red, green, blue = list(range(256)), list(range(256)), list(range(256))
    for i in range(min(ncolors, 256)):
        _, r, g, b, _, _ = struct.unpack_from(">IHHHBB", data, header + 12 * i)
        red[i], green[i], blue[i] = r >> 8, g >> 8, b >> 8
    return w, h, [red[p >> 16] << 16 | green[p >> 8 & 255] << 8 | blue[p & 255] for p in px]

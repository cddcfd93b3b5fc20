"""A private X server (Xvfb) or a headless sway for one test or measurement, the
demo started in it, screenshots of it and the frames of the in-memory run to
recognise them by.

Shared by tests/window/window_test.py, wayland_test.py, bench/window_measure.py
and tests/pixels/pixels_test.py (sway for foot)."""

import json
import os
import pwd
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from schedule import RATE, follow  # noqa: E402
from xgrab import Grabber  # noqa: E402

WIDTH, HEIGHT = 320, 200


failures = []


def check(ok, what):
    """Notes a failed check (and says so at once); returns `ok`."""
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def finish():
    """Ends a test script: status 1 when a check failed."""
    if failures:
        print(f"{len(failures)} failed", flush=True)
        sys.exit(1)
    print("ok")


def writeppm(path, w, h, pixels):
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h))
        f.write(bytes(b for p in pixels for b in (p >> 16 & 255, p >> 8 & 255, p & 255)))


def lifting():
    """How many nice levels above the test's own the processes that watch the
    program run (see `observer`): 10 where this process may raise a priority
    (as root), else 0."""
    base = os.getpriority(os.PRIO_PROCESS, 0)
    try:
        os.setpriority(os.PRIO_PROCESS, 0, base - 10)
    except OSError:
        return 0
    os.setpriority(os.PRIO_PROCESS, 0, base)
    return 10


LIFT = lifting()


def observer():
    """Raises the process about to run (a preexec_fn) by LIFT nice levels: the
    X server, the compositor, the terminal and the line that the program's
    frames go through before a screenshot sees them. On a machine with every
    core busy those would otherwise be as late as the program and add their
    delays to what the test sees; the program itself keeps the test's
    priority (a terminal starts it through `lowered`) and takes the load."""
    os.setpriority(os.PRIO_PROCESS, 0, os.getpriority(os.PRIO_PROCESS, 0) - LIFT)


def lowered(command):
    """A shell command run by an observer, back at the test's own priority."""
    return f"nice -n {LIFT} {command}" if LIFT else command


def skip(why):
    print(f"SKIP: {why}", flush=True)
    sys.exit(77)


def need(*tools):
    for t in tools:
        if not shutil.which(t):
            skip(f"{t} is not installed")


class Xvfb:
    """An X server on a free display number of its own, for `with` blocks."""

    def __init__(self, width=1024, height=768, depth=24, args=()):
        need("Xvfb", "xdotool", "xwd")
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x{depth}",
             "-nolisten", "tcp", "-noreset", *args],
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=observer)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.size = (width, height)
        self.depth = depth
        self.env = dict(os.environ, DISPLAY=self.display)
        self.grabber = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()

    def kill(self):
        if self.grabber:
            self.grabber.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def run(self, *args, check=True):
        return subprocess.run(args, env=self.env, check=check, capture_output=True, text=True).stdout

    def window(self, timeout=5.0):
        """The demo's window id once it is mapped, or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ids = self.run("xdotool", "search", "--onlyvisible", "--name", "^wobbleweave$",
                           check=False).split()
            if ids:
                return int(ids[0])
            time.sleep(0.05)
        return None

    def gone(self, timeout=3.0):
        """True once no demo window is visible."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.run("xdotool", "search", "--onlyvisible", "--name", "^wobbleweave$",
                            check=False).split():
                return True
            time.sleep(0.05)
        return False

    def key(self, *names):
        self.run("xdotool", "key", *names)

    def shot(self, whole=True, window=None):
        """The root window (or `window`, an id) as (width, height, pixels as
        0xRRGGBB; see parse_xwd), and the monotonic time just after the
        capture: the picture was on the screen by then."""
        self.grabber = self.grabber or Grabber(self.display)
        got = self.grabber.grab(window)
        if got:
            return parse_xwd(got[0], whole), got[1]
        which = ["-id", str(window)] if window else ["-root"]
        # xwd walks the window tree for colour maps: a window another client
        # destroys meanwhile (the screensaver daemon's, a toolkit's hidden
        # one) makes it fail with an X error. Then it is taken again.
        for tries in range(3):
            got = subprocess.run(["xwd", *which, "-silent"], env=self.env, capture_output=True)
            taken = time.monotonic()
            if got.returncode == 0:
                break
        else:
            raise RuntimeError(f"xwd failed ({got.returncode}): {got.stderr.decode(errors='replace').strip()}")
        data = got.stdout
        return parse_xwd(data, whole), taken


class Sway:
    """sway on a headless output of `size` pixels at `scale`, in a runtime folder of its
    own, with a virtual keyboard on its seat, for `with` blocks. Clients run
    with `prefix` (as the compositor's user) in `env`."""

    def __init__(self, program, scale=1, size=(1024, 768)):
        need("sway", "swaymsg", "grim", "wtype")
        self.prefix, owner = [], None
        self.proc = self.log = None
        self.keyboards = []
        if os.getuid() == 0:
            try:
                user = pwd.getpwnam("nobody")
            except KeyError:
                skip("sway will not run as root, and there is no user nobody to run it as")
            owner = user.pw_uid, user.pw_gid
            self.prefix = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]
        self.dir = tempfile.mkdtemp(prefix="wobble-wayland-")
        with open(os.path.join(self.dir, "config"), "w") as f:
            f.write(f"output HEADLESS-1 mode {size[0]}x{size[1]}@240Hz scale {scale}\ndefault_border none\n")
        if owner:
            for name in ("", "config"):
                os.chown(os.path.join(self.dir, name), *owner)
        self.size = size
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir, "LANG": "C.UTF-8",
                    "XDG_RUNTIME_DIR": self.dir, "TMUX_TMPDIR": self.dir}
        # The sanitizers' settings, when the tests run a sanitized build.
        self.env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        if subprocess.run([*self.prefix, "test", "-x", program], env=self.env).returncode:
            self.kill()
            skip(f"{program} cannot be run by the compositor's user")
        self.log = open(os.path.join(self.dir, "sway.log"), "wb")
        self.proc = subprocess.Popen(
            [*self.prefix, "sway", "-c", os.path.join(self.dir, "config")], stdout=self.log, stderr=self.log,
            preexec_fn=observer,
            env=dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1"))
        end = time.monotonic() + 10
        while time.monotonic() < end and self.proc.poll() is None:
            names = os.listdir(self.dir)
            ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            shown = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            if ipc and shown:
                self.env.update(WAYLAND_DISPLAY=shown[0], SWAYSOCK=os.path.join(self.dir, ipc[0]))
                break
            time.sleep(0.05)
        else:
            self.kill()
            raise RuntimeError("sway did not start")
        # The seat has no keyboard until a virtual one comes, and a client
        # hears of it too late for that one's first key: one is there from the
        # start (see key for why it types one too).
        self.key("F24")
        while time.monotonic() < end and '"keyboard"' not in self.run("swaymsg", "-r", "-t", "get_inputs"):
            time.sleep(0.05)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()

    def kill(self):
        for p in (*self.keyboards, self.proc):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        if self.log:
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, *args, check=False):
        return subprocess.run([*self.prefix, *args], env=self.env, check=check, capture_output=True,
                              text=True).stdout

    def scale(self, factor):
        self.run("swaymsg", "output", "HEADLESS-1", "scale", str(factor), check=True)

    def windows(self):
        """The visible windows' titles."""
        try:
            tree = json.loads(self.run("swaymsg", "-r", "-t", "get_tree"))
        except json.JSONDecodeError:
            return []
        out, todo = [], [tree]
        while todo:
            n = todo.pop()
            if n.get("pid") and n.get("visible"):
                out.append(n.get("name"))
            todo += n.get("nodes", []) + n.get("floating_nodes", [])
        return out

    def window(self, timeout=5.0, shown=True, name="wobbleweave"):
        """True once the window titled `name` (the demo's) is visible (with
        `shown` false: once it is not)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if (name in self.windows()) == shown:
                return True
            time.sleep(0.05)
        return False

    def gone(self, timeout=3.0):
        """True once no demo window is visible."""
        return self.window(timeout, False)

    def key(self, name):
        """Types the key of X keysym `name` on a virtual keyboard of its own,
        kept on the seat for a while: when the keyboard that typed last goes,
        the seat has none until another types, and a window that opens then
        is sent the seat's modifiers without a keymap, which SDL 2.26 does not
        survive."""
        self.keyboards.append(subprocess.Popen([*self.prefix, "wtype", "-k", name, "-s", "10000"], env=self.env))
        time.sleep(0.1)  # typed in order

    def shot(self):
        """The output as (width, height, pixels as 0xRRGGBB), and the monotonic
        time just after the capture: the picture was on the screen by then."""
        # The time is taken as the picture's first bytes come: grim writes
        # once the compositor has copied the output, and writing megabytes
        # through a pipe on a busy machine takes a varying while.
        grim = subprocess.Popen([*self.prefix, "grim", "-t", "ppm", "-"], env=self.env, stdout=subprocess.PIPE,
                                preexec_fn=observer)
        first = grim.stdout.read1()
        t1 = time.monotonic()
        data = first + grim.stdout.read()
        if grim.wait():
            raise RuntimeError(f"grim failed ({grim.returncode})")
        magic, w, h, depth, pixels = data.split(maxsplit=4)
        if magic != b"P6" or depth != b"255":
            raise RuntimeError("grim: unexpected picture format")
        w, h = int(w), int(h)
        return (w, h, [r << 16 | g << 8 | b for r, g, b in zip(pixels[0::3], pixels[1::3], pixels[2::3])]), t1


class Pixels:
    """The pixels of a ZPixmap dump as 0xRRGGBB by index (y * width + x),
    decoded when read: each channel's bits at the top of 8 (a 5-bit channel
    reads as multiples of 8, a 10-bit one as its high 8 bits), or a
    colour-mapped pixel's colour from the dump's colour map."""

    def __init__(self, h, data):
        self.w, header, ncolors = h[4], h[0], h[19]
        self.bpp, self.line = h[11], h[12]
        self.masks = h[14], h[15], h[16]
        self.mapped = h[13] in (2, 3)  # PseudoColor, GrayScale
        colours = struct.unpack_from(f">{ncolors * 3}I", data, header)
        self.colours = {}
        for i in range(ncolors):
            pixel, rg, b = colours[3 * i:3 * i + 3]
            self.colours[pixel] = (rg >> 24 & 255) << 16 | (rg >> 8 & 255) << 8 | (b >> 24 & 255)
        self.data = memoryview(data)[header + ncolors * 12:]
        order = "<" if h[7] == 0 else ">"
        self.code = order + {8: "B", 16: "H", 32: "I"}[self.bpp]
        self.channels = [(m, m.bit_length() - bin(m).count("1"), bin(m).count("1")) for m in self.masks]

    def raw(self, i):
        y, x = divmod(i, self.w)
        return struct.unpack_from(self.code, self.data, y * self.line + x * self.bpp // 8)[0]

    def colour(self, p):
        if self.mapped:
            return self.colours.get(p, 0xFF00FF)
        c = 0
        for m, shift, bits in self.channels:
            v = (p & m) >> shift
            c = c << 8 | (v << (8 - bits) if bits <= 8 else v >> (bits - 8))
        return c

    def __getitem__(self, i):
        return self.colour(self.raw(i))


def parse_xwd(data, whole=True):
    """Width, height and the pixels of a ZPixmap dump at 8, 16 or 32 bits a
    pixel, as 0xRRGGBB (see Pixels): a flat list, or with `whole` false the
    Pixels themselves, decoded only where read (for very large screens)."""
    h = struct.unpack(">25I", data[:100])
    fmt, w, hgt = h[2], h[4], h[5]
    if fmt == 2 and h[11] == 24 and whole:
        # Packed 24-bit pixels, as xwd sometimes gives them once kitty has
        # resized its window.
        header, order, line, ncolors = h[0], h[7], h[12], h[19]
        pixels = data[header + ncolors * 12:]
        out = []
        for y in range(hgt):
            row = pixels[y * line:y * line + 3 * w]
            if order == 0:
                out.extend(row[i + 2] << 16 | row[i + 1] << 8 | row[i] for i in range(0, 3 * w, 3))
            else:
                out.extend(row[i] << 16 | row[i + 1] << 8 | row[i + 2] for i in range(0, 3 * w, 3))
        return w, hgt, out
    if fmt != 2 or h[11] not in (8, 16, 32):
        raise RuntimeError(f"unexpected screenshot format {fmt}/{h[3]}/{h[11]}")
    px = Pixels(h, data)
    if not whole:
        return w, hgt, px
    if not px.mapped and px.masks == (0xFF0000, 0xFF00, 0xFF) and px.bpp == 32:
        out = []
        for y in range(hgt):
            out.extend(p & 0xFFFFFF for p in struct.unpack_from(f"{px.code[0]}{w}I", px.data, y * px.line))
        return w, hgt, out
    return w, hgt, [px[i] for i in range(w * hgt)]


def reduce(colour, depth):
    """A 0xRRGGBB colour as a screen of `depth` bits shows it (as Pixels read
    it): 15 and 16 bits keep each channel's top 5 (green 6 at 16) bits; an
    8-bit colour-mapped screen the nearest of 0x00, 0x55, 0xAA, 0xFF."""
    out = 0
    for shift, bits in ((16, 5 if depth in (15, 16) else 8), (8, 6 if depth == 16 else 5 if depth == 15 else 8),
                        (0, 5 if depth in (15, 16) else 8)):
        v = colour >> shift & 255
        if depth == 8:
            v = (v + 0x2A) // 0x55 * 0x55
        else:
            v = v >> (8 - bits) << (8 - bits)
        out |= v << shift
    return out


def keepseen(name, seen):
    """Writes what a failed schedule saw into the build folder, for
    `python3 tests/schedule.py --cycle N < file`."""
    out = os.path.join(os.getcwd(), "schedule-" + "".join(c if c.isalnum() else "-" for c in name) + ".txt")
    with open(out, "w") as f:
        f.writelines(f"{t:.6f} {n}\n" for t, n in seen)
    print(f"  wrote {out}", flush=True)


def schedule(take, frames, name, seconds=12.0, whole=20):
    """Pictures from `take()` ((320 x 200 colour indexes or None, time they
    were on the screen by)) over `seconds` or more, recognised among the
    in-memory run's `frames` and judged against the retrace schedule (see
    tests/schedule.py). Says what it found and checks that the schedule is
    kept and, unless `whole` is None, that at most one in `whole` pictures
    was not a whole frame."""
    missed = 0

    def one():
        nonlocal missed
        picture, t = take()
        n = frames.find(picture or b"")
        if n:
            return t, n
        missed += 1
        return None

    seen, j = follow(one, frames.cycle, seconds)
    print(f"{name}: {j}; {missed} screenshots not a whole frame", flush=True)
    bad = j.problems()
    for p in bad:
        check(False, f"{name}: {p}")
    if bad:
        keepseen(name, seen)
    if whole:
        check(missed <= len(seen) // whole,
              f"{name}: screenshots not showing a whole frame: {missed} of {len(seen) + missed}")


def geometry(w, h):
    """The 4:3 picture inside a w x h screen: left, top, width, height."""
    if 3 * w > 4 * h:
        pw, ph = (4 * h + 1) // 3, h
    else:
        pw, ph = w, (3 * w + 2) // 4
    return (w - pw) // 2, (h - ph) // 2, pw, ph


def palette(depth=24):
    """The colours the demo draws, 0xRRGGBB (as a screen of `depth` bits
    shows them) to index: black and the default palette's index 1."""
    return {reduce(0x000000, depth): 0, reduce(0x0000AA, depth): 1}


def sample(shot, depth=24):
    """The 320 x 200 colour indexes at the source pixel centres of the picture,
    or None where a colour is not one the demo draws."""
    w, h, px = shot
    ox, oy, pw, ph = geometry(w, h)
    colours = palette(depth)
    xs = [ox + (2 * s + 1) * pw // (2 * WIDTH) for s in range(WIDTH)]
    out = bytearray(WIDTH * HEIGHT)
    for t in range(HEIGHT):
        y = oy + (2 * t + 1) * ph // (2 * HEIGHT)
        row = y * w
        for s, x in enumerate(xs):
            c = colours.get(px[row + x])
            if c is None:
                return None
            out[t * WIDTH + s] = c
    return bytes(out)


class Frames:
    """The frames of the in-memory run, by their video memory, and the
    trail's cycle and first index as the figure code has them."""

    def __init__(self, tool, count=None):
        out = subprocess.run([tool, "--cycle"], check=True, capture_output=True, text=True).stdout
        self.cycle, self.first = map(int, out.split())
        count = count or self.cycle + self.first + 1
        data = subprocess.run([tool, str(count)], check=True, capture_output=True).stdout
        size = WIDTH * HEIGHT
        self.memory = [data[i * size:(i + 1) * size] for i in range(count)]
        self.index = {}
        for n in range(count, 0, -1):
            self.index[self.memory[n - 1]] = n

    def find(self, picture):
        """The first frame number (1 = the first frame) showing `picture`, or None."""
        return self.index.get(picture)


class Demo:
    """The product started in a display server (its `env`, and the `prefix` it
    runs its clients with, if any), its banner key already given; standard
    input stays open (no key) until it ends."""

    def __init__(self, program, x, start=b"x"):
        self.proc = subprocess.Popen([*getattr(x, "prefix", ()), program], env=x.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.proc.stdin.write(start)
        self.proc.stdin.flush()

    def ended(self, timeout=3.0):
        """Exit status, or None when still running after `timeout` seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        out, err = self.proc.communicate()
        return out.decode(errors="replace"), err.decode(errors="replace")


class Tmux:
    """A terminal (a tmux server on a socket of its own) running `command`
    through sh, for `with` blocks; tmux run after `prefix` (another user) in
    `env`, when given."""

    def __init__(self, command, prefix=(), env=None):
        need("tmux")
        sock = f"wobble-window-{os.getpid()}-{time.monotonic_ns()}"
        self.tmux, self.env = [*prefix, "tmux", "-L", sock], env
        subprocess.run([*self.tmux, "-f", "/dev/null", "new-session", "-d",
                        "-x", "80", "-y", "25", "-s", "t", "sh", "-c", command], check=True, env=env)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        subprocess.run([*self.tmux, "kill-server"], capture_output=True, env=self.env)

    def keys(self, *keys):
        subprocess.run([*self.tmux, "send-keys", "-t", "t", *keys], check=True, env=self.env)

    def screen(self):
        return subprocess.run([*self.tmux, "capture-pane", "-p", "-t", "t"],
                              capture_output=True, text=True, env=self.env).stdout


def waitfile(path, timeout=5.0):
    """The file's text once it exists and is complete (ends in a newline), or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(path) as f:
                text = f.read()
            if text.endswith("\n"):
                return text
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return None

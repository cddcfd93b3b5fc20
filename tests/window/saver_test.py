"""The xscreensaver hack in a real X server (Xvfb): drawing into another
client's window as the settings dialog's preview does (-window-id), and run
by Debian's xscreensaver daemon itself. One case per run:
saver_test.py CASE --saver ... (see main).

The expected pictures are the frames of the in-memory run of the same figure
code (the wobbleframes tool), as in window_test.py."""

import argparse
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xharness import Demo, Frames, Xvfb, check, failures, finish, need, sample, schedule, skip  # noqa: E402
from window_test import bars, keep, sharpness  # noqa: E402


class Holder:
    """Another client's window of w x h at (0, 0), held until closed."""

    def __init__(self, a, x, w, h, *extra):
        self.proc = subprocess.Popen([a.holder, str(w), str(h), *extra], env=x.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.id = int(self.proc.stdout.readline(), 16)

    def close(self):
        """Destroys the window."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait()


class Saver(Demo):
    """The hack started with `args` in display x, standard input closed."""

    def __init__(self, a, x, *args, env=None):
        self.proc = subprocess.Popen([a.saver, *args], env=dict(x.env, **(env or {})), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def output(self):
        """Standard output and error, once it ended (killed if it had not)."""
        return "".join(self.stop())


def exact(x, frames, name, window=None, tries=5):
    """A screenshot (of `window`, else the root) equal to a frame of the
    in-memory run, 4:3, centred on black, sharply scaled; the frame number.
    At least twice 320 x 200, for every source pixel to have pure ones."""
    kept = "saver-" + re.sub(r"[^A-Za-z0-9.]+", "-", name)
    for attempt in range(tries):
        shot, _ = x.shot(window=window)
        picture = sample(shot)
        n = picture and frames.find(picture)
        if n:
            break
        time.sleep(0.1)
    if not check(n, f"{name}: screenshot equals a frame of the in-memory run"):
        keep(kept, shot, frames, picture)
        return None
    check(bars(shot) == 0, f"{name}: black outside the 4:3 picture")
    bad = sharpness(shot, picture)
    if not check(bad == 0, f"{name}: {bad} pixels not sharply scaled"):
        keep(kept + "-sharp", shot, frames, picture)
    return n


def atrate(x, frames, name, window=None):
    """Frames recognised in screenshots (of `window`, else the root) keep the
    retrace schedule, nearly every shot a whole frame."""
    def take():
        shot, t = x.shot(window=window)
        return sample(shot), t
    schedule(take, frames, name)


def ends(saver, name, within=1.0):
    """The hack ended within `within` seconds, status 0, nothing printed."""
    status = saver.ended(within)
    check(status == 0, f"{name}: ended within {within} s with status 0 ({status})")
    out = saver.output()
    check(out == "", f"{name}: nothing printed ({out!r})")


def case_picture(a):
    """Into windows wider than, as wide as and narrower than 4:3: a frame,
    centred, sharp; SIGTERM ends it."""
    frames = Frames(a.frames)
    with Xvfb(1280, 1024) as x:
        for w, h in ((1000, 600), (640, 480), (700, 900)):
            name = f"{w}x{h}"
            holder = Holder(a, x, w, h)
            saver = Saver(a, x, "-window-id", hex(holder.id))
            time.sleep(0.5)
            exact(x, frames, name, holder.id)
            saver.proc.send_signal(signal.SIGTERM)
            ends(saver, name)
            holder.close()


def case_rate(a):
    """Frames recognised in screenshots of the window keep the retrace schedule."""
    frames = Frames(a.frames)
    with Xvfb() as x:
        holder = Holder(a, x, 640, 480)
        saver = Saver(a, x, "--window-id", str(holder.id))
        time.sleep(0.5)
        atrate(x, frames, "window", holder.id)
        saver.proc.send_signal(signal.SIGTERM)
        ends(saver, "SIGTERM")
        holder.close()


def case_resize(a):
    """The window resized (ConfigureNotify): the picture laid out again;
    uncovered (Expose): drawn again."""
    frames = Frames(a.frames)
    with Xvfb(1280, 1024) as x:
        holder = Holder(a, x, 640, 480)
        saver = Saver(a, x, "-window-id", str(holder.id))
        time.sleep(0.5)
        exact(x, frames, "640x480", holder.id)
        for w, h in ((900, 500), (700, 1000), (1024, 768)):
            x.run("xdotool", "windowsize", str(holder.id), str(w), str(h))
            time.sleep(0.3)
            exact(x, frames, f"resized to {w}x{h}", holder.id)
        cover = Holder(a, x, 500, 400, "white")
        time.sleep(0.2)
        cover.close()
        time.sleep(0.2)
        exact(x, frames, "uncovered", holder.id)
        saver.proc.send_signal(signal.SIGTERM)
        ends(saver, "SIGTERM")
        holder.close()


def case_end(a):
    """SIGTERM, SIGINT and the window's destruction each end it at once,
    quietly, status 0; XSCREENSAVER_WINDOW names the window before --root;
    no window to draw into, an id that is none or none given is one line and
    status 1."""
    frames = Frames(a.frames)
    with Xvfb() as x:
        for how in ("SIGTERM", "SIGINT", "destroyed"):
            holder = Holder(a, x, 640, 480)
            saver = Saver(a, x, "--root", env={"XSCREENSAVER_WINDOW": hex(holder.id)})
            time.sleep(0.5)
            exact(x, frames, f"{how}: XSCREENSAVER_WINDOW", holder.id)
            if how == "destroyed":
                holder.close()
            else:
                saver.proc.send_signal(getattr(signal, how))
            ends(saver, how)
            holder.close()
        for args, env, says in (((), {}, ""), (("-window-id", "0x7fffff"), {}, ""),
                                (("--root",), {"XSCREENSAVER_WINDOW": "x"}, ""),
                                (("-window-id",), {}, "wobbleweave: -window-id needs a window id\n")):
            saver = Saver(a, x, *args, env=env)
            status = saver.ended(3)
            out = saver.output()
            check(status == 1 and out.strip() != "" and out.startswith(says),
                  f"{args} {env}: status 1 with a reason {says!r} (status {status}, {out!r})")


def running(path):
    """Process ids running the program at `path`."""
    pids = []
    for p in os.listdir("/proc"):
        try:
            if p.isdigit() and os.readlink(f"/proc/{p}/exe") == path:
                pids.append(int(p))
        except OSError:
            pass
    return pids


def waitfor(what, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(0.05)
    return what()


def case_daemon(a):
    """Debian's xscreensaver, as an unprivileged user on its own Xvfb, with
    the hack as its one program: -activate shows exact frames on the retrace
    schedule on the screen; -deactivate ends the hack within a second."""
    need("xscreensaver", "xscreensaver-command", "runuser")
    if os.geteuid() != 0:
        skip("runs the daemon as user nobody: needs root")
    nobody = pwd.getpwnam("nobody")
    frames = Frames(a.frames)
    os.makedirs(a.work, exist_ok=True)
    with Xvfb() as x, tempfile.TemporaryDirectory() as home:
        hack = os.path.join(home, "wobbleweave")
        shutil.copy(a.saver, hack)
        with open(os.path.join(home, ".xscreensaver"), "w") as f:
            f.write("mode: one\nselected: 0\nlock: False\nfade: False\nunfade: False\nsplash: False\n"
                    "timeout: 0:30:00\ndpmsEnabled: False\n"
                    f"programs: {hack} --root\n")
        for p in (home, hack, os.path.join(home, ".xscreensaver")):
            os.chown(p, nobody.pw_uid, nobody.pw_gid)
        user = ["runuser", "-u", "nobody", "--", "env", f"HOME={home}", f"DISPLAY={x.display}"]
        log = open(os.path.join(a.work, "xscreensaver.log"), "w")
        daemon = subprocess.Popen([*user, "xscreensaver", "-no-splash", "-verbose"], stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log)
        try:
            def command(*args):
                return subprocess.run([*user, "xscreensaver-command", *args], capture_output=True,
                                      text=True).returncode == 0
            if not check(waitfor(lambda: command("-version"), 10), "the daemon answers"):
                return
            check(command("-activate"), "xscreensaver-command -activate")
            pids = waitfor(lambda: running(hack), 5)
            if not check(pids, "the daemon started the hack"):
                return
            time.sleep(0.5)
            exact(x, frames, "under the daemon")
            atrate(x, frames, "under the daemon")
            check(command("-deactivate"), "xscreensaver-command -deactivate")
            t0 = time.monotonic()
            gone = waitfor(lambda: not running(hack), 1.0)
            check(gone, f"the hack gone within a second of -deactivate ({time.monotonic() - t0:.2f} s)")
        finally:
            daemon.terminate()
            try:
                daemon.wait(5)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
            for p in running(hack):
                os.kill(p, signal.SIGKILL)
            log.close()
    if failures:
        with open(os.path.join(a.work, "xscreensaver.log")) as f:
            print(f.read()[-3000:])


def case_install(a):
    """cmake --install with prefix /usr puts the hack and its settings where
    Debian's xscreensaver looks; the settings parse, in its format."""
    if os.path.exists(a.work):
        shutil.rmtree(a.work)
    root = os.path.join(a.work, "root")
    r = subprocess.run(["cmake", "--install", a.build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root),
                       capture_output=True, text=True)
    if not check(r.returncode == 0, f"cmake --install: {r.stdout}{r.stderr}"):
        return
    hack = os.path.join(root, "usr/libexec/xscreensaver/wobbleweave")
    check(os.path.isfile(hack) and os.access(hack, os.X_OK), "usr/libexec/xscreensaver/wobbleweave, executable")
    config = os.path.join(root, "usr/share/xscreensaver/config/wobbleweave.xml")
    if not check(os.path.isfile(config), "usr/share/xscreensaver/config/wobbleweave.xml"):
        return
    top = ElementTree.parse(config).getroot()
    check(top.tag == "screensaver" and top.get("name") == "wobbleweave" and top.get("_label") == "Wobbleweave",
          f"<screensaver name=\"wobbleweave\" _label=\"Wobbleweave\"> ({top.tag} {top.attrib})")
    check([c.get("arg") for c in top.iter("command")] == ["--root"], "<command arg=\"--root\"/>")
    description = top.find("_description")
    check(description is not None and description.text.strip(), "a _description")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--saver", required=True)
    p.add_argument("--frames", required=True)
    p.add_argument("--holder", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    globals()["case_" + a.case](a)
    finish()


if __name__ == "__main__":
    main()

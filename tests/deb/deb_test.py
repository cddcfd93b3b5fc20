"""The Debian package as apt and dpkg see it. One case per run:
deb_test.py CASE --source SRC --work DIR --version V --wobblecap PATH

  build    scripts/deb.sh DIR: the .deb, its path the last line printed
  lintian  no errors or warnings (overrides say why where one is accepted)
  files    the file list, Version, Section and Depends (dpkg-deb -c / -f)
  desktop  the desktop entry and metainfo as their validators see them; the
           icons are wobblecap's frames, the release the project's version
  install  into a scratch root with dpkg --root (as root; else dpkg-deb -x),
           the installed demo in a pty: banner, key, animation, key, status 0;
           the installed wobblecap draws the icon; dpkg -r leaves nothing behind

The cases after build share its package (a ctest fixture) and skip without it."""

import argparse
import fcntl
import glob
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from xharness import check, finish, skip  # noqa: E402


def need(tools):
    """Skips unless each tool is installed: need({tool: its Debian package})."""
    for tool, package in tools.items():
        if not shutil.which(tool):
            skip(f"{tool} is not installed (apt-get install {package})")


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def package(a):
    """The .deb that the build case made, or a skip."""
    debs = glob.glob(os.path.join(a.work, f"wobbleweave_{a.version}_*.deb"))
    if not debs:
        skip(f"no package in {a.work}: the deb.build test did not make one")
    return debs[0]


def case_build(a):
    # A package from an earlier run is not taken for this one's.
    for old in glob.glob(os.path.join(a.work, "wobbleweave_*.deb")):
        os.remove(old)
    need({"dpkg-buildpackage": "dpkg-dev", "dh": "debhelper"})
    # Unmet Build-Depends are a skip here, not an apt-get run from a test.
    unmet = run("dpkg-checkbuilddeps", cwd=a.source)
    if unmet.returncode:
        skip(unmet.stderr.strip().splitlines()[-1])
    r = run(os.path.join(a.source, "scripts", "deb.sh"), a.work)
    print(r.stderr, end="")
    check(r.returncode == 0, f"deb.sh ends with status 0 (got {r.returncode})")
    last = r.stdout.strip().splitlines()[-1:] or [""]
    check(re.fullmatch(re.escape(a.work) + rf"/wobbleweave_{re.escape(a.version)}_\w+\.deb", last[0]),
          f"the last line is the package's path: {last[0]!r}")
    check(os.path.isfile(last[0]), "the package is there")


def case_lintian(a):
    need({"lintian": "lintian"})
    deb = package(a)
    r = run("lintian", "--fail-on", "error,warning", deb)
    print(r.stdout + r.stderr, end="")
    tags = [line for line in r.stdout.splitlines() if re.match(r"[EW]: ", line)]
    check(r.returncode == 0 and not tags, f"lintian: no errors or warnings: {tags}")


# What the package holds besides its folders; the xscreensaver hack and its
# settings, where the build has them, where Debian's xscreensaver looks.
FILES = """
usr/games/wobbleweave
usr/share/man/man6/wobbleweave.6.gz
usr/bin/wobblecap
usr/share/man/man1/wobblecap.1.gz
usr/share/applications/wobbleweave.desktop
usr/share/icons/hicolor/64x64/apps/wobbleweave.png
usr/share/icons/hicolor/256x256/apps/wobbleweave.png
usr/share/metainfo/org.example.wobbleweave.metainfo.xml
usr/share/doc/wobbleweave/changelog.gz
usr/share/doc/wobbleweave/copyright
usr/share/lintian/overrides/wobbleweave
""".split()
HACK = ["usr/libexec/xscreensaver/wobbleweave", "usr/share/xscreensaver/config/wobbleweave.xml"]
# Libraries the programs are linked with: Depends must name them, as apt
# installs what Depends names. SDL2 is linked, not loaded when needed.
LIBRARIES = ["libc6", "libstdc++6", "libsdl2-2.0-0", "libx11-6", "libxext6", "libpng16-16", "libgif7"]


def case_files(a):
    deb = package(a)
    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    got = sorted(line.split()[-1].removeprefix("./") for line in listing if not line.startswith("d"))
    want = FILES + (HACK if any("xscreensaver" in f for f in got) else [])
    check(got == sorted(want), "the files:\n  " + "\n  ".join(got) + "\nexpected:\n  " + "\n  ".join(sorted(want)))
    modes = {line.split()[-1].removeprefix("./"): line.split()[0] for line in listing}
    for f in ("usr/games/wobbleweave", "usr/bin/wobblecap", HACK[0]):
        if f in got:
            check(modes[f] == "-rwxr-xr-x", f"{f} is executable ({modes[f]})")

    field = lambda name: run("dpkg-deb", "-f", deb, name).stdout.strip()  # noqa: E731
    check(field("Package") == "wobbleweave", "Package: wobbleweave")
    check(field("Version") == a.version, f"Version is the project's {a.version}: {field('Version')}")
    check(field("Section") == "games", "Section: games")
    depends = [d.strip() for d in field("Depends").split(",")]
    names = {re.split(r"[ (]", d)[0] for d in depends}
    print("Depends:", ", ".join(depends))
    for lib in LIBRARIES:
        check(lib in names, f"Depends names {lib}")
    check(not [n for n in names if n.endswith("-dev")], "Depends names no -dev package")
    check(all("(>=" in d for d in depends if d.split()[0] in ("libc6", "libsdl2-2.0-0")),
          "Depends gives the least versions the binaries need (shlibs)")


def extract(deb, root):
    r = run("dpkg-deb", "-x", deb, root)
    check(r.returncode == 0, f"dpkg-deb -x: {r.stderr}")


def case_desktop(a):
    need({"desktop-file-validate": "desktop-file-utils", "appstreamcli": "appstream"})
    deb = package(a)
    with tempfile.TemporaryDirectory(prefix="deb-desktop-", dir=a.work) as root:
        extract(deb, root)
        share = os.path.join(root, "usr", "share")
        desktop = os.path.join(share, "applications", "wobbleweave.desktop")
        r = run("desktop-file-validate", desktop)
        check(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate: {r.stdout}")
        entry = dict(line.split("=", 1) for line in open(desktop).read().splitlines() if "=" in line)
        check(entry.get("Terminal") == "true", "Terminal=true")
        check("Game" in entry.get("Categories", "").split(";"), "Categories has Game")
        check(entry.get("Exec") == "/usr/games/wobbleweave", f"Exec is the installed demo: {entry.get('Exec')}")
        check(entry.get("Icon") == "wobbleweave", "Icon=wobbleweave")

        metainfo = os.path.join(share, "metainfo", "org.example.wobbleweave.metainfo.xml")
        r = run("appstreamcli", "validate", "--no-net", "--no-color", metainfo)
        print(r.stdout, end="")
        check(r.returncode == 0, "appstreamcli validate accepts the metainfo")
        check(f'<release version="{a.version}"' in open(metainfo).read(), f"the release is {a.version}")

        # Each icon is wobblecap's picture of the frame it was drawn from.
        for size in (64, 256):
            icon = os.path.join(share, "icons", "hicolor", f"{size}x{size}", "apps", "wobbleweave.png")
            fresh = os.path.join(root, f"fresh{size}.png")
            subprocess.run([a.wobblecap, "--size", f"{size}x{size}", "--frame", "160", fresh], check=True)
            check(open(icon, "rb").read() == open(fresh, "rb").read(), f"the {size}x{size} icon is frame 160")


def demo(program):
    """Runs PROGRAM in a pty of 80 x 24 as a user would: banner, a key, the
    animation for a second, a key. Returns the output, where the banner's
    part and the animation's end in it, and the exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TMUX", "STY")}
        env.update(TERM="xterm-256color", LANG="C.UTF-8", COLORTERM="")
        try:
            os.execve(program, [program], env)
        finally:
            os._exit(127)
    out = b""

    def read(secs, until):
        nonlocal out
        end = time.monotonic() + secs
        while time.monotonic() < end and until not in out:
            if select.select([fd], [], [], 0.05)[0]:
                try:
                    out += os.read(fd, 65536)
                except OSError:
                    return
    read(5, b"continue...")
    banner = len(out)
    os.write(fd, b" ")
    time.sleep(1.0)
    read(5, b"\033[?2026h")
    read(0.5, b"never")
    shown = len(out)
    os.write(fd, b"q")
    end = time.monotonic() + 5
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        read(0.1, b"never")
    else:
        os.kill(pid, 9)
        done, status = os.waitpid(pid, 0)
    read(0.2, b"never")
    os.close(fd)
    return out, banner, shown, os.waitstatus_to_exitcode(status)


def case_install(a):
    deb = package(a)
    with tempfile.TemporaryDirectory(prefix="deb-root-", dir=a.work) as root:
        asroot = os.geteuid() == 0
        if asroot:
            # A scratch root of dpkg's own: the libraries are the host's, so
            # Depends are not looked at here (apt does that on a real system).
            db = os.path.join(root, "var", "lib", "dpkg")
            for d in ("info", "updates"):
                os.makedirs(os.path.join(db, d))
            for f in ("status", "available"):
                open(os.path.join(db, f), "w").close()
            r = run("dpkg", "--root", root, "--force-depends", "-i", deb)
            check(r.returncode == 0, f"dpkg --root -i: {r.stdout}{r.stderr}")
        else:
            print("not root: the package extracted with dpkg-deb -x, not installed with dpkg --root")
            extract(deb, root)
        program = os.path.join(root, "usr", "games", "wobbleweave")
        if not check(os.access(program, os.X_OK), f"{program} is there to run"):
            return

        out, banner, shown, status = demo(program)
        text = out.decode(errors="replace")
        check("Program  ==>  WOBBLEWEAVE" in text[:banner] and "Press any key to continue..." in text[:banner],
              f"the banner: {text[:banner]!r}")
        frames = out[banner:shown].count(b"\033[?2026h")
        print(f"banner {banner} bytes, then {frames} frames, {shown - banner} bytes; status {status}")
        check(frames >= 10, f"animation after the key: {frames} frames in about a second")
        check(re.search("[\u2801-\u28ff]", out[banner:shown].decode(errors="replace")), "drawn in braille cells")
        check(status == 0, f"the second key ends it with status 0 (got {status})")

        # The installed wobblecap draws the frame the icon was drawn from.
        still = os.path.join(a.work, "installed-wobblecap.png")
        r = run(os.path.join(root, "usr", "bin", "wobblecap"), "--size", "64x64", "--frame", "160", still)
        icon = os.path.join(root, "usr", "share", "icons", "hicolor", "64x64", "apps", "wobbleweave.png")
        check(r.returncode == 0 and open(still, "rb").read() == open(icon, "rb").read(),
              f"the installed wobblecap draws the icon's frame {r.stderr}")
        if os.path.exists(still):
            os.remove(still)

        # --version, where the demo has it, is the project's version.
        r = run(program, "--version", stdin=subprocess.DEVNULL)
        if r.returncode == 0:
            check(r.stdout.strip() == f"wobbleweave {a.version}", f"--version: {r.stdout!r}")

        if asroot:
            r = run("dpkg", "--root", root, "-r", "wobbleweave")
            check(r.returncode == 0, f"dpkg --root -r: {r.stdout}{r.stderr}")
            left = [os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs]
            left = [f for f in left if not f.startswith("var/lib/dpkg/")]
            check(not left, f"dpkg -r leaves nothing behind: {left}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=["build", "lintian", "files", "desktop", "install"])
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--wobblecap", required=True)
    a = p.parse_args()
    a.work = os.path.abspath(a.work)
    os.makedirs(a.work, exist_ok=True)
    globals()["case_" + a.case](a)
    finish()


if __name__ == "__main__":
    main()

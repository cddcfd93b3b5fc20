"""The DOS build (WOBBLE.COM) in DOSBox under a private Xvfb, with real key
events (xdotool) and screenshots (xwd). One case per run:
dos_test.py CASE --com build-dos/WOBBLE.COM --frames build/wobbleframes

What it must show are the frames of the in-memory run of the same figure code
(wobbleframes), and the banner is the three lines of program/main.cpp; the
batch files each case puts on drive C: are how DOS tells what it read."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dosbox import Dosbox, breakcheck, need, watch  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from window_test import keep  # noqa: E402
from xharness import Frames, check, finish  # noqa: E402

GRAPHICS, TEXT = (320, 200), (640, 400)
BANNER = (b"wobbleweave: a VGA line demo, ported to today's screens\r\n"
          b"Program  ==>  WOBBLEWEAVE\r\n"
          b"Press any key to continue...\r\n")


def started(box, key="x"):
    """The banner key pressed once WOBBLE runs; True once mode 13h shows."""
    check(box.window() and box.running(), "WOBBLE.COM started")
    box.key(key)
    return check(box.mode(GRAPHICS), "mode 13h after the banner key")


def case_banner(a):
    """Standard output redirected to a file: the banner, byte for byte, as DOS
    text (CR LF); nothing else written there."""
    with Dosbox(a.com, ["WOBBLE.COM > BANNER.TXT", "exit"]) as box:
        if started(box):
            box.key("q")
        check(box.ended() is not None, "DOSBox ended after the demo")
        got = box.file("BANNER.TXT")
        check(got == BANNER, f"BANNER.TXT holds the banner: {got!r}")


def case_animation(a):
    """Screenshots over several seconds each show a frame of the in-memory run
    exactly (none torn), and the frames keep the retrace schedule."""
    frames = Frames(a.frames)
    with Dosbox(a.com, ["WOBBLE.COM"]) as box:
        if not started(box):
            return
        seen, judged, other, first = watch(box, frames, 12)
        box.key("q")
        check(box.mode(TEXT), "text mode after the stopping key")
    if not check(other == 0, f"every screenshot a frame of the in-memory run: {other} of "
                             f"{len(seen) + other} are not"):
        shot, picture = first
        keep("dos-animation", shot, frames, picture)
    print(judged)
    for p in judged.problems():
        check(False, p)


def case_stopkey(a):
    """The stopping key stays in the keyboard buffer: the DOS prompt reads it
    (Q + Enter runs Q.BAT)."""
    files = {"Q.BAT": b"@echo stopped> KEY.TXT\r\n"}
    with Dosbox(a.com, ["WOBBLE.COM"], files) as box:
        if started(box):
            box.key("q")
            check(box.mode(TEXT), "text mode after the stopping key")
            box.key("Return")
            check(box.until(lambda: box.file("KEY.TXT"), 5), "the prompt read the stopping key")


def case_arrow(a):
    """An arrow key at the banner: getch takes its 0, the second code (H, 48h)
    ends the demo after one frame and stays for the prompt."""
    files = {"H.BAT": b"@echo arrow> KEY.TXT\r\n"}
    with Dosbox(a.com, ["WOBBLE.COM"], files) as box:
        check(box.window() and box.running(), "WOBBLE.COM started")
        box.key("Up")
        check(box.until(lambda: not box.title().endswith("WOBBLE"), 5), "the demo ended by itself")
        check(box.size() == TEXT, "in text mode")
        box.key("Return")
        check(box.until(lambda: box.file("KEY.TXT"), 5), "the prompt read the arrow's second code")


def case_ctrlc(a):
    """Ctrl+C during the animation. DOSBox's DOS takes it as a key, so the demo
    ends as on any key; with a resident helper (BREAKCHK.COM) that looks for
    it in function 0Bh as MS-DOS does, the program's Ctrl+Break handler ends
    it: text mode back, exit code 1."""
    files = {"D.BAT": b"@if errorlevel 1 echo broken> KEY.TXT\r\n", "BREAKCHK.COM": breakcheck()}
    for helper in ([], ["BREAKCHK.COM"]):
        what = "with BREAKCHK" if helper else "as a key"
        with Dosbox(a.com, helper + ["WOBBLE.COM"], files) as box:
            if started(box):
                box.key("ctrl+c")
                check(box.mode(TEXT), f"{what}: text mode after Ctrl+C")
                if helper:
                    box.key("d", "Return")
                    check(box.until(lambda: box.file("KEY.TXT"), 5),
                          f"{what}: ended through the handler (exit code 1), the prompt back")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--com", required=True)
    p.add_argument("--frames", required=True)
    a = p.parse_args()
    need()
    globals()["case_" + a.case](a)
    finish()


if __name__ == "__main__":
    main()

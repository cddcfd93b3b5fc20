"""The kitty graphics a program wrote, played into a model of the screen as
kitty shows it: whenever the screen can be seen (at each synchronized
update's end, and after each change outside one), the images on show
composited (by z, then by id; transparent pixels show what is beneath),
sampled at the 320 x 200 source pixel centres as the screenshots are. It
tells a fault in what we send from one in what the terminal shows."""
import base64
import bisect
import re
import zlib

from xharness import HEIGHT, WIDTH

COLOURS = {0x000000: 0, 0x0000AA: 1}

# A graphics command (keys; payload), a cursor move, a clear, a synchronized
# update's start or end.
TOKEN = re.compile(rb"\x1b_G([^;\x1b]*);?([^\x1b]*)\x1b\\|\x1b\[(\d*);?(\d*)H|\x1b\[2J|\x1b\[\?2026[hl]")


def keys(text):
    return dict(kv.split("=", 1) for kv in text.split(",") if "=" in kv)


def pixels(raw, per):
    """An image's 0xRRGGBB pixels: None where transparent, -1 where half so
    (a blend: none of the demo's colours)."""
    if per == 3:
        return [raw[j] << 16 | raw[j + 1] << 8 | raw[j + 2] for j in range(0, len(raw), 3)]
    return [raw[j] << 16 | raw[j + 1] << 8 | raw[j + 2] if raw[j + 3] == 255 else None if raw[j + 3] == 0 else -1
            for j in range(0, len(raw), 4)]


class Screen:
    """Kitty's images by id, each [w, h, pixels, placement]: (x, y, z) on the
    screen (and its width and height there when scaled), or None when not on show; the cursor's (column, row), and whether
    an image was ever placed. Cells are `cell` (width, height) pixels; the
    picture is at `box` (left, top, width, height) in the screen's pixels."""

    def __init__(self, box, cell):
        self.images, self.cell, self.cursor, self.placed = {}, cell, (0, 0), False
        ox, oy, pw, ph = box
        self.xs = [ox + (2 * s + 1) * pw // (2 * WIDTH) for s in range(WIDTH)]
        self.ys = [oy + (2 * t + 1) * ph // (2 * HEIGHT) for t in range(HEIGHT)]

    def clear(self):
        """The screen cleared: the placements go, the images stay."""
        for im in self.images.values():
            im[3] = None

    def command(self, k, payload):
        a = k.get("a", "t")
        if a == "d":
            if k.get("d") in ("Z", "z"):  # each image placed at z (one placement each)
                z = int(k["z"])
                self.images = {i: im for i, im in self.images.items() if not im[3] or im[3][2] != z}
            else:
                self.images.pop(int(k.get("i", -1)), None)
            return
        if a == "p":  # an image sent before placed at the cursor; with c and r scaled over those cells
            (cw, ch), (col, row) = self.cell, self.cursor
            at = (col * cw + int(k.get("X", 0)), row * ch + int(k.get("Y", 0)), int(k.get("z", 0)))
            if "c" in k and "r" in k:
                at += ((col + int(k["c"])) * cw - at[0], (row + int(k["r"])) * ch - at[1])
            self.images[int(k["i"])][3] = at
            self.placed = True
            return
        if a not in ("T", "t", "f"):
            return
        raw = base64.b64decode(payload)
        if k.get("o") == "z":
            raw = zlib.decompress(raw)
        per = 3 if k.get("f") == "24" else 4
        w, h, iid = int(k["s"]), int(k["v"]), int(k["i"])
        if len(raw) != w * h * per:
            raise ValueError(f"image {iid}: {len(raw)} bytes for {w} x {h}")
        px = pixels(raw, per)
        if a == "t":  # kept, shown nowhere until placed
            self.images[iid] = [w, h, px, None]
            return
        if a == "T":
            (cw, ch), (col, row) = self.cell, self.cursor
            at = (col * cw + int(k.get("X", 0)), row * ch + int(k.get("Y", 0)), int(k.get("z", 0)))
            self.images[iid] = [w, h, px, at]
            self.placed = True
            return
        tw, th, old, _ = self.images[iid]
        x0, y0 = int(k.get("x", 0)), int(k.get("y", 0))
        if x0 + w > tw or y0 + h > th:
            raise ValueError(f"image {iid}: an edit of {w} x {h} at {x0}, {y0} outside its {tw} x {th}")
        for yy in range(h):  # blended: a transparent pixel keeps what is there
            for xx in range(w):
                if px[yy * w + xx] is not None:
                    old[(y0 + yy) * tw + x0 + xx] = px[yy * w + xx]

    def sample(self):
        """The picture's colour indexes, or None where no image covers a
        sample or its colour is not the demo's."""
        top = [None] * (WIDTH * HEIGHT)
        on = sorted((im[3][2], i) for i, im in self.images.items() if im[3])
        for _, i in on:
            w, h, px, (x, y, _, *scaled) = self.images[i]
            if scaled:  # the picture at the video's size, sampled at its own box's pixel centres (kitty: nearest)
                dw, dh = scaled
                cols = [(2 * ((2 * s + 1) * dw // (2 * WIDTH)) + 1) * w // (2 * dw) for s in range(WIDTH)]
                for t in range(HEIGHT):
                    row = (2 * ((2 * t + 1) * dh // (2 * HEIGHT)) + 1) * h // (2 * dh) * w
                    for s, c in enumerate(cols):
                        if px[row + c] is not None:
                            top[t * WIDTH + s] = px[row + c]
                continue
            s0, s1 = bisect.bisect_left(self.xs, x), bisect.bisect_left(self.xs, x + w)
            for t in range(bisect.bisect_left(self.ys, y), bisect.bisect_left(self.ys, y + h)):
                row = (self.ys[t] - y) * w - x
                for s in range(s0, s1):
                    p = px[row + self.xs[s]]
                    if p is not None:
                        top[t * WIDTH + s] = p
        out = bytes(COLOURS.get(p, 255) for p in top)
        return None if 255 in out else out


def frames(data, box, cell):
    """The picture (as Screen.sample gives it) whenever the screen can be
    seen in `data` once an image was placed: at each synchronized update's
    end, and after each clear or image shown outside one (deletes aside: the
    way out deletes every image); `box` and `cell` as Screen takes them."""
    screen, chunk, synced = Screen(box, cell), None, False
    for m in TOKEN.finditer(data):
        token = m.group(0)
        if token.startswith(b"\x1b[?2026"):
            ended, synced = synced, token.endswith(b"h")
            if ended and not synced and screen.placed:
                yield screen.sample()
            continue
        if not token.startswith(b"\x1b_G"):
            if token == b"\x1b[2J":
                screen.clear()
                if not synced and screen.placed:
                    yield screen.sample()
            elif token.endswith(b"H"):
                screen.cursor = (int(m.group(4) or 1) - 1, int(m.group(3) or 1) - 1)
            continue
        k, payload = keys(m.group(1).decode()), m.group(2)
        if chunk is not None:  # a later chunk: only m= and the payload
            chunk[1] += payload
            if k.get("m", "0") == "0":
                if chunk[0].get("a") != "f":  # kitty (0.26.5) drops an edit that came in chunks
                    screen.command(chunk[0], bytes(chunk[1]))
                chunk = None
        elif k.get("m") == "1":
            chunk = [k, bytearray(payload)]
            continue
        else:
            screen.command(k, payload)
        if not synced and screen.placed and chunk is None and k.get("a") not in ("d", "t"):
            yield screen.sample()

"""The kitty graphics a program wrote, played into a model of kitty's images:
after each frame's end (the device attributes question that ends a frame),
the picture the tiles hold, sampled at the 320 x 200 source pixel centres as
the screenshots are. It tells a fault in what we send from one in what the
terminal shows."""
import base64
import re
import zlib

from xharness import HEIGHT, WIDTH

FIRSTID, TILEMAX, TILESIZE = 0x5701, 64, 128
COLOURS = {0x000000: 0, 0x0000AA: 1}

APC = re.compile(rb"\x1b_G([^;\x1b]*);?([^\x1b]*)\x1b\\")
FRAMEEND = re.compile(rb"\x1b\[c")


def keys(text):
    return dict(kv.split("=", 1) for kv in text.split(",") if "=" in kv)


class Tiles:
    """The images by id, and the set of tiles on show, of a `pw` x `ph` picture."""

    def __init__(self, pw, ph):
        self.images, self.set = {}, None
        self.cols = -(-pw // TILESIZE)
        self.rows = -(-ph // TILESIZE)
        self.tw, self.th = -(-pw // self.cols), -(-ph // self.rows)
        self.xs = [(2 * s + 1) * pw // (2 * WIDTH) for s in range(WIDTH)]
        self.ys = [(2 * t + 1) * ph // (2 * HEIGHT) for t in range(HEIGHT)]

    def command(self, k, payload):
        a = k.get("a", "t")
        if a == "d":
            self.images.pop(int(k.get("i", -1)), None)
            return
        if a not in ("T", "f"):
            return
        raw = base64.b64decode(payload)
        if k.get("o") == "z":
            raw = zlib.decompress(raw)
        per = 3 if k.get("f") == "24" else 4
        w, h, iid = int(k["s"]), int(k["v"]), int(k["i"])
        if len(raw) != w * h * per:
            raise ValueError(f"image {iid}: {len(raw)} bytes for {w} x {h}")
        if a == "T":
            self.images[iid] = (w, h, [raw[j] << 16 | raw[j + 1] << 8 | raw[j + 2] for j in range(0, len(raw), per)])
            self.set = (iid - FIRSTID) // TILEMAX
            return
        tw, th, px = self.images[iid]
        x0, y0 = int(k.get("x", 0)), int(k.get("y", 0))
        if x0 + w > tw or y0 + h > th:
            raise ValueError(f"image {iid}: an edit of {w} x {h} at {x0}, {y0} outside its {tw} x {th}")
        for yy in range(h):
            for xx in range(w):
                j = (yy * w + xx) * per
                if per == 3 or raw[j + 3]:
                    px[(y0 + yy) * tw + x0 + xx] = raw[j] << 16 | raw[j + 1] << 8 | raw[j + 2]

    def sample(self):
        """The picture's colour indexes, or None where a tile or colour is missing."""
        out = bytearray(WIDTH * HEIGHT)
        for t, y in enumerate(self.ys):
            r, yy = divmod(y, self.th)
            for s, x in enumerate(self.xs):
                c, xx = divmod(x, self.tw)
                img = self.images.get(FIRSTID + self.set * TILEMAX + r * self.cols + c)
                if img is None:
                    return None
                v = COLOURS.get(img[2][yy * img[0] + xx])
                if v is None:
                    return None
                out[t * WIDTH + s] = v
        return bytes(out)


def frames(data, pw, ph):
    """The picture (as Tiles.sample gives it) after each frame's end in `data`."""
    tiles, pos, chunk = Tiles(pw, ph), 0, None
    while True:
        m, e = APC.search(data, pos), FRAMEEND.search(data, pos)
        if e and (not m or e.start() < m.start()):
            pos = e.end()
            if tiles.set is not None:
                yield tiles.sample()
            continue
        if not m:
            return
        pos = m.end()
        k, payload = keys(m.group(1).decode()), m.group(2)
        if chunk is not None:  # a later chunk: only m= and the payload
            chunk[1] += payload
            if k.get("m", "0") == "0":
                tiles.command(chunk[0], bytes(chunk[1]))
                chunk = None
        elif k.get("m") == "1":
            chunk = [k, bytearray(payload)]
        else:
            tiles.command(k, payload)

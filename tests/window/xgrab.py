"""Screenshots read from the X server by this process (Xlib's XGetImage through
ctypes), for tests that judge when a frame was on the screen.

Starting xwd for each screenshot puts a process start, a 3 MB pipe and a
process exit between the moment the server copies the screen and the moment
the test notes the time; on a busy machine that is tens of milliseconds, more
than the lateness the rate tests look for. Here the time is taken as the
server's answer arrives. The answer is laid out as an xwd dump without a
colour map, so parse_xwd reads both alike; colour-mapped screens (8 bits) are
left to xwd, which writes the colour map."""

import ctypes
import ctypes.util
import struct
import time


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


ZPIXMAP, TRUECOLOR = 2, 4
ALLPLANES = ctypes.c_ulong(~0 & (2 ** (8 * ctypes.sizeof(ctypes.c_ulong)) - 1))
ERRORHANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Grabber:
    """A connection to the X server at `display`; None from `grab` where this
    way cannot read the screen (no libX11, a colour-mapped screen, an X
    error such as a window gone), and the caller takes an xwd dump."""

    def __init__(self, display):
        self.dpy = None
        name = ctypes.util.find_library("X11")
        if not name:
            return
        x = self.x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, *[ctypes.c_void_p] * 7]
        # An X error (a window destroyed meanwhile) would end the process
        # under Xlib's own handler; noted here, the grab returns None.
        self.failed = False

        def onerror(_dpy, _event):
            self.failed = True
            return 0
        self.onerror = ERRORHANDLER(onerror)
        x.XSetErrorHandler(self.onerror)
        self.dpy = x.XOpenDisplay(display.encode())
        if self.dpy:
            self.root = x.XDefaultRootWindow(self.dpy)

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

    def grab(self, window=None):
        """An xwd dump (ZPixmap, no colour map) of the root window or
        `window` and the monotonic time its pixels came, or None."""
        if not self.dpy:
            return None
        x, drawable = self.x, window or self.root
        w, h = ctypes.c_uint(), ctypes.c_uint()
        geometry = [ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int(), w, h, ctypes.c_uint(), ctypes.c_uint()]
        self.failed = False
        if not x.XGetGeometry(self.dpy, drawable, *[ctypes.byref(v) for v in geometry]) or self.failed:
            return None
        image = x.XGetImage(self.dpy, drawable, 0, 0, w.value, h.value, ALLPLANES, ZPIXMAP)
        taken = time.monotonic()
        if not image or self.failed:
            return None
        try:
            i = image.contents
            if i.depth <= 8:
                return None
            fields = [100, 7, ZPIXMAP, i.depth, i.width, i.height, i.xoffset, i.byte_order, i.bitmap_unit,
                      i.bitmap_bit_order, i.bitmap_pad, i.bits_per_pixel, i.bytes_per_line, TRUECOLOR,
                      i.red_mask, i.green_mask, i.blue_mask, 0, 0, 0, i.width, i.height, 0, 0, 0]
            return struct.pack(">25I", *fields) + ctypes.string_at(i.data, i.bytes_per_line * i.height), taken
        finally:
            x.XDestroyImage(image)

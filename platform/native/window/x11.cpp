#include "platform/native/window/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>

#include "platform/device.h"
#include "platform/native/clock.h"
#include "platform/native/window/paint.h"
#include "platform/vga.h"

namespace {

Display* conn;            // our connection, for the picture; its answers are read by xready
Display* other;           // the connection the window's events come on (SDL's, or our watcher), or null
Window xwin;
Visual* visual;           // the window's
int depth;
bool mapped;              // a colour map, not true colour
bool watched;             // `other` is ours, for the window's size, exposure and end
GC gc;
XImage* image;            // the picture's pixels, shared with the server
XShmSegmentInfo segment;
int completion;           // the event type that says the server has read the image
int busy;                 // frames of puts the server has not finished reading
bool refused;             // the server refused to share memory
bool closed;              // the window was destroyed under us
int news, neww, newh;     // what a watched window went through (xnews)
int roomw, roomh;         // the window's size
fit pic;                  // the picture's place in it
XErrorHandler errorwas;
Atom marker;              // a property of the window whose changes show that the server settled

// Writing to a server that has just gone raises SIGPIPE, which would end the
// process silently; ignored while the window is drawn, the write fails instead
// and the connection's loss is reported (xdied).
struct sigaction pipewas;
bool pipeset;

// The X server went away: nothing of the window can be released any more.
// Xlib ends the process when this returns, so end it here, the normal way.
int xdied(Display*)
{
    std::fprintf(stderr, "wobbleweave: lost the connection to the display\n");
    std::exit(1);
}

// Our window destroyed by another client is the window closed (Esc); a refused
// memory share means the other way of drawing. Anything else is Xlib's as before.
int xerror(Display* d, XErrorEvent* e)
{
    bool ours = d == conn || (d == other && other);
    if (xwin && ours && (e->resourceid == xwin || e->error_code == BadWindow || e->error_code == BadDrawable)) {
        if (!closed)
            vga::keypush(27);
        closed = true;
        return 0;
    }
    if (d == conn && !image) {
        refused = true;
        return 0;
    }
    return errorwas ? errorwas(d, e) : 0;
}

// Reads what the server has sent on our connection, without waiting: the
// completions of our puts (and errors, to xerror).
void answers()
{
    for (int n = XEventsQueued(conn, QueuedAfterReading); n > 0; --n) {
        XEvent e;
        XNextEvent(conn, &e);
        if (e.type == completion && busy > 0)
            --busy;
    }
}

// Takes a watched window's events, without waiting: with `read`, what the
// server has sent too, else those read already. They come on a connection of
// their own, so that the completions, read only at a retrace, wake nobody.
void watchevents(bool read)
{
    read = read && watched;
    for (int n = watched ? XEventsQueued(other, read ? QueuedAfterReading : QueuedAlready) : 0; n > 0; --n) {
        XEvent e;
        XNextEvent(other, &e);
        if (e.type == ConfigureNotify && e.xconfigure.window == xwin)
            news |= xresized, neww = e.xconfigure.width, newh = e.xconfigure.height;
        else if (e.type == Expose && e.xexpose.count == 0)
            news |= xexposed;
        else if (e.type == DestroyNotify && e.xdestroywindow.window == xwin)
            news |= xdestroyed, closed = true;
    }
}

// Waits at most `ns` for the server to have carried out everything we sent;
// false when it did not (a stopped or hung server).
bool settled(std::int64_t ns)
{
    // A zero-length append to a property still reports the change.
    XChangeProperty(conn, xwin, marker, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    unsigned long serial = NextRequest(conn) - 1;
    XFlush(conn);
    std::int64_t end = devnow() + ns;
    while (LastKnownRequestProcessed(conn) < serial) {
        std::int64_t left = end - devnow();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(conn), POLLIN, 0};
        timespec ts = timeleft(end);
        if (ppoll(&p, 1, &ts, nullptr) < 0)
            continue;
        answers();
    }
    return true;
}

void dropimage()
{
    if (!image)
        return;
    XSync(conn, False);  // the server reads the image no more
    answers();
    busy = 0;
    XShmDetach(conn, &segment);
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    image = nullptr;
}

// A shared image of `visual` and `depth` the picture's size; false when memory
// cannot be shared.
bool makeimage(Visual* visual, int depth)
{
    dropimage();
    image = XShmCreateImage(conn, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                            static_cast<unsigned>(pic.w), static_cast<unsigned>(pic.h));
    if (!image)
        return false;
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height,
                           IPC_CREAT | 0600);
    segment.shmaddr = segment.shmid < 0 ? nullptr : static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1))
        segment.shmaddr = nullptr;
    bool ok = segment.shmaddr;
    if (ok) {
        image->data = segment.shmaddr;
        segment.readOnly = False;
        XImage* held = image;
        image = nullptr;  // while attaching, an error is a refusal
        refused = false;
        XShmAttach(conn, &segment);
        XSync(conn, False);
        image = held;
        ok = !refused;
    }
    if (segment.shmid >= 0)
        shmctl(segment.shmid, IPC_RMID, nullptr);  // freed once both sides let go
    if (!ok) {
        if (segment.shmaddr)
            shmdt(segment.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    painttarget(reinterpret_cast<std::uint8_t*>(image->data), image->bytes_per_line);
    return true;
}

// The pixel format of `visual` at `depth` for the painter; colours of a colour
// map come from `map`. False, with one line saying why, for one we cannot draw.
bool format(Visual* visual, int depth, Colormap map)
{
    int n = 0, bytes = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(conn, &n);
    for (int i = 0; i < n; ++i)
        if (formats[i].depth == depth)
            bytes = formats[i].bits_per_pixel / 8 * (formats[i].bits_per_pixel % 8 == 0);
    XFree(formats);
    if (bytes != 1 && bytes != 2 && bytes != 4) {
        std::fprintf(stderr, "wobbleweave: cannot draw %d-bit pixels of the display\n", depth);
        return false;
    }
    if (visual->c_class == TrueColor) {
        paintformat(bytes, static_cast<std::uint32_t>(visual->red_mask), static_cast<std::uint32_t>(visual->green_mask),
                    static_cast<std::uint32_t>(visual->blue_mask));
        return true;
    }
    if (visual->c_class != PseudoColor || bytes != 1) {
        std::fprintf(stderr, "wobbleweave: cannot show colours on this display (visual class %d)\n",
                     visual->c_class);
        return false;
    }
    // A colour map: the cube of 0x00, 0x55, 0xAA and 0xFF a channel (all the
    // first 16 colours exactly) among the shared colours.
    std::uint32_t cube[64];
    for (int c = 0; c < 64; ++c) {
        XColor x{};
        x.red = static_cast<unsigned short>((c >> 4) * 0x5555);
        x.green = static_cast<unsigned short>((c >> 2 & 3) * 0x5555);
        x.blue = static_cast<unsigned short>((c & 3) * 0x5555);
        if (!XAllocColor(conn, map, &x)) {
            std::fprintf(stderr, "wobbleweave: the display's colour map is full\n");
            return false;
        }
        cube[c] = static_cast<std::uint32_t>(x.pixel);
    }
    paintmapped(cube);
    return true;
}

}  // namespace

bool xopen()
{
    conn = XOpenDisplay(nullptr);
    if (!conn)
        return false;
    int screen = DefaultScreen(conn);
    visual = DefaultVisual(conn, screen);
    depth = DefaultDepth(conn, screen);
    mapped = visual->c_class != TrueColor;
    if (!format(visual, depth, DefaultColormap(conn, screen))) {
        XCloseDisplay(conn);
        conn = nullptr;
        return false;
    }
    return true;
}

unsigned long xvisual() { return XVisualIDFromVisual(visual); }

attached xattach(unsigned long window, _XDisplay* events, bool watch)
{
    if (!conn)
        return xunshared;
    xwin = window ? window : DefaultRootWindow(conn);
    other = watch ? XOpenDisplay(DisplayString(conn)) : events;
    watched = watch && other;
    closed = false;
    news = 0;
    XSetIOErrorHandler(xdied);
    errorwas = XSetErrorHandler(xerror);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    pipeset = sigaction(SIGPIPE, &ignore, &pipewas) == 0;
    int w = 1, h = 1;
    if (watch) {
        XWindowAttributes a;
        if (!other) {
            std::fprintf(stderr, "wobbleweave: cannot open a second connection to the display\n");
            return xfailed;
        }
        // Watched first, so that no change of size comes between.
        XSelectInput(other, xwin, StructureNotifyMask | ExposureMask);
        XSync(other, False);
        if (closed || !XGetWindowAttributes(conn, xwin, &a) || closed) {
            std::fprintf(stderr, "wobbleweave: there is no window 0x%lx on the display\n", xwin);
            return xfailed;
        }
        visual = a.visual, depth = a.depth, mapped = visual->c_class != TrueColor;
        if (!format(visual, depth, a.colormap))
            return xfailed;
        w = a.width, h = a.height;
    } else if (mapped) {
        XSetWindowColormap(conn, xwin, DefaultColormap(conn, DefaultScreen(conn)));
    }
    gc = XCreateGC(conn, xwin, 0, nullptr);
    marker = XInternAtom(conn, "WOBBLEWEAVE_PROBE", False);
    completion = XShmQueryExtension(conn) ? XShmGetEventBase(conn) + ShmCompletion : -1;
    if (completion >= 0 && xlayout(w, h))
        return xdrawn;
    if (!mapped && !watch)
        return xunshared;
    std::fprintf(stderr, "wobbleweave: %s needs memory shared with the X server (MIT-SHM)\n",
                 mapped ? "a colour-mapped display" : "the screensaver");
    return xfailed;
}

bool xlayout(int w, int h)
{
    roomw = w, roomh = h;
    pic = paintlayout(w, h);
    return makeimage(visual, depth);
}

bool xready(bool heard)
{
    // Ours is read while a put's completion is awaited (an error about a put
    // comes before it). A read that finds nothing costs what a look would.
    if (busy)
        answers();
    watchevents(heard);
    return !busy && !closed;
}

void xsend(const std::vector<rect>& rects, bool all)
{
    if (all) {
        XSetForeground(conn, gc, paintpixel(0));
        int right = pic.x + pic.w, below = pic.y + pic.h;
        XRectangle bars[] = {{0, 0, static_cast<unsigned short>(roomw), static_cast<unsigned short>(pic.y)},
                             {0, static_cast<short>(below), static_cast<unsigned short>(roomw),
                              static_cast<unsigned short>(roomh - below)},
                             {0, static_cast<short>(pic.y), static_cast<unsigned short>(pic.x),
                              static_cast<unsigned short>(pic.h)},
                             {static_cast<short>(right), static_cast<short>(pic.y),
                              static_cast<unsigned short>(roomw - right), static_cast<unsigned short>(pic.h)}};
        for (auto& r : bars)
            if (r.width && r.height)
                XFillRectangle(conn, xwin, gc, r.x, r.y, r.width, r.height);
    }
    // The server reports the last put read, and with it all before.
    for (std::size_t k = 0; k < rects.size(); ++k) {
        const rect& r = rects[k];
        XShmPutImage(conn, xwin, gc, image, r.x0, r.y0, pic.x + r.x0, pic.y + r.y0,
                     static_cast<unsigned>(r.x1 - r.x0 + 1), static_cast<unsigned>(r.y1 - r.y0 + 1),
                     k + 1 == rects.size());
    }
    busy += !rects.empty();
    XFlush(conn);
}

int xnews(int& w, int& h)
{
    watchevents(false);
    int n = news;
    news = 0;
    w = neww, h = newh;
    return n;
}

bool xclosed() { return closed; }

int xfd() { return watched ? ConnectionNumber(other) : -1; }

bool xquiet() { return other && !watched && !XEventsQueued(other, QueuedAlready); }

bool xclose()
{
    // A server that does not answer in a moment (stopped, hung) gets nothing
    // more: leaving closes the connections and it frees the rest then.
    if (conn && xwin && !settled(300'000'000)) {
        conn = nullptr;
        return false;
    }
    if (conn) {
        dropimage();
        if (gc)
            XFreeGC(conn, gc);
        XCloseDisplay(conn);
    }
    conn = nullptr;
    gc = nullptr;
    return true;
}

void xdetach()
{
    if (watched)
        XCloseDisplay(other);
    else if (other)
        XSync(other, False);  // errors about a window destroyed under us, while xerror hears them
    other = nullptr;
    watched = false;
    xwin = 0;
    if (pipeset)
        sigaction(SIGPIPE, &pipewas, nullptr);
    pipeset = false;
}

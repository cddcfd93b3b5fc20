// The window device: mode 13h as a full-screen desktop window through SDL2.
// Each retrace draws only what changed (the scanout's damage) with the shared
// scaler, and sends the display the rectangles around it. On X11 the picture
// goes through an image in memory shared with the server, on a connection of
// our own whose answers are read at the next retrace (so nothing waits on the
// server, and a stopped server holds up nothing); elsewhere through SDL's
// window surface.

#include "platform/native/window.h"

#include <SDL.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <time.h>

#ifdef WOBBLE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

#include "platform/device.h"
#include "platform/pckeys.h"
#include "platform/scale.h"
#include "platform/vga.h"

namespace {

SDL_Window* win;
int roomw, roomh;  // the window's size in pixels
fit pic;           // where the picture lies in it
axis ax, ay;
damage pending;    // changed since the picture was last drawn
bool resized;      // a new size: new layout, everything drawn and sent
bool redraw;       // everything drawn and sent (first show, exposure)
bool closed;       // the window was destroyed under us: nothing more to draw

// The output's pixels: `base` is the picture's pixel (0, 0), `pitch` bytes a
// row, `bytes` a pixel. With `direct` they are 0xRRGGBB words the scaler draws
// into; otherwise it draws into `stage` and each rectangle is converted.
std::uint8_t* base;
long pitch;
int bytes;
bool direct;
std::vector<std::uint32_t> stage;

// The conversion: the three channels' tables ORed together, then, on a display
// with a colour map, looked up in `cells` (a cube of 4 levels a channel).
std::uint32_t rmap[256], gmap[256], bmap[256];
std::uint32_t cells[64];
bool mapped;

// One channel, 8 bits wide, into the bits of `mask`: fewer bits keep the top
// ones, more repeat the value (0xAA into 10 bits is 0x2AA).
std::uint32_t channel(std::uint32_t c, std::uint32_t mask)
{
    if (!mask)
        return 0;
    int shift = std::countr_zero(mask), bits = std::min(std::popcount(mask), 16);
    std::uint32_t v = bits >= 8 ? c << (bits - 8) | c >> (16 - bits) : c >> (8 - bits);
    return v << shift & mask;
}

void truecolour(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    mapped = false;
    for (std::uint32_t c = 0; c < 256; ++c)
        rmap[c] = channel(c, r), gmap[c] = channel(c, g), bmap[c] = channel(c, b);
    direct = bytes == 4 && r == 0xff0000 && g == 0xff00 && b == 0xff;
}

std::uint32_t pixel(std::uint32_t c)
{
    std::uint32_t p = rmap[c >> 16 & 0xff] | gmap[c >> 8 & 0xff] | bmap[c & 0xff];
    return mapped ? cells[p] : p;
}

// Draws output pixels [i0, i1] x [j0, j1] of the picture into the output.
void paint(const std::uint8_t* memory, int i0, int i1, int j0, int j1)
{
    if (direct) {
        sharpdraw(memory, vga::palette.data(), ax, ay, i0, i1, j0, j1, reinterpret_cast<std::uint32_t*>(base),
                  pitch / 4);
        return;
    }
    sharpdraw(memory, vga::palette.data(), ax, ay, i0, i1, j0, j1, stage.data(), pic.w);
    for (int j = j0; j <= j1; ++j) {
        const std::uint32_t* from = stage.data() + static_cast<long>(j) * pic.w;
        std::uint8_t* row = base + j * pitch;
        for (int i = i0; i <= i1; ++i) {
            std::uint32_t p = pixel(from[i]);
            if (bytes == 4)
                reinterpret_cast<std::uint32_t*>(row)[i] = p;
            else if (bytes == 2)
                reinterpret_cast<std::uint16_t*>(row)[i] = static_cast<std::uint16_t>(p);
            else
                row[i] = static_cast<std::uint8_t>(p);
        }
    }
}

// The video memory as last drawn: a damaged row's span holds the new segment
// and the erased one with unchanged pixels between, and only the pixels that
// differ from this are drawn. It is read and written only inside the damage.
std::uint8_t drawn[vga::size];

// Draws what differs inside `pending`, run by run (runs closer than `gap`
// source pixels as one), and hands `send` the output rectangles around it (x,
// y, w, h in picture pixels): for each band of a few source rows, one for each
// group of changed columns.
constexpr int maxrects = (vga::height / 8 + 1) * (vga::width / 9 + 1);
template <class fn>
void changes(const std::uint8_t* memory, fn send)
{
    constexpr int band = 8, gap = 8;
    for (int y0 = pending.top - pending.top % band; y0 < pending.bottom; y0 += band) {
        int y1 = std::min(y0 + band, pending.bottom);
        bool col[vga::width] = {};
        int top = vga::height, bottom = 0;
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* now = memory + y * vga::width;
            std::uint8_t* was = drawn + y * vga::width;
            for (int x = pending.lo[y], end = pending.hi[y]; x < end;) {
                if (x + 8 <= end && std::memcmp(now + x, was + x, 8) == 0) {
                    x += 8;
                    continue;
                }
                if (now[x] == was[x]) {
                    ++x;
                    continue;
                }
                int x0 = x, x1 = x;  // a run: [x0, x1] and what lies within `gap` of it
                for (; x < end && x <= x1 + gap; ++x)
                    if (now[x] != was[x]) {
                        x1 = x;
                        was[x] = now[x];
                        col[x] = true;
                    }
                x = x1 + 1;
                int i0 = ax.first[x0], i1 = ax.last[x1];
                if (i0 <= i1 && ay.first[y] <= ay.last[y])
                    paint(memory, i0, i1, ay.first[y], ay.last[y]);
                top = std::min(top, y), bottom = y + 1;
            }
        }
        for (int x = 0; x < vga::width && top < bottom;) {
            if (!col[x]) {
                ++x;
                continue;
            }
            int x0 = x, x1 = x;
            for (; x < vga::width && x <= x1 + gap; ++x)
                if (col[x])
                    x1 = x;
            x = x1 + 1;
            int i0 = ax.first[x0], i1 = ax.last[x1], j0 = ay.first[top], j1 = ay.last[bottom - 1];
            if (i0 <= i1 && j0 <= j1)
                send(i0, j0, i1 - i0 + 1, j1 - j0 + 1);
        }
    }
}

// Everything drawn: the picture from `memory`.
void paintall(const std::uint8_t* memory)
{
    paint(memory, 0, pic.w - 1, 0, pic.h - 1);
    std::memcpy(drawn, memory, vga::size);
}

// --- SDL's window surface, where the display shares no memory with us ---

SDL_Surface* out;

// The window's surface in a format we can write. False, with one line saying
// why, when there is none.
bool surface()
{
    out = SDL_GetWindowSurface(win);
    if (!out)
        return false;
    const SDL_PixelFormat* f = out->format;
    bytes = f->BytesPerPixel;
    if ((bytes != 2 && bytes != 4) || !f->Rmask || SDL_MUSTLOCK(out)) {
        std::fprintf(stderr, "wobbleweave: cannot draw the window's pixels (%s)\n",
                     SDL_GetPixelFormatName(f->format));
        out = nullptr;
        return false;
    }
    truecolour(f->Rmask, f->Gmask, f->Bmask);
    roomw = out->w, roomh = out->h;
    return true;
}

void surfacelayout()
{
    base = static_cast<std::uint8_t*>(out->pixels) + pic.y * out->pitch + pic.x * bytes;
    pitch = out->pitch;
}

void surfaceall(const std::uint8_t* memory)
{
    SDL_FillRect(out, nullptr, pixel(0));
    paintall(memory);
    SDL_UpdateWindowSurface(win);
}

void surfacechanges(const std::uint8_t* memory)
{
    SDL_Rect rects[maxrects];
    int count = 0;
    changes(memory, [&](int x, int y, int w, int h) { rects[count++] = {pic.x + x, pic.y + y, w, h}; });
    if (count)
        SDL_UpdateWindowSurfaceRects(win, rects, count);
}

// --- X11: our own connection and a shared image ---

#ifdef WOBBLE_X11
Display* show;            // our connection, for the picture; its answers are read by winshow
Display* sdlx;            // SDL's connection, which carries the window's events
Window xwin;
GC gc;
Visual* visual;
int depth;
XImage* image;            // the picture's pixels, shared with the server
XShmSegmentInfo segment;
int completion;           // the event type that says the server has read the image
int busy;                 // frames of puts the server has not finished reading
bool refused;             // the server refused to share memory
XErrorHandler errorwas;
Atom probe;               // a property of the window that settled changes

// Writing to a server that has just gone raises SIGPIPE, which would end the
// process silently; ignored while the window is open, the write fails instead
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
    bool ours = d == show || (d == sdlx && sdlx);
    if (xwin && ours && (e->resourceid == xwin || e->error_code == BadWindow || e->error_code == BadDrawable)) {
        if (!closed)
            vga::keypush(27);
        closed = true;
        return 0;
    }
    if (d == show && !image) {
        refused = true;
        return 0;
    }
    return errorwas ? errorwas(d, e) : 0;
}

// Reads what the server has sent on our connection, without waiting: the
// completions of our puts (and errors, to xerror).
void answers()
{
    for (int n = XEventsQueued(show, QueuedAfterReading); n > 0; --n) {
        XEvent e;
        XNextEvent(show, &e);
        if (e.type == completion && busy > 0)
            --busy;
    }
}

// Waits at most `ns` for the server to have carried out everything we sent;
// false when it did not (a stopped or hung server).
bool settled(std::int64_t ns)
{
    // A zero-length append to a property still reports the change.
    XChangeProperty(show, xwin, probe, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    unsigned long serial = NextRequest(show) - 1;
    XFlush(show);
    std::int64_t end = devnow() + ns;
    while (LastKnownRequestProcessed(show) < serial) {
        std::int64_t left = end - devnow();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(show), POLLIN, 0};
        timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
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
    XSync(show, False);  // the server reads the image no more
    answers();
    busy = 0;
    XShmDetach(show, &segment);
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    image = nullptr;
}

// A shared image of the picture's size; false when memory cannot be shared.
bool makeimage()
{
    dropimage();
    image = XShmCreateImage(show, visual, depth, ZPixmap, nullptr, &segment, pic.w, pic.h);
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
        XShmAttach(show, &segment);
        XSync(show, False);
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
    base = reinterpret_cast<std::uint8_t*>(image->data);
    pitch = image->bytes_per_line;
    return true;
}

// Puts the rectangles (picture pixels); the server reports the last one read,
// and with it all before.
void put(const XRectangle* r, int count)
{
    for (int k = 0; k < count; ++k)
        XShmPutImage(show, xwin, gc, image, r[k].x, r[k].y, pic.x + r[k].x, pic.y + r[k].y, r[k].width,
                     r[k].height, k == count - 1);
    busy += count > 0;
}

void imagechanges(const std::uint8_t* memory)
{
    XRectangle rects[maxrects];
    int count = 0;
    changes(memory, [&](int x, int y, int w, int h) {
        rects[count++] = {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                          static_cast<unsigned short>(h)};
    });
    put(rects, count);
}

void imageall(const std::uint8_t* memory)
{
    paintall(memory);
    XSetForeground(show, gc, pixel(0));
    XRectangle bars[] = {{0, 0, static_cast<unsigned short>(roomw), static_cast<unsigned short>(pic.y)},
                         {0, static_cast<short>(pic.y + pic.h), static_cast<unsigned short>(roomw),
                          static_cast<unsigned short>(roomh - pic.y - pic.h)},
                         {0, static_cast<short>(pic.y), static_cast<unsigned short>(pic.x),
                          static_cast<unsigned short>(pic.h)},
                         {static_cast<short>(pic.x + pic.w), static_cast<short>(pic.y),
                          static_cast<unsigned short>(roomw - pic.x - pic.w), static_cast<unsigned short>(pic.h)}};
    for (auto& r : bars)
        if (r.width && r.height)
            XFillRectangle(show, xwin, gc, r.x, r.y, r.width, r.height);
    XRectangle all{0, 0, static_cast<unsigned short>(pic.w), static_cast<unsigned short>(pic.h)};
    put(&all, 1);
}

// The display's pixel format, from its default visual (the window's, too).
// False, with one line saying why, for one we cannot draw.
bool xformat()
{
    int screen = DefaultScreen(show);
    visual = DefaultVisual(show, screen);
    depth = DefaultDepth(show, screen);
    int n = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(show, &n);
    bytes = 0;
    for (int i = 0; i < n; ++i)
        if (formats[i].depth == depth)
            bytes = formats[i].bits_per_pixel / 8 * (formats[i].bits_per_pixel % 8 == 0);
    XFree(formats);
    if (bytes != 1 && bytes != 2 && bytes != 4) {
        std::fprintf(stderr, "wobbleweave: cannot draw %d-bit pixels of the display\n", depth);
        return false;
    }
    if (visual->c_class == TrueColor) {
        truecolour(visual->red_mask, visual->green_mask, visual->blue_mask);
        return true;
    }
    if (visual->c_class != PseudoColor || bytes != 1) {
        std::fprintf(stderr, "wobbleweave: cannot show colours on this display (visual class %d)\n",
                     visual->c_class);
        return false;
    }
    // A colour map: the cube of 0x00, 0x55, 0xAA and 0xFF a channel (all the
    // first 16 colours exactly) among the shared colours.
    mapped = true;
    direct = false;
    Colormap map = DefaultColormap(show, screen);
    for (int c = 0; c < 64; ++c) {
        XColor x{};
        x.red = static_cast<unsigned short>((c >> 4) * 0x5555);
        x.green = static_cast<unsigned short>((c >> 2 & 3) * 0x5555);
        x.blue = static_cast<unsigned short>((c & 3) * 0x5555);
        if (!XAllocColor(show, map, &x)) {
            std::fprintf(stderr, "wobbleweave: the display's colour map is full\n");
            return false;
        }
        cells[c] = static_cast<std::uint32_t>(x.pixel);
    }
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::uint32_t level = (c + 0x2a) / 0x55;
        rmap[c] = level << 4, gmap[c] = level << 2, bmap[c] = level;
    }
    return true;
}
#endif

// The window's size now: the layout, and the pixels to draw into. False when
// there is nothing to draw into.
bool layout()
{
    resized = false;
    redraw = true;
#ifdef WOBBLE_X11
    if (show)
        SDL_GetWindowSize(win, &roomw, &roomh);
    else
#endif
        if (!surface())
        return false;
    pic = fit43(roomw, roomh);
    sharpaxis(ax, vga::width, pic.w);
    sharpaxis(ay, vga::height, pic.h);
#ifdef WOBBLE_X11
    if (show) {
        if (!makeimage())
            return false;
    } else
#endif
        surfacelayout();
    if (!direct)
        stage.assign(static_cast<std::size_t>(pic.w) * pic.h, 0);
    else
        stage = {};
    return true;
}

// The DOM's name for a key that has one, or null: keys typing a character are
// named by it.
const char* keyname(SDL_Keycode sym, bool num)
{
    switch (sym) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return "Enter";
    case SDLK_ESCAPE: return "Escape";
    case SDLK_TAB: return "Tab";
    case SDLK_BACKSPACE: return "Backspace";
    case SDLK_UP: return "ArrowUp";
    case SDLK_DOWN: return "ArrowDown";
    case SDLK_LEFT: return "ArrowLeft";
    case SDLK_RIGHT: return "ArrowRight";
    case SDLK_HOME: return "Home";
    case SDLK_END: return "End";
    case SDLK_PAGEUP: return "PageUp";
    case SDLK_PAGEDOWN: return "PageDown";
    case SDLK_INSERT: return "Insert";
    case SDLK_DELETE: return "Delete";
    case SDLK_LSHIFT: case SDLK_RSHIFT: return "Shift";
    case SDLK_LCTRL: case SDLK_RCTRL: return "Control";
    case SDLK_LALT: case SDLK_RALT: return "Alt";
    case SDLK_LGUI: case SDLK_RGUI: return "Meta";
    case SDLK_CAPSLOCK: return "CapsLock";
    case SDLK_NUMLOCKCLEAR: return "NumLock";
    case SDLK_SCROLLLOCK: return "ScrollLock";
    case SDLK_PAUSE: return "Pause";
    case SDLK_PRINTSCREEN: return "PrintScreen";
    case SDLK_MENU: case SDLK_APPLICATION: return "ContextMenu";
    case SDLK_KP_DIVIDE: return "/";
    case SDLK_KP_MULTIPLY: return "*";
    case SDLK_KP_MINUS: return "-";
    case SDLK_KP_PLUS: return "+";
    default: break;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F12) {
        static const char* f[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
        return f[sym - SDLK_F1];
    }
    // The keypad's digits and point: characters with Num Lock, else cursor keys.
    static const struct { SDL_Keycode sym; const char *on, *off; } pad[] = {
        {SDLK_KP_0, "0", "Insert"}, {SDLK_KP_1, "1", "End"},      {SDLK_KP_2, "2", "ArrowDown"},
        {SDLK_KP_3, "3", "PageDown"}, {SDLK_KP_4, "4", "ArrowLeft"}, {SDLK_KP_5, "5", "Clear"},
        {SDLK_KP_6, "6", "ArrowRight"}, {SDLK_KP_7, "7", "Home"},   {SDLK_KP_8, "8", "ArrowUp"},
        {SDLK_KP_9, "9", "PageUp"},   {SDLK_KP_PERIOD, ".", "Delete"},
    };
    for (auto& p : pad)
        if (sym == p.sym)
            return num ? p.on : p.off;
    return nullptr;
}

// The DOM's name for the physical key where it matters to a PC (letters,
// digits, the keypad), else empty.
void keycode(SDL_Scancode s, char* name)
{
    name[0] = 0;
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
        std::snprintf(name, 16, "Key%c", 'A' + (s - SDL_SCANCODE_A));
    else if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0)
        std::snprintf(name, 16, "Digit%d", (s - SDL_SCANCODE_1 + 1) % 10);
    else if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_0)
        std::snprintf(name, 16, "Numpad%d", (s - SDL_SCANCODE_KP_1 + 1) % 10);
    else if (s == SDL_SCANCODE_KP_PERIOD)
        std::snprintf(name, 16, "NumpadDecimal");
    else if (s == SDL_SCANCODE_KP_ENTER)
        std::snprintf(name, 16, "NumpadEnter");
}

// A key pressed, with the text it typed (the next event, when it is one).
void press(const SDL_Keysym& k, const char* text)
{
    bool num = k.mod & KMOD_NUM;
    char typed[8] = {};
    const char* key = keyname(k.sym, num);
    if (!key) {
        if (text && *text) {
            key = text;
        } else if (k.sym > 0 && k.sym < 0x7f && !(k.sym & SDLK_SCANCODE_MASK)) {
            typed[0] = static_cast<char>(k.sym);
            if (k.sym >= 'a' && k.sym <= 'z' && !(k.mod & KMOD_SHIFT) != !(k.mod & KMOD_CAPS))
                typed[0] = static_cast<char>(k.sym - 'a' + 'A');
            key = typed;
        } else {
            return;  // a key no PC has
        }
    }
    char code[16];
    keycode(k.scancode, code);
    keypress p{key, code};
    p.shift = k.mod & KMOD_SHIFT;
    p.ctrl = k.mod & KMOD_CTRL;
    p.alt = k.mod & KMOD_ALT;
    p.meta = k.mod & KMOD_GUI;
    std::uint8_t codes[2];
    for (int i = 0, n = pccodes(p, codes); i < n; ++i)
        vga::keypush(codes[i]);
}

}  // namespace

bool winopen()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A desktop session names its display. Elsewhere (a console, a container)
    // SDL would settle for an invisible offscreen one: use the terminal.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    bool x = std::getenv("DISPLAY"), wayland = std::getenv("WAYLAND_DISPLAY");
    if (!driver) {
        if (!x && !wayland)
            return false;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, x && wayland ? "x11,wayland" : x ? "x11" : "wayland");
    }
    closed = false;
    vga::nothing(pending);
#ifdef WOBBLE_X11
    // Our own connection first: the window gets the display's default visual,
    // the one our pixels are made for.
    if (x && (!driver || std::strcmp(driver, "x11") == 0)) {
        show = XOpenDisplay(nullptr);
        if (!show)
            return false;
        if (!xformat()) {
            XCloseDisplay(show);
            show = nullptr;
            return false;
        }
        char id[32];
        std::snprintf(id, sizeof id, "%lu", XVisualIDFromVisual(visual));
        SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
    }
#endif
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        winclose();
        return false;
    }
    // No GL texture redrawn whole for every update behind the window surface.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Placed over the whole display too, for an X server without a window
    // manager to carry out the full-screen request.
    SDL_Rect d{0, 0, 640, 480};
    SDL_GetDisplayBounds(0, &d);
    win = SDL_CreateWindow("wobbleweave", d.x, d.y, d.w, d.h,
                           SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win) {
        winclose();
        return false;
    }
#ifdef WOBBLE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (show && (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11)) {
        XCloseDisplay(show);
        show = nullptr;
    }
    if (show) {
        sdlx = info.info.x11.display;
        xwin = info.info.x11.window;
        XSetIOErrorHandler(xdied);
        errorwas = XSetErrorHandler(xerror);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        pipeset = sigaction(SIGPIPE, &ignore, &pipewas) == 0;
        if (mapped)
            XSetWindowColormap(show, xwin, DefaultColormap(show, DefaultScreen(show)));
        gc = XCreateGC(show, xwin, 0, nullptr);
        probe = XInternAtom(show, "WOBBLEWEAVE_PROBE", False);
        completion = XShmQueryExtension(show) ? XShmGetEventBase(show) + ShmCompletion : -1;
        pic = fit43(1, 1);
        if (completion < 0 || !makeimage()) {
            // No memory shared with the server (a remote display): SDL's way.
            if (mapped) {
                std::fprintf(stderr, "wobbleweave: a colour-mapped display needs shared memory\n");
                winclose();
                return false;
            }
            XFreeGC(show, gc);
            XCloseDisplay(show);
            show = nullptr;
            xwin = 0;
        }
    }
#endif
    if (!layout()) {
        winclose();
        return false;
    }
    SDL_ShowCursor(SDL_DISABLE);
    winshow(vga::memory(), damage{});
    return true;
}

void winclose()
{
#ifdef WOBBLE_X11
    // A server that does not answer in a moment (stopped, hung) gets nothing
    // more: leaving closes the connections and it frees the rest then.
    if (show && xwin && !settled(300'000'000)) {
        show = nullptr;
        win = nullptr;
        return;
    }
    if (show) {
        dropimage();
        XFreeGC(show, gc);
        XCloseDisplay(show);
        show = nullptr;
    }
#endif
    out = nullptr;
    if (win) {
        SDL_DestroyWindow(win);
#ifdef WOBBLE_X11
        if (sdlx)
            XSync(sdlx, False);  // errors about a window destroyed under us, while xerror hears them
#endif
    }
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    win = nullptr;
#ifdef WOBBLE_X11
    sdlx = nullptr;
    xwin = 0;
    if (pipeset)
        sigaction(SIGPIPE, &pipewas, nullptr);
    pipeset = false;
#endif
}

void winshow(const std::uint8_t* memory, const damage& changed)
{
    vga::merge(pending, changed);
    if (!win || closed)
        return;
#ifdef WOBBLE_X11
    if (show) {
        answers();
        if (busy || closed)
            return;  // the server still reads the image: draw into it next time
    }
#endif
    if (resized && !layout())
        return;
    if (redraw) {
#ifdef WOBBLE_X11
        if (show)
            imageall(memory);
        else
#endif
            surfaceall(memory);
        redraw = false;
    } else {
#ifdef WOBBLE_X11
        if (show)
            imagechanges(memory);
        else
#endif
            surfacechanges(memory);
    }
#ifdef WOBBLE_X11
    if (show)
        XFlush(show);
#endif
    vga::nothing(pending);
}

int winfd()
{
    if (!win)
        return -1;
#ifdef WOBBLE_X11
    if (sdlx)
        return ConnectionNumber(sdlx);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_X11)
        return ConnectionNumber(info.info.x11.display);
#endif
    return -1;
}

void wincollect()
{
    if (!win)
        return;
#ifdef WOBBLE_X11
    // SDL looks at its connection for a while on every call: only when the
    // server has sent something (or a second went by, for SDL's own timers).
    static std::int64_t pumped;
    if (sdlx && !XEventsQueued(sdlx, QueuedAlready) && devnow() - pumped < 1'000'000'000) {
        pollfd p{ConnectionNumber(sdlx), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return;
    }
    pumped = devnow();
#endif
    SDL_PumpEvents();
    SDL_Event e[16];
    int n;
    while ((n = SDL_PeepEvents(e, 16, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0)
        for (int i = 0; i < n; ++i) {
            switch (e[i].type) {
            case SDL_KEYDOWN: {
                const char* text = i + 1 < n && e[i + 1].type == SDL_TEXTINPUT ? e[i + 1].text.text : nullptr;
                press(e[i].key.keysym, text);
                i += text != nullptr;
                break;
            }
            case SDL_QUIT:
                vga::keypush(27);  // closing the window is taken as Esc
                break;
            case SDL_WINDOWEVENT:
                if (e[i].window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    resized = true;
                else if (e[i].window.event == SDL_WINDOWEVENT_EXPOSED)
                    redraw = true;
                break;
            }
        }
}

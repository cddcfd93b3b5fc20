// The window device: mode 13h as a full-screen desktop window through SDL2.
// The picture is drawn into the window's own surface by our scaler, and each
// retrace sends the display only the rectangles whose pixels changed.

#include "platform/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#ifdef WOBBLE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif

#include "platform/device.h"
#include "platform/vga.h"

namespace {

// One axis of the scaled picture, source pixels to `size` output pixels from
// `offset` on. Output pixel i blends source pixel `tap[i]` with the next one by
// weight[i] / 256; first[s] ... last[s] are the output pixels that read source s.
template <int n>
struct axis {
    int offset = 0, size = 0;
    short tap[8192];
    short weight[8192];
    int first[n], last[n];
};

// Picture geometry for an output of w x h pixels: 4:3, as large as fits,
// centred. Each axis is an exact nearest-neighbour enlargement to the smallest
// whole multiple at least as large, then sampled linearly at the output's
// pixel centres, so only pixels on a source pixel's border are blends.
template <int n>
void layout(axis<n>& a, int room, int size)
{
    size = std::clamp(size, 1, static_cast<int>(sizeof a.tap / sizeof a.tap[0]));
    a.size = size;
    a.offset = (room - size) / 2;
    long k = (size + n - 1) / n;  // the whole multiple
    long m = n * k;               // the enlargement's size
    for (int s = 0; s < n; ++s)
        a.first[s] = size, a.last[s] = -1;
    for (int i = 0; i < size; ++i) {
        // Centre of output pixel i in enlargement pixel indexes: j + r / (2 size).
        long num = (2L * i + 1) * m - size;
        long j = num / (2L * size), r = num % (2L * size);
        int w = static_cast<int>((r * 256 + size) / (2L * size));
        int s = static_cast<int>(j / k);
        if (j + 1 >= m || (j + 1) / k == s || w == 0) {
            w = 0;
        } else if (w == 256) {
            ++s;
            w = 0;
        }
        a.tap[i] = static_cast<short>(s);
        a.weight[i] = static_cast<short>(w);
        a.first[s] = std::min(a.first[s], i);
        a.last[s] = std::max(a.last[s], i);
        if (w) {
            a.first[s + 1] = std::min(a.first[s + 1], i);
            a.last[s + 1] = std::max(a.last[s + 1], i);
        }
    }
    // On an output smaller than the source some pixels are never read: give
    // them their neighbours' ranges, so a run's range covers all between.
    for (int s = n - 2; s >= 0; --s)
        a.first[s] = std::min(a.first[s], a.first[s + 1]);
    for (int s = 1; s < n; ++s)
        a.last[s] = std::max(a.last[s], a.last[s - 1]);
}

SDL_Window* win;
SDL_Surface* out;      // the window's surface, in output pixels
axis<vga::width> ax;
axis<vga::height> ay;
std::uint32_t mapped[256];          // the palette in the surface's format
std::uint8_t shown[vga::size];      // the video memory the window shows
bool redraw;                        // the whole surface must be drawn and sent
bool exposed;                       // the whole surface must be sent again
bool dead;                          // the display connection is gone
int xfd = -1;                       // the X connection to wait on, or -1: SDL waits
#ifdef WOBBLE_X11
Display* xdisplay;
// Writing to a server that has just gone raises SIGPIPE, which would end the
// process silently; ignored while the window is open, the write fails instead
// and the connection's loss is reported (xdied).
struct sigaction pipewas;
bool pipeset;
#endif
int rshift, gshift, bshift;
std::uint32_t amask;

// A rectangle of damage is at most this many source rows; column runs closer
// than `gap` are sent as one.
constexpr int strip = 8;
constexpr int gap = 8;
SDL_Rect rects[(vga::height / strip) * (vga::width / (gap + 1) + 1)];

std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return r << rshift | g << gshift | b << bshift | amask;
}

std::uint32_t channel(std::uint32_t c, int shift) { return c >> shift & 0xff; }

// Colours with each 8-bit channel in a 16-bit lane, so that one multiply
// weighs all three; `lanes` holds the palette so.
constexpr std::uint64_t lanemask = 0x00ff'00ff'00ffULL;
std::uint64_t lanes[256];

std::uint64_t spread(std::uint32_t c) { return (c & 0xff0000ULL) << 16 | (c & 0xff00ULL) << 8 | (c & 0xffULL); }

// a and b mixed by weight w / 256 of b, rounded per channel.
std::uint64_t mix(std::uint64_t a, std::uint64_t b, int w)
{
    return (a * static_cast<std::uint64_t>(256 - w) + b * static_cast<std::uint64_t>(w) + 0x0080'0080'0080ULL) >> 8
           & lanemask;
}

// Draws output pixels [i0, i1] x [j0, j1] of the picture from `memory`.
void render(const std::uint8_t* memory, int i0, int i1, int j0, int j1)
{
    auto* base = static_cast<std::uint8_t*>(out->pixels);
    for (int j = j0; j <= j1; ++j) {
        auto* row = reinterpret_cast<std::uint32_t*>(base + (ay.offset + j) * out->pitch) + ax.offset;
        const std::uint8_t* top = memory + ay.tap[j] * vga::width;
        int wy = ay.weight[j];
        const std::uint8_t* bottom = wy ? top + vga::width : top;
        for (int i = i0; i <= i1; ++i) {
            int s = ax.tap[i], wx = ax.weight[i];
            int t = wx ? s + 1 : s;
            std::uint8_t a = top[s], b = top[t], c = bottom[s], d = bottom[t];
            std::uint32_t p = mapped[a];
            if (a != b || a != c || a != d) {
                std::uint64_t v = mix(mix(lanes[a], lanes[b], wx), mix(lanes[c], lanes[d], wx), wy);
                p = pack(static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v >> 16 & 0xff),
                         static_cast<std::uint32_t>(v & 0xff));
            }
            row[i] = p;
        }
    }
}

// Takes the window's current surface: a new size gives a new layout, and the
// whole surface is drawn again. False when the surface is not one we can draw.
bool surface()
{
    out = SDL_GetWindowSurface(win);
    if (!out)
        return false;
    const SDL_PixelFormat* f = out->format;
    if (f->BytesPerPixel != 4 || f->Rloss || f->Gloss || f->Bloss) {
        std::fprintf(stderr, "wobbleweave: window pixels are not 32-bit RGB (%s)\n",
                     SDL_GetPixelFormatName(f->format));
        out = nullptr;
        return false;
    }
    rshift = f->Rshift, gshift = f->Gshift, bshift = f->Bshift, amask = f->Amask;
    for (int c = 0; c < 256; ++c) {
        std::uint32_t p = vga::palette[c];
        mapped[c] = pack(channel(p, 16), channel(p, 8), channel(p, 0));
        lanes[c] = spread(p);
    }
    int w = out->w, h = out->h;
    int pw = w, ph = h;
    if (3L * w > 4L * h)
        pw = static_cast<int>((4L * h + 1) / 3);
    else
        ph = static_cast<int>((3L * w + 2) / 4);
    layout(ax, w, pw);
    layout(ay, h, ph);
    redraw = true;
    return true;
}

// Everything: black bars and the whole picture.
void drawall(const std::uint8_t* memory)
{
    SDL_FillRect(out, nullptr, mapped[0] | amask);
    render(memory, 0, ax.size - 1, 0, ay.size - 1);
    std::memcpy(shown, memory, vga::size);
}

// Draws what changed since the last call, each changed run of a row on its
// own; returns the rectangles to send, a few per band of rows.
int changes(const std::uint8_t* memory)
{
    int count = 0;
    bool col[vga::width];
    auto word = [](const std::uint8_t* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    for (int y0 = 0; y0 < vga::height; y0 += strip) {
        int y1 = std::min(y0 + strip, vga::height) - 1;
        bool any = false;
        std::memset(col, 0, sizeof col);
        for (int y = y0; y <= y1; ++y) {
            const std::uint8_t* now = memory + y * vga::width;
            std::uint8_t* was = shown + y * vga::width;
            if (std::memcmp(now, was, vga::width) == 0)
                continue;
            for (int x = 0; x < vga::width;) {
                if (x + 8 <= vga::width && word(now + x) == word(was + x)) {
                    x += 8;
                    continue;
                }
                if (now[x] == was[x]) {
                    ++x;
                    continue;
                }
                int x0 = x;
                while (x < vga::width && now[x] != was[x])
                    col[x++] = true;
                render(memory, ax.first[x0], ax.last[x - 1], ay.first[y], ay.last[y]);
                any = true;
            }
            std::memcpy(was, now, vga::width);
        }
        if (!any)
            continue;
        for (int x = 0; x < vga::width;) {
            if (!col[x]) {
                ++x;
                continue;
            }
            int x0 = x, x1 = x;
            for (int q = x + 1; q < vga::width && q <= x1 + gap; ++q)
                if (col[q])
                    x1 = q;
            x = x1 + 1;
            int i0 = ax.first[x0], i1 = ax.last[x1];
            int j0 = ay.first[y0], j1 = ay.last[y1];
            if (i0 <= i1 && j0 <= j1)
                rects[count++] = {ax.offset + i0, ay.offset + j0, i1 - i0 + 1, j1 - j0 + 1};
        }
    }
    return count;
}

#ifdef WOBBLE_X11
// The X server went away: nothing of the window can be released any more.
// Xlib ends the process when this returns, so end it here, the normal way.
int xdied(Display*)
{
    dead = true;
    std::fprintf(stderr, "wobbleweave: lost the connection to the display\n");
    std::exit(1);
}
#endif

// The codes a PC keyboard gives for a key press: a character, or 0 and a scan
// code for an extended key; none for modifier and lock keys alone.
void keycodes(const SDL_Keysym& k)
{
    bool num = k.mod & KMOD_NUM;
    auto extended = [](std::uint8_t scan) {
        vga::keypush(0);
        vga::keypush(scan);
    };
    // Keypad digits and point: characters with Num Lock, else the cursor keys.
    static constexpr struct { SDL_Scancode key; char c; std::uint8_t scan; } pad[] = {
        {SDL_SCANCODE_KP_7, '7', 0x47}, {SDL_SCANCODE_KP_8, '8', 0x48}, {SDL_SCANCODE_KP_9, '9', 0x49},
        {SDL_SCANCODE_KP_4, '4', 0x4b}, {SDL_SCANCODE_KP_5, '5', 0x4c}, {SDL_SCANCODE_KP_6, '6', 0x4d},
        {SDL_SCANCODE_KP_1, '1', 0x4f}, {SDL_SCANCODE_KP_2, '2', 0x50}, {SDL_SCANCODE_KP_3, '3', 0x51},
        {SDL_SCANCODE_KP_0, '0', 0x52}, {SDL_SCANCODE_KP_PERIOD, '.', 0x53},
    };
    static constexpr struct { SDL_Scancode key; std::uint8_t scan; } ext[] = {
        {SDL_SCANCODE_HOME, 0x47},   {SDL_SCANCODE_UP, 0x48},       {SDL_SCANCODE_PAGEUP, 0x49},
        {SDL_SCANCODE_LEFT, 0x4b},   {SDL_SCANCODE_RIGHT, 0x4d},    {SDL_SCANCODE_END, 0x4f},
        {SDL_SCANCODE_DOWN, 0x50},   {SDL_SCANCODE_PAGEDOWN, 0x51}, {SDL_SCANCODE_INSERT, 0x52},
        {SDL_SCANCODE_DELETE, 0x53}, {SDL_SCANCODE_F11, 0x85},      {SDL_SCANCODE_F12, 0x86},
    };
    static constexpr struct { SDL_Scancode key; char c; } padchar[] = {
        {SDL_SCANCODE_KP_DIVIDE, '/'}, {SDL_SCANCODE_KP_MULTIPLY, '*'}, {SDL_SCANCODE_KP_MINUS, '-'},
        {SDL_SCANCODE_KP_PLUS, '+'},   {SDL_SCANCODE_KP_ENTER, '\r'},
    };
    if (k.scancode >= SDL_SCANCODE_F1 && k.scancode <= SDL_SCANCODE_F10)
        return extended(static_cast<std::uint8_t>(0x3b + k.scancode - SDL_SCANCODE_F1));
    for (auto& p : pad)
        if (k.scancode == p.key)
            return num ? vga::keypush(p.c) : extended(p.scan);
    for (auto& e : ext)
        if (k.scancode == e.key)
            return extended(e.scan);
    for (auto& p : padchar)
        if (k.scancode == p.key)
            return vga::keypush(p.c);
    SDL_Keycode s = k.sym;
    if (s <= 0 || (s & SDLK_SCANCODE_MASK))
        return;  // modifiers, locks and keys without a character
    if (s >= 'a' && s <= 'z') {
        if (k.mod & KMOD_CTRL)
            s = s - 'a' + 1;
        else if (!(k.mod & KMOD_SHIFT) != !(k.mod & KMOD_CAPS))
            s = s - 'a' + 'A';
    }
    vga::keypush(static_cast<std::uint8_t>(s < 256 ? s : '?'));
}

void handle(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_KEYDOWN:
        keycodes(e.key.keysym);
        break;
    case SDL_QUIT:
        vga::keypush(27);  // closing the window is taken as Esc
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            out = nullptr;
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
            exposed = true;
        break;
    }
}

}  // namespace

bool winopen()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A desktop session names its display. Elsewhere (a console, a container)
    // SDL would settle for an invisible offscreen one: use the terminal.
    if (!std::getenv("SDL_VIDEODRIVER")) {
        bool x = std::getenv("DISPLAY"), wayland = std::getenv("WAYLAND_DISPLAY");
        if (!x && !wayland)
            return false;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, x && wayland ? "x11,wayland" : x ? "x11" : "wayland");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    // On X11 the window's surface in shared memory with the server, not a GL
    // texture redrawn whole for every update.
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0)
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Placed over the whole display too, for an X server without a window
    // manager to carry out the full-screen request.
    SDL_Rect d{0, 0, 640, 480};
    SDL_GetDisplayBounds(0, &d);
    win = SDL_CreateWindow("wobbleweave", d.x, d.y, d.w, d.h,
                           SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win || !surface()) {
        if (win)
            SDL_DestroyWindow(win);
        win = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
#ifdef WOBBLE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_X11) {
        XSetIOErrorHandler(xdied);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        pipeset = sigaction(SIGPIPE, &ignore, &pipewas) == 0;
        xdisplay = info.info.x11.display;
        xfd = ConnectionNumber(xdisplay);
    }
#endif
    SDL_ShowCursor(SDL_DISABLE);
    winshow(vga::memory(), damage{});
    return true;
}

void winclose()
{
    if (!win)
        return;
    if (!dead) {
        SDL_DestroyWindow(win);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    win = nullptr;
    out = nullptr;
    xfd = -1;
#ifdef WOBBLE_X11
    if (pipeset)
        sigaction(SIGPIPE, &pipewas, nullptr);
    pipeset = false;
#endif
}

void winshow(const std::uint8_t* memory, const damage&)
{
    if (!win || (!out && !surface()))
        return;
    if (redraw) {
        drawall(memory);
        redraw = false;
        exposed = false;
        SDL_UpdateWindowSurface(win);
        return;
    }
    int count = changes(memory);
    if (exposed) {
        exposed = false;
        SDL_UpdateWindowSurface(win);
    } else if (count) {
        SDL_UpdateWindowSurfaceRects(win, rects, count);
    }
}

int winfd() { return win ? xfd : -1; }

void wincollect()
{
    if (!win)
        return;
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        handle(e);
}

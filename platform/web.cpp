// The browser device: the page's 80 x 25 text screen and a 320 x 200 canvas,
// keys from the page's keyboard events, and waits that give the browser its
// turn (Asyncify keeps main's blocking flow). The page (web/index.html) provides
// Module.canvas, Module.monitor (the box both screens fill), Module.showtext()
// (an empty text screen), Module.showcanvas(), Module.fittext() (the text to the
// box) and Module.replay() (hands over the keys typed while the page loaded).
//
// The picture: a 320 x 200 image (Module.backing) holds the screen as shown;
// the canvas is that image enlarged by a whole number on each axis, nearest
// neighbour, the least at least as large as the 4:3 box of the window in device
// pixels; the browser smooths it down to the box (the sharp enlargement).
//
// Test runs: with `?frames=N` in the page's address the retrace clock is
// virtual (each wait ends at once) and a key is pressed at retrace N, so the run
// ends leaving the video memory of frame N, as the in-memory device would.

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <string_view>

#include "platform/device.h"
#include "platform/pckeys.h"
#include "platform/scale.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

EM_JS(int, framesquery, (), {
    const n = parseInt(new URLSearchParams(location.search).get('frames'), 10);
    return n > 0 ? n : 0;
});

const long stopat = framesquery();  // test runs: the retrace a key is pressed at, else 0
std::int64_t virtualclock;          // test runs: nanoseconds, jumping to each deadline
long shown;                         // retraces shown
double showtime;                    // milliseconds on the page's clock at the last one
bool reading;                       // the program is blocked reading a key
bool replayed;                      // the keys typed while loading are handed over
std::uint32_t colours[256];         // the palette as canvas pixels
std::uint32_t pixels[vga::size];    // the 320 x 200 image as shown, canvas pixels

// Rectangles of the image to bring to the screen, x, y, w, h each.
constexpr int maxrects = 64;
std::int16_t rects[4 * maxrects];

// Copies `n` rectangles of `rgba` into the 320 x 200 image and, enlarged, the canvas.
EM_JS(void, paint, (const std::uint32_t* rgba, const std::int16_t* rect, int n), {
    if (!Module.backing) {
        Module.backing = document.createElement('canvas');
        Module.backing.width = 320;
        Module.backing.height = 200;
        Module.backingcontext = Module.backing.getContext('2d', {alpha: false});
        Module.context = Module.canvas.getContext('2d', {alpha: false});
    }
    if (!Module.image || Module.image.data.buffer !== HEAPU8.buffer)
        Module.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, 320 * 200 * 4), 320, 200);
    const kx = Module.canvas.width / 320, ky = Module.canvas.height / 200, c = Module.context;
    c.imageSmoothingEnabled = false;
    for (let i = 0; i < n; ++i) {
        const [x, y, w, h] = HEAP16.subarray((rect >> 1) + 4 * i, (rect >> 1) + 4 * i + 4);
        Module.backingcontext.putImageData(Module.image, 0, 0, x, y, w, h);
        c.drawImage(Module.backing, x, y, w, h, x * kx, y * ky, w * kx, h * ky);
    }
});

// The window's size in device pixels, as x (width) and y (height).
EM_JS(void, windowsize, (int* size), {
    const r = window.devicePixelRatio || 1;
    HEAP32[size >> 2] = Math.floor(innerWidth * r);
    HEAP32[(size >> 2) + 1] = Math.floor(innerHeight * r);
});

// Places the screens' box at x, y, w x h device pixels; the canvas kx * 320 by
// ky * 200 pixels.
EM_JS(void, place, (int x, int y, int w, int h, int kx, int ky), {
    const r = window.devicePixelRatio || 1, s = Module.monitor.style;
    s.inset = 'auto';
    s.margin = '0';
    s.left = x / r + 'px';
    s.top = y / r + 'px';
    s.width = w / r + 'px';
    s.height = h / r + 'px';
    Module.canvas.width = 320 * kx;
    Module.canvas.height = 200 * ky;
    Module.fittext();
});

EM_JS(void, showcanvas, (), { Module.showcanvas(); });
EM_JS(void, showtext, (), { Module.showtext(); });
EM_JS(void, replay, (), { Module.replay(); });

// Sleeps `ms` milliseconds (below 0: without end) or until a key handler calls
// wake, the browser running meanwhile.
EM_ASYNC_JS(void, doze, (double ms), {
    await new Promise(resolve => {
        const timer = ms >= 0 ? setTimeout(() => Module.wake(), ms) : 0;
        Module.wake = () => {
            clearTimeout(timer);
            Module.wake = null;
            resolve();
        };
    });
});

EM_JS(void, wake, (), {
    if (Module.wake)
        Module.wake();
});

// The whole image to the screen.
void repaint()
{
    std::int16_t whole[4] = {0, 0, vga::width, vga::height};
    paint(pixels, whole, 1);
}

EM_BOOL resized(int, const EmscriptenUiEvent*, void*)
{
    int size[2];
    windowsize(size);
    fit f = fit43(size[0], size[1]);
    int kx = (f.w + vga::width - 1) / vga::width, ky = (f.h + vga::height - 1) / vga::height;
    place(f.x, f.y, f.w, f.h, kx, ky);
    repaint();
    return false;
}

// The browser's own keys: reload, developer tools, tabs, history, the address
// bar, windows, full screen, zoom. The page never takes them from the browser,
// and they are no keys of the program's (a demo ended by switching tabs, or
// started by opening the developer tools, would surprise). Modifiers held:
// C Ctrl, S Shift, A Alt, exactly these.
struct shortcut {
    std::string_view key, mods;
};
constexpr shortcut shortcuts[] = {
    {"F5", ""},         {"F5", "S"},          {"F5", "C"},           {"F5", "CS"},       {"KeyR", "C"},
    {"KeyR", "CS"},     {"F12", ""},          {"KeyI", "CS"},        {"KeyJ", "CS"},     {"KeyC", "CS"},
    {"Tab", "C"},       {"Tab", "CS"},        {"PageUp", "C"},       {"PageDown", "C"},  {"PageUp", "CS"},
    {"PageDown", "CS"}, {"ArrowLeft", "A"},   {"ArrowRight", "A"},   {"Home", "A"},      {"KeyL", "C"},
    {"KeyD", "A"},      {"F6", ""},           {"F6", "S"},           {"KeyW", "C"},      {"KeyW", "CS"},
    {"F4", "C"},        {"KeyT", "C"},        {"KeyT", "CS"},        {"KeyN", "C"},      {"KeyN", "CS"},
    {"KeyQ", "CS"},     {"F11", ""},          {"Digit1", "C"},       {"Digit2", "C"},    {"Digit3", "C"},
    {"Digit4", "C"},    {"Digit5", "C"},      {"Digit6", "C"},       {"Digit7", "C"},    {"Digit8", "C"},
    {"Digit9", "C"},    {"Digit0", "C"},      {"Minus", "C"},        {"Equal", "C"},     {"Equal", "CS"},
    {"NumpadAdd", "C"}, {"NumpadSubtract", "C"},
};

bool browserkey(const EmscriptenKeyboardEvent& e)
{
    std::string_view key = e.key, code = e.code;
    for (const shortcut& s : shortcuts) {
        auto has = [&](char m) { return s.mods.find(m) != s.mods.npos; };
        if ((s.key == code || s.key == key) && has('C') == !!e.ctrlKey && has('S') == !!e.shiftKey &&
            has('A') == !!e.altKey && !e.metaKey)
            return true;
    }
    return false;
}

// Keys count while the program reads them (the banner's wait) or tests for them
// (the graphics screen's frames); then the key is the program's alone. Before,
// the page's loader keeps them (Module.replay); after, they are the browser's.
EM_BOOL keydown(int, const EmscriptenKeyboardEvent* e, void*)
{
    if (browserkey(*e) || !(reading || vga::mode() == 0x13))
        return false;
    keypress k{e->key, e->code, !!e->shiftKey, !!e->ctrlKey, !!e->altKey, !!e->metaKey};
    std::uint8_t out[2];
    int n = pccodes(k, out);
    for (int i = 0; i < n; ++i)
        vga::keypush(out[i]);
    if (n)
        wake();
    return n > 0;
}

bool listen()
{
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, keydown);
    emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, resized);
    // Canvas bytes are R, G, B, A in memory order: little-endian 0xAABBGGRR.
    for (int i = 0; i < 256; ++i) {
        std::uint32_t c = vga::palette[i];
        colours[i] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    }
    std::fill(pixels, pixels + vga::size, colours[0]);
    resized(0, nullptr, nullptr);
    return true;
}
[[maybe_unused]] const bool listening = listen();

// The keys typed while the page loaded, handed over when the program first
// looks for keys, as a keyboard's buffer keeps them until then.
void takeearly()
{
    if (replayed)
        return;
    replayed = true;
    bool was = reading;
    reading = true;
    replay();
    reading = was;
}

// Rectangles covering `d`'s spans: a row joins the rectangle above when the
// pixels that adds beyond its own span cost less than one more rectangle.
int cover(const damage& d)
{
    constexpr long rectcost = 256;  // pixels' worth of one more copy
    int n = 0, x0 = 0, x1 = 0, y0 = 0;
    auto flush = [&](int y1) {
        if (n == maxrects) {  // out of rectangles: the last grows over the rest
            const std::int16_t* last = rects + 4 * --n;
            x0 = std::min<int>(x0, last[0]);
            x1 = std::max(x1, last[0] + last[2]);
            y0 = last[1];
        }
        std::int16_t* r = rects + 4 * n++;
        r[0] = static_cast<std::int16_t>(x0), r[1] = static_cast<std::int16_t>(y0);
        r[2] = static_cast<std::int16_t>(x1 - x0), r[3] = static_cast<std::int16_t>(y1 - y0);
    };
    for (int y = d.top; y < d.bottom; ++y) {
        int lo = d.lo[y], hi = d.hi[y];
        if (lo >= hi)
            continue;
        if (x1 > x0) {
            int ux0 = std::min(x0, lo), ux1 = std::max(x1, hi);
            long joined = static_cast<long>(ux1 - ux0) * (y + 1 - y0);
            long apart = static_cast<long>(x1 - x0) * (y - y0) + (hi - lo) + rectcost;
            if (joined <= apart) {
                x0 = ux0, x1 = ux1;
                continue;
            }
            flush(y);
        }
        x0 = lo, x1 = hi, y0 = y;
    }
    if (x1 > x0)
        flush(d.bottom);
    return n;
}

}  // namespace

// Test hooks, called from the page: retraces shown, the page's clock (ms) at
// the last one, the video memory, and the next waiting key code (taken), or -1.
extern "C" {
EMSCRIPTEN_KEEPALIVE long webframes() { return shown; }
EMSCRIPTEN_KEEPALIVE double webshowtime() { return showtime; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* webvideo() { return vga::memory(); }
EMSCRIPTEN_KEEPALIVE int webkey() { return vga::keywaiting() ? getch() : -1; }
}

std::int64_t devnow()
{
    if (stopat)
        return virtualclock;
    return static_cast<std::int64_t>(emscripten_get_now() * 1e6);
}

// Keys arrive from the key handler while the program sleeps here.
void devwait(std::int64_t deadline)
{
    takeearly();
    if (stopat) {
        virtualclock = std::max(virtualclock, deadline);
        return;
    }
    std::int64_t ns = deadline - devnow();
    if (ns > 0)
        doze(static_cast<double>((ns + 999'999) / 1'000'000));
}

// The page never ends its input: the wait lasts until a key.
bool devkey()
{
    takeearly();
    reading = true;
    while (!vga::keywaiting())
        doze(-1);
    reading = false;
    return true;
}

void devopen()
{
    std::fill(pixels, pixels + vga::size, colours[0]);
    repaint();
    showcanvas();
}

void devclose() { showtext(); }

void devshow(const std::uint8_t* memory, const damage& changed)
{
    for (int y = changed.top; y < changed.bottom; ++y)
        for (int x = changed.lo[y]; x < changed.hi[y]; ++x)
            pixels[y * vga::width + x] = colours[memory[y * vga::width + x]];
    if (int n = cover(changed))
        paint(pixels, rects, n);
    ++shown;
    showtime = emscripten_get_now();
    if (shown == stopat)
        vga::keypush(' ');
}

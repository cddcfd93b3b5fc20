// The browser device: the page's 80 x 25 text screen and a canvas for mode 13h,
// keys from the page's keyboard events, and waits that give the browser its
// turn (Asyncify keeps main's blocking flow). The page (web/index.html) provides
// Module.canvas, Module.monitor (the box both screens fill), Module.showtext()
// (an empty text screen), Module.showcanvas(), Module.fittext() (the text to the
// box) and Module.replay() (hands over the keys typed while the page loaded).
//
// The picture: the canvas is exactly the 4:3 box of the window in device
// pixels, shown 1:1; it is drawn here with the shared sharp scaler (as the
// window is), only where the video memory changed, and those rectangles alone
// are put into the canvas.
//
// Test runs: with `?frames=N` in the page's address the retrace clock is
// virtual (each wait ends at once) and a key is pressed at retrace N, so the run
// ends leaving the video memory of frame N, as the in-memory device would.

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <string_view>
#include <vector>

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
std::uint8_t screen[vga::size];     // the video memory as last shown
fit box;                            // the box in the window, device pixels
axis ax, ay;                        // the sharp enlargement onto the box
std::vector<std::uint32_t> picture; // the canvas's pixels, box.w a row

// Rectangles of the canvas to draw and put: x, y, w, h each.
constexpr int maxrects = 64;
std::int32_t drawn[4 * maxrects];

// Puts `n` rectangles of `rgba` (the canvas's pixels, w x h) into the canvas,
// sized w x h here. Drawn through an OffscreenCanvas where the browser has one:
// its frames reach the screen without the page's own paint and commit.
EM_JS(void, paint, (const std::uint32_t* rgba, int w, int h, const std::int32_t* rect, int n), {
    if (!Module.context) {
        Module.surface = Module.canvas.transferControlToOffscreen ? Module.canvas.transferControlToOffscreen()
                                                                 : Module.canvas;
        Module.context = Module.surface.getContext('2d', {alpha: false});
    }
    if (Module.surface.width !== w || Module.surface.height !== h) {
        Module.surface.width = w;
        Module.surface.height = h;
    }
    const old = Module.image;
    if (!old || old.data.buffer !== HEAPU8.buffer || old.data.byteOffset !== rgba || old.width !== w ||
        old.height !== h)
        Module.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4), w, h);
    for (let i = 0; i < n; ++i) {
        const [x, y, rw, rh] = HEAP32.subarray((rect >> 2) + 4 * i, (rect >> 2) + 4 * i + 4);
        Module.context.putImageData(Module.image, 0, 0, x, y, rw, rh);
    }
});

// The window's size in device pixels, as x (width) and y (height), and the
// device pixels a CSS pixel when that is a whole number (else 0).
EM_JS(void, windowsize, (int* size), {
    const r = window.devicePixelRatio || 1;
    HEAP32[size >> 2] = Math.floor(innerWidth * r);
    HEAP32[(size >> 2) + 1] = Math.floor(innerHeight * r);
    HEAP32[(size >> 2) + 2] = Number.isInteger(r) ? r : 0;
});

// Places the screens' box at x, y, w x h device pixels, and the canvas as
// large, so that it is shown 1:1.
EM_JS(void, place, (int x, int y, int w, int h), {
    const r = window.devicePixelRatio || 1, s = Module.monitor.style;
    s.inset = 'auto';
    s.margin = '0';
    s.left = x / r + 'px';
    s.top = y / r + 'px';
    s.width = w / r + 'px';
    s.height = h / r + 'px';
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

// Draws rectangle `r` of the canvas (x, y, w, h) from the screen.
void draw(const std::int32_t* r)
{
    int i0 = r[0], i1 = r[0] + r[2] - 1, j0 = r[1], j1 = r[1] + r[3] - 1;
    sharpdraw(screen, colours, ax, ay, i0, i1, j0, j1, picture.data(), box.w);
    for (int j = j0; j <= j1; ++j) {  // sharpdraw's blends leave alpha 0
        std::uint32_t* row = picture.data() + static_cast<long>(j) * box.w;
        for (int i = i0; i <= i1; ++i)
            row[i] |= 0xFF000000u;
    }
}

// The whole screen to the canvas.
void repaint()
{
    std::int32_t* r = drawn;
    r[0] = 0, r[1] = 0, r[2] = box.w, r[3] = box.h;
    draw(r);
    paint(picture.data(), box.w, box.h, r, 1);
}

EM_BOOL resized(int, const EmscriptenUiEvent*, void*)
{
    int size[3];
    windowsize(size);
    // With a whole number of device pixels a CSS pixel, the box is fitted in
    // CSS pixels: a box half a CSS pixel wide would be shown a column wider.
    if (int k = size[2]; k > 1) {
        box = fit43(size[0] / k, size[1] / k);
        box = {box.x * k, box.y * k, box.w * k, box.h * k};
    } else {
        box = fit43(size[0], size[1]);
    }
    sharpaxis(ax, vga::width, box.w);
    sharpaxis(ay, vga::height, box.h);
    picture.assign(static_cast<std::size_t>(box.w) * box.h, 0);
    place(box.x, box.y, box.w, box.h);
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

// Rectangles of the canvas, into `drawn`, covering every canvas pixel that
// reads `d`'s spans: a row joins the rectangle above when the pixels that adds
// beyond its own cost less than one more rectangle. Returns their number.
int cover(const damage& d)
{
    constexpr long rectcost = 2048;  // canvas pixels' worth of one more rectangle put
    int n = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    auto flush = [&] {
        if (n == maxrects) {  // out of rectangles: the last grows over the rest
            const std::int32_t* last = drawn + 4 * --n;
            x0 = std::min(x0, last[0]), x1 = std::max(x1, last[0] + last[2]);
            y0 = std::min(y0, last[1]), y1 = std::max(y1, last[1] + last[3]);
        }
        std::int32_t* r = drawn + 4 * n++;
        r[0] = x0, r[1] = y0, r[2] = x1 - x0, r[3] = y1 - y0;
    };
    for (int y = d.top; y < d.bottom; ++y) {
        if (d.lo[y] >= d.hi[y])
            continue;
        int lo = ax.first[d.lo[y]], hi = ax.last[d.hi[y] - 1] + 1, top = ay.first[y], bottom = ay.last[y] + 1;
        if (lo >= hi || top >= bottom)
            continue;
        if (x1 > x0) {
            int ux0 = std::min(x0, lo), ux1 = std::max(x1, hi), uy1 = std::max(y1, bottom);
            long joined = static_cast<long>(ux1 - ux0) * (uy1 - y0);
            long apart = static_cast<long>(x1 - x0) * (y1 - y0) + static_cast<long>(hi - lo) * (bottom - top) + rectcost;
            if (joined <= apart) {
                x0 = ux0, x1 = ux1, y1 = uy1;
                continue;
            }
            flush();
        }
        x0 = lo, x1 = hi, y0 = top, y1 = bottom;
    }
    if (x1 > x0)
        flush();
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
    std::fill(screen, screen + vga::size, 0);
    repaint();
    showcanvas();
}

void devclose() { showtext(); }

void devshow(const std::uint8_t* memory, const damage& changed)
{
    for (int y = changed.top; y < changed.bottom; ++y)
        if (changed.lo[y] < changed.hi[y])
            std::copy(memory + y * vga::width + changed.lo[y], memory + y * vga::width + changed.hi[y],
                      screen + y * vga::width + changed.lo[y]);
    int n = cover(changed);
    for (int k = 0; k < n; ++k)
        draw(drawn + 4 * k);
    if (n)
        paint(picture.data(), box.w, box.h, drawn, n);
    ++shown;
    showtime = emscripten_get_now();
    if (shown == stopat)
        vga::keypush(' ');
}

// The browser device: the page's 80 x 25 text screen and a canvas for mode 13h,
// keys from the page's keyboard events, and waits that give the browser its
// turn (Asyncify keeps main's blocking flow). The page (web/index.html) provides
// Module.canvas, Module.monitor (the box both screens fill), Module.showtext()
// (an empty text screen), Module.showcanvas(), Module.fittext() (the text to the
// box) and Module.replay() (hands over the keys typed while the page loaded).
//
// The picture: the canvas is the 4:3 box of the window in device pixels, shown
// 1:1, up to the largest box a screen needs (beyond it the browser scales the
// canvas up to the box); it is drawn here with the shared sharp scaler (as the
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
#include "platform/rects.h"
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
std::uint8_t shownmemory[vga::size];  // the video memory as last shown
fit monitor;                        // the screens' box in the window, device pixels
int canvasw, canvash;               // the canvas: the box's size, up to the largest below
axis ax, ay;                        // the sharp enlargement onto the canvas
std::vector<std::uint32_t> picture; // the canvas's pixels, canvasw a row

// The largest canvas: 10 x 12 times the video memory, whole multiples on both
// axes at 4:3, more than a 4K screen's box holds.
constexpr int maxcanvasw = 3200, maxcanvash = 2400;

// The canvas's rectangles to draw and put, each priced as that many more
// pixels put, and a bound on how many a frame.
rectplan areas{2048, 64, {}};

// Puts `n` rectangles of `rgba` (the canvas's pixels, w x h) into the canvas,
// sized w x h here. Drawn through an OffscreenCanvas where the browser has one:
// its frames reach the screen without the page's own paint and commit.
EM_JS(void, paint, (const std::uint32_t* rgba, int w, int h, const rect* rects, int n), {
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
        const [x0, y0, x1, y1] = HEAP32.subarray((rects >> 2) + 4 * i, (rects >> 2) + 4 * i + 4);
        Module.context.putImageData(Module.image, 0, 0, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }
});

// The window's size in device pixels (each at most 2^20), as x (width) and y
// (height), and the device pixels a CSS pixel when that is a whole number (else 0).
EM_JS(void, windowsize, (int* size), {
    const r = window.devicePixelRatio || 1;
    HEAP32[size >> 2] = Math.min(Math.floor(innerWidth * r), 1 << 20);
    HEAP32[(size >> 2) + 1] = Math.min(Math.floor(innerHeight * r), 1 << 20);
    HEAP32[(size >> 2) + 2] = Number.isInteger(r) ? r : 0;
});

// Places the screens' box at x, y, w x h device pixels; the canvas fills it.
EM_JS(void, placemonitor, (int x, int y, int w, int h), {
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

// Draws the rectangles planned in `areas` from the shown memory and puts them
// into the canvas.
void drawareas()
{
    for (const rect& r : areas.rects) {
        sharpdraw(shownmemory, colours, ax, ay, r.x0, r.x1, r.y0, r.y1, picture.data(), canvasw);
        for (int j = r.y0; j <= r.y1; ++j) {  // sharpdraw's blends leave alpha 0
            std::uint32_t* row = picture.data() + static_cast<long>(j) * canvasw;
            for (int i = r.x0; i <= r.x1; ++i)
                row[i] |= 0xFF000000u;
        }
    }
    if (!areas.rects.empty())
        paint(picture.data(), canvasw, canvash, areas.rects.data(), static_cast<int>(areas.rects.size()));
}

// The whole screen to the canvas.
void repaint()
{
    planclear(areas);
    planblock(areas, 0, 0, canvasw - 1, canvash - 1);
    drawareas();
}

EM_BOOL resized(int, const EmscriptenUiEvent*, void*)
{
    int size[3];
    windowsize(size);
    // With a whole number of device pixels a CSS pixel, the box is fitted in
    // CSS pixels: a box half a CSS pixel wide would be shown a column wider.
    if (int k = size[2]; k > 1) {
        monitor = fit43(size[0] / k, size[1] / k);
        monitor = {monitor.x * k, monitor.y * k, monitor.w * k, monitor.h * k};
    } else {
        monitor = fit43(size[0], size[1]);
    }
    bool capped = monitor.w > maxcanvasw || monitor.h > maxcanvash;
    canvasw = capped ? maxcanvasw : monitor.w;
    canvash = capped ? maxcanvash : monitor.h;
    sharpaxis(ax, vga::width, canvasw);
    sharpaxis(ay, vga::height, canvash);
    picture.assign(static_cast<std::size_t>(canvasw) * canvash, 0);
    placemonitor(monitor.x, monitor.y, monitor.w, monitor.h);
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
    std::fill(shownmemory, shownmemory + vga::size, 0);
    repaint();
    showcanvas();
}

void devclose() { showtext(); }

void devshow(const std::uint8_t* memory, const damage& changed)
{
    for (int y = changed.top; y < changed.bottom; ++y)
        if (changed.lo[y] < changed.hi[y])
            std::copy(memory + y * vga::width + changed.lo[y], memory + y * vga::width + changed.hi[y],
                      shownmemory + y * vga::width + changed.lo[y]);
    planclear(areas);
    plandamage(areas, changed, ax, ay);
    drawareas();
    ++shown;
    showtime = emscripten_get_now();
    if (shown == stopat)
        vga::keypush(' ');
}

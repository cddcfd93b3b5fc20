// The browser device: the page's 80 x 25 text screen and a 320 x 200 canvas,
// keys from the page's keyboard events, and waits that give the browser its
// turn (Asyncify keeps main's blocking flow). The page (web/index.html) provides
// Module.canvas, Module.showtext() (an empty text screen) and Module.showcanvas().
//
// Test runs: with `?frames=N` in the page's address the retrace clock is
// virtual (each wait ends at once) and a key is pressed at retrace N, so the run
// ends leaving the video memory of frame N, as the in-memory device would.

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdlib>
#include <string_view>

#include "platform/device.h"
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
std::uint32_t colours[256];         // the palette as canvas pixels
std::uint32_t pixels[vga::size];

EM_JS(void, paint, (const std::uint32_t* rgba), {
    if (!Module.context)
        Module.context = Module.canvas.getContext('2d', {alpha: false});
    const bytes = new Uint8ClampedArray(HEAPU8.buffer, rgba, 320 * 200 * 4);
    Module.context.putImageData(new ImageData(bytes, 320, 200), 0, 0);
});

EM_JS(void, showcanvas, (), { Module.showcanvas(); });
EM_JS(void, showtext, (), { Module.showtext(); });

// Sleeps until a key handler calls wake, the browser running meanwhile.
EM_ASYNC_JS(void, keywait, (), {
    await new Promise(resolve => Module.wake = resolve);
    Module.wake = null;
});

EM_JS(void, wake, (), {
    if (Module.wake)
        Module.wake();
});

// Code page 437 above 127, as Unicode: what a DOS keyboard driver delivers for
// the characters it knows.
constexpr char16_t cp437[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x20A7, 0x192,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x2310, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x3B1, 0xDF, 0x393, 0x3C0, 0x3A3, 0x3C3, 0xB5, 0x3C4, 0x3A6, 0x398, 0x3A9, 0x3B4, 0x221E, 0x3C6, 0x3B5, 0x2229,
    0x2261, 0xB1, 0x2265, 0x2264, 0x2320, 0x2321, 0xF7, 0x2248, 0xB0, 0x2219, 0xB7, 0x221A, 0x207F, 0xB2, 0x25A0, 0xA0,
};

// Scan codes of the letter keys A ... Z, for Alt + letter.
constexpr std::uint8_t letterscan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Keys without a character: a plain code, or 0 and the scan code.
struct named {
    std::string_view key;
    std::uint8_t code, scan;
};
constexpr named keys[] = {
    {"Enter", 13, 0},     {"Escape", 27, 0},    {"Backspace", 8, 0}, {"Tab", 9, 0},
    {"ArrowUp", 0, 72},   {"ArrowDown", 0, 80}, {"ArrowLeft", 0, 75}, {"ArrowRight", 0, 77},
    {"Home", 0, 71},      {"End", 0, 79},       {"PageUp", 0, 73},   {"PageDown", 0, 81},
    {"Insert", 0, 82},    {"Delete", 0, 83},
};

// The one code point of a UTF-8 string, or -1 when it holds more or fewer.
long codepoint(std::string_view s)
{
    if (s.empty())
        return -1;
    auto b = static_cast<unsigned char>(s[0]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || s.size() != n)
        return -1;
    long c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i)
        c = c << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// The codes a key press delivers, as a PC keyboard would: a character, or 0 and
// a scan code for an extended key; none for modifiers and keys DOS never saw.
struct codes {
    int n;
    std::uint8_t code[2];
};

codes translate(const EmscriptenKeyboardEvent& e)
{
    auto plain = [](long c) { return codes{1, {static_cast<std::uint8_t>(c), 0}}; };
    auto extended = [](int scan) { return codes{2, {0, static_cast<std::uint8_t>(scan)}}; };
    std::string_view key = e.key, code = e.code;
    if (e.metaKey)
        return {};
    if (key.size() >= 2 && key[0] == 'F' && key.find_first_not_of("0123456789", 1) == key.npos) {
        // F1 ... F10 and F11, F12: plain, with Shift, Ctrl, Alt.
        constexpr int low[4] = {59, 84, 94, 104}, high[4] = {133, 135, 137, 139};
        int f = std::atoi(key.data() + 1), m = e.altKey ? 3 : e.ctrlKey ? 2 : e.shiftKey ? 1 : 0;
        if (f < 1 || f > 12)
            return {};
        return extended(f <= 10 ? low[m] + f - 1 : high[m] + f - 11);
    }
    for (const named& k : keys) {
        if (k.key != key)
            continue;
        if (k.key == "Tab" && e.shiftKey)
            return extended(15);
        return k.code ? plain(k.code) : extended(k.scan);
    }
    long c = codepoint(key);
    if (c < 0)
        return {};
    bool alt = e.altKey && !e.ctrlKey;  // Ctrl + Alt together is AltGr: a plain character
    if (alt && code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
        return extended(letterscan[code[3] - 'A']);
    if (alt && code.size() == 6 && code.substr(0, 5) == "Digit")
        return extended(code[5] == '0' ? 129 : 120 + code[5] - '1');
    if (e.ctrlKey && !e.altKey && (c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return plain(c & 0x1F);
    if (c < 0x80)
        return plain(c);
    for (int i = 0; i < 128; ++i)
        if (cp437[i] == c)
            return plain(0x80 + i);
    return plain('?');
}

EM_BOOL keydown(int, const EmscriptenKeyboardEvent* e, void*)
{
    codes k = translate(*e);
    for (int i = 0; i < k.n; ++i)
        vga::keypush(k.code[i]);
    if (k.n)
        wake();
    return k.n > 0;  // a key the program takes does nothing else in the page
}

bool listen()
{
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, keydown);
    // Canvas bytes are R, G, B, A in memory order: little-endian 0xAABBGGRR.
    for (int i = 0; i < 256; ++i) {
        std::uint32_t c = vga::palette[i];
        colours[i] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    }
    return true;
}
[[maybe_unused]] const bool listening = listen();

void scanout(const std::uint8_t* memory)
{
    for (int i = 0; i < vga::size; ++i)
        pixels[i] = colours[memory[i]];
    paint(pixels);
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

// Keys arrive from event handlers while the program sleeps here; `nowait` finds
// them already queued.
bool devpump(std::int64_t deadline)
{
    if (deadline == nowait)
        return true;
    if (deadline == forever) {
        keywait();
    } else if (stopat) {
        if (deadline > virtualclock)
            virtualclock = deadline;
    } else {
        std::int64_t ns = deadline - devnow();
        if (ns > 0)
            emscripten_sleep(static_cast<unsigned>((ns + 999'999) / 1'000'000));
    }
    return true;
}

void devopen()
{
    scanout(vga::memory());
    showcanvas();
}

void devclose() { showtext(); }

void devshow(const std::uint8_t* memory)
{
    scanout(memory);
    ++shown;
    showtime = emscripten_get_now();
    if (shown == stopat)
        vga::keypush(' ');
}

// The PC keyboard's codes as the enhanced (101-key) BIOS delivers them, with
// its E0 prefix read as 0, and a US layout for keys known only by their
// character (a terminal's). Where one key is held with others, Alt counts
// before Ctrl, and Ctrl before Shift, as in the BIOS.

#include "platform/pckeys.h"

namespace {

// A key's code: 0 none, 1 ... 255 a character, ext(s) 0 and then scan code s.
using keycode = std::uint16_t;
constexpr keycode ext(int scan) { return static_cast<keycode>(0x100 | scan); }

// A key by name (DOM key, or DOM code for the keypad), with the code it gives
// alone, with Shift, Ctrl and Alt.
struct named {
    std::string_view name;
    keycode plain, shift, ctrl, alt;
};
constexpr named names[] = {
    {"Enter", 13, 13, 10, ext(28)},
    {"Escape", 27, 27, 27, ext(1)},
    {"Backspace", 8, 8, 127, ext(14)},
    {"Tab", 9, ext(15), ext(148), ext(165)},
    {"ArrowUp", ext(72), ext(72), ext(141), ext(152)},
    {"ArrowDown", ext(80), ext(80), ext(145), ext(160)},
    {"ArrowLeft", ext(75), ext(75), ext(115), ext(155)},
    {"ArrowRight", ext(77), ext(77), ext(116), ext(157)},
    {"Home", ext(71), ext(71), ext(119), ext(151)},
    {"End", ext(79), ext(79), ext(117), ext(159)},
    {"PageUp", ext(73), ext(73), ext(132), ext(153)},
    {"PageDown", ext(81), ext(81), ext(118), ext(161)},
    {"Insert", ext(82), ext(82), ext(146), ext(162)},
    {"Delete", ext(83), ext(83), ext(147), ext(163)},
    {"Clear", ext(76), ext(76), ext(143), 0},  // keypad 5 without Num Lock
    {"F1", ext(59), ext(84), ext(94), ext(104)},
    {"F2", ext(60), ext(85), ext(95), ext(105)},
    {"F3", ext(61), ext(86), ext(96), ext(106)},
    {"F4", ext(62), ext(87), ext(97), ext(107)},
    {"F5", ext(63), ext(88), ext(98), ext(108)},
    {"F6", ext(64), ext(89), ext(99), ext(109)},
    {"F7", ext(65), ext(90), ext(100), ext(110)},
    {"F8", ext(66), ext(91), ext(101), ext(111)},
    {"F9", ext(67), ext(92), ext(102), ext(112)},
    {"F10", ext(68), ext(93), ext(103), ext(113)},
    {"F11", ext(133), ext(135), ext(137), ext(139)},
    {"F12", ext(134), ext(136), ext(138), ext(140)},
};

// Keypad keys with codes of their own, by physical key, in the order of their
// USB usages, from 0x54.
constexpr int opusage = 0x54;
constexpr named pad[] = {
    {"NumpadDivide", '/', '/', ext(149), ext(164)},  {"NumpadMultiply", '*', '*', ext(150), ext(55)},
    {"NumpadSubtract", '-', '-', ext(142), ext(74)}, {"NumpadAdd", '+', '+', ext(144), ext(78)},
    {"NumpadEnter", 13, 13, 10, ext(166)},
};

// The keypad's digits and point: the character each types with Num Lock, the
// cursor key it is without; in the order of their USB usages, from 0x59.
struct padcursor {
    std::string_view code, key, typed;
};
constexpr padcursor padcursors[] = {
    {"Numpad1", "End", "1"},       {"Numpad2", "ArrowDown", "2"}, {"Numpad3", "PageDown", "3"},
    {"Numpad4", "ArrowLeft", "4"}, {"Numpad5", "Clear", "5"},     {"Numpad6", "ArrowRight", "6"},
    {"Numpad7", "Home", "7"},      {"Numpad8", "ArrowUp", "8"},   {"Numpad9", "PageUp", "9"},
    {"Numpad0", "Insert", "0"},    {"NumpadDecimal", "Delete", "."},
};
constexpr int padusage = 0x59;

// The main block's character keys on a US layout: physical key, character
// without and with Shift, scan code, USB usage.
struct mainkey {
    std::string_view code;
    char plain, shifted;
    std::uint8_t scan, usage;
};
constexpr mainkey mainkeys[] = {
    {"Backquote", '`', '~', 41, 0x35}, {"Digit1", '1', '!', 2, 0x1E}, {"Digit2", '2', '@', 3, 0x1F},
    {"Digit3", '3', '#', 4, 0x20}, {"Digit4", '4', '$', 5, 0x21}, {"Digit5", '5', '%', 6, 0x22},
    {"Digit6", '6', '^', 7, 0x23}, {"Digit7", '7', '&', 8, 0x24}, {"Digit8", '8', '*', 9, 0x25},
    {"Digit9", '9', '(', 10, 0x26}, {"Digit0", '0', ')', 11, 0x27}, {"Minus", '-', '_', 12, 0x2D},
    {"Equal", '=', '+', 13, 0x2E}, {"KeyQ", 'q', 'Q', 16, 0x14}, {"KeyW", 'w', 'W', 17, 0x1A},
    {"KeyE", 'e', 'E', 18, 0x08}, {"KeyR", 'r', 'R', 19, 0x15}, {"KeyT", 't', 'T', 20, 0x17},
    {"KeyY", 'y', 'Y', 21, 0x1C}, {"KeyU", 'u', 'U', 22, 0x18}, {"KeyI", 'i', 'I', 23, 0x0C},
    {"KeyO", 'o', 'O', 24, 0x12}, {"KeyP", 'p', 'P', 25, 0x13}, {"BracketLeft", '[', '{', 26, 0x2F},
    {"BracketRight", ']', '}', 27, 0x30}, {"KeyA", 'a', 'A', 30, 0x04}, {"KeyS", 's', 'S', 31, 0x16},
    {"KeyD", 'd', 'D', 32, 0x07}, {"KeyF", 'f', 'F', 33, 0x09}, {"KeyG", 'g', 'G', 34, 0x0A},
    {"KeyH", 'h', 'H', 35, 0x0B}, {"KeyJ", 'j', 'J', 36, 0x0D}, {"KeyK", 'k', 'K', 37, 0x0E},
    {"KeyL", 'l', 'L', 38, 0x0F}, {"Semicolon", ';', ':', 39, 0x33}, {"Quote", '\'', '"', 40, 0x34},
    {"Backslash", '\\', '|', 43, 0x31}, {"KeyZ", 'z', 'Z', 44, 0x1D}, {"KeyX", 'x', 'X', 45, 0x1B},
    {"KeyC", 'c', 'C', 46, 0x06}, {"KeyV", 'v', 'V', 47, 0x19}, {"KeyB", 'b', 'B', 48, 0x05},
    {"KeyN", 'n', 'N', 49, 0x11}, {"KeyM", 'm', 'M', 50, 0x10}, {"Comma", ',', '<', 51, 0x36},
    {"Period", '.', '>', 52, 0x37}, {"Slash", '/', '?', 53, 0x38}, {"Space", ' ', ' ', 57, 0x2C},
};

// Keys that type no character, by USB usage: the DOM's code and key.
struct usagename {
    std::uint8_t usage;
    std::string_view code, key;
};
constexpr usagename usagenames[] = {
    {0x28, "Enter", "Enter"},         {0x29, "Escape", "Escape"},     {0x2A, "Backspace", "Backspace"},
    {0x2B, "Tab", "Tab"},             {0x39, "CapsLock", "CapsLock"}, {0x3A, "F1", "F1"},
    {0x3B, "F2", "F2"},               {0x3C, "F3", "F3"},             {0x3D, "F4", "F4"},
    {0x3E, "F5", "F5"},               {0x3F, "F6", "F6"},             {0x40, "F7", "F7"},
    {0x41, "F8", "F8"},               {0x42, "F9", "F9"},             {0x43, "F10", "F10"},
    {0x44, "F11", "F11"},             {0x45, "F12", "F12"},           {0x46, "PrintScreen", "PrintScreen"},
    {0x47, "ScrollLock", "ScrollLock"}, {0x48, "Pause", "Pause"},     {0x49, "Insert", "Insert"},
    {0x4A, "Home", "Home"},           {0x4B, "PageUp", "PageUp"},     {0x4C, "Delete", "Delete"},
    {0x4D, "End", "End"},             {0x4E, "PageDown", "PageDown"}, {0x4F, "ArrowRight", "ArrowRight"},
    {0x50, "ArrowLeft", "ArrowLeft"}, {0x51, "ArrowDown", "ArrowDown"}, {0x52, "ArrowUp", "ArrowUp"},
    {0x53, "NumLock", "NumLock"},     {0x65, "ContextMenu", "ContextMenu"}, {0x76, "ContextMenu", "ContextMenu"},
    {0xE0, "ControlLeft", "Control"}, {0xE1, "ShiftLeft", "Shift"},   {0xE2, "AltLeft", "Alt"},
    {0xE3, "MetaLeft", "Meta"},       {0xE4, "ControlRight", "Control"}, {0xE5, "ShiftRight", "Shift"},
    {0xE6, "AltRight", "Alt"},        {0xE7, "MetaRight", "Meta"},
};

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

// Printable ASCII, for keys made from single bytes.
constexpr char printable[] = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

constexpr bool letter(long c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The one code point of a UTF-8 string, or -1 when it holds more or fewer.
long codepoint(std::string_view s)
{
    if (s.empty())
        return -1;
    auto b = static_cast<unsigned char>(s[0]);
    std::size_t n = static_cast<std::size_t>(utf8length(b));
    if (n == 0 || s.size() != n)
        return -1;
    long c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        auto t = static_cast<unsigned char>(s[i]);
        if ((t & 0xC0) != 0x80)
            return -1;
        c = c << 6 | (t & 0x3F);
    }
    return c;
}

// The code for a character typed: itself in ASCII, code page 437 above, else '?'.
keycode character(long c)
{
    if (c < 0x80)
        return static_cast<keycode>(c);
    for (int i = 0; i < 128; ++i)
        if (cp437[i] == c)
            return static_cast<keycode>(0x80 + i);
    return '?';
}

template <typename Row>
keycode pick(const Row& r, const keypress& k)
{
    return k.alt ? r.alt : k.ctrl ? r.ctrl : k.shift ? r.shift : r.plain;
}

const named* byname(std::string_view key)
{
    for (const named& n : names)
        if (n.name == key)
            return &n;
    return nullptr;
}

const mainkey* bycode(std::string_view code)
{
    for (const mainkey& m : mainkeys)
        if (m.code == code)
            return &m;
    return nullptr;
}

const mainkey* bychar(long c)
{
    for (const mainkey& m : mainkeys)
        if (m.plain == c || m.shifted == c)
            return &m;
    return nullptr;
}

// The main-block key held with Ctrl or Alt: a letter by what it types (the
// layout's), other keys by where they are, and by their character where the
// place is not known.
const mainkey* physical(const keypress& k, long c)
{
    const mainkey* m = letter(c) && c < 0x80 ? bychar(c) : nullptr;
    if (!m)
        m = bycode(k.code);
    if (!m && c >= ' ' && c < 0x7F)
        m = bychar(c);
    return m;
}

keycode ctrlcode(const mainkey& m)
{
    switch (m.plain) {
    case '[': return 27;
    case '\\': return 28;
    case ']': return 29;
    case '6': return 30;
    case '-': return 31;
    case '2': return ext(3);  // the NUL character
    case ' ': return ' ';
    }
    return letter(m.plain) ? static_cast<keycode>(m.plain & 0x1F) : 0;
}

keycode altcode(const mainkey& m)
{
    if (m.plain >= '1' && m.plain <= '9')
        return ext(120 + m.plain - '1');
    switch (m.plain) {
    case '0': return ext(129);
    case '-': return ext(130);
    case '=': return ext(131);
    case ' ': return ' ';
    }
    return ext(m.scan);
}

keycode keypadcode(const keypress& k, bool& found)
{
    found = true;
    for (const named& p : pad)
        if (p.name == k.code)
            return pick(p, k);
    for (const padcursor& p : padcursors) {
        if (p.code != k.code)
            continue;
        // With Alt the BIOS builds a character from the digits typed, given
        // when Alt is let go: not a key of its own.
        const named& n = *byname(p.key);
        if (k.alt)
            return 0;
        if (k.ctrl)
            return n.ctrl;
        long c = codepoint(k.key);
        return c > ' ' ? character(c) : n.plain;
    }
    found = false;
    return 0;
}

keycode pccode(const keypress& k)
{
    if (k.meta)
        return 0;
    bool found;
    keycode c = keypadcode(k, found);
    if (found)
        return c;
    if (const named* n = byname(k.key))
        return pick(*n, k);
    long ch = codepoint(k.key);
    if (ch < ' ' || ch == 0x7F)
        return 0;  // modifiers, locks and other keys a PC has not
    if (k.ctrl || k.alt) {
        const mainkey* m = physical(k, ch);
        // Ctrl and Alt together giving a character of their own are AltGr.
        bool altgr = k.ctrl && k.alt && !(ch < 0x80 && letter(ch)) &&
                     (!bycode(k.code) || (bycode(k.code)->plain != ch && bycode(k.code)->shifted != ch));
        if (!altgr)
            return !m ? 0 : k.alt ? altcode(*m) : ctrlcode(*m);
    }
    return character(ch);
}

}  // namespace

std::string_view asciikey(int c) { return {printable + (c - ' '), 1}; }

int utf8length(unsigned char b) { return b < 0x80 ? 1 : b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0; }

std::string_view usagecode(int usage)
{
    if (usage >= padusage && usage < padusage + static_cast<int>(std::size(padcursors)))
        return padcursors[usage - padusage].code;
    if (usage >= opusage && usage < opusage + static_cast<int>(std::size(pad)))
        return pad[usage - opusage].name;
    for (const mainkey& m : mainkeys)
        if (m.usage == usage)
            return m.code;
    for (const usagename& u : usagenames)
        if (u.usage == usage)
            return u.code;
    return {};
}

std::string_view usagekey(int usage, bool numlock)
{
    if (usage >= padusage && usage < padusage + static_cast<int>(std::size(padcursors))) {
        const padcursor& p = padcursors[usage - padusage];
        return numlock ? p.typed : p.key;
    }
    if (usage >= opusage && usage < opusage + static_cast<int>(std::size(pad))) {
        keycode c = pad[usage - opusage].plain;
        return c == 13 ? "Enter" : asciikey(c);
    }
    for (const usagename& u : usagenames)
        if (u.usage == usage)
            return u.key;
    return {};
}

int pccodes(const keypress& k, std::uint8_t out[2])
{
    keycode c = pccode(k);
    if (c == 0)
        return 0;
    if (c < 0x100) {
        out[0] = static_cast<std::uint8_t>(c);
        return 1;
    }
    out[0] = 0;
    out[1] = static_cast<std::uint8_t>(c & 0xFF);
    return 2;
}


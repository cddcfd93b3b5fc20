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

// Keypad keys with codes of their own, by physical key.
constexpr named pad[] = {
    {"NumpadDivide", '/', '/', ext(149), ext(164)},  {"NumpadMultiply", '*', '*', ext(150), ext(55)},
    {"NumpadSubtract", '-', '-', ext(142), ext(74)}, {"NumpadAdd", '+', '+', ext(144), ext(78)},
    {"NumpadEnter", 13, 13, 10, ext(166)},
};

// The keypad's digits and point, and the cursor keys they are without Num Lock.
struct padcursor {
    std::string_view code, key;
};
constexpr padcursor padcursors[] = {
    {"Numpad7", "Home"},  {"Numpad8", "ArrowUp"},   {"Numpad9", "PageUp"},       {"Numpad4", "ArrowLeft"},
    {"Numpad5", "Clear"}, {"Numpad6", "ArrowRight"}, {"Numpad1", "End"},         {"Numpad2", "ArrowDown"},
    {"Numpad3", "PageDown"}, {"Numpad0", "Insert"}, {"NumpadDecimal", "Delete"},
};

// The main block's character keys on a US layout: physical key, character
// without and with Shift, scan code.
struct mainkey {
    std::string_view code;
    char plain, shifted;
    std::uint8_t scan;
};
constexpr mainkey mainkeys[] = {
    {"Backquote", '`', '~', 41},    {"Digit1", '1', '!', 2},        {"Digit2", '2', '@', 3},
    {"Digit3", '3', '#', 4},        {"Digit4", '4', '$', 5},        {"Digit5", '5', '%', 6},
    {"Digit6", '6', '^', 7},        {"Digit7", '7', '&', 8},        {"Digit8", '8', '*', 9},
    {"Digit9", '9', '(', 10},       {"Digit0", '0', ')', 11},       {"Minus", '-', '_', 12},
    {"Equal", '=', '+', 13},        {"KeyQ", 'q', 'Q', 16},         {"KeyW", 'w', 'W', 17},
    {"KeyE", 'e', 'E', 18},         {"KeyR", 'r', 'R', 19},         {"KeyT", 't', 'T', 20},
    {"KeyY", 'y', 'Y', 21},         {"KeyU", 'u', 'U', 22},         {"KeyI", 'i', 'I', 23},
    {"KeyO", 'o', 'O', 24},         {"KeyP", 'p', 'P', 25},         {"BracketLeft", '[', '{', 26},
    {"BracketRight", ']', '}', 27}, {"KeyA", 'a', 'A', 30},         {"KeyS", 's', 'S', 31},
    {"KeyD", 'd', 'D', 32},         {"KeyF", 'f', 'F', 33},         {"KeyG", 'g', 'G', 34},
    {"KeyH", 'h', 'H', 35},         {"KeyJ", 'j', 'J', 36},         {"KeyK", 'k', 'K', 37},
    {"KeyL", 'l', 'L', 38},         {"Semicolon", ';', ':', 39},    {"Quote", '\'', '"', 40},
    {"Backslash", '\\', '|', 43},   {"KeyZ", 'z', 'Z', 44},         {"KeyX", 'x', 'X', 45},
    {"KeyC", 'c', 'C', 46},         {"KeyV", 'v', 'V', 47},         {"KeyB", 'b', 'B', 48},
    {"KeyN", 'n', 'N', 49},         {"KeyM", 'm', 'M', 50},         {"Comma", ',', '<', 51},
    {"Period", '.', '>', 52},       {"Slash", '/', '?', 53},        {"Space", ' ', ' ', 57},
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
constexpr std::string_view ascii(int c) { return {printable + (c - ' '), 1}; }

constexpr bool letter(long c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Length of a UTF-8 sequence from its first byte; 0 for a byte that starts none.
int utf8length(unsigned char b) { return b < 0x80 ? 1 : b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0; }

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

// Terminal input, read into a key press: `k` is left with an empty key for a
// sequence that no PC key gives. Returns the bytes taken, 0 to wait for more.
int termkey(const unsigned char* b, int n, bool complete, keypress& k);

// The named key a CSI or SS3 sequence's final letter stands for, or "".
std::string_view finalkey(unsigned char f)
{
    switch (f) {
    case 'A': return "ArrowUp";
    case 'B': return "ArrowDown";
    case 'C': return "ArrowRight";
    case 'D': return "ArrowLeft";
    case 'H': return "Home";
    case 'F': return "End";
    case 'E': return "Clear";
    case 'P': return "F1";
    case 'Q': return "F2";
    case 'R': return "F3";
    case 'S': return "F4";
    }
    return {};
}

// The key of CSI number ~, or "".
std::string_view tildekey(int p)
{
    constexpr std::string_view keys[] = {
        "",    "Home", "Insert", "Delete", "End", "PageUp", "PageDown", "Home", "End", "",   "",    "F1", "F2",
        "F3", "F4",   "F5",     "",       "F6",  "F7",     "F8",       "F9",   "F10", "",   "F11", "F12",
    };
    return p >= 0 && p < static_cast<int>(std::size(keys)) ? keys[p] : std::string_view{};
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8 (and beyond).
void modifiers(keypress& k, int m)
{
    if (m < 2)
        return;
    m -= 1;
    k.shift = k.shift || (m & 1);
    k.alt = k.alt || (m & 2);
    k.ctrl = k.ctrl || (m & 4);
    k.meta = k.meta || m >= 8;
}

// A key given by its character code (CSI u, xterm's modifyOtherKeys).
std::string_view unicodekey(long c)
{
    switch (c) {
    case 8:
    case 127: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 27: return "Escape";
    }
    return c >= ' ' && c < 0x7F ? ascii(static_cast<int>(c)) : std::string_view{};
}

// ESC [ ...: parameters, intermediates and a final byte; rxvt's $ ends one too.
int csi(const unsigned char* b, int n, bool complete, keypress& k)
{
    if (n == 2) {
        if (!complete)
            return 0;
        k.key = ascii('[');
        k.alt = true;
        return 2;
    }
    if (b[2] == '[') {  // the Linux console's F1 ... F5
        if (n == 3)
            return complete ? 3 : 0;
        if (b[3] >= 'A' && b[3] <= 'E')
            k.key = tildekey(11 + b[3] - 'A');
        return 4;
    }
    int p[3] = {-1, -1, -1}, count = 0, i = 2;
    bool privatemark = b[i] >= '<' && b[i] <= '?', sub = false;
    for (; i < n && b[i] >= 0x30 && b[i] <= 0x3F; ++i) {
        unsigned char c = b[i];
        if (c == ';') {
            ++count;
            sub = false;
        } else if (c == ':') {
            sub = true;
        } else if (c >= '0' && c <= '9' && !sub && count < 3) {
            p[count] = (p[count] < 0 ? 0 : p[count]) * 10 % 100000 + (c - '0');
        }
    }
    ++count;
    for (; i < n && b[i] >= 0x20 && b[i] <= 0x2F && b[i] != '$'; ++i) {
    }
    if (i == n)
        return complete ? n : 0;
    unsigned char f = b[i];
    if ((f < 0x40 || f > 0x7E) && f != '$')
        return i;  // broken off: what came so far is taken
    if (privatemark)
        return i + 1;
    int mod = count >= 2 ? p[1] : p[0];
    if (f == '~' || f == '$' || f == '^' || f == '@') {
        if (p[0] == 27 && count == 3) {  // xterm's modifyOtherKeys
            k.key = unicodekey(p[2]);
        } else {
            k.key = tildekey(p[0]);
            k.shift = f == '$' || f == '@';
            k.ctrl = f == '^' || f == '@';
        }
        modifiers(k, count >= 2 ? p[1] : 1);
    } else if (f == 'u') {
        k.key = unicodekey(p[0]);
        modifiers(k, count >= 2 ? p[1] : 1);
    } else if (f == 'Z') {
        k.key = "Tab";
        k.shift = true;
        modifiers(k, mod);
    } else if (f >= 'a' && f <= 'd') {  // rxvt: Shift with the arrows
        k.key = finalkey(static_cast<unsigned char>(f - 0x20));
        k.shift = true;
    } else {
        k.key = finalkey(f);
        modifiers(k, mod);
    }
    return i + 1;
}

// The keypad in application mode: ESC O and a letter.
struct appkey {
    unsigned char final;
    std::string_view key, code;
};
constexpr appkey appkeys[] = {
    {'M', "Enter", "NumpadEnter"}, {'j', "*", "NumpadMultiply"}, {'k', "+", "NumpadAdd"},
    {'l', ",", "NumpadComma"},     {'m', "-", "NumpadSubtract"}, {'n', ".", "NumpadDecimal"},
    {'o', "/", "NumpadDivide"},    {'p', "0", "Numpad0"},        {'q', "1", "Numpad1"},
    {'r', "2", "Numpad2"},         {'s', "3", "Numpad3"},        {'t', "4", "Numpad4"},
    {'u', "5", "Numpad5"},         {'v', "6", "Numpad6"},        {'w', "7", "Numpad7"},
    {'x', "8", "Numpad8"},         {'y', "9", "Numpad9"},        {'X', "=", "NumpadEqual"},
};

// ESC O, an optional modifier, a letter.
int ss3(const unsigned char* b, int n, bool complete, keypress& k)
{
    int i = 2, mod = 0;
    for (; i < n && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';'); ++i)
        mod = b[i] == ';' ? 0 : mod * 10 % 1000 + (b[i] - '0');
    if (i == n) {
        if (!complete)
            return 0;
        if (n == 2) {
            k.key = ascii('O');
            k.alt = true;
        }
        return n;
    }
    unsigned char f = b[i];
    if (f < 0x40 || f > 0x7E)
        return i;
    if (f >= 'a' && f <= 'd') {  // rxvt: Ctrl with the arrows
        k.key = finalkey(static_cast<unsigned char>(f - 0x20));
        k.ctrl = true;
        return i + 1;
    }
    k.key = finalkey(f);
    for (const appkey& a : appkeys)
        if (a.final == f)
            k.key = a.key, k.code = a.code;
    modifiers(k, mod);
    return i + 1;
}

int termkey(const unsigned char* b, int n, bool complete, keypress& k)
{
    if (n <= 0)
        return 0;
    unsigned char c = b[0];
    if (c == 0x1B) {
        if (n == 1) {
            if (!complete)
                return 0;
            k.key = "Escape";
            return 1;
        }
        if (b[1] == '[')
            return csi(b, n, complete, k);
        if (b[1] == 'O')
            return ss3(b, n, complete, k);
        if (b[1] == 0x1B) {
            // Esc, or Alt with a key whose bytes start with ESC.
            if (n == 2 && !complete)
                return 0;
            if (n == 2 || (b[2] != '[' && b[2] != 'O')) {
                k.key = "Escape";
                return 1;
            }
        }
        int taken = termkey(b + 1, n - 1, complete, k);
        if (taken == 0)
            return 0;
        k.alt = true;
        return taken + 1;
    }
    if (c < 0x80) {
        switch (c) {
        case 8:
        case 0x7F: k.key = "Backspace"; break;
        case 9: k.key = "Tab"; break;
        case 13: k.key = "Enter"; break;
        default:
            k.key = ascii(c >= ' ' ? c : c == 0 ? '@' : c <= 26 ? c + 'a' - 1 : c + '@');
            k.ctrl = c < ' ';
        }
        return 1;
    }
    int len = utf8length(c), have = 1;
    while (have < len && have < n && (b[have] & 0xC0) == 0x80)
        ++have;
    if (have < len && have == n && !complete)
        return 0;
    k.key = have == len ? std::string_view(reinterpret_cast<const char*>(b), have) : ascii('?');
    return have;
}

}  // namespace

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

int termcodes(const unsigned char* bytes, int n, bool complete, std::uint8_t out[2], int* count)
{
    keypress k;
    int taken = termkey(bytes, n, complete, k);
    *count = taken > 0 && !k.key.empty() ? pccodes(k, out) : 0;
    return taken;
}

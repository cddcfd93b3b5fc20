#include "platform/native/terminal/termkeys.h"

#include <iterator>

namespace {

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
    return c >= ' ' && c < 0x7F ? asciikey(static_cast<int>(c)) : std::string_view{};
}

// ESC [ ...: parameters, intermediates and a final byte; rxvt's $ ends one too.
int csi(const unsigned char* b, int n, bool complete, keypress& k)
{
    if (n == 2) {
        if (!complete)
            return 0;
        k.key = asciikey('[');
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
            k.key = asciikey('O');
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

// Terminal input, read into a key press: `k` is left with an empty key for a
// sequence that no PC key gives. Returns the bytes taken, 0 to wait for more.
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
            k.key = asciikey(c >= ' ' ? c : c == 0 ? '@' : c <= 26 ? c + 'a' - 1 : c + '@');
            k.ctrl = c < ' ';
        }
        return 1;
    }
    int len = utf8length(c), have = 1;
    while (have < len && have < n && (b[have] & 0xC0) == 0x80)
        ++have;
    if (have < len && have == n && !complete)
        return 0;
    k.key = have == len ? std::string_view(reinterpret_cast<const char*>(b), have) : asciikey('?');
    return have;
}

}  // namespace

int termcodes(const unsigned char* bytes, int n, bool complete, std::uint8_t out[2], int* count)
{
    keypress k;
    int taken = termkey(bytes, n, complete, k);
    *count = taken > 0 && !k.key.empty() ? pccodes(k, out) : 0;
    return taken;
}

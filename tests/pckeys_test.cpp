// The one PC key table, from each source: DOM key events (as the browser
// reports keys), USB usages with the text typed (as SDL reports them) and a
// terminal's bytes. The expected codes are the enhanced PC BIOS's, as getch
// returns them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/native/terminal/termkeys.h"
#include "platform/pckeys.h"

namespace {

// A key press (mods: S Shift, C Ctrl, A Alt, M Meta) or terminal bytes, the
// codes expected and, for bytes, how many are taken (-1: all of them). A key
// by USB usage keeps the usage, Num Lock and the text typed for the message.
struct row {
    bool terminal;
    int usage = -1;
    bool numlock = false;
    keypress k;
    std::string bytes;
    std::vector<int> codes;
    int taken = -1;
    bool complete = true;
};

row dom(std::string_view key, std::string_view code, const char* mods, std::vector<int> codes)
{
    std::string_view m = mods;
    keypress k{key, code, m.find('S') != m.npos, m.find('C') != m.npos, m.find('A') != m.npos,
               m.find('M') != m.npos};
    return {false, -1, false, k, {}, std::move(codes)};
}

// A key as SDL reports it: its USB usage, Num Lock (mods N), and for a key
// whose name is what it types, that text.
row usb(int usage, const char* text, const char* mods, std::vector<int> codes)
{
    std::string_view key = usagekey(usage, std::strchr(mods, 'N'));
    row r = dom(key.empty() ? text : key, usagecode(usage), mods, std::move(codes));
    r.usage = usage;
    r.numlock = std::strchr(mods, 'N');
    return r;
}

row term(std::string bytes, std::vector<int> codes, int taken = -1, bool complete = true)
{
    return {true, -1, false, {}, std::move(bytes), std::move(codes), taken, complete};
}

const row rows[] = {
    // Function keys, alone and with Shift, Ctrl, Alt.
    dom("F1", "F1", "", {0, 59}), dom("F2", "F2", "", {0, 60}), dom("F10", "F10", "", {0, 68}),
    dom("F2", "F2", "S", {0, 85}), dom("F10", "F10", "S", {0, 93}), dom("F2", "F2", "C", {0, 95}),
    dom("F10", "F10", "C", {0, 103}), dom("F2", "F2", "A", {0, 105}), dom("F10", "F10", "A", {0, 113}),
    dom("F11", "F11", "", {0, 133}), dom("F12", "F12", "", {0, 134}), dom("F11", "F11", "S", {0, 135}),
    dom("F12", "F12", "C", {0, 138}), dom("F12", "F12", "A", {0, 140}), dom("F2", "F2", "SCA", {0, 105}),
    dom("F13", "F13", "", {}),
    // Cursor keys, alone and with Ctrl and Alt.
    dom("ArrowUp", "ArrowUp", "", {0, 72}), dom("ArrowLeft", "ArrowLeft", "", {0, 75}),
    dom("ArrowRight", "ArrowRight", "", {0, 77}), dom("ArrowDown", "ArrowDown", "", {0, 80}),
    dom("ArrowUp", "ArrowUp", "S", {0, 72}), dom("Home", "Home", "", {0, 71}), dom("End", "End", "", {0, 79}),
    dom("PageUp", "PageUp", "", {0, 73}), dom("PageDown", "PageDown", "", {0, 81}),
    dom("Insert", "Insert", "", {0, 82}), dom("Delete", "Delete", "", {0, 83}),
    dom("ArrowLeft", "ArrowLeft", "C", {0, 115}), dom("ArrowRight", "ArrowRight", "C", {0, 116}),
    dom("Home", "Home", "C", {0, 119}), dom("End", "End", "C", {0, 117}), dom("PageUp", "PageUp", "C", {0, 132}),
    dom("PageDown", "PageDown", "C", {0, 118}), dom("ArrowUp", "ArrowUp", "C", {0, 141}),
    dom("ArrowLeft", "ArrowLeft", "A", {0, 155}), dom("Delete", "Delete", "A", {0, 163}),
    // Enter, Esc, Backspace, Tab.
    dom("Enter", "Enter", "", {13}), dom("Enter", "Enter", "C", {10}), dom("Enter", "Enter", "A", {0, 28}),
    dom("Escape", "Escape", "", {27}), dom("Escape", "Escape", "A", {0, 1}), dom("Backspace", "Backspace", "", {8}),
    dom("Backspace", "Backspace", "C", {127}), dom("Tab", "Tab", "", {9}), dom("Tab", "Tab", "S", {0, 15}),
    dom("Tab", "Tab", "C", {0, 148}),
    // Alt with the main block: the key's scan code; digits, - and = their own.
    dom("x", "KeyX", "A", {0, 45}), dom("X", "KeyX", "SA", {0, 45}), dom("a", "KeyA", "A", {0, 30}),
    dom("1", "Digit1", "A", {0, 120}), dom("0", "Digit0", "A", {0, 129}), dom("-", "Minus", "A", {0, 130}),
    dom("=", "Equal", "A", {0, 131}), dom("[", "BracketLeft", "A", {0, 26}), dom(" ", "Space", "A", {32}),
    dom("\u2248", "KeyX", "A", {0, 45}),  // a Mac's Option+X types a character of its own
    dom("&", "Digit1", "A", {0, 120}),    // AZERTY: digits by where they are
    dom("z", "KeyY", "A", {0, 44}),       // QWERTZ: letters by what they type
    dom("x", "KeyX", "CA", {0, 45}),      // Alt before Ctrl
    // Ctrl with the main block.
    dom("a", "KeyA", "C", {1}), dom("z", "KeyZ", "C", {26}), dom("C", "KeyC", "SC", {3}),
    dom("\u0444", "KeyA", "C", {1}),  // a Cyrillic layout's A key
    dom("[", "BracketLeft", "C", {27}), dom("2", "Digit2", "C", {0, 3}), dom("^", "Digit6", "SC", {30}),
    dom("-", "Minus", "C", {31}), dom(" ", "Space", "C", {32}), dom("1", "Digit1", "C", {}),
    // AltGr (Ctrl and Alt together typing a character of the layout's).
    dom("@", "KeyQ", "CA", {'@'}), dom("{", "Digit7", "CA", {'{'}), dom("\u20ac", "KeyE", "CA", {'?'}),
    // The keypad: with and without Num Lock, its own keys.
    dom("7", "Numpad7", "", {'7'}), dom("Home", "Numpad7", "", {0, 71}), dom("7", "Numpad7", "C", {0, 119}),
    dom("7", "Numpad7", "A", {}), dom("Clear", "Numpad5", "", {0, 76}), dom(".", "NumpadDecimal", "", {'.'}),
    dom("Delete", "NumpadDecimal", "", {0, 83}), dom("/", "NumpadDivide", "", {'/'}),
    dom("/", "NumpadDivide", "C", {0, 149}), dom("*", "NumpadMultiply", "A", {0, 55}),
    dom("+", "NumpadAdd", "", {'+'}), dom("Enter", "NumpadEnter", "", {13}), dom("Enter", "NumpadEnter", "A", {0, 166}),
    // Characters: ASCII, code page 437 above, '?' for the rest.
    dom("a", "KeyA", "", {'a'}), dom("A", "KeyA", "S", {'A'}), dom(" ", "Space", "", {' '}), dom("~", "Backquote", "S", {'~'}),
    dom("\u00e9", "Digit2", "", {0x82}), dom("\u00df", "Minus", "", {0xE1}), dom("\u00a0", "Space", "", {0xFF}),
    dom("\u20ac", "KeyE", "", {'?'}), dom("\U0001F600", "", "", {'?'}),
    // Modifiers, locks, Meta and keys a PC has not: nothing.
    dom("Shift", "ShiftLeft", "S", {}), dom("Control", "ControlLeft", "C", {}), dom("Alt", "AltLeft", "A", {}),
    dom("Meta", "MetaLeft", "M", {}), dom("AltGraph", "AltRight", "", {}), dom("CapsLock", "CapsLock", "", {}),
    dom("NumLock", "NumLock", "", {}), dom("a", "KeyA", "M", {}), dom("F2", "F2", "M", {}),
    dom("Dead", "BracketLeft", "", {}), dom("Unidentified", "", "", {}), dom("PrintScreen", "PrintScreen", "", {}),
    dom("", "", "", {}),

    // Keys by USB usage (SDL's scancodes): named keys, the main block with the
    // text it typed, the keypad with and without Num Lock.
    usb(0x28, "", "", {13}), usb(0x29, "", "", {27}), usb(0x2A, "", "C", {127}), usb(0x2B, "", "S", {0, 15}),
    usb(0x3A, "", "", {0, 59}), usb(0x45, "", "A", {0, 140}), usb(0x52, "", "", {0, 72}),
    usb(0x50, "", "C", {0, 115}), usb(0x49, "", "", {0, 82}), usb(0x4C, "", "", {0, 83}), usb(0x4E, "", "", {0, 81}),
    usb(0x04, "a", "", {'a'}), usb(0x04, "a", "C", {1}), usb(0x1B, "x", "A", {0, 45}), usb(0x1E, "1", "A", {0, 120}),
    usb(0x27, "0", "A", {0, 129}), usb(0x2D, "-", "C", {31}), usb(0x2C, " ", "", {' '}), usb(0x1F, "@", "S", {'@'}),
    usb(0x5F, "", "N", {'7'}), usb(0x5F, "", "", {0, 71}), usb(0x5F, "", "C", {0, 119}), usb(0x5D, "", "", {0, 76}),
    usb(0x62, "", "", {0, 82}), usb(0x62, "", "N", {'0'}), usb(0x63, "", "", {0, 83}), usb(0x63, "", "N", {'.'}),
    usb(0x59, "", "N", {'1'}), usb(0x61, "", "", {0, 73}), usb(0x54, "", "", {'/'}), usb(0x54, "", "C", {0, 149}),
    usb(0x55, "", "A", {0, 55}), usb(0x57, "", "", {'+'}), usb(0x58, "", "", {13}), usb(0x58, "", "A", {0, 166}),
    usb(0xE1, "", "S", {}), usb(0xE0, "", "C", {}), usb(0xE2, "", "A", {}), usb(0xE3, "", "M", {}), usb(0x39, "", "", {}),
    usb(0x53, "", "", {}), usb(0x47, "", "", {}), usb(0x65, "", "", {}), usb(0x68, "", "", {}),

    // A terminal's single bytes.
    term("a", {'a'}), term("A", {'A'}), term("~", {'~'}), term("\x01", {1}), term("\x1a", {26}), term("\r", {13}),
    term("\n", {10}), term("\t", {9}), term("\x7f", {8}), term("\x08", {8}), term(std::string(1, '\0'), {0, 3}),
    term("\x1c", {28}), term("\x1d", {29}), term("\x1e", {30}), term("\x1f", {31}), term("ab", {'a'}, 1),
    // UTF-8: code page 437, '?'; cut short; broken.
    term("\xc3\xa9", {0x82}), term("\xe2\x82\xac", {'?'}), term("\xf0\x9f\x98\x80", {'?'}), term("\xc3\xa9x", {0x82}, 2),
    term("\xc3", {}, 0, false), term("\xe2\x82", {}, 0, false), term("\xc3", {'?'}, 1), term("\xc3" "a", {'?'}, 1),
    term("\xa9", {'?'}, 1), term("\xff", {'?'}, 1),
    // Esc alone, and Alt as ESC before a key.
    term("\x1b", {}, 0, false), term("\x1b", {27}), term("\x1bx", {0, 45}), term("\x1bX", {0, 45}), term("\x1b" "1", {0, 120}),
    term("\x1b\r", {0, 28}), term("\x1b\x7f", {0, 14}), term("\x1b\t", {0, 165}), term("\x1b\xc3\xa9", {}, 3),
    term("\x1b\x1b", {}, 0, false), term("\x1b\x1b", {27}, 1), term("\x1b\x1bx", {27}, 1), term("\x1b\x1b[A", {0, 152}),
    term("\x1b\x1b[", {}, 0, false),
    // Cursor and editing keys: CSI, SS3, rxvt's.
    term("\x1b[A", {0, 72}), term("\x1b[B", {0, 80}), term("\x1b[C", {0, 77}), term("\x1b[D", {0, 75}),
    term("\x1bOA", {0, 72}), term("\x1bOD", {0, 75}), term("\x1b[H", {0, 71}), term("\x1b[F", {0, 79}),
    term("\x1bOH", {0, 71}), term("\x1bOF", {0, 79}), term("\x1b[E", {0, 76}), term("\x1b[1~", {0, 71}),
    term("\x1b[2~", {0, 82}), term("\x1b[3~", {0, 83}), term("\x1b[4~", {0, 79}), term("\x1b[5~", {0, 73}),
    term("\x1b[6~", {0, 81}), term("\x1b[7~", {0, 71}), term("\x1b[8~", {0, 79}), term("\x1b[Ax", {0, 72}, 3),
    // Function keys: VT, xterm, the Linux console.
    term("\x1bOP", {0, 59}), term("\x1bOQ", {0, 60}), term("\x1bOR", {0, 61}), term("\x1bOS", {0, 62}),
    term("\x1b[11~", {0, 59}), term("\x1b[12~", {0, 60}), term("\x1b[13~", {0, 61}), term("\x1b[14~", {0, 62}),
    term("\x1b[15~", {0, 63}), term("\x1b[17~", {0, 64}), term("\x1b[18~", {0, 65}), term("\x1b[19~", {0, 66}),
    term("\x1b[20~", {0, 67}), term("\x1b[21~", {0, 68}), term("\x1b[23~", {0, 133}), term("\x1b[24~", {0, 134}),
    term("\x1b[[A", {0, 59}), term("\x1b[[E", {0, 63}), term("\x1b[[", {}, 0, false),
    // Modifier parameters: ;2 Shift, ;3 Alt, ;5 Ctrl, ;9 and up Meta.
    term("\x1b[1;2Q", {0, 85}), term("\x1b[1;2P", {0, 84}), term("\x1b[1;5A", {0, 141}), term("\x1b[1;5D", {0, 115}),
    term("\x1b[1;5C", {0, 116}), term("\x1b[1;5H", {0, 119}), term("\x1b[1;5F", {0, 117}), term("\x1b[5;5~", {0, 132}),
    term("\x1b[6;5~", {0, 118}), term("\x1b[1;3D", {0, 155}), term("\x1b[1;3C", {0, 157}), term("\x1b[15;2~", {0, 88}),
    term("\x1b[21;3~", {0, 113}), term("\x1b[24;5~", {0, 138}), term("\x1b[1;6A", {0, 141}), term("\x1b[1;9A", {}, 6),
    term("\x1bO2Q", {0, 85}), term("\x1bO1;5P", {0, 94}), term("\x1b[Z", {0, 15}),
    term("\x1b[a", {0, 72}), term("\x1bOd", {0, 115}), term("\x1b[5^", {0, 132}), term("\x1b[2$", {0, 82}),
    // Keys by character code (CSI u, modifyOtherKeys); the keypad in application mode.
    term("\x1b[97;5u", {1}), term("\x1b[13;3u", {0, 28}), term("\x1b[27;5;9~", {0, 148}),
    term("\x1bOM", {13}), term("\x1bOp", {'0'}), term("\x1bOj", {'*'}),
    // Sequences no PC key gives: taken whole, no codes.
    term("\x1b[200~", {}, 6), term("\x1b[<0;10;20M", {}, 11), term("\x1b[I", {}, 3), term("\x1b[99~", {}, 5),
    term("\x1b[25~", {}, 5), term("\x1b[1;5X", {}, 6), term("\x1b[?1;2c", {}, 7), term("\x1b[[Z", {}, 4),
    // Cut short: wait for more, or with nothing more to come take what is there.
    term("\x1b[", {}, 0, false), term("\x1b[1", {}, 0, false), term("\x1b[1;5", {}, 0, false), term("\x1bO", {}, 0, false),
    term("\x1bO1;", {}, 0, false), term("\x1b[1;5", {}, 5), term("\x1b[", {0, 26}), term("\x1bO", {0, 24}),
    term("", {}, 0, false), term("", {}, 0),
    // Broken off by a byte that cannot be in the sequence: what came before it.
    term("\x1b[1\x01", {}, 3), term("\x1bO\x01", {}, 2),
};

std::string show(const row& r)
{
    if (r.usage >= 0)
        return "usage " + std::to_string(r.usage) + (r.numlock ? " num lock" : "") + ", as key '" +
               std::string(r.k.key) + "' code '" + std::string(r.k.code) + "'";
    if (!r.terminal)
        return "key '" + std::string(r.k.key) + "' code '" + std::string(r.k.code) + "'" + (r.k.shift ? " shift" : "") +
               (r.k.ctrl ? " ctrl" : "") + (r.k.alt ? " alt" : "") + (r.k.meta ? " meta" : "");
    std::string s = "bytes";
    for (unsigned char c : r.bytes) {
        char b[8];
        std::snprintf(b, sizeof b, c > ' ' && c < 0x7F ? " %c" : " %02x", c);
        s += b;
    }
    return s + (r.complete ? " (complete)" : "");
}

TEST(PcKeys, EverySourceThroughTheOneTable)
{
    for (const row& r : rows) {
        std::uint8_t out[2] = {0xEE, 0xEE};
        int n = 0;
        if (r.terminal) {
            auto bytes = reinterpret_cast<const unsigned char*>(r.bytes.data());
            int size = static_cast<int>(r.bytes.size());
            int taken = termcodes(bytes, size, r.complete, out, &n);
            EXPECT_EQ(taken, r.taken < 0 ? size : r.taken) << show(r);
        } else {
            n = pccodes(r.k, out);
        }
        EXPECT_EQ(std::vector<int>(out, out + n), r.codes) << show(r);
    }
}

}  // namespace

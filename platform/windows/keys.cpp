// Windows' key reports as PC codes: the scan code (set 1, as the keyboard
// sends it) named by its USB usage, then the shared PC key table (pckeys.h),
// for the window's messages and the console's input records alike.

#include <windows.h>

#include "platform/pckeys.h"
#include "platform/windows/windows.h"

namespace {

// USB usages of the set-1 scan codes 0x00 ... 0x58, without the E0 prefix; 0
// for none.
constexpr std::uint8_t plain[0x59] = {
    0,    0x29, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2D, 0x2E, 0x2A, 0x2B,
    0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30, 0x28, 0xE0, 0x04, 0x16,
    0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33, 0x34, 0x35, 0xE1, 0x31, 0x1D, 0x1B, 0x06, 0x19,
    0x05, 0x11, 0x10, 0x36, 0x37, 0x38, 0xE5, 0x55, 0xE2, 0x2C, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
    0x3F, 0x40, 0x41, 0x42, 0x43, 0x53, 0x47, 0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59,
    0x5A, 0x5B, 0x62, 0x63, 0,    0,    0x64, 0x44, 0x45,
};

// The E0-prefixed keys: scan code and usage.
struct extkey {
    std::uint8_t scan, usage;
};
constexpr extkey extended[] = {
    {0x1C, 0x58}, {0x1D, 0xE4}, {0x35, 0x54}, {0x37, 0x46}, {0x38, 0xE6}, {0x45, 0x53}, {0x47, 0x4A},
    {0x48, 0x52}, {0x49, 0x4B}, {0x4B, 0x50}, {0x4D, 0x4F}, {0x4F, 0x4D}, {0x50, 0x51}, {0x51, 0x4E},
    {0x52, 0x49}, {0x53, 0x4C}, {0x5B, 0xE3}, {0x5C, 0xE7}, {0x5D, 0x65},
};

int usage(const winkey& k)
{
    int scan = k.scan;
    bool ext = k.extended;
    if (scan == 0) {  // a console that says only the virtual key: the key it is on
        unsigned s = MapVirtualKeyW(k.vk, MAPVK_VK_TO_VSC_EX);
        scan = static_cast<int>(s & 0xFF);
        ext = ext || (s >> 8) == 0xE0;
    }
    // Pause sends what Num Lock does, after Ctrl; Windows tells them apart by
    // the virtual key alone.
    if (k.vk == VK_PAUSE)
        return 0x48;
    if (k.vk == VK_NUMLOCK)
        return 0x53;
    if (ext) {
        for (const extkey& e : extended)
            if (e.scan == scan)
                return e.usage;
        return 0;
    }
    return scan < static_cast<int>(sizeof plain) ? plain[scan] : 0;
}

// `c` (a code point) in UTF-8 into `out`; its length.
int utf8(unsigned c, char out[4])
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

}  // namespace

int wincodes(const winkey& k, std::uint8_t out[2])
{
    int u = usage(k);
    std::string_view key = usagekey(u, k.numlock);
    char typed[4];
    if (key.empty()) {
        unsigned c = k.typed;
        if (c < 0x20 || c == 0x7F) {
            // Ctrl gave a control character: the key's own character (the
            // layout's letter; the top bit marks a dead key).
            c = MapVirtualKeyW(k.vk, MAPVK_VK_TO_CHAR);
            if (c & 0x80000000u)
                return 0;
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';
        }
        if (c < 0x20 || c == 0x7F)
            return 0;  // a dead key, or a key a PC has not
        if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;  // half of a character beyond the 16-bit range
        key = std::string_view(typed, static_cast<std::size_t>(utf8(c, typed)));
    }
    keypress p{key, usagecode(u)};
    p.shift = k.shift;
    p.ctrl = k.ctrl;
    p.alt = k.alt;
    p.meta = k.meta;
    return pccodes(p, out);
}

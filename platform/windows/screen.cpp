// The console's screen as the display of mode 13h, when no window opens or
// with -s: a screen buffer of its own, the picture in braille cells as on a
// Linux terminal (cells.cpp pools the dots and picks each cell's colour),
// written as cells through the console's own calls, the screen as it was after.
//
// Not in VT sequences: wine's console passes only some of them, and none
// reliably in a stream as long as a frame's; every Windows console host
// (conhost, Windows Terminal and SSH through the pseudo console) takes cells.

#include <windows.h>

#include <string>
#include <vector>

#include "platform/native/terminal/cells.h"
#include "platform/vga.h"
#include "platform/windows/windows.h"

namespace {

bool up;
HANDLE buffer;
int cols, rows;   // the size laid out for; 0 before the first frame
cellscreen cells;
std::vector<std::uint16_t> written;  // per cell as last written: cells.shown's form
std::vector<CHAR_INFO> line;
std::string discard;                 // cellframe's bytes, not used here

// A colour index as a console attribute on black: the first 16 are the
// console's own 16 (theirs in the same order, set to the VGA's), the rest
// the nearest of those.
WORD attribute(int index)
{
    if (index < 16)
        return static_cast<WORD>(index);
    auto part = [](std::uint32_t c, int shift) { return static_cast<int>(c >> shift & 0xFF); };
    std::uint32_t want = vga::palette[index];
    int best = 0, bestd = 1 << 30;
    for (int k = 0; k < 16; ++k) {
        int d = 0;
        for (int shift : {16, 8, 0}) {
            int e = part(want, shift) - part(vga::palette[k], shift);
            d += e * e;
        }
        if (d < bestd)
            best = k, bestd = d;
    }
    return static_cast<WORD>(best);
}

// Every cell black, laid out for the buffer's size now.
void layout()
{
    DWORD n;
    FillConsoleOutputCharacterW(buffer, L' ', static_cast<DWORD>(cols * rows), COORD{0, 0}, &n);
    FillConsoleOutputAttribute(buffer, 0, static_cast<DWORD>(cols * rows), COORD{0, 0}, &n);
    cellsetup(cells, cols, rows, 0, 0, braillecells, colours256);
    written.assign(cells.shown.size(), 0);
}

}  // namespace

bool termopen()
{
    buffer = static_cast<HANDLE>(consolescreen());
    if (!buffer)
        return false;
    up = true;
    cols = rows = 0;
    termshow(vga::memory(), damage{});
    return true;
}

void termclose()
{
    if (!up)
        return;
    up = false;
    consoletext();
}

void termshow(const std::uint8_t* memory, const damage& changed)
{
    if (!up)
        return;
    // The size is looked at every frame: not every console host tells of a
    // new one. A console says no cell size: cells are taken as twice as tall
    // as wide.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(buffer, &info)) {
        int c = info.srWindow.Right - info.srWindow.Left + 1, r = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (c != cols || r != rows) {
            cols = c, rows = r;
            layout();
        }
    }
    discard.clear();
    if (cellframe(cells, memory, changed, discard) == 0)
        return;
    // Each row of cells from its first changed cell to its last.
    const placement& p = cells.at;
    for (int y = 0; y < p.h; ++y) {
        const std::uint16_t* now = &cells.shown[std::size_t(y) * p.w];
        std::uint16_t* was = &written[std::size_t(y) * p.w];
        int lo = 0, hi = p.w;
        while (lo < hi && now[lo] == was[lo])
            ++lo;
        while (hi > lo && now[hi - 1] == was[hi - 1])
            --hi;
        if (lo == hi)
            continue;
        line.resize(std::size_t(hi - lo));
        for (int x = lo; x < hi; ++x) {
            int bits = now[x] & 0xFF;
            line[std::size_t(x - lo)].Char.UnicodeChar = bits ? static_cast<WCHAR>(0x2800 + bits) : L' ';
            line[std::size_t(x - lo)].Attributes = bits ? attribute(now[x] >> 8) : 0;
            was[x] = now[x];
        }
        SMALL_RECT at{static_cast<SHORT>(p.x + lo), static_cast<SHORT>(p.y + y), static_cast<SHORT>(p.x + hi - 1),
                      static_cast<SHORT>(p.y + y)};
        WriteConsoleOutputW(buffer, line.data(), COORD{static_cast<SHORT>(hi - lo), 1}, COORD{0, 0}, &at);
    }
}

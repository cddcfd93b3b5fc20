// The console's screen as the display of mode 13h, when no window opens or
// with -s: the alternate screen in VT sequences, the picture in braille cells
// (cells.cpp, as on a Linux terminal) in 24-bit colour, the text screen back
// after.

#include <string>

#include "platform/native/terminal/cells.h"
#include "platform/vga.h"
#include "platform/windows/windows.h"

namespace {

// Leaving graphics: end any synchronized frame, plain attributes, wrapping
// and the cursor back, the main screen back. Harmless when sent twice.
constexpr char leavebytes[] = "\033[?2026l\033[0m\033[?7h\033[?25h\033[?1049l";
constexpr char enterbytes[] = "\033[?1049h\033[?25l\033[?7l";

bool up;
int cols, rows;  // the size laid out for; 0 before the first frame
cellscreen cells;
std::string out;

}  // namespace

bool termopen()
{
    if (!consolescreen(leavebytes))
        return false;
    consolewrite(enterbytes, sizeof enterbytes - 1);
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
    // The size is looked at every frame: not every console host reports a
    // new one as an input record.
    consolecells now = consolesize();
    if (now.cols != cols || now.rows != rows) {
        cols = now.cols, rows = now.rows;
        // A console says no cell size that holds for every host: cells are
        // taken as twice as tall as wide.
        cellsetup(cells, cols, rows, 0, 0, true, true);
    }
    out.clear();
    cellframe(cells, memory, changed, out);
    consolewrite(out.data(), static_cast<long>(out.size()));
}

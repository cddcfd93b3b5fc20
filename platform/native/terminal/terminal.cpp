// The terminal's screen: the alternate screen with the picture in cells (the
// encoder is cells.cpp), written through the console, and left on every way out.

#include "platform/native/terminal/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/kd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/native/terminal/answers.h"
#include "platform/native/terminal/cells.h"
#include "platform/native/terminal/escapes.h"
#include "platform/native/console.h"
#include "platform/native/keyboard.h"
#include "platform/native/terminal/pixels.h"
#include "platform/native/terminal/probe.h"
#include "platform/native/terminal/tmux.h"
#include "platform/device.h"
#include "platform/vga.h"

namespace {

// Leaving graphics: end any synchronized frame, plain attributes, autowrap and
// cursor back, the main screen back. Harmless when sent twice. At a stop only
// these, at once: the shell may be about to print its prompt. The pictures
// stay with the alternate screen, out of sight (kitty and xterm both keep an
// alternate screen's images, sixel or kitty's, until it is entered again with
// a clear, and kitty's deletes sent from the main screen do not reach them):
// kitty's are deleted inside the first frame back, and before leaving at the end.
constexpr auto leavearray = joined(syncend, "\033[0m\033[?7h\033[?25h\033[?1049l");
constexpr const char* leavebytes = leavearray.data();
constexpr char enterbytes[] = "\033[?1049h\033[?25l\033[?7l";

// Frames are paced by the terminal's answers: a frame ends with a question it
// answers once it has taken the frame in, and while `ahead` are unanswered
// the scanouts are held back, their damage merged, so that the frame written
// next is the latest, whole. A frame asks only when pacing needs it: when what
// was written since the latest answer's mark is more than the line has shown
// it carries in `reach` (two retraces), or than `most`; so that on a terminal
// that keeps up an answer is seldom on its way (a stop, an exit or a crash
// finds none to leave for the shell), while a slow line is asked every frame.
// A terminal silent for `silence` with questions outstanding (longer than a
// whole repaint takes over a thin line) has stopped answering: frames go out
// unpaced from then on, and the end says so. A frame larger than `small` is
// the only one let on its way: behind a thin line it alone keeps the line
// busy, and two would keep the picture behind.
constexpr int ahead = 2;
constexpr std::size_t small = 16 * 1024;
constexpr std::int64_t silence = 3'000'000'000;
constexpr double reach = 2.0 * vga::ticknum / vga::tickden / 1e9;  // seconds
constexpr double most = 256 * 1024;

bool opened;        // the graphics screen is meant to be up (termopen to termclose)
bool switched;      // and the terminal shows it: switched to since the last start or stop
bool layoutdue;     // lay out anew before the next frame
cellscreen cells;
std::string out;
std::string wrapped;  // out as it goes through tmux
bool paced;         // frames wait for the terminal's answers
bool unpaced;       // it stopped answering: said at the end
damage held;        // the damage of the scanouts held back
std::size_t lastbytes;  // the frame written last

// What the terminal answered when asked at open, and its picture when it
// shows pixels; kitty's images are deleted on the way out too.
termcaps caps;
pixscreen pix;

// Kitty's way out: the deletes of the images sent so far (not of every id
// this device may use: on a thin line those alone take a second), made anew
// in the other buffer once more were sent, so that the one registered with
// the console stays whole meanwhile.
std::string kittyleave[2];
int kittyleft = -1;  // the buffer made last, -1 before any
int kittyleftsent;   // the images it deletes

// The bytes that leave the screen at the end: kitty's images deleted first,
// sixel's mode of the cursor put back.
const char* leaving()
{
    static const std::string sixelleaves = std::string(sixelleave) + leavebytes;
    if (caps.kind == pixsixel)
        return sixelleaves.c_str();
    if (caps.kind != pixkitty)
        return leavebytes;
    if (kittyleft < 0 || kittyleftsent != pix.kitty.sentcount) {
        std::string deletes;
        kittypurge(pix.kitty, false, deletes);
        deletes += leavebytes;
        std::string& next = kittyleave[kittyleft = kittyleft < 0 ? 0 : 1 - kittyleft];
        next.clear();
        if (caps.tmux)
            tmuxwrap(deletes, next, 0, 0);
        else
            next = deletes;
        kittyleftsent = pix.kitty.sentcount;
    }
    return kittyleave[kittyleft].c_str();
}

// The Linux console's font has a glyph for every braille pattern: a font loaded
// for braille. Its default fonts have none, nor does a console that is not the
// kernel's (the question fails), where TERM says linux.
bool fontbraille()
{
#ifndef __linux__
    return false;
#else
    std::vector<unipair> pairs(1 << 15);
    unimapdesc map{static_cast<unsigned short>(pairs.size()), pairs.data()};
    if (ioctl(STDOUT_FILENO, GIO_UNIMAP, &map) != 0)
        return false;
    std::vector<bool> has(256);
    for (int i = 0; i < map.entry_ct; ++i)
        if (unsigned u = pairs[i].unicode; u >= 0x2800 && u <= 0x28ff)
            has[u - 0x2800] = true;
    return std::find(has.begin(), has.end(), false) == has.end();
#endif
}

// Lays the picture out for the terminal's size now; the next frame repaints.
void layout()
{
    winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        ws = {24, 80, 0, 0};
    int cw = ws.ws_xpixel / ws.ws_col, ch = ws.ws_ypixel / ws.ws_row;
    if (caps.kind != pixnone) {
        if (cw <= 0 || ch <= 0)
            cw = caps.cellw, ch = caps.cellh;  // as the terminal answered
        pixsetup(pix, caps.kind, ws.ws_col, ws.ws_row, cw, ch, caps.synced);
        pix.sixel.holes = caps.holes;
        return;
    }
    auto has = [](const char* var, const char* word) {
        const char* v = std::getenv(var);
        return v && strcasestr(v, word);
    };
    const char* locale = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(var); v && *v) {
            locale = var;
            break;
        }
    bool utf8 = locale && (has(locale, "utf-8") || has(locale, "utf8"));
    const char* term = std::getenv("TERM");
    bool linuxconsole = term && std::strncmp(term, "linux", 5) == 0;
    cellglyphs glyphs = !utf8 ? asciicells : linuxconsole && !fontbraille() ? blockcells : braillecells;
    // tmux passes 24-bit colour on where it knows the terminal outside takes
    // it, and reduces it as the 256-colour cube would elsewhere.
    cellcolours colours = linuxconsole ? colours16
                          : std::getenv("TMUX") || has("COLORTERM", "truecolor") || has("COLORTERM", "24bit")
                              ? colours24
                              : colours256;
    cellsetup(cells, ws.ws_col, ws.ws_row, cw, ch, glyphs, colours);
}

// The terminal, in a TERM and its terminfo entry where there is one, cannot move
// the cursor. Terminals without an entry here are taken to speak ANSI.
bool cannotmove(const char* term)
{
    if (!term || !*term || !std::strcmp(term, "dumb") || !std::strcmp(term, "unknown"))
        return true;
    if (std::strchr(term, '/'))
        return false;
    std::string dirs[8];
    int nd = 0;
    if (const char* t = std::getenv("TERMINFO"))
        dirs[nd++] = t;
    if (const char* h = std::getenv("HOME"))
        dirs[nd++] = std::string(h) + "/.terminfo";
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"})
        dirs[nd++] = d;
    for (int i = 0; i < nd; ++i) {
        char sub[3];
        std::snprintf(sub, sizeof sub, "%x", static_cast<unsigned char>(term[0]));
        for (const std::string& path : {dirs[i] + "/" + term[0] + "/" + term, dirs[i] + "/" + sub + "/" + term}) {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            if (!f)
                continue;
            unsigned char buf[4096];
            std::size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            auto word = [&](std::size_t at) { return at + 1 < n ? buf[at] | buf[at + 1] << 8 : -1; };
            int magic = word(0), names = word(2), bools = word(4), nums = word(6), strs = word(8);
            if ((magic != 0432 && magic != 01036) || names < 0 || bools < 0 || nums < 0 || strs < 0)
                return false;
            std::size_t at = 12 + names + bools;
            at += at & 1;
            at += nums * (magic == 01036 ? 4 : 2);
            const int cup = 10;  // cursor_address among the strings
            int offset = strs > cup ? word(at + 2 * cup) : -1;
            return offset < 0 || offset >= 0x8000;
        }
    }
    return false;
}

}  // namespace

bool termopen()
{
    consoleprepare();
    if (!isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "wobbleweave: no window can be opened and standard output is not a terminal\n");
        return false;
    }
    const char* term = std::getenv("TERM");
    if (cannotmove(term)) {
        std::fprintf(stderr, "wobbleweave: no window can be opened and this terminal (TERM=%s) cannot move the cursor\n",
                     term ? term : "");
        return false;
    }
    opened = true;
    switched = false;
    layoutdue = true;
    // Asked on the graphics screen, so that a terminal that shows the question
    // shows it there.
    consolescreen(leavebytes, nullptr);
    caps = probe(enterbytes);
    switched = caps.asked;
    paced = caps.heard;
    unpaced = false;
    lastbytes = 0;
    vga::cleardamage(held);
    consolescreen(switched ? leaving() : nullptr, leavebytes);
    termshow(vga::memory(), damage{});
    return true;
}

void termclose()
{
    if (!opened)
        return;
    opened = false;
    switched = false;
    consoleleave();
    if (unpaced)
        std::fprintf(stderr, "wobbleweave: the terminal stopped answering; frames went out unpaced from then on\n");
}

void termrepaint(bool relayout)
{
    switched = false;
    layoutdue = layoutdue || relayout;
}

void termshow(const std::uint8_t* memory, const damage& changed)
{
    if (!opened)
        return;
    vga::merge(held, changed);
    if (!consolelookagain()) {
        switched = false;  // whatever is on the screen now is the shell's
        return;
    }
    std::int64_t since = 0;
    // Until the first answer comes the frames go out unpaced: a terminal
    // that never answers (a bare pty) shows the animation all the same.
    int waiting = paced && keyboardanswers().attributes > 0 ? keyboardunanswered(&since) : 0;
    if (waiting >= ahead || (waiting > 0 && lastbytes > small)) {
        if (devnow() - since < silence)
            return;
        paced = false;
        unpaced = true;
    }
    out.clear();
    bool entered = !switched, whole = entered || layoutdue;
    if (!switched) {
        out += enterbytes;
        consolescreen(leaving(), leavebytes);
        switched = true;
        cellrepaint(cells);
    }
    if (caps.tmux && whole) {  // the images only once tmux has redrawn the pane
        tmuxsettle(out, caps);
        out.clear();
    }
    if (layoutdue) {
        layoutdue = false;
        layout();
    }
    if (entered)
        pixpurge(pix);  // kitty's left on this screen at a stop go with the frame, whole
    double rate = 0;
    std::int64_t taken = paced ? keyboardtaken(&rate) : 0;
    if (caps.kind != pixnone) {
        if (paced)
            pixline(pix, rate);  // kitty's frames no larger than the line passes in time
        pixframe(pix, memory, held, out);
    } else {
        cellframe(cells, memory, held, out);
    }
    vga::cleardamage(held);
    bool ask = paced && static_cast<double>(consolewritten() + static_cast<std::int64_t>(out.size()) - taken) >
                            std::min(rate * reach, most);
    if (ask)
        out += pixpace;
    if (caps.tmux) {
        wrapped.clear();
        tmuxwrap(out, wrapped, caps.left, caps.top);
        out.swap(wrapped);
    }
    lastbytes = out.size();
    if (caps.kind == pixkitty && kittyleftsent != pix.kitty.sentcount)
        consolescreen(leaving(), leavebytes);  // before the images reach the terminal
    if (!consolewrite(out.data(), static_cast<long>(out.size())))
        termrepaint(false);
    else if (ask)
        keyboardasked();
}

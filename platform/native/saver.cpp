// The screensaver: the trail drawn into a window it is given, as xscreensaver
// runs its programs. The same figure, VGA and picture as the window device
// (the X part, window/x11.h), with no banner, keyboard or terminal: it runs
// until a signal (SIGTERM from the daemon, SIGINT, SIGHUP; one ignored by
// whoever started it stays ignored) or the window's end, and exits 0.

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "figure/trail.h"
#include "platform/device.h"
#include "platform/native/clock.h"
#include "platform/native/signals.h"
#include "platform/native/window/paint.h"
#include "platform/native/window/x11.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

constexpr char usage[] =
    "usage: wobbleweave --root | --window-id ID\n"
    "The wobbleweave trail as an xscreensaver program: drawn into the root window, the\n"
    "window ID, or the window XSCREENSAVER_WINDOW names (which comes first).\n";

unsigned long target;          // the window to draw into; 0 for the root window
volatile sig_atomic_t signalled;
bool over;                     // told to end: a signal, or the window gone
bool redraw;                   // everything drawn and sent at the next scanout
sigset_t waking;               // the mask while waiting: the ending signals let in

void ending(int) { signalled = 1; }

// A window id as X programs write it (0x1a00003, or decimal); 0 for none.
unsigned long windowid(const char* s)
{
    char* end = nullptr;
    errno = 0;
    unsigned long id = std::strtoul(s, &end, 0);
    return errno || end == s || *end ? 0 : id;
}

// The window named on the command line or by XSCREENSAVER_WINDOW; false, with
// the usage on standard error, when none is or an argument is not known.
bool pick(int argc, char** argv)
{
    bool root = false;
    unsigned long id = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '-' && a[1] == '-')
            ++a;
        if (std::strcmp(a, "-root") == 0) {
            root = true;
        } else if (std::strcmp(a, "-window-id") == 0) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "wobbleweave: %s needs a window id\n%s", argv[i], usage);
                return false;
            }
            if (!(id = windowid(argv[++i]))) {
                std::fprintf(stderr, "wobbleweave: not a window id: %s\n", argv[i]);
                return false;
            }
        } else {
            std::fprintf(stderr, "wobbleweave: unknown argument %s\n%s", argv[i], usage);
            return false;
        }
    }
    if (const char* named = std::getenv("XSCREENSAVER_WINDOW"); named && *named) {
        if (!(id = windowid(named))) {
            std::fprintf(stderr, "wobbleweave: XSCREENSAVER_WINDOW is no window id: %s\n", named);
            return false;
        }
    }
    if (!id && !root) {
        std::fputs(usage, stderr);
        return false;
    }
    target = id;
    return true;
}

// Takes what the server has sent (on the window's connection when `heard`):
// a new size laid out, an exposure to redraw, the window's end. True when the
// image may be drawn into.
bool look(bool heard)
{
    bool ready = xready(heard);
    int w, h, news = xnews(w, h);
    if (news & xresized) {
        if (!xlayout(w, h))
            over = true;
        redraw = true;
    }
    if (news & xexposed)
        redraw = true;
    if (xclosed() || signalled)
        over = true;
    return ready && !over;
}

}  // namespace

void devwait(std::int64_t deadline)
{
    timespec ts = timeleft(deadline);
    pollfd p{xfd(), POLLIN, 0};
    look(ppoll(&p, 1, &ts, &waking) > 0 && p.revents);
}

bool devkey() { return false; }

void devopen()
{
    if (!xopen()) {
        std::fprintf(stderr, "wobbleweave: cannot open the display\n");
        std::exit(1);
    }
    if (xattach(target, nullptr, true) != xdrawn) {
        xclose();
        std::exit(1);
    }
    redraw = true;
}

void devclose()
{
    if (xclose())
        xdetach();
}

void devshow(const std::uint8_t* memory, const damage& changed)
{
    paintpending(changed);
    if (!look(false))
        return;
    bool all = redraw;
    redraw = false;
    xsend(paint(memory, all), all);
}

// The flow of the demo without its banner and key: the trail until told to end.
int main(int argc, char** argv)
{
    if (!pick(argc, argv))
        return 1;
    // The ending signals are let in only while waiting, so that one cannot
    // come between a look at `signalled` and the sleep.
    sigset_t ends;
    sigemptyset(&ends);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&ends, s);
        catchsignal(s, ending, 0);
    }
    sigprocmask(SIG_BLOCK, &ends, &waking);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigdelset(&waking, s);
    setmode(0x13);
    trail t;
    trailinit(t);
    while (!over)
        trailstep(t);
    setmode(0x03);
    return 0;
}

// The native device: a window when a display is reachable, else the terminal's
// screen; the console (the terminal the program was started from) is the
// keyboard either way. All waiting happens in one ppoll here.

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/native/console.h"
#include "platform/native/keyboard.h"
#include "platform/native/native.h"
#include "platform/device.h"
#include "platform/native/clock.h"
#include "platform/native/terminal/terminal.h"
#include "platform/vga.h"
#include "platform/native/window/window.h"

namespace {

// What shows the graphics screen now.
enum { text, terminal, window } output = text;
bool windowed = true;  // a window may be the screen
// When the latest wait ended, and how long its look at the input stands for one.
std::int64_t waited = -(1LL << 62);
constexpr std::int64_t fresh = 1'000'000;

// Acts on what the signals asked: a fatal one ends the program with everything
// restored; a lost terminal ends it with status 1.
void actonsignals()
{
    if (int sig = consolefatal()) {
        devclose();
        keyboarddie(sig);
    }
    int events = keyboardsignals();
    if (output == terminal && events)
        termrepaint(events & relayout);
    if (consolegone()) {
        devclose();
        std::exit(1);
    }
}

// One wait on the signal pipe, the keyboard (`keys`, or -1) and the window's
// connection, until `deadline` or forever (-1); signals are acted on at once.
// Returns whether the keyboard is ready.
bool waitfor(std::int64_t deadline, int keys)
{
    int display = output == window ? winfd() : -1;
    pollfd p[3] = {{consolewakefd(), POLLIN, 0}, {keys, POLLIN, 0}, {display, POLLIN, 0}};
    timespec ts {}, *timeout = nullptr;
    if (output == window && display < 0) {
        // A display without a descriptor is looked at often.
        std::int64_t soon = devnow() + 5'000'000;
        deadline = deadline >= 0 ? std::min(deadline, soon) : soon;
    }
    if (deadline >= 0) {
        ts = timeleft(deadline);
        timeout = &ts;
    }
    int ready = ppoll(p, 3, timeout, nullptr);
    if (ready < 0 || p[0].revents)
        actonsignals();
    if (output == window)
        wincollect(ready > 0 && p[2].revents);
    return ready > 0 && keys >= 0 && p[1].revents;
}

}  // namespace

void devwait(std::int64_t deadline)
{
    // A look (kbhit's: a deadline passed) just after a wait is answered by
    // that wait: what came since is collected at the next, within a retrace,
    // and a frame costs one wait, no second system call.
    if (std::int64_t now = devnow(); deadline <= now && now - waited < fresh)
        return;
    keyboardread(waitfor(deadline, keyboardfd(vga::keywaiting())), false);
    waited = devnow();
    if (consolegone())
        actonsignals();
}

bool devkey()
{
    consoleraw();
    // Keys the console read already come first, without a wait.
    for (bool wait = false;; wait = true) {
        int keys = keyboardfd(false);
        if (keys < 0 && output != window && consolelookagain())
            return false;  // input at its end: no keystroke can come
        bool more = keyboardread(wait && waitfor(-1, keys), true);
        if (consolegone())
            actonsignals();
        if (vga::keywaiting())
            return true;
        if (!more && output != window)
            return false;
    }
}

void devtakekey()
{
    consoleraw();
    keyboardread(true, true);
    if (consolegone())
        actonsignals();
}

void devopen()
{
    consoleraw();
    if (windowed && winopen())
        output = window;
    else if (termopen())
        output = terminal;
    else
        std::exit(1);
}

void devterminal() { windowed = false; }

void devclose()
{
    switch (output) {
    case window: winclose(); break;
    case terminal: termclose(); break;
    case text: break;
    }
    output = text;
}

void devshow(const std::uint8_t* memory, const damage& changed)
{
    switch (output) {
    case window: winshow(memory, changed); break;
    case terminal: termshow(memory, changed); break;
    case text: break;
    }
    if (consolegone())
        actonsignals();
}

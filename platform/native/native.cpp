// The native device: a window when a display is reachable, else the terminal's
// screen; the console (the terminal the program was started from) is the
// keyboard either way. All waiting happens in one ppoll here.

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/native/console.h"
#include "platform/native/native.h"
#include "platform/device.h"
#include "platform/native/terminal/terminal.h"
#include "platform/vga.h"
#include "platform/native/window.h"

namespace {

enum { text, terminal, window } screen = text;
bool windowed = true;  // a window may be the screen

// Acts on what the signals asked: a fatal one ends the program with everything
// restored; a lost terminal ends it with status 1.
void service()
{
    if (int sig = consolefatal()) {
        devclose();
        consoledie(sig);
    }
    int events = consoleevents();
    if (screen == terminal && events)
        termrepaint(events & relayout);
    if (consolegone()) {
        devclose();
        std::exit(1);
    }
}

// One sleep on the signal pipe, the keyboard (`keys`, or -1) and the window's
// connection, until `deadline` or forever (-1); signals are acted on at once.
// Returns whether the keyboard is ready.
bool sleep(std::int64_t deadline, int keys)
{
    int display = screen == window ? winfd() : -1;
    pollfd p[3] = {{consolewakefd(), POLLIN, 0}, {keys, POLLIN, 0}, {display, POLLIN, 0}};
    timespec ts {}, *timeout = nullptr;
    if (deadline >= 0 || (screen == window && display < 0)) {
        std::int64_t left = deadline >= 0 ? deadline - devnow() : INT64_MAX;
        if (screen == window && display < 0 && left > 5'000'000)
            left = 5'000'000;  // a display without a descriptor is looked at often
        if (left > 0)
            ts = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        timeout = &ts;
    }
    int ready = ppoll(p, 3, timeout, nullptr);
    if (ready < 0 || p[0].revents)
        service();
    if (screen == window)
        wincollect();
    return ready > 0 && keys >= 0 && p[1].revents;
}

}  // namespace

std::int64_t devnow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

void devwait(std::int64_t deadline)
{
    // Keys the console holds (taken with a terminal's answers) count as waiting.
    if (sleep(deadline, consolekeyfd(vga::keywaiting())) || consoleheld())
        consolepeek();
    if (consolegone())
        service();
}

bool devkey()
{
    consoleraw();
    for (;;) {
        int keys = consolekeyfd(false);
        if (keys < 0 && screen != window && consoleforeground())
            return false;  // input at its end: no keystroke can come
        bool more = true;
        if (consoleheld() || sleep(-1, keys))
            more = consoleread();
        if (consolegone())
            service();
        if (vga::keywaiting())
            return true;
        if (!more && screen != window)
            return false;
    }
}

void devopen()
{
    consoleraw();
    if (windowed && winopen())
        screen = window;
    else if (termopen())
        screen = terminal;
    else
        std::exit(1);
}

void devterminal() { windowed = false; }

void devclose()
{
    switch (screen) {
    case window: winclose(); break;
    case terminal: termclose(); break;
    case text: break;
    }
    screen = text;
}

void devshow(const std::uint8_t* memory, const damage& changed)
{
    switch (screen) {
    case window: winshow(memory, changed); break;
    case terminal: termshow(memory, changed); break;
    case text: break;
    }
    if (consolegone())
        service();
}

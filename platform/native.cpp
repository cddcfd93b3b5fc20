// The native device: a window when a display is reachable, else the terminal.
// The terminal is the keyboard in text mode either way.

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/device.h"
#include "platform/terminal.h"
#include "platform/window.h"

namespace {
enum { text, terminal, window } screen = text;
}

std::int64_t devnow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

bool devpump(std::int64_t deadline)
{
    bool more = screen == window ? winpump(deadline) : termpump(deadline);
    if (int sig = termsignal()) {
        devclose();
        termdie(sig);
    }
    return more;
}

void devopen()
{
    if (winopen())
        screen = window;
    else if (termopen())
        screen = terminal;
    else
        std::exit(1);
}

void devclose()
{
    switch (screen) {
    case window: winclose(); break;
    case terminal: termclose(); break;
    case text: break;
    }
    screen = text;
}

void devshow(const std::uint8_t* memory)
{
    switch (screen) {
    case window: winshow(memory); break;
    case terminal: termshow(memory); break;
    case text: break;
    }
}

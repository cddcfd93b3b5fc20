// The Windows device: a full-screen window where a desktop is reachable, else
// the console's screen; the console the program was started from is the
// keyboard either way. All waiting happens in one wait here, on a
// high-resolution waitable timer for the retrace deadlines.

#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>

#include "platform/device.h"
#include "platform/native/native.h"
#include "platform/vga.h"
#include "platform/windows/windows.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x2
#endif

namespace {

// What shows the graphics screen now.
enum { text, terminal, window } output = text;
bool windowed = true;  // a window may be the screen

// The deadlines' timer: high-resolution where Windows has one (10, version
// 1803 on); elsewhere an ordinary one, with the system's timer at 1 ms.
HANDLE timer()
{
    static HANDLE t = [] {
        HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!h) {
            timeBeginPeriod(1);
            h = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
        return h;
    }();
    return t;
}

// Acts on Ctrl+C, Ctrl+Break or the console closed: everything restored, the end.
void heed()
{
    if (int event = consolefatal(); event >= 0) {
        devclose();
        consoledie(event);
    }
}

// One wait on the console's handler, the keyboard (`keys`, or null) and the
// window's messages, until `deadline` or forever (-1).
void waitfor(std::int64_t deadline, HANDLE keys)
{
    HANDLE h[3];
    DWORD n = 0, timeout = INFINITE;
    h[n++] = consolewake();
    if (keys)
        h[n++] = keys;
    if (deadline >= 0) {
        std::int64_t left = deadline - devnow();
        LARGE_INTEGER due;
        due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns
        if (left <= 0)
            timeout = 0;
        else if (SetWaitableTimer(timer(), &due, 0, nullptr, nullptr, FALSE))
            h[n++] = timer();
        else
            timeout = static_cast<DWORD>((left + 999'999) / 1'000'000);
    }
    if (output == window)
        MsgWaitForMultipleObjectsEx(n, h, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    else
        WaitForMultipleObjects(n, h, FALSE, timeout);
    heed();
    if (output == window)
        wincollect();
}

}  // namespace

std::int64_t devnow()
{
    static const std::int64_t hz = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart / hz * 1'000'000'000 + c.QuadPart % hz * 1'000'000'000 / hz;
}

void devwait(std::int64_t deadline)
{
    waitfor(deadline, static_cast<HANDLE>(consolekeys(vga::keywaiting())));
    consoleread(false);
}

bool devkey()
{
    consoleraw();
    for (;;) {
        bool more = consoleread(true);
        if (vga::keyqueued() > 0)
            return true;
        if (!more && output != window)
            return false;  // input at its end: no keystroke can come
        waitfor(-1, static_cast<HANDLE>(consolekeys(false)));
    }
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

void devtakekey()
{
    consoleraw();
    consoleread(true);
}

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
}

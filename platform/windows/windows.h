// The Windows device's parts, private to platform/windows/: the console it was
// started from (keyboard, and the thing to leave as found), the console's
// screen as the display, the desktop window as the display, and the keys.
#pragma once

#include <cstdint>

#include "platform/device.h"

// --- The console (console.cpp) ---

// Sets up once: the handler for Ctrl+C, Ctrl+Break and the console closed
// (it only notes the event and wakes the wait), and the restore at exit.
void consoleprepare();

// From the first key wait to exit: the console's input key by key (no echo,
// no line editing; Ctrl+C and Ctrl+Break still end the program).
void consoleraw();

// What to wait on: the handler's event (always), and the keyboard's (the
// console's input, or the thread that reads piped input), or null when there
// is nothing to listen for (input at its end, or a keystroke already seen
// waiting and `seen` is true).
void* consolewake();
void* consolekeys(bool seen);

// Takes in the keyboard's input: with `read`, the PC codes of one keystroke go
// to the key queue, else a keystroke waiting is reported seen (vga::keyseen)
// and left where it is, for whoever reads the console next. Other input (key
// releases, focus, the mouse) is taken out. False when no keystroke can come
// any more.
bool consoleread(bool read);

// Ctrl+C, Ctrl+Break or the console closed: the event waiting to be acted on
// (CTRL_C_EVENT ...), or -1.
int consolefatal();

// Restores everything and ends the process as Windows ends one on `event`.
[[noreturn]] void consoledie(int event);

// The console's own screen for the picture: a screen buffer of ours made
// the active one, the size of the console's window, its cursor hidden, its
// 16 colours the VGA's first 16. Null, with the reason on standard error,
// when standard output is not a console.
void* consolescreen();

// The screen buffer the console showed before, active again; ours closed.
// Harmless when none is up.
void consoletext();

// Everything as found: the screen, the input's mode. Harmless twice.
void consolerestore();

// --- The console's screen (screen.cpp): braille cells ---

// Mode 13h on the console's own screen, in braille cells as on a Linux
// terminal: false, with the reason, where there is no console. A new size is
// laid out anew at the next scanout.
bool termopen();
void termclose();
void termshow(const std::uint8_t* memory, const damage& changed);

// --- The desktop window (window.cpp) ---

// Mode 13h in a full-screen window on the monitor the program starts on:
// false when no desktop is reachable (a service's, an SSH session's).
bool winopen();
void winclose();
void winshow(const std::uint8_t* memory, const damage& changed);
// Takes the window's messages: key presses into the key queue, closing the
// window as Esc, a new size or a repaint drawn at the next scanout.
void wincollect();

// --- Keys (keys.cpp) ---

// A key pressed as Windows reports it, in a window's messages and a console's
// input records alike: its set-1 scan code (`extended`: one with the E0
// prefix), its virtual key, the UTF-16 character it typed (0 for none; with
// Ctrl a control character), and the keys held with it.
struct winkey {
    int scan;
    bool extended;
    unsigned vk;
    wchar_t typed;
    bool shift, ctrl, alt, meta, numlock;
};

// Its PC codes (see pccodes): 0 for modifiers and locks alone, dead keys and
// keys a PC has not.
int wincodes(const winkey& k, std::uint8_t out[2]);

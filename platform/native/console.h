// The terminal the program was started from, as the keyboard (standard input)
// and as the thing to leave exactly as found: its modes, the signals that stop,
// continue, resize or end the program, and every way out. The terminal's screen
// as a display is another module (terminal.h); the window uses this one too.
#pragma once

#include <cstdint>

// Sets up once: signal handlers (they only note the signal and wake the wait
// through consolewakefd), and the restore at exit. Every other call does this.
void consoleprepare();

// From the first key wait to exit: the keyboard key by key (no echo, no line
// editing, no flow control; Ctrl+C and Ctrl+Z still signal). When keys come from
// elsewhere but standard output is a terminal, its echo and line editing are off
// too, so that typing does not disturb the picture. Nothing while in the background.
void consoleraw();

// The descriptors to wait on: the signal pipe (always), and the keyboard, or -1
// when there is nothing to listen for (input at its end, in the background, or
// a keystroke already seen waiting and `seen` is true).
int consolewakefd();
int consolekeyfd(bool seen);

// After the keyboard was readable: a keystroke waiting is reported seen
// (vga::keyseen) and left unread; input at its end is noted.
void consolepeek();

// Reads the bytes of one keystroke and queues its PC codes (getch). False when
// no keystroke can come any more.
bool consoleread();

// What signals asked of the display since the last call (after the wait woke):
// `repaint` (the screen's contents are lost: continued, or back in the
// foreground), `relayout` (a new size). A stop (Ctrl+Z) is carried out in here:
// the terminal as found while stopped. The display's own way back to the text
// screen is written by consolescreen's bytes.
enum { repaint = 1, relayout = 2 };
int consoleevents();

// A fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) waiting to be acted on, or 0.
int consolefatal();

// The terminal is gone (hang-up, or EIO reading or writing it): the program
// ends with status 1 as when its window closes.
bool consolegone();

// The bytes that take the terminal's screen back to text (leaving the alternate
// screen), written on every way out and while stopped; null when no screen is up.
// They must stay valid while set.
void consolescreen(const char* leave);

// Writes the screen's leaving bytes (bounded, as in consolerestore) and
// forgets them: the text screen is back.
void consoleleave();

// True while the program may touch the terminal: it is in the terminal's
// foreground process group (or there is no terminal).
bool consoleforeground();

// Writes to the terminal's screen (standard output), all of it. False when the
// write was cut short (a stop or fatal signal, the terminal gone): the screen then
// holds part of it and must be repainted.
bool consolewrite(const char* p, long n);

// Everything as found: the screen's leaving bytes (bounded: a reader that does
// not read costs at most a moment), then the modes. What waits in the input
// (an unfinished keystroke, held keys, type-ahead) is put back for the next
// reader without end-of-file characters, where bytes can be pushed back
// (TIOCSTI); elsewhere it is left as it is. Harmless twice.
void consolerestore();

// Reads what the keyboard gives until `deadline` (devnow's clock) into `buf`
// (at most `cap` bytes): the count, 0 when the deadline passed, -1 when there
// is no keyboard to read or a signal asks to stop or end.
int consoleanswer(char* buf, int cap, std::int64_t deadline);

// Keys read from the keyboard while waiting for a terminal's answers: they
// come first to consoleread, are reported seen (vga::keyseen) until read, and
// at exit or stop go back in front of the rest of the input where bytes can
// be pushed back (as consolerestore says); where they cannot, they are lost.
void consolehold(const char* p, int n);
bool consoleheld();

// Restores and ends the process by signal `sig`.
[[noreturn]] void consoledie(int sig);

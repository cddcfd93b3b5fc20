// The terminal the program was started from, as the thing to leave exactly as
// found: its modes, the signals that stop, continue, resize or end the program,
// the screen's way back and bounded writes. Its input as keys and answers is
// the keyboard reader's (keyboard.h), which sits above this and uses its lower
// part; the terminal's screen as a display is terminal.h; the window uses the
// console too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Sets up once: signal handlers (they only note the signal and wake the wait
// through consolewakefd; one ignored by whoever started us stays ignored), and
// the screen and modes as found at exit. Every other call does this.
void consoleprepare();

// From the first key wait to exit: the keyboard key by key (no echo, no line
// editing, no flow control; Ctrl+C and Ctrl+Z still signal). When keys come from
// elsewhere but standard output is a terminal, its echo and line editing are off
// too, so that typing does not disturb the picture. Nothing while in the background.
void consoleraw();

// The signal pipe's descriptor, to wait on.
int consolewakefd();

// What the signals asked since the last call (after the wait woke), a stop
// aside (the keyboard carries it out, keyboardsignals): `repaint` (the screen's
// contents are lost: continued, or back in the foreground), `relayout` (a new
// size). Back in front after a stop the keyboard is raw again.
enum { repaint = 1, relayout = 2 };
int consoleevents();

// A fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) waiting to be acted on, or 0.
int consolefatal();

// The terminal is gone (hang-up, or EIO reading or writing it): the program
// ends with status 1 as when its window closes.
bool consolegone();

// The bytes that take the terminal's screen back to text (leaving the alternate
// screen), written on every way out, and at a stop `stop` instead (null: the
// same), the short way back that must come before a shell's prompt; null when
// no screen is up. They must stay valid while set.
void consolescreen(const char* leave, const char* stop);

// Writes the screen's leaving bytes (bounded: a reader that does not read
// costs at most a moment) and forgets them: the text screen is back.
void consoleleave();

// Our process group holds the terminal's foreground (or there is no terminal),
// as last looked: only then is the terminal touched.
bool consoleinfront();

// Looks again whether we hold the foreground: brought back (by a shell's fg,
// which need not send SIGCONT to a running job) the keyboard is raw again.
// Returns consoleinfront().
bool consolelookagain();

// Writes to the terminal's screen (standard output), all of it. False when the
// write was cut short (a stop or fatal signal, the terminal gone): the screen then
// holds part of it and must be repainted.
bool consolewrite(const char* p, long n);

// The bytes consolewrite has written since the start.
std::int64_t consolewritten();

// The screen's leaving bytes and the modes as found, the input mended as
// consolehandback says with nothing in front. Harmless twice; registered at exit.
void consolerestore();

// ---- For the keyboard reader (keyboard.cpp) ----

// The most bytes of input consolehandback can put back: a Linux terminal's
// input buffer holds 4095 and drops what is pushed beyond.
constexpr std::size_t consoleroom = 4095;

// Standard input when it is a terminal (our keyboard), else -1.
int consoletty();

// The kernel's word now on whether our process group is in the terminal's
// foreground; consoleinfront's state is not changed.
bool consolefrontnow();

// A stop (Ctrl+Z) came and waits for the keyboard to carry it out.
bool consolestopping();

// The terminal is gone (hang-up, EIO), from now on: consolegone says so.
void consolelost();

// Writes the screen's short way back (consolescreen's `stop`) and keeps the
// bytes: back from a stop, the graphics screen is up again.
void consoletext();

// The modes as found. In front, what waits in the input goes back for the next
// reader behind `front` (keys read but not taken), without end-of-file
// characters, where bytes can be pushed back (TIOCSTI); elsewhere it is left as
// it is. Nothing when the modes are not ours.
void consolehandback(const std::string& front);

// Stops the process (SIGTSTP as by default) unless it was continued since the
// Ctrl+Z already (a quick fg, or a write behind the shell stopped and continued
// us); returns once continued, for consoleevents to carry on.
void consolesuspend();

// Ends the process by signal `sig`, as if it had not been caught.
[[noreturn]] void consoleraise(int sig);

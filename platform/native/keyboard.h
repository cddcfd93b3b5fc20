// The controlling terminal's input as the keyboard: its keystrokes as PC codes
// for the key queue, the terminal's answers taken out of it, and every way the
// terminal is handed back with its input (a stop, the end), so that no answer
// and no key is lost or left for the wrong reader. Above the console
// (console.h), which it calls and which never calls it.
#pragma once

#include <cstdint>

struct pixanswers;

// The keyboard's descriptor to wait on, or -1 when there is nothing to listen
// for (input at its end, in the background, or a keystroke already seen
// waiting and `seen` is true).
int keyboardfd(bool seen);

// The keyboard after a wait (`ready`: its descriptor was readable): takes in
// what it gives (the terminal's answers out, see keyboardlisten); with `read`,
// the PC codes of one keystroke go to the key queue (getch), else a keystroke
// waiting is reported seen (vga::keyseen) and left unread. Keys read already
// come first, without a wait. False when no keystroke can come any more.
bool keyboardread(bool ready, bool read);

// What the signals asked of the display since the last call (consoleevents'
// `repaint`, `relayout`). A stop (Ctrl+Z) is carried out in here: the picture
// leaves, the answers in flight are collected, the input goes back and the
// modes are as found while stopped.
int keyboardsignals();

// From now until the run ends the terminal is asked things: whatever it
// answers is taken out of the keyboard's input whenever it comes (answers.h),
// never taken for keys, never left for the shell; keys typed among the answers
// are kept whole and in order, and at a stop or the end go back in front of
// the rest of the input where bytes can be pushed back (consolehandback).
// False, and nothing changes, when the keyboard is not the terminal that
// would answer.
bool keyboardlisten();

// A question whose answer ends with device attributes was written (`pixpace`,
// or the probe's questions), last in what consolewrite wrote: one more answer
// to come.
void keyboardasked();

// The questions not answered yet, and in `since` (when not null and some are
// not) the time the oldest was asked, on devnow's clock.
int keyboardunanswered(std::int64_t* since);

// What the terminal answered so far (the keys among it are taken by keyboardread).
const pixanswers& keyboardanswers();

// How far the terminal has taken in what it was sent: consolewritten() as it
// was at the latest question answered (0 before any), and in `rate` the bytes
// a second the line carried from what was known taken in at that question to
// its answer: what the line has shown it carries (0 before any answer).
std::int64_t keyboardtaken(double* rate);

// Reads the keyboard until every question is answered or `deadline` (devnow's
// clock). False when the deadline passed first, or a stop or fatal signal, the
// keyboard's end or the background cut it short.
bool keyboardawait(std::int64_t deadline);

// Everything as found, on every way out (registered at exit): the screen's
// leaving bytes first, then a moment at most for the answers still in flight
// (taken out with the keys typed meanwhile), then the input mended and the
// modes (consolehandback). Harmless twice.
void keyboardrestore();

// Restores and ends the process by signal `sig`.
[[noreturn]] void keyboarddie(int sig);

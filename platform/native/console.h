// The terminal the program was started from, as the keyboard (standard input)
// and as the thing to leave exactly as found: its modes, the signals that stop,
// continue, resize or end the program, and every way out. The terminal's screen
// as a display is another module (terminal.h); the window uses this one too.
#pragma once

#include <cstdint>

struct pixanswers;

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

// The keyboard after a wait (`ready`: its descriptor was readable): takes in
// what it gives (the terminal's answers out, see consolelisten); with `read`,
// the PC codes of one keystroke go to the key queue (getch), else a keystroke
// waiting is reported seen (vga::keyseen) and left unread. Keys read already
// come first, without a wait. False when no keystroke can come any more.
bool consolekeys(bool ready, bool read);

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

// From now until the run ends the terminal is asked things: whatever it
// answers is taken out of the keyboard's input whenever it comes (answers.h),
// never taken for keys, never left for the shell; keys typed among the answers
// are kept whole and in order, and at a stop or the end go back in front of
// the rest of the input where bytes can be pushed back (as consolerestore
// says). False, and nothing changes, when the keyboard is not the terminal
// that would answer.
bool consolelisten();

// A question whose answer ends with device attributes was written (`pixpace`,
// or the probe's questions): one more answer to come.
void consoleask();

// The questions not answered yet, and in `since` (when not null and some are
// not) the time the oldest was asked, on devnow's clock.
int consoleunanswered(std::int64_t* since);

// What the terminal answered so far (the keys among it are taken by consolekeys).
const pixanswers& consoleanswers();

// Reads the keyboard until every question is answered or `deadline` (devnow's
// clock). False when the deadline passed first, or a stop or fatal signal, the
// keyboard's end or the background cut it short.
bool consoleawait(std::int64_t deadline);

// For every way the terminal is handed back (a stop, the end): waits a moment
// at most for the answers still in flight and takes them out with the keys
// typed meanwhile, so that none reach whoever reads the terminal next.
void consolecollect();

// Restores and ends the process by signal `sig`.
[[noreturn]] void consoledie(int sig);

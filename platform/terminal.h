// The terminal the program was started from: its keyboard (standard input) from
// the first key wait to exit, and its screen as a display when no window opens.
#pragma once

#include <cstdint>

// Waits until `deadline` (devpump's sentinels apply) or input; false once input
// has ended. Only a wait `forever` (getch) reads a byte and pushes it into the key
// queue; otherwise a waiting byte stays unread, for whoever reads next, and is
// only reported as seen (vga::keyseen). The first call puts a terminal keyboard into raw
// mode until exit; a stop signal (Ctrl+Z) is handled here, the terminal restored
// while stopped.
bool termpump(std::int64_t deadline);

// Mode 13h on the terminal: false, with the reason on standard error, when it
// cannot draw (not a terminal, or one that cannot move the cursor).
bool termopen();
void termclose();
void termshow(const std::uint8_t* memory);

// A fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that arrived since the last
// call, or 0.
int termsignal();

// Leaves everything as found and ends the process by `sig`.
[[noreturn]] void termdie(int sig);

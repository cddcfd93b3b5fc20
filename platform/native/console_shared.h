// What the console's two files tell each other: the terminal as found and as
// restored (console.cpp) and its input, keys held with the terminal's answers
// (keyboard.cpp). Private to them; everyone else uses console.h.
#pragma once

#include <string>

// Standard input when it is a terminal (our keyboard), else -1; set by
// consoleprepare.
int consoletty();

// In the background, as last seen: hands off the terminal. Unlike
// consoleforeground it does not look again.
bool consoleaway();

// The process group in the terminal's foreground is ours (or there is no terminal).
bool consoleinfront();

// A stop (Ctrl+Z) waits for consoleevents to carry it out.
bool consolestopping();

// The terminal is gone (hang-up, EIO), from now on: consolegone says so.
void consolelost();

// Keys read but not taken yet: the rest of a keystroke whose codes are still
// in the key queue, or keys held.
bool keysunread();

// Those bytes in order (that keystroke first), forgotten here: the way out
// puts them back in front of the terminal's input.
std::string keysback();

// Continued after a stop, in front: the answers still to come may come or may
// have gone to whoever read the terminal meanwhile; a moment's doubt.
void keyscontinued();

// The questions a terminal is asked and its answers taken out of the input.
// No I/O here: the keyboard reader reads, probe.cpp and the terminal device ask.
#pragma once

#include <string>

#include "platform/native/terminal/pixkind.h"

// The questions put to a terminal on entering mode 13h: does it take kitty
// graphics (a query that transmits nothing), synchronized output, its name
// and version (XTVERSION, which xterm, foot and kitty answer), and, with
// `cellsize`, a cell's size in pixels; last Primary Device Attributes, which
// every terminal answers, so that its answer ends the rest.
std::string pixquery(bool cellsize);

// The question asked after each frame to pace them: Primary Device Attributes,
// answered in order once the terminal has taken in everything before it.
constexpr char pixpace[] = "\033[c";

// What the answers said so far, and the bytes among them that were keys.
struct pixanswers {
    bool kitty = false;     // the kitty graphics query was answered OK
    bool sixel = false;     // the device attributes list sixel graphics (4)
    bool synced = false;    // synchronized output is known to the terminal
    bool xterm = false;     // its version (XTVERSION) names xterm, which keeps what is under sixel holes
    bool done = false;      // device attributes came: nothing more to wait for
    int attributes = 0;     // device attributes answers taken out so far
    int cellw = 0, cellh = 0;  // a cell in pixels, 0 when not told
    std::string keys;       // input that was not an answer, in order
    std::string part;       // an unfinished escape sequence, kept for more
};

// Takes the next `n` bytes of input, at any time in a run. What is recognisably
// an answer (kitty's ESC _ G ... ESC \, also unterminated up to a bound; device
// attributes CSI ? ... c, also without ?; DECRQM's CSI ? ... $ y; CSI 6;h;w t;
// XTVERSION's DCS > | ... ST)
// is taken out, out of order or repeated; everything else (keys, their escape
// sequences, pastes) goes to `keys` in order. With `last` (nothing more will be
// read) an unfinished sequence goes to `keys`, unless it is a piece of an answer.
void pixparse(pixanswers& a, const char* p, int n, bool last);

// The unfinished sequence kept may be a key (Esc, or the start of a key's
// sequence) as well as the start of an answer: more input decides, or none.
bool pixunsure(const pixanswers& a);

// The kind the answers choose: kitty, else sixel, else none (cells).
pixkind pixchoose(const pixanswers& a);

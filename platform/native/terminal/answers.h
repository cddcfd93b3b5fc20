// The questions that tell what pictures a terminal shows, and its answers
// taken out of the input. No I/O here: probe.cpp writes and reads.
#pragma once

#include <string>

#include "platform/native/terminal/pixels.h"

// The questions put to a terminal on entering mode 13h: does it take kitty
// graphics (a query that transmits nothing), synchronized output, and, with
// `cellsize`, a cell's size in pixels; last Primary Device Attributes, which
// every terminal answers, so that its answer ends the rest.
std::string pixquery(bool cellsize);

// What the answers said so far, and the bytes among them that were keys.
struct pixanswers {
    bool kitty = false;     // the kitty graphics query was answered OK
    bool sixel = false;     // the device attributes list sixel graphics (4)
    bool synced = false;    // synchronized output is known to the terminal
    bool done = false;      // the device attributes came: nothing more to wait for
    int cellw = 0, cellh = 0;  // a cell in pixels, 0 when not told
    std::string keys;       // input that was not an answer, in order
    std::string part;       // an unfinished escape sequence, kept for more
};

// Takes the next `n` bytes of input. With `last` (no more will be waited for)
// an unfinished sequence is taken as keys. Answers are taken out; everything
// else (keys typed meanwhile, escape sequences of keys) goes to `keys` in order.
void pixparse(pixanswers& a, const char* p, int n, bool last);

// The kind the answers choose: kitty, else sixel, else none (cells).
pixkind pixchoose(const pixanswers& a);

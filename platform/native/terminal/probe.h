// Asking the terminal on standard output what pictures it shows: kitty
// graphics, sixel or neither (character cells), and its cell size in pixels.
#pragma once

#include <string>

#include "platform/native/terminal/answers.h"

struct termcaps {
    pixkind kind = pixnone;
    int cellw = 0, cellh = 0;   // a cell in pixels, 0 when not known
    bool synced = false;        // synchronized output is understood
    bool holes = false;         // it keeps what is under sixel holes (xterm, by its version)
    bool asked = false;         // `before` and the questions were written
    bool heard = false;         // its answers come where we read (keyboardlisten)
    bool tmux = false;          // it is outside tmux: what is meant for it goes wrapped (tmux.h)
    int left = 0, top = 0;      // and our pane's top left cell is there
};

// Writes `before` (bytes the screen needs first, may be empty) and then the
// questions, and waits for the answers a moment at most; from then on the
// console takes the terminal's answers out of the input whenever they come.
// Inside tmux that passes sequences through to the terminal outside, asks that
// terminal, and takes kitty graphics only (tmux keeps its cursor where sixel
// would move it). Asks nothing (and writes nothing) inside screen or a tmux
// that passes nothing through, without a keyboard that is the same terminal,
// or in the background: then `kind` is pixnone.
termcaps probe(const std::string& before);

// Inside tmux: writes `first`, then asks tmux its device attributes and waits
// for the answer a moment at most. By then tmux has redrawn the pane for what
// `first` changed, and passes sequences through again (tmux.h). Where the
// pane is now goes to `caps`. False when the answer did not come.
bool tmuxsettle(const std::string& first, termcaps& caps);

// The terminal outside tmux, reached through tmux's passthrough (tmux 3.3 and
// later with `allow-passthrough on`): what is meant for it goes wrapped, the
// rest (cursor moves, text, modes) to tmux, which carries it out in the pane.
// No I/O here.
#pragma once

#include <string>
#include <string_view>

// Appends `in` wrapped whole, for the terminal outside alone.
void tmuxpass(std::string_view in, std::string& out);

// Appends `in` to `out` with what only the terminal outside understands
// wrapped for tmux to pass on: kitty graphics commands (ESC _ ... ESC \) and
// the synchronized-output brackets. Wrapped: ESC P tmux; the bytes with each
// ESC doubled, ESC \. The rest (the device attributes question among it) is
// tmux's: it answers that question itself once it has passed on all before.
//
// tmux drops what it would pass on while it still has to redraw the pane
// (after a switch of screens or a resize, until its next turn): the terminal
// device asks tmux its device attributes and waits for the answer before it
// sends images after such a change.
//
// tmux puts the cursor of the terminal outside back at the top left before
// it passes anything on: each cursor position (ESC [ row ; col H) goes to
// tmux as it is, and to the terminal outside in one wrapping with the
// commands after it, moved by the pane's top left cell `left`, `top` (0-based).
void tmuxwrap(const std::string& in, std::string& out, int left, int top);

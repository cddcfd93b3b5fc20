// What the native device offers beyond the machine the demo sees.
#pragma once

// From now on the graphics screen is the terminal, never a window, whatever
// display is reachable: a lock screen belongs to the terminal (wobbleweave -s).
// Called before the first setmode.
void devterminal();

// Takes the keystroke kbhit saw waiting, whole: its PC codes go to the key
// queue, none for a key no PC key gives (F13, Super with a key, a focus
// report); what was typed after it stays for whoever reads next.
void devtakekey();

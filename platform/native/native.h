// What the native device offers beyond the machine the demo sees.
#pragma once

// From now on the graphics screen is the terminal, never a window, whatever
// display is reachable: a lock screen belongs to the terminal (wobbleweave -s).
// Called before the first setmode.
void devterminal();

// Built without a window library: the terminal is the only display.

#include "platform/native/window/window.h"

bool winopen() { return false; }
void winclose() {}
void winshow(const std::uint8_t*, const damage&) {}
int winfd() { return -1; }
void wincollect(bool) {}

// Built without Xlib: the window is drawn through SDL alone.

#include "platform/native/window/x11.h"

bool xopen() { return true; }  // nothing to open: SDL draws
unsigned long xvisual() { return 0; }
attached xattach(unsigned long, _XDisplay*, bool) { return xfailed; }
attached xadopt(SDL_Window*) { return xunshared; }
bool xlayout(int, int) { return false; }
bool xready(bool) { return false; }
void xsend(const std::vector<rect>&, bool) {}
int xnews(int&, int&) { return 0; }
bool xclosed() { return false; }
int xfd() { return -1; }
int sdlfd(SDL_Window*) { return -1; }
bool xquiet() { return false; }
bool xclose() { return true; }
void xdetach() {}

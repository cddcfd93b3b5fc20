// A window's picture sent to an X server through an image in memory shared
// with it, on a connection of our own whose answers are read at the next
// retrace (so nothing waits on the server, and a stopped server holds up
// nothing). The window device draws so into SDL's window; the screensaver into
// the window it is given. Built without Xlib, nox11.cpp says no to all.
#pragma once

#include <vector>

#include "platform/rects.h"

struct _XDisplay;
struct SDL_Window;

// Opens our connection to the display DISPLAY names; false when there is none,
// or its pixels are none we can draw (one line on standard error says so).
bool xopen();

// The visual our pixels are made for (the display's default), for a window
// still to be made.
unsigned long xvisual();

// Draws into `window` (0: the root window), whose events come on `events`
// (another client's connection, or null); with `watch` its size, exposure and
// end come on a connection of ours (xfd, xnews), and it may have any visual.
// xunshared: the server shares no memory with us, and the caller can draw the
// window itself; xfailed, with one line on standard error saying why: a window
// gone, pixels we cannot draw, a colour map without shared memory. Either way
// only xclose is called then.
enum attached { xdrawn, xunshared, xfailed };
attached xattach(unsigned long window, _XDisplay* events, bool watch);

// SDL's window on X: xattach to it, its events on SDL's connection; xunshared
// too on another video driver.
attached xadopt(SDL_Window* win);

// A window of w x h pixels: the picture laid out again in a new shared image.
// False when memory cannot be shared any more.
bool xlayout(int w, int h);

// Reads what the server has sent, without waiting: on our connection while a
// put is unfinished, on a watched window's when `heard` (the caller's wait saw
// it readable; what came later wakes that wait at once). True when the image
// may be drawn into: the server has read the last one sent, and the window is there.
bool xready(bool heard);

// Sends the rectangles (picture pixels) drawn into the image, and with `all`
// black around the picture.
void xsend(const std::vector<rect>& rects, bool all);

// What happened to a watched window since last asked, of what xready read:
// xresized (its size is then in w, h), xexposed, xdestroyed.
enum { xresized = 1, xexposed = 2, xdestroyed = 4 };
int xnews(int& w, int& h);

// True once the window is gone (destroyed by another client).
bool xclosed();

// The descriptor a watched window's events come on, to wait on; -1 without
// one. sdlfd: the same for SDL's connection to its window's display, or -1.
int xfd();
int sdlfd(SDL_Window* win);

// Whether another client's connection (SDL's) has nothing queued for its
// reader (of what was read; the caller knows whether more waits). False
// without one.
bool xquiet();

// Ends our connection. False when the server did not answer within a moment
// (stopped, hung): then nothing more is sent, and leaving frees the rest.
bool xclose();

// After the window's owner destroyed it: its errors heard, and SIGPIPE as
// it was before xattach.
void xdetach();

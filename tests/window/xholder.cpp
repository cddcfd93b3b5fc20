// xholder WIDTH HEIGHT [white]: another X client's window for a screensaver to
// draw into, as xscreensaver's settings dialog holds one for its preview:
// mapped at (0, 0) of the display in DISPLAY, with no background of its own
// (nothing but the screensaver draws it), or a white one to cover another with.
// Prints its id, then holds it until standard input ends, and destroys it then.

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    Display* d = argc == 3 || argc == 4 ? XOpenDisplay(nullptr) : nullptr;
    if (!d) {
        std::fprintf(stderr, "usage: xholder WIDTH HEIGHT [white] (with a reachable DISPLAY)\n");
        return 2;
    }
    XSetWindowAttributes a{};
    a.background_pixmap = None;
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    a.override_redirect = True;
    unsigned long which = (argc == 4 ? CWBackPixel : CWBackPixmap) | CWOverrideRedirect;
    Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, std::atoi(argv[1]), std::atoi(argv[2]), 0,
                             CopyFromParent, InputOutput, CopyFromParent, which, &a);
    XStoreName(d, w, "xholder");
    XMapWindow(d, w);
    XSync(d, False);
    std::printf("0x%lx\n", w);
    std::fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return 0;
}

// The native program's command line: --help and --version, the terminal saver
// (-s), and otherwise the demo's own program flow, which ignores its arguments
// as the original does.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "figure/trail.h"
#include "platform/native/native.h"
#include "platform/services.h"
#include "platform/vga.h"

int wobbleweave_main();  // program/main.cpp, its entry renamed

namespace {

constexpr char usage[] =
    "Usage: wobbleweave [-s | --help | --version]\n"
    "A VGA line demo: after a banner and a key, a trail of eight segments sweeps\n"
    "between two Lissajous curves, one per 70.086 Hz retrace, until any key. The\n"
    "screen is a window where a display is reachable, else this terminal.\n"
    "\n"
    "  -s         terminal saver: the animation at once in this terminal, never a\n"
    "             window, no banner; the first key ends it and is taken, not left\n"
    "             for the shell (tmux's lock-command, screen's blankerprg)\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Any other argument is ignored, as the original demo ignores them.\n";

// The figure at once on the terminal, until a key, any key: also one that
// gives no PC code (F13, Super with a key, a focus report), which ends the
// demo's own animation too. That keystroke is taken whole (an arrow's two
// codes, or none), what was typed after it stays for the shell.
int saver()
{
    devterminal();
    trail t;
    setmode(0x13);
    trailinit(t);
    do
        trailstep(t);
    while (!kbhit());
    devtakekey();
    while (vga::keyqueued() > 0)
        getch();
    setmode(0x03);
    return 0;
}

// Prints `text` on standard output; 0, or 1 with a line on standard error
// when it could not be written (a full disk, a closed pipe).
int print(const char* text)
{
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0)
        return 0;
    std::fprintf(stderr, "wobbleweave: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

bool given(int argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (given(argc, argv, "--help"))
        return print(usage);
    if (given(argc, argv, "--version"))
        return print("wobbleweave " WOBBLE_VERSION "\n");
    if (given(argc, argv, "-s"))
        return saver();
    return wobbleweave_main();
}

// Placeholder terminal: keys from standard input, no picture yet.

#include "platform/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/device.h"
#include "platform/vga.h"

bool termpump(std::int64_t deadline)
{
    int timeout = 0;
    if (deadline == forever)
        timeout = -1;
    else if (deadline != nowait)
        timeout = static_cast<int>((deadline - devnow() + 999'999) / 1'000'000);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, timeout > 0 || timeout == -1 ? timeout : 0) > 0) {
        unsigned char c;
        if (read(STDIN_FILENO, &c, 1) != 1)
            return false;
        vga::keypush(c);
    }
    return true;
}

bool termopen() { return true; }
void termclose() {}
void termshow(const std::uint8_t*) {}
int termsignal() { return 0; }

void termdie(int sig)
{
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

#include "platform/native/signals.h"

#include <signal.h>

bool catchsignal(int sig, void (*fn)(int), int flags)
{
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
        return false;
    sa = {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    return sigaction(sig, &sa, nullptr) == 0;
}

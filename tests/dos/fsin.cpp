// Linked with -Wl,--wrap=sin into the product's own objects (fsintables): every
// call of sin from them goes to the x87's fsin, as in the DOS build, so that
// the tables printed can be compared with the native build's bit for bit.
// The rest of the DOS build's arithmetic gives the same results as the host's:
// with 53-bit x87 precision, each float and double operation the tables take
// is rounded once to its type (-ffloat-store), as SSE does.

#include <cstdio>
#include <cstdlib>

#include "platform/dos/fsin.h"

namespace {

long calls;

// A link that did not wrap sin would compare the native tables with themselves.
[[gnu::destructor]] void wrapped()
{
    if (calls == 0) {
        std::fputs("fsintables: sin was not wrapped (link with -Wl,--wrap=sin)\n", stderr);
        std::_Exit(1);
    }
}

}  // namespace

extern "C" double __wrap_sin(double x)
{
    ++calls;
    return fsin(x);
}

// Placeholder until the shared table lands: terminal bytes as they are.
#include "platform/pckeys.h"

int pccodes(const keypress&, std::uint8_t*) { return 0; }

int termcodes(const unsigned char* bytes, int n, bool, std::uint8_t out[2], int* count)
{
    if (n <= 0)
        return 0;
    out[0] = bytes[0];
    *count = 1;
    return 1;
}

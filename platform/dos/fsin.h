// The x87's sine, shared by the DOS build and the host test that compares its
// tables with the native ones bit for bit.
#pragma once

// sin x from the FPU's fsin (for |x| < 2^63), rounded once to double through
// memory, whatever the compiler keeps in registers.
inline double fsin(double x)
{
    double r;
    asm("fldl %1\n\tfsin\n\tfstpl %0" : "=m"(r) : "m"(x));
    return r;
}

// The two routines GCC may call on its own for copies and fills, even in
// freestanding code (structure copies, large zeroings); the DOS build links no
// C library. String instructions with 32-bit addressing: ES = DS in a .COM.

#include <cstring>

extern "C" void* memcpy(void* to, const void* from, __SIZE_TYPE__ n)
{
    void* d = to;
    asm volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
    return to;
}

extern "C" void* memset(void* to, int c, __SIZE_TYPE__ n)
{
    void* d = to;
    asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return to;
}

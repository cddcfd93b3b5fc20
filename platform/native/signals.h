// Catching a signal in the native programs (the demo, the screensaver, the
// capture tool), by one rule.
#pragma once

// Installs `fn` for `sig` with sigaction's `flags` and an empty mask, unless
// whoever started us ignores it (nohup, a background job without job control):
// a signal ignored then stays ignored. False when it was left so.
bool catchsignal(int sig, void (*fn)(int), int flags);

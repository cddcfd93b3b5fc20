// The controlling terminal as the thing to restore: its modes, the signals,
// stop and continue, the input mended, bounded writes. Its input as keys and
// answers is keyboard.cpp's, which calls this file and is never called by it.

#include "platform/native/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/device.h"
#include "platform/native/signals.h"

namespace {

volatile std::sig_atomic_t fatal, stopping, resized, continued;
int wake[2] = {-1, -1};  // the signal handlers' self-pipe

bool prepared;
int keyfd = -1;       // standard input when it is a terminal
int modefd = -1;      // the terminal whose modes we change: standard input, else standard output
int quickfd = -1;     // the terminal again, non-blocking, for writes that must not hang
termios found;        // its settings as found
termios ours;         // and ours, while raw
volatile std::sig_atomic_t raw;   // our settings are in force
bool wantraw;         // and they should be, whenever we are in front
const char* volatile leavebytes;  // the screen's way back, while a screen is up
const char* volatile stopbytes;   // and its short way back, at a stop
bool gone;            // the terminal is gone
std::int64_t written; // by consolewrite, since the start
// Our process group held the terminal's foreground when we last looked; while
// it does not, the terminal is left alone (it is the shell's).
bool infront;

// `fd` is a terminal, its settings as found read into `found`.
bool readmodes(int fd) { return isatty(fd) && tcgetattr(fd, &found) == 0; }

void modesback();

// A crash, or a fatal signal the program did not act on in time: put the
// terminal back from inside the handler (all of it async-signal-safe), then die.
void restoreinhandler()
{
    if (const char* b = leavebytes; b && quickfd >= 0)
        [[maybe_unused]] auto n = write(quickfd, b, std::strlen(b));
    if (raw)
        modesback();
}

void oncrash(int sig)
{
    restoreinhandler();
    std::raise(sig);
}

void onalarm(int)
{
    restoreinhandler();
    _exit(128 + (fatal ? fatal : SIGALRM));
}

void onsignal(int sig)
{
    int saved = errno;
    switch (sig) {
    case SIGTSTP: stopping = 1; continued = 0; break;
    case SIGWINCH: resized = 1; break;
    case SIGCONT: continued = 1; break;
    default:
        // The program acts on it at its next wake-up; should it be stuck in a
        // write or on a display that does not answer, the alarm ends it.
        fatal = sig;
        alarm(1);
        break;
    }
    char b = 0;
    [[maybe_unused]] auto n = write(wake[1], &b, 1);
    errno = saved;
}

// Installs `fn` for `sig`, whatever whoever started us did with it.
void handle(int sig, void (*fn)(int), int flags)
{
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

// Blocks SIGTTOU, returning the mask before: a shell that took the terminal
// back a moment ago (after a stop) must not stop us for setting its modes or
// writing the way back.
sigset_t blockttou()
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    return old;
}

bool setmodes(const termios& t)
{
    sigset_t old = blockttou();
    int r;
    while ((r = tcsetattr(modefd, TCSANOW, &t)) != 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return r == 0;
}

// The terminal's modes are still the ones we set.
bool modesours()
{
    termios now;
    return tcgetattr(modefd, &now) == 0 && now.c_iflag == ours.c_iflag && now.c_oflag == ours.c_oflag &&
           now.c_cflag == ours.c_cflag && now.c_lflag == ours.c_lflag &&
           std::memcmp(now.c_cc, ours.c_cc, sizeof now.c_cc) == 0;
}

// The process group in the terminal's foreground is ours, as the kernel says now.
bool frontnow()
{
    if (modefd < 0)
        return true;
    pid_t front = tcgetpgrp(modefd);
    return front < 0 || front == getpgrp();
}

// Pushing bytes back into the terminal's input works on our controlling
// terminal unless the kernel forbids it to programs without privilege.
bool canpushback()
{
    if (tcgetsid(keyfd) != getsid(0) && geteuid() != 0)
        return false;
    std::FILE* f = std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "r");
    if (!f)
        return true;
    int on = std::fgetc(f);
    std::fclose(f);
    return on != '0' || geteuid() == 0;
}

// Left unread, an end-of-file character (Ctrl+D) would end the shell that reads
// next. Where bytes can be pushed back, what waits is taken out and put back
// in order behind `front`, without the end-of-file characters; but only when
// all of it fits back (consoleroom) and nothing more comes meanwhile, else
// the input is left untouched: what was typed or pasted stays whole and in
// order. A buffer filled to the brim may have more behind it on the way.
void mendeof(const std::string& front)
{
    cc_t eof = found.c_cc[VEOF];
    int n = 0;
    if (keyfd < 0 || ioctl(keyfd, FIONREAD, &n) != 0 || (n <= 0 && front.empty()) ||
        (eof == _POSIX_VDISABLE && front.empty()) || front.size() + static_cast<std::size_t>(n) >= consoleroom ||
        !canpushback())
        return;
    std::string buf = front;
    while (ioctl(keyfd, FIONREAD, &n) == 0 && n > 0) {
        if (buf.size() + static_cast<std::size_t>(n) >= consoleroom)
            break;  // more came meanwhile than goes back: it comes first, the one race left
        char more[consoleroom];
        ssize_t k = read(keyfd, more, std::min(static_cast<std::size_t>(n), sizeof more));
        if (k <= 0)
            break;
        buf.append(more, static_cast<std::size_t>(k));
    }
    for (char c : buf)
        if (eof == _POSIX_VDISABLE || c != static_cast<char>(eof))
            ioctl(keyfd, TIOCSTI, &c);
}

void keysraw()
{
    if (modefd < 0 || raw || !infront)
        return;
    termios t = found;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_iflag &= ~IXON;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (setmodes(t)) {
        tcgetattr(modefd, &ours);
        raw = 1;
    }
}

// The modes as found. Behind a shell that took the terminal back (it stopped
// before us: we are not its job's leader), only when they are still ours: the
// shell's own are its business. Async-signal-safe.
void modesback()
{
    if (frontnow() || modesours())
        setmodes(found);
}

// Writes on the non-blocking descriptor while the terminal keeps taking bytes:
// gives up once it has taken none for `idle` nanoseconds (a reader that stopped).
void writeby(const char* p, std::size_t n, std::int64_t idle)
{
    int fd = quickfd >= 0 ? quickfd : STDOUT_FILENO;
    std::int64_t deadline = devnow() + idle;
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k > 0) {
            p += k;
            n -= static_cast<std::size_t>(k);
            deadline = devnow() + idle;
            if (fatal)
                alarm(1);  // a slow terminal, still reading: the way out goes on
            continue;
        }
        if (k < 0 && errno != EINTR && errno != EAGAIN)
            return;
        std::int64_t left = deadline - devnow();
        if (left <= 0)
            return;
        pollfd w{fd, POLLOUT, 0};
        poll(&w, 1, static_cast<int>(left / 1'000'000) + 1);
    }
}

void screenleave(const char* b)
{
    if (!b || !infront)
        return;
    sigset_t old = blockttou();
    writeby(b, std::strlen(b), 500'000'000);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void consolehandback(const std::string& front)
{
    if (!raw)
        return;
    sigset_t old = blockttou();
    if (frontnow())  // behind a shell, its input is not ours to read
        mendeof(front);
    modesback();
    raw = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void consolesuspend()
{
    stopping = 0;
    struct sigaction sa {}, old {};
    sa.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &sa, &old);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    if (!continued)
        std::raise(SIGTSTP);
    sigaction(SIGTSTP, &old, nullptr);
    continued = 1;
}

void consoleprepare()
{
    if (prepared)
        return;
    prepared = true;
    if (readmodes(STDIN_FILENO))
        keyfd = modefd = STDIN_FILENO;
    else if (readmodes(STDOUT_FILENO))
        modefd = STDOUT_FILENO;
    if (isatty(STDOUT_FILENO)) {
        char path[256];
        if (ttyname_r(STDOUT_FILENO, path, sizeof path) == 0)
            quickfd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    infront = frontnow();
    if (pipe(wake) == 0)
        for (int fd : wake) {
            fcntl(fd, F_SETFL, O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        catchsignal(sig, onsignal, 0);
    handle(SIGWINCH, onsignal, SA_RESTART);
    handle(SIGCONT, onsignal, SA_RESTART);
    handle(SIGALRM, onalarm, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        handle(sig, oncrash, SA_RESETHAND);
    std::atexit(consolerestore);
}

void consoleraw()
{
    consoleprepare();
    wantraw = true;
    keysraw();
}

int consolewakefd()
{
    consoleprepare();
    return wake[0];
}

int consoleevents()
{
    char drain[64];
    while (read(wake[0], drain, sizeof drain) > 0) {
    }
    int events = 0;
    if (continued) {
        continued = 0;
        infront = frontnow();
        if (infront) {
            // Stopped, perhaps by a signal we could not see coming: the modes
            // and the screen may be anything now.
            raw = 0;
            if (wantraw)
                keysraw();
            events |= repaint;
        }
    }
    if (resized) {
        resized = 0;
        events |= relayout;
    }
    return infront ? events : 0;
}

int consolefatal() { return fatal; }

bool consolegone() { return gone; }

int consoletty() { return keyfd; }

bool consoleinfront() { return infront; }

bool consolelookagain()
{
    if (!infront && frontnow()) {
        infront = true;
        if (wantraw)
            keysraw();
    }
    return infront;
}

bool consolefrontnow() { return frontnow(); }

bool consolestopping() { return stopping; }

void consolelost() { gone = true; }

void consolescreen(const char* leave, const char* stop)
{
    leavebytes = leave;
    stopbytes = stop ? stop : leave;
}

void consoletext() { screenleave(stopbytes); }

bool consolewrite(const char* p, long n)
{
    while (n > 0) {
        ssize_t k = write(STDOUT_FILENO, p, static_cast<std::size_t>(n));
        if (k > 0) {
            p += k;
            n -= k;
            written += k;
        } else if (k < 0 && errno == EINTR) {
            if (fatal || stopping)
                return false;
        } else if (k < 0 && errno == EAGAIN) {  // someone made our output non-blocking
            pollfd w{STDOUT_FILENO, POLLOUT, 0};
            poll(&w, 1, -1);
            if (fatal || stopping)
                return false;
        } else {
            gone = true;
            return false;
        }
    }
    return true;
}

std::int64_t consolewritten() { return written; }

void consoleleave()
{
    screenleave(leavebytes);
    leavebytes = nullptr;
    stopbytes = nullptr;
}

void consolerestore()
{
    consoleleave();
    consolehandback({});
}

void consoleraise(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);
}

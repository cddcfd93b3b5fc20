// The controlling terminal: keyboard, modes, signals and the way out.

#include "platform/native/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device.h"
#include "platform/native/terminal/termkeys.h"
#include "platform/vga.h"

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
bool ended;           // standard input is at its end
// The bytes of the keystroke read last; while some of its codes are still in
// the key queue at exit, the keystroke as a whole is left for the next reader.
unsigned char lastkey[16];
int lastkeylen;
std::int64_t lastkeyend;  // its codes are all taken once vga::keytaken() is here
bool gone;            // the terminal is gone
bool away;            // in the background: hands off the terminal
char held[256];       // keys taken with a terminal's answers, not read yet
int nheld;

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

// Installs `fn` for `sig`, except that with `keepignored` a signal ignored by
// whoever started us stays ignored. `restart`: system calls go on after it.
void handle(int sig, void (*fn)(int), bool keepignored, bool restart)
{
    struct sigaction sa {};
    if (keepignored && sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
        return;
    sa = {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = (fn == oncrash ? SA_RESETHAND : 0) | (restart ? SA_RESTART : 0);
    sigaction(sig, &sa, nullptr);
}

// With SIGTTOU blocked: a shell that took the terminal back a moment ago
// (after a stop) must not stop us for it.
bool setmodes(const termios& t)
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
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

// The process group in the terminal's foreground is ours.
bool infront()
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
// next. Where bytes can be pushed back, every waiting byte is taken out and put
// back in order without the end-of-file characters; elsewhere nothing is touched.
void mendeof()
{
    cc_t eof = found.c_cc[VEOF];
    int n = 0;
    bool unfinished = lastkeylen > 0 && vga::keytaken() < lastkeyend;
    if (keyfd < 0 || ioctl(keyfd, FIONREAD, &n) != 0 || (n <= 0 && !unfinished && nheld == 0) || !canpushback())
        return;
    if (eof == _POSIX_VDISABLE && !unfinished && nheld == 0)
        return;
    // A terminal holds at most 4096 bytes of input; should more come meanwhile,
    // all of it goes back as it was. In front: the rest of a keystroke whose
    // codes were not all taken, then the keys held while the terminal answered.
    static char buf[sizeof lastkey + sizeof held + 8192];
    int got = 0;
    if (unfinished)
        for (int i = 0; i < lastkeylen; ++i)
            buf[got++] = static_cast<char>(lastkey[i]);
    lastkeylen = 0;
    std::memcpy(buf + got, held, static_cast<std::size_t>(nheld));
    got += nheld;
    nheld = 0;
    while (got < static_cast<int>(sizeof buf) && ioctl(keyfd, FIONREAD, &n) == 0 && n > 0) {
        int want = n < static_cast<int>(sizeof buf) - got ? n : static_cast<int>(sizeof buf) - got;
        ssize_t k = read(keyfd, buf + got, want);
        if (k <= 0)
            break;
        got += static_cast<int>(k);
    }
    bool whole = got < static_cast<int>(sizeof buf);
    for (int i = 0; i < got; ++i)
        if (!whole || eof == _POSIX_VDISABLE || buf[i] != static_cast<char>(eof))
            ioctl(keyfd, TIOCSTI, &buf[i]);
}

void keysraw()
{
    if (modefd < 0 || raw || away)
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
    if (infront() || modesours())
        setmodes(found);
}

// The modes as found, and in front the input mended (behind a shell, its
// input is not ours to read).
void keysrestore()
{
    if (!raw)
        return;
    if (infront())
        mendeof();
    modesback();
    raw = 0;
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

void screenleave()
{
    const char* b = leavebytes;
    if (!b || away)
        return;
    writeby(b, std::strlen(b), 500'000'000);
}

// Ctrl+Z: the terminal as found while stopped, and stopped once: the way back
// is written and set with SIGTTOU blocked (from behind a shell that took the
// terminal back it would stop us), and continued since the Ctrl+Z (a quick fg,
// or a write behind that shell stopped and continued us) we go on.
void suspend()
{
    stopping = 0;
    sigset_t ttou, mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &mask);
    if (!away) {
        screenleave();
        keysrestore();
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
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

// Keeps `n` bytes of keys for consoleread, behind those held already or, with
// `first`, in front of them. Beyond the room (typed far faster than anyone
// types) they are dropped.
void hold(const char* p, int n, bool first)
{
    int room = static_cast<int>(sizeof held) - nheld;
    n = n < room ? n : room;
    if (n <= 0)
        return;
    if (first)
        std::memmove(held + n, held, static_cast<std::size_t>(nheld));
    std::memcpy(first ? held : held + nheld, p, static_cast<std::size_t>(n));
    nheld += n;
    vga::keyseen();
}

// In the background the terminal is left alone; brought back (by a shell's fg,
// which need not send SIGCONT to a running job) the keyboard is raw again.
bool front()
{
    if (away && infront()) {
        away = false;
        if (wantraw)
            keysraw();
    }
    return !away;
}

}  // namespace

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
    away = !infront();
    if (pipe(wake) == 0)
        for (int fd : wake) {
            fcntl(fd, F_SETFL, O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        handle(sig, onsignal, true, false);
    handle(SIGWINCH, onsignal, false, true);
    handle(SIGCONT, onsignal, false, true);
    handle(SIGALRM, onalarm, false, false);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        handle(sig, oncrash, false, false);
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

int consolekeyfd(bool seen)
{
    consoleprepare();
    if (ended || gone || !front() || seen)
        return -1;
    return STDIN_FILENO;
}

void consolepeek()
{
    if (nheld > 0) {
        vga::keyseen();
        return;
    }
    int n = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &n) == 0 && n > 0) {
        vga::keyseen();
        return;
    }
    // Readable with nothing to read: the end of the input, or a terminal gone.
    char c;
    ssize_t k = read(STDIN_FILENO, &c, 0);
    if (k < 0 && errno == EIO)
        gone = true;
    else if (keyfd >= 0)
        gone = true;  // a terminal that hung up
    else
        ended = true;
}

bool consoleread()
{
    unsigned char bytes[16];
    int n = 0;
    for (;;) {
        if (n == static_cast<int>(sizeof bytes))
            n = 0;  // no key is this long: drop it
        ssize_t k = 1;
        if (nheld > 0) {
            bytes[n] = static_cast<unsigned char>(held[0]);
            std::memmove(held, held + 1, static_cast<std::size_t>(--nheld));
        } else {
            k = read(STDIN_FILENO, bytes + n, 1);
        }
        if (k < 0 && errno == EINTR)
            return true;  // a signal: the caller looks at it, then waits again
        if (k <= 0) {
            if (k < 0 && errno == EIO)
                gone = true;
            else
                ended = true;
            return false;
        }
        ++n;
        // The rest of an escape sequence is already there when a key sent it.
        int more = 0;
        bool complete = nheld == 0 && (ioctl(STDIN_FILENO, FIONREAD, &more) != 0 || more == 0);
        std::uint8_t codes[2];
        int count = 0;
        int took = termcodes(bytes, n, complete, codes, &count);
        if (took == 0)
            continue;
        // Bytes read past the key (a second key right behind it) come next.
        if (took < n)
            hold(reinterpret_cast<const char*>(bytes + took), n - took, true);
        for (int i = 0; i < count; ++i)
            vga::keypush(codes[i]);
        if (count > 0) {
            std::memcpy(lastkey, bytes, static_cast<std::size_t>(took));
            lastkeylen = took;
            lastkeyend = vga::keytaken() + vga::keyqueued();
            return true;
        }
        n = 0;  // a sequence no key gives: read on
        if (complete)
            return true;
    }
}

int consoleevents()
{
    char drain[64];
    while (read(wake[0], drain, sizeof drain) > 0) {
    }
    int events = 0;
    if (stopping)
        suspend();
    if (continued) {
        continued = 0;
        away = !infront();
        if (!away) {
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
    return away ? 0 : events;
}

int consolefatal() { return fatal; }

bool consolegone() { return gone; }

void consolescreen(const char* leave) { leavebytes = leave; }

int consoleanswer(char* buf, int cap, std::int64_t deadline)
{
    consoleprepare();
    if (keyfd < 0 || away || gone)
        return -1;
    for (;;) {
        if (fatal || stopping)
            return -1;
        std::int64_t left = deadline - devnow();
        if (left <= 0)
            return 0;
        pollfd p{keyfd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left / 1'000'000) + 1);
        if (ready <= 0)
            continue;
        ssize_t k = read(keyfd, buf, static_cast<std::size_t>(cap));
        if (k > 0)
            return static_cast<int>(k);
        if (k == 0 || errno != EINTR)
            return -1;
    }
}

void consolehold(const char* p, int n) { hold(p, n, false); }

bool consoleheld() { return nheld > 0; }

bool consoleforeground() { return front(); }

bool consolewrite(const char* p, long n)
{
    while (n > 0) {
        ssize_t k = write(STDOUT_FILENO, p, static_cast<std::size_t>(n));
        if (k > 0) {
            p += k;
            n -= k;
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

void consoleleave()
{
    screenleave();
    leavebytes = nullptr;
}

void consolerestore()
{
    consoleleave();
    keysrestore();
}

void consoledie(int sig)
{
    consolerestore();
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

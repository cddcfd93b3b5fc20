// The terminal: standard input as the keyboard (raw from the first key wait to
// exit), standard output as the screen in mode 13h, and the signals that must
// leave both as they were found.

#include "platform/terminal.h"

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
#include <string>

#include "platform/cells.h"
#include "platform/device.h"
#include "platform/vga.h"

namespace {

// Leaving graphics: end any synchronized frame, plain attributes, autowrap and
// cursor back, the main screen back. Harmless when sent twice.
constexpr char leavebytes[] = "\033[?2026l\033[0m\033[?7h\033[?25h\033[?1049l";
constexpr char enterbytes[] = "\033[?1049h\033[?25l\033[?7l";

volatile std::sig_atomic_t fatal, stopping, resized, continued;
int wake[2] = {-1, -1};  // the signal handlers' self-pipe

bool prepared;
bool tty;        // standard input is a terminal
termios found;   // its settings as found
volatile std::sig_atomic_t raw;   // our settings are in force
volatile std::sig_atomic_t shown; // the graphics screen is up
bool ended;      // standard input is at its end

cellscreen screen;
std::string out;

void onsignal(int sig)
{
    int saved = errno;
    switch (sig) {
    case SIGTSTP: stopping = 1; break;
    case SIGWINCH: resized = 1; break;
    case SIGCONT: continued = 1; break;
    default: fatal = sig; break;
    }
    char b = 0;
    [[maybe_unused]] auto n = write(wake[1], &b, 1);
    errno = saved;
}

// A crash: put the terminal back from inside the handler (everything used here
// is async-signal-safe), then die of the same signal.
void oncrash(int sig)
{
    if (shown)
        [[maybe_unused]] auto n = write(STDOUT_FILENO, leavebytes, sizeof leavebytes - 1);
    if (raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &found);
    std::raise(sig);
}

// Installs `fn` for `sig`, except that with `keepignored` a signal ignored by
// whoever started us stays ignored.
void handle(int sig, void (*fn)(int), bool keepignored)
{
    struct sigaction sa {};
    if (keepignored && sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
        return;
    sa = {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = fn == oncrash ? SA_RESETHAND : 0;
    sigaction(sig, &sa, nullptr);
}

// Writes all `n` bytes through partial writes and interruptions; gives up on a
// stop or fatal signal (the screen is then repainted or left) or when the
// terminal is gone.
void writeall(const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t k = write(STDOUT_FILENO, p, n);
        if (k > 0) {
            p += k;
            n -= static_cast<std::size_t>(k);
        } else if (k < 0 && errno == EINTR) {
            if (fatal || stopping)
                return;
        } else if (k < 0 && errno == EAGAIN) {  // someone made our output non-blocking
            pollfd w{STDOUT_FILENO, POLLOUT, 0};
            poll(&w, 1, -1);
            if (fatal || stopping)
                return;
        } else {
            return;  // the terminal is gone
        }
    }
}

// The keyboard key by key: no echo, no line editing, no flow control, but
// Ctrl+C and Ctrl+Z still signal.
void keysraw()
{
    if (!tty || raw)
        return;
    termios t = found;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_iflag &= ~IXON;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    raw = 1;
}

// Pushing bytes back into the terminal's input works on our controlling terminal
// unless the kernel forbids it to programs without privilege.
bool canpushback()
{
    if (tcgetsid(STDIN_FILENO) != getsid(0) && geteuid() != 0)
        return false;
    std::FILE* f = std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "r");
    if (!f)
        return true;
    int on = std::fgetc(f);
    std::fclose(f);
    return on != '0' || geteuid() == 0;
}

// Left unread, a waiting end-of-file character (Ctrl+D) would end the shell that
// reads next: take it out, and put every other waiting byte back as it was.
void mendeof()
{
    cc_t eof = found.c_cc[VEOF];
    int n = 0;
    if (eof == _POSIX_VDISABLE || ioctl(STDIN_FILENO, FIONREAD, &n) != 0 || n <= 0 || !canpushback())
        return;
    char buf[256];
    int got = static_cast<int>(read(STDIN_FILENO, buf, n < 256 ? n : 256));
    if (got <= 0)
        return;
    for (int i = buf[0] == static_cast<char>(eof) ? 1 : 0; i < got; ++i)
        ioctl(STDIN_FILENO, TIOCSTI, &buf[i]);
}

void keysrestore()
{
    if (!raw)
        return;
    mendeof();
    tcsetattr(STDIN_FILENO, TCSANOW, &found);
    raw = 0;
}

void screenleave()
{
    if (!shown)
        return;
    writeall(leavebytes, sizeof leavebytes - 1);
    shown = 0;
}

void restoreall()
{
    screenleave();
    keysrestore();
}

void prepare()
{
    if (prepared)
        return;
    prepared = true;
    tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &found) == 0;
    if (pipe(wake) == 0)
        for (int fd : wake) {
            fcntl(fd, F_SETFL, O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        handle(sig, onsignal, true);
    handle(SIGWINCH, onsignal, false);
    handle(SIGCONT, onsignal, false);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        handle(sig, oncrash, false);
    std::atexit(restoreall);
}

// Lays the picture out for the terminal's size now; the next frame repaints.
void layout()
{
    winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        ws = {24, 80, 0, 0};
    int cw = ws.ws_xpixel / ws.ws_col, ch = ws.ws_ypixel / ws.ws_row;
    auto has = [](const char* var, const char* word) {
        const char* v = std::getenv(var);
        return v && strcasestr(v, word);
    };
    const char* locale = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(var); v && *v) {
            locale = var;
            break;
        }
    bool utf8 = locale && (has(locale, "utf-8") || has(locale, "utf8"));
    bool truecolor = has("COLORTERM", "truecolor") || has("COLORTERM", "24bit");
    cellsetup(screen, ws.ws_col, ws.ws_row, cw, ch, utf8, truecolor);
}

void screenenter()
{
    writeall(enterbytes, sizeof enterbytes - 1);
    shown = 1;
    layout();
}

// Ctrl+Z: the terminal as found while stopped, then the graphics back in full.
void suspend()
{
    stopping = 0;
    bool graphics = shown;
    restoreall();
    struct sigaction sa {}, old {};
    sa.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &sa, &old);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(SIGTSTP);
    sigaction(SIGTSTP, &old, nullptr);
    continued = 0;
    keysraw();
    if (graphics) {
        screenenter();
        termshow(vga::memory());
    }
}

// Signals that change what the screen shows; fatal ones are left for termsignal.
void service()
{
    if (stopping)
        suspend();
    if (continued) {  // stopped by a signal we could not see coming
        continued = 0;
        raw = 0;
        keysraw();
        if (shown) {
            writeall(enterbytes, sizeof enterbytes - 1);
            cellrepaint(screen);
        }
    }
    if (resized) {
        resized = 0;
        if (shown)
            layout();
    }
}

// The terminal, in a TERM and its terminfo entry where there is one, cannot move
// the cursor. Terminals without an entry here are taken to speak ANSI.
bool cannotmove(const char* term)
{
    if (!term || !*term || !std::strcmp(term, "dumb") || !std::strcmp(term, "unknown"))
        return true;
    if (std::strchr(term, '/'))
        return false;
    std::string dirs[8];
    int nd = 0;
    if (const char* t = std::getenv("TERMINFO"))
        dirs[nd++] = t;
    if (const char* h = std::getenv("HOME"))
        dirs[nd++] = std::string(h) + "/.terminfo";
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"})
        dirs[nd++] = d;
    for (int i = 0; i < nd; ++i) {
        char sub[3];
        std::snprintf(sub, sizeof sub, "%x", static_cast<unsigned char>(term[0]));
        for (const std::string& path : {dirs[i] + "/" + term[0] + "/" + term, dirs[i] + "/" + sub + "/" + term}) {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            if (!f)
                continue;
            unsigned char buf[4096];
            std::size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            auto word = [&](std::size_t at) { return at + 1 < n ? buf[at] | buf[at + 1] << 8 : -1; };
            int magic = word(0), names = word(2), bools = word(4), nums = word(6), strs = word(8);
            if ((magic != 0432 && magic != 01036) || names < 0 || bools < 0 || nums < 0 || strs < 0)
                return false;
            std::size_t at = 12 + names + bools;
            at += at & 1;
            at += nums * (magic == 01036 ? 4 : 2);
            const int cup = 10;  // cursor_address among the strings
            int offset = strs > cup ? word(at + 2 * cup) : -1;
            return offset < 0 || offset >= 0x8000;
        }
    }
    return false;
}

}  // namespace

bool termpump(std::int64_t deadline)
{
    prepare();
    keysraw();
    for (;;) {
        service();
        if (fatal)
            return true;
        if (ended && deadline == forever)
            return false;
        bool listen = !ended && (deadline == forever || !vga::keywaiting());
        pollfd p[2] = {{wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        timespec ts {}, *timeout = &ts;
        if (deadline == forever) {
            timeout = nullptr;
        } else if (deadline != nowait) {
            std::int64_t left = deadline - devnow();
            if (left > 0)
                ts = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        }
        int ready = ppoll(p, listen ? 2 : 1, timeout, nullptr);
        if (ready > 0 && listen && p[1].revents) {
            // A byte is read only when a key is asked for; a key merely seen
            // waiting is left in the terminal for whoever reads next.
            int n = -1;
            if (deadline != forever && ioctl(STDIN_FILENO, FIONREAD, &n) == 0 && n > 0) {
                vga::keyseen();
                return true;
            }
            unsigned char c;
            ssize_t k = read(STDIN_FILENO, &c, 1);
            if (k == 1) {
                vga::keypush(c);
                return true;
            }
            if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
                ended = true;
                return false;
            }
        }
        if (ready > 0 && p[0].revents) {
            char drain[64];
            while (read(wake[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (ready == 0 || deadline == nowait || (ready < 0 && errno != EINTR))
            return !ended;
    }
}

bool termopen()
{
    prepare();
    if (!isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "wobbleweave: no window can be opened and standard output is not a terminal\n");
        return false;
    }
    const char* term = std::getenv("TERM");
    if (cannotmove(term)) {
        std::fprintf(stderr, "wobbleweave: no window can be opened and this terminal (TERM=%s) cannot move the cursor\n",
                     term ? term : "");
        return false;
    }
    screenenter();
    return true;
}

void termclose() { restoreall(); }

void termshow(const std::uint8_t* memory)
{
    if (!shown)
        return;
    if (resized)
        service();
    out.clear();
    cellframe(screen, memory, out);
    writeall(out.data(), out.size());
}

int termsignal()
{
    int sig = fatal;
    fatal = 0;
    return sig;
}

void termdie(int sig)
{
    restoreall();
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

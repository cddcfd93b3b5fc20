// The controlling terminal's input: its keystrokes as PC codes for the key
// queue, the terminal's answers taken out of it (the keys typed among them held
// in order), and the questions that pace the frames. Its modes, signals and
// every way out are console.cpp's.

#include "platform/native/console.h"
#include "platform/native/console_shared.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/device.h"
#include "platform/native/terminal/answers.h"
#include "platform/native/terminal/termkeys.h"
#include "platform/vga.h"

namespace {

bool ended;           // standard input is at its end
// The bytes of the keystroke read last; while some of its codes are still in
// the key queue at exit, the keystroke as a whole is left for the next reader.
unsigned char lastkey[16];
int lastkeylen;
std::int64_t lastkeyend;  // its codes are all taken once vga::keytaken() is here
std::string held;     // keys read already (with a terminal's answers), not taken yet
// While the terminal is asked things, its input goes through `heard`: answers
// out, keys to `held`. `asked` counts the device attributes questions written,
// `askedat` when (the last few).
bool listening;
pixanswers heard;
int asked;
std::int64_t askedat[16], firstasked;

// Some of the last keystroke's codes are still in the key queue.
bool unfinished() { return lastkeylen > 0 && vga::keytaken() < lastkeyend; }

// Keeps `n` bytes of keys for consolekeys, in front of those held already:
// bytes read past a key (a second key right behind it).
void hold(const char* p, int n)
{
    held.insert(0, p, static_cast<std::size_t>(n));
    vga::keyseen();
}

// The keyboard gives no more: at its end, or the terminal gone (readable with
// nothing to read). A wait's word that it was readable may be stale (a stop
// acted on since then took the input): only when it still is.
void noteend()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int n = 0;
    if (poll(&p, 1, 0) <= 0 || (ioctl(STDIN_FILENO, FIONREAD, &n) == 0 && n > 0))
        return;
    char c;
    ssize_t k = read(STDIN_FILENO, &c, 0);
    if (k < 0 && errno == EIO)
        consolelost();
    else if (consoletty() >= 0)
        consolelost();  // a terminal that hung up
    else
        ended = true;
}

// Answers to questions asked before a stop may still come (from the input
// they waited in while we were stopped), or may have gone to whoever read the
// terminal meanwhile: until `doubtuntil` the next `doubt` answers are theirs.
int doubt;
std::int64_t doubtuntil;

int unanswered() { return asked - heard.attributes; }
bool doubting() { return doubt > 0 && devnow() < doubtuntil; }

// How long the way out waits at most for answers still in flight, and for
// the terminal to fall silent after the last.
constexpr std::int64_t collectns = 500'000'000;
constexpr std::int64_t quietns = 30'000'000;

// How long a piece of input that may be a key or the start of an answer (Esc
// alone, an answer cut in two on the way) is given to go on.
constexpr int unsurems = 20;

// While listening: takes everything the keyboard holds now through the answer
// filter (answers counted, keys to `held`, reported seen). `ready`: the wait
// found the keyboard readable, so nothing to read means its end.
void takein(bool ready)
{
    int keyfd = consoletty();
    if (keyfd < 0 || consoleaway() || consolegone())
        return;
    bool any = false;
    int had = heard.attributes;
    for (int round = 0;; ++round) {
        int n = 0;
        while (ioctl(keyfd, FIONREAD, &n) == 0 && n > 0) {
            char buf[4096];
            ssize_t k = read(keyfd, buf, std::min(static_cast<std::size_t>(n), sizeof buf));
            if (k <= 0)
                break;  // a signal: the rest at the next look
            any = true;
            pixparse(heard, buf, static_cast<int>(k), false);
        }
        if (!pixunsure(heard) || round > 0)
            break;
        pollfd p{keyfd, POLLIN, 0};
        if (poll(&p, 1, unsurems) <= 0)
            break;
    }
    if (pixunsure(heard))
        pixparse(heard, nullptr, 0, true);
    int late = doubting() ? std::min(doubt, heard.attributes - had) : 0;
    heard.attributes -= late;
    doubt -= late;
    if (heard.attributes > asked)
        heard.attributes = asked;  // answers to someone else's questions
    held += heard.keys;
    heard.keys.clear();
    if (!held.empty())
        vga::keyseen();
    if (ready && !any)
        noteend();
}

// Reads the keyboard until every question asked is answered or `deadline`:
// false when that deadline passed first, or a signal or the keyboard's end
// cut it short. With `quiet`, also until the keyboard has been silent that
// long: a terminal that answers twice seems to have answered what is still
// on its way.
bool await(std::int64_t deadline, bool signals, std::int64_t quiet)
{
    bool ready = false;
    std::int64_t heardat = devnow();
    for (;;) {
        std::size_t before = held.size();
        int had = heard.attributes;
        takein(ready);
        std::int64_t now = devnow();
        if (held.size() != before || heard.attributes != had || !heard.part.empty())
            heardat = now;
        if (unanswered() <= 0 && !doubting() && now - heardat >= quiet)
            return true;
        if ((signals && (consolefatal() || consolestopping())) || consolegone() || ended || consoleaway())
            return false;
        std::int64_t left = std::min(deadline, unanswered() <= 0 && !doubting() ? heardat + quiet : deadline) - now;
        if (deadline <= now)
            return false;
        pollfd p{consoletty(), POLLIN, 0};
        ready = poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) > 0;
    }
}

// One keystroke's bytes, from `held` first, and its PC codes queued (getch).
// False when no keystroke can come any more.
bool readkey()
{
    unsigned char bytes[16];
    int n = 0;
    for (;;) {
        if (n == static_cast<int>(sizeof bytes))
            n = 0;  // no key is this long: drop it
        ssize_t k = 1;
        if (!held.empty()) {
            bytes[n] = static_cast<unsigned char>(held[0]);
            held.erase(0, 1);
        } else if (listening) {
            return !ended && !consolegone();  // all there was is in `held`: nothing typed yet
        } else {
            k = read(STDIN_FILENO, bytes + n, 1);
        }
        if (k < 0 && errno == EINTR)
            return true;  // a signal: the caller looks at it, then waits again
        if (k <= 0) {
            if (k < 0 && errno == EIO)
                consolelost();
            else
                ended = true;
            return false;
        }
        ++n;
        // The rest of an escape sequence is already there when a key sent it.
        int more = 0;
        bool complete = held.empty() && (listening || ioctl(STDIN_FILENO, FIONREAD, &more) != 0 || more == 0);
        std::uint8_t codes[2];
        int count = 0;
        int took = termcodes(bytes, n, complete, codes, &count);
        if (took == 0)
            continue;
        // Bytes read past the key (a second key right behind it) come next.
        if (took < n)
            hold(reinterpret_cast<const char*>(bytes + took), n - took);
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

}  // namespace

int consolekeyfd(bool seen)
{
    consoleprepare();
    if (ended || consolegone() || !consoleforeground() || seen)
        return -1;
    return STDIN_FILENO;
}

bool consolekeys(bool ready, bool read)
{
    consoleprepare();
    if (listening && consoleforeground())
        takein(ready);
    if (read && (ready || !held.empty()))
        return readkey();
    if (!held.empty()) {
        vga::keyseen();
    } else if (ready && !listening) {
        // A keystroke waiting is left where it is, for whoever reads next.
        int n = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &n) == 0 && n > 0)
            vga::keyseen();
        else
            noteend();
    }
    return !ended && !consolegone();
}

bool consolelisten()
{
    consoleprepare();
    int keyfd = consoletty();
    struct stat in, out;
    if (keyfd < 0 || !isatty(STDOUT_FILENO) || fstat(keyfd, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0 ||
        in.st_rdev != out.st_rdev)
        return false;
    listening = true;
    return true;
}

void consoleask()
{
    askedat[asked % std::size(askedat)] = devnow();
    if (asked++ == 0)
        firstasked = askedat[0];
}

int consoleunanswered(std::int64_t* since)
{
    int n = unanswered();
    if (since && n > 0)
        *since = askedat[heard.attributes % std::size(askedat)];
    return n;
}

const pixanswers& consoleanswers() { return heard; }

bool consoleawait(std::int64_t deadline)
{
    consoleprepare();
    return listening && !consoleaway() && await(deadline, true, 0);
}

void consolecollect()
{
    // A terminal that has not answered in all this while will not now.
    if (!listening || consoleaway() || !consoleinfront() ||
        (heard.attributes == 0 && devnow() - firstasked > collectns))
        return;
    await(devnow() + collectns, false, quietns);
    pixparse(heard, nullptr, 0, true);  // a piece of an answer goes; a key stays
    held += heard.keys;
    heard.keys.clear();
}

bool keysunread() { return unfinished() || !held.empty(); }

std::string keysback()
{
    std::string buf;
    if (unfinished())
        buf.assign(reinterpret_cast<const char*>(lastkey), static_cast<std::size_t>(lastkeylen));
    lastkeylen = 0;
    buf += held;
    held.clear();
    return buf;
}

void keyscontinued()
{
    doubt = unanswered();
    doubtuntil = devnow() + collectns;
    heard.attributes = asked;
}

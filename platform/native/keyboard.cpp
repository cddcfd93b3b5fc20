// The controlling terminal's input: its keystrokes as PC codes for the key
// queue, the terminal's answers taken out of it (the keys typed among them held
// in order), the questions that pace the frames, and the ways out that hand
// the input back. The modes, signals and writes are the console's (console.h).

#include "platform/native/keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/device.h"
#include "platform/native/console.h"
#include "platform/native/terminal/answers.h"
#include "platform/native/terminal/termkeys.h"
#include "platform/vga.h"

namespace {

bool prepared;
bool handedback;      // the way out was taken: the answers in flight collected
bool ended;           // standard input is at its end
// The bytes of the keystroke read last; while some of its codes are still in
// the key queue at exit, the keystroke as a whole is left for the next reader.
unsigned char lastkey[inputlongest];
int lastkeylen;
std::int64_t lastkeyend;  // its codes are all taken once vga::keytaken() is here
std::string held;     // keys read already (with a terminal's answers), not taken yet
// While the terminal is asked things, its input goes through `heard`: answers
// out, keys to `held`. `asked` counts the device attributes questions written;
// of the last few, `askedat` when, `askedmark` the caller's mark of what was
// written up to it (consolewritten) and `askedtaken` what was known taken in then.
bool listening;
pixanswers heard;
int asked;
std::int64_t askedat[16], askedmark[16], askedtaken[16], firstasked;
// What the answers vouch for: the mark of the latest question answered, the
// bytes a second the line carried to the terminal for it (what was not known
// taken in when it was asked, over its round trip), and the longest round trip.
std::int64_t takenmark;
double carried;
std::int64_t slowest;

// The answers counted from `had` to heard.attributes came now: what they
// vouch for is taken in. A round trip shorter than a retrace is counted as
// one: a line's buffers can take a burst at once, and so much shows only
// that it carries that much in a retrace.
constexpr std::int64_t shortesttrip = 14'268'000;

void answered(int had, std::int64_t now)
{
    for (int k = std::max(had, asked - static_cast<int>(std::size(askedat))); k < heard.attributes; ++k) {
        std::size_t i = static_cast<std::size_t>(k) % std::size(askedat);
        std::int64_t trip = now - askedat[i];
        slowest = std::max(slowest, trip);
        carried = static_cast<double>(askedmark[i] - askedtaken[i]) * 1e9 / static_cast<double>(std::max(trip, shortesttrip));
        takenmark = askedmark[i];
    }
}

// Some of the last keystroke's codes are still in the key queue.
bool unfinished() { return lastkeylen > 0 && vga::keytaken() < lastkeyend; }

// Keeps `n` bytes of keys for keyboardread, in front of those held already:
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

// How long the way out waits for answers still in flight: half as long again
// as the slowest answer of the run, at least `collectleast`, at most
// `collectmost`; and for the terminal to fall silent after the last.
constexpr std::int64_t collectleast = 500'000'000;
constexpr std::int64_t collectmost = 2'000'000'000;
constexpr std::int64_t quietns = 30'000'000;

std::int64_t collectwait() { return std::clamp(slowest + slowest / 2, collectleast, collectmost); }

// How long a piece of input that may be a key or the start of an answer (Esc
// alone, an answer cut in pieces on the way) is given to go on: `unsurems`
// from its latest byte, while it keeps growing, `unsuremost` in all.
constexpr int unsurems = 20;
constexpr std::int64_t unsuremost = 200'000'000;

// Counted answered, the latest question's answer may still come (one
// answered twice stood for it) until it is as late as the slowest was, and
// half as late again.
std::int64_t settled()
{
    if (asked == 0)
        return 0;
    std::int64_t latest = askedat[static_cast<std::size_t>(asked - 1) % std::size(askedat)];
    return latest + std::min(slowest + slowest / 2, collectmost);
}

// Answers may be on their way: questions not answered yet, answers in doubt,
// a piece of one kept, or the latest not settled.
bool counted() { return unanswered() <= 0 && !doubting() && heard.part.empty(); }
bool expecting() { return !counted() || devnow() < settled(); }

// The input waits unread because it would not fit back (consoleroom) with
// what is held: a paste, left whole for whoever reads next.
bool toomuch;

// While listening and answers may come: takes what the keyboard holds now
// through the answer filter (answers counted, keys to `held`, reported seen),
// as long as all of it, with what is held, can still be put back at the end;
// else it is left where it is. Returns whether it read; `ready`: the wait
// found the keyboard readable, so nothing to read means its end.
bool takein(bool ready)
{
    int keyfd = consoletty();
    if (keyfd < 0 || !consoleinfront() || consolegone() || !expecting())
        return false;
    bool any = false;
    int had = heard.attributes;
    toomuch = false;
    std::int64_t giveup = devnow() + unsuremost;
    for (;;) {
        int n = 0;
        while (ioctl(keyfd, FIONREAD, &n) == 0 && n > 0) {
            if (held.size() + heard.part.size() + static_cast<std::size_t>(n) >= consoleroom) {
                toomuch = true;
                break;
            }
            char buf[consoleroom];
            ssize_t k = read(keyfd, buf, std::min(static_cast<std::size_t>(n), sizeof buf));
            if (k <= 0)
                break;  // a signal: the rest at the next look
            any = true;
            pixparse(heard, buf, static_cast<int>(k), false);
        }
        // While a piece that may be a key keeps growing, more is waited for.
        if (toomuch || !pixunsure(heard) || devnow() >= giveup)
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
    if (heard.attributes > had)
        answered(had, devnow());
    held += heard.keys;
    heard.keys.clear();
    if (!held.empty() || toomuch)
        vga::keyseen();
    if (ready && !any && !toomuch)
        noteend();
    return true;
}

// Reads the keyboard until no answer is expected any more or `deadline`:
// false when that deadline passed first, or a signal, the keyboard's end or
// input too much to hold cut it short. With `quiet`, also until the keyboard
// has been silent that long.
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
        if (!expecting() && now - heardat >= quiet)
            return true;
        if ((signals && (consolefatal() || consolestopping())) || consolegone() || ended || !consoleinfront() ||
            toomuch)
            return false;
        std::int64_t left = std::min(deadline, counted() ? std::max(heardat + quiet, settled()) : deadline) - now;
        if (deadline <= now)
            return false;
        pollfd p{consoletty(), POLLIN, 0};
        ready = poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) > 0;
    }
}

// One keystroke's bytes, from `held` first, and its PC codes queued (getch),
// none for one that no PC key gives; with `direct` from the keyboard too
// (takein did not read it). False when no keystroke can come any more.
bool readkey(bool direct)
{
    unsigned char bytes[inputlongest];
    int n = 0;
    for (;;) {
        if (n == inputlongest)
            n = 0;  // no key is this long: drop it
        ssize_t k = 1;
        if (!held.empty()) {
            bytes[n] = static_cast<unsigned char>(held[0]);
            held.erase(0, 1);
        } else if (!direct) {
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
        bool complete = held.empty() && (ioctl(STDIN_FILENO, FIONREAD, &more) != 0 || more == 0);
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
        // A sequence no key gives (F13, Super with a key, a focus report) is
        // taken whole, with no codes; what `held` keeps after it comes next.
        n = 0;
        if (held.empty())
            return true;
    }
}

// For every way the terminal is handed back (a stop, the end): waits a moment
// at most for the answers still in flight and takes them out with the keys
// typed meanwhile, so that none reach whoever reads the terminal next.
void collect()
{
    // A terminal that has not answered in all this while will not now.
    std::int64_t now = devnow();
    if (!listening || asked == 0 || !consoleinfront() || !consolefrontnow() ||
        (heard.attributes == 0 && now - firstasked > collectmost))
        return;
    await(now + collectwait(), false, quietns);
    pixparse(heard, nullptr, 0, true);  // a piece of an answer goes; a key stays
    held += heard.keys;
    heard.keys.clear();
}

// The keys read but not taken, in order, forgotten here: the rest of a
// keystroke whose codes are still in the key queue (the keystroke as a whole),
// then the keys held. The way out puts them back in front of the input.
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

// Continued after a stop, in front: the answers still to come may come or may
// have gone to whoever read the terminal meanwhile; a moment's doubt.
void keyscontinued()
{
    doubt = unanswered();
    doubtuntil = devnow() + collectwait();
    heard.attributes = asked;
    if (asked > 0)
        takenmark = askedmark[static_cast<std::size_t>(asked - 1) % std::size(askedmark)];
}

// The console set up, and this file's way out registered after the console's,
// so that it runs first.
void prepare()
{
    if (prepared)
        return;
    prepared = true;
    consoleprepare();
    std::atexit(keyboardrestore);
}

}  // namespace

int keyboardfd(bool seen)
{
    prepare();
    if (ended || consolegone() || !consolelookagain() || seen)
        return -1;
    return STDIN_FILENO;
}

bool keyboardread(bool ready, bool read)
{
    prepare();
    bool took = listening && consolelookagain() && takein(ready);
    if (read && (ready || !held.empty()))
        return readkey(!took);
    if (!held.empty()) {
        vga::keyseen();
    } else if (ready && !took) {
        // A keystroke waiting is left where it is, for whoever reads next.
        int n = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &n) == 0 && n > 0)
            vga::keyseen();
        else
            noteend();
    }
    return !ended && !consolegone();
}

int keyboardsignals()
{
    prepare();
    if (consolestopping()) {
        if (consoleinfront()) {
            consoletext();
            collect();
            consolehandback(keysback());
        }
        consolesuspend();
    }
    int events = consoleevents();
    if (events & repaint)
        keyscontinued();
    return events;
}

bool keyboardlisten()
{
    prepare();
    int keyfd = consoletty();
    struct stat in, out;
    if (keyfd < 0 || !isatty(STDOUT_FILENO) || fstat(keyfd, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0 ||
        in.st_rdev != out.st_rdev)
        return false;
    listening = true;
    return true;
}

void keyboardasked()
{
    std::size_t i = static_cast<std::size_t>(asked) % std::size(askedat);
    askedat[i] = devnow();
    askedmark[i] = consolewritten();
    askedtaken[i] = takenmark;
    if (asked++ == 0)
        firstasked = askedat[0];
}

int keyboardunanswered(std::int64_t* since)
{
    int n = unanswered();
    if (since && n > 0)
        *since = askedat[heard.attributes % std::size(askedat)];
    return n;
}

const pixanswers& keyboardanswers() { return heard; }

std::int64_t keyboardtaken(double* rate)
{
    *rate = carried;
    return takenmark;
}

bool keyboardawait(std::int64_t deadline)
{
    prepare();
    return listening && consoleinfront() && await(deadline, true, 0);
}

void keyboardrestore()
{
    consoleleave();
    if (!handedback)
        collect();
    handedback = true;
    consolehandback(keysback());
}

void keyboarddie(int sig)
{
    keyboardrestore();
    consoleraise(sig);
}

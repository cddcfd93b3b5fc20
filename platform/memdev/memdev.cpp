#include "platform/memdev/memdev.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/device.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {
std::int64_t vclock;
long shown;
std::string events;
std::multimap<long, std::string> pending;  // frame -> codes
std::uint8_t scan[vga::size];               // the video memory at the last scanout
damage handed;                              // and the changes handed with it
}  // namespace

namespace memdev {

void reset()
{
    while (vga::keywaiting())
        getch();
    setmode(0x03);
    std::fill(vga::memory(), vga::memory() + vga::size, 0);
    vclock = 0;
    shown = 0;
    std::fill(scan, scan + vga::size, 0);
    handed = {};
    events.clear();
    pending.clear();
}

void script(long frame, const std::string& codes) { pending.emplace(frame, codes); }
long frames() { return shown; }
std::int64_t now() { return vclock; }
void advance(std::int64_t ns) { vclock += ns; }
const std::string& log() { return events; }
std::uint8_t* memory() { return vga::memory(); }
const std::uint8_t* scanned() { return scan; }
const damage& changes() { return handed; }

std::string waiting()
{
    std::string codes;
    while (vga::keywaiting())
        codes += static_cast<char>(getch());
    for (char c : codes)
        vga::keypush(static_cast<std::uint8_t>(c));
    return codes;
}

}  // namespace memdev

std::int64_t devnow() { return vclock; }

namespace {

// Releases every batch that is due: type-ahead always; in graphics mode the
// batches of retraces up to `horizon`. True when one was released.
bool release(long horizon)
{
    bool released = false;
    for (auto it = pending.begin(); it != pending.end();) {
        bool due = it->first == 0 || (vga::mode() == 0x13 && it->first <= horizon);
        if (!due)
            break;
        for (char c : it->second)
            vga::keypush(static_cast<std::uint8_t>(c));
        it = pending.erase(it);
        released = true;
    }
    return released;
}

}  // namespace

// Waiting for a retrace releases its keys; a deadline that has passed (kbhit)
// releases only those of retraces already shown.
void devwait(std::int64_t deadline)
{
    release(shown + (deadline > vclock ? 1 : 0));
    if (deadline > vclock)
        vclock = deadline;
}

// A getch with nothing due jumps ahead to the next batch, as a user who finally
// presses a key.
bool devkey()
{
    struct stat st {};
    std::fflush(stdout);
    fstat(STDOUT_FILENO, &st);
    events += "wait@" + std::to_string(st.st_size) + " ";
    if (release(shown + 1))
        return true;
    if (pending.empty())
        return false;
    for (char c : pending.begin()->second)
        vga::keypush(static_cast<std::uint8_t>(c));
    pending.erase(pending.begin());
    return true;
}

void devopen() { events += "mode13 "; }
void devclose() { events += "mode03 "; }

void devshow(const std::uint8_t* memory, const damage& changed)
{
    ++shown;
    events += "show ";
    std::copy(memory, memory + vga::size, scan);
    handed = changed;
}

#include "platform/native/terminal/probe.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/native/console.h"
#include "platform/native/keyboard.h"
#include "platform/device.h"

namespace {

// How long a terminal that does not answer costs.
constexpr std::int64_t patience = 150'000'000;

// A multiplexer in between keeps images from the terminal outside it.
bool multiplexed()
{
    const char* term = std::getenv("TERM");
    return std::getenv("TMUX") || std::getenv("STY") ||
           (term && (!std::strncmp(term, "screen", 6) || !std::strncmp(term, "tmux", 4)));
}

}  // namespace

termcaps probe(const std::string& before)
{
    termcaps caps;
    caps.heard = keyboardlisten();
    if (multiplexed() || !caps.heard || !consolelookagain())
        return caps;
    winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        // Some terminals count a border in: whole pixels a cell, rounded down.
        caps.cellw = ws.ws_xpixel / ws.ws_col;
        caps.cellh = ws.ws_ypixel / ws.ws_row;
    }
    bool known = caps.cellw > 0 && caps.cellh > 0;
    std::string ask = before + pixquery(!known);
    caps.asked = true;
    if (!consolewrite(ask.data(), static_cast<long>(ask.size())))
        return caps;
    keyboardasked();
    // Answers that come later are taken out all the same; what they say is
    // no longer waited for.
    keyboardawait(devnow() + patience);
    const pixanswers& a = keyboardanswers();
    if (!known) {
        caps.cellw = a.cellw;
        caps.cellh = a.cellh;
    }
    caps.synced = a.synced;
    if (caps.cellw > 0 && caps.cellh > 0)
        caps.kind = pixchoose(a);
    return caps;
}

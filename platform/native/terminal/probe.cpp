#include "platform/native/terminal/probe.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/native/console.h"
#include "platform/native/keyboard.h"
#include "platform/device.h"
#include "platform/native/terminal/tmux.h"

namespace {

// How long a terminal that does not answer costs; through tmux, whose
// answers take another hop (and no terminal at all answers a tmux that no
// one is attached to), longer.
constexpr std::int64_t patience = 150'000'000, tmuxpatience = 1'000'000'000;

// A multiplexer in between keeps images from the terminal outside it, unless
// it is tmux passing sequences through.
bool multiplexed()
{
    const char* term = std::getenv("TERM");
    return std::getenv("TMUX") || std::getenv("STY") ||
           (term && (!std::strncmp(term, "screen", 6) || !std::strncmp(term, "tmux", 4)));
}

// Asks the tmux we run in, by its own `tmux display`, whether it passes
// sequences through from our pane (the option is off unless the user turned
// it on; tmux before 3.3 knows no such option and prints nothing), and where
// the pane's top left cell is on the terminal outside. A tmux that does not
// answer in time counts as one that does not pass anything through.
bool tmuxwhere(termcaps& caps)
{
    const char* pane = std::getenv("TMUX_PANE");
    if (!std::getenv("TMUX") || !pane || !*pane)
        return false;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with the signals as they were given to us.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char format[] = "#{allow-passthrough} #{pane_left} #{pane_top} #{status-position} #{status}";
    char* argv[] = {const_cast<char*>("tmux"), const_cast<char*>("display-message"), const_cast<char*>("-p"),
                    const_cast<char*>("-t"), const_cast<char*>(pane), format, nullptr};
    pid_t child;
    bool spawned = posix_spawnp(&child, "tmux", &files, &attr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    char said[64] = {};
    std::size_t got = 0;
    std::int64_t deadline = devnow() + patience;
    while (spawned && got < sizeof said - 1) {
        pollfd p{out[0], POLLIN, 0};
        std::int64_t left = deadline - devnow();
        if (left <= 0 || poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) <= 0)
            break;
        ssize_t n = read(out[0], said + got, sizeof said - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(out[0]);
    if (spawned) {
        kill(child, SIGKILL);  // gone already, or too slow to wait for
        waitpid(child, nullptr, 0);
    }
    char passes[16], position[16], status[16];
    int left, top;
    if (std::sscanf(said, "%15s %d %d %15s %15s", passes, &left, &top, position, status) != 5)
        return false;
    // The status lines above the window when they are at the top.
    int above = std::strcmp(position, "top") ? 0
                : !std::strcmp(status, "on") ? 1
                : !std::strcmp(status, "off") ? 0
                                              : std::atoi(status);
    caps.left = left;
    caps.top = top + above;
    // "1" (on), or "all" and its like in later versions: anything but off.
    return std::strcmp(passes, "0") && std::strcmp(passes, "off");
}

}  // namespace

bool tmuxsettle(const std::string& first, termcaps& caps)
{
    std::string ask = first + pixpace;
    if (!consolewrite(ask.data(), static_cast<long>(ask.size())))
        return false;
    keyboardasked();
    bool answered = keyboardawait(devnow() + patience);
    tmuxwhere(caps);
    return answered;
}

termcaps probe(const std::string& before)
{
    termcaps caps;
    caps.heard = keyboardlisten();
    if (!caps.heard || !consolelookagain())
        return caps;
    caps.tmux = multiplexed() && tmuxwhere(caps);
    if (multiplexed() && !caps.tmux)
        return caps;
    winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        // Some terminals count a border in: whole pixels a cell, rounded down.
        caps.cellw = ws.ws_xpixel / ws.ws_col;
        caps.cellh = ws.ws_ypixel / ws.ws_row;
    }
    bool known = caps.cellw > 0 && caps.cellh > 0;
    std::string ask = before;
    if (caps.tmux) {  // all in one, once tmux has switched screens: the answers come back in order
        caps.asked = true;
        if (!tmuxsettle(before, caps))
            return caps;
        ask.clear();
        tmuxpass(pixquery(!known), ask);
    } else {
        ask += pixquery(!known);
    }
    caps.asked = true;
    if (!consolewrite(ask.data(), static_cast<long>(ask.size())))
        return caps;
    keyboardasked();
    // Answers that come later are taken out all the same; what they say is
    // no longer waited for.
    keyboardawait(devnow() + (caps.tmux ? tmuxpatience : patience));
    const pixanswers& a = keyboardanswers();
    if (!known) {
        caps.cellw = a.cellw;
        caps.cellh = a.cellh;
    }
    caps.synced = a.synced;
    caps.holes = a.xterm;
    if (caps.cellw > 0 && caps.cellh > 0)
        caps.kind = pixchoose(a);
    if (caps.tmux && caps.kind != pixkitty) {
        caps.kind = pixnone;  // cells, for tmux itself to show
        caps.tmux = false;
    }
    return caps;
}

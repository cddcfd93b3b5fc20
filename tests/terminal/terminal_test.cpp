// The product in a real terminal: each test starts its own tmux server (its own
// -L socket), runs wobbleweave from a small shell script in a pane, types keys
// with send-keys or sends signals, and reads the screen back with capture-pane.
// Pictures are checked against the video memory of the in-memory device's frames.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "figure/trail.h"
#include "platform/native/terminal/cells.h"
#include "platform/memdev/memdev.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

namespace fs = std::filesystem;

const std::string banner[3] = {
    "wobbleweave: a VGA line demo, ported to today's screens",
    "Program  ==>  WOBBLEWEAVE",
    "Press any key to continue...",
};

// The lit pixels (offset, colour) of every picture the trail can show: the
// screen after 0 ... 638 frames covers the first cycle and every later one.
struct picture { std::vector<int> at; std::vector<std::uint8_t> colour; };

const std::vector<picture>& pictures()
{
    static std::vector<picture> all = [] {
        std::vector<picture> v;
        memdev::reset();
        setmode(0x13);
        static trail t;
        trailinit(t);
        for (int k = 0; k < 639; ++k) {
            picture p;
            for (int i = 0; i < vga::size; ++i)
                if (std::uint8_t c = memdev::memory()[i]) {
                    p.at.push_back(i);
                    p.colour.push_back(c);
                }
            v.push_back(p);
            trailstep(t);
        }
        return v;
    }();
    return all;
}

// Dot `i` of `n` along a side of `pixels` shows these pixels: a share of them
// when dots are fewer, else exactly one (so no pixel is lost).
std::pair<int, int> under(int i, int n, int pixels)
{
    int lo = i * pixels / n, hi = (i + 1) * pixels / n;
    return {lo, std::max(hi, lo + 1)};
}

// The dots a picture lights at placement `p`, row-major dw x dh.
std::vector<std::uint8_t> expected(const picture& pic, const placement& p)
{
    std::vector<std::uint8_t> lit(vga::size, 0), dots(std::size_t(p.dw) * p.dh, 0);
    for (int i : pic.at)
        lit[i] = 1;
    for (int j = 0; j < p.dh; ++j) {
        auto [y0, y1] = under(j, p.dh, vga::height);
        for (int i = 0; i < p.dw; ++i) {
            auto [x0, x1] = under(i, p.dw, vga::width);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    dots[std::size_t(j) * p.dw + i] |= lit[y * vga::width + x];
        }
    }
    return dots;
}

std::u32string decode(const std::string& s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        char32_t v = n == 1 ? c : c & (0x3f >> (n - 1));
        for (int k = 1; k < n && i + k < s.size(); ++k)
            v = v << 6 | (s[i + k] & 0x3f);
        out += v;
        i += n;
    }
    return out;
}

std::string slurp(const fs::path& p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool eventually(const std::function<bool()>& ok, double seconds = 10)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ok())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

// What a pane runs around `program`: it records the terminal settings before
// and after, the program's pid, exit status and standard error, and then reads
// one byte as the shell would.
const std::string standard =
    "trap : INT TSTP\n"
    "stty -a > before\n"
    "program 2> err\n"
    "echo $? > status.part\n"
    "stty -a > after\n"
    "mv status.part status\n"
    "dd bs=1 count=1 2>/dev/null > key.part; mv key.part key\n"
    "sleep 600\n";

// A job-control shell, as users have, running the program as its job, which
// the test stops `stops` times: each time the shell records the terminal
// settings in stopped.N (N = 1, 2, ...), runs `then`, and brings the job back
// with fg once the test creates `go`. Written out stop by stop: bash leaves a
// loop whose job was stopped.
std::string jobshell(const std::string& then = "", int stops = 1)
{
    std::string s = "set -m\n"
                    "stty -a > before\n"
                    "program\n";
    for (int n = 1; n <= stops; ++n)
        s += "stty -a > stopped.part; mv stopped.part stopped." + std::to_string(n) + "\n" + then +
             "while [ ! -e go ]; do sleep 0.02; done\n"
             "rm go\n"
             "fg\n";
    return s + "echo $? > status.part\n"
               "stty -a > after\n"
               "mv status.part status\n"
               "sleep 600\n";
}

// One tmux server with one pane running a script (`standard` unless told) in a
// fresh folder, `command` being the program.
struct pane {
    std::string sock;
    fs::path dir;

    pane(int w, int h, const std::string& command, const std::string& env = "LANG=C.UTF-8 COLORTERM=truecolor",
         const std::string& script = standard)
    {
        static int serial;
        sock = "wwterm-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        dir = fs::temp_directory_path() / sock;
        fs::create_directories(dir);
        std::string d = dir.string();
        std::ofstream(dir / "run.sh") << "cd " << d << "\nprogram() { sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' "
                                      << command << "; }\n" << script;
        run("env -u DISPLAY -u WAYLAND_DISPLAY " + env + " tmux -L " + sock +
            " -f /dev/null new-session -d -x " + std::to_string(w) + " -y " + std::to_string(h) +
            " 'bash " + d + "/run.sh'");
        tmux("set-option -g window-size manual");
    }

    ~pane()
    {
        tmux("kill-server");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static std::string run(const std::string& cmd)
    {
        std::string out;
        if (std::FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
                out.append(buf, n);
            pclose(f);
        }
        return out;
    }

    std::string tmux(const std::string& args) { return run("tmux -L " + sock + " " + args); }
    void keys(const std::string& k) { tmux("send-keys " + k); }
    std::string flag(const std::string& name) { return tmux("display -p '#{" + name + "}'"); }
    bool graphics() { return flag("alternate_on") == "1\n"; }
    std::string file(const char* name) { return slurp(dir / name); }
    bool has(const char* name) { return fs::exists(dir / name); }
    int pid() { return std::atoi(file("pid").c_str()); }
    std::string tty() { std::string t = flag("pane_tty"); return t.substr(0, t.size() - 1); }

    // The pane's text, one string of code points a row, padded to the width.
    std::vector<std::u32string> screen()
    {
        std::string size = tmux("display -p '#{pane_width} #{pane_height}'");
        int w = 0, h = 0;
        std::sscanf(size.c_str(), "%d %d", &w, &h);
        std::vector<std::u32string> rows;
        std::istringstream in(tmux("capture-pane -p"));
        for (std::string line; std::getline(in, line);)
            rows.push_back(decode(line));
        rows.resize(h);
        for (auto& r : rows)
            r.resize(std::max<std::size_t>(r.size(), w), U' ');
        return rows;
    }

    // Row `r` of the screen without its trailing blanks.
    std::u32string text(int r)
    {
        std::u32string row = screen()[r];
        return row.substr(0, row.find_last_not_of(U' ') + 1);
    }

    bool started() { return eventually([&] { return has("pid") && text(2) == decode(banner[2]); }); }
};

// The screen shows, in braille, half-block or ASCII cells at the placement for
// its size, exactly the dots of some frame, and nothing outside the picture.
int frameshown(const std::vector<std::u32string>& rows, cellglyphs glyphs)
{
    bool braille = glyphs == braillecells;
    int h = static_cast<int>(rows.size()), w = h ? static_cast<int>(rows[0].size()) : 0;
    placement p = cellplace(w, h, 0, 0, braille);
    std::vector<std::uint8_t> dots(std::size_t(p.dw) * p.dh, 0);
    constexpr int bx[8] = {0, 0, 0, 1, 1, 1, 0, 1}, by[8] = {0, 1, 2, 0, 1, 2, 3, 3};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            char32_t g = rows[r][c];
            bool inside = c >= p.x && c < p.x + p.w && r >= p.y && r < p.y + p.h;
            if (!inside || g == U' ') {
                if (g != U' ')
                    return -1;
                continue;
            }
            int ox = (c - p.x) * p.dx, oy = (r - p.y) * p.dy;
            if (braille && g >= 0x2800 && g <= 0x28ff) {
                for (int b = 0; b < 8; ++b)
                    if ((g - 0x2800) >> b & 1)
                        dots[std::size_t(oy + by[b]) * p.dw + ox + bx[b]] = 1;
            } else if (glyphs == asciicells && (g == U'\'' || g == U'.' || g == U':')) {
                dots[std::size_t(oy) * p.dw + ox] = g != U'.';
                dots[std::size_t(oy + 1) * p.dw + ox] = g != U'\'';
            } else if (glyphs == blockcells && (g == U'\u2580' || g == U'\u2584' || g == U'\u2588')) {
                dots[std::size_t(oy) * p.dw + ox] = g != U'\u2584';
                dots[std::size_t(oy + 1) * p.dw + ox] = g != U'\u2580';
            } else {
                return -1;
            }
        }
    const auto& all = pictures();
    for (int k = 0; k < static_cast<int>(all.size()); ++k)
        if (expected(all[k], p) == dots)
            return k;
    return -1;
}

bool showsframe(pane& t, cellglyphs glyphs = braillecells)
{
    return eventually([&] { return t.graphics() && frameshown(t.screen(), glyphs) > 0; });
}

// After the program: the main screen back with the banner, cursor and autowrap
// back, the terminal settings exactly as before.
void restored(pane& t, const std::string& status)
{
    ASSERT_TRUE(eventually([&] { return t.has("status"); }));
    EXPECT_EQ(t.file("status"), status + "\n");
    EXPECT_EQ(t.flag("alternate_on"), "0\n");
    EXPECT_EQ(t.flag("cursor_flag"), "1\n");
    EXPECT_EQ(t.flag("wrap_flag"), "1\n");
    EXPECT_EQ(t.file("before"), t.file("after"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.text(i), decode(banner[i]));
}

class Terminal : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        pictures();
    }
};

TEST_F(Terminal, BannerKeyPictureKeyThenAllAsBeforeAndTheKeyLeftForTheShell)
{
    pane t(120, 40, WOBBLEWEAVE);
    ASSERT_TRUE(t.started());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.text(i), decode(banner[i]));
    EXPECT_FALSE(t.graphics());
    t.keys("a");
    ASSERT_TRUE(showsframe(t));
    EXPECT_EQ(t.flag("cursor_flag"), "0\n");
    EXPECT_EQ(t.flag("wrap_flag"), "0\n");
    // Colour 1 in 24-bit colour on a black background set explicitly.
    std::string sgr = t.tmux("capture-pane -p -e");
    EXPECT_NE(sgr.find("38;2;0;0;170"), std::string::npos);
    EXPECT_NE(sgr.find("48;2;0;0;0"), std::string::npos);
    t.keys("q");
    restored(t, "0");
    ASSERT_TRUE(eventually([&] { return t.has("key"); }));
    EXPECT_EQ(t.file("key"), "q");
}

// At the banner, what gives more than one code: the first code starts the
// animation, the next ends it after one frame, and the keystroke is left for
// the shell. An arrow key gives 0 and its scan code; two Escapes arriving in
// one go are two keys.
TEST_F(Terminal, MoreThanOneCodeAtTheBannerEndsAfterOneFrame)
{
    struct { const char* name; const char* keys; } cases[] = {
        {"an arrow key", "Up"},
        {"two keys at once", "-H 1b 1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane t(80, 24, WOBBLEWEAVE);
        ASSERT_TRUE(t.started());
        t.keys(c.keys);
        restored(t, "0");
        ASSERT_TRUE(eventually([&] { return t.has("key"); }));
        EXPECT_EQ(t.file("key"), "\033");
    }
}

TEST_F(Terminal, PictureAtEverySizeAndCharset)
{
    // `run` is how the program is started in the pane: out of tmux's sight
    // (as if in the terminal itself), or as the Linux console.
    const std::string outside = "env -u TMUX ", console = "env TERM=linux ";
    struct { const char* name; int w, h; std::string env, run; cellglyphs glyphs; const char* colour; } cases[] = {
        {"80 x 24, 256 colours", 80, 24, "LANG=C.UTF-8", outside, braillecells, "38;5;19"},
        {"250 x 70: room for every pixel", 250, 70, "LC_ALL=C.UTF-8 COLORTERM=24bit", outside, braillecells, "38;2;0;0;170"},
        {"a C locale draws ASCII", 90, 30, "LANG=C LC_ALL=", outside, asciicells, "38;5;19"},
        {"a tall narrow terminal", 60, 80, "LANG=C.UTF-8", outside, braillecells, "38;5;19"},
        {"in tmux: 24-bit colour, for tmux to pass on or reduce", 80, 24, "LANG=C.UTF-8", "", braillecells, "38;2;0;0;170"},
        {"the Linux console: half blocks in its colours", 80, 25, "LANG=C.UTF-8", console, blockcells, "[34m"},
        {"the Linux console without UTF-8: ASCII", 80, 25, "LANG=C LC_ALL=", console, asciicells, "[34m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane t(c.w, c.h, c.run + WOBBLEWEAVE, c.env);
        ASSERT_TRUE(t.started());
        t.keys("x");
        EXPECT_TRUE(showsframe(t, c.glyphs));
        EXPECT_NE(t.tmux("capture-pane -p -e").find(c.colour), std::string::npos);
        t.keys("Enter");
        restored(t, "0");
    }
}

TEST_F(Terminal, ResizedToAnySizeTheScreenIsRedrawnWithNoLeftovers)
{
    pane t(100, 30, WOBBLEWEAVE);
    ASSERT_TRUE(t.started());
    t.keys("a");
    ASSERT_TRUE(showsframe(t));
    for (auto [w, h] : {std::pair{60, 20}, {1, 1}, {3, 1}, {1, 5}, {130, 45}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        t.tmux("resize-window -x " + std::to_string(w) + " -y " + std::to_string(h));
        EXPECT_TRUE(showsframe(t));
    }
    t.keys("q");
    ASSERT_TRUE(eventually([&] { return t.has("status"); }));
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_EQ(t.flag("alternate_on"), "0\n");
}

TEST_F(Terminal, StartedInATinyTerminal)
{
    pane t(1, 1, WOBBLEWEAVE);
    ASSERT_TRUE(eventually([&] { return t.has("pid"); }));
    t.keys("a");
    EXPECT_TRUE(showsframe(t));
    t.keys("q");
    ASSERT_TRUE(eventually([&] { return t.has("status"); }));
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_EQ(t.file("before"), t.file("after"));
}

TEST_F(Terminal, CtrlDEndsTheAnimationButDoesNotReachTheShell)
{
    pane t(80, 24, WOBBLEWEAVE);
    ASSERT_TRUE(t.started());
    t.keys("a");
    ASSERT_TRUE(showsframe(t));
    t.keys("C-d");
    restored(t, "0");
    t.keys("x Enter");
    ASSERT_TRUE(eventually([&] { return t.has("key"); }));
    EXPECT_EQ(t.file("key"), "x");
}

TEST_F(Terminal, FatalSignalsRestoreTheTerminalThenEndTheProcessByThatSignal)
{
    struct { const char* name; int sig; bool key; } cases[] = {
        {"Ctrl+C", SIGINT, true}, {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false}, {"SIGQUIT", SIGQUIT, false},
        {"a crash", SIGSEGV, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane t(80, 24, WOBBLEWEAVE);
        ASSERT_TRUE(t.started());
        t.keys("a");
        ASSERT_TRUE(showsframe(t));
        if (c.key)
            t.keys("C-c");
        else
            kill(t.pid(), c.sig);
        restored(t, std::to_string(128 + c.sig));
    }
}

TEST_F(Terminal, SignalAtTheBannerRestoresTheKeyboard)
{
    pane t(80, 24, WOBBLEWEAVE);
    ASSERT_TRUE(t.started());
    kill(t.pid(), SIGTERM);
    restored(t, std::to_string(128 + SIGTERM));
}

TEST_F(Terminal, CtrlZRestoresWhileStoppedAndContinuesFullyRepainted)
{
    pane t(80, 24, WOBBLEWEAVE, "LANG=C.UTF-8", jobshell());
    ASSERT_TRUE(t.started());
    t.keys("a");
    ASSERT_TRUE(showsframe(t));
    t.keys("C-z");
    ASSERT_TRUE(eventually([&] { return t.has("stopped.1"); }));
    EXPECT_EQ(t.flag("alternate_on"), "0\n");
    EXPECT_EQ(t.flag("cursor_flag"), "1\n");
    EXPECT_EQ(t.file("stopped.1"), t.file("before"));
    // Scribble on the screen while stopped; none of it may show afterwards.
    pane::run("printf 'zzz\\n' > " + t.tty());
    std::ofstream(t.dir / "go");
    EXPECT_TRUE(showsframe(t));
    t.keys("q");
    restored(t, "0");
}

// In a pty's child: the environment of a terminal without a display.
void ptyenv()
{
    setenv("LANG", "C.UTF-8", 1);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

// A process's state letter (R, S, T, ...), or 0 when it is gone.
char state(int pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(") ");
    return end == std::string::npos ? 0 : stat[end + 2];
}

// The one child of process `parent`, or 0.
int childof(int parent)
{
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string stat = slurp(e.path() / "stat");
        std::size_t end = stat.rfind(") ");
        if (end != std::string::npos && std::atoi(stat.c_str() + end + 4) == parent)
            return std::atoi(e.path().filename().c_str());
    }
    return 0;
}

// Behind a shell (sh -c, a script, make) the program is not its job's leader:
// on Ctrl+Z that shell stops at once and the job shell takes the terminal back
// while the program still restores it. Every fg must find it running again.
TEST_F(Terminal, CtrlZAndFgBehindAShellBringItBackEveryTime)
{
    pane t(80, 24, std::string("sh -c '\"$0\"; exit $?' ") + WOBBLEWEAVE, "LANG=C.UTF-8", jobshell("", 12));
    ASSERT_TRUE(t.started());
    int demo = 0;
    ASSERT_TRUE(eventually([&] { return (demo = childof(t.pid())) > 0; }));
    t.keys("a");
    ASSERT_TRUE(showsframe(t));
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE("stop " + std::to_string(i));
        t.keys("C-z");
        std::string stopped = "stopped." + std::to_string(i);
        ASSERT_TRUE(eventually([&] { return t.has(stopped.c_str()) && state(demo) == 'T'; }));
        EXPECT_EQ(t.flag("alternate_on"), "0\n");
        EXPECT_EQ(pane::run("stty -a -F " + t.tty()), t.file("before"));
        std::ofstream(t.dir / "go");
        ASSERT_TRUE(showsframe(t)) << "state " << state(demo);
    }
    t.keys("q");
    ASSERT_TRUE(eventually([&] { return t.has("status"); }));
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_EQ(t.file("after"), t.file("before"));
}

// The same without the race: a job shell in a pty that takes the terminal back
// before it stops the job (a shell around the program), and gives it back with
// SIGCONT as fg does. The program restores the terminal from behind that shell
// and must still be stopped only once.
TEST(TerminalJob, BehindAShellThatTookTheTerminalBackFgFindsItRunning)
{
    int orders[2], master = -1;
    ASSERT_EQ(pipe(orders), 0);
    pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        ptyenv();
        close(orders[1]);
        signal(SIGTTOU, SIG_IGN);
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            tcsetpgrp(0, getpid());
            signal(SIGTTOU, SIG_DFL);
            execl("/bin/sh", "sh", "-c", "\"$0\"; exit $?", WOBBLEWEAVE, nullptr);
            _exit(127);
        }
        setpgid(job, job);
        tcsetpgrp(0, job);
        for (char c; read(orders[0], &c, 1) == 1;) {
            if (c == 'z') {  // the job's shell stopped first: the terminal is ours again
                tcsetpgrp(0, getpgrp());
                kill(-job, SIGTSTP);
            } else {  // fg
                tcsetpgrp(0, job);
                kill(-job, SIGCONT);
            }
        }
        int status = 0;
        waitpid(job, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    }
    close(orders[0]);
    std::string out;
    auto drain = [&](const std::function<bool()>& until) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buf[4096];
        while (!until() && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    break;
                out.append(buf, std::size_t(n));
            }
        }
        return until();
    };
    termios before {};
    tcgetattr(master, &before);
    int job = 0, demo = 0;
    ASSERT_TRUE(drain([&] { return (job = childof(shell)) > 0 && (demo = childof(job)) > 0; }));
    ASSERT_TRUE(drain([&] { return out.find("continue...") != std::string::npos; }));
    ASSERT_EQ(write(master, "a", 1), 1);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE("stop " + std::to_string(i));
        ASSERT_TRUE(drain([&] { return out.rfind("\033[?1049h") != std::string::npos; }));
        ASSERT_EQ(write(orders[1], "z", 1), 1);
        ASSERT_TRUE(drain([&] { return state(demo) == 'T'; }));
        termios stopped {};
        tcgetattr(master, &stopped);
        EXPECT_EQ(stopped.c_lflag, before.c_lflag);
        EXPECT_EQ(stopped.c_iflag, before.c_iflag);
        EXPECT_TRUE(drain([&] { return out.rfind("\033[?1049l") != std::string::npos; }));
        out.clear();
        ASSERT_EQ(write(orders[1], "f", 1), 1);
        EXPECT_TRUE(drain([&] { return out.find("\033[?1049h") != std::string::npos; }))
            << "still stopped after fg: state " << state(demo);
    }
    ASSERT_EQ(write(master, "q", 1), 1);
    close(orders[1]);
    int status = -1;
    if (!drain([&] { return waitpid(shell, &status, WNOHANG) == shell; })) {
        kill(-job, SIGKILL);
        waitpid(shell, &status, 0);
    }
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Stopped by a signal it cannot catch: whatever the terminal showed meanwhile
// is painted over when it continues.
TEST_F(Terminal, ContinuedAfterSigstopRepaintsEverything)
{
    pane t(80, 24, WOBBLEWEAVE);
    ASSERT_TRUE(t.started());
    t.keys("a");
    ASSERT_TRUE(showsframe(t));
    kill(t.pid(), SIGSTOP);
    pane::run("printf '\\033[2J\\033[5;5Hscribble' > " + t.tty());
    ASSERT_TRUE(eventually([&] { return frameshown(t.screen(), braillecells) < 0; }));
    kill(t.pid(), SIGCONT);
    EXPECT_TRUE(showsframe(t));
    t.keys("q");
    restored(t, "0");
}

// --help and --version: their text on standard output, status 0, and nothing
// else: no banner, nothing written to the terminal, its modes untouched.
// Wherever they are, --help comes first, then --version, then -s; other
// arguments are ignored.
TEST_F(Terminal, HelpAndVersionPrintOnlyTheirText)
{
    const std::string version = std::string("wobbleweave ") + WOBBLE_VERSION + "\n";
    struct { const char* args; bool help; } cases[] = {
        {"--help", true}, {"--version", false}, {"-s --help", true}, {"anything --version -s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        pane t(80, 24, std::string(WOBBLEWEAVE) + " " + c.args + " > out");
        ASSERT_TRUE(eventually([&] { return t.has("status"); }));
        EXPECT_EQ(t.file("status"), "0\n");
        EXPECT_EQ(t.file("err"), "");
        EXPECT_EQ(t.file("before"), t.file("after"));
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(t.text(i), U"");
        std::string out = t.file("out");
        if (c.help) {
            EXPECT_EQ(out.rfind("Usage: wobbleweave ", 0), 0u) << out;
            for (const char* said : {"-s ", "--help", "--version", "ignored"})
                EXPECT_NE(out.find(said), std::string::npos) << said;
        } else {
            EXPECT_EQ(out, version);
        }
    }
}

// The terminal saver: the picture at once, no banner; the key that ends it (all
// of an arrow's codes, Ctrl+D too, or one that gives no PC code: F13 as rxvt
// sends it, Super+a in CSI u, a focus report) is taken, not left for the shell.
TEST_F(Terminal, SaverShowsThePictureAtOnceAndTakesTheKeyThatEndsIt)
{
    for (const char* key : {"q", "Up", "C-d", "-H 1b 5b 32 35 7e", "-H 1b 5b 39 37 3b 39 75", "-H 1b 5b 49"}) {
        SCOPED_TRACE(key);
        pane t(80, 24, std::string(WOBBLEWEAVE) + " -s");
        ASSERT_TRUE(showsframe(t));
        t.keys(key);
        ASSERT_TRUE(eventually([&] { return t.has("status"); }));
        EXPECT_EQ(t.file("status"), "0\n");
        EXPECT_EQ(t.flag("alternate_on"), "0\n");
        EXPECT_EQ(t.flag("cursor_flag"), "1\n");
        EXPECT_EQ(t.file("before"), t.file("after"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.text(i), U"");
        t.keys("z Enter");
        ASSERT_TRUE(eventually([&] { return t.has("key"); }));
        EXPECT_EQ(t.file("key"), "z");
    }
}

// As tmux's lock-command: a tmux client attached in a pty (itself a pane here)
// is locked, shows the picture, and a key unlocks it with its screen as it was
// and the key not given to the locked session.
TEST_F(Terminal, SaverAsTmuxLockCommandGivesTheScreenBackAsItWas)
{
    std::string inner = "wwlock-" + std::to_string(getpid());
    struct server {
        std::string sock;
        ~server() { pane::run("tmux -L " + sock + " kill-server"); }
        std::string tmux(const std::string& args) { return pane::run("tmux -L " + sock + " " + args); }
    } locked{inner};
    locked.tmux("-f /dev/null new-session -d -s s -x 80 -y 24 \"echo 'the locked session'; cat\"");
    locked.tmux("set -g status off");
    locked.tmux("set -g lock-command '" + std::string(WOBBLEWEAVE) + " -s'");
    pane t(80, 24, "env -u TMUX tmux -L " + inner + " attach -t s");
    ASSERT_TRUE(eventually([&] { return t.text(0) == U"the locked session"; }));
    auto before = t.screen();
    locked.tmux("lock-client");
    ASSERT_TRUE(showsframe(t));
    t.keys("q");
    EXPECT_TRUE(eventually([&] { return t.screen() == before; }));
    EXPECT_EQ(locked.tmux("capture-pane -p -t s").find('q'), std::string::npos);
    t.keys("x");
    EXPECT_TRUE(eventually([&] { return locked.tmux("capture-pane -p -t s").find('x') != std::string::npos; }));
}

// A terminal that cannot move the cursor: named dumb, not named at all, or one
// whose terminfo entry has no cursor addressing (compiled here with tic).
TEST_F(Terminal, TerminalsThatCannotMoveTheCursorAreAClearError)
{
    struct tempdir {
        fs::path path = fs::temp_directory_path() / ("wwterm-terminfo-" + std::to_string(getpid()));
        tempdir() { fs::create_directories(path); }
        ~tempdir() { fs::remove_all(path); }
    } dir;
    const fs::path& terminfo = dir.path;
    std::ofstream(terminfo / "nocup.src") << "nocup|a terminal that cannot move its cursor,\n\tcols#80, bel=^G, cr=\\r,\n";
    ASSERT_EQ(std::system(("tic -o " + terminfo.string() + " " + (terminfo / "nocup.src").string()).c_str()), 0);
    struct { const char* name; std::string env; const char* says; } cases[] = {
        {"TERM=dumb", "TERM=dumb", "TERM=dumb"},
        {"no TERM", "-u TERM", "TERM="},
        {"no cursor addressing", "TERMINFO=" + terminfo.string() + " TERM=nocup", "TERM=nocup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane t(80, 24, "env " + c.env + " " + WOBBLEWEAVE);
        ASSERT_TRUE(t.started());
        t.keys("a");
        ASSERT_TRUE(eventually([&] { return t.has("status"); }));
        EXPECT_EQ(t.file("status"), "1\n");
        std::string err = t.file("err");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(t.file("before"), t.file("after"));
        EXPECT_EQ(t.flag("alternate_on"), "0\n");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.text(i), decode(banner[i]));
        EXPECT_EQ(t.text(3), U"");
    }
}

TEST_F(Terminal, TerminalWithoutATerminfoEntryIsTakenToSpeakAnsi)
{
    pane t(80, 24, std::string("env TERM=wobble-unknown ") + WOBBLEWEAVE);
    ASSERT_TRUE(t.started());
    t.keys("a");
    EXPECT_TRUE(showsframe(t));
    t.keys("q");
    restored(t, "0");
}

TEST_F(Terminal, OutputNotATerminalIsAClearError)
{
    pane t(80, 24, std::string(WOBBLEWEAVE) + " > out");
    ASSERT_TRUE(eventually([&] { return t.has("pid"); }));
    t.keys("a");
    ASSERT_TRUE(eventually([&] { return t.has("status"); }));
    EXPECT_EQ(t.file("status"), "1\n");
    EXPECT_EQ(t.file("out"), banner[0] + "\n" + banner[1] + "\n" + banner[2] + "\n");
    std::string err = t.file("err");
    EXPECT_NE(err.find("not a terminal"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(t.file("before"), t.file("after"));
}

TEST_F(Terminal, InputFromDevNullStartsAtOnceAndRunsUntilASignal)
{
    pane t(80, 24, std::string(WOBBLEWEAVE) + " < /dev/null");
    ASSERT_TRUE(showsframe(t));
    // Still animating a while later: no key can end it.
    int first = frameshown(t.screen(), braillecells);
    EXPECT_TRUE(eventually([&] { int k = frameshown(t.screen(), braillecells); return k > 0 && k != first; }));
    kill(t.pid(), SIGTERM);
    restored(t, std::to_string(128 + SIGTERM));
}

// Keys from a pipe: the first starts, the second ends after one frame and
// stays in the pipe.
TEST_F(Terminal, InputFromAPipeIsTheKeystrokes)
{
    pane t(80, 24, WOBBLEWEAVE, "LANG=C.UTF-8",
           "stty -a > before\n"
           "{ printf ab; sleep 600; } | { program 2> err; echo $? > status.part; stty -a < /dev/tty > after;"
           " mv status.part status; dd bs=1 count=1 2>/dev/null > key.part; mv key.part key; }\n"
           "sleep 600\n");
    ASSERT_TRUE(eventually([&] { return t.has("key"); }));
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_EQ(t.file("key"), "b");
    EXPECT_EQ(t.file("before"), t.file("after"));
    EXPECT_EQ(t.flag("alternate_on"), "0\n");
}

// A job sent to the background (bg, or SIGCONT again) is not in the terminal's
// foreground: it leaves the screen and the modes alone until fg brings it back.
TEST_F(Terminal, InTheBackgroundItDrawsNothingUntilBroughtBack)
{
    pane t(80, 24, WOBBLEWEAVE, "LANG=C.UTF-8",
           jobshell("  bg; sleep 0.3; kill -CONT %1; sleep 0.3; stty -a > background\n"));
    ASSERT_TRUE(t.started());
    t.keys("a");
    ASSERT_TRUE(showsframe(t));
    t.keys("C-z");
    ASSERT_TRUE(eventually([&] { return t.has("background"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(t.flag("alternate_on"), "0\n");
    EXPECT_EQ(t.flag("cursor_flag"), "1\n");
    EXPECT_EQ(t.flag("wrap_flag"), "1\n");
    EXPECT_EQ(t.file("background"), t.file("before"));
    for (const auto& row : t.screen())
        for (char32_t c : row)
            ASSERT_FALSE(c >= 0x2800 && c <= 0x28ff) << "a picture over the shell";
    std::ofstream(t.dir / "go");
    EXPECT_TRUE(showsframe(t));
    t.keys("q");
    restored(t, "0");
}

// What was typed during the animation reaches the shell afterwards whole and in
// order, with no end-of-file character among it however it arrives.
TEST_F(Terminal, TypeAheadReachesTheShellInOrderWithoutEndOfFile)
{
    std::string lines;
    for (int i = 1; i <= 30; ++i)
        lines += "echo line" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
    struct { const char* name; std::string hex, first, second; } cases[] = {
        {"a paste of 30 lines", "", "", ""},
        {"Enter and Ctrl+D together", "0d 04", "0:", "0:x"},
        {"Ctrl+D twice together", "04 04", "0:x", "0:y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pane t(80, 24, WOBBLEWEAVE, "LANG=C.UTF-8",
               "stty -a > before\n"
               "program 2> err\n"
               "echo $? > status.part\n"
               "stty -a > after\n"
               "mv status.part status\n" +
                   std::string(c.hex.empty() ? "timeout --foreground 2 cat > typed.part; mv typed.part typed\n"
                                             : "read -r a; echo \"$?:$a\" > first\n"
                                               "read -r b; echo \"$?:$b\" > second\n") +
                   "sleep 600\n");
        ASSERT_TRUE(t.started());
        t.keys("a");
        ASSERT_TRUE(showsframe(t));
        if (c.hex.empty()) {
            std::ofstream(t.dir / "paste") << lines;
            t.tmux("load-buffer " + (t.dir / "paste").string());
            t.tmux("paste-buffer -d");
            restored(t, "0");
            ASSERT_TRUE(eventually([&] { return t.has("typed"); }));
            EXPECT_EQ(t.file("typed"), lines);
        } else {
            t.keys("-H " + c.hex);
            restored(t, "0");
            t.keys("x Enter");
            t.keys("y Enter");
            ASSERT_TRUE(eventually([&] { return t.has("second"); }));
            EXPECT_EQ(t.file("first"), c.first + "\n");
            EXPECT_EQ(t.file("second"), c.second + "\n");
        }
    }
}

// Inside tmux, which answers the device attributes itself, the frames are
// paced by its answers: seconds on, the picture still follows the clock and
// the program never had to go on without them.
TEST_F(Terminal, InTmuxFramesArePacedByItsAnswers)
{
    pane t(120, 40, WOBBLEWEAVE);
    ASSERT_TRUE(t.started());
    t.keys("a");
    ASSERT_TRUE(showsframe(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    int first = -1, later = -1;
    ASSERT_TRUE(eventually([&] { return (first = frameshown(t.screen(), braillecells)) >= 0; }));
    ASSERT_TRUE(eventually([&] { return (later = frameshown(t.screen(), braillecells)) >= 0 && later != first; }));
    t.keys("q");
    restored(t, "0");
    EXPECT_EQ(t.file("err"), "");
}

// With hang-ups ignored, a terminal that goes away still ends the program, with
// status 1, as a window closing does.
TEST_F(Terminal, TerminalGoneEndsTheProgramEvenWithHangUpsIgnored)
{
    auto t = std::make_unique<pane>(80, 24, WOBBLEWEAVE, "LANG=C.UTF-8",
                                    "trap '' HUP\n"
                                    "program 2> err\n"
                                    "echo $? > status\n");
    ASSERT_TRUE(t->started());
    t->keys("a");
    ASSERT_TRUE(showsframe(*t));
    int pid = t->pid();
    fs::path dir = t->dir;
    t->tmux("kill-server");
    EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; }, 5));
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "status"); }, 5));
    EXPECT_EQ(slurp(dir / "status"), "1\n");
}

// Keys from elsewhere, the picture on a terminal: its echo and line editing are
// off while the picture is up, and back as before afterwards.
TEST_F(Terminal, OutputTerminalModesSetEvenWhenKeysComeFromElsewhere)
{
    pane t(80, 24, std::string(WOBBLEWEAVE) + " < /dev/null");
    ASSERT_TRUE(showsframe(t));
    std::string modes = pane::run("stty -a -F " + t.tty());
    EXPECT_NE(modes.find("-echo "), std::string::npos) << modes;
    EXPECT_NE(modes.find("-icanon"), std::string::npos) << modes;
    kill(t.pid(), SIGTERM);
    restored(t, std::to_string(128 + SIGTERM));
}

// A terminal that stops reading (its output backed up) cannot hold the program:
// a signal still ends it within about a second, the modes restored first.
TEST(TerminalStalled, SignalEndsItWhateverTheReaderDoes)
{
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ptyenv();
        execl(WOBBLEWEAVE, WOBBLEWEAVE, nullptr);
        _exit(127);
    }
    auto drain = [&](double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        char buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && read(master, buf, sizeof buf) <= 0)
                break;
        }
    };
    drain(0.5);
    ASSERT_EQ(write(master, "a", 1), 1);
    drain(0.5);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // nobody reads: the output backs up
    kill(pid, SIGTERM);
    auto sent = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_LT(took, 2.5);
    EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
}

}  // namespace

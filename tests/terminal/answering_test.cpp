// The product at the far end of a slow line: a pty whose other side answers the
// questions the program asks (what it shows, and the device attributes after
// every frame) as xterm or kitty does, but late, and types or signals as a test
// says. What the shell reads after the program is what it would have typed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The test's own priority: the program runs at it. The far terminal (this
// process) runs 10 nice levels above where the system allows it (as root), so
// that on a busy machine its answers come as each case says, not as late as
// the load would make them; the program takes the load.
const int testnice = getpriority(PRIO_PROCESS, 0);
using clock_ = std::chrono::steady_clock;

// How a terminal answers the questions found in one read of its input, in
// order: kitty's graphics query, synchronized output, cell size, device
// attributes (each empty when not asked).
struct answers {
    std::string kitty, synced, cell, attributes;
};

struct style {
    const char* name;
    std::function<std::string(const answers&)> say;
    int gapms = 0;  // each escape sequence in three reads this far apart: ESC, its next byte, the rest
};

const answers xterm = {"", "\033[?2026;2$y", "\033[6;17;9t", "\033[?64;1;2;6;9;15;18;21;22c"};
const answers kitty = {"\033_Gi=31;OK\033\\", "\033[?2026;2$y", "\033[6;17;9t", "\033[?62;c"};

// The answers of a real terminal and the shapes that were seen to leak.
const style styles[] = {
    {"xterm", [](const answers& a) { return a.kitty + a.synced + a.cell + a.attributes; }},
    {"kitty", [](const answers& a) { return a.kitty + a.synced + a.cell + a.attributes; }},
    {"outoforder", [](const answers& a) { return a.attributes + a.cell + a.synced + a.kitty; }},
    {"twice", [](const answers& a) {  // the first answers twice
         std::string s = a.kitty + a.synced + a.cell + a.attributes;
         return a.kitty.empty() ? s : s + s;
     }},
    {"unterminated", [](const answers& a) {
         std::string k = a.kitty.empty() ? "" : a.kitty.substr(0, a.kitty.size() - 2);
         return k + a.synced + a.cell + a.attributes;
     }},
    {"noquestionmark", [](const answers& a) {
         std::string d = a.attributes.empty() ? "" : "\033[62;22c";
         return a.kitty + a.synced + a.cell + d;
     }},
    {"pieces", [](const answers& a) { return a.kitty + a.synced + a.cell + a.attributes; }, 3},
};

std::string slurp(const fs::path& p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A pty running `script` (sh, in a fresh folder, `program` being the demo),
// answering as `as` says `late` seconds after each question, the first
// `answering` questions only (-1: all).
struct farterm {
    int master = -1;
    pid_t pid = -1;
    fs::path dir;
    std::string out;             // everything the terminal was sent
    std::size_t scanned = 0;     // questions looked for up to here
    double late;
    const style& as;
    int answering;
    std::string extra;           // sent with the next answers, in the same write
    std::deque<std::pair<clock_::time_point, std::string>> due;
    int asked = 0, answered = 0;  // device attributes questions seen, answers sent
    int most = 0;                 // the most ever unanswered

    farterm(const std::string& script, double late, const style& as, int answering = -1)
        : late(late), as(as), answering(answering)
    {
        static int serial;
        dir = fs::temp_directory_path() / ("wwfar-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        fs::create_directories(dir);
        std::ofstream(dir / "run.sh") << "cd '" << dir.string() << "'\ntrap : INT\n"
                                      << "program() { sh -c 'echo $$ > pid; exec \"$0\"' " << WOBBLEWEAVE
                                      << " 2> err; }\n"
                                      // What the shell would read: all that comes within a second.
                                      << "shellreads() { stty -icanon -echo min 0 time 10; head -c 100000 > \"$1\"; }\n"
                                      << script;
        winsize ws{40, 120, 0, 0};
        setpriority(PRIO_PROCESS, 0, testnice - 10);
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            setpriority(PRIO_PROCESS, 0, testnice);
            setenv("LANG", "C.UTF-8", 1);
            setenv("TERM", "xterm-256color", 1);
            for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "TMUX", "STY", "COLORTERM"})
                unsetenv(v);
            execl("/bin/bash", "bash", (dir / "run.sh").c_str(), nullptr);
            _exit(127);
        }
    }

    ~farterm()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            if (fs::exists(dir / "pid"))
                kill(std::atoi(slurp(dir / "pid").c_str()), SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // `text` to be written at `when`, in pieces as the style says.
    void schedule(clock_::time_point when, const std::string& text)
    {
        if (as.gapms == 0 || text.empty()) {
            due.emplace_back(when, text);
            return;
        }
        auto gap = std::chrono::milliseconds(as.gapms);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t next = text.find('\033', at + 1);
            std::string seq = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
            for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(2)})
                if (cut < seq.size()) {
                    due.emplace_back(when, seq.substr(cut, cut < 2 ? 1 : std::string::npos));
                    when += gap;
                }
            at = next == std::string::npos ? text.size() : next;
        }
    }

    // The questions in what was sent since the last look, answered later.
    void questions()
    {
        answers a;
        for (;;) {
            std::size_t at = std::string::npos, len = 0;
            std::string* slot = nullptr;
            const std::pair<const char*, std::string answers::*> kinds[] = {
                {"\033_Gi=31,", &answers::kitty}, {"\033[?2026$p", &answers::synced},
                {"\033[16t", &answers::cell}, {"\033[c", &answers::attributes}};
            const answers& model = as.name == std::string("xterm") ? xterm : kitty;
            for (auto [q, field] : kinds)
                if (std::size_t f = out.find(q, scanned); f < at) {
                    at = f, len = std::strlen(q);
                    slot = &(a.*field);
                    *slot = model.*field;
                }
            if (!slot)
                break;
            if (slot == &a.attributes) {
                ++asked;
                if (answering != 0) {
                    schedule(clock_::now() + std::chrono::duration_cast<clock_::duration>(std::chrono::duration<double>(late)),
                             as.say(a) + extra);
                    extra.clear();
                    a = {};
                    if (answering > 0)
                        --answering;
                }
            }
            scanned = at + len;
        }
        // A question cut off at the end of the read is looked at with the rest.
        std::size_t esc = out.rfind('\033');
        if (esc != std::string::npos && esc >= scanned && out.size() - esc < 16)
            scanned = esc;
        else
            scanned = out.size();
        most = std::max(most, asked - answered);
    }

    // Reads what the program writes and answers for `seconds`, or until `until`.
    bool pump(double seconds, const std::function<bool()>& until = {})
    {
        auto end = clock_::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (until && until())
                return true;
            auto now = clock_::now();
            while (!due.empty() && due.front().first <= now) {
                const std::string& s = due.front().second;
                if (write(master, s.data(), s.size()) > 0)
                    answered += s.find("c") != std::string::npos;
                due.pop_front();
            }
            if (now >= end)
                return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                char buf[65536];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    return until ? until() : false;
                out.append(buf, static_cast<std::size_t>(n));
                questions();
            }
        }
    }

    // Types `s`: between answers, never inside one (a terminal sends either whole).
    void type(const std::string& s)
    {
        pump(1, [&] { return due.empty() || due.front().second[0] == '\033'; });
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    bool has(const char* name) { return fs::exists(dir / name); }
    std::string file(const char* name) { return slurp(dir / name); }
    bool waitfor(const char* name, double seconds = 10)
    {
        return pump(seconds, [&] { return has(name); });
    }
    int program() { return has("pid") ? std::atoi(file("pid").c_str()) : -1; }
};

// The program, its status, then what the shell reads.
const std::string plain = "program\necho $? > status.part; mv status.part status\nshellreads typed.part\n"
                          "mv typed.part typed\nsleep 60\n";

bool frames(farterm& t, std::size_t from)
{
    return t.out.find("\033[?2026h", from) != std::string::npos || t.out.find("\033_Ga=", from) != std::string::npos;
}

struct latecase {
    const style* as;
    double late;
};

void PrintTo(const latecase& c, std::ostream* os) { *os << c.as->name << " " << c.late << " s late"; }

class Late : public testing::TestWithParam<latecase> {};

// Answers however late, out of order, twice or cut short, never end the demo and
// never reach the shell: only the stopping key does.
TEST_P(Late, AnswersNeverEndTheDemoNorReachTheShell)
{
    auto [as, late] = GetParam();
    farterm t(plain, late, *as);
    ASSERT_TRUE(t.pump(5, [&] { return t.out.find("continue") != std::string::npos; }));
    t.type("x");
    t.pump(1.5);
    EXPECT_FALSE(t.has("status")) << "ended by the answers";
    std::size_t before = t.out.size();
    t.pump(0.5);
    EXPECT_TRUE(frames(t, before)) << "no frames";
    t.type("q");
    ASSERT_TRUE(t.waitfor("typed"));
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_EQ(t.file("typed"), "q");
    EXPECT_EQ(t.file("err"), "");
}

std::vector<latecase> latecases()
{
    std::vector<latecase> v;
    for (const style& s : styles)
        for (double late : {0.05, 0.3})
            v.push_back({&s, late});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Answers, Late, testing::ValuesIn(latecases()), [](const auto& info) {
    return std::string(info.param.as->name) + "_" + std::to_string(static_cast<int>(info.param.late * 1000)) + "ms";
});

// A paste while the answers are awaited, also in the same read as them, and
// input past what the terminal's input buffer holds (4095 bytes: a paste of
// 12 KB, an unterminated string of 1 MB) reach the shell whole and in order.
TEST(LateAnswers, PastesReachTheShellWhole)
{
    std::string paste;
    for (int i = 0; paste.size() < 1000; ++i)
        paste += "line " + std::to_string(i) + " of the paste\n";
    std::string big;
    for (int i = 0; big.size() < 12000; ++i)
        big += "line " + std::to_string(i) + " of the long paste\n";
    struct pastecase {
        const char* name;
        std::string input;
        double late;
        bool together;  // in the same write as the answers
    };
    const pastecase cases[] = {
        {"among late answers", paste, 0.3, false},
        {"in the answers' write", paste, 0.3, true},
        {"past the input buffer", big, 0, false},
        {"an unterminated string of 1 MB", "\033_G" + std::string(1 << 20, 'a'), 0, false},
    };
    for (const pastecase& c : cases) {
        farterm t(plain, c.late, styles[1]);
        ASSERT_TRUE(t.pump(5, [&] { return t.out.find("continue") != std::string::npos; }));
        t.type("x");
        ASSERT_TRUE(t.pump(3, [&] { return t.asked > 0; }));
        t.pump(0.3);
        if (c.together) {
            t.extra = c.input;
        } else {
            // Written as the terminal takes it, the program's output read meanwhile.
            int flags = fcntl(t.master, F_GETFL);
            fcntl(t.master, F_SETFL, flags | O_NONBLOCK);
            auto end = clock_::now() + std::chrono::seconds(20);
            for (std::size_t at = 0; at < c.input.size() && clock_::now() < end && !t.has("typed");) {
                ssize_t n = write(t.master, c.input.data() + at, std::min<std::size_t>(c.input.size() - at, 4096));
                at += n > 0 ? static_cast<std::size_t>(n) : 0;
                t.pump(n > 0 ? 0 : 0.005);
            }
            fcntl(t.master, F_SETFL, flags);
        }
        ASSERT_TRUE(t.waitfor("typed")) << c.name;
        EXPECT_EQ(t.file("status"), "0\n") << c.name;
        std::string typed = t.file("typed");
        EXPECT_TRUE(typed == c.input.substr(0, 100000)) << c.name << ": the shell read " << typed.size()
                                                         << " bytes, from " << typed.substr(0, 40);
    }
}

// Over a link with a round trip near a second, the stopping key pressed
// while answers are on their way: the picture leaves at once, and the way
// out still takes the answers out (its wait follows how long they have been
// taking), none reaching the shell.
TEST(LateAnswers, OnASlowLinkThePictureLeavesAtOnceAndTheAnswersAreStillTaken)
{
    farterm t(plain, 0.8, styles[1]);
    ASSERT_TRUE(t.pump(5, [&] { return t.out.find("continue") != std::string::npos; }));
    t.type("x");
    ASSERT_TRUE(t.pump(5, [&] { return t.answered > 0; }));
    t.pump(1.0);
    ASSERT_TRUE(t.pump(3, [&] { return t.due.size() >= 2; }));
    std::size_t mark = t.out.size();
    t.type("q");
    ASSERT_TRUE(t.pump(3, [&] { return t.out.find("\033[?1049l", mark) != std::string::npos; }));
    EXPECT_FALSE(t.due.empty()) << "the picture left only once the answers had come";
    ASSERT_TRUE(t.waitfor("typed"));
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_EQ(t.file("typed"), "q");
}

// Ctrl+Z, Ctrl+C or SIGTERM while answers are on the way: they are taken out
// before the terminal is handed back, so the shell reads none of them.
TEST(LateAnswers, StopsAndSignalsInFlightLeaveNothingForTheShell)
{
    struct sigcase {
        const char* name;
        std::string script;
        std::function<void(farterm&)> act;
        std::string status;
    };
    // SIGSTOP cannot be seen coming: the answers wait in the terminal's input
    // until SIGCONT, and are taken out then.
    auto stopcont = [](farterm& t) {
        kill(t.program(), SIGSTOP);
        t.pump(0.4);
        kill(t.program(), SIGCONT);
        std::ofstream(t.dir / "whilestopped");
    };
    const std::string stopped = "set -m\nprogram\nshellreads whilestopped\nfg > /dev/null\n"
                                "echo $? > status.part; mv status.part status\nshellreads typed.part\n"
                                "mv typed.part typed\nsleep 60\n";
    const sigcase cases[] = {
        {"ctrlz", stopped, [](farterm& t) { t.type("\032"); }, "0\n"},
        {"sigstop", plain, stopcont, "0\n"},
        {"ctrlc", plain, [](farterm& t) { t.type("\003"); }, std::to_string(128 + SIGINT) + "\n"},
        {"sigterm", plain, [](farterm& t) { kill(t.program(), SIGTERM); }, std::to_string(128 + SIGTERM) + "\n"},
    };
    for (const sigcase& c : cases)
        for (bool atstart : {true, false}) {
            farterm t(c.script, 0.1, styles[1]);
            ASSERT_TRUE(t.pump(5, [&] { return t.out.find("continue") != std::string::npos; }));
            t.type("x");
            // At the first question, or later, after a frame's.
            ASSERT_TRUE(t.pump(3, [&] { return t.asked > (atstart ? 0 : 5) && t.program() > 0; })) << c.name;
            c.act(t);
            if (c.status == "0\n") {
                ASSERT_TRUE(t.waitfor("whilestopped")) << c.name;
                EXPECT_EQ(t.file("whilestopped"), "") << c.name << " " << atstart;
                std::size_t before = t.out.size();
                ASSERT_TRUE(t.pump(3, [&] { return frames(t, before); })) << c.name;
                t.type("q");
            }
            ASSERT_TRUE(t.waitfor("typed")) << c.name;
            EXPECT_EQ(t.file("status"), c.status) << c.name << " " << atstart;
            EXPECT_EQ(t.file("typed"), c.status == "0\n" ? "q" : "") << c.name << " " << atstart;
        }
}

// Frames wait for the terminal's answers once it has answered: then never
// more than two unanswered however slow they come; a terminal that stops
// answering does not stop the picture, and the end says so in one line.
TEST(LateAnswers, FramesArePacedAndGoOnWhenTheAnswersStop)
{
    farterm t(plain, 0.25, styles[0]);
    ASSERT_TRUE(t.pump(5, [&] { return t.out.find("continue") != std::string::npos; }));
    t.type("x");
    // Unpaced until the first answer, then held back until the frames on
    // their way are answered.
    t.pump(1.0);
    t.most = 0;
    int asked = t.asked;
    t.pump(1.0);
    EXPECT_LE(t.most, 2);
    EXPECT_GE(t.asked - asked, 2) << "frames go on as answers come";
    auto count = [&](std::size_t from) {
        int n = 0;
        for (std::size_t at = t.out.find("\033[?2026h", from); at != std::string::npos; at = t.out.find("\033[?2026h", at + 1))
            ++n;
        return n;
    };
    t.answering = 0;
    ASSERT_TRUE(t.pump(1, [&] { return t.due.empty(); }));
    std::size_t silent = t.out.size();
    EXPECT_TRUE(t.pump(8, [&] { return count(silent) >= 20; })) << "frames stopped with the answers: " << count(silent);
    t.type("q");
    ASSERT_TRUE(t.waitfor("typed"));
    EXPECT_EQ(t.file("status"), "0\n");
    std::string err = t.file("err");
    EXPECT_NE(err.find("stopped answering"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Every process below `pid`, children before their parents' parents.
std::vector<int> descendants(int pid)
{
    std::vector<std::pair<int, int>> all;  // pid, parent
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string stat = slurp(e.path() / "stat");
        std::size_t end = stat.rfind(") ");
        if (end != std::string::npos)
            all.emplace_back(std::atoi(e.path().filename().c_str()), std::atoi(stat.c_str() + end + 4));
    }
    std::vector<int> out{pid};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (auto [child, parent] : all)
            if (parent == out[i])
                out.push_back(child);
    out.erase(out.begin());
    return out;
}

// A real-time spinner on `cpu` that takes it for `ms` once told (go), as a
// loaded machine takes the CPU from a program for a moment.
struct spinner {
    pid_t pid = -1;
    int order[2] = {-1, -1};

    spinner(int cpu, int ms)
    {
        int ready[2];
        if (pipe(order) != 0 || pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            sched_setaffinity(0, sizeof set, &set);
            sched_param p{1};
            if (sched_setscheduler(0, SCHED_FIFO, &p) != 0)
                [[maybe_unused]] int n = nice(-20);
            char c = 0;
            [[maybe_unused]] auto w = write(ready[1], &c, 1);
            if (read(order[0], &c, 1) == 1)
                for (auto end = clock_::now() + std::chrono::milliseconds(ms); clock_::now() < end;) {
                }
            _exit(0);
        }
        char c;
        [[maybe_unused]] auto r = read(ready[0], &c, 1);
        close(ready[0]);
        close(ready[1]);
    }
    void go() { [[maybe_unused]] auto w = write(order[1], "x", 1); }
    ~spinner()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(order[0]);
        close(order[1]);
    }
};

// Ctrl+Z at a real interactive bash, the program behind the shell that runs
// it (sh -c: not its job's leader), while a real-time spinner holds the
// program's CPU for 30 ms (a loaded machine): sh stops at once and bash takes
// the terminal back before the program acts on its stop. No answer to the
// program's questions is left for bash to read as typed, and fg brings the
// program back: it draws, a key ends it.
TEST(LateAnswers, CtrlZBehindAShellOnABusyCpuLeavesTheShellOnlyItsOwnInput)
{
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine))
            cpus.push_back(c);
    if (cpus.size() < 2)
        GTEST_SKIP() << "needs two CPUs: the program's, taken, and the shell's";
    int busy = cpus.back();
    // The shell and this test keep off the program's CPU.
    cpu_set_t rest = mine;
    CPU_CLR(busy, &rest);
    ASSERT_EQ(sched_setaffinity(0, sizeof rest, &rest), 0);
    const std::string prompt = "<<PROMPT>>$ ";
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        farterm t("exec env PS1='" + prompt + "' bash --norc --noprofile -i\n", 0, styles[1]);
        auto after = [&](std::size_t from, const std::string& what) {
            return [&t, from, what] { return t.out.find(what, from) != std::string::npos; };
        };
        ASSERT_TRUE(t.pump(5, after(0, prompt)));
        std::size_t mark = t.out.size();
        t.type("taskset -c " + std::to_string(busy) + " sh -c '\"$0\"; echo \"<<R\"\"C $?>>\"' " WOBBLEWEAVE "\r");
        ASSERT_TRUE(t.pump(5, after(mark, "continue")));
        t.type("s");
        t.pump(0.7);
        {
            spinner spin(busy, 30);
            spin.go();
            usleep(2000);
            mark = t.out.size();
            t.type("\032");
            ASSERT_TRUE(t.pump(3, after(mark, prompt))) << "no prompt after Ctrl+Z";
            t.pump(0.3);
        }
        // Whether bash's prompt comes before the way back to the main screen
        // (and goes with the alternate screen) is the race left: while the
        // program has no CPU, bash writes first. Not checked.
        std::size_t fg = t.out.size();
        t.type("fg\r");
        EXPECT_TRUE(t.pump(2, [&] { return frames(t, fg); })) << "no frames after fg";
        t.type("Q");
        EXPECT_TRUE(t.pump(3, after(fg, "<<RC 0>>"))) << "a key after fg did not end it";
        std::string shell = t.out.substr(mark);
        EXPECT_EQ(shell.find("command not found"), std::string::npos) << "answers typed into the shell";
        for (int pid : descendants(t.pid))
            kill(pid, SIGKILL);
    }
    sched_setaffinity(0, sizeof mine, &mine);
}

}  // namespace

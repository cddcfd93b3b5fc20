// The questions put to a terminal and its answers taken out of the input: a
// table of inputs as a terminal and a typist give them, piece by piece, at any
// time in a run (late, out of order, repeated, cut short, among a paste).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/native/terminal/answers.h"
#include "platform/native/terminal/termkeys.h"
#include "platform/native/terminal/tmux.h"

namespace {

struct answercase {
    const char* name;
    std::vector<std::string> reads;  // the input as read, piece by piece
    pixkind kind;
    bool done;
    std::string keys;
    int cellw, cellh;
    int attributes = 1;  // device attributes answers counted
};

TEST(Answers, AnswersAreTakenOutAndKeysKeptInOrder)
{
    const std::string ok = "\033_Gi=31;OK\033\\", da = "\033[?62;22c", da4 = "\033[?63;1;2;4;6;9;15;22c";
    const answercase cases[] = {
        {"kitty before DA1", {ok + da}, pixkitty, true, "", 0, 0},
        {"DA1 with sixel", {da4}, pixsixel, true, "", 0, 0},
        {"DA1 without sixel", {da}, pixnone, true, "", 0, 0},
        {"4 only as part of 14", {"\033[?64;14c"}, pixnone, true, "", 0, 0},
        {"kitty error", {"\033_Gi=31;ENOENT:no\033\\" + da}, pixnone, true, "", 0, 0},
        {"split anywhere", {"\033", "_Gi=31;O", "K\033", "\\\033[?6", "2c"}, pixkitty, true, "", 0, 0},
        {"cell size", {"\033[6;17;9t" + da4}, pixsixel, true, "", 9, 17},
        {"synchronized output", {"\033[?2026;2$y" + da}, pixnone, true, "", 0, 0},
        {"keys before and between", {"ab" + ok + "\033[Ac" + da4}, pixkitty, true, "ab\033[Ac", 0, 0},
        {"answers after keys, repeated", {da + "xy\033[?62c"}, pixnone, true, "xy", 0, 0, 2},
        {"out of order: DA1 first", {da4 + "\033[?2026;2$y" + ok}, pixkitty, true, "", 0, 0},
        {"duplicated", {ok + ok + da + da}, pixkitty, true, "", 0, 0, 2},
        {"DA1 without ?", {"\033[62;1;4c"}, pixsixel, true, "", 0, 0},
        {"kitty answer without its terminator", {"\033_Gi=31;OK" + da}, pixkitty, true, "", 0, 0},
        {"kitty answer cut by Enter", {"\033_Gi=31;OK\r"}, pixkitty, false, "\r", 0, 0, 0},
        {"paste around the answers", {"paste " + da.substr(0, 4), da.substr(4) + "of it"}, pixnone, true,
         "paste of it", 0, 0},
        {"keys' sequences stay", {"\033[A\033[1;5C\033[15~\033OP\033[200~x\033[201~\033[Z"}, pixnone, false,
         "\033[A\033[1;5C\033[15~\033OP\033[200~x\033[201~\033[Z", 0, 0, 0},
        {"Alt+_ and Esc Esc", {"\033_x\033\033[B"}, pixnone, false, "\033_x\033\033[B", 0, 0, 0},
        {"no answer, keys", {"q"}, pixnone, false, "q", 0, 0, 0},
        {"lone escape at the end", {"z\033"}, pixnone, false, "z\033", 0, 0, 0},
        {"garbage", {"\033[99;99x\033O", "P"}, pixnone, false, "\033[99;99x\033OP", 0, 0, 0},
        {"unfinished answer given up, not typed", {"\033_Gi=31;O", "K"}, pixnone, false, "", 0, 0, 0},
        {"unfinished device attributes, not typed", {"k\033[?6"}, pixnone, false, "k", 0, 0, 0},
        {"unterminated, beyond any answer", {"\033_G" + std::string(5000, 'a') + "b"}, pixnone, false,
         std::string(5000 + 3 - inputlongest, 'a') + "b", 0, 0, 0},  // the longest taken out
    };
    for (const answercase& c : cases) {
        pixanswers a;
        for (const std::string& r : c.reads)
            pixparse(a, r.data(), static_cast<int>(r.size()), false);
        pixparse(a, nullptr, 0, true);
        EXPECT_EQ(pixchoose(a), c.kind) << c.name;
        EXPECT_EQ(a.done, c.done) << c.name;
        EXPECT_EQ(a.keys, c.keys) << c.name;
        EXPECT_EQ(a.cellw, c.cellw) << c.name;
        EXPECT_EQ(a.cellh, c.cellh) << c.name;
        EXPECT_EQ(a.attributes, c.attributes) << c.name;
        EXPECT_TRUE(a.part.empty()) << c.name;
    }
    pixanswers a;
    std::string s = "\033[?2026;2$y" + da;
    pixparse(a, s.data(), static_cast<int>(s.size()), true);
    EXPECT_TRUE(a.synced);
}

// A piece left at the end is either surely an answer's (kept for the rest) or
// may be a key (Esc, a key's sequence begun): then more input or none decides.
TEST(Answers, APieceLeftIsKeptUntilItIsKnown)
{
    const std::pair<const char*, bool> cases[] = {
        {"\033", true}, {"\033[", true}, {"\033[1;5", true}, {"\033_", true},
        {"\033[?62;", false}, {"\033_Gi=3", false}, {"\033[>1;", false},
    };
    for (auto [piece, unsure] : cases) {
        pixanswers a;
        pixparse(a, piece, static_cast<int>(std::strlen(piece)), false);
        EXPECT_EQ(a.part, piece);
        EXPECT_EQ(pixunsure(a), unsure) << piece;
        EXPECT_EQ(a.keys, "");
    }
}

TEST(Answers, TheQuestionsEndWithTheDeviceAttributes)
{
    std::string q = pixquery(true);
    EXPECT_EQ(q.find("\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\"), 0u);
    EXPECT_NE(q.find("\033[16t"), std::string::npos);
    EXPECT_EQ(q.rfind("\033[c"), q.size() - 3);  // the device attributes last
    EXPECT_EQ(pixquery(false).find("\033[16t"), std::string::npos);
}

}  // namespace

// What goes through tmux to the terminal outside: kitty's commands and the
// synchronized-output brackets wrapped (ESC doubled), each cursor position
// both for tmux and, moved by the pane's place, in one wrapping with the
// commands after it; everything else for tmux as it is.
TEST(Tmux, WhatIsForTheTerminalOutsideGoesWrapped)
{
    const std::string apc = "\033_Ga=T,i=7;AAAA\033\\", apcw = "\033\033_Ga=T,i=7;AAAA\033\033\\";
    struct {
        const char* name;
        std::string in;
        int left, top;
        std::string out;
    } cases[] = {
        {"text and other escapes stay", "ab\033[0m\033[2J\033[cx", 3, 4, "ab\033[0m\033[2J\033[cx"},
        {"a command", apc, 0, 0, "\033Ptmux;" + apcw + "\033\\"},
        {"a position and its command in one, moved", "\033[2;5H" + apc, 10, 1,
         "\033[2;5H\033Ptmux;\033\033[3;15H" + apcw + "\033\\"},
        {"commands in a row in one", apc + apc, 0, 0, "\033Ptmux;" + apcw + apcw + "\033\\"},
        {"text between ends a wrapping", apc + "x" + apc, 0, 0,
         "\033Ptmux;" + apcw + "\033\\x\033Ptmux;" + apcw + "\033\\"},
        {"the brackets", "\033[?2026h\033[1;1H" + apc + "\033[?2026l", 0, 0,
         "\033[1;1H\033Ptmux;\033\033[?2026h\033\033[1;1H" + apcw + "\033\033[?2026l\033\\"},
        {"an unfinished command to the end", "\033_Gabc", 0, 0, "\033Ptmux;\033\033_Gabc\033\\"},
        {"not a position", "\033[5H\033[;3H", 2, 2, "\033[5H\033[;3H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        tmuxwrap(c.in, out, c.left, c.top);
        EXPECT_EQ(out, c.out);
    }
}

// The version answer (XTVERSION) tells xterm, which keeps what is under
// sixel's holes, from the terminals that do not; taken out of the input
// whole or in pieces, the keys around it kept.
TEST(Answers, XtermIsToldByItsVersion)
{
    struct {
        const char* name;
        std::vector<std::string> reads;
        bool xterm;
    } cases[] = {
        {"xterm", {"\033P>|XTerm(379)\033\\"}, true},
        {"xterm in pieces", {"\033P>|XT", "erm(379)\033", "\\"}, true},
        {"foot", {"\033P>|foot(1.13.1)\033\\"}, false},
        {"mlterm", {"\033P>|mlterm(3.9.3)\033\\"}, false},
        {"no answer", {"\033[?62;4c"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pixanswers a;
        pixparse(a, "x", 1, false);
        for (const auto& r : c.reads)
            pixparse(a, r.data(), static_cast<int>(r.size()), false);
        pixparse(a, "y", 1, true);
        EXPECT_EQ(a.xterm, c.xterm);
        EXPECT_EQ(a.keys, "xy");
    }
}

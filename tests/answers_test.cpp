// The questions put to a terminal and its answers taken out of the input: a
// table of inputs as a terminal and a typist give them, piece by piece.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/native/terminal/answers.h"

namespace {

struct answercase {
    const char* name;
    std::vector<std::string> reads;  // the input as read, piece by piece
    pixkind kind;
    bool done;
    std::string keys;
    int cellw, cellh;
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
        {"keys after the end", {da + "xy\033[?62c"}, pixnone, true, "xy\033[?62c", 0, 0},
        {"no answer, keys", {"q"}, pixnone, false, "q", 0, 0},
        {"lone escape at the end", {"z\033"}, pixnone, false, "z\033", 0, 0},
        {"garbage", {"\033[99;99x\033O", "P"}, pixnone, false, "\033[99;99x\033OP", 0, 0},
        {"unfinished answer given up", {"\033_Gi=31;O"}, pixnone, false, "\033_Gi=31;O", 0, 0},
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
    }
    pixanswers a;
    std::string s = "\033[?2026;2$y" + da;
    pixparse(a, s.data(), static_cast<int>(s.size()), true);
    EXPECT_TRUE(a.synced);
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

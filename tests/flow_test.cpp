#include <gtest/gtest.h>

#include <string>

#include "platform/memdev/memdev.h"

int wobbleweave_main();  // the product's main, built from its own source

namespace {

const std::string banner =
    "wobbleweave: a VGA line demo, ported to today's screens\n"
    "Program  ==>  WOBBLEWEAVE\n"
    "Press any key to continue...\n";

int count(const std::string& log, const std::string& word)
{
    int n = 0;
    for (auto at = log.find(word); at != std::string::npos; at = log.find(word, at + 1))
        ++n;
    return n;
}

// A run from banner to exit with keys scripted by frame; what it printed, how
// many frames it drew and which codes it left for the next reader.
struct run { std::string out, log, left; long frames; };

run play(const std::multimap<long, std::string>& keys)
{
    memdev::reset();
    for (const auto& [frame, codes] : keys)
        memdev::script(frame, codes);
    testing::internal::CaptureStdout();
    wobbleweave_main();
    run r;
    r.out = testing::internal::GetCapturedStdout();
    r.log = memdev::log();
    r.left = memdev::waiting();
    r.frames = memdev::frames();
    return r;
}

TEST(Flow, BannerThenKeyThenGraphicsUntilAKeyThenText)
{
    run r = play({{0, "a"}, {5, "q"}});
    EXPECT_EQ(r.out, banner);
    // The banner is out before the wait; graphics come after the key; text after the frames.
    EXPECT_EQ(r.log.rfind("wait@" + std::to_string(banner.size()) + " mode13 ", 0), 0u) << r.log;
    EXPECT_EQ(r.log.substr(r.log.size() - 12), "show mode03 ");
    EXPECT_EQ(r.frames, 5);
    EXPECT_EQ(r.left, "q");
}

TEST(Flow, FramesDrawnAndKeysLeftByWhenKeysArrive)
{
    struct { const char* name; std::multimap<long, std::string> keys; long frames; std::string left; } cases[] = {
        {"type-ahead of two keys: the second stops after one frame", {{0, "ab"}}, 1, "b"},
        {"an extended key at the banner leaves its scan code", {{0, std::string("\0H", 2)}}, 1, "H"},
        {"a key during set-up is seen after the first frame", {{0, " "}, {1, "x"}}, 1, "x"},
        {"keys pressed together all stay", {{0, "\r"}, {3, "xy"}}, 3, "xy"},
        {"the hundredth frame", {{0, "\033"}, {100, "\033"}}, 100, "\033"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run r = play(c.keys);
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(count(r.log, "mode13"), 1);
        EXPECT_EQ(count(r.log, "mode03"), 1);
    }
}

}  // namespace

// wobblecap as a user runs it: the files it writes are decoded again (libpng,
// giflib) and compared with the video memory the figure leaves on the
// in-memory device; its command line and its failures are checked by status,
// messages and the files left behind.

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pictures.h"
#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/scale.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace fs = std::filesystem;

namespace {

using screen = std::vector<std::uint8_t>;

// The video memory after each of frames from ... n, running the figure from
// frame 1 (index 0: after frame `from`).
std::vector<screen> frames(long n, long from = 1)
{
    memdev::reset();
    setmode(0x13);
    trail t;
    trailinit(t);
    std::vector<screen> out;
    for (long f = 1; f <= n; ++f) {
        trailstep(t);
        if (f >= from)
            out.emplace_back(memdev::memory(), memdev::memory() + vga::size);
    }
    return out;
}

using rgb = std::vector<std::uint32_t>;

// A decoded picture: colour indexes, row-major, and the palette as 0xRRGGBB.
struct picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> palette;
};

// Reads a palette PNG with libpng's own reader, a byte a pixel whatever its
// depth; false if it is not one.
bool readpng(const std::string& path, picture& pic)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
        png_colorp plte = nullptr;
        int n = 0;
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &plte, &n)) {
            pic.w = static_cast<int>(png_get_image_width(png, info));
            pic.h = static_cast<int>(png_get_image_height(png, info));
            png_bytepp rows = png_get_rows(png, info);
            pic.pixels.clear();
            for (int y = 0; y < pic.h; ++y)
                pic.pixels.insert(pic.pixels.end(), rows[y], rows[y] + pic.w);
            pic.palette.clear();
            for (int i = 0; i < n; ++i)
                pic.palette.push_back(std::uint32_t{plte[i].red} << 16 | plte[i].green << 8 | plte[i].blue);
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

// A decoded picture's colours, 0xRRGGBB.
rgb colours(const std::vector<std::uint8_t>& pixels, const std::vector<std::uint32_t>& palette)
{
    rgb out;
    for (auto p : pixels)
        out.push_back(p < palette.size() ? palette[p] : 0xff00ff);
    return out;
}

// What a user should see of a screen on w x h: the sharp enlargement
// (platform/scale.h, tested on its own) in the rectangle `at`, black around it.
rgb shown(const screen& s, int w, int h, fit at)
{
    rgb out(static_cast<std::size_t>(w) * h, 0);
    axis ax, ay;
    sharpaxis(ax, vga::width, at.w);
    sharpaxis(ay, vga::height, at.h);
    sharpdraw(s.data(), vga::palette.data(), ax, ay, 0, at.w - 1, 0, at.h - 1, out.data() + at.y * w + at.x, w);
    return out;
}

// Compares a picture with what it should be; on a difference writes the
// actual, the expected and their difference next to the build as
// capture-NAME-{actual,expected,diff}.png.
void same(const rgb& actual, const rgb& expected, int w, int h, const std::string& name)
{
    std::string said = comparepictures(actual, expected, w, h, "capture-" + name);
    if (!said.empty())
        ADD_FAILURE() << said;
}

struct result {
    int status;
    std::string out, err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Capture : testing::Test {
    fs::path dir;
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "wobblecap.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(dir, ec))
            if (!e.is_symlink())  // a link may name a file outside
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // Runs `prefix wobblecap args` through the shell, capturing both streams
    // outside `dir` so that they do not count as files left behind; `output`,
    // where given, is standard output's redirection instead.
    result run(const std::string& args, const std::string& prefix = "", const std::string& tool = WOBBLECAP,
               const std::string& output = "")
    {
        fs::path out = dir.string() + ".out", err = dir.string() + ".err";
        std::string to = output.empty() ? ">'" + out.string() + "'" : output;
        std::string cmd = prefix + " '" + tool + "' " + args + " </dev/null " + to + " 2>'" + err.string() + "'";
        int s = std::system(cmd.c_str());
        result r{WIFEXITED(s) ? WEXITSTATUS(s) : -1, slurp(out), slurp(err)};
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    // Runs the tool to write `file` in dir, expecting success with nothing printed.
    void make(const std::string& args, const std::string& name, fs::path& file)
    {
        file = dir / name;
        auto r = run(args + " '" + file.string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
    }
    std::set<std::string> files(const fs::path& p) const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(p, ec))
            names.insert(e.path().filename().string());
        return names;
    }
};

// Without a size a PNG is the video memory itself, in the VGA palette; with
// one, the sharp enlargement in the largest 4:3 rectangle, on black.
TEST_F(Capture, PngShowsThatFrame)
{
    struct { long frame; std::string size; int w, h; fit at; } cases[] = {
        {1, "", 320, 200, {0, 0, 320, 200}},             // the first segment alone
        {700, "", 320, 200, {0, 0, 320, 200}},           // into the second cycle, past the restart
        {100, "640x480", 640, 480, {0, 0, 640, 480}},    // 4:3: columns doubled, rows blended
        {37, "640x400", 640, 400, {53, 0, 533, 400}},    // 16:10: bars left and right
        {12, "100x50", 100, 50, {16, 0, 67, 50}},        // smaller than the screen
        {20, "300x600", 300, 600, {0, 187, 300, 225}},   // tall: bars above and below
    };
    for (auto& c : cases) {
        std::string what = std::to_string(c.frame) + "-" + (c.size.empty() ? "memory" : c.size);
        SCOPED_TRACE(what);
        fs::path file;
        ASSERT_NO_FATAL_FAILURE(make("--frame " + std::to_string(c.frame) + (c.size.empty() ? "" : " --size " + c.size),
                                     what + ".png", file));
        picture pic;
        ASSERT_TRUE(readpng(file, pic)) << "not a palette PNG";
        ASSERT_EQ(pic.w, c.w);
        ASSERT_EQ(pic.h, c.h);
        const screen s = frames(c.frame, c.frame)[0];
        if (c.size.empty()) {
            EXPECT_EQ(pic.palette, std::vector<std::uint32_t>(vga::palette.begin(), vga::palette.end()));
            EXPECT_TRUE(pic.pixels == s) << "the pixels are not the video memory's bytes";
        }
        same(colours(pic.pixels, pic.palette), shown(s, c.w, c.h, c.at), c.w, c.h, what);
        EXPECT_EQ(files(dir), std::set<std::string>{what + ".png"});
        fs::remove(file);
    }
}

// Where the multiples are whole on both axes the picture is blocks of the
// screen's own colours, without the enlargement's arithmetic.
TEST_F(Capture, WholeMultiplesScaleToSharpBlocks)
{
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(make("--frame=50 --size=1600x1200", "x5x6.png", file));
    picture pic;
    ASSERT_TRUE(readpng(file, pic));
    ASSERT_EQ(pic.pixels.size(), 1600u * 1200);
    const screen s = frames(50, 50)[0];
    const rgb got = colours(pic.pixels, pic.palette);
    int wrong = 0;
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x)
            wrong += got[y * 1600 + x] != vga::palette[s[y / 6 * vga::width + x / 5]];
    EXPECT_EQ(wrong, 0);
}

// Decodes the GIF and replays it onto a canvas as a viewer would: it must be
// w x h, loop forever, and its `count` frames must show every second frame of
// the in-memory run from `first`, exactly (blends included), every seventh
// frame 2/100 s and the others 3/100 s. Its bytes are not compared: another
// giflib may encode the same pictures otherwise. `memory`: an unscaled GIF,
// whose indexes are the video memory's bytes.
void replays(const fs::path& file, long first, int count, int w, int h, fit at, bool memory, const std::string& what)
{
    EXPECT_EQ(slurp(file).substr(0, 6), "GIF89a");
    int err = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &err);
    ASSERT_NE(gif, nullptr) << GifErrorString(err);
    struct closer {
        GifFileType* g;
        ~closer() { int e; DGifCloseFile(g, &e); }
    } closing{gif};
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    EXPECT_EQ(gif->SWidth, w);
    EXPECT_EQ(gif->SHeight, h);
    ASSERT_NE(gif->SColorMap, nullptr);
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
        auto k = gif->SColorMap->Colors[i];
        palette.push_back(std::uint32_t{k.Red} << 16 | k.Green << 8 | k.Blue);
    }
    if (memory) {
        EXPECT_EQ(palette, (std::vector<std::uint32_t>{vga::palette[0], vga::palette[1]}));
    }
    ASSERT_EQ(gif->ImageCount, count);

    // The loop: a NETSCAPE2.0 block before the first frame, repeat count 0.
    bool loops = false;
    const SavedImage& head = gif->SavedImages[0];
    for (int i = 0; i + 1 < head.ExtensionBlockCount; ++i) {
        const ExtensionBlock& a = head.ExtensionBlocks[i];
        const ExtensionBlock& b = head.ExtensionBlocks[i + 1];
        if (a.Function == APPLICATION_EXT_FUNC_CODE && a.ByteCount == 11 &&
            std::string(reinterpret_cast<char*>(a.Bytes), 11) == "NETSCAPE2.0")
            loops = b.Function == CONTINUE_EXT_FUNC_CODE && b.ByteCount == 3 && b.Bytes[0] == 1 &&
                    b.Bytes[1] == 0 && b.Bytes[2] == 0;
    }
    EXPECT_TRUE(loops);

    auto shots = frames(first + 2 * (count - 1), first);
    screen canvas(static_cast<std::size_t>(w) * h, 0);
    std::vector<int> delays, want;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
        delays.push_back(gcb.DelayTime);
        want.push_back(i % 7 == 6 ? 2 : 3);
        EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
        ASSERT_TRUE(gcb.DisposalMode == DISPOSE_DO_NOT || gcb.DisposalMode == DISPOSAL_UNSPECIFIED);
        const SavedImage& im = gif->SavedImages[i];
        const GifImageDesc& d = im.ImageDesc;
        ASSERT_TRUE(d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= w && d.Top + d.Height <= h);
        ASSERT_FALSE(d.Interlace);
        ASSERT_EQ(d.ColorMap, nullptr);
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x)
                canvas[(d.Top + y) * w + d.Left + x] = im.RasterBits[y * d.Width + x];
        SCOPED_TRACE("GIF frame " + std::to_string(i));
        same(colours(canvas, palette), shown(shots[2 * i], w, h, at), w, h, what + "-" + std::to_string(i));
        if (testing::Test::HasFailure())
            return;  // the first frame that differs is the one to look at
    }
    EXPECT_EQ(delays, want);
}

TEST_F(Capture, GifShowsEverySecondFrameWithItsDelaysAndLoopsForever)
{
    struct { long first, last; std::string size; int w, h; fit at; int count; } cases[] = {
        {5, 40, "", 320, 200, {0, 0, 320, 200}, 18},
        {5, 41, "", 320, 200, {0, 0, 320, 200}, 19},
        {1, 1, "", 320, 200, {0, 0, 320, 200}, 1},
        {620, 660, "640x480", 640, 480, {0, 0, 640, 480}, 21},  // across the restart, where the trail stands still
        {4990, 5010, "320x240", 320, 240, {0, 0, 320, 240}, 11},  // late: against a run to it
        {3, 30, "800x300", 800, 300, {200, 0, 400, 300}, 14},    // not 4:3: black bars
    };
    for (auto& c : cases) {
        std::string what = std::to_string(c.first) + "-" + std::to_string(c.last);
        SCOPED_TRACE(what + " " + c.size);
        fs::path file;
        ASSERT_NO_FATAL_FAILURE(make((c.size.empty() ? "" : "--size " + c.size) + " --frames " + what, what + ".gif", file));
        replays(file, c.first, c.count, c.w, c.h, c.at, c.size.empty(), what);
        fs::remove(file);
    }
}

// From frame trailfirst on, the screen after frame f is the one after f +
// trailcycle: the screens after those two are equal, and every step after them
// repeats too (the frame before is not yet as its counterpart). The tool takes
// every later frame from the first cycle on that ground; here those pictures
// are checked against real runs.
TEST_F(Capture, LateFramesAreTheirFirstCycleEquivalents)
{
    constexpr long first = trailfirst, again = trailfirst + trailcycle;
    auto shots = frames(again);
    EXPECT_TRUE(shots[first - 1] == shots[again - 1]);
    EXPECT_FALSE(shots[first - 2] == shots[again - 2]);

    for (long n : {639L, 1270L, 5000L, 123457L}) {
        SCOPED_TRACE(n);
        fs::path file;
        ASSERT_NO_FATAL_FAILURE(make("--frame " + std::to_string(n), "late.png", file));
        picture pic;
        ASSERT_TRUE(readpng(file, pic));
        EXPECT_TRUE(pic.pixels == frames(n, n)[0]);
    }

    // Beyond any run: the frame's equivalent, at once (a run to them would not end).
    auto equivalent = [](long f) { return f < first ? f : first + (f - first) % trailcycle; };
    for (long n : {999'999'999'999'999'999L, 9'223'372'036'854'775'807L}) {
        SCOPED_TRACE(n);
        fs::path file = dir / "huge.png";
        auto r = run("--frame " + std::to_string(n) + " '" + file.string() + "'", "timeout 60");
        ASSERT_EQ(r.status, 0) << r.err;
        picture pic;
        ASSERT_TRUE(readpng(file, pic));
        EXPECT_TRUE(pic.pixels == frames(equivalent(n), equivalent(n))[0]);
    }
    long a = 9'223'372'036'854'775'000L, e = equivalent(a);
    auto r = run("--size 64x48 --frames " + std::to_string(a) + "-9223372036854775807 '" + (dir / "huge.gif").string() + "'",
                 "timeout 60");
    ASSERT_EQ(r.status, 0) << r.err;
    replays(dir / "huge.gif", e, 404, 64, 48, {0, 0, 64, 48}, false, "huge");
}

// The README's picture shows today's figure, as its regeneration command
// (--size 320x240 --frames 632-1262) draws it, and is small.
TEST_F(Capture, ReadmeGifIsCurrent)
{
    fs::path docs = fs::path(SOURCE_DIR) / "docs" / "wobbleweave.gif";
    EXPECT_LE(fs::file_size(docs), 300u * 1024);
    replays(docs, 632, 316, 320, 240, {0, 0, 320, 240}, false, "readme");
    EXPECT_FALSE(HasFailure()) << docs << " is stale: regenerate it with the command in README.md";
}

TEST_F(Capture, HelpGoesToStandardOutput)
{
    auto r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: wobblecap ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--frames A-B"), std::string::npos);
    EXPECT_NE(r.out.find("4:3"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// The help that cannot be written is a failure, said on standard error.
TEST_F(Capture, HelpThatCannotBeWrittenFails)
{
    struct { const char* to; const char* why; } cases[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},  // standard output closed
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.to);
        auto r = run("--help", "", WOBBLECAP, c.to);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("wobblecap: cannot write standard output: ") + c.why + "\n");
    }
}

TEST_F(Capture, BadArgumentsGiveTheUsageAndStatus2)
{
    struct { const char* args; const char* says; } cases[] = {
        {"", ""},
        {"out.png", ""},
        {"--frame 1", ""},
        {"--frame", ""},
        {"--frame 0 out.png", ""},
        {"--frame -3 out.png", ""},
        {"--frame 1x out.png", ""},
        {"--frame= out.png", ""},
        {"--frame 99999999999999999999 out.png", "frames go up to 9223372036854775807"},
        {"--frame 9223372036854775808 out.png", "frames go up to 9223372036854775807"},
        {"--frames 1-9223372036854775808 out.gif", "frames go up to 9223372036854775807"},
        {"--frames 1-100001 out.gif", "more than 100000 frames"},
        {"--frames 5 out.gif", ""},
        {"--frames 9-3 out.gif", ""},
        {"--frames 0-3 out.gif", ""},
        {"--frames 3- out.gif", ""},
        {"--frame 1 --frames 1-3 out.gif", ""},
        {"--frame 1 --frame 2 out.png", "'--frame' given twice"},
        {"--frames 1-2 --frames=3-4 out.gif", "'--frames' given twice"},
        {"--size 64x48 --frame 1 --size 32x24 out.png", "'--size' given twice"},
        {"--frame 1 out.gif", "'out.gif' ends in .gif: --frame writes .png"},
        {"--frames 1-3 out.png", "'out.png' ends in .png: --frames writes .gif"},
        {"--frame 1 shot.jpg", "ends in .jpg"},
        {"--frames 1-3 -- -x.PNG", "ends in .png"},
        {"--frame 1 --size 640 out.png", ""},
        {"--frame 1 --size 0x480 out.png", ""},
        {"--frame 1 --size 8193x200 out.png", ""},
        {"--frame 1 --size 640x out.png", ""},
        {"--frame 1 --colour 3 out.png", ""},
        {"-x --frame 1 out.png", ""},
        {"--frame 1 a.png b.png", ""},
        {"--frame 1 -- a.png b.png", ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run(c.args, "cd '" + dir.string() + "' &&");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("wobblecap: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nusage: wobblecap "), std::string::npos) << r.err;
        EXPECT_TRUE(files(dir).empty());
    }
}

// Each way the output can fail: status 1, one line naming the file and the
// reason, and the folder exactly as it was (no partial file, no temporary).
// A folder is found before any frame is computed: the case would not end in
// its time limit otherwise.
TEST_F(Capture, UnwritableOutputGivesOneLineStatus1AndLeavesNoFile)
{
    fs::path ro = dir / "readonly", gone = dir / "missing", taken = dir / "taken.gif", link = dir / "link.gif";
    fs::create_directory(ro);
    fs::create_directory(taken);
    fs::create_symlink("taken.gif", link);
    fs::create_directory(dir / "bin");
    // Root writes into any folder; the read-only case then runs as nobody,
    // from a copy of the tool that nobody may execute.
    std::string asuser, tool = WOBBLECAP;
    if (geteuid() == 0) {
        tool = (dir / "bin" / "wobblecap").string();
        fs::copy_file(WOBBLECAP, tool);
        fs::permissions(dir, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
        asuser = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string huge = "--size 1600x1200 --frames 1-100000";
    struct { const char* name; fs::path target; std::string args, prefix, tool, why; } cases[] = {
        {"read-only folder", ro / "out.png", "--frame 10", asuser, tool, ""},
        {"missing folder", gone / "out.png", "--frame 10", "", WOBBLECAP, ""},
        {"target is a folder", taken, huge, "timeout 20", WOBBLECAP, "is a folder"},
        {"target links to a folder", link, huge, "timeout 20", WOBBLECAP, "is a folder"},
        // A file size limit stops the write part-way: the temporary must go.
        {"write fails", dir / "big.gif", "--frames 1-200", "trap '' XFSZ; ulimit -f 1;", WOBBLECAP, "File too large"},
        {"write fails, the limit's signal not ignored", dir / "big.gif", "--frames 1-200", "ulimit -f 1;", WOBBLECAP,
         "File too large"},
    };
    auto before = files(dir);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.args + " '" + c.target.string() + "'", c.prefix, c.tool);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string head = "wobblecap: cannot write " + c.target.string() + ": ";
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), head.size() + 1);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(c.why.empty() || r.err == head + c.why + "\n") << r.err;
        EXPECT_EQ(files(dir), before);
        EXPECT_TRUE(files(ro).empty());
        EXPECT_TRUE(files(taken).empty());
    }
}

// A file this user may not write is refused, as the shell's > refuses it, and
// left as it was, through a link too. Root may write any file, so it replaces
// one made read-only, as its > would. The user is the one running the test, or
// nobody (in a folder of nobody's) when that is root.
TEST_F(Capture, AFileTheUserMayNotWriteIsRefused)
{
    bool root = geteuid() == 0;
    std::string asuser, tool = WOBBLECAP;
    fs::path home = dir;
    if (root) {
        fs::create_directory(dir / "bin");
        tool = (dir / "bin" / "wobblecap").string();
        fs::copy_file(WOBBLECAP, tool);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        home = dir / "home";
        fs::create_directory(home);
        ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
        asuser = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    fs::path pic = home / "pic.png", gif = home / "anim.gif";
    for (const fs::path& f : {pic, gif}) {
        std::ofstream(f) << "old";
        if (root) {
            ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(f.c_str(), 0444), 0);
    }
    fs::create_symlink("pic.png", home / "link.png");
    struct { fs::path target; const char* args; } cases[] = {
        {pic, "--frame 3"},
        {gif, "--frames 1-20"},
        {home / "link.png", "--frame 3"},
    };
    auto before = files(home);
    for (auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = run(std::string(c.args) + " '" + c.target.string() + "'", asuser, tool);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "wobblecap: cannot write " + c.target.string() + ": Permission denied\n");
        EXPECT_EQ(files(home), before);
        for (const fs::path& f : {pic, gif}) {
            EXPECT_TRUE(slurp(f) == "old") << f << " was replaced";
            EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
    }
    if (!root)
        return;
    auto r = run("--frame 3 '" + pic.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    picture shot;
    ASSERT_TRUE(readpng(pic, shot)) << "root did not replace it";
    EXPECT_TRUE(shot.pixels == frames(3, 3)[0]);
    struct stat st;
    ASSERT_EQ(stat(pic.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, 65534u);
}

// Every name the file system takes is written, however long: the temporary
// file's name is kept within the limit too. A name past it is refused before
// anything is computed.
TEST_F(Capture, NamesUpToTheLongestAreWritten)
{
    long most = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(most, 16);
    auto n = static_cast<std::size_t>(most);
    // A name of `bytes` bytes ending in `ext`: `fill` over and over, then a's.
    auto named = [](std::size_t bytes, const std::string& fill, const std::string& ext) {
        std::string name;
        while (name.size() + fill.size() + ext.size() <= bytes)
            name += fill;
        return name + std::string(bytes - name.size() - ext.size(), 'a') + ext;
    };
    struct { std::string name; const char* args; } cases[] = {
        {named(n - 8, "a", ".png"), "--frame 3"},
        {named(n - 7, "a", ".png"), "--frame 3"},  // the first whose temporary name was too long
        {named(n, "a", ".png"), "--frame 3"},
        {named(n, "a", ".gif"), "--frames 1-10"},
        {named(n, "\xc3\xa9", ".png"), "--frame 3"},  // é, two bytes: not cut inside one
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes: " + c.name.substr(0, 8) + "..." + c.name.substr(c.name.size() - 4));
        fs::path file = dir / c.name;
        auto r = run(std::string(c.args) + " '" + file.string() + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(files(dir), std::set<std::string>{c.name});
        EXPECT_TRUE(slurp(file).substr(1, 3) == "PNG" || slurp(file).substr(0, 6) == "GIF89a");
        fs::remove(file);
    }
    fs::path file = dir / named(n + 1, "a", ".gif");
    auto r = run("--size 1600x1200 --frames 1-100000 '" + file.string() + "'", "timeout 20");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wobblecap: cannot write " + file.string() + ": File name too long\n");
    EXPECT_TRUE(files(dir).empty());
}

// Success replaces an existing file and leaves nothing else behind; after "--"
// any name is the output.
TEST_F(Capture, ReplacesAnExistingFileAndTakesAnyName)
{
    std::ofstream(dir / "shot.png") << "old";
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(make("--frame 3", "shot.png", file));
    picture pic;
    EXPECT_TRUE(readpng(file, pic));
    ASSERT_EQ(run("--frame 3 -- -x.png", "cd '" + dir.string() + "' &&").status, 0);
    EXPECT_EQ(files(dir), (std::set<std::string>{"shot.png", "-x.png"}));
}

// "-" is standard output: the same bytes as the file.
TEST_F(Capture, DashIsStandardOutput)
{
    for (std::string args : {"--frame 3 --size 64x48", "--frames 1-30"}) {
        SCOPED_TRACE(args);
        fs::path file;
        ASSERT_NO_FATAL_FAILURE(make(args, args[7] == 's' ? "x.gif" : "x.png", file));
        auto r = run(args + " -");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == slurp(file));
        fs::remove(file);
        EXPECT_TRUE(files(dir).empty());
    }
}

// Only a new name or a regular file is replaced through a temporary file:
// anything else (a device, say) is written straight, its errors reported, and
// a symbolic link is followed and kept. Root tests on device nodes of its own
// in the test's folder, never on the machine's.
TEST_F(Capture, DevicesAreWrittenStraightAndLinksFollowed)
{
    bool root = geteuid() == 0;
    fs::path null = root ? dir / "null" : "/dev/null", full = root ? dir / "full" : "/dev/full";
    if (root) {
        ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    fs::create_symlink(null, dir / "out");  // as /dev/stdout is, to a device
    std::ofstream(dir / "real.png") << "old";
    fs::create_symlink("real.png", dir / "link.png");
    fs::create_symlink(dir / "link.png", dir / "link2.png");
    std::string nospace = "No space left on device\n";
    struct { const char* name; fs::path target; const char* args; std::string err; } cases[] = {
        {"null device", null, "--frame 5 --size 64x48", ""},
        {"null device, GIF", null, "--frames 1-40", ""},
        {"link to the null device", dir / "out", "--frame 5", ""},
        {"full device", full, "--frame 5", "wobblecap: cannot write " + full.string() + ": " + nospace},
        {"full device, GIF", full, "--frames 1-4000", "wobblecap: cannot write " + full.string() + ": " + nospace},
        {"link to a file", dir / "link.png", "--frame 5", ""},
        {"link to a link to a file", dir / "link2.png", "--frame 6", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(std::string(c.args) + " '" + c.target.string() + "'");
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        for (auto [dev, minor] : {std::pair{null, 3u}, {full, 7u}}) {
            struct stat st;
            ASSERT_EQ(stat(dev.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == minor) << dev;
        }
        EXPECT_TRUE(fs::is_symlink(dir / "out") && fs::is_symlink(dir / "link.png") && fs::is_symlink(dir / "link2.png"));
        std::set<std::string> want{"out", "real.png", "link.png", "link2.png"};
        if (root)
            want.insert({"null", "full"});
        EXPECT_EQ(files(dir), want);
    }
    picture pic;
    ASSERT_TRUE(readpng(dir / "real.png", pic));
    EXPECT_TRUE(pic.pixels == frames(6, 6)[0]);
}

// A replaced file keeps its owner and mode. Where the owner cannot be given
// to a new file (a user who is not root) or no file can be made in its folder,
// the file is written in place.
TEST_F(Capture, ReplacingAFileKeepsItsOwnerAndMode)
{
    bool root = geteuid() == 0;
    fs::path shot = dir / "shot.png";
    std::ofstream(shot) << "old";
    ASSERT_EQ(chmod(shot.c_str(), 0604), 0);
    if (root) {
        ASSERT_EQ(chown(shot.c_str(), 65534, 65534), 0);
    }
    struct stat was, now;
    ASSERT_EQ(stat(shot.c_str(), &was), 0);
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(make("--frame 3", "shot.png", file));
    ASSERT_EQ(stat(shot.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    picture pic;
    EXPECT_TRUE(readpng(shot, pic));
    if (!root)
        GTEST_SKIP() << "writing in place for another user needs root to set up";

    // As nobody, over files of root's that nobody may write.
    fs::create_directory(dir / "bin");
    std::string tool = (dir / "bin" / "wobblecap").string();
    fs::copy_file(WOBBLECAP, tool);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    fs::path mine = dir / "mine", ro = dir / "ro";
    fs::create_directory(mine);
    fs::create_directory(ro);
    ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
    struct { const char* name; fs::path file; } cases[] = {
        {"in nobody's folder", mine / "shot.png"},  // a new file would be nobody's
        {"in a folder nobody may not write", ro / "shot.png"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.file) << "old";
        ASSERT_EQ(chmod(c.file.c_str(), 0666), 0);
        auto r = run("--frame 4 '" + c.file.string() + "'", "setpriv --reuid=65534 --regid=65534 --clear-groups", tool);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(stat(c.file.c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, 0u);
        EXPECT_EQ(now.st_mode & 07777, 0666u);
        ASSERT_TRUE(readpng(c.file, pic));
        EXPECT_TRUE(pic.pixels == frames(4, 4)[0]);
        EXPECT_EQ(files(c.file.parent_path()), std::set<std::string>{"shot.png"});
    }
}

// Starts a program (found on PATH) with its arguments, default signal handling,
// and /dev/null as standard input and output.
pid_t start(const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        signal(s, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Its wait status once it ends, killing it after ten seconds.
int reap(pid_t pid)
{
    int status = 0, waited = 0;
    for (int i = 0; i < 1000 && (waited = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        usleep(10000);
    if (waited == 0) {  // the signal did not end it
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

// Waits, up to ten seconds, until `seen` holds.
template <class F>
bool until(F seen)
{
    for (int i = 0; i < 2000; ++i) {
        if (seen())
            return true;
        usleep(5000);
    }
    return false;
}

// An interrupt removes the temporary file and ends the tool by that signal.
TEST_F(Capture, InterruptRemovesTheTemporaryFile)
{
    fs::path file = dir / "x.gif";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        pid_t pid = start({WOBBLECAP, "--size", "1600x1200", "--frames", "1-100000", file.string()});
        ASSERT_GE(pid, 0);
        bool started = until([&] {
            for (auto& name : files(dir))
                if (name.rfind(".x.gif.", 0) == 0)
                    return true;
            return false;
        });
        EXPECT_TRUE(started) << "no temporary file appeared";
        kill(pid, started ? sig : SIGKILL);
        int status = reap(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_TRUE(files(dir).empty());
    }
}

// Bytes a process has written so far, by /proc; -1 if unknown.
long written(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long n = -1;
    while (io >> key >> n)
        if (key == "wchar:")
            return n;
    return -1;
}

// Written in place (a file of root's that nobody may write, in a folder nobody
// may not), the file is changed only once complete and its room reserved: a
// full disk, an interrupt part-way or no room for the copy leaves the target as
// it was. The full disk is a small tmpfs, filled, in a mount namespace of the
// test's own.
TEST_F(Capture, WritingInPlaceLeavesTheTargetAsItWasOnAFailure)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "writing in place for another user needs root to set up";
    if (std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace (unshare -m) for a full disk";
    fs::create_directory(dir / "bin");
    std::string tool = (dir / "bin" / "wobblecap").string();
    fs::copy_file(WOBBLECAP, tool);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    fs::path spool = dir / "spool", full = dir / "full", after = dir / "after";
    fs::create_directory(spool);
    ASSERT_EQ(chmod(spool.c_str(), 01777), 0);
    fs::create_directory(full);
    auto nobody = [](const fs::path& tmp) { return "setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR=" + tmp.string(); };

    // A run in a namespace of its own, on a tmpfs over `full` holding the target
    // with "old" in it (and `fill` after that), as nobody; the target's bytes are
    // copied out before the namespace ends with the run, and what is left on the
    // tmpfs is listed on standard error.
    auto inplace = [&](const std::string& args, const std::string& name, const std::string& fill) {
        std::string script = "mount -t tmpfs -o size=64k,mode=0755 tmpfs \"" + full.string() + "\" && cd \"" +
                             full.string() + "\" && printf old >" + name + " && chmod 666 " + name + " && " + fill +
                             nobody(spool) + " \"$0\" \"$@\"; s=$?; cp " + name + " \"" + after.string() + "\"; ls -A >&2; exit $s";
        return run(args + " '" + (full / name).string() + "'", "unshare -m sh -c '" + script + "'", tool);
    };
    const std::string filled = "{ head -c 1M /dev/zero >filler; } 2>/dev/null; ";
    for (std::string name : {"shot.png", "shot.gif"}) {
        SCOPED_TRACE(name);
        auto r = inplace(name[5] == 'p' ? "--size 4000x3000 --frame 700" : "--size 1600x1200 --frames 1-20", name, filled);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "wobblecap: cannot write " + (full / name).string() + ": No space left on device\nfiller\n" + name + "\n");
        EXPECT_TRUE(slurp(after) == "old") << fs::file_size(after) << " bytes";
        EXPECT_TRUE(files(spool).empty());
    }

    // With room, the same run replaces it whole.
    auto r = inplace("--size 4000x3000 --frame 700", "shot.png", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "shot.png\n");
    picture pic;
    ASSERT_TRUE(readpng(after, pic));
    EXPECT_EQ(pic.w, 4000);
    EXPECT_EQ(pic.h, 3000);

    // An interrupt while the frames are computed.
    fs::path ro = dir / "ro", gif = ro / "x.gif";
    fs::create_directory(ro);
    std::ofstream(gif) << "old";
    ASSERT_EQ(chmod(gif.c_str(), 0666), 0);
    pid_t pid = start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "TMPDIR=" + spool.string(),
                       tool, "--size", "1600x1200", "--frames", "1-100000", gif.string()});
    ASSERT_GE(pid, 0);
    bool started = until([&] { return written(pid) >= 1 << 17; });
    EXPECT_TRUE(started) << "nothing written";
    kill(pid, started ? SIGTERM : SIGKILL);
    int status = reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_TRUE(slurp(gif) == "old") << fs::file_size(gif) << " bytes";
    EXPECT_EQ(files(ro), std::set<std::string>{"x.gif"});
    EXPECT_TRUE(files(spool).empty());

    // No room for the copy: said so, the target untouched.
    fs::path gone = dir / "gone";
    r = run("--frames 1-20 '" + gif.string() + "'", nobody(gone), tool);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wobblecap: cannot write " + gif.string() + ": its temporary copy in " + gone.string() +
                          ": No such file or directory\n");
    EXPECT_TRUE(slurp(gif) == "old");
}

// A name of one of the tool's own descriptors (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N) writes into what it is open on: a pipe as well as
// a file.
TEST_F(Capture, ItsOwnDescriptorsByNameTakeTheSameBytes)
{
    struct { const char* name; const char* redirect; } cases[] = {
        {"/dev/stdout", ""},
        {"/dev/stderr", "2>&1 >/dev/null"},
        {"/dev/fd/3", "3>&1 >/dev/null"},
        {"/proc/self/fd/3", "3>&1 >/dev/null"},
    };
    fs::path got = dir.string() + ".got", status = dir.string() + ".status";
    for (std::string args : {"--frame 2", "--size 64x48 --frames 1-30"}) {
        fs::path file;
        ASSERT_NO_FATAL_FAILURE(make(args, "x", file));
        for (auto& c : cases) {
            SCOPED_TRACE(args + " " + c.name);
            for (std::string into : {"| cat >", ">"}) {
                SCOPED_TRACE(into);
                std::string cmd = "{ '" + std::string(WOBBLECAP) + "' " + args + " " + c.name + " </dev/null " +
                                  c.redirect + "; echo $? >'" + status.string() + "'; } " + into + " '" + got.string() + "'";
                ASSERT_EQ(std::system(cmd.c_str()), 0);
                EXPECT_EQ(slurp(status), "0\n");
                EXPECT_TRUE(slurp(got) == slurp(file));
            }
        }
        fs::remove(file);
    }
    fs::remove(got);
    fs::remove(status);
    EXPECT_TRUE(files(dir).empty());
}

}  // namespace

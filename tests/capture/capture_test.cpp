// wobblecap as a user runs it: the files it writes are decoded again (libpng,
// giflib) and compared with the video memory the figure leaves on the
// in-memory device; its command line and its failures are checked by status,
// messages and the files left behind.

#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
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

#include "figure/trail.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace fs = std::filesystem;

namespace {

using screen = std::vector<std::uint8_t>;

// The video memory after each of frames 1 ... n (index 0: after frame 1).
std::vector<screen> frames(long n)
{
    memdev::reset();
    setmode(0x13);
    trail t;
    trailinit(t);
    std::vector<screen> out;
    for (long f = 1; f <= n; ++f) {
        trailstep(t);
        out.emplace_back(memdev::memory(), memdev::memory() + vga::size);
    }
    return out;
}

// A decoded picture: colour indexes, row-major, and the palette as 0xRRGGBB.
struct picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> palette;
};

// Reads an 8-bit palette PNG with libpng's own reader; false if it is not one.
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
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_colorp plte = nullptr;
        int n = 0;
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8 &&
            png_get_PLTE(png, info, &plte, &n)) {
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

// A screen scaled by the rule a user sees: each output pixel shows the source
// pixel under its centre.
screen scaled(const screen& s, int w, int h)
{
    screen out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.push_back(s[(2 * y + 1) * vga::height / (2 * h) * vga::width + (2 * x + 1) * vga::width / (2 * w)]);
    return out;
}

// Writes a picture in the default palette as a PPM, for a person to look at.
void writeppm(const std::string& path, const screen& s, int w, int h)
{
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << w << ' ' << h << "\n255\n";
    for (auto p : s) {
        auto c = vga::palette[p];
        f.put(static_cast<char>(c >> 16)).put(static_cast<char>(c >> 8)).put(static_cast<char>(c));
    }
}

std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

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
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // Runs `prefix wobblecap args` through the shell, capturing both streams
    // outside `dir` so that they do not count as files left behind.
    result run(const std::string& args, const std::string& prefix = "", const std::string& tool = WOBBLECAP)
    {
        fs::path out = dir.string() + ".out", err = dir.string() + ".err";
        std::string cmd = prefix + " '" + tool + "' " + args + " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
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

TEST_F(Capture, PngHoldsTheVideoMemoryOfThatFrame)
{
    struct { long frame; int w, h; } cases[] = {
        {1, 320, 200},    // the first segment alone
        {700, 320, 200},  // into the second cycle, past the restart
        {100, 640, 480},  // 4:3: columns doubled, rows two or three times
        {37, 960, 600},   // a whole multiple
        {12, 100, 50},    // smaller than the screen
    };
    auto shots = frames(700);
    for (auto c : cases) {
        std::string what = std::to_string(c.frame) + "-" + size(c.w, c.h);
        SCOPED_TRACE(what);
        fs::path file;
        ASSERT_NO_FATAL_FAILURE(make("--frame " + std::to_string(c.frame) + " --size " + size(c.w, c.h), what + ".png", file));
        picture pic;
        ASSERT_TRUE(readpng(file, pic)) << "not an 8-bit palette PNG";
        EXPECT_EQ(pic.palette, std::vector<std::uint32_t>(vga::palette.begin(), vga::palette.end()));
        ASSERT_EQ(pic.w, c.w);
        ASSERT_EQ(pic.h, c.h);
        screen want = scaled(shots[c.frame - 1], c.w, c.h);
        if (pic.pixels != want) {
            writeppm("capture-" + what + "-actual.ppm", pic.pixels, c.w, c.h);
            writeppm("capture-" + what + "-expected.ppm", want, c.w, c.h);
            ADD_FAILURE() << "pixels differ; wrote capture-" << what << "-{actual,expected}.ppm";
        }
        EXPECT_EQ(files(dir), std::set<std::string>{what + ".png"});
        fs::remove(file);
    }
}

// The whole-multiple rule checked on its own, without the centre formula.
TEST_F(Capture, WholeMultiplesScaleToSharpBlocks)
{
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(make("--frame=50 --size=960x600", "x3.png", file));
    picture pic;
    ASSERT_TRUE(readpng(file, pic));
    ASSERT_EQ(pic.pixels.size(), 960u * 600);
    const screen s = frames(50).back();
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 960; ++x)
            wrong += pic.pixels[y * 960 + x] != s[y / 3 * vga::width + x / 3];
    EXPECT_EQ(wrong, 0);
}

// Decodes the GIF and replays it onto a canvas as a viewer would: every frame
// must show the video memory of every second frame from `first`.
TEST_F(Capture, GifShowsEverySecondFrameWithItsDelaysAndLoopsForever)
{
    struct { long first, last; int w, h; int count; } cases[] = {
        {5, 40, 320, 200, 18},
        {5, 41, 320, 200, 19},
        {1, 1, 320, 200, 1},
        {620, 660, 640, 480, 21},  // across the restart, where the trail stands still
    };
    auto shots = frames(660);
    for (auto c : cases) {
        std::string what = std::to_string(c.first) + "-" + std::to_string(c.last);
        SCOPED_TRACE(what + " " + size(c.w, c.h));
        fs::path file;
        ASSERT_NO_FATAL_FAILURE(make("--size " + size(c.w, c.h) + " --frames " + what, what + ".gif", file));
        EXPECT_EQ(slurp(file).substr(0, 6), "GIF89a");

        int err = 0;
        GifFileType* gif = DGifOpenFileName(file.c_str(), &err);
        ASSERT_NE(gif, nullptr) << GifErrorString(err);
        ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
        EXPECT_EQ(gif->SWidth, c.w);
        EXPECT_EQ(gif->SHeight, c.h);
        ASSERT_NE(gif->SColorMap, nullptr);
        ASSERT_EQ(gif->SColorMap->ColorCount, 2);
        for (int i = 0; i < 2; ++i) {
            auto k = gif->SColorMap->Colors[i];
            EXPECT_EQ(std::uint32_t{k.Red} << 16 | k.Green << 8 | k.Blue, vga::palette[i]);
        }
        ASSERT_EQ(gif->ImageCount, c.count);

        // The loop: a NETSCAPE2.0 block before the first frame, repeat count 0.
        bool loops = false;
        const SavedImage& first = gif->SavedImages[0];
        for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
            const ExtensionBlock& a = first.ExtensionBlocks[i];
            const ExtensionBlock& b = first.ExtensionBlocks[i + 1];
            if (a.Function == APPLICATION_EXT_FUNC_CODE && a.ByteCount == 11 &&
                std::string(reinterpret_cast<char*>(a.Bytes), 11) == "NETSCAPE2.0")
                loops = b.Function == CONTINUE_EXT_FUNC_CODE && b.ByteCount == 3 && b.Bytes[0] == 1 &&
                        b.Bytes[1] == 0 && b.Bytes[2] == 0;
        }
        EXPECT_TRUE(loops);

        screen canvas(static_cast<std::size_t>(c.w) * c.h, 0);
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
            ASSERT_TRUE(d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= c.w && d.Top + d.Height <= c.h);
            ASSERT_FALSE(d.Interlace);
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x)
                    canvas[(d.Top + y) * c.w + d.Left + x] = im.RasterBits[y * d.Width + x];
            EXPECT_EQ(canvas, scaled(shots[c.first - 1 + 2 * i], c.w, c.h)) << "GIF frame " << i;
        }
        EXPECT_EQ(delays, want);
        DGifCloseFile(gif, &err);
        fs::remove(file);
    }
}

// The README's picture is what its regeneration command makes today, and small.
TEST_F(Capture, ReadmeGifIsCurrent)
{
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(make("--size 320x240 --frames 632-1262", "wobbleweave.gif", file));
    fs::path docs = fs::path(SOURCE_DIR) / "docs" / "wobbleweave.gif";
    EXPECT_LE(fs::file_size(docs), 300u * 1024);
    EXPECT_TRUE(slurp(file) == slurp(docs)) << docs << " is stale: regenerate it with the command in README.md";
}

TEST_F(Capture, HelpGoesToStandardOutput)
{
    auto r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: wobblecap ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--frames A-B"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST_F(Capture, BadArgumentsGiveTheUsageAndStatus2)
{
    const char* cases[] = {
        "",
        "out.png",
        "--frame 1",
        "--frame",
        "--frame 0 out.png",
        "--frame -3 out.png",
        "--frame 1x out.png",
        "--frame= out.png",
        "--frame 99999999999999999999 out.png",
        "--frames 5 out.gif",
        "--frames 9-3 out.gif",
        "--frames 0-3 out.gif",
        "--frames 3- out.gif",
        "--frame 1 --frames 1-3 out.gif",
        "--frame 1 --size 640 out.png",
        "--frame 1 --size 0x480 out.png",
        "--frame 1 --size 8193x200 out.png",
        "--frame 1 --size 640x out.png",
        "--frame 1 --colour 3 out.png",
        "-x --frame 1 out.png",
        "--frame 1 a.png b.png",
        "--frame 1 -- a.png b.png",
    };
    for (auto args : cases) {
        SCOPED_TRACE(args);
        auto r = run(args, "cd '" + dir.string() + "' &&");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("wobblecap: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nusage: wobblecap "), std::string::npos) << r.err;
        EXPECT_TRUE(files(dir).empty());
    }
}

// Each way the output can fail: status 1, one line naming the file and the
// reason, and the folder exactly as it was (no partial file, no temporary).
TEST_F(Capture, UnwritableOutputGivesOneLineStatus1AndLeavesNoFile)
{
    fs::path ro = dir / "readonly", gone = dir / "missing", taken = dir / "taken.gif";
    fs::create_directory(ro);
    fs::create_directory(taken);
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
    struct { const char* name; fs::path target; std::string args, prefix, tool; } cases[] = {
        {"read-only folder", ro / "out.png", "--frame 10", asuser, tool},
        {"missing folder", gone / "out.png", "--frame 10", "", WOBBLECAP},
        {"target is a folder", taken, "--frames 1-9", "", WOBBLECAP},
        // A file size limit stops the write part-way: the temporary must go.
        {"write fails", dir / "big.gif", "--frames 1-200", "trap '' XFSZ; ulimit -f 1;", WOBBLECAP},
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
        EXPECT_EQ(files(dir), before);
        EXPECT_TRUE(files(ro).empty());
        EXPECT_TRUE(files(taken).empty());
    }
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

}  // namespace

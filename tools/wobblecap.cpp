// wobblecap: runs the demo's figure on the in-memory device, as fast as it
// computes, and writes a PNG of one frame or an animated GIF of a span of frames.

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "figure/trail.h"
#include "platform/memdev/memdev.h"
#include "platform/rects.h"
#include "platform/scale.h"
#include "platform/services.h"
#include "platform/vga.h"
#include "tools/output.h"

namespace {

constexpr const char* usage =
    "usage: wobblecap [--size WxH] --frame N FILE.png\n"
    "       wobblecap [--size WxH] --frames A-B FILE.gif\n";

constexpr const char* help =
    "Runs wobbleweave's animation on a virtual screen, without waiting for the\n"
    "display, and writes a picture of it.\n"
    "\n"
    "  --frame N     a PNG of the screen after frame N\n"
    "  --frames A-B  an animated GIF of frames A to B, at most 100000 of them:\n"
    "                every second frame (35 a second), looping forever\n"
    "  --size WxH    the picture as a 4:3 monitor shows it, on W x H pixels (each\n"
    "                1 ... 8192): as large as fits at 4:3, centred on black where\n"
    "                W x H is not 4:3 (640x480 and 1600x1200 are filled). Each\n"
    "                axis is enlarged by the smallest whole multiple at least as\n"
    "                large, then sampled linearly down to size: sharp edges, with\n"
    "                blends of the two colours where the multiple is not exact\n"
    "  --help        show this text\n"
    "\n"
    "Without --size the picture is the 320x200 video memory itself, a pixel a\n"
    "byte (a PNG's pixel values are its bytes, in the VGA default palette).\n"
    "Frame 1 is the first frame drawn. From frame %d on the screen repeats every\n"
    "%d frames, so a late frame takes no longer than an early one.\n"
    "\n"
    "FILE must end in .png for --frame and .gif for --frames, or have no\n"
    "extension. A file is replaced only once complete and keeps its owner and\n"
    "mode; a symbolic link is followed and kept. A device or a pipe is written\n"
    "directly; '-' is standard output.\n";

constexpr long maxside = 8192;
constexpr long maxspan = 100'000;  // frames in a GIF's range

// GIF delays in hundredths of a second, repeated: 20/7 on average, two retraces.
constexpr int delays[] = {3, 3, 3, 3, 3, 3, 2};

// Frame f as the frame within the trail's first cycle that leaves the same screen.
long equivalent(long f) { return f < trailfirst ? f : trailfirst + (f - trailfirst) % trailcycle; }

struct options {
    long first = 0, last = 0;  // frames as given; first == last for a PNG
    bool gif = false, sized = false;
    int width = vga::width, height = vga::height;
    std::string file;
};

[[noreturn]] void bad(const std::string& why)
{
    std::fprintf(stderr, "wobblecap: %s\n%s", why.c_str(), usage);
    std::exit(2);
}

// A whole decimal number from 1: -1 if it is not one, -2 if it is above max.
long number(std::string_view s, long max)
{
    if (s.empty())
        return -1;
    long v = 0;
    bool over = false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return -1;
        int d = c - '0';
        over = over || v > (max - d) / 10;
        if (!over)
            v = v * 10 + d;
    }
    return over ? -2 : v >= 1 ? v : -1;
}

// The extension of the last part of a path, lower case; empty if none.
std::string extension(std::string_view path)
{
    std::string_view base = path.substr(path.rfind('/') + 1);
    auto dot = base.rfind('.');
    std::string ext(dot == base.npos || dot == 0 ? "" : base.substr(dot));
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

options parse(int argc, char** argv)
{
    options o;
    bool frame = false, frames = false, files = false;  // files: after "--"
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--" && !files) {
            files = true;
            continue;
        }
        if (!files && (a == "--help" || a == "-h")) {
            std::fputs(usage, stdout);
            std::printf(help, trailfirst, trailcycle);
            if (std::fflush(stdout) == 0 && !std::ferror(stdout))
                std::exit(0);
            std::fprintf(stderr, "wobblecap: cannot write standard output: %s\n", std::strerror(errno));
            std::exit(1);
        }
        if (!files && a.size() > 1 && a[0] == '-') {
            std::string_view name = a, value;
            bool inline_value = false;
            if (auto eq = a.find('='); eq != a.npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inline_value = true;
            }
            if (name != "--frame" && name != "--frames" && name != "--size")
                bad("unknown option '" + std::string(a) + "'");
            if (!inline_value) {
                if (i + 1 == argc)
                    bad("option '" + std::string(name) + "' needs a value");
                value = argv[++i];
            }
            bool& seen = name == "--frame" ? frame : name == "--frames" ? frames : o.sized;
            if (seen)
                bad("option '" + std::string(name) + "' given twice");
            seen = true;
            std::string what = "bad " + std::string(name) + " '" + std::string(value) + "': ";
            if (name == "--frame") {
                o.first = o.last = number(value, LONG_MAX);
                if (o.first == -2)
                    bad(what + "frames go up to " + std::to_string(LONG_MAX));
                if (o.first < 0)
                    bad(what + "expected a frame number from 1");
            } else if (name == "--frames") {
                auto dash = value.find('-');
                o.first = dash == value.npos ? -1 : number(value.substr(0, dash), LONG_MAX);
                o.last = dash == value.npos ? -1 : number(value.substr(dash + 1), LONG_MAX);
                if (o.first == -2 || o.last == -2)
                    bad(what + "frames go up to " + std::to_string(LONG_MAX));
                if (o.first < 0 || o.last < o.first)
                    bad(what + "expected FIRST-LAST, 1 <= FIRST <= LAST");
                if (o.last - o.first >= maxspan)
                    bad(what + "more than " + std::to_string(maxspan) + " frames");
            } else {
                auto x = value.find('x');
                long w = x == value.npos ? -1 : number(value.substr(0, x), maxside);
                long h = x == value.npos ? -1 : number(value.substr(x + 1), maxside);
                if (w < 0 || h < 0)
                    bad(what + "expected WIDTHxHEIGHT, each 1 ... " + std::to_string(maxside));
                o.width = static_cast<int>(w);
                o.height = static_cast<int>(h);
            }
            continue;
        }
        if (!o.file.empty())
            bad("more than one output file");
        o.file = a;
    }
    if (frame == frames)
        bad(frame ? "give --frame or --frames, not both" : "give --frame N or --frames A-B");
    if (o.file.empty())
        bad("no output file");
    o.gif = frames;
    std::string ext = extension(o.file), want = o.gif ? ".gif" : ".png";
    if (o.file != "-" && !ext.empty() && ext != want)
        bad("'" + o.file + "' ends in " + ext + ": " + (o.gif ? "--frames" : "--frame") + " writes " + want);
    return o;
}

// --- the picture ---

// The colours the figure draws (and the cleared screen has), as palette
// indexes, and the colour around a picture that is not 4:3.
constexpr std::uint8_t inks[] = {0, 1};
constexpr std::uint32_t background = 0x000000;

// How a frame becomes the w x h picture: the enlargement's axes and where it
// goes, and every colour it can take, sorted (the files' palette order).
struct look {
    int w = 0, h = 0;
    fit place{};
    axis ax, ay;
    std::vector<std::uint32_t> colours;
    std::vector<std::uint8_t> pixels;  // the last frame, as indexes of colours
    std::vector<std::uint32_t> row;    // one row of the enlargement
    rectplan redrawn;                  // the picture's pixels the last frame drew, in k.pixels
};

// An axis of two source pixels whose output pixels are each blend weight of `a`, once.
axis weights(const axis& a)
{
    axis b;
    b.weight = a.weight;
    std::sort(b.weight.begin(), b.weight.end());
    b.weight.erase(std::unique(b.weight.begin(), b.weight.end()), b.weight.end());
    b.n = 2;
    b.size = static_cast<int>(b.weight.size());
    b.tap.assign(b.weight.size(), 0);
    b.run.resize(b.weight.size());
    for (std::size_t i = 0; i < b.run.size(); ++i)  // weight 0 only once: a run of one
        b.run[i] = b.weight[i] ? 0 : 1;
    b.first.assign(2, 0);
    b.last.assign(2, b.size - 1);
    return b;
}

// The index of colour c in the sorted `colours`, or -1.
int indexof(const std::vector<std::uint32_t>& colours, std::uint32_t c)
{
    auto at = std::lower_bound(colours.begin(), colours.end(), c);
    return at != colours.end() && *at == c ? static_cast<int>(at - colours.begin()) : -1;
}

// The picture for `o`: without a size the video memory as it is, otherwise
// the sharp enlargement in the 4:3 fit. Its colours are every blend the axes'
// weights make of every 2 x 2 neighbourhood of inks, drawn by sharpdraw itself.
void lookinit(look& k, const options& o)
{
    k.w = o.width;
    k.h = o.height;
    k.place = o.sized ? fit43(k.w, k.h) : fit{0, 0, k.w, k.h};
    sharpaxis(k.ax, vga::width, k.place.w);
    sharpaxis(k.ay, vga::height, k.place.h);
    axis bx = weights(k.ax), by = weights(k.ay);
    std::vector<std::uint32_t> blend(static_cast<std::size_t>(bx.size) * by.size);
    k.colours = {background};
    for (int n = 0; n < 16; ++n) {
        const std::uint8_t m[4] = {inks[n & 1], inks[n >> 1 & 1], inks[n >> 2 & 1], inks[n >> 3 & 1]};
        sharpdraw(m, vga::palette.data(), bx, by, 0, bx.size - 1, 0, by.size - 1, blend.data(), bx.size);
        k.colours.insert(k.colours.end(), blend.begin(), blend.end());
    }
    std::sort(k.colours.begin(), k.colours.end());
    k.colours.erase(std::unique(k.colours.begin(), k.colours.end()), k.colours.end());
    k.pixels.assign(static_cast<std::size_t>(k.w) * k.h, static_cast<std::uint8_t>(indexof(k.colours, background)));
    k.row.resize(k.place.w);
    k.redrawn.cost = 1024;  // a rectangle costs a call of sharpdraw a row
    k.redrawn.most = 16;
}

// Draws into k.pixels the picture of `memory` where it reads the video memory
// under `changed` (everywhere when null), a row at a time (pitch 0 puts every
// row at k.row), and notes those pixels in k.redrawn. False if a colour is
// outside k.colours.
bool render(look& k, const std::uint8_t* memory, const damage* changed)
{
    planclear(k.redrawn);
    if (changed)
        plandamage(k.redrawn, *changed, k.ax, k.ay);
    else
        planblock(k.redrawn, 0, 0, k.place.w - 1, k.place.h - 1);
    std::uint32_t last = background;
    int index = indexof(k.colours, background);
    for (rect& r : k.redrawn.rects) {
        for (int j = r.y0; j <= r.y1; ++j) {
            sharpdraw(memory, vga::palette.data(), k.ax, k.ay, r.x0, r.x1, j, j, k.row.data(), 0);
            std::uint8_t* dst = k.pixels.data() + static_cast<std::size_t>(k.place.y + j) * k.w + k.place.x;
            for (int i = r.x0; i <= r.x1; ++i) {
                if (k.row[i] != last) {
                    last = k.row[i];
                    index = indexof(k.colours, last);
                    if (index < 0)
                        return false;
                }
                dst[i] = static_cast<std::uint8_t>(index);
            }
        }
        r = {k.place.x + r.x0, k.place.y + r.y0, k.place.x + r.x1, k.place.y + r.y1};
    }
    return true;
}

// --- the formats ---

// The picture as an 8-bit PNG of `colours`, from memory.
void writepng(output& out, const std::uint8_t* pixels, int w, int h, const std::uint32_t* colours, int count)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGB_COLORMAP;
    img.colormap_entries = static_cast<png_uint_32>(count);
    std::vector<std::uint8_t> cmap(3 * count), bytes;
    for (int i = 0; i < count; ++i) {
        cmap[3 * i] = static_cast<std::uint8_t>(colours[i] >> 16);
        cmap[3 * i + 1] = static_cast<std::uint8_t>(colours[i] >> 8);
        cmap[3 * i + 2] = static_cast<std::uint8_t>(colours[i]);
    }
    png_alloc_size_t size = 0;
    if (png_image_write_get_memory_size(img, size, 0, pixels, w, cmap.data())) {
        bytes.resize(size);
        if (!png_image_write_to_memory(&img, bytes.data(), &size, 0, pixels, w, cmap.data()))
            size = 0;
        bytes.resize(size);
    }
    png_image_free(&img);
    if (bytes.empty())
        cannot(out, "the PNG encoder failed");
    putout(out, bytes.data(), bytes.size());
}

int gifwrite(GifFileType* g, const GifByteType* bytes, int n)
{
    putout(*static_cast<output*>(g->UserData), bytes, static_cast<std::size_t>(n));
    return n;
}

// GIF frames streamed to the output: a global palette of the look's colours,
// an endless loop, and each frame only the rectangle that changed since the
// one before.
struct gifout {
    GifFileType* g = nullptr;
    std::vector<std::uint8_t> shown, row;
    long count = 0;
};

[[noreturn]] void giffailed(output& out, int err)
{
    cannot(out, ("the GIF encoder failed: " + std::string(GifErrorString(err))).c_str());
}

void gifopen(gifout& o, const look& k, output& out)
{
    int err = 0;
    o.g = EGifOpen(&out, gifwrite, &err);
    if (!o.g)
        giffailed(out, err);
    int bits = 1;
    while ((1 << bits) < static_cast<int>(k.colours.size()))
        ++bits;
    std::vector<GifColorType> colours(1 << bits, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < k.colours.size(); ++i)
        colours[i] = {static_cast<GifByteType>(k.colours[i] >> 16), static_cast<GifByteType>(k.colours[i] >> 8),
                      static_cast<GifByteType>(k.colours[i])};
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    static const GifByteType loop[3] = {1, 0, 0};  // sub-block 1: repeat count 0, forever
    EGifSetGifVersion(o.g, true);
    bool ok = map && EGifPutScreenDesc(o.g, k.w, k.h, 8, 0, map) == GIF_OK &&
              EGifPutExtensionLeader(o.g, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
              EGifPutExtensionBlock(o.g, 11, "NETSCAPE2.0") == GIF_OK &&
              EGifPutExtensionBlock(o.g, 3, loop) == GIF_OK && EGifPutExtensionTrailer(o.g) == GIF_OK;
    GifFreeMapObject(map);
    if (!ok)
        giffailed(out, map ? o.g->Error : E_GIF_ERR_NOT_ENOUGH_MEM);
}

// Adds the picture as the next frame; k.redrawn holds every pixel that may
// have changed since the frame before.
void gifframe(gifout& o, const look& k, output& out)
{
    const std::vector<std::uint8_t>& pixels = k.pixels;
    int x0 = 0, y0 = 0, x1 = k.w, y1 = k.h;  // the changed rectangle, [x0, x1) x [y0, y1)
    if (o.count == 0) {
        o.shown = pixels;
    } else {
        x0 = k.w, y0 = k.h, x1 = 0, y1 = 0;
        for (const rect& r : k.redrawn.rects)
            for (int y = r.y0; y <= r.y1; ++y)
                for (int x = r.x0; x <= r.x1; ++x) {
                    std::size_t at = static_cast<std::size_t>(y) * k.w + x;
                    if (pixels[at] != o.shown[at]) {
                        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                        o.shown[at] = pixels[at];
                    }
                }
        if (x1 == 0)
            x0 = y0 = 0, x1 = y1 = 1;  // nothing changed: one pixel keeps the timing
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delays[o.count % std::size(delays)];
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    std::size_t n = EGifGCBToExtension(&gcb, ext);
    bool ok = EGifPutExtension(o.g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK &&
              EGifPutImageDesc(o.g, x0, y0, x1 - x0, y1 - y0, false, nullptr) == GIF_OK;
    for (int y = y0; ok && y < y1; ++y) {
        auto start = pixels.begin() + static_cast<std::ptrdiff_t>(y) * k.w;
        o.row.assign(start + x0, start + x1);  // giflib masks the line in place
        ok = EGifPutLine(o.g, o.row.data(), x1 - x0) == GIF_OK;
    }
    if (!ok)
        giffailed(out, o.g->Error);
    ++o.count;
}

void gifclose(gifout& o, output& out)
{
    int err = 0;
    if (EGifCloseFile(o.g, &err) != GIF_OK)
        giffailed(out, err);
    o.g = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    options o = parse(argc, argv);
    look k;
    lookinit(k, o);
    output out;
    openout(out, o.file);
    if (k.colours.size() > 256)
        cannot(out, "more than 256 colours");

    long first = equivalent(o.first), last = first + (o.last - o.first);
    memdev::reset();
    setmode(0x13);
    trail t;
    trailinit(t);
    if (o.gif) {
        // Each frame is taken from the scanout at the retrace after it, as a
        // display takes it, and drawn again only where the damage since the
        // frame before says (the first frame whole).
        gifout gif;
        gifopen(gif, k, out);
        damage since;
        vga::cleardamage(since);
        for (long f = 1; f <= last + 1; ++f) {
            if (f <= last)
                trailstep(t);
            else
                wtsync();
            vga::merge(since, memdev::changes());
            long shown = f - 1;
            if (shown < first || (shown - first) % 2 != 0)
                continue;
            if (!render(k, memdev::scanned(), gif.count ? &since : nullptr))
                cannot(out, "a colour outside the palette");
            gifframe(gif, k, out);
            vga::cleardamage(since);
        }
        gifclose(gif, out);
    } else {
        for (long f = 1; f <= last; ++f)
            trailstep(t);
        if (!o.sized)
            writepng(out, memdev::memory(), k.w, k.h, vga::palette.data(), static_cast<int>(vga::palette.size()));
        else if (render(k, memdev::memory(), nullptr))
            writepng(out, k.pixels.data(), k.w, k.h, k.colours.data(), static_cast<int>(k.colours.size()));
        else
            cannot(out, "a colour outside the palette");
    }
    closeout(out);
    return 0;
}

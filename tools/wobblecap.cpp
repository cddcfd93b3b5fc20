// wobblecap: runs the demo's figure on the in-memory device, as fast as it
// computes, and writes a PNG of one frame or an animated GIF of a span of frames.

#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/vga.h"

namespace {

constexpr const char* usage =
    "usage: wobblecap [--size WxH] --frame N FILE.png\n"
    "       wobblecap [--size WxH] --frames A-B FILE.gif\n";

constexpr const char* help =
    "Runs wobbleweave's animation on a virtual screen, without waiting for the\n"
    "display, and writes a picture of it.\n"
    "\n"
    "  --frame N     a PNG of the screen after frame N, in the VGA default palette\n"
    "  --frames A-B  an animated GIF of frames A to B, every second frame (35 a\n"
    "                second), looping forever, in the two colours the figure uses\n"
    "  --size WxH    scale the 320x200 screen to W x H pixels, nearest neighbour\n"
    "                (640x480 shows it at 4:3, as a monitor did); each 1 ... 8192\n"
    "  --help        show this text\n"
    "\n"
    "Frame 1 is the first frame drawn. FILE is replaced only once it is complete.\n";

constexpr long maxside = 8192;

// GIF delays in hundredths of a second, repeated: 20/7 on average, two retraces.
constexpr int delays[] = {3, 3, 3, 3, 3, 3, 2};

struct options {
    long first = 0, last = 0;  // frames; first == last for a PNG
    bool gif = false;
    int width = vga::width, height = vga::height;
    std::string file;
};

[[noreturn]] void bad(const std::string& why)
{
    std::fprintf(stderr, "wobblecap: %s\n%s", why.c_str(), usage);
    std::exit(2);
}

// A whole decimal number in 1 ... max, or -1.
long number(std::string_view s, long max)
{
    if (s.empty() || s.size() > 18)
        return -1;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= max ? v : -1;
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
            std::fputs(help, stdout);
            std::exit(0);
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
            std::string what = std::string(name) + " '" + std::string(value) + "'";
            if (name == "--frame") {
                o.first = o.last = number(value, LONG_MAX);
                if (o.first < 0)
                    bad("bad " + what + ": expected a frame number from 1");
                frame = true;
            } else if (name == "--frames") {
                auto dash = value.find('-');
                o.first = dash == value.npos ? -1 : number(value.substr(0, dash), LONG_MAX);
                o.last = dash == value.npos ? -1 : number(value.substr(dash + 1), LONG_MAX);
                if (o.first < 0 || o.last < o.first)
                    bad("bad " + what + ": expected FIRST-LAST, 1 <= FIRST <= LAST");
                frames = true;
            } else {
                auto x = value.find('x');
                long w = x == value.npos ? -1 : number(value.substr(0, x), maxside);
                long h = x == value.npos ? -1 : number(value.substr(x + 1), maxside);
                if (w < 0 || h < 0)
                    bad("bad " + what + ": expected WIDTHxHEIGHT, each 1 ... 8192");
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
    return o;
}

// The screen scaled to w x h: each output pixel takes the source pixel under
// its centre, so every source pixel becomes a sharp block.
void scale(const std::uint8_t* src, int w, int h, std::vector<std::uint8_t>& out)
{
    out.resize(static_cast<std::size_t>(w) * h);
    std::vector<int> cols(w);
    for (int x = 0; x < w; ++x)
        cols[x] = static_cast<int>((2L * x + 1) * vga::width / (2L * w));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = src + (2L * y + 1) * vga::height / (2L * h) * vga::width;
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            dst[x] = row[cols[x]];
    }
}

// The picture as a PNG: 8-bit indexes into the full default palette, so the
// file's pixel values are the video memory's bytes. Empty on failure.
std::vector<std::uint8_t> encodepng(const std::vector<std::uint8_t>& pixels, int w, int h)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGB_COLORMAP;
    img.colormap_entries = 256;
    std::uint8_t cmap[256 * 3];
    for (int i = 0; i < 256; ++i) {
        cmap[3 * i] = static_cast<std::uint8_t>(vga::palette[i] >> 16);
        cmap[3 * i + 1] = static_cast<std::uint8_t>(vga::palette[i] >> 8);
        cmap[3 * i + 2] = static_cast<std::uint8_t>(vga::palette[i]);
    }
    png_alloc_size_t size = 0;
    std::vector<std::uint8_t> out;
    if (png_image_write_get_memory_size(img, size, 0, pixels.data(), w, cmap)) {
        out.resize(size);
        if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), w, cmap))
            size = 0;
        out.resize(size);
    }
    png_image_free(&img);
    return out;
}

int gifwrite(GifFileType* g, const GifByteType* bytes, int n)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(g->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

// Streams GIF frames into memory: a two-colour global palette (indexes 0 and
// 1 of the default palette, the only ones the figure draws), an endless loop,
// and each frame only the rectangle that changed since the one before.
struct gifout {
    GifFileType* g = nullptr;
    std::vector<std::uint8_t> bytes, shown, row;
    int w = 0, h = 0;
    long count = 0;
    bool ok = true;
};

void gifopen(gifout& o, int w, int h)
{
    int err = 0;
    o.w = w;
    o.h = h;
    o.g = EGifOpen(&o.bytes, gifwrite, &err);
    if (!o.g) {
        o.ok = false;
        return;
    }
    GifColorType colours[2];
    for (int i = 0; i < 2; ++i)
        colours[i] = {static_cast<GifByteType>(vga::palette[i] >> 16),
                      static_cast<GifByteType>(vga::palette[i] >> 8),
                      static_cast<GifByteType>(vga::palette[i])};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    static const GifByteType loop[3] = {1, 0, 0};  // sub-block 1: repeat count 0, forever
    EGifSetGifVersion(o.g, true);
    o.ok = map && EGifPutScreenDesc(o.g, w, h, 8, 0, map) == GIF_OK &&
           EGifPutExtensionLeader(o.g, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(o.g, 11, "NETSCAPE2.0") == GIF_OK &&
           EGifPutExtensionBlock(o.g, 3, loop) == GIF_OK &&
           EGifPutExtensionTrailer(o.g) == GIF_OK;
    GifFreeMapObject(map);
}

void gifframe(gifout& o, const std::vector<std::uint8_t>& pixels)
{
    if (!o.ok)
        return;
    int x0 = 0, y0 = 0, x1 = o.w, y1 = o.h;  // the changed rectangle, [x0, x1) x [y0, y1)
    if (o.count > 0) {
        x0 = o.w, y0 = o.h, x1 = 0, y1 = 0;
        for (int y = 0; y < o.h; ++y)
            for (int x = 0; x < o.w; ++x)
                if (pixels[static_cast<std::size_t>(y) * o.w + x] != o.shown[static_cast<std::size_t>(y) * o.w + x]) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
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
    o.ok = EGifPutExtension(o.g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK &&
           EGifPutImageDesc(o.g, x0, y0, x1 - x0, y1 - y0, false, nullptr) == GIF_OK;
    for (int y = y0; o.ok && y < y1; ++y) {
        auto start = pixels.begin() + static_cast<std::ptrdiff_t>(y) * o.w;
        o.row.assign(start + x0, start + x1);  // giflib masks the line in place
        o.ok = EGifPutLine(o.g, o.row.data(), x1 - x0) == GIF_OK;
    }
    o.shown = pixels;
    ++o.count;
}

// The finished file's bytes; empty on failure.
std::vector<std::uint8_t> gifclose(gifout& o)
{
    int err = 0;
    if (o.g && EGifCloseFile(o.g, &err) != GIF_OK)
        o.ok = false;
    o.g = nullptr;
    return o.ok ? std::move(o.bytes) : std::vector<std::uint8_t>{};
}

// The output file under construction: a temporary file in the target's own
// folder, renamed over the target only when complete, removed otherwise.
struct output {
    std::string target, temp;
    int fd = -1;
};

[[noreturn]] void cannot(output& out, int err)
{
    if (out.fd >= 0)
        close(out.fd);
    if (!out.temp.empty())
        unlink(out.temp.c_str());
    std::fprintf(stderr, "wobblecap: cannot write %s: %s\n", out.target.c_str(), std::strerror(err));
    std::exit(1);
}

void openout(output& out, const std::string& target)
{
    out.target = target;
    auto slash = target.rfind('/');
    std::string dir = slash == target.npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == target.npos ? target : target.substr(slash + 1);
    std::string name = dir + "." + base + ".XXXXXX";
    out.fd = mkstemp(name.data());
    if (out.fd < 0)
        cannot(out, errno);
    out.temp = name;
}

void commit(output& out, const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(out.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            cannot(out, errno);
        done += static_cast<std::size_t>(n);
    }
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(out.fd, 0666 & ~mask) != 0 || fsync(out.fd) != 0)
        cannot(out, errno);
    int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0 || rename(out.temp.c_str(), out.target.c_str()) != 0)
        cannot(out, errno);
}

}  // namespace

int main(int argc, char** argv)
{
    options o = parse(argc, argv);
    output out;
    openout(out, o.file);

    memdev::reset();
    setmode(0x13);
    trail t;
    trailinit(t);
    std::vector<std::uint8_t> pixels, bytes;
    gifout gif;
    if (o.gif)
        gifopen(gif, o.width, o.height);
    for (long f = 1; f <= o.last; ++f) {
        trailstep(t);
        if (o.gif && f >= o.first && (f - o.first) % 2 == 0) {
            scale(memdev::memory(), o.width, o.height, pixels);
            gifframe(gif, pixels);
        }
    }
    if (o.gif) {
        bytes = gifclose(gif);
    } else {
        scale(memdev::memory(), o.width, o.height, pixels);
        bytes = encodepng(pixels, o.width, o.height);
    }
    if (bytes.empty())
        cannot(out, ENOMEM);
    commit(out, bytes);
    return 0;
}

// wobblecap: runs the demo's figure on the in-memory device, as fast as it
// computes, and writes a PNG of one frame or an animated GIF of a span of frames.

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <signal.h>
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
#include "platform/memdev/memdev.h"
#include "platform/scale.h"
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
    "Frame 1 is the first frame drawn. From frame 8 on the screen repeats every\n"
    "631 frames, so a late frame takes no longer than an early one.\n"
    "\n"
    "FILE must end in .png for --frame and .gif for --frames, or have no\n"
    "extension. A file is replaced only once complete and keeps its owner and\n"
    "mode; a symbolic link is followed and kept. A device or a pipe is written\n"
    "directly; '-' is standard output.\n";

constexpr long maxside = 8192;
constexpr long maxspan = 100'000;  // frames in a GIF's range

// GIF delays in hundredths of a second, repeated: 20/7 on average, two retraces.
constexpr int delays[] = {3, 3, 3, 3, 3, 3, 2};

// From frame `settled` on, the screen after frame f is the one after f + cycle:
// the trail's index takes `cycle` values, and by then the erase has caught up
// with the first segment drawn.
constexpr long cycle = 631, settled = 8;

// Frame f as the frame within the first cycle that leaves the same screen.
long equivalent(long f) { return f < settled ? f : settled + (f - settled) % cycle; }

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
    std::vector<std::uint8_t> memory;  // the video memory it shows; empty before the first
    std::vector<std::uint32_t> row;    // one row of the enlargement
};

// A rectangle of pixels, [x0, x1] x [y0, y1]; empty when x0 > x1.
struct box {
    int x0, y0, x1, y1;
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
}

// The bytes of `memory` that differ from `was` (all of them if `was` is empty).
box changed(const std::uint8_t* memory, const std::vector<std::uint8_t>& was)
{
    if (was.empty())
        return {0, 0, vga::width - 1, vga::height - 1};
    box b{vga::width, vga::height, -1, -1};
    for (int y = 0; y < vga::height; ++y) {
        const std::uint8_t *now = memory + y * vga::width, *then = was.data() + y * vga::width;
        if (std::equal(now, now + vga::width, then))
            continue;
        int x0 = 0, x1 = vga::width - 1;
        while (now[x0] == then[x0])
            ++x0;
        while (now[x1] == then[x1])
            --x1;
        b = {std::min(b.x0, x0), std::min(b.y0, y), std::max(b.x1, x1), y};
    }
    return b;
}

// Draws into k.pixels what the video memory changed since the last call (all
// of it the first time), a row at a time (pitch 0 puts every row at k.row);
// `drawn` is the part of the picture drawn. False if a colour is outside k.colours.
bool render(look& k, const std::uint8_t* memory, box& drawn)
{
    box src = changed(memory, k.memory);
    k.memory.assign(memory, memory + vga::size);
    drawn = {0, 0, -1, -1};
    if (src.x0 > src.x1)
        return true;
    int i0 = k.ax.first[src.x0], i1 = k.ax.last[src.x1], j0 = k.ay.first[src.y0], j1 = k.ay.last[src.y1];
    if (i0 > i1 || j0 > j1)
        return true;
    std::uint32_t last = background;
    int index = indexof(k.colours, background);
    for (int j = j0; j <= j1; ++j) {
        sharpdraw(memory, vga::palette.data(), k.ax, k.ay, i0, i1, j, j, k.row.data(), 0);
        std::uint8_t* dst = k.pixels.data() + static_cast<std::size_t>(k.place.y + j) * k.w + k.place.x;
        for (int i = i0; i <= i1; ++i) {
            if (k.row[i] != last) {
                last = k.row[i];
                index = indexof(k.colours, last);
                if (index < 0)
                    return false;
            }
            dst[i] = static_cast<std::uint8_t>(index);
        }
    }
    drawn = {k.place.x + i0, k.place.y + j0, k.place.x + i1, k.place.y + j1};
    return true;
}

// --- the output ---

// The output file: a temporary file in the target's folder, renamed over it
// when complete (a new or a regular file), or else the target itself: a
// device, a pipe, standard output, or a file only writing in place can keep.
struct output {
    std::string name;    // as given, for messages
    std::string target;  // symbolic links followed
    std::string temp;
    int fd = -1;
    bool truncate = false;  // in place over a file: emptied at the first write
    std::vector<std::uint8_t> buffer;
};

// The temporary file while it exists, for a signal to remove; changed only
// with the signals below blocked.
const char* volatile pending = nullptr;
constexpr int stops[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void stopped(int sig)
{
    if (const char* p = pending)
        unlink(p);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered, and fatal, when the handler returns
}

sigset_t blockstops()
{
    sigset_t set, old;
    sigemptyset(&set);
    for (int s : stops)
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
    return old;
}

void unblock(const sigset_t& old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

// An interrupt removes the temporary file and then ends the program as it
// would have (signals ignored at start stay ignored). A file size limit fails
// the write instead of killing the program.
void trapstops()
{
    for (int s : stops) {
        struct sigaction sa{};
        if (sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
            continue;
        sa = {};
        sa.sa_handler = stopped;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

[[noreturn]] void cannot(output& out, const char* why)
{
    sigset_t old = blockstops();
    if (!out.temp.empty())
        unlink(out.temp.c_str());
    pending = nullptr;
    unblock(old);
    std::fprintf(stderr, "wobblecap: cannot write %s: %s\n", out.name.c_str(), why);
    std::exit(1);
}

[[noreturn]] void cannot(output& out, int err) { cannot(out, std::strerror(err)); }

// `path` with the symbolic links of its last part followed to what they name,
// which need not exist; false (errno set) on a loop or an unreadable link.
bool follow(std::string& path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::vector<char> link(PATH_MAX + 1);
        ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        if (n == static_cast<ssize_t>(link.size())) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string to(link.data(), static_cast<std::size_t>(n));
        auto slash = path.rfind('/');
        path = to[0] == '/' || slash == path.npos ? to : path.substr(0, slash + 1) + to;
    }
    errno = ELOOP;
    return false;
}

// Opens the output before any frame is computed, so that a wrong target fails
// at once. An existing file's owner and mode go to the temporary file; where
// that or the temporary file itself is refused, the file is written in place.
void openout(output& out, const std::string& file)
{
    trapstops();
    if (file == "-") {
        out.name = "standard output";
        out.fd = STDOUT_FILENO;
        return;
    }
    out.name = out.target = file;
    if (!follow(out.target))
        cannot(out, errno);
    struct stat st;
    bool exists = stat(out.target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        cannot(out, "is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
        out.fd = open(out.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out.fd < 0)
            cannot(out, errno);
        return;
    }
    auto slash = out.target.rfind('/');
    std::string dir = slash == out.target.npos ? "" : out.target.substr(0, slash + 1);
    std::string name = dir + "." + out.target.substr(slash + 1) + ".XXXXXX";
    sigset_t old = blockstops();
    int fd = mkstemp(name.data());
    int err = errno;
    if (fd >= 0) {
        out.temp = name;
        pending = out.temp.c_str();
    }
    unblock(old);
    mode_t mask = umask(0);
    umask(mask);
    struct stat mine;
    bool kept = fd >= 0 && fstat(fd, &mine) == 0 &&
                (!exists || (mine.st_uid == st.st_uid && mine.st_gid == st.st_gid) ||
                 fchown(fd, st.st_uid, st.st_gid) == 0) &&
                fchmod(fd, exists ? st.st_mode & 07777 : 0666 & ~mask) == 0;
    if (kept) {
        out.fd = fd;
        return;
    }
    if (fd >= 0) {
        err = errno;
        close(fd);
        old = blockstops();
        unlink(out.temp.c_str());
        out.temp.clear();
        pending = nullptr;
        unblock(old);
    }
    if (!exists || (fd < 0 && err != EACCES))
        cannot(out, err);
    out.fd = open(out.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out.fd < 0)
        cannot(out, errno);
    out.truncate = true;
}

void flush(output& out)
{
    if (out.truncate && ftruncate(out.fd, 0) != 0)
        cannot(out, errno);
    out.truncate = false;
    for (std::size_t done = 0; done < out.buffer.size();) {
        ssize_t n = write(out.fd, out.buffer.data() + done, out.buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            cannot(out, errno);
        done += static_cast<std::size_t>(n);
    }
    out.buffer.clear();
}

// Appends to the output, written in blocks as it grows.
void put(output& out, const std::uint8_t* bytes, std::size_t n)
{
    out.buffer.insert(out.buffer.end(), bytes, bytes + n);
    if (out.buffer.size() >= 1 << 16)
        flush(out);
}

// Writes what is left and closes: the temporary file reaches the disk and
// takes the target's name.
void finish(output& out)
{
    flush(out);
    int fd = out.fd;
    out.fd = -1;
    if (!out.temp.empty() && fsync(fd) != 0)
        cannot(out, errno);
    if (close(fd) != 0)
        cannot(out, errno);
    if (out.temp.empty())
        return;
    sigset_t old = blockstops();
    int done = rename(out.temp.c_str(), out.target.c_str());
    if (done == 0) {
        out.temp.clear();
        pending = nullptr;
    }
    unblock(old);
    if (done != 0)
        cannot(out, errno);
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
    put(out, bytes.data(), bytes.size());
}

int gifwrite(GifFileType* g, const GifByteType* bytes, int n)
{
    put(*static_cast<output*>(g->UserData), bytes, static_cast<std::size_t>(n));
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

// Adds the picture as the next frame; `drawn` holds every pixel that may
// have changed since the frame before.
void gifframe(gifout& o, const look& k, const box& drawn, output& out)
{
    const std::vector<std::uint8_t>& pixels = k.pixels;
    int x0 = 0, y0 = 0, x1 = k.w, y1 = k.h;  // the changed rectangle, [x0, x1) x [y0, y1)
    if (o.count == 0) {
        o.shown = pixels;
    } else {
        x0 = k.w, y0 = k.h, x1 = 0, y1 = 0;
        for (int y = drawn.y0; y <= drawn.y1; ++y)
            for (int x = drawn.x0; x <= drawn.x1; ++x) {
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
    gifout gif;
    box drawn;
    if (o.gif)
        gifopen(gif, k, out);
    for (long f = 1; f <= last; ++f) {
        trailstep(t);
        if (o.gif && f >= first && (f - first) % 2 == 0) {
            if (!render(k, memdev::memory(), drawn))
                cannot(out, "a colour outside the palette");
            gifframe(gif, k, drawn, out);
        }
    }
    if (o.gif) {
        gifclose(gif, out);
    } else if (!o.sized) {
        writepng(out, memdev::memory(), k.w, k.h, vga::palette.data(), static_cast<int>(vga::palette.size()));
    } else {
        if (!render(k, memdev::memory(), drawn))
            cannot(out, "a colour outside the palette");
        writepng(out, k.pixels.data(), k.w, k.h, k.colours.data(), static_cast<int>(k.colours.size()));
    }
    finish(out);
    return 0;
}

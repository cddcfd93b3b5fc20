// The window device: mode 13h as a full-screen desktop window through SDL2.
// Each retrace draws only what changed (the scanout's damage) with the shared
// scaler, and sends the display the rectangles around it: on X11 through the
// X part's image shared with the server (x11.h); elsewhere through SDL's
// window surface, or, where a window has none (Wayland), through a texture of
// SDL's renderer whose changed rectangles are updated.

#include "platform/native/window/window.h"

#include <SDL.h>
#if WOBBLE_WAYLAND
#include <SDL_syswm.h>
#include <wayland-client-core.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device.h"
#include "platform/native/window/paint.h"
#include "platform/native/window/x11.h"
#include "platform/pckeys.h"
#include "platform/vga.h"

namespace {

SDL_Window* win;
int display = -1;  // SDL's connection to the display, to wait on, or -1
bool onx;          // the X part draws the window; else SDL's surface or renderer
bool resized;      // a new size: new layout, everything drawn and sent
bool redraw;       // everything drawn and sent (first show, exposure)
fit pic;           // the picture's place in SDL's surface or renderer output

// One line on standard error saying why there is no window, with SDL's own
// words when it has any; false, for the caller to fall back to the terminal.
bool nowindow(const char* why)
{
    const char* sdl = SDL_GetError();
    std::fprintf(stderr, *sdl ? "wobbleweave: no window: %s (%s)\n" : "wobbleweave: no window: %s\n", why, sdl);
    return false;
}

// --- SDL's window surface, where the display shares no memory with us ---

SDL_Surface* out;

// The window's surface `out` in a format we can write, laid out. False, with
// one line saying why, when we cannot write it.
bool surface()
{
    const SDL_PixelFormat* f = out->format;
    int bytes = f->BytesPerPixel;
    if ((bytes != 2 && bytes != 4) || !f->Rmask || SDL_MUSTLOCK(out)) {
        std::fprintf(stderr, "wobbleweave: cannot draw the window's pixels (%s)\n",
                     SDL_GetPixelFormatName(f->format));
        out = nullptr;
        return false;
    }
    paintformat(bytes, f->Rmask, f->Gmask, f->Bmask);
    pic = paintlayout(out->w, out->h);
    painttarget(static_cast<std::uint8_t*>(out->pixels) + pic.y * out->pitch + pic.x * bytes, out->pitch);
    return true;
}

void surfacesend(const std::vector<rect>& rects, bool all)
{
    if (all) {
        SDL_UpdateWindowSurface(win);
        return;
    }
    SDL_Rect sent[64];
    int count = 0;
    for (const rect& r : rects) {
        if (count == static_cast<int>(std::size(sent))) {
            SDL_UpdateWindowSurfaceRects(win, sent, count);
            count = 0;
        }
        sent[count++] = {pic.x + r.x0, pic.y + r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
    }
    if (count)
        SDL_UpdateWindowSurfaceRects(win, sent, count);
}

// --- SDL's renderer, where the window has no surface (SDL 2.26 on Wayland
// gives one only through a renderer of its own, redrawn whole at each update) ---

SDL_Renderer* renderer;
SDL_Texture* texture;  // the picture, its rectangles updated as they change
// The renderer's output in pixels, not points: at an output scale of 2 the
// window is half as many points across as pixels.
int roomw, roomh;
// What the texture holds, drawn into by the painter: a rectangle sent holds
// pixels not drawn again, and a locked texture's old pixels are not kept.
std::vector<std::uint32_t> drawn;

// A renderer for the window, and its picture laid out in a texture of its own
// size. False, with one line saying why, when there is none.
bool rendered()
{
    if (!renderer)
        renderer = SDL_CreateRenderer(win, -1, 0);
    if (!renderer)
        return nowindow("SDL can draw into it neither directly nor through a renderer");
    if (SDL_GetRendererOutputSize(renderer, &roomw, &roomh) != 0)
        return nowindow("SDL does not say its size in pixels");
    paintformat(4, 0xff0000, 0xff00, 0xff);
    pic = paintlayout(roomw, roomh);
    if (texture)
        SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, pic.w, pic.h);
    if (!texture) {
        std::fprintf(stderr, "wobbleweave: SDL's renderer has no picture of %d x %d pixels (%s)\n", pic.w, pic.h,
                     SDL_GetError());
        return false;
    }
    drawn.assign(static_cast<std::size_t>(pic.w) * pic.h, 0);
    painttarget(reinterpret_cast<std::uint8_t*>(drawn.data()), pic.w * 4L);
    return true;
}

// The rectangles updated in the texture, and the texture shown with black
// around it. Nothing is shown again when nothing changed.
void rendersend(const std::vector<rect>& rects)
{
    if (rects.empty())
        return;
    for (const rect& r : rects) {
        SDL_Rect changed{r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
        SDL_UpdateTexture(texture, &changed, drawn.data() + static_cast<long>(r.y0) * pic.w + r.x0, pic.w * 4);
    }
    SDL_Rect to{pic.x, pic.y, pic.w, pic.h};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &to);
    SDL_RenderPresent(renderer);
}

struct wl_display* compositor;  // SDL's connection to a Wayland compositor, or null

// SDL's connection to a Wayland compositor, noted, and its descriptor to wait
// on; -1 on another driver (or built without Wayland's client library).
int waylandfd()
{
#if WOBBLE_WAYLAND
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    compositor = SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_WAYLAND ? info.info.wl.display
                                                                                       : nullptr;
    if (compositor)
        return wl_display_get_fd(compositor);
#endif
    return -1;
}

// When the compositor has gone (SDL takes that as the window closed), ends the
// program as losing an X server does: one line, status 1.
void waylandlost()
{
#if WOBBLE_WAYLAND
    if (compositor && wl_display_get_error(compositor)) {
        std::fprintf(stderr, "wobbleweave: lost the connection to the display\n");
        std::exit(1);
    }
#endif
}

// The window's size now: the layout, and the pixels to draw into. False when
// there is nothing to draw into.
bool layout()
{
    resized = false;
    redraw = true;
    if (onx) {
        int w, h;
        SDL_GetWindowSize(win, &w, &h);
        return xlayout(w, h);
    }
    if (!renderer && (out = SDL_GetWindowSurface(win)))
        return surface();
    return rendered();
}

// SDL names a key by the character it types, or by its USB usage ORed with
// SDLK_SCANCODE_MASK; five control characters stand for keys of their own.
int usage(SDL_Keycode sym)
{
    switch (sym) {
    case SDLK_RETURN: return SDL_SCANCODE_RETURN;
    case SDLK_ESCAPE: return SDL_SCANCODE_ESCAPE;
    case SDLK_BACKSPACE: return SDL_SCANCODE_BACKSPACE;
    case SDLK_TAB: return SDL_SCANCODE_TAB;
    case SDLK_DELETE: return SDL_SCANCODE_DELETE;
    }
    return sym & SDLK_SCANCODE_MASK ? sym & ~SDLK_SCANCODE_MASK : 0;
}

// A key pressed, with the text it typed (the next event, when it is one).
void press(const SDL_Keysym& k, const char* text)
{
    char typed[2] = {};
    std::string_view key = usagekey(usage(k.sym), k.mod & KMOD_NUM);
    if (key.empty()) {
        if (text && *text) {
            key = text;
        } else if (k.sym > 0 && k.sym < 0x7f && !(k.sym & SDLK_SCANCODE_MASK)) {
            typed[0] = static_cast<char>(k.sym);
            if (k.sym >= 'a' && k.sym <= 'z' && !(k.mod & KMOD_SHIFT) != !(k.mod & KMOD_CAPS))
                typed[0] = static_cast<char>(k.sym - 'a' + 'A');
            key = typed;
        } else {
            return;  // a key no PC has
        }
    }
    keypress p{key, usagecode(k.scancode)};
    p.shift = k.mod & KMOD_SHIFT;
    p.ctrl = k.mod & KMOD_CTRL;
    p.alt = k.mod & KMOD_ALT;
    p.meta = k.mod & KMOD_GUI;
    std::uint8_t codes[2];
    for (int i = 0, n = pccodes(p, codes); i < n; ++i)
        vga::keypush(codes[i]);
}

}  // namespace

bool winopen()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A desktop session names its display. Elsewhere (a console, a container)
    // SDL would settle for an invisible offscreen one: use the terminal.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    bool x = std::getenv("DISPLAY"), wayland = std::getenv("WAYLAND_DISPLAY");
    if (!driver) {
        if (!x && !wayland)
            return false;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, x && wayland ? "x11,wayland" : x ? "x11" : "wayland");
    }
    SDL_ClearError();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return nowindow("SDL reaches no display");
    // On X, our own connection too: the window gets the display's default
    // visual, the one our pixels are made for (xopen says why when it cannot).
    onx = false;
    const char* used = SDL_GetCurrentVideoDriver();
    if (used && std::strcmp(used, "x11") == 0) {
        if (!xopen()) {
            winclose();
            return false;
        }
        if (unsigned long visual = xvisual()) {
            char id[32];
            std::snprintf(id, sizeof id, "%lu", visual);
            SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
        }
    }
    // No GL texture redrawn whole for every update behind the window surface;
    // where a driver has no surface without one (Wayland's), the renderer is
    // ours (rendered).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Placed over the whole display too, for an X server without a window
    // manager to carry out the full-screen request.
    SDL_Rect d{0, 0, 640, 480};
    SDL_GetDisplayBounds(0, &d);
    win = SDL_CreateWindow("wobbleweave", d.x, d.y, d.w, d.h,
                           SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win) {
        nowindow("SDL cannot make one");
        winclose();
        return false;
    }
    display = sdlfd(win);
    if (display < 0)
        display = waylandfd();
    switch (xadopt(win)) {
    case xdrawn: onx = true; break;
    case xunshared: xclose(); break;  // a remote display, or not X: SDL's way
    case xfailed: winclose(); return false;
    }
    if (!layout()) {
        if (onx)
            nowindow("no memory to share with the X server for the picture");
        winclose();
        return false;
    }
    SDL_ShowCursor(SDL_DISABLE);
    winshow(vga::memory(), damage{});
    return true;
}

void winclose()
{
    if (!xclose()) {
        win = nullptr;  // the X server is not answering: leave it be
        return;
    }
    out = nullptr;
    onx = false;
    if (texture)
        SDL_DestroyTexture(texture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    texture = nullptr, renderer = nullptr;
    compositor = nullptr;
    drawn = {};
    if (win)
        SDL_DestroyWindow(win);
    xdetach();
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    win = nullptr;
}

void winshow(const std::uint8_t* memory, const damage& changed)
{
    paintpending(changed);
    if (!win || xclosed())
        return;
    if (onx && !xready(false))
        return;  // the server still reads the image: draw into it next time
    if (renderer) {
        // A new output scale may come without a new size in points.
        int w, h;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        resized |= w != roomw || h != roomh;
    }
    if (resized && !layout())
        return;
    if (renderer && !texture)
        return;  // laid out on a size it has no texture for
    bool all = redraw;
    redraw = false;
    if (all && out)
        SDL_FillRect(out, nullptr, paintpixel(0));
    const std::vector<rect>& rects = paint(memory, all);
    if (onx)
        xsend(rects, all);
    else if (renderer)
        rendersend(rects);
    else
        surfacesend(rects, all);
}

int winfd() { return win ? display : -1; }

void wincollect(bool heard)
{
    if (!win)
        return;
    // SDL looks at its connection for a while on every call: only when the
    // server has sent something (or a second went by, for SDL's own timers).
    static std::int64_t pumped;
    if (!heard && xquiet() && devnow() - pumped < 1'000'000'000)
        return;
    pumped = devnow();
    SDL_PumpEvents();
    SDL_Event e[16];
    int n;
    while ((n = SDL_PeepEvents(e, 16, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0)
        for (int i = 0; i < n; ++i) {
            switch (e[i].type) {
            case SDL_KEYDOWN: {
                const char* text = i + 1 < n && e[i + 1].type == SDL_TEXTINPUT ? e[i + 1].text.text : nullptr;
                press(e[i].key.keysym, text);
                i += text != nullptr;
                break;
            }
            case SDL_QUIT:
                waylandlost();
                vga::keypush(27);  // closing the window is taken as Esc
                break;
            case SDL_WINDOWEVENT:
                if (e[i].window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    resized = true;
                else if (e[i].window.event == SDL_WINDOWEVENT_EXPOSED)
                    redraw = true;
                break;
            }
        }
}

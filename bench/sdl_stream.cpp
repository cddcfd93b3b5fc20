// sdl_stream [SECONDS]: the plain way to show a 320 x 200 indexed screen with
// SDL2, for comparison with the window device: a 960 x 720 window, and at each
// of 70 ticks a second the whole screen converted through a palette, streamed
// into a texture and presented (no vsync). The renderer and the window surface
// are SDL's defaults unless SDL_RENDER_DRIVER or SDL_FRAMEBUFFER_ACCELERATION
// say otherwise. Prints the frames presented and the rate on exit.

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::int64_t now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sdl_stream: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* win = SDL_CreateWindow("sdl_stream", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       960, 720, 0);
    SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, 0) : nullptr;
    SDL_Texture* tex = ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_XRGB8888,
                                               SDL_TEXTUREACCESS_STREAMING, 320, 200)
                           : nullptr;
    if (!tex) {
        std::fprintf(stderr, "sdl_stream: %s\n", SDL_GetError());
        return 1;
    }
    SDL_RendererInfo info;
    SDL_GetRendererInfo(ren, &info);

    static std::uint8_t screen[320 * 200];
    static std::uint32_t pixels[320 * 200];
    std::uint32_t palette[256];
    for (int c = 0; c < 256; ++c)
        palette[c] = static_cast<std::uint32_t>(c * 0x010101);
    palette[1] = 0x0000aa;

    const std::int64_t period = 14'268'123;  // ns, about 70.086 Hz
    std::int64_t start = now(), next = start;
    long frames = 0;
    bool quit = false;
    while (!quit && now() - start < static_cast<std::int64_t>(seconds * 1e9)) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            quit |= e.type == SDL_QUIT || e.type == SDL_KEYDOWN;
        // A moving diagonal, so that every frame differs.
        for (int y = 0; y < 200; ++y)
            screen[y * 320 + (y + frames) % 320] = static_cast<std::uint8_t>(frames & 1);
        for (int i = 0; i < 320 * 200; ++i)
            pixels[i] = palette[screen[i]];
        SDL_UpdateTexture(tex, nullptr, pixels, 320 * 4);
        SDL_RenderClear(ren);
        SDL_RenderCopy(ren, tex, nullptr, nullptr);
        SDL_RenderPresent(ren);
        ++frames;
        next += period;
        std::int64_t t = now();
        if (next > t) {
            timespec ts{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        } else {
            next = t;
        }
    }
    double took = static_cast<double>(now() - start) / 1e9;
    std::printf("renderer %s frames %ld seconds %.3f rate %.3f\n", info.name, frames, took, frames / took);
    SDL_Quit();
    return 0;
}

// SDL's window as a window of the X server's: the X part draws into it.

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/native/window/x11.h"

namespace {

// SDL's connection and window on X, or false on another video driver.
bool onx(SDL_Window* win, SDL_SysWMinfo& info)
{
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

attached xadopt(SDL_Window* win)
{
    SDL_SysWMinfo info;
    if (!onx(win, info))
        return xunshared;
    return xattach(info.info.x11.window, info.info.x11.display, false);
}

int sdlfd(SDL_Window* win)
{
    SDL_SysWMinfo info;
    return onx(win, info) ? ConnectionNumber(info.info.x11.display) : -1;
}

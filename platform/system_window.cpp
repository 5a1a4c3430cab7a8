// The window's real size from the X server: a full-screen switch or a
// resize that the server (or its window manager) did not carry out still
// shows in SDL's record, never here. Xlib stays inside this file: its
// names would clash with the game's.
#include "platform/system_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

int read_system_window_size(SDL_Window *window, int *width, int *height)
{
#if defined(RUTLINE_X11) && defined(SDL_VIDEO_DRIVER_X11)
    if (!window)
        return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return 0;
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    if (!XGetGeometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w, &h, &border, &depth))
        return 0;
    if (w == 0 || h == 0 || w > 65536 || h > 65536)
        return 0;
    *width = (int)w;
    *height = (int)h;
    return 1;
#else
    (void)window;
    (void)width;
    (void)height;
    return 0;
#endif
}

// The window's real size from the X server, asked or as its configure
// notices tell it: a full-screen switch or a resize that the server (or its
// window manager) did not carry out still shows in SDL's record, never
// here. Xlib stays inside this file: its names would clash with the game's.
#include "platform/system_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#if defined(RUTLINE_X11) && defined(SDL_VIDEO_DRIVER_X11)
static int find_x_window(SDL_Window *window, SDL_SysWMinfo *info)
{
    if (!window)
        return 0;
    SDL_VERSION(&info->version);
    return SDL_GetWindowWMInfo(window, info) && info->subsystem == SDL_SYSWM_X11 && info->info.x11.display;
}

static int take_size(long w, long h, int *width, int *height)
{
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536)
        return 0;
    *width = (int)w;
    *height = (int)h;
    return 1;
}
#endif

int read_system_window_size(SDL_Window *window, int *width, int *height)
{
#if defined(RUTLINE_X11) && defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    if (!find_x_window(window, &info))
        return 0;
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    if (!XGetGeometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w, &h, &border, &depth))
        return 0;
    return take_size(w, h, width, height);
#else
    (void)window;
    (void)width;
    (void)height;
    return 0;
#endif
}

int read_configure_message_size(const SDL_SysWMmsg *message, SDL_Window *window, int *width, int *height)
{
#if defined(RUTLINE_X11) && defined(SDL_VIDEO_DRIVER_X11)
    if (!message || message->subsystem != SDL_SYSWM_X11 || message->msg.x11.event.type != ConfigureNotify)
        return 0;
    SDL_SysWMinfo info;
    const XConfigureEvent &configure = message->msg.x11.event.xconfigure;
    if (!find_x_window(window, &info) || configure.window != info.info.x11.window)
        return 0;
    return take_size(configure.width, configure.height, width, height);
#else
    (void)message;
    (void)window;
    (void)width;
    (void)height;
    return 0;
#endif
}

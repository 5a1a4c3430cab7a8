// The window tests' requests to the X server (kept apart from the tests: the
// X headers' macros clash with the test framework's names).
#include "platform/x11_close.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

bool send_close_message(SDL_Window *window)
{
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo checks info.version against the library's version, so it must be filled
    // in first or the call fails.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display *display = info.info.x11.display;
    // A WM_PROTOCOLS client message whose first data word is the WM_DELETE_WINDOW atom, the same
    // one a window manager sends when the close button is pressed.
    XEvent message = {};
    message.xclient.type = ClientMessage;
    message.xclient.window = info.info.x11.window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the server read the data as longs, so l[0] and l[1] keep their values.
    message.xclient.format = 32;
    message.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    message.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(display, info.info.x11.window, False, NoEventMask, &message))
        return false;
    // Without the flush the message can sit in Xlib's output buffer and never reach SDL.
    XFlush(display);
    return true;
}

bool read_x_window_size(SDL_Window *window, int *width, int *height)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes))
        return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

bool resize_x_window(SDL_Window *window, int width, int height)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    XResizeWindow(info.info.x11.display, info.info.x11.window, (unsigned)width, (unsigned)height);
    // XSync waits until the server has handled the resize, so a following read sees the new size.
    XSync(info.info.x11.display, False);
    return true;
}

bool read_next_x_request(SDL_Window *window, unsigned long *serial)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *serial = XNextRequest(info.info.x11.display);
    return true;
}

// What the window system itself says of the game's window, asked past
// SDL's own record of it (which takes a size it asked for as granted).
#pragma once

struct SDL_Window;
struct SDL_SysWMmsg;

// The window's size in pixels as the window system has it now: 1, or 0
// (sizes untouched) when it cannot be asked (no such window system).
int read_system_window_size(SDL_Window *window, int *width, int *height);
// The size a message of the window system gives the window when it is the
// notice of the window's new size or place (sent whenever either changes):
// 1, or 0 (sizes untouched) for any other message or window.
int read_configure_message_size(const SDL_SysWMmsg *message, SDL_Window *window, int *width, int *height);

// What the window tests ask of the X server beside SDL: the message that a
// window's close button sends, and the size the server gives the window.
#pragma once

struct SDL_Window;

// False when the window is not an X window or the message could not be sent.
bool send_close_message(SDL_Window *window);
// The window's size as the X server has it; false when it is not an X window.
bool read_x_window_size(SDL_Window *window, int *width, int *height);

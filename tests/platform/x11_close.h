// What the window tests ask of the X server beside SDL: the message that a
// window's close button sends, the size the server gives the window, a
// resize made behind SDL's back and the count of requests sent so far.
#pragma once

struct SDL_Window;

// False when the window is not an X window or the message could not be sent.
bool send_close_message(SDL_Window *window);
// The window's size as the X server has it; false when it is not an X window.
bool read_x_window_size(SDL_Window *window, int *width, int *height);
// Resizes the X window directly, as a window manager would, and waits for
// the server to carry it out; false when it is not an X window.
bool resize_x_window(SDL_Window *window, int width, int height);
// The serial number the connection's next request will have (it grows with
// every request sent, asking nothing of the server); false when it is not
// an X window.
bool read_next_x_request(SDL_Window *window, unsigned long *serial);

// A private X server for tests that drive a window as a person does: the
// pointer moved and its button and keys pressed through XTest (so the
// events come from the server, not from SDL), the window moved, and its
// pixels read back. Every wait has a bound. Xlib stays inside the helper's
// source: its names would clash with the game's.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// An Xvfb of its own, on the first free display number; DISPLAY names it
// while it runs (children started then inherit it).
struct PrivateDisplay {
    pid_t pid = -1;
    std::string name;
    std::string previous;
    bool had_previous = false;

    // True when the server answers within the bound.
    bool start(int width, int height);
    void stop();
    ~PrivateDisplay() { stop(); }
};

// An RGB picture of a window, rows top first.
struct WindowPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    const unsigned char *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
    int grey(int x, int y) const
    {
        const unsigned char *p = at(x, y);
        return (p[0] + p[1] + p[2]) / 3;
    }
};

// The keys a test presses.
enum XSessionKey { X_KEY_ESCAPE, X_KEY_RETURN, X_KEY_X, X_KEY_UP, X_KEY_DOWN, X_KEY_LEFT, X_KEY_TAB };

// A connection of the test's own to the display (DISPLAY): XTest input and
// reads. Windows are the server's ids.
struct XSession {
    void *display = nullptr;

    bool open();
    void close();
    ~XSession() { close(); }

    // The first viewable top-level window with the title, or 0.
    unsigned long find_window(const char *title);
    // The window's top-left corner on the screen, and its size.
    void origin(unsigned long window, int *x, int *y);
    void size(unsigned long window, int *width, int *height);
    void move_window(unsigned long window, int x, int y);
    // The pointer to a point of the window (window pixels).
    void point_at(unsigned long window, int x, int y);
    void button(int pressed);
    // Moves there and clicks at once, as a hand that does not pause.
    void click_at(unsigned long window, int x, int y);
    void key(XSessionKey key);
    // A letter 'a' .. 'z' pressed and released while Left Ctrl is held.
    void control_key(char letter);
    // The whole window, or the part from (x, y) that size.
    bool picture(unsigned long window, WindowPicture *out, int x = 0, int y = 0, int width = 0, int height = 0);
};

// Polls until the condition holds, at most the seconds; whether it did.
bool wait_until(double seconds, const std::function<bool()> &condition);

// The private X server and the XTest session of the tests.
#include "support/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs Xvfb as a child with -displayfd pointing at a pipe and reads the display number the server
// writes there. On success DISPLAY becomes ":N", and its earlier value is kept for stop(). When no
// newline arrives, the child is stopped and the result is false.
bool PrivateDisplay::start(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // pipe() without flags leaves the write end open across exec, so Xvfb can write to this
    // descriptor number.
    std::string fd = std::to_string(fds[1]);
    // For example, 1024 and 768 give "1024x768x24", a screen 24 bits deep.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Buffered output is flushed first so the child does not write it a second time.
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
        // A test that dies (a sanitizer's abort, a timeout) takes it along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               (char *)nullptr);
        // This is reached only if exec fails; the parent then reads end-of-file from the pipe and
        // gives up.
        _exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number and a newline when it is ready.
    char number[16] = {};
    size_t got = 0;
    struct pollfd ready = {fds[0], POLLIN, 0};
    // The loop ends on a newline, on a full buffer (one byte is kept for the terminating zero), on
    // end-of-file or an error, or after a poll waits 10 s with no data.
    while (pid > 0 && got < sizeof number - 1 && poll(&ready, 1, 10000) == 1) {
        ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
        if (n <= 0)
            break;
        got += (size_t)n;
        if (memchr(number, '\n', got))
            break;
    }
    ::close(fds[0]);
    if (!memchr(number, '\n', got)) {
        stop();
        return false;
    }
    // For example, "1\n" gives the name ":1".
    name = ":" + std::string(number, strcspn(number, "\n"));
    const char *display = getenv("DISPLAY");
    had_previous = display != nullptr;
    previous = display ? display : "";
    setenv("DISPLAY", name.c_str(), 1);
    return true;
}

// The server gets SIGTERM, then up to 500 checks 10 ms apart (about 5 s) before SIGKILL. DISPLAY
// is restored only if start() set it. A second call does nothing, since pid is then -1 and name is
// empty.
void PrivateDisplay::stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int ended = 0;
        for (int i = 0; i < 500 && !ended; i++) {
            ended = waitpid(pid, nullptr, WNOHANG) == pid;
            if (!ended)
                usleep(10000);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    if (!name.empty()) {
        if (had_previous)
            setenv("DISPLAY", previous.c_str(), 1);
        else
            unsetenv("DISPLAY");
        name.clear();
    }
}

static Display *x_display(void *display)
{
    return (Display *)display;
}

// Another client's window may go between two requests about it (a program
// opening makes and drops short-lived windows): such a request fails, as
// its result says, instead of ending the test. Other errors go to the
// handler that was there before.
static XErrorHandler earlier_error_handler;

// Returning 0 from an Xlib error handler lets the program go on, so the failed request only shows
// in its own result.
static int on_x_error(Display *d, XErrorEvent *error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
        return 0;
    return earlier_error_handler ? earlier_error_handler(d, error) : 0;
}

bool XSession::open()
{
    // The guard keeps a second open() from recording on_x_error as the earlier handler, which
    // would make it call itself.
    XErrorHandler earlier = XSetErrorHandler(on_x_error);
    if (earlier != on_x_error)
        earlier_error_handler = earlier;
    display = XOpenDisplay(nullptr);
    int event, error, major, minor;
    // The result is false when there is no server or no XTest. A display opened without XTest
    // stays in display until close().
    return display && XTestQueryExtension(x_display(display), &event, &error, &major, &minor);
}

void XSession::close()
{
    if (display)
        XCloseDisplay(x_display(display));
    display = nullptr;
}

// Only the root's direct children are searched. The first one whose name matches exactly and which
// is mapped and viewable is returned; 0 when none is.
unsigned long XSession::find_window(const char *title)
{
    Display *d = x_display(display);
    Window root = DefaultRootWindow(d), parent, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; i++) {
        char *name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(d, children[i], &name) && name && strcmp(name, title) == 0 &&
            XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

void XSession::origin(unsigned long window, int *x, int *y)
{
    Display *d = x_display(display);
    Window child;
    *x = *y = 0;
    // The window's (0,0) is translated into root coordinates, which is what the XTest motion
    // events of point_at use.
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &child);
}

void XSession::size(unsigned long window, int *width, int *height)
{
    XWindowAttributes attributes;
    *width = *height = 0;
    if (XGetWindowAttributes(x_display(display), window, &attributes))
        *width = attributes.width, *height = attributes.height;
}

void XSession::move_window(unsigned long window, int x, int y)
{
    XMoveWindow(x_display(display), window, x, y);
    XSync(x_display(display), False);
}

void XSession::point_at(unsigned long window, int x, int y)
{
    Display *d = x_display(display);
    int left, top;
    origin(window, &left, &top);
    // For example, a window origin of (100,50) and a point of (10,20) move the pointer to (110,70)
    // on the screen.
    XTestFakeMotionEvent(d, DefaultScreen(d), left + x, top + y, CurrentTime);
    XSync(d, False);
}

void XSession::button(int pressed)
{
    // Only button 1 is pressed or released here.
    XTestFakeButtonEvent(x_display(display), 1, pressed ? True : False, CurrentTime);
    XSync(x_display(display), False);
}

void XSession::click_at(unsigned long window, int x, int y)
{
    point_at(window, x, y);
    button(1);
    button(0);
}

void XSession::key(XSessionKey key)
{
    // SYMBOLS is indexed by the key's value, so its order must follow XSessionKey's.
    static const KeySym SYMBOLS[] = {XK_Escape, XK_Return, XK_x, XK_Up, XK_Down, XK_Left, XK_Tab};
    Display *d = x_display(display);
    KeyCode code = XKeysymToKeycode(d, SYMBOLS[key]);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

void XSession::control_key(char letter)
{
    Display *d = x_display(display);
    KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    // XK_a to XK_z are consecutive, so for example 'c' maps to XK_a + 2; letter must be a
    // lowercase ASCII letter.
    KeyCode code = XKeysymToKeycode(d, (KeySym)(XK_a + (letter - 'a')));
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
}

bool XSession::picture(unsigned long window, WindowPicture *out, int x, int y, int width, int height)
{
    Display *d = x_display(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes))
        return false;
    // A width or height of 0 or less takes the rest of the window from (x,y).
    if (width <= 0 || height <= 0) {
        width = attributes.width - x;
        height = attributes.height - y;
    }
    XImage *image = XGetImage(d, window, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    out->width = width;
    out->height = height;
    out->rgb.resize((size_t)width * height * 3);
    for (int row = 0; row < height; row++)
        for (int column = 0; column < width; column++) {
            unsigned long pixel = XGetPixel(image, column, row);
            unsigned char *p = &out->rgb[((size_t)row * width + column) * 3];
            // The fixed shifts of 16, 8 and 0 read the channels laid out as 0xRRGGBB.
            p[0] = (unsigned char)((pixel & image->red_mask) >> 16);
            p[1] = (unsigned char)((pixel & image->green_mask) >> 8);
            p[2] = (unsigned char)(pixel & image->blue_mask);
        }
    XDestroyImage(image);
    return true;
}

// Checks the condition every 20 ms, seconds × 50 times, then once more. For example, 2 s gives 100
// checks plus the last one.
bool wait_until(double seconds, const std::function<bool()> &condition)
{
    for (int i = 0; i < (int)(seconds * 50); i++) {
        if (condition())
            return true;
        usleep(20000);
    }
    return condition();
}

// The SDL window with its OpenGL context under a real X display: drawing a
// frame, the frame bracket, events from SDL and signals, minimising and
// display switching.
#include "core/alloc.h"
#include "platform/display.h"
#include "platform/input.h"
#include "platform/key_names.h"
#include "platform/message_box.h"
#include "platform/window.h"
#include "drain_events.h"
#include "platform/x11_close.h"
#include "support/test_support.h"
#include "support/x_session.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Event = TakenEvent;

// Flattens events into codes, negating each release so one vector shows presses, releases and
// their order; a release of 0x111D becomes -0x111D, a press stays 0x111D.
std::vector<int> pressed_codes(const std::vector<Event> &events)
{
    std::vector<int> codes;
    for (const Event &e : events)
        codes.push_back(e.pressed ? e.code : -e.code);
    return codes;
}

// Builds a key event aimed at the window's SDL id and pushes it onto SDL's queue. The key symbol
// is looked up from the scancode under the current layout, so a case needs only a scancode and
// modifiers. A failed ASSERT here returns from this helper alone, and the calling test goes on.
void push_key(GameWindow *window, SDL_Scancode scancode, bool down, uint16_t modifiers = 0)
{
    // Zeroed first so every field not set below, such as repeat and the timestamp, reads zero.
    SDL_Event event = {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = window->sdl_window_id;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.keysym.mod = modifiers;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// Pushes a bare window event (minimise, restore and so on) for this window, so the window's own
// state changes without the window system.
void push_window_event(GameWindow *window, SDL_WindowEventID id)
{
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = window->sdl_window_id;
    event.window.event = id;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// Pushes a text event; the text is later decoded by the window layer.
void push_text(GameWindow *window, const char *text)
{
    SDL_Event event = {};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = window->sdl_window_id;
    // At most size minus one bytes are copied, and the last byte stays zero from the initialiser,
    // so a longer text is cut short but still terminated.
    strncpy(event.text.text, text, sizeof event.text.text - 1);
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// Pushes a mouse button event; the button number is narrowed to SDL's one-byte field.
void push_mouse_button(GameWindow *window, int button, bool down)
{
    SDL_Event event = {};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = window->sdl_window_id;
    event.button.button = (uint8_t)button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// Pumps until an event with the code arrives (X events take a round trip),
// at most about two seconds; the events seen on the way are kept.
bool wait_for_code(GameWindow *window, int code, std::vector<Event> *seen)
{
    // Events that follow the matching one in the same drain are dropped, so a caller that counts
    // events must drain again afterwards.
    for (int i = 0; i < 400; i++) {
        for (const Event &e : drain(window)) {
            seen->push_back(e);
            if (e.code == code)
                return true;
        }
        SDL_Delay(5);
    }
    return false;
}

// Pumps until the frame has the size, at most about two seconds.
bool wait_for_frame_size(GameWindow *window, int width, int height)
{
    // Draining first lets pending size events reach the window before the frame is asked for.
    for (int i = 0; i < 400; i++) {
        drain(window);
        // A null frame (minimised, no context) has no bracket to end; a frame that was begun must
        // be ended, or the frame mutex stays held into the next round.
        FrameSize *frame = begin_frame(window);
        bool match = frame && frame->width == width && frame->height == height;
        if (frame)
            end_frame(window);
        if (match)
            return true;
        SDL_Delay(5);
    }
    return false;
}

// Pumps until the frame has the size the X server gives the window, at most
// about two seconds.
bool wait_for_real_frame_size(GameWindow *window, int *width, int *height)
{
    // The out-parameters are rewritten every round, so on a timeout they hold the last size the
    // server reported; a failed read gives up at once rather than waiting.
    for (int i = 0; i < 400; i++) {
        drain(window);
        if (!read_x_window_size(window->sdl_window, width, height))
            return false;
        FrameSize *frame = begin_frame(window);
        bool match = frame && frame->width == *width && frame->height == *height;
        if (frame)
            end_frame(window);
        if (match)
            return true;
        SDL_Delay(5);
    }
    return false;
}

// Probes the mutex from a separate thread, so the answer shows whether anyone holds it regardless
// of what the calling thread owns; a successful trylock is undone at once, leaving the mutex as it
// was found.
bool other_thread_can_lock(Mutex *mutex)
{
    bool locked = false;
    std::thread other([&] {
        locked = pthread_mutex_trylock(&mutex->handle) == 0;
        if (locked)
            pthread_mutex_unlock(&mutex->handle);
    });
    other.join();
    return locked;
}

uint64_t fixed_clock()
{
    // A constant clock lets a test compare event stamps with an exact upper bound.
    return 86400000;   // one day after the clock's origin
}

// Gives each test a 320x240 window. Going by the checks in these tests, the numbers after the size
// are colour bits (with window flags ORed in), alpha, depth and stencil bits.
struct GlWindow : testing::Test {
    GameWindow *window = nullptr;
    void SetUp() override
    {
        window = open_gl_window("Rutline test", 320, 240, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        // Discards the events that opening produced, so each test sees only what it pushes.
        drain(window);
    }
    // Tests that close the window themselves set it to nullptr, and close_gl_window takes nullptr
    // without complaint, as a later test shows.
    void TearDown() override { close_gl_window(window); }
};

} // namespace

TEST_F(GlWindow, DrawsAFrameThatReadsBack)
{
    // The frame is taken inside begin_frame, which returns the size the frame is drawn at.
    FrameSize *frame = begin_frame(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->reserved, 0);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);

    glViewport(0, 0, frame->width, frame->height);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The scissor limits the second clear to a 10x10 square at the lower left; glReadPixels counts
    // from the same corner, so pixel (5,5) lies inside it and (160,120) outside.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 10, 10);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    unsigned char corner[4] = {}, middle[4] = {};
    // Read from the back buffer before end_frame, since a swap need not keep the back buffer's
    // contents.
    glReadBuffer(GL_BACK);
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, middle);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[2], 255);
    EXPECT_EQ(middle[0], 0);
    EXPECT_EQ(middle[1], 255);
    EXPECT_EQ(middle[2], 0);
    // end_frame gives 1 once a bracket was open; after it the context stays current, so the GL
    // queries below still work.
    EXPECT_EQ(end_frame(window), 1);

    // A compatibility context: fixed-function calls work.
    GLint depth_bits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    EXPECT_GE(depth_bits, 16);
    // An ARB entry point resolves only where the older extension names are still offered.
    EXPECT_NE(get_gl_proc_address("glActiveTextureARB"), nullptr);
    EXPECT_EQ(get_window_handle(window), window->sdl_window);
}

// Each case is one key event and the codes it must yield, in order. Some keys yield a scan code
// event followed by a character: 8, 9, 13, 27 and 127. Keypad Enter differs from Return only by
// 0x100 (0x111C against 0x101C), the same step that separates Right Ctrl and Home from their
// neighbours in the table.
TEST_F(GlWindow, KeysBecomeScanCodeEventsAndControlCharacters)
{
    struct Case {
        SDL_Scancode scancode;
        bool down;
        uint16_t modifiers;
        std::vector<int> codes;   // negative: released
    } cases[] = {
        {SDL_SCANCODE_RCTRL, true, 0, {0x111D}},
        {SDL_SCANCODE_RCTRL, false, 0, {-0x111D}},
        {SDL_SCANCODE_NUMLOCKCLEAR, true, 0, {0x1145}},
        {SDL_SCANCODE_PAUSE, true, 0, {0x1045}},
        {SDL_SCANCODE_KP_DIVIDE, true, 0, {0x1135}},
        {SDL_SCANCODE_HOME, true, 0, {0x1147}},
        {SDL_SCANCODE_BACKSPACE, true, 0, {0x100E, 8}},
        {SDL_SCANCODE_TAB, true, 0, {0x100F, 9}},
        {SDL_SCANCODE_RETURN, true, 0, {0x101C, 13}},
        {SDL_SCANCODE_KP_ENTER, true, 0, {0x111C, 13}},
        {SDL_SCANCODE_ESCAPE, true, 0, {0x1001, 27}},
        {SDL_SCANCODE_DELETE, true, 0, {0x1153, 127}},
        {SDL_SCANCODE_DELETE, false, 0, {-0x1153}},
        // Left Alt makes system keys: no presses, but releases still come.
        {SDL_SCANCODE_LALT, true, KMOD_LALT, {}},
        {SDL_SCANCODE_A, true, KMOD_LALT, {}},
        {SDL_SCANCODE_A, false, KMOD_LALT, {-0x101E}},
        {SDL_SCANCODE_LALT, false, 0, {-0x1038}},
        {SDL_SCANCODE_A, true, KMOD_LALT | KMOD_LCTRL, {0x101E}},
        // Ctrl with a letter types its control character (the track cameras
        // are Ctrl+L to Ctrl+U); with Alt too it types nothing.
        {SDL_SCANCODE_L, true, KMOD_LCTRL, {0x1026, 12}},
        {SDL_SCANCODE_U, true, KMOD_RCTRL, {0x1016, 21}},
        {SDL_SCANCODE_L, false, KMOD_LCTRL, {-0x1026}},
        {SDL_SCANCODE_L, true, KMOD_RALT | KMOD_LCTRL, {0x1026}},
        {SDL_SCANCODE_5, true, KMOD_LCTRL, {0x1006}},
        {SDL_SCANCODE_RALT, true, KMOD_RALT, {0x1138}},
        {SDL_SCANCODE_A, true, KMOD_RALT, {0x101E}},
        {SDL_SCANCODE_KP_HEXADECIMAL, true, 0, {}},
    };
    // The cases run in order and depend on one another: the Left Alt press suppresses the A press
    // after it, yet both releases still come through.
    for (const Case &c : cases) {
        push_key(window, c.scancode, c.down, c.modifiers);
        EXPECT_EQ(pressed_codes(drain(window)), c.codes) << SDL_GetScancodeName(c.scancode);
    }

    // Auto-repeat arrives as further presses.
    SDL_Event repeat = {};
    // Unlike push_key, this event carries no window id, and its presses are still delivered.
    repeat.type = SDL_KEYDOWN;
    repeat.key.state = SDL_PRESSED;
    repeat.key.repeat = 1;
    repeat.key.keysym.scancode = SDL_SCANCODE_UP;
    SDL_PushEvent(&repeat);
    SDL_PushEvent(&repeat);
    EXPECT_EQ(pressed_codes(drain(window)), (std::vector<int>{0x1148, 0x1148}));
}

TEST_F(GlWindow, TextMouseButtonsAndQuit)
{
    // The modifier state is set in SDL rather than in the event, because the text path reads SDL's
    // current modifiers: with Left Alt held, typed text is dropped.
    SDL_SetModState(KMOD_NONE);
    push_text(window, "a\xC3\xA9\xE2\x82\xAC\xFFz");   // a, e-acute, euro sign, bad byte, z
    // UTF-8 is decoded to code points: e-acute arrives as 0xE9, while the euro sign, above one
    // byte, and the invalid byte yield nothing.
    EXPECT_EQ(pressed_codes(drain(window)), (std::vector<int>{'a', 0xE9, 'z'}));

    SDL_SetModState(KMOD_LALT);
    push_text(window, "q");
    EXPECT_TRUE(drain(window).empty());
    SDL_SetModState(KMOD_NONE);

    push_mouse_button(window, SDL_BUTTON_LEFT, true);
    push_mouse_button(window, SDL_BUTTON_MIDDLE, true);
    push_mouse_button(window, SDL_BUTTON_RIGHT, true);
    push_mouse_button(window, SDL_BUTTON_X1, true);
    push_mouse_button(window, SDL_BUTTON_RIGHT, false);
    // Left, middle and right map to 0x2000, 0x2001 and 0x2002; X1 yields no code; the right
    // release comes out as -0x2002.
    EXPECT_EQ(pressed_codes(drain(window)),
              (std::vector<int>{0x2000, 0x2001, 0x2002, -0x2002}));

    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    // A quit request becomes 0xdead, the same code the close button and the signals give.
    EXPECT_EQ(pressed_codes(drain(window)), (std::vector<int>{0xdead}));
}

TEST_F(GlWindow, StampsFollowTheGameClockAndNeverLieAhead)
{
    // From here every stamp is taken from the fixed clock at 86400000 ms.
    set_clock_function(fixed_clock);
    push_key(window, SDL_SCANCODE_B, true);
    // An event pushed with an earlier stamp comes out first.
    push_event(window, 0x1010, 1, 86399, 0);
    raise(SIGTERM);
    std::vector<Event> events = drain(window);
    // The system clock is put back right after the drain, so the second part of the test uses real
    // time.
    set_clock_function(nullptr);

    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, 0x1010);
    for (const Event &e : events) {
        // Each stamp must lie within the two seconds up to the clock: for the pushed event,
        // 86399000 ms is above 86398000 and not above 86400000.
        int64_t ms = (int64_t)e.seconds * 1000 + e.microseconds / 1000;
        EXPECT_LE(ms, 86400000) << e.code;
        EXPECT_GT(ms, 86400000 - 2000) << e.code;
        EXPECT_EQ(e.microseconds % 1000, 0);
    }
    std::vector<int> later = pressed_codes({events[1], events[2]});
    // The key press (0x1030) and the signal's close (0xdead) carry the same stamp and may come in
    // either order, so they are sorted before comparing.
    std::sort(later.begin(), later.end());
    EXPECT_EQ(later, (std::vector<int>{0x1030, 0xdead}));

    // The system clock again: stamps are not later than get_time.
    push_key(window, SDL_SCANCODE_B, false);
    events = drain(window);
    TimeValue now;
    get_time(&now);
    ASSERT_EQ(events.size(), 1u);
    // compare_times gives at most zero when the first time is not later than the second.
    EXPECT_LE(compare_times(events[0].seconds, events[0].microseconds, now.seconds, now.microseconds), 0);
}

TEST_F(GlWindow, TheCloseButtonGivesExactlyOneCloseEvent)
{
    // The close request goes to the window through the X server, so its event needs a round trip
    // before it arrives.
    ASSERT_TRUE(send_close_message(window->sdl_window));

    std::vector<Event> seen;
    ASSERT_TRUE(wait_for_code(window, 0xdead, &seen));
    // The extra wait and drain catch a second close event that might arrive after the first.
    SDL_Delay(50);
    for (const Event &e : drain(window))
        seen.push_back(e);
    int closes = 0;
    for (const Event &e : seen)
        closes += e.code == 0xdead;
    EXPECT_EQ(closes, 1);
    // The window stays open and drawable.
    FrameSize *frame = begin_frame(window);
    EXPECT_NE(frame, nullptr);
    if (frame)
        end_frame(window);
}

TEST_F(GlWindow, InterruptAndTerminateCloseTheWindowInOrder)
{
    // Each signal yields exactly one close event, and the final empty drain shows nothing is left
    // queued.
    raise(SIGINT);
    EXPECT_EQ(pressed_codes(drain(window)), (std::vector<int>{0xdead}));
    raise(SIGTERM);
    EXPECT_EQ(pressed_codes(drain(window)), (std::vector<int>{0xdead}));
    EXPECT_TRUE(drain(window).empty());
    // A second signal while the first waits for the pump ends the process.
    EXPECT_EXIT(
        {
            raise(SIGTERM);
            raise(SIGTERM);
            exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

TEST_F(GlWindow, MinimisedOrHiddenWindowsDrawNothing)
{
    // The table is played in order: after hidden and then minimised, a shown event still draws
    // nothing; only maximise brings drawing back. A frame therefore needs a window that is both
    // shown and not minimised.
    struct Case {
        SDL_WindowEventID event;
        bool draws;
    } cases[] = {
        {SDL_WINDOWEVENT_MINIMIZED, false}, {SDL_WINDOWEVENT_RESTORED, true},
        {SDL_WINDOWEVENT_HIDDEN, false},    {SDL_WINDOWEVENT_MINIMIZED, false},
        {SDL_WINDOWEVENT_SHOWN, false},     {SDL_WINDOWEVENT_MAXIMIZED, true},
    };
    for (const Case &c : cases) {
        push_window_event(window, c.event);
        drain(window);
        FrameSize *frame = begin_frame(window);
        EXPECT_EQ(frame != nullptr, c.draws) << (int)c.event;
        if (frame) {
            EXPECT_EQ(end_frame(window), 1);
        }
        // No frame: the frame mutex is not held.
        EXPECT_TRUE(other_thread_can_lock(&window->frame_mutex));
    }
}

TEST_F(GlWindow, FrameBracketsNestAndAStrayEndIsHarmless)
{
    // An end with no open bracket still gives 1 and takes no lock.
    EXPECT_EQ(end_frame(window), 1);   // no bracket open
    EXPECT_TRUE(other_thread_can_lock(&window->frame_mutex));

    // Brackets count up: the mutex stays held until the outermost end, and any end beyond that
    // stays harmless.
    ASSERT_NE(begin_frame(window), nullptr);
    ASSERT_NE(begin_frame(window), nullptr);   // a loading screen inside a frame
    EXPECT_FALSE(other_thread_can_lock(&window->frame_mutex));
    EXPECT_EQ(end_frame(window), 1);
    EXPECT_FALSE(other_thread_can_lock(&window->frame_mutex));
    EXPECT_EQ(end_frame(window), 1);
    EXPECT_TRUE(other_thread_can_lock(&window->frame_mutex));
    EXPECT_EQ(end_frame(window), 1);
    EXPECT_TRUE(other_thread_can_lock(&window->frame_mutex));

    // Closing inside a frame (a fatal stop) releases it.
    ASSERT_NE(begin_frame(window), nullptr);
    // Closing while a bracket is open must free the mutex. The window is set to nullptr so
    // TearDown closes nothing twice; with a null window, begin gives nullptr and end gives 0.
    close_gl_window(window);
    window = nullptr;
    EXPECT_EQ(begin_frame(nullptr), nullptr);
    EXPECT_EQ(end_frame(nullptr), 0);
}

TEST_F(GlWindow, ResizingChangesTheFrameSize)
{
    // The resize goes through SDL, so both the frame and the recorded requested size follow it
    // once its events are drained.
    SDL_SetWindowSize(window->sdl_window, 400, 300);
    EXPECT_TRUE(wait_for_frame_size(window, 400, 300));
    EXPECT_EQ(window->requested_width, 400);
    EXPECT_EQ(window->requested_height, 300);
}

// A frame takes the size the X server gave the window without asking the
// server each time: after the first frame none sends a request, and a
// resize the server carries out behind SDL's back reaches the frame through
// the server's notice of it.
TEST_F(GlWindow, FramesSendNoRequestAndFollowTheServersNoticeOfANewSize)
{
    // The first frame is allowed to ask the server; the three after it are checked.
    FrameSize *frame = begin_frame(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    end_frame(window);
    for (int i = 0; i < 3; i++) {
        unsigned long before = 0, after = 0;
        // read_next_x_request reports the number of the next request. When the numbers before and
        // after begin_frame match, the frame sent the server nothing.
        ASSERT_TRUE(read_next_x_request(window->sdl_window, &before));
        frame = begin_frame(window);
        ASSERT_TRUE(read_next_x_request(window->sdl_window, &after));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(after, before) << "frame " << i << " sent requests";
        end_frame(window);
    }

    // The server resizes the window without SDL knowing. The size is confirmed from the server
    // first, so a timeout below points at the frame and not at the resize.
    ASSERT_TRUE(resize_x_window(window->sdl_window, 200, 150));
    int width, height;
    ASSERT_TRUE(read_x_window_size(window->sdl_window, &width, &height));
    ASSERT_EQ(width, 200);
    ASSERT_EQ(height, 150);
    EXPECT_TRUE(wait_for_frame_size(window, 200, 150));
}

TEST_F(GlWindow, SwitchesToFullScreenAndBack)
{
    int desktop_width, desktop_height;
    ASSERT_EQ(get_desktop_size(&desktop_width, &desktop_height), 1);
    // No size, the desktop's own size and a size beyond every mode all keep
    // the desktop's mode.
    struct Case {
        int width, height;
    } cases[] = {{0, 0}, {desktop_width, desktop_height}, {desktop_width + 1, 5000}};
    // The previous windowed size is the other answer allowed when no window manager follows the
    // full-screen switch: 320x240 for the first case, 300x200 after each return to a window.
    int old_width = 320, old_height = 240;
    for (const Case &c : cases) {
        EXPECT_EQ(request_display_mode(window, c.width, c.height, WINDOW_FULL_SCREEN), 1);
        drain(window);
        EXPECT_TRUE(window->flags & WINDOW_FULL_SCREEN_ACTIVE) << c.width;
        EXPECT_EQ(window->full_screen_width, desktop_width) << c.width;
        EXPECT_EQ(window->full_screen_height, desktop_height) << c.width;
        // FULLSCREEN_DESKTOP includes the plain FULLSCREEN bit, so the mask must equal the whole
        // value to tell the desktop mode from a mode change.
        EXPECT_EQ(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN_DESKTOP,
                  (uint32_t)SDL_WINDOW_FULLSCREEN_DESKTOP) << c.width;
        // The frame has the size the window really has: the desktop's where
        // the window system followed, its old one where it did not (no
        // window manager), whatever SDL's record of it says.
        int width, height;
        EXPECT_TRUE(wait_for_real_frame_size(window, &width, &height)) << c.width;
        EXPECT_TRUE((width == desktop_width && height == desktop_height) ||
                    (width == old_width && height == old_height))
            << c.width << ": " << width << "x" << height;

        EXPECT_EQ(request_display_mode(window, 300, 200, 0), 1);
        drain(window);
        EXPECT_FALSE(window->flags & WINDOW_FULL_SCREEN_ACTIVE);
        // Testing the plain FULLSCREEN bit clears both kinds of full screen at once.
        EXPECT_FALSE(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN);
        EXPECT_TRUE(wait_for_frame_size(window, 300, 200)) << c.width;
        old_width = 300;
        old_height = 200;
    }
}

TEST(GlWindowOpen, FixedSizeWindowsStayWindowed)
{
    // WINDOW_FIXED_SIZE is ORed into the colour bits. Such a window is not resizable, ignores the
    // full-screen request, and keeps its 200x150 frame.
    GameWindow *window = open_gl_window("Rutline fixed", 200, 150, 24 | WINDOW_FIXED_SIZE, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->flags & WINDOW_RESIZABLE);
    request_display_mode(window, 0, 0, WINDOW_FULL_SCREEN);
    drain(window);
    EXPECT_FALSE(window->flags & WINDOW_FULL_SCREEN_ACTIVE);
    EXPECT_FALSE(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN);
    FrameSize *frame = begin_frame(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 200);
    EXPECT_EQ(frame->height, 150);
    end_frame(window);
    close_gl_window(window);
}

TEST(GlWindowOpen, ZeroSizeOpensAtTheDesktopSize)
{
    int desktop_width, desktop_height;
    ASSERT_EQ(get_desktop_size(&desktop_width, &desktop_height), 1);
    // With zero size the window takes the desktop size. It asks for 32 colour, 8 alpha, 24 depth
    // and 8 stencil bits; colour_bits records the 32 with no flags.
    GameWindow *window = open_gl_window("Rutline desktop", 0, 0, 32, 8, 24, 8, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->requested_width, desktop_width);
    EXPECT_EQ(window->requested_height, desktop_height);
    EXPECT_EQ(window->colour_bits, 32);
    EXPECT_STREQ(window->title, "Rutline desktop");
    GLint alpha = 0, stencil = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    EXPECT_GE(alpha, 8);
    EXPECT_GE(stencil, 8);
    close_gl_window(window);
}

TEST(GlWindowOpen, AWindowWithoutContextDrawsNothing)
{
    // A window opened without a GL context has no frame: begin gives nullptr and end gives 0.
    GameWindow *window = voke_window_open("Rutline bare", 160, 120, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(begin_frame(window), nullptr);
    EXPECT_EQ(end_frame(window), 0);
    voke_window_close(window);

    // Closing gives the signals back.
    struct sigaction action;
    // Closing the last window restores the default SIGTERM handler; the closing call with nullptr
    // must then do nothing.
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    close_gl_window(nullptr);
}

TEST(GlWindowOpen, DisplayModesStartWithTheDesktop)
{
    const DisplayMode *modes = list_display_modes();
    ASSERT_NE(modes, nullptr);
    // Repeated calls return the same array, so it is built only once.
    EXPECT_EQ(list_display_modes(), modes);   // built once
    int desktop_width, desktop_height;
    ASSERT_EQ(get_desktop_size(&desktop_width, &desktop_height), 1);
    ASSERT_NE(modes[0].width, 0);
    EXPECT_EQ(modes[0].width, desktop_width);
    EXPECT_EQ(modes[0].height, desktop_height);
    int count = 0;
    // The list ends at an entry of width zero, whose height and depth are zero too. Each earlier
    // entry has an accepted depth and no exact duplicate before it, checked pair by pair.
    for (; modes[count].width; count++) {
        EXPECT_TRUE(is_accepted_depth(modes[count].bits_per_pixel));
        for (int j = 0; j < count; j++)
            EXPECT_FALSE(modes[j].width == modes[count].width &&
                         modes[j].height == modes[count].height &&
                         modes[j].bits_per_pixel == modes[count].bits_per_pixel);
    }
    EXPECT_EQ(modes[count].height, 0);
    EXPECT_EQ(modes[count].bits_per_pixel, 0);
}

// On a server of its own, so that no other test's window or pointer is in
// the way: the pointer moved by the server, the window at the origin and
// moved away from it.
TEST(GlWindowOpen, CursorAxesGiveThePointerInTheWindowWhereverTheWindowIs)
{
    // The window layer keeps the display of its first window for the
    // process: a server of the test's own needs a process of its own.
    RUN_TEST_IN_FRESH_PROCESS();
    // An 800x600 server of its own: the farthest case, a window at 350,260, ends at 670,500 and
    // stays on screen.
    PrivateDisplay server;
    ASSERT_TRUE(server.start(800, 600)) << "no Xvfb";
    XSession x;
    ASSERT_TRUE(x.open());
    GameWindow *window = open_gl_window("Rutline cursor", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    AxisBinding *axis_x = bind_axis(window, "cursor-x");
    AxisBinding *axis_y = bind_axis(window, "cursor-y");
    ASSERT_NE(axis_x, nullptr);
    ASSERT_NE(axis_y, nullptr);
    unsigned long handle = 0;
    ASSERT_TRUE(wait_until(5, [&] { return (handle = x.find_window("Rutline cursor")) != 0; }));
    struct Case {
        int left, top, x, y;
    } cases[] = {{0, 0, 30, 40}, {0, 0, 300, 10}, {350, 260, 30, 40}, {350, 260, 211, 199}, {40, 300, 5, 230}};
    for (const Case &c : cases) {
        x.move_window(handle, c.left, c.top);
        x.point_at(handle, c.x, c.y);
        int read_x = -1, read_y = -1;
        // The wait's result is not checked; the expectations below report the last position read,
        // which shows how far off it was.
        wait_until(3, [&] {
            drain(window);
            read_x = read_axis(axis_x);
            read_y = read_axis(axis_y);
            return read_x == c.x && read_y == c.y;
        });
        EXPECT_EQ(read_x, c.x) << "window at " << c.left << ", " << c.top;
        EXPECT_EQ(read_y, c.y) << "window at " << c.left << ", " << c.top;
    }
    // The cursor axes bind by name but are not listed among the axis names.
    EXPECT_EQ(get_axis_names(window)[0], nullptr);   // the cursor is not listed
    int code = 0;
    ASSERT_EQ(parse_key_name(window, &code, "cursor-right"), 1);
    // "cursor-right" parses to 0x2002, the same code the right mouse button yields.
    EXPECT_EQ(code, 0x2002);
    unbind_axis(axis_x);
    unbind_axis(axis_y);
    // The bindings belong to the caller: they are unbound and then freed with checked_free.
    checked_free(axis_x);
    checked_free(axis_y);
    close_gl_window(window);
}

TEST(GlWindowOpen, FullScreenAtOpenKeepsTheDesktopModeForZeroSize)
{
    int desktop_width, desktop_height;
    ASSERT_EQ(get_desktop_size(&desktop_width, &desktop_height), 1);
    // A full-screen request at open with zero size takes the desktop mode, checked with both bits
    // below.
    GameWindow *window = open_gl_window("Rutline full", 0, 0, 16 | WINDOW_FULL_SCREEN, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->flags & WINDOW_FULL_SCREEN_ACTIVE);
    // Both bits: the desktop's mode, not a mode change.
    EXPECT_EQ(SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              (uint32_t)SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_EQ(window->full_screen_width, desktop_width);
    EXPECT_EQ(window->full_screen_height, desktop_height);
    EXPECT_TRUE(wait_for_frame_size(window, desktop_width, desktop_height));
    close_gl_window(window);
}

TEST(GlWindowOpen, TheThreadedOptionIsLoggedAndTheGameThreadStillPumps)
{
    // The window options are read once, at the first window of the process.
    RUN_TEST_IN_FRESH_PROCESS();
    // The log and the options are set before the first window opens, because they are read only
    // then, which is why the test needs a fresh process.
    std::string log_path = test_dir() + "/window-log.txt";
    setenv("VOKE_LOGFILE", log_path.c_str(), 1);
    setenv("VOKE_OPTIONS", "[threaded:yes]", 1);
    GameWindow *window = open_gl_window("Rutline threaded", 160, 120, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->flags & WINDOW_THREADED);
    drain(window);
    push_key(window, SDL_SCANCODE_Q, true);
    // With the threaded option on, events pumped on the game thread still arrive; Q gives 0x1010.
    EXPECT_EQ(pressed_codes(drain(window)), (std::vector<int>{0x1010}));
    close_gl_window(window);

    std::string log;
    // The log is read after the close, so the context deletion and shutdown lines have been
    // written by then.
    ASSERT_TRUE(read_file(log_path, &log));
    EXPECT_NE(log.find("] Options:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]  threaded: [on]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("the game thread pumps events"), std::string::npos) << log;
    EXPECT_NE(log.find("] Deleting OpenGL context\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Window shutdown complete\n"), std::string::npos) << log;
}

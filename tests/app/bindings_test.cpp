// Control bindings: their text form, and capturing an axis range or a key
// from an SDL virtual joystick and the window's event ring, on an injected
// clock.
#include "app/bindings.h"
#include "app/menu.h"
#include "app/shell.h"
#include "core/alloc.h"
#include "platform/input.h"
#include "platform/key_names.h"
#include "platform/window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>

TEST(Bindings, TextForms)
{
    struct {
        const char *text;
        int result;
        const char *key;    // null: none
        const char *axis;   // null: none
        float start, end;
    } cases[] = {
        {"(k)x", 1, "x", nullptr, 0, 1},
        {"x", 1, "x", nullptr, 0, 1},
        {"  (k)right ctrl", 1, "right ctrl", nullptr, 0, 1},
        {"(-1,1)Pad axis 0", 1, nullptr, "Pad axis 0", -1, 1},
        {"(0.5,-0.25)Pad axis 3", 1, nullptr, "Pad axis 3", 0.5f, -0.25f},
        {"(1)x", 1, "(1)x", nullptr, 0, 1},        // one number: no axis form
        {"(0,1)", 1, "(0,1)", nullptr, 0, 1},      // no axis name
        {"", 1, nullptr, nullptr, 0, 1},
        {"(1,1)Pad axis 0", 0, "m", nullptr, 0, 1},        // refused: kept as it was
        {"(0,nan)Pad axis 0", 0, "m", nullptr, 0, 1},
        {"(inf,0)Pad axis 0", 0, "m", nullptr, 0, 1},
        {"(0,1e99)Pad axis 0", 0, "m", nullptr, 0, 1},
    };
    for (const auto &c : cases) {
        // A copy of the first riding binding is used so the global table stays untouched; a
        // refused text must leave the copy's "m" and its 0 to 1 range as they were.
        KeyBinding binding = riding_bindings[0];   // "m"
        EXPECT_EQ(parse_binding(&binding, c.text), c.result) << c.text;
        if (c.key) {
            EXPECT_STREQ(binding.key_name, c.key) << c.text;
        } else {
            EXPECT_EQ(binding.key_name, nullptr) << c.text;
        }
        if (c.axis) {
            EXPECT_STREQ(binding.axis_name, c.axis) << c.text;
        } else {
            EXPECT_EQ(binding.axis_name, nullptr) << c.text;
        }
        // A key binding, and an empty one, keep the default range 0 to 1; an axis form with equal
        // ends, a NaN, an infinity or a value too big for a float is refused.
        EXPECT_EQ(binding.range_start, c.start) << c.text;
        EXPECT_EQ(binding.range_end, c.end) << c.text;

        // What is written reads back the same.
        char text[256];
        // format_binding fails only when nothing is bound; otherwise its text is parsed into a
        // different binding and has to give the same key and range.
        if (format_binding(&binding, text, sizeof text)) {
            KeyBinding again = riding_bindings[1];
            ASSERT_EQ(parse_binding(&again, text), 1) << text;
            // A null key name is compared as the empty string, so two unbound keys match.
            EXPECT_EQ(again.key_name ? std::string(again.key_name) : "", binding.key_name ? binding.key_name : "");
            EXPECT_EQ(again.range_start, binding.range_start);
            EXPECT_EQ(again.range_end, binding.range_end);
        } else {
            EXPECT_TRUE(!binding.key_name && !binding.axis_name) << c.text;
        }
    }
}

namespace {

struct Capture : testing::Test {
    SDL_Joystick *stick = nullptr;
    // The capture tests rebind this one entry and reset it to "x" in SetUp.
    KeyBinding *binding = &riding_bindings[9];   // Throttle

    void SetUp() override
    {
        // Lets the virtual stick's axis changes arrive even when the test window lacks focus.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // As the game starts SDL: its own SIGINT and SIGTERM handlers would
        // outlive this test.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        // Two axes and one button named "Pad"; its first axis is what capture reports as "Pad axis
        // 0".
        desc.naxes = 2;
        desc.nbuttons = 1;
        desc.name = "Pad";
        int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        stick = SDL_JoystickOpen(index);
        ASSERT_NE(stick, nullptr);
        // The window is the source of key events; bind_menu_keys lets the menus see them, which is
        // how Escape and Enter reach the capture.
        game_window = open_gl_window("Rutline bindings", 160, 120, 24, 0, 16, 0, 0);
        ASSERT_NE(game_window, nullptr);
        bind_menu_keys(game_window);
        // The throttle on its default key, whatever an earlier capture bound.
        ASSERT_EQ(parse_binding(binding, "x"), 1);
        // Drains whatever SetUp queued, so no stale event is seen at the tests' later times.
        pump();
        current_time = 0;
    }
    void TearDown() override
    {
        // Capture and bindings are released before the window and stick they may refer to are
        // closed.
        cancel_watching_pots();
        unbind_binding_inputs();
        unbind_menu_keys();
        close_gl_window(game_window);
        game_window = nullptr;
        SDL_JoystickClose(stick);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    // Window messages and device values in; any event through the menus.
    void pump()
    {
        // Every queued event goes through menu_event, the same path real input takes while a
        // capture runs.
        int code, pressed;
        while (next_event(game_window, &code, &pressed))
            menu_event(code, pressed);
    }
    void axis_at(double time, float position)
    {
        // Positions from -1 to 1 are scaled to SDL's Sint16 range, e.g. 0.9 becomes 29490.
        SDL_JoystickSetVirtualAxis(stick, 0, (Sint16)(position * 32767.0f));
        frame_at(time);
    }
    void frame_at(double time)
    {
        current_time = time;
        pump();
        // Capture is decided here, after the frame's events have been seen at the new
        // current_time.
        finish_watching_pots();
    }
    void press_at(double time, const char *name)
    {
        int code;
        ASSERT_EQ(parse_key_name(game_window, &code, name), 1);
        current_time = time;
        // Press and release carry the same time, as one tap.
        push_event_now(game_window, code, 1);
        push_event_now(game_window, code, 0);
        pump();
    }
};

}  // namespace

TEST_F(Capture, AnAxisMovedAndHeldGivesItsRange)
{
    watch_pots(binding);
    EXPECT_EQ(watched_binding, binding);
    // The axis moves from rest to 0.9 at 0.1 s; at 0.3 only 0.2 s of stillness has passed, at 0.36
    // it is 0.26 s.
    axis_at(0.1, 0.9f);
    frame_at(0.3);
    EXPECT_EQ(watched_binding, binding);   // not yet still for a quarter second
    frame_at(0.36);
    ASSERT_EQ(watched_binding, nullptr);
    EXPECT_EQ(binding->key_name, nullptr);
    EXPECT_STREQ(binding->axis_name, "Pad axis 0");
    EXPECT_NE(binding->axis, nullptr);
    // The expected ends equal 0.9 × 1/16 and 0.9 × 15/16: the 0 to 0.9 travel pulled in by a
    // sixteenth at each end.
    EXPECT_NEAR(binding->range_start, 0.05625, 1e-4);
    EXPECT_NEAR(binding->range_end, 0.84375, 1e-4);
    // The bound axis reads live.
    SDL_JoystickSetVirtualAxis(stick, 0, -16384);
    // read_axis returns the raw Sint16 value, not a scaled one.
    pump();
    EXPECT_EQ(read_axis(binding->axis), -16384);
}

TEST_F(Capture, ATrembleNeverWinsAndAKeyWinsAfterTheLastAxisChange)
{
    watch_pots(binding);
    press_at(0.5, "v");
    axis_at(0.6, 0.2f);
    axis_at(0.7, -0.1f);
    axis_at(0.8, 0.4f);   // the last new extreme
    // 0.1 is no new extreme, so the wait still counts from 0.8: at 1.04 it is 0.24 s, at 1.06 it
    // is 0.26 s.
    axis_at(1.0, 0.1f);
    EXPECT_EQ(watched_binding, binding);
    frame_at(1.04);
    EXPECT_EQ(watched_binding, binding);
    frame_at(1.06);
    ASSERT_EQ(watched_binding, nullptr);
    EXPECT_EQ(binding->axis, nullptr);
    EXPECT_EQ(binding->axis_name, nullptr);
    ASSERT_NE(binding->key_name, nullptr);
    int code;
    // The stored key name has to parse back to the stored code, and that code has to be v's.
    ASSERT_EQ(parse_key_name(game_window, &code, binding->key_name), 1);
    EXPECT_EQ(binding->key_code, code);
    int v;
    parse_key_name(game_window, &v, "v");
    EXPECT_EQ(code, v);
}

TEST_F(Capture, EscapeCancelsAndTheBindingStays)
{
    // Escape ends the capture at once; the later axis move and the long wait bind nothing.
    watch_pots(binding);
    press_at(0.1, "esc");
    EXPECT_EQ(watched_binding, nullptr);
    axis_at(0.2, 1.0f);
    frame_at(2.0);
    EXPECT_STREQ(binding->key_name, "x");
    EXPECT_EQ(binding->axis_name, nullptr);
}

TEST_F(Capture, TheHeldKeyThatPicksTheRowRepeatsIntoNothing)
{
    struct {
        const char *picker;   // the key that picks the row, held past its repeat delay
        const char *wanted;   // pressed after it is let go
    } cases[] = {
        {"enter", "w"},
        {"keypad enter", "w"},
        {"enter", "enter"},   // pressed again, it is the key wanted
    };
    for (const auto &c : cases) {
        ASSERT_EQ(parse_binding(binding, "x"), 1);
        // The controls menu with row 1 selected lets the picker key start capturing the throttle,
        // as a player would.
        set_menu_state(MENU_CONTROLS);
        begin_menu_tics();
        menu_selection = 1;   // Throttle
        int picker, wanted;
        ASSERT_EQ(parse_key_name(game_window, &picker, c.picker), 1);
        ASSERT_EQ(parse_key_name(game_window, &wanted, c.wanted), 1);
        current_time = 0;
        push_event_now(game_window, picker, 1);
        frame_at(0);
        ASSERT_EQ(watched_binding, binding) << c.picker;
        // About 20 further down events without a release stand in for key repeat from 0.5 s to
        // 1.45 s; none of them may be taken as the wanted key.
        for (double t = 0.5; t < 1.5; t += 0.05) {
            push_event_now(game_window, picker, 1);
            frame_at(t);
        }
        EXPECT_EQ(watched_binding, binding) << c.picker << " bound by its own repeat";
        push_event_now(game_window, picker, 0);
        frame_at(1.5);
        // Only a fresh press after the release binds, which is why pressing Enter again binds
        // Enter itself.
        press_at(1.6, c.wanted);
        frame_at(2.0);
        EXPECT_EQ(watched_binding, nullptr) << c.picker;
        EXPECT_EQ(binding->key_code, wanted) << c.picker << " then " << c.wanted;
    }
    // Leaves the menus closed so later tests do not start inside the controls menu.
    set_menu_state(MENU_NONE);
}

// Drawing the menus, read back from the frame: the 4:3 panel fitted into
// 16:9 and 4:5 windows with equal bars, item rectangles on the panel, a
// slider's fill, the mouse following what was drawn, and every screen
// drawn once.
#include "app/menu.h"
#include "app/menu_screens.h"
#include "app/race_screens.h"
#include "app/widget_draw.h"
#include "net/console.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "support/render_fixtures.h"
#include "support/test_support.h"
#include "platform/window.h"
#include "support/x_session.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct MenuFrame : testing::Test {
    // Started by the tests that move the pointer: it answers only to the
    // window under it, so no other test's window may be in the way.
    PrivateDisplay server;
    GameWindow *window = nullptr;
    int width = 0, height = 0;

    void open(int w, int h)
    {
        window = open_test_gl_window(w, h);
        ASSERT_NE(window, nullptr);
        width = window_width = w;
        height = window_height = h;
        set_projection((float)w, (float)h, 90.0f);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override
    {
        unbind_menu_keys();
        close_test_gl_window(window);
    }
    // Red of the pixel x from the left, y from the top.
    int red_at(int x, int y)
    {
        unsigned char pixel[4];
        glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return pixel[0];
    }
    // The whole panel in white.
    void fill_panel()
    {
        LayoutPen pen;
        PixelScale scale;
        begin_menu_view();
        begin_menu_panel(32.0f, 0.0f, 0.0f, &pen, &scale);
        draw_blended_rect(1, 1, 1, 1, 0, -32, 32.0f * 4 / 3, 0);
        end_overlay();
        end_menu_view();
    }
};

}  // namespace

TEST_F(MenuFrame, OnAWideWindowThePanelIsCentredBetweenEqualBars)
{
    // 16:9: the 4:3 panel keeps a 48th of its height clear above and below,
    // 345.6 high, 460.8 wide from x = 89.6, 10.8 pixels a unit.
    open(640, 360);
    fill_panel();
    for (int y : {10, 180, 350}) {
        EXPECT_EQ(red_at(87, y), 0) << y;
        EXPECT_EQ(red_at(92, y), 255) << y;
        EXPECT_EQ(red_at(548, y), 255) << y;
        EXPECT_EQ(red_at(553, y), 0) << y;
    }
    for (int x : {92, 320, 548}) {
        EXPECT_EQ(red_at(x, 5), 0) << x;
        EXPECT_EQ(red_at(x, 10), 255) << x;
        EXPECT_EQ(red_at(x, 350), 255) << x;
        EXPECT_EQ(red_at(x, 355), 0) << x;
    }

    // Items map to the panel, not to the window's left edge.
    MenuItem item = {"", {-1, -1, -1, -1}};
    LayoutPen pen;
    PixelScale scale;
    glClear(GL_COLOR_BUFFER_BIT);
    begin_menu_view();
    begin_menu_panel(32.0f, 0.0f, 0.0f, &pen, &scale);
    move_pen(&pen, &scale, 0.0f, -2.0f);
    draw_button(&item, 0, &pen, &scale, 15.0f, 0.0f);
    end_overlay();
    end_menu_view();
    EXPECT_NEAR(item.rect.x0, 89.6, 1);
    EXPECT_NEAR(item.rect.x1, 89.6 + 15 * 10.8, 1);
    EXPECT_NEAR(item.rect.y0, 7.2 + 10.8, 1);
    EXPECT_NEAR(item.rect.y1, 7.2 + 2 * 10.8, 1);
    int cx = (item.rect.x0 + item.rect.x1) / 2, cy = (item.rect.y0 + item.rect.y1) / 2;
    EXPECT_GT(red_at(cx, cy), 0);
    EXPECT_EQ(red_at(item.rect.x0 - 4, cy), 0);
    EXPECT_EQ(red_at(item.rect.x1 + 4, cy), 0);
}

TEST_F(MenuFrame, OnATallWindowThePanelIsCentredUpAndDown)
{
    // 4:5: the width bounds the 4:3 panel with a 48th of its height clear
    // at either side: 387.9 wide from x = 6.1, 290.9 high from y = 104.5.
    open(400, 500);
    fill_panel();
    for (int x : {10, 200, 390}) {
        EXPECT_EQ(red_at(x, 101), 0) << x;
        EXPECT_EQ(red_at(x, 108), 255) << x;
        EXPECT_EQ(red_at(x, 392), 255) << x;
        EXPECT_EQ(red_at(x, 399), 0) << x;
    }
    for (int y : {110, 250, 390}) {
        EXPECT_EQ(red_at(3, y), 0) << y;
        EXPECT_EQ(red_at(9, y), 255) << y;
        EXPECT_EQ(red_at(391, y), 255) << y;
        EXPECT_EQ(red_at(397, y), 0) << y;
    }
}

TEST_F(MenuFrame, ASliderFillsItsBarToItsValue)
{
    open(640, 480);
    Slider slider = {"", 25, 1, 0, 100, {-1, -1, -1, -1}, 0, 0};
    LayoutPen pen;
    PixelScale scale;
    begin_menu_view();
    begin_menu_panel(32.0f, 0.0f, 0.0f, &pen, &scale);
    move_pen(&pen, &scale, 0.0f, -2.0f);
    draw_slider(&slider, 0, &pen, &scale, 40.0f, 0.0f, 0.5f);
    end_overlay();
    end_menu_view();
    // 14.4 pixels a unit from x = 12.8: the bar runs from 20 units and a
    // border to 40.
    EXPECT_NEAR(slider.bar_x0, (int)(12.8f + 20.125f * 14.4f), 1);
    EXPECT_NEAR(slider.bar_x1, (int)(12.8f + 40 * 14.4f), 1);
    int y = (slider.rect.y0 + slider.rect.y1) / 2;
    int fill_end = slider.bar_x0 + (slider.bar_x1 - slider.bar_x0) / 4;
    for (int x = slider.bar_x0 + 2; x < fill_end - 2; x += 7)
        EXPECT_GT(red_at(x, y), 150) << x;
    for (int x = fill_end + 2; x < slider.bar_x1 - 2; x += 7)
        EXPECT_LT(red_at(x, y), 80) << x;
}

TEST_F(MenuFrame, TheMouseFollowsWhatWasDrawn)
{
    // The window layer keeps the display of its first window for the
    // process: a server of the test's own needs a process of its own.
    RUN_TEST_IN_FRESH_PROCESS();
    ASSERT_TRUE(server.start(800, 600)) << "no Xvfb";
    open(640, 360);
    bind_menu_keys(window);
    set_menu_state(MENU_MAIN);
    draw_menu();
    const WidgetRect *const *rects = menu_hover_rects(MENU_MAIN);
    const WidgetRect *third = rects[2];
    ASSERT_GT(third->x1, third->x0);

    auto point_at = [this](int x, int y) {
        SDL_WarpMouseInWindow(get_window_handle(window), x, y);
        SDL_PumpEvents();
        menu_cursor_step();
    };
    point_at((third->x0 + third->x1) / 2, (third->y0 + third->y1) / 2);
    EXPECT_EQ(menu_selection, 2);
    point_at(620, 350);   // nothing there: the selection stays
    EXPECT_EQ(menu_selection, 2);
    point_at((rects[0]->x0 + rects[0]->x1) / 2, rects[0]->y0 + 1);
    EXPECT_EQ(menu_selection, 0);

    // A click on the third button opens its screen.
    point_at((third->x0 + third->x1) / 2, (third->y0 + third->y1) / 2);
    begin_menu_tics();
    push_event_now(window, 0x2000, 1);
    int code, pressed;
    while (next_event(window, &code, &pressed))
        menu_event(code, pressed);
    EXPECT_EQ(menu_state, MENU_POINTS_SERIES);
}

// A hand that does not pause: the pointer moves and the left button goes
// down or up within one tic, so that tic's events bring both at once, and
// the main loop's step before the tics never saw the move.
TEST_F(MenuFrame, AMoveThatComesWithTheButtonActsWhereItWasMade)
{
    ASSERT_TRUE(server.start(800, 600)) << "no Xvfb";
    open(640, 480);
    bind_menu_keys(window);
    auto inside = [](const WidgetRect &rect, int px, int py) {
        return rect.x0 < px && px < rect.x1 && rect.y0 < py && py < rect.y1;
    };
    auto move_to = [this](int px, int py) {
        SDL_WarpMouseInWindow(get_window_handle(window), px, py);
        SDL_PumpEvents();
    };
    // The button through SDL's queue; the tic takes every event there is
    // until it comes out of the ring.
    auto button = [this](int pressed) {
        SDL_Event event = {};
        event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(get_window_handle(window));
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
        event.button.timestamp = SDL_GetTicks();
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        begin_menu_tics();
        bool seen = false;
        ASSERT_TRUE(wait_until(10, [&] {
            int code, took;
            while (next_event(window, &code, &took)) {
                menu_event(code, took);
                seen = seen || (code == menu_keys.cursor_left && took == pressed);
            }
            return seen;
        }));
    };
    // The next pass: its step, then the frame the player sees.
    auto next_pass = [this] {
        draw_menu();
        menu_cursor_step();
        glClear(GL_COLOR_BUFFER_BIT);
        draw_menu();
    };
    auto lit = [this](const WidgetRect &rect) { return red_at(rect.x1 - 3, (rect.y0 + rect.y1) / 2) > 180; };

    // A point of New Race that the next screen's Start lies under.
    set_menu_state(MENU_NEW_RACE);
    draw_menu();
    WidgetRect back = *menu_hover_rects(MENU_NEW_RACE)[0];
    WidgetRect start = *menu_hover_rects(MENU_NEW_RACE)[1];
    set_menu_state(MENU_MAIN);
    draw_menu();
    WidgetRect new_race = *menu_hover_rects(MENU_MAIN)[0];
    const WidgetRect &bike_setup = *menu_hover_rects(MENU_MAIN)[5];
    int click_x = (std::max(start.x0, new_race.x0) + std::min(start.x1, new_race.x1)) / 2;
    int click_y = (std::max(start.y0, new_race.y0) + std::min(start.y1, new_race.y1)) / 2;
    ASSERT_TRUE(inside(start, click_x, click_y));
    ASSERT_TRUE(inside(new_race, click_x, click_y));

    // Bike Setup hovered; then onto New Race and down at once. New Race
    // opens on Back, as after a pause before the click: the pointer has
    // not moved on it.
    move_to((bike_setup.x0 + bike_setup.x1) / 2, (bike_setup.y0 + bike_setup.y1) / 2);
    next_pass();
    ASSERT_EQ(menu_selection, 5);
    move_to(click_x, click_y);
    button(1);
    ASSERT_EQ(menu_state, MENU_NEW_RACE);
    button(0);
    next_pass();
    EXPECT_TRUE(lit(back)) << "Back is not selected";
    unsigned char start_pixel[4];
    glReadPixels(start.x1 - 3, height - 1 - (start.y0 + start.y1) / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, start_pixel);
    EXPECT_LT(start_pixel[1], 180) << "Start took the selection (its frame lights green)";
    EXPECT_EQ(menu_selection, 0);

    // Laps dragged from a quarter of its bar: the last stretch of the drag
    // and the release come together, and the slider ends where the button
    // went up.
    const WidgetRect laps = *menu_hover_rects(MENU_NEW_RACE)[6];
    int y = (laps.y0 + laps.y1) / 2;
    auto bar_at = [&](double fraction) {
        return (int)lround(laps_slider.bar_x0 + fraction * (laps_slider.bar_x1 - laps_slider.bar_x0));
    };
    move_to(bar_at(0.25), y);
    next_pass();
    button(1);
    double pressed_value = laps_slider.value;
    move_to(bar_at(0.5), y);
    next_pass();
    EXPECT_GT(laps_slider.value, pressed_value);
    move_to(bar_at(0.75), y);
    button(0);
    next_pass();
    double range = laps_slider.maximum - laps_slider.minimum;
    EXPECT_NEAR(laps_slider.value, laps_slider.minimum + 0.75 * range, laps_slider.step);
    // The selected slider's fill is dark on its light frame.
    EXPECT_LT(red_at(bar_at(0.72), y), 80) << "the bar is not filled to the release";
    EXPECT_GT(red_at(bar_at(0.78), y), 150) << "the bar is filled past the release";
    move_to(bar_at(0.25), y);
    next_pass();
    EXPECT_NEAR(laps_slider.value, laps_slider.minimum + 0.75 * range, laps_slider.step)
        << "a move after the release dragged on";
}

TEST_F(MenuFrame, EveryScreenDraws)
{
    open(320, 240);
    static const char *const choices[] = {"one", "two", "three"};
    OptionList list = {"List", choices, 3, 1, {-1, -1, -1, -1}};
    show_series_page(0);   // rows named from the series list as it is now
    for (int state = MENU_MAIN; state < MENU_STATE_LIMIT; state++) {
        set_menu_state(state);
        if (state == MENU_CHOOSER)
            open_chooser(&list, "Choose", set_choice_result);
        draw_menu();
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << state;
    }
    // The console's history at either end of its scroll, and beyond.
    set_menu_state(MENU_CONSOLE);
    for (int scroll : {950, 2000, -7}) {
        console_scroll = scroll;
        draw_menu();
    }
    console_scroll = 0;
    // The main menu's buttons were given rectangles inside the window.
    for (const WidgetRect *const *r = menu_hover_rects(MENU_MAIN); *r; r++) {
        EXPECT_GE((*r)->x0, 0);
        EXPECT_LE((*r)->y1, 240);
    }
}

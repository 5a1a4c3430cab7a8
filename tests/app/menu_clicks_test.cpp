// The real program in windows of a small 4:3 size and a wide 21:9 one, on an
// X server of its own, its menus driven with the pointer as a person drives
// them: on every screen a click on the last item, where the screens drawn
// at that window size in this process have it, selects that item in the
// program's own frame, lit up to its rectangle's right end and no further,
// and acts on it; the settings it changed are in the program's
// configuration when it ends from the exit screen.
#include "app/bike_setup.h"
#include "app/menu.h"
#include "app/race_screen_items.h"
#include "app/setup_screen_items.h"
#include "app/sound_settings.h"
#include "app/widget_draw.h"
#include "datagen/gamedata_fixture.h"
#include "program_fixture.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "support/render_fixtures.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Spot {
    int x, y;
};

// A point across a rectangle at the fraction of its width, halfway down.
Spot across(const WidgetRect &r, float fraction)
{
    return {r.x0 + (int)lroundf(fraction * (float)(r.x1 - r.x0)), (r.y0 + r.y1) / 2};
}
// Just inside its right end, where a selected item's light box shows
// behind no text and past any slider fill below three quarters.
Spot right_end(const WidgetRect &r)
{
    return {r.x1 - 4, (r.y0 + r.y1) / 2};
}
// Just past its right end and its border (an eighth of its height).
Spot past_right_end(const WidgetRect &r)
{
    return {r.x1 + (r.y1 - r.y0 + 7) / 8 + 3, (r.y0 + r.y1) / 2};
}

struct Bar {
    int x0, x1;
};

// Each screen's item rectangles as this process draws them in a window of
// the size, and the bars of the sliders clicked.
struct Layout {
    std::map<int, std::vector<WidgetRect>> rects;
    Bar mass_distribution, restricted_lock, competitor_volume;
};

Layout draw_screens(int width, int height)
{
    Layout layout;
    GameWindow *window = open_test_gl_window(width, height);
    EXPECT_NE(window, nullptr) << "no display";
    if (!window)
        return layout;
    window_width = width;
    window_height = height;
    set_projection((float)width, (float)height, 90.0f);
    // The points series screen as the shipped series fills it: one row.
    race_items.series_rows[0].label = "Cinder Hollow Cup";
    for (int state : {MENU_MAIN, MENU_NEW_RACE, MENU_PLAYBACK_RACE, MENU_POINTS_SERIES, MENU_SERIES_STANDINGS,
                      MENU_TIME_TRIAL, MENU_BIKE_SETUP, MENU_SUSPENSION_GEARING, MENU_ADVANCED_STABILITY,
                      MENU_CONTROLS, MENU_GRAPHICS_SOUND, MENU_ADVANCED_GRAPHICS, MENU_MULTIPLAYER, MENU_CHOOSER}) {
        set_menu_state(state);
        if (state == MENU_CHOOSER)
            open_chooser(&bike_setup.bike, "Choose Bike", choose_bike_result);
        draw_menu();
        for (const WidgetRect *const *r = menu_hover_rects(state); *r; r++)
            layout.rects[state].push_back(**r);
    }
    race_items.series_rows[0].label = nullptr;
    set_menu_state(MENU_NONE);
    layout.mass_distribution = {bike_setup.rider_mass_distribution.bar_x0, bike_setup.rider_mass_distribution.bar_x1};
    layout.restricted_lock = {bike_setup.restricted_lock.bar_x0, bike_setup.restricted_lock.bar_x1};
    layout.competitor_volume = {comp_volume_slider.bar_x0, comp_volume_slider.bar_x1};
    close_test_gl_window(window);
    return layout;
}

double number(const std::string &text)
{
    return text.empty() ? NAN : atof(text.c_str());
}

// The screens a run goes through: the race screens and Multiplayer, or
// the setup, options and controls screens (a run each keeps each test
// short); every run ends with Quit.
enum ScreenGroup { RACE_SCREENS, SETUP_SCREENS };

void click_the_last_items(int width, int height, ScreenGroup group, const char *name)
{
    if (gamedata_dir().empty() || !RUTLINE_BINARY[0])
        GTEST_SKIP() << "no generated data or program";
    use_game_data(gamedata_dir() + "/data");
    // Drawn here before the program's own server is started: this process
    // keeps the display of its first window.
    Layout layout = draw_screens(width, height);
    ASSERT_FALSE(layout.rects.empty());
    // An item the screen drew (a hidden one has no place to click).
    auto item = [&](int state, int index) {
        WidgetRect r = layout.rects[state].at((size_t)index);
        EXPECT_GT(r.x1, r.x0) << "screen " << state << " did not draw item " << index;
        return r;
    };

    PrivateDisplay server;
    ASSERT_TRUE(server.start(width, height)) << "no Xvfb";
    XSession x;
    ASSERT_TRUE(x.open());
    std::string home = program_home(name);
    ASSERT_TRUE(write_file(home + "config", "video_mode=Windowed\nxres=" + std::to_string(width) +
                                                "\nyres=" + std::to_string(height) + "\n"));
    Child child = start_program(name, gamedata_dir() + "/packed", {}, {{"DISPLAY", server.name}});
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0)
                wait_exit_status(pid, 0);
        }
    } reaper = {child.pid};

    unsigned long window = 0;
    auto ended = [&] { return waitpid(child.pid, nullptr, WNOHANG) == child.pid && (reaper.pid = -1); };
    // The selected item is drawn light grey behind black text; the others
    // are darker than it everywhere.
    auto lit = [&](Spot at) {
        WindowPicture pixel;
        return x.picture(window, &pixel, at.x, at.y, 1, 1) && pixel.grey(0, 0) > 180;
    };
    // A start button is drawn green, selected or not.
    auto green = [&](Spot at) {
        WindowPicture pixel;
        if (!x.picture(window, &pixel, at.x, at.y, 1, 1))
            return false;
        const unsigned char *p = pixel.at(0, 0);
        return p[1] > p[0] + 40 && p[1] > p[2] + 40;
    };
    ASSERT_TRUE(wait_until(60, [&] { return ended() || (window = x.find_window("Rutline")) != 0; }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";
    int shown_width, shown_height;
    x.size(window, &shown_width, &shown_height);
    ASSERT_EQ(shown_width, width);
    ASSERT_EQ(shown_height, height);

    const Spot new_race = right_end(item(MENU_MAIN, 0));
    ASSERT_TRUE(wait_until(60, [&] { return ended() || lit(new_race); }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";

    // Escape closes the menus (the main menu too, which is then seen gone),
    // Escape again opens the main menu; what comes after goes to a frame
    // that shows it, not to the tic that changed the screen.
    auto to_main_menu = [&] {
        x.key(X_KEY_ESCAPE);
        ASSERT_TRUE(wait_until(10, [&] { return !lit(new_race); }));
        x.key(X_KEY_ESCAPE);
        ASSERT_TRUE(wait_until(10, [&] { return lit(new_race); })) << "no main menu";
    };
    // From the main menu, down to its item and into the screen: shown once
    // the screen's first item is selected.
    auto open = [&](int downs, int state) {
        SCOPED_TRACE("to screen " + std::to_string(state));
        to_main_menu();
        if (testing::Test::HasFatalFailure())
            return;
        for (int i = 0; i < downs; i++)
            x.key(X_KEY_DOWN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_MAIN, downs))); }));
        x.key(X_KEY_RETURN);
        ASSERT_TRUE(wait_until(10, [&] { return !lit(new_race) && lit(right_end(item(state, 0))); }))
            << "screen " << state << " did not open";
    };
    // A click on the screen's last item, at the fraction of its width,
    // lights the item.
    auto click_last = [&](int state, int index, float fraction) {
        ASSERT_EQ((size_t)index + 1, layout.rects[state].size()) << "screen " << state;
        const WidgetRect last = item(state, index);
        ASSERT_FALSE(lit(right_end(last))) << "screen " << state << ": the last item is lit before the click";
        const Spot at = across(last, fraction);
        x.click_at(window, at.x, at.y);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(last)); }))
            << "screen " << state << ": the click did not select its last item";
        // Drawn where its rectangle is: its light box ends there.
        EXPECT_FALSE(lit(past_right_end(last))) << "screen " << state << ": the item is drawn past its rectangle";
    };
    // A quarter along a slider's bar, as a fraction of its item's width.
    auto on_bar = [&](int state, int index, Bar bar) {
        const WidgetRect r = item(state, index);
        return (float)(bar.x0 + (bar.x1 - bar.x0) / 4 - r.x0) / (float)(r.x1 - r.x0);
    };

    if (group == RACE_SCREENS) {
        open(0, MENU_NEW_RACE);
        if (testing::Test::HasFatalFailure())
            return;
        click_last(MENU_NEW_RACE, 46, 0.75f);   // Gate 40's choice
        if (testing::Test::HasFatalFailure())
            return;
        open(1, MENU_PLAYBACK_RACE);
        if (testing::Test::HasFatalFailure())
            return;
        click_last(MENU_PLAYBACK_RACE, 23, 0.5f);   // Next Page
        if (testing::Test::HasFatalFailure())
            return;
        open(2, MENU_POINTS_SERIES);
        if (testing::Test::HasFatalFailure())
            return;
        // The series' row opens its standings, where the start button is green.
        const Spot enter = across(item(MENU_SERIES_STANDINGS, 1), 0.9f);
        ASSERT_FALSE(green(enter));
        x.click_at(window, across(item(MENU_POINTS_SERIES, 2), 0.5f).x, across(item(MENU_POINTS_SERIES, 2), 0.5f).y);
        ASSERT_TRUE(wait_until(10, [&] { return green(enter); })) << "a click on the series did not open it";
        click_last(MENU_SERIES_STANDINGS, 3, 0.5f);   // Reset Points
        if (testing::Test::HasFatalFailure())
            return;
        open(3, MENU_TIME_TRIAL);
        if (testing::Test::HasFatalFailure())
            return;
        click_last(MENU_TIME_TRIAL, 4, 0.75f);   // Backing Up Aborts Attempt
        if (testing::Test::HasFatalFailure())
            return;
        open(4, MENU_MULTIPLAYER);
        if (testing::Test::HasFatalFailure())
            return;
        click_last(MENU_MULTIPLAYER, 3, 0.5f);   // Server
        if (testing::Test::HasFatalFailure())
            return;
    } else {
        open(5, MENU_BIKE_SETUP);
        if (testing::Test::HasFatalFailure())
            return;
        click_last(MENU_BIKE_SETUP, 24, 0.85f);   // Lean Indicator
        if (testing::Test::HasFatalFailure())
            return;

        // The bike's chooser: Next Page shows the second page, from whose last
        // row up from Next Page a bike is chosen.
        open(5, MENU_BIKE_SETUP);
        if (testing::Test::HasFatalFailure())
            return;
        for (int i = 0; i < 3; i++)
            x.key(X_KEY_DOWN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_BIKE_SETUP, 3))); }));
        x.key(X_KEY_RETURN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_CHOOSER, 0))); })) << "no chooser";
        click_last(MENU_CHOOSER, 22, 0.5f);   // Next Page
        if (testing::Test::HasFatalFailure())
            return;
        x.key(X_KEY_UP);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_CHOOSER, 21))); }));
        x.key(X_KEY_RETURN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_BIKE_SETUP, 0))); }));

        // Suspension and Gearing, then Advanced Stability Setup, from Bike Setup.
        x.key(X_KEY_DOWN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_BIKE_SETUP, 1))); }));
        x.key(X_KEY_RETURN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_SUSPENSION_GEARING, 0))); }));
        click_last(MENU_SUSPENSION_GEARING, 20, on_bar(MENU_SUSPENSION_GEARING, 20, layout.mass_distribution));
        if (testing::Test::HasFatalFailure())
            return;
        open(5, MENU_BIKE_SETUP);
        if (testing::Test::HasFatalFailure())
            return;
        x.key(X_KEY_DOWN);
        x.key(X_KEY_DOWN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_BIKE_SETUP, 2))); }));
        x.key(X_KEY_RETURN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_ADVANCED_STABILITY, 0))); }));
        click_last(MENU_ADVANCED_STABILITY, 15, on_bar(MENU_ADVANCED_STABILITY, 15, layout.restricted_lock));
        if (testing::Test::HasFatalFailure())
            return;

        // Graphics/Sound Setup, then Advanced Graphics Setup from it.
        open(6, MENU_GRAPHICS_SOUND);
        if (testing::Test::HasFatalFailure())
            return;
        click_last(MENU_GRAPHICS_SOUND, 17, on_bar(MENU_GRAPHICS_SOUND, 17, layout.competitor_volume));
        if (testing::Test::HasFatalFailure())
            return;
        open(6, MENU_GRAPHICS_SOUND);
        if (testing::Test::HasFatalFailure())
            return;
        x.key(X_KEY_DOWN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_GRAPHICS_SOUND, 1))); }));
        x.key(X_KEY_RETURN);
        ASSERT_TRUE(wait_until(10, [&] { return lit(right_end(item(MENU_ADVANCED_GRAPHICS, 0))); }));
        click_last(MENU_ADVANCED_GRAPHICS, 13, 0.75f);   // Enable Reflections
        if (testing::Test::HasFatalFailure())
            return;

        // Customize Controls: the click on Screenshot waits for a key, X.
        open(7, MENU_CONTROLS);
        if (testing::Test::HasFatalFailure())
            return;
        click_last(MENU_CONTROLS, 20, 0.6f);   // Screenshot
        if (testing::Test::HasFatalFailure())
            return;
        // Its value box, a quarter of the row in: "<<PRESS A KEY>>" in black
        // across it while the key is awaited, then the key's name, "x", at its
        // start alone.
        const WidgetRect screenshot = item(MENU_CONTROLS, 20);
        const int unit = screenshot.y1 - screenshot.y0;
        const int box = screenshot.x0 + (screenshot.x1 - screenshot.x0) / 4;
        auto awaiting = [&] {
            WindowPicture strip;
            if (!x.picture(window, &strip, box + 2 * unit, (screenshot.y0 + screenshot.y1) / 2, 4 * unit, 1))
                return false;
            for (int i = 0; i < strip.width; i++)
                if (strip.grey(i, 0) < 100)
                    return true;
            return false;
        };
        ASSERT_TRUE(wait_until(10, awaiting)) << "the click did not start waiting for a key";
        x.key(X_KEY_X);
        ASSERT_TRUE(wait_until(10, [&] { return !awaiting(); })) << "X was not taken";
    }

    // Quit, clicked, asks; any key leaves.
    to_main_menu();
    if (testing::Test::HasFatalFailure())
        return;
    const Spot quit = across(item(MENU_MAIN, 8), 0.5f);
    x.click_at(window, quit.x, quit.y);
    ASSERT_TRUE(wait_until(10, [&] { return !lit(right_end(item(MENU_MAIN, 8))) && !lit(new_race); }))
        << "a click on Quit did not leave the main menu";
    x.key(X_KEY_X);
    int status = wait_exit_status(child.pid, 30);
    reaper.pid = -1;
    std::string errors;
    read_file(child.errors_path, &errors);
    ASSERT_EQ(status, 0) << "the game did not leave from the exit screen\n" << errors.substr(0, 2000);

    std::map<std::string, std::string> saved = file_settings(home + "config");
    if (group == RACE_SCREENS) {
        EXPECT_EQ(saved["slot39"], "Human");
        EXPECT_EQ(saved["time_trial_abort"], "No");
    } else {
        EXPECT_EQ(saved["lean_indicator"], "No");
        EXPECT_EQ(saved["bike"], bike_setup.bike.choices[39]);
        EXPECT_NEAR(number(saved["rider_mass_distribution"]), 0.33 + 0.17 / 4, 0.011);
        EXPECT_NEAR(number(saved["restricted_lock"]), 45.0 / 4, 0.2);
        EXPECT_NEAR(number(saved["comp_volume"]), 10.0 / 4, 0.6);
        EXPECT_EQ(saved["reflections"], "No");
        EXPECT_EQ(saved["screenshot_key"], "(k)X");
    }
}

}  // namespace

TEST(MenuClicks, TheLastItemOfTheRaceScreensActsIn800x600)
{
    click_the_last_items(800, 600, RACE_SCREENS, "race_small");
}

TEST(MenuClicks, TheLastItemOfTheSetupScreensActsIn800x600)
{
    click_the_last_items(800, 600, SETUP_SCREENS, "setup_small");
}

TEST(MenuClicks, TheLastItemOfTheRaceScreensActsIn2560x1080)
{
    click_the_last_items(2560, 1080, RACE_SCREENS, "race_wide");
}

TEST(MenuClicks, TheLastItemOfTheSetupScreensActsIn2560x1080)
{
    click_the_last_items(2560, 1080, SETUP_SCREENS, "setup_wide");
}

// The real program in a 640 x 480 window on an X server of its own, driven
// as a person drives it: the pointer moved and clicked through the server,
// the window moved, the frame read back from the server. A click acts on
// the item under the pointer and no other, wherever the window is, and
// hovering an item then pressing Return acts on that item; a switch to full
// screen that the window does not follow leaves every screen laid out for
// the window it really is. A new player finds the game's points series there
// and enters its first round.
#include "datagen/gamedata_fixture.h"
#include "program_fixture.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>

namespace {

// A 4:3 window 480 pixels high: the menus' screen keeps a 48th of its
// height clear all round, so it is 460.8 pixels high, 14.4 pixels a unit of
// a panel 32 units high, its top-left corner at (12.8, 9.6).
const float SCREEN = 480.0f * 24.0f / 25.0f;
const float UNIT = SCREEN / 32.0f;
const float LEFT = 12.8f, TOP = 9.6f;

// The middle of the row whose layout pen is at y (one unit high, y downward
// in pixels).
int row_middle(float pen_y)
{
    return (int)(TOP + (-pen_y - 0.5f) * UNIT);
}

// Main menu: nine buttons 15 units wide, the first at -4.5, 1.375 apart.
int main_menu_row(int item)
{
    return row_middle(-4.5f - 1.375f * (float)item);
}
const int MAIN_MENU_X = (int)(LEFT + 7.0f * UNIT);
const int MAIN_MENU_RIGHT_END = (int)(LEFT + 14.6f * UNIT);   // inside the frame, past every label

// New Race: its back button 2 units below the title; the column of Track,
// Record Demo, Robot Skill, Minutes and Laps 15.5 units in, 1.375 apart,
// reaching the panel's right edge, its choices and bars from 25.8125 units.
const int NEW_RACE_BACK_ROW = row_middle(-3.125f);
int new_race_row(int item)   // 0 Track .. 4 Laps
{
    return row_middle(-3.125f - 1.375f * (float)item);
}
const float BAR_LEFT = LEFT + 25.8125f * UNIT, BAR_RIGHT = LEFT + 42.666668f * UNIT;
const int COLUMN_RIGHT_END = (int)(LEFT + 42.0f * UNIT);
const int CHOICE_X = (int)(LEFT + 33.0f * UNIT);

// Graphics/Sound Setup: its Back button where New Race has its own; below
// the presets, in a panel 36 units high, the Video Mode list and the
// Switch To Selected Mode Now button reaching across the panel.
const int GRAPHICS_BACK_ROW = row_middle(-3.125f);
const int SWITCH_MODE_ROW = (int)(TOP + 16.25f * SCREEN / 36.0f);
const int SWITCH_MODE_X = (int)(LEFT + 40.0f * SCREEN / 36.0f);

// Where a click sets a slider of that range to the value.
int bar_x(float value, float maximum)
{
    return (int)lroundf(BAR_LEFT + (BAR_RIGHT - BAR_LEFT) * value / maximum);
}

// The selected item is drawn light grey behind black text; the others are
// darker than it everywhere.
bool is_highlighted(XSession &x, unsigned long window, int px, int py)
{
    WindowPicture pixel;
    return x.picture(window, &pixel, px, py, 1, 1) && pixel.grey(0, 0) > 180;
}

// A screen's back button, 2 units below its title.
const int SCREEN_BACK_ROW = row_middle(-3.125f);
// Points Series: the back button, the hidden Prev Page, then the series
// rows 1.25 apart as buttons the list's width, 0.33 units in.
int series_row(int row)
{
    return row_middle(-5.125f - 1.25f * (float)(row + 1));
}
const int SERIES_ROW_RIGHT_END = (int)(LEFT + 40.0f * UNIT);
// A series' standings: Back, Enter Next Event, Practice, Reset Points.
const int ENTER_NEXT_EVENT_ROW = row_middle(-3.125f - 1.375f);

// A selected start button is drawn green behind light text.
bool is_start_highlighted(XSession &x, unsigned long window, int px, int py)
{
    WindowPicture pixel;
    if (!x.picture(window, &pixel, px, py, 1, 1))
        return false;
    const unsigned char *p = pixel.at(0, 0);
    return p[1] > 150 && p[0] < 100 && p[2] < 100;
}

// The main menu's items read back: the one drawn selected, -1 when none or
// more than one is, -2 when the window cannot be read.
int selected_main_menu_item(XSession &x, unsigned long window)
{
    WindowPicture picture;
    if (!x.picture(window, &picture) || picture.width <= MAIN_MENU_RIGHT_END)
        return -2;
    int selected = -1;
    for (int item = 0; item < 9; item++)
        if (picture.grey(MAIN_MENU_RIGHT_END, main_menu_row(item)) > 180)
            selected = selected == -1 ? item : 9;
    return selected == 9 ? -1 : selected;
}

// The exit screen: its line, white, centred across the window in the 14th
// unit from the top of a panel 25 units high, and no main menu item lit.
// False when the window cannot be read.
bool shows_exit_screen(XSession &x, unsigned long window)
{
    const int top = (int)(TOP + 13.0f * SCREEN / 25.0f), bottom = (int)(TOP + 14.0f * SCREEN / 25.0f) + 1;
    WindowPicture band;
    if (!x.picture(window, &band, 0, top, 640, bottom - top))
        return false;
    int white = 0, left = band.width, right = 0;
    for (int y = 0; y < band.height; y++)
        for (int px = 0; px < band.width; px++) {
            const unsigned char *p = band.at(px, y);
            if (p[0] > 240 && p[1] > 240 && p[2] > 240) {
                white++;
                left = std::min(left, px);
                right = std::max(right, px);
            }
        }
    return white > 150 && right - left > 300 && std::abs(left + right - 640) < 20 &&
           selected_main_menu_item(x, window) == -1;
}

}  // namespace

TEST(Pointer, ClicksAndHoverActOnTheItemUnderThePointerWhereverTheWindowIs)
{
    if (gamedata_dir().empty() || !RUTLINE_BINARY[0])
        GTEST_SKIP() << "no generated data or program";
    PrivateDisplay server;
    ASSERT_TRUE(server.start(1024, 768)) << "no Xvfb";
    XSession x;
    ASSERT_TRUE(x.open());
    std::string home = program_home("pointer");
    ASSERT_TRUE(write_file(home + "config", "video_mode=Windowed\nxres=640\nyres=480\n"
                                            "record=No\nskill=Amateur\nminutes=7\nlaps=5\n"));
    Child child = start_program("pointer", gamedata_dir() + "/data", {}, {{"DISPLAY", server.name}});
    // A failed step leaves no game behind.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0)
                wait_exit_status(pid, 0);
        }
    } reaper = {child.pid};

    unsigned long window = 0;
    auto shows = [&](int px, int py) { return is_highlighted(x, window, px, py); };
    // A program that ends early fails the waits at once.
    auto ended = [&] { return waitpid(child.pid, nullptr, WNOHANG) == child.pid && (reaper.pid = -1); };
    ASSERT_TRUE(wait_until(60, [&] { return ended() || (window = x.find_window("Rutline")) != 0; }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";
    int width, height;
    x.size(window, &width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    // The title screen with the main menu, "New Race" selected.
    ASSERT_TRUE(wait_until(60, [&] { return ended() || shows(MAIN_MENU_RIGHT_END, main_menu_row(0)); }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";

    // Hovering selects: "Bike Setup" lights up and "New Race" goes dark.
    x.point_at(window, MAIN_MENU_X, main_menu_row(5));
    ASSERT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, main_menu_row(5)); }))
        << "hovering Bike Setup did not select it";
    EXPECT_EQ(selected_main_menu_item(x, window), 5) << "New Race is still lit, or the window cannot be read";

    // A click, moved to and made at once, opens the screen under it.
    x.click_at(window, MAIN_MENU_X, main_menu_row(0));
    ASSERT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, NEW_RACE_BACK_ROW); }))
        << "a click on New Race did not open it";

    // With the window at the origin: Record Demo's choice, then the Laps bar.
    int left = -1, top = -1;
    x.move_window(window, 0, 0);
    ASSERT_TRUE(wait_until(10, [&] {
        x.origin(window, &left, &top);
        return left == 0 && top == 0;
    }));
    x.click_at(window, CHOICE_X, new_race_row(1));
    ASSERT_TRUE(wait_until(10, [&] { return shows(COLUMN_RIGHT_END, new_race_row(1)); }));
    x.click_at(window, bar_x(15, 50), new_race_row(4));
    ASSERT_TRUE(wait_until(10, [&] { return shows(COLUMN_RIGHT_END, new_race_row(4)); }));

    // Moved away from the origin: the Minutes bar.
    x.move_window(window, 150, 110);
    ASSERT_TRUE(wait_until(10, [&] {
        x.origin(window, &left, &top);
        return left == 150 && top == 110;
    }));
    x.click_at(window, bar_x(42, 60), new_race_row(3));
    ASSERT_TRUE(wait_until(10, [&] { return shows(COLUMN_RIGHT_END, new_race_row(3)); }));

    // Back on the main menu, hover Quit and press Return: the exit screen,
    // where any key ends the game.
    x.key(X_KEY_ESCAPE);
    x.key(X_KEY_ESCAPE);
    ASSERT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, main_menu_row(0)); }));
    x.point_at(window, MAIN_MENU_X, main_menu_row(8));
    ASSERT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, main_menu_row(8)); }))
        << "hovering Quit did not select it";
    x.key(X_KEY_RETURN);
    ASSERT_TRUE(wait_until(10, [&] { return shows_exit_screen(x, window); })) << "no exit screen";
    x.key(X_KEY_X);
    int status = wait_exit_status(child.pid, 30);
    reaper.pid = -1;
    std::string errors;
    read_file(child.errors_path, &errors);
    EXPECT_EQ(status, 0) << "the game did not leave from the exit screen\n" << errors.substr(0, 2000);

    // Each click changed its own item and no other.
    std::map<std::string, std::string> saved = file_settings(home + "config");
    EXPECT_EQ(saved["record"], "Yes");
    EXPECT_EQ(saved["laps"], "15.000000");
    EXPECT_EQ(saved["minutes"], "42.000000");
    EXPECT_EQ(saved["skill"], "Amateur");
    EXPECT_EQ(saved["track"], "tracks/cinder_hollow");
}

// The window stays 640 x 480 when full screen is asked for on a server
// without a window manager, though SDL reports the desktop's size: the main
// menu and the setup screen stay where a 640 x 480 window has them, whole,
// and the pointer still hovers the item under it.
TEST(Pointer, ScreensKeepToTheWindowWhenAFullScreenSwitchDoesNotHappen)
{
    if (gamedata_dir().empty() || !RUTLINE_BINARY[0])
        GTEST_SKIP() << "no generated data or program";
    PrivateDisplay server;
    ASSERT_TRUE(server.start(1024, 768)) << "no Xvfb";
    XSession x;
    ASSERT_TRUE(x.open());
    std::string home = program_home("switch");
    ASSERT_TRUE(write_file(home + "config", "video_mode=Windowed\nxres=640\nyres=480\n"));
    Child child = start_program("switch", gamedata_dir() + "/data", {}, {{"DISPLAY", server.name}});
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0)
                wait_exit_status(pid, 0);
        }
    } reaper = {child.pid};

    unsigned long window = 0;
    auto shows = [&](int px, int py) { return is_highlighted(x, window, px, py); };
    auto ended = [&] { return waitpid(child.pid, nullptr, WNOHANG) == child.pid && (reaper.pid = -1); };
    ASSERT_TRUE(wait_until(60, [&] { return ended() || (window = x.find_window("Rutline")) != 0; }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";
    ASSERT_TRUE(wait_until(60, [&] { return ended() || shows(MAIN_MENU_RIGHT_END, main_menu_row(0)); }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";

    // Graphics/Sound Setup opens on its Back button.
    x.click_at(window, MAIN_MENU_X, main_menu_row(6));
    ASSERT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, GRAPHICS_BACK_ROW); }));
    // Down to Video Mode, back to Default Fullscreen, down to the switch.
    for (int i = 0; i < 6; i++)
        x.key(X_KEY_DOWN);
    x.key(X_KEY_LEFT);
    x.key(X_KEY_DOWN);
    ASSERT_TRUE(wait_until(10, [&] { return shows(SWITCH_MODE_X, SWITCH_MODE_ROW); }));
    x.key(X_KEY_RETURN);

    // SDL takes the switch as done; the window stays as it was.
    std::string log = home + "lastlog.txt";
    ASSERT_TRUE(wait_until(20, [&] { return has_line(log_lines(log), "WM_SIZE message 1024x768"); }))
        << "no switch to the desktop's size";
    int width, height;
    x.size(window, &width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);

    // The setup screen as before: up from the switch to Back.
    for (int i = 0; i < 7; i++)
        x.key(X_KEY_UP);
    EXPECT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, GRAPHICS_BACK_ROW); }))
        << "the Back button is off the window";
    // The main menu whole: New Race at the top, Quit hovered at the bottom.
    x.key(X_KEY_RETURN);
    EXPECT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, main_menu_row(0)); }))
        << "New Race is off the window";
    x.point_at(window, MAIN_MENU_X, main_menu_row(8));
    EXPECT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, main_menu_row(8)); }))
        << "hovering Quit did not select it";

    kill(child.pid, SIGTERM);
    int status = wait_exit_status(child.pid, 30);
    reaper.pid = -1;
    std::string errors;
    read_file(child.errors_path, &errors);
    EXPECT_EQ(status, 0) << errors.substr(0, 2000);
}

TEST(Pointer, ANewPlayerFindsTheGamesSeriesAndEntersItsFirstRound)
{
    if (gamedata_dir().empty() || !RUTLINE_BINARY[0])
        GTEST_SKIP() << "no generated data or program";
    PrivateDisplay server;
    ASSERT_TRUE(server.start(1024, 768)) << "no Xvfb";
    XSession x;
    ASSERT_TRUE(x.open());
    std::string home = program_home("series");
    ASSERT_TRUE(write_file(home + "config", "video_mode=Windowed\nxres=640\nyres=480\n"));
    // The packed data as shipped, and nothing of the player's own.
    Child child = start_program("series", gamedata_dir() + "/packed", {}, {{"DISPLAY", server.name}});
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0)
                wait_exit_status(pid, 0);
        }
    } reaper = {child.pid};

    unsigned long window = 0;
    auto shows = [&](int px, int py) { return is_highlighted(x, window, px, py); };
    auto ended = [&] { return waitpid(child.pid, nullptr, WNOHANG) == child.pid && (reaper.pid = -1); };
    ASSERT_TRUE(wait_until(60, [&] { return ended() || (window = x.find_window("Rutline")) != 0; }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";
    ASSERT_TRUE(wait_until(60, [&] { return ended() || shows(MAIN_MENU_RIGHT_END, main_menu_row(0)); }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";

    // With the keys, each pressed once the screen before it is drawn:
    // Points Series opens on its back button, and Down goes to the first
    // series (an empty list has no row to go to).
    x.key(X_KEY_DOWN);
    x.key(X_KEY_DOWN);
    x.key(X_KEY_RETURN);
    ASSERT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, SCREEN_BACK_ROW); }))
        << "Points Series did not open";
    x.key(X_KEY_DOWN);
    ASSERT_TRUE(wait_until(10, [&] { return shows(SERIES_ROW_RIGHT_END, series_row(0)); }))
        << "the Points Series screen lists no series";

    // Its standings, then Enter Next Event: the race of the first round.
    x.key(X_KEY_RETURN);
    ASSERT_TRUE(wait_until(10, [&] { return shows(MAIN_MENU_RIGHT_END, SCREEN_BACK_ROW); }))
        << "the series' standings did not open on their Back button";
    x.key(X_KEY_DOWN);
    ASSERT_TRUE(wait_until(10, [&] { return is_start_highlighted(x, window, MAIN_MENU_RIGHT_END, ENTER_NEXT_EVENT_ROW); }))
        << "Down did not select Enter Next Event";
    x.key(X_KEY_RETURN);
    std::string log = home + "lastlog.txt";
    ASSERT_TRUE(wait_until(10, [&] { return has_line(log_lines(log), "Resetting"); }))
        << "Enter Next Event started no race";
    ASSERT_TRUE(wait_until(100, [&] { return ended() || has_line(log_lines(log), "Max loading delay was"); }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";

    // Leaving the race counts the round: the player, who did not finish,
    // last of the eight, the seven robots before.
    kill(child.pid, SIGTERM);
    int status = wait_exit_status(child.pid, 60);
    reaper.pid = -1;
    EXPECT_EQ(status, 0);
    std::vector<std::string> standings = file_lines(home + "series/cinder_hollow_cup.series_standings");
    ASSERT_EQ(standings.size(), 1u) << "no round counted in the standings";
    std::vector<int> places;
    std::istringstream words(standings[0]);
    for (int place; words >> place;)
        places.push_back(place);
    ASSERT_EQ(places.size(), 8u) << standings[0];
    EXPECT_EQ(places.back(), 8);
    std::vector<int> robots(places.begin(), places.end() - 1);
    std::sort(robots.begin(), robots.end());
    EXPECT_EQ(robots, (std::vector<int>{1, 2, 3, 4, 5, 6, 7})) << standings[0];
}

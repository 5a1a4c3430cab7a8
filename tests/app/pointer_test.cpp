// The real program in a 640 x 480 window on an X server of its own, driven
// as a person drives it: the pointer moved and clicked through the server,
// the window moved, the frame read back from the server. A click acts on
// the item under the pointer and no other, wherever the window is, and
// hovering an item then pressing Return acts on that item. The session
// finds windows while others come and go.
#include "datagen/gamedata_fixture.h"
#include "program_fixture.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

// A 4:3 window 480 pixels high: the menu panel is 32 units high, 15 pixels a
// unit, its top-left corner the window's.
const float UNIT = 480.0f / 32.0f;

// The middle of the row whose layout pen is at y (one unit high, y downward
// in pixels).
int row_middle(float pen_y)
{
    return (int)((-pen_y - 0.5f) * UNIT);
}

// Main menu: nine buttons 15 units wide, the first at -4.5, 1.375 apart.
int main_menu_row(int item)
{
    return row_middle(-4.5f - 1.375f * (float)item);
}
const int MAIN_MENU_X = (int)(7.0f * UNIT);
const int MAIN_MENU_RIGHT_END = (int)(14.6f * UNIT);   // inside the frame, past every label

// New Race: its back button 2 units below the title; the column of Track,
// Record Demo, Robot Skill, Minutes and Laps 15.5 units in, 1.375 apart,
// reaching the panel's right edge, its choices and bars from 25.8125 units.
const int NEW_RACE_BACK_ROW = row_middle(-3.125f);
int new_race_row(int item)   // 0 Track .. 4 Laps
{
    return row_middle(-3.125f - 1.375f * (float)item);
}
const float BAR_LEFT = 25.8125f * UNIT, BAR_RIGHT = 42.666668f * UNIT;
const int COLUMN_RIGHT_END = 630;
const int CHOICE_X = 500;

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

std::map<std::string, std::string> settings(const std::string &path)
{
    std::map<std::string, std::string> values;
    for (const std::string &line : file_lines(path)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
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
    EXPECT_FALSE(shows(MAIN_MENU_RIGHT_END, main_menu_row(0)));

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
    ASSERT_TRUE(wait_until(10, [&] { return !shows(MAIN_MENU_RIGHT_END, main_menu_row(8)); }));
    x.key(X_KEY_X);
    int status = wait_exit_status(child.pid, 30);
    reaper.pid = -1;
    std::string errors;
    read_file(child.errors_path, &errors);
    EXPECT_EQ(status, 0) << "the game did not leave from the exit screen\n" << errors.substr(0, 2000);

    // Each click changed its own item and no other.
    std::map<std::string, std::string> saved = settings(home + "config");
    EXPECT_EQ(saved["record"], "Yes");
    EXPECT_EQ(saved["laps"], "15.000000");
    EXPECT_EQ(saved["minutes"], "42.000000");
    EXPECT_EQ(saved["skill"], "Amateur");
    EXPECT_EQ(saved["track"], "tracks/cinder_hollow");
}

// The session looks for windows while another client's come and go, as a
// program's short-lived windows do while it opens: a window gone between
// two requests about it is no window found, and the test goes on.
TEST(PointerSession, FindsAWindowWhileOthersComeAndGo)
{
    PrivateDisplay server;
    ASSERT_TRUE(server.start(640, 480)) << "no Xvfb";
    WindowChurn churn;
    ASSERT_TRUE(churn.start());
    XSession x;
    ASSERT_TRUE(x.open());
    ASSERT_TRUE(wait_until(10, [&] { return x.find_window("steady") != 0; }));
    int passing = 0;
    for (int look = 0; look < 2000; look++) {
        ASSERT_NE(x.find_window("steady"), 0u) << look;
        passing += x.find_window("passing") != 0;
    }
    EXPECT_GT(passing, 0) << "no window came and went";
}

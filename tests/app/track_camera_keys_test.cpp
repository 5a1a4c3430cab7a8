// The real program on an X server of its own, watching the default track's
// robot race from the free camera: Ctrl with M to U picks a track camera
// (the debug log names each pick) and does nothing more. Ctrl+S saves no
// screenshot and Ctrl+T opens no chat line, so the keys after it still
// pick cameras.
#include "datagen/gamedata_fixture.h"
#include "program_fixture.h"
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// The main menu's first item, light grey while selected (as the pointer
// test finds it): the program is up and takes keys.
bool main_menu_shown(XSession &x, unsigned long window)
{
    WindowPicture pixel;
    return x.picture(window, &pixel, 219, 60, 1, 1) && pixel.grey(0, 0) > 180;
}

std::vector<std::string> camera_lines(const std::string &log)
{
    std::vector<std::string> picks;
    for (const std::string &line : log_lines(log))
        if (line.rfind("Camera ", 0) == 0)
            picks.push_back(line);
    return picks;
}

}  // namespace

TEST(TrackCameraKeys, EachPicksItsCameraAndDoesNothingMore)
{
    if (gamedata_dir().empty() || !RUTLINE_BINARY[0])
        GTEST_SKIP() << "no generated data or program";
    PrivateDisplay server;
    ASSERT_TRUE(server.start(1024, 768)) << "no Xvfb";
    XSession x;
    ASSERT_TRUE(x.open());
    std::string home = program_home("camera_keys");
    ASSERT_TRUE(write_file(home + "config", "video_mode=Windowed\nxres=640\nyres=480\n"));
    // Six cameras of the home folder's own, in place of the track's: the
    // keys past the last one have a camera to fall back on.
    std::string cameras;
    for (int i = 0; i < 6; i++)
        cameras += "addcamera " + std::to_string(400 + 40 * i) + " 15 400\n";
    ASSERT_TRUE(write_file(home + "tracks/cinder_hollow/cameras", cameras));
    // With "--track" the robots race and no rider is the player's own: Tab
    // reaches the free camera.
    Child child = start_program("camera_keys", gamedata_dir() + "/data",
                                {"--track", "tracks/cinder_hollow", "--debug", "--nosound"},
                                {{"DISPLAY", server.name}});
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0)
                wait_exit_status(pid, 0);
        }
    } reaper = {child.pid};
    auto ended = [&] { return waitpid(child.pid, nullptr, WNOHANG) == child.pid && (reaper.pid = -1); };
    unsigned long window = 0;
    ASSERT_TRUE(wait_until(60, [&] { return ended() || (window = x.find_window("Rutline")) != 0; }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";
    ASSERT_TRUE(wait_until(120, [&] { return ended() || main_menu_shown(x, window); }));
    ASSERT_GT(reaper.pid, 0) << "the program ended early";

    // The menu closed, the view on to the chase and then the free camera.
    x.key(X_KEY_ESCAPE);
    x.key(X_KEY_TAB);
    x.key(X_KEY_TAB);

    // Six cameras: M picks camera 0 .. R camera 5; S, T and U
    // ask for cameras 6 to 8 and take the last. M again after them.
    const std::string log = home + "lastlog.txt";
    const char letters[] = "mnopqrstum";
    const int wanted[] = {0, 1, 2, 3, 4, 5, 5, 5, 5, 0};
    for (size_t i = 0; i < sizeof wanted / sizeof wanted[0]; i++) {
        SCOPED_TRACE(std::string("Ctrl+") + (char)(letters[i] - 'a' + 'A'));
        x.control_key(letters[i]);
        std::vector<std::string> picks;
        wait_until(20, [&] { return (picks = camera_lines(log)).size() > i || ended(); });
        ASSERT_GT(reaper.pid, 0) << "the program ended early";
        if (picks.size() <= i) {
            // The keys after it would go wherever this one went: the checks
            // below tell what else it did.
            ADD_FAILURE() << "no camera picked: " << picks.size() << " picks before";
            break;
        }
        EXPECT_EQ(picks.size(), i + 1);
        EXPECT_EQ(picks.back(), "Camera " + std::to_string(wanted[i]));
    }

    // Shut down in order; no key saved a picture.
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit_status(child.pid, 60), 0);
    reaper.pid = -1;
    EXPECT_TRUE(files_ending_in(home, ".png").empty()) << "a screenshot was saved";
    for (const std::string &line : log_lines(log))
        EXPECT_EQ(line.rfind("Saved \"screenshot", 0), std::string::npos) << line;
}

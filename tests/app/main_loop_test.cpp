// The real main loop over a window and a race on the loop track: a stage
// that stalls is the only one named by the stutter report, in the editor
// view the keys the editor does not use still reach the game, and a switch
// from full screen to a window gives it the configured size.
#include "race/race_fixture.h"

#include "app/bindings.h"
#include "app/capture.h"
#include "app/command_line.h"
#include "app/frame_pacing.h"
#include "app/graphics_settings.h"
#include "app/main_loop.h"
#include "app/menu.h"
#include "app/race_screens.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/stage_timers.h"
#include "app/video_modes.h"
#include "app/widgets.h"
#include "bike/bike_state.h"
#include "core/message.h"
#include "core/socket.h"
#include "editor/editor.h"
#include "net/client.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "platform/time.h"
#include "platform/window.h"
#include "render/camera_views.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "starting_state.h"
#include "support/render_fixtures.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Utility bindings by their table's order.
enum { SCREENSHOT = 0, NEXT_BIKE = 3, PAUSE = 7 };
// Key codes no editor key uses.
enum { PAUSE_CODE = 0x7101, SCREENSHOT_CODE = 0x7102, NEXT_BIKE_CODE = 0x7103, CAMERA_2_CODE = 13 };

struct LoopWindow : RaceWorld {
    GameWindow *window = nullptr;
    CommandLineOptions options;
    MainLoop loop;

    // Opens the window, races the player (slot 0) and a robot, and starts
    // the loop with no menu shown.
    void open(int editor)
    {
        window = open_gl_window("Rutline loop", 256, 256, 24, 8, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        load_gl_extensions();
        game_window = window;
        window_width = window_height = 256;
        bind_menu_keys(window);
        while (next_event(window, nullptr, nullptr)) {
        }
        editor_on = editor;
        // The settings as the program starts, and no stage timed yet, as
        // before a loop's first pass.
        restore_starting_settings();
        stutter_threshold = 0;
        stage_mark_time = 0;
        const int codes[2] = {1, 2};
        ASSERT_TRUE(start(codes, 2, 1, 0));
        default_command_line_options(&options);
        init_main_loop(&loop, &options);
        menu_state = MENU_NONE;
    }
    void close()
    {
        stutter_threshold = 0;
        stage_mark_time = 0;
        set_clock_function(nullptr);
        unbind_menu_keys();
        free_race_world();
        editor_on = 0;
        game_window = nullptr;
        close_gl_window(window);
    }
    void TearDown() override
    {
        RaceWorld::TearDown();
        restore_starting_settings();
    }
    // An event taken by the loop: passes a few milliseconds apart until the
    // ring is empty.
    void key(int code, int pressed)
    {
        push_event_now(window, code, pressed);
        run_until_taken();
    }
    // A key's press with the character it types, as the window pushes
    // them: one stamp, the character right after the key.
    void key_with_character(int code, int character)
    {
        int seconds, microseconds;
        get_time(&seconds, &microseconds);
        push_event(window, code, 1, seconds, microseconds);
        push_event(window, character, 1, seconds, microseconds);
        run_until_taken();
    }
    void run_until_taken()
    {
        for (int pass = 0; pass < 1000 && (pass < 2 || window->events.count > 0); pass++) {
            SDL_Delay(2);
            ASSERT_EQ(run_main_loop_pass(&loop), 1);
        }
    }
};

std::vector<std::string> stutter_lines()
{
    std::vector<std::string> lines;
    for (const auto &line : message_log.lines)
        if (strncmp(line, "Stutter in ", 11) == 0)
            lines.push_back(line);
    return lines;
}

// A clock that moves 1 ms a read, and 400 ms more at the first read after a
// race tic: the race tic stalls.
uint64_t stalling_milliseconds;
int last_tic_seen;
uint64_t stalling_clock()
{
    stalling_milliseconds += 1;
    if (current_tic != last_tic_seen) {
        last_tic_seen = current_tic;
        stalling_milliseconds += 400;
    }
    return stalling_milliseconds;
}

void time_a_stalled_tic(LoopWindow *fixture)
{
    fixture->open(0);
    if (testing::Test::HasFatalFailure())
        return;
    // Two passes to draw the scene and start the timer.
    ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    ASSERT_EQ(fixture->loop.view, VIEW_RIDER);
    last_tic_seen = current_tic;
    stalling_milliseconds = (uint64_t)(wall_clock_seconds() * 1000);
    set_clock_function(stalling_clock);
    stutter_threshold = 0.1;
    for (int pass = 0; pass < 3; pass++)
        ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    std::vector<std::string> lines = stutter_lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines)
        EXPECT_EQ(line.rfind("Stutter in tic - 0.4", 0), 0u) << line;
    fixture->close();
}

void press_game_keys_in_the_editor(LoopWindow *fixture)
{
    fixture->open(1);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_NE(editor_state, nullptr);
    utility_bindings[PAUSE].key_code = PAUSE_CODE;
    utility_bindings[SCREENSHOT].key_code = SCREENSHOT_CODE;
    utility_bindings[NEXT_BIKE].key_code = NEXT_BIKE_CODE;
    ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    fixture->key(KEY_TAB, 1);
    fixture->key(KEY_TAB, 0);
    ASSERT_EQ(fixture->loop.view, VIEW_EDITOR);

    fixture->key(PAUSE_CODE, 1);
    fixture->key(PAUSE_CODE, 0);
    EXPECT_EQ(fixture->loop.paused, 1);
    // With the spy setting Next Bike moves the view from the leader on.
    spy_mode = 1;
    followed_slot = running_order[0].slot;
    int next = step_viewed_slot(followed_slot, 1);
    ASSERT_NE(next, followed_slot);
    fixture->key(NEXT_BIKE_CODE, 1);
    fixture->key(NEXT_BIKE_CODE, 0);
    EXPECT_EQ(followed_slot, next);
    spy_mode = 0;
    camera_index = 5;
    fixture->key(CAMERA_2_CODE, 1);
    fixture->key(CAMERA_2_CODE, 0);
    EXPECT_EQ(camera_index, -1);   // the track has no cameras: the free camera
    // Screenshot alone stays out of the editor view.
    fixture->key(SCREENSHOT_CODE, 1);
    fixture->key(SCREENSHOT_CODE, 0);
    EXPECT_FALSE(file_exists(test_home_dir() + "screenshot001.png"));
    EXPECT_EQ(fixture->loop.view, VIEW_EDITOR);
    fixture->close();
}

// Online, the editor view runs the net and race stages; the riding keys
// held there reach no bike, nor end a time-trial attempt by backing up.
void hold_riding_keys_in_the_editor_online(LoopWindow *fixture)
{
    fixture->open(1);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_NE(editor_state, nullptr);
    // An open socket makes the loop online; nothing is sent. The player
    // holds slot 0 as a joined client does, and the server is half a
    // second ahead, so the tics run. Whatever the way out, the loop goes
    // back offline and out of time-trial mode.
    struct Online {
        int fd = open_udp_socket();
        int abort = time_trial_abort_list.selected;
        ~Online()
        {
            net_socket = -1;
            close_socket(fd);
            own_slot = NET_NO_SLOT;
            server_tic_estimate = 0;
            time_trial_mode = 0;
            time_trial_abort_list.selected = abort;
        }
    } online;
    ASSERT_NE(online.fd, -1);
    net_socket = online.fd;
    own_slot = 0;
    server_tic_estimate = (int)current_tic + 64;
    struct Held {
        int row;    // riding_bindings: Back up, Front Brake, Throttle, Left
        int code;   // no editor key
    } held[] = {{2, 0x7111}, {8, 0x7112}, {9, 0x7113}, {11, 0x7114}};
    for (const Held &h : held)
        riding_bindings[h.row].key_code = h.code;
    time_trial_mode = 1;
    time_trial_abort_list.selected = 1;
    ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    fixture->key(KEY_TAB, 1);
    fixture->key(KEY_TAB, 0);
    ASSERT_EQ(fixture->loop.view, VIEW_EDITOR);
    BikeState *own = get_slot_bike(0), *other = get_slot_bike(1);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(rider_kind[0], RIDER_LOCAL);
    const BikeState rest = *own;

    long long first_tic = current_tic;
    for (const Held &h : held)
        fixture->key(h.code, 1);
    for (int pass = 0; pass < 8 || current_tic < first_tic + 4; pass++) {
        ASSERT_LT(pass, 2000) << "no tic ran";
        SDL_Delay(2);
        ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    }
    EXPECT_EQ(fixture->loop.view, VIEW_EDITOR);
    EXPECT_EQ(false_start_penalty_tics, 0) << "the bike stays on the ground at the gate";
    EXPECT_EQ(fixture->loop.controls.throttle, 1.0f) << "the keys are held";
    EXPECT_EQ(own->throttle, rest.throttle);
    EXPECT_EQ(own->steer, rest.steer);
    EXPECT_EQ(own->front_brake, rest.front_brake);
    EXPECT_EQ(own->back_up, rest.back_up);
    EXPECT_EQ(get_slot_bike(1), other) << "backing up ended the attempt";
    for (const Held &h : held)
        fixture->key(h.code, 0);

    fixture->close();
}

// A key that picks a track camera does nothing else, but a riding control
// bound to it still follows it: Lean Backward ("m") held while Sit/Dab is on
// Right Ctrl.
void pick_cameras_with_bound_keys(LoopWindow *fixture)
{
    fixture->open(0);
    if (testing::Test::HasFatalFailure())
        return;
    // Key codes of scan codes no keyboard sends.
    const int LEAN_BACKWARD = 0, LEAN_KEY = EVENT_KEY_BASE + 0x1F0, SCREENSHOT_KEY = EVENT_KEY_BASE + 0x1F1;
    // The bindings as they were and no picture left, whatever the way out.
    struct Restore {
        int lean = riding_bindings[LEAN_BACKWARD].key_code, screenshot = utility_bindings[SCREENSHOT].key_code;
        ~Restore()
        {
            riding_bindings[LEAN_BACKWARD].key_code = lean;
            utility_bindings[SCREENSHOT].key_code = screenshot;
            remove((test_home_dir() + "screenshot001.png").c_str());
            screenshot_counter = 0;
        }
    } restore;
    screenshot_counter = 0;   // the next picture is the first
    riding_bindings[LEAN_BACKWARD].key_code = LEAN_KEY;
    utility_bindings[SCREENSHOT].key_code = SCREENSHOT_KEY;
    ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    ASSERT_EQ(fixture->loop.view, VIEW_RIDER);

    camera_index = 5;
    fixture->key_with_character(LEAN_KEY, 13);   // Ctrl+M
    EXPECT_EQ(camera_index, -1) << "the track has no cameras: the free camera";
    EXPECT_EQ(fixture->loop.controls.lean, 1.0f) << "the lean key is held";

    camera_index = 5;
    fixture->key_with_character(SCREENSHOT_KEY, 19);   // Ctrl+S
    EXPECT_EQ(camera_index, -1);
    for (int pass = 0; pass < 4; pass++)
        ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    EXPECT_FALSE(file_exists(test_home_dir() + "screenshot001.png"));

    // The same key alone is the screenshot.
    fixture->key(SCREENSHOT_KEY, 1);
    fixture->key(SCREENSHOT_KEY, 0);
    EXPECT_TRUE(file_exists(test_home_dir() + "screenshot001.png"));
    fixture->key(LEAN_KEY, 0);
    fixture->close();
}

// The frame of the next pass, as its screenshot holds it (the file the
// message line names).
std::vector<uint8_t> next_frame(MainLoop *loop)
{
    loop->screenshot_wanted = 1;
    EXPECT_EQ(run_main_loop_pass(loop), 1);
    std::string line = message_log.lines[(message_log.next_line + MESSAGE_LINES - 1) % MESSAGE_LINES];
    std::vector<uint8_t> rgb;
    if (line.rfind("Saved \"", 0) != 0 || line.size() < 8) {
        ADD_FAILURE() << "no screenshot: " << line;
        return rgb;
    }
    std::string name = line.substr(7, line.size() - 8);
    int width = 0, height = 0;
    EXPECT_TRUE(decode_png(test_home_dir() + name, &rgb, &width, &height)) << name;
    remove((test_home_dir() + name).c_str());
    return rgb;
}

void draw_the_chase_view_after_the_rider_view(LoopWindow *fixture)
{
    fixture->open(0);
    if (testing::Test::HasFatalFailure())
        return;
    MainLoop &loop = fixture->loop;
    fixture->options.show_hud = 0;
    // The player at the field's far edge facing out, the chase camera high
    // above and close behind: past the edge it looks down where no ground is.
    BikeState *bike = bike_slots[0];
    ASSERT_NE(bike, nullptr);
    stand_bike(bike, 256.0f, current_terrain->extent - 3.0f, 0.0f, 1.0f);
    double height = third_person_height_slider.value, distance = third_person_distance_slider.value;
    third_person_height_slider.value = 80.0;
    third_person_distance_slider.value = 10.0;
    loop.paused = 1;
    std::vector<uint8_t> rider = next_frame(&loop);
    ASSERT_EQ(loop.view, VIEW_RIDER);
    fixture->key(KEY_TAB, 1);
    fixture->key(KEY_TAB, 0);
    ASSERT_EQ(loop.view, VIEW_CHASE);
    std::vector<uint8_t> after = next_frame(&loop);

    // The same view drawn over a frame of one colour that no view paints.
    float clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    std::vector<uint8_t> fresh = next_frame(&loop);
    screenshot_counter = 0;
    third_person_height_slider.value = height;
    third_person_distance_slider.value = distance;

    ASSERT_EQ(after.size(), fresh.size());
    EXPECT_NE(rider, after) << "the chase view shows what the rider saw";
    int differ = 0, first = -1;
    for (size_t i = 0; i < fresh.size(); i += 3)
        if (memcmp(&fresh[i], &after[i], 3) != 0) {
            differ++;
            if (first < 0)
                first = (int)(i / 3);
        }
    EXPECT_EQ(differ, 0) << "pixels left from before the chase view, the first at row " << first / 256
                         << " column " << first % 256;
    fixture->close();
}

// In the full-screen game "Windowed" is chosen in the list, frames pass,
// then the switch is asked for: the window takes the configured size, and
// from then on that size follows the window.
void switch_from_full_screen_to_a_window(LoopWindow *fixture)
{
    fixture->open(0);
    if (testing::Test::HasFatalFailure())
        return;
    configured_width = 640;
    configured_height = 480;
    current_video_mode = VIDEO_MODE_DEFAULT_FULLSCREEN;
    set_menu_state(MENU_GRAPHICS_SOUND);
    // A pass first, so that the pointer's place has highlighted its item.
    ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    menu_selection = 6;   // "Video Mode"
    fixture->key(menu_keys.right, 1);
    fixture->key(menu_keys.right, 0);
    ASSERT_EQ(video_mode_list.selected, VIDEO_MODE_WINDOWED);
    EXPECT_EQ(configured_width, 640) << "the full-screen frame taken for the window's size";
    EXPECT_EQ(configured_height, 480);

    fixture->key(menu_keys.down, 1);   // "Switch To Selected Mode Now"
    fixture->key(menu_keys.down, 0);
    fixture->key(menu_keys.enter, 1);
    fixture->key(menu_keys.enter, 0);
    EXPECT_EQ(current_video_mode, VIDEO_MODE_WINDOWED);
    for (int pass = 0; pass < 2000 && (window_width != 640 || window_height != 480); pass++) {
        SDL_Delay(2);
        ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    }
    EXPECT_EQ(window_width, 640);
    EXPECT_EQ(window_height, 480);
    EXPECT_EQ(configured_width, 640);
    EXPECT_EQ(configured_height, 480);
    // The window made larger: the size kept for the next start follows it.
    SDL_SetWindowSize(fixture->window->sdl_window, 704, 512);
    for (int pass = 0; pass < 2000 && window_width != 704; pass++) {
        SDL_Delay(2);
        ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
    }
    EXPECT_EQ(configured_width, 704);
    EXPECT_EQ(configured_height, 512);
    current_video_mode = VIDEO_MODE_DEFAULT_FULLSCREEN;
    set_menu_state(MENU_NONE);
    fixture->close();
}

// The windowed size follows the window's frame only while the window is
// windowed, whatever the video mode list shows: with "Windowed" chosen but
// not yet switched to, a full-screen frame must not become the size the
// switch back asks for (nor the one the settings file keeps).
void keep_the_windowed_size_while_full_screen(LoopWindow *fixture)
{
    fixture->open(0);
    if (testing::Test::HasFatalFailure())
        return;
    int mode_before = current_video_mode, chosen_before = video_mode_list.selected;
    struct {
        int current, chosen;
        int width, height;   // the configured size after a frame
    } cases[] = {
        {VIDEO_MODE_WINDOWED, VIDEO_MODE_WINDOWED, 256, 256},
        {VIDEO_MODE_WINDOWED, VIDEO_MODE_DEFAULT_FULLSCREEN, 256, 256},
        {VIDEO_MODE_DEFAULT_FULLSCREEN, VIDEO_MODE_WINDOWED, 640, 480},
        {VIDEO_MODE_DEFAULT_FULLSCREEN, VIDEO_MODE_DEFAULT_FULLSCREEN, 640, 480},
    };
    for (const auto &c : cases) {
        current_video_mode = c.current;
        video_mode_list.selected = c.chosen;
        configured_width = 640;
        configured_height = 480;
        ASSERT_EQ(run_main_loop_pass(&fixture->loop), 1);
        EXPECT_EQ(configured_width, c.width) << "mode in use " << c.current << ", chosen " << c.chosen;
        EXPECT_EQ(configured_height, c.height) << "mode in use " << c.current << ", chosen " << c.chosen;
    }
    current_video_mode = mode_before;
    video_mode_list.selected = chosen_before;
    fixture->close();
}

}  // namespace

TEST_F(LoopWindow, SwitchingToAWindowGivesItTheConfiguredSize)
{
    switch_from_full_screen_to_a_window(this);
}

TEST_F(LoopWindow, AFrameAfterAnotherViewHoldsNoPixelOfIt)
{
    draw_the_chase_view_after_the_rider_view(this);
}

TEST_F(LoopWindow, AStalledStageIsTheOnlyOneNamed)
{
    time_a_stalled_tic(this);
}

TEST_F(LoopWindow, TheEditorViewPassesTheGamesKeysOnButScreenshot)
{
    press_game_keys_in_the_editor(this);
}

TEST_F(LoopWindow, OnlineTheEditorViewLeavesTheBikeAtRest)
{
    hold_riding_keys_in_the_editor_online(this);
}

TEST_F(LoopWindow, ACameraPickTakesTheKeyButNotItsRidingControl)
{
    pick_cameras_with_bound_keys(this);
}

TEST_F(LoopWindow, AFullScreenFrameLeavesTheWindowedSizeAsItWas)
{
    keep_the_windowed_size_while_full_screen(this);
}

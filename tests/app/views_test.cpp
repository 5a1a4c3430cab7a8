// The views as the player meets them, in the real game started on the
// generated data and driven through its keys, each frame read back from
// the player's own screenshots: the chase camera draws the followed bike
// whole while the rider camera leaves out what the rider's eyes would not
// see, the map's arrow points the way the bike rides, the track camera's
// ticker and lap box show their boxes, and the free camera starts where
// the chase view was.
#include "app/bindings.h"
#include "app/camera_steering.h"
#include "app/default_data.h"
#include "app/game_main.h"
#include "app/graphics_settings.h"
#include "app/main_loop.h"
#include "app/menu.h"
#include "app/shell.h"
#include "app/widgets.h"
#include "bike/bike_getters.h"
#include "bike/bike_state.h"
#include "core/message.h"
#include "datagen/gamedata_fixture.h"
#include "platform/key_names.h"
#include "platform/window.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "race/results.h"
#include "render/bike_draw.h"
#include "render/camera.h"
#include "render/camera_views.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "starting_state.h"
#include "support/render_fixtures.h"
#include "track/lighting.h"
#include "track/timing.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Utility bindings by their table's order.
enum { SCREENSHOT_BINDING = 0, PAUSE_BINDING = 7 };
const int FIRST_TRACK_CAMERA_KEY = 13;   // Ctrl+M: the track's first camera
const int FRAMES_PER_SECOND = 16;

// A frame as the screenshot holds it, rows top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    double time = 0;   // the shell's clock when the frame was drawn

    const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// A point of the world on the frame the scene last drew (the eye and
// rotation render_scene keeps, the projection's tangents); false behind
// the eye.
bool project(const float *eye, const float *rotation, int width, int height, const double *point, float *x,
             float *y)
{
    float v[3] = {(float)point[0] - eye[0], (float)point[1] - eye[1], (float)point[2] - eye[2]};
    float right = 0, up = 0, back = 0;
    for (int i = 0; i < 3; i++) {
        right += v[i] * rotation[3 * i];
        up += v[i] * rotation[3 * i + 1];
        back += v[i] * rotation[3 * i + 2];
    }
    if (!(back < -0.1f))
        return false;
    *x = (right / -back / view_half_width + 1.0f) * 0.5f * (float)width;
    *y = (1.0f - up / -back / view_half_height) * 0.5f * (float)height;
    return true;
}

// Pixels within the radius of (x, y) where two frames differ by more than
// a little in some channel.
int differing_pixels_near(const Picture &a, const Picture &b, float x, float y, float radius)
{
    int count = 0;
    for (int py = (int)(y - radius); py <= (int)(y + radius); py++)
        for (int px = (int)(x - radius); px <= (int)(x + radius); px++) {
            if (!a.inside(px, py) || (px - x) * (px - x) + (py - y) * (py - y) > radius * radius)
                continue;
            for (int c = 0; c < 3; c++)
                if (std::abs(a.at(px, py)[c] - b.at(px, py)[c]) > 24) {
                    count++;
                    break;
                }
        }
    return count;
}

struct GameViews : testing::Test {
    bool started = false;

    // What a start-up finds beyond its settings file as the program starts
    // (start() puts the cameras back); the same after the shut-down.
    void SetUp() override
    {
        restore_program_start();
    }
    void TearDown() override
    {
        if (started)
            shut_down_started_game();
        restore_program_start();
        reset_cameras();
    }

    // The cameras as a fresh program has them: the free camera in use.
    static void reset_cameras()
    {
        camera_index = -1;
        camera_follow = 0;
        camera_fly_speed = 0.0f;
        free_camera = CameraRecord{0, 0, 0, 0, 0, 0, 0, 90.0f, 0};
    }

    // The program's own start-up on the track with the settings given, a
    // frame every 1/16 s of race time.
    void start(const std::string &config, std::vector<std::string> extra = {})
    {
        if (gamedata_dir().empty())
            GTEST_SKIP() << "no generated data";
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        reset_cameras();
        ASSERT_TRUE(write_file(test_home_dir() + "config", config));
        use_game_data(gamedata_dir() + "/data");
        std::vector<std::string> words = {"rutline", "--track", DEFAULT_TRACK_FOLDER, "--lock-fps",
                                          std::to_string(FRAMES_PER_SECOND)};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int exit_code = 0;
        int result = start_game((int)words.size(), argv.data(), &exit_code);
        started = result != START_ENDED;
        ASSERT_EQ(result, START_RUN_LOOP);
        ASSERT_EQ(menu_state, MENU_MAIN);
    }

    // A key pressed and let go (Enter with its character, as the window
    // sends it), then a pass of the loop.
    void press(int code)
    {
        push_event_now(game_window, code, 1);
        if (code == menu_keys.enter)
            push_event_now(game_window, 13, 1);
        push_event_now(game_window, code, 0);
        ASSERT_EQ(run_main_loop_pass(&main_loop), 1);
    }

    void passes(int count)
    {
        for (int i = 0; i < count; i++)
            ASSERT_EQ(run_main_loop_pass(&main_loop), 1);
    }

    void pause()
    {
        press(utility_bindings[PAUSE_BINDING].key_code);
        ASSERT_EQ(main_loop.paused, 1);
    }

    // The Screenshot key, and the picture it saved of the next frame.
    void screenshot(Picture *picture)
    {
        int before = message_log.next_line;
        picture->time = current_time;
        press(utility_bindings[SCREENSHOT_BINDING].key_code);
        std::string said;
        for (int pass = 0; pass < 8 && message_log.next_line == before; pass++) {
            picture->time = current_time;
            passes(1);
        }
        ASSERT_NE(message_log.next_line, before) << "no screenshot taken";
        said = message_log.lines[(message_log.next_line + MESSAGE_LINES - 1) % MESSAGE_LINES];
        ASSERT_EQ(said.rfind("Saved \"", 0), 0u) << said;
        std::string name = said.substr(7, said.size() - 8);
        ASSERT_TRUE(decode_png(test_home_dir() + name, &picture->rgb, &picture->width, &picture->height)) << name;
        ASSERT_EQ(picture->width, window_width);
        ASSERT_EQ(picture->height, window_height);
    }

    // The scene again from the eye and rotation it was last drawn from,
    // with the slot given as the viewed one (-1: none), read back.
    void draw_again(int viewed_slot, Picture *picture)
    {
        float eye[3], rotation[9];
        memcpy(eye, camera_position, sizeof eye);
        memcpy(rotation, camera_matrix, sizeof rotation);
        set_projection((float)window_width, (float)window_height, (float)fov_slider.value);
        render_scene(eye, rotation, (float)fov_slider.value, viewed_slot);
        picture->width = window_width;
        picture->height = window_height;
        std::vector<uint8_t> rows((size_t)window_width * window_height * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, window_width, window_height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        picture->rgb.resize(rows.size());
        size_t row = (size_t)window_width * 3;
        for (int y = 0; y < window_height; y++)
            memcpy(&picture->rgb[row * y], &rows[row * (window_height - 1 - y)], row);
    }
};

const char WINDOW_640[] = "video_mode=Windowed\nxres=640\nyres=480\n";

}  // namespace

// New Race, Start: the player's own bike. The rider camera leaves out the
// parts the rider's eyes would not see; from the chase camera behind it
// the same bike is whole: where the rear wheel and the helmet stand, its
// frame differs from the same camera's frame with the bike drawn as the
// rider camera draws it.
TEST_F(GameViews, TheChaseViewShowsThePlayersBikeWholeAndTheRiderViewDoesNot)
{
    start(WINDOW_640, {"--hidden-hud"});
    if (IsSkipped() || HasFatalFailure())
        return;
    press(menu_keys.enter);   // "New Race"
    press(menu_keys.down);
    press(menu_keys.enter);   // "Start"
    ASSERT_EQ(menu_state, MENU_NONE);
    int slot = followed_slot;
    ASSERT_GE(slot, 0);
    ASSERT_EQ(rider_kind[slot], RIDER_LOCAL);
    BikeState *bike = get_slot_bike(slot);
    ASSERT_NE(bike, nullptr);
    pause();
    passes(2);
    ASSERT_EQ(main_loop.view, VIEW_RIDER);

    Picture rider, rider_whole;
    screenshot(&rider);
    draw_again(-1, &rider_whole);
    int left_out = 0;
    for (size_t i = 0; i < rider.rgb.size(); i += 3)
        left_out += memcmp(&rider.rgb[i], &rider_whole.rgb[i], 3) != 0;
    EXPECT_GT(left_out, 100) << "the rider camera draws the rider's own bike whole";

    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CHASE);
    Picture chase, as_rider_sees_it;
    screenshot(&chase);
    float eye[3], rotation[9];
    memcpy(eye, camera_position, sizeof eye);
    memcpy(rotation, camera_matrix, sizeof rotation);
    draw_again(slot, &as_rider_sees_it);

    const dReal *wheel = dBodyGetPosition(bike->rear_wheel_body);
    const double rear_wheel[3] = {wheel[0], wheel[1], wheel[2]};
    float helmet_position[3], helmet_orientation[9];
    compute_helmet_pose(bike, helmet_position, helmet_orientation);
    const double helmet[3] = {helmet_position[0], helmet_position[1], helmet_position[2]};
    struct Part {
        const char *name;
        const double *point;
    } parts[] = {{"rear wheel", rear_wheel}, {"helmet", helmet}};
    for (const Part &part : parts) {
        SCOPED_TRACE(part.name);
        float x, y;
        ASSERT_TRUE(project(eye, rotation, chase.width, chase.height, part.point, &x, &y));
        ASSERT_TRUE(chase.inside((int)x, (int)y)) << x << ", " << y;
        EXPECT_GT(differing_pixels_near(chase, as_rider_sees_it, x, y, 6.0f), 20)
            << "missing from the chase view at " << x << ", " << y;
    }
}

// The start-up race's robot rides the start straight from the gate; paused
// on it, the red arrow over its mark on the map is pointed at the end
// toward which the robot went and blunt at the other.
TEST_F(GameViews, TheMapArrowPointsTheWayTheBikeRides)
{
    start("video_mode=Windowed\nxres=1280\nyres=960\n");
    if (IsSkipped() || HasFatalFailure())
        return;
    press(menu_keys.esc);
    ASSERT_EQ(menu_state, MENU_NONE);
    BikeState *bike = get_slot_bike(followed_slot);
    ASSERT_NE(bike, nullptr);
    ASSERT_NE(current_track.map_texture, 0);
    auto ride_until = [&](int tic) {
        for (int pass = 0; pass < 4000 && current_tic < tic; pass++)
            passes(1);
        ASSERT_GE(current_tic, tic);
    };
    ride_until(race_settings.start_tic + 2 * 128);
    const dReal *p = dBodyGetPosition(bike->frame_body);
    double from[2] = {p[0], p[2]};
    ride_until(race_settings.start_tic + 4 * 128);
    pause();
    p = dBodyGetPosition(bike->frame_body);
    // The way it went, as the map shows it: x to the right, z downward.
    double dx = p[0] - from[0], dz = p[2] - from[1], ridden = std::hypot(dx, dz);
    ASSERT_GT(ridden, 20.0) << "the robot did not ride";
    dx /= ridden, dz /= ridden;
    // Riding straight: its heading (minus the body's z axis) is the way it went.
    const dReal *r = dBodyGetRotation(bike->frame_body);
    double hx = -r[2], hz = -r[10], heading = std::hypot(hx, hz);
    ASSERT_GT((hx * dx + hz * dz) / heading, std::cos(15.0 * M_PI / 180.0)) << "not on a straight";

    Picture picture;
    screenshot(&picture);
    if (HasFatalFailure())
        return;
    // The arrow's red alone, in the map's corner (the gate's line on the map
    // is a darker red).
    struct Red {
        double along, across;
    };
    std::vector<Red> red;
    for (int y = 0; y < picture.height / 2; y++)
        for (int x = picture.width / 2; x < picture.width; x++) {
            const uint8_t *c = picture.at(x, y);
            if (c[0] >= 250 && c[1] <= 10 && c[2] <= 10)
                red.push_back({x * dx + y * dz, -x * dz + y * dx});
        }
    ASSERT_GE(red.size(), 30u) << "no arrow on the map";
    double front = -1e9, back = 1e9;
    for (const Red &pixel : red) {
        front = std::max(front, pixel.along);
        back = std::min(back, pixel.along);
    }
    ASSERT_GT(front - back, 8.0) << "an arrow too short to read";
    // Within 2 pixels of each end: the tip's few pixels, the tail's width.
    int at_front = 0, at_back = 0;
    for (const Red &pixel : red) {
        at_front += pixel.along > front - 2.0;
        at_back += pixel.along < back + 2.0;
    }
    EXPECT_LT(2 * at_front, at_back) << "the arrow's tip is not the end ahead: " << at_front << " red pixels at the "
                                     << "front end, " << at_back << " at the back";
}

// Tab, Tab, Ctrl+M: the start-up race from the track's first camera, the
// ticker along the top with each rider's black box, white number box and
// white name box, and the lap box in the top right corner; then, the
// leader past the last lap, the lap box's chequered flag.
TEST_F(GameViews, TheTrackCamerasTickerAndLapBoxShowTheirBoxes)
{
    start(WINDOW_640, {"--hidden-hud"});   // no message lines over the ticker
    if (IsSkipped() || HasFatalFailure())
        return;
    press(menu_keys.esc);
    ASSERT_EQ(menu_state, MENU_NONE);
    pause();
    press(KEY_TAB);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CAMERA);
    ASSERT_GT(track_cameras.count, 0);
    press(FIRST_TRACK_CAMERA_KEY);
    ASSERT_EQ(camera_index, 0);

    // The overlay's 40 lines a window: a unit is a line, x from the left
    // edge, y up from the bottom of the first line.
    const float line = (float)window_height / 40.0f, width = 40.0f * view_half_width / view_half_height;
    auto pixel = [&](const Picture &picture, float x, float y) {
        return picture.at((int)(x * line), (int)((1.0f - y) * line));
    };
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0}, green[3] = {0, 255, 0};

    Picture ticker;
    screenshot(&ticker);
    if (HasFatalFailure())
        return;
    static RunningOrderEntry listed_entries[BIKE_SLOT_COUNT];
    int listed = list_ticker_entries(listed_entries);
    ASSERT_GT(listed, 0);
    int entries[64];
    float xs[64];
    int boxes = layout_ticker(ticker.time, listed, width, entries, xs, 64);
    // In each rider's box (the strip hangs a quarter line lower: the white
    // boxes from -0.25 to 0.75, the black one from -1.25 to 1.75), the
    // points inside the window and clear of the lap box.
    struct Sample {
        const char *name;
        float x, y;
        const uint8_t *colour;
    } samples[] = {{"number box", 3.2f, 0.25f, white},
                   {"name box", 21.2f, 0.25f, white},
                   {"between the boxes", 6.25f, 0.25f, black},
                   {"black box", 1.5f, -1.0f, black}};
    int checked[4] = {0, 0, 0, 0};
    for (int i = 0; i < boxes; i++) {
        if (entries[i] < 0)
            continue;
        for (int k = 0; k < 4; k++) {
            const Sample &sample = samples[k];
            float x = xs[i] + sample.x;
            if (x < 0.1f || x > width - 0.1f || (x > width - 5.1f && sample.y < -0.2f))
                continue;
            EXPECT_TRUE(near_colour(pixel(ticker, x, sample.y), sample.colour, 8))
                << sample.name << " of entry " << entries[i] << " at " << x;
            checked[k]++;
        }
    }
    for (int k = 0; k < 4; k++)
        EXPECT_GT(checked[k], 0) << samples[k].name;
    // The lap box, a line and a quarter lower, 5 units wide at the right.
    int done = leader_laps_done();
    ASSERT_LT(done, race_settings.final_lap);
    const uint8_t *lap_colour = race_settings.final_lap == done + 1 ? white : green;
    for (float x : {width - 4.8f, width - 0.2f})
        EXPECT_TRUE(near_colour(pixel(ticker, x, -1.25f + 0.5f), lap_colour, 8)) << "lap box at " << x;

    // The leader through the last lap's gates: the chequered flag.
    ASSERT_GT(lap_gate_list.normal_lap_count, 0);
    running_order[0].gates = lap_gate_list.first_lap_count + lap_gate_list.normal_lap_count * race_settings.final_lap;
    ASSERT_GE(leader_laps_done(), race_settings.final_lap);
    Picture flag;
    screenshot(&flag);
    if (HasFatalFailure())
        return;
    for (int square = 0; square < 4; square++) {
        SCOPED_TRACE("column " + std::to_string(square));
        float x = width - 5.0f + 1.25f * (float)square + 0.625f;
        // Black above in the first and third columns, below in the others.
        const uint8_t *top = square % 2 ? white : black, *bottom = square % 2 ? black : white;
        EXPECT_TRUE(near_colour(pixel(flag, x, -1.25f + 0.75f), top, 8));
        EXPECT_TRUE(near_colour(pixel(flag, x, -1.25f + 0.25f), bottom, 8));
    }
}

// A robot watched from the chase camera, then Tab: the free camera starts
// at the chase camera's eye and looks its way, so its first frame is the
// chase view's picture.
TEST_F(GameViews, TheFreeCameraStartsWhereTheChaseViewWas)
{
    start(WINDOW_640, {"--hidden-hud"});
    if (IsSkipped() || HasFatalFailure())
        return;
    press(menu_keys.esc);
    ASSERT_EQ(menu_state, MENU_NONE);
    pause();
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CHASE);
    // The ground's textures refine over the first frames from a new place:
    // the chase view once two pictures of it agree.
    Picture chase, again;
    screenshot(&chase);
    for (int tries = 0; tries < 30 && !HasFatalFailure() && again.rgb != chase.rgb; tries++) {
        if (!again.rgb.empty())
            chase = again;
        screenshot(&again);
    }
    if (HasFatalFailure())
        return;
    ASSERT_EQ(again.rgb, chase.rgb) << "the chase view never settled";
    float eye[3];
    memcpy(eye, camera_position, sizeof eye);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CAMERA);
    ASSERT_EQ(camera_index, -1);
    EXPECT_NEAR(free_camera.x, eye[0], 1e-3f);
    EXPECT_NEAR(free_camera.y, eye[1], 1e-3f);
    EXPECT_NEAR(free_camera.z, eye[2], 1e-3f);
    Picture free_view;
    screenshot(&free_view);
    if (HasFatalFailure())
        return;
    int differing = 0;
    for (size_t i = 0; i < chase.rgb.size(); i += 3)
        for (int c = 0; c < 3; c++)
            if (std::abs(chase.rgb[i + c] - free_view.rgb[i + c]) > 24) {
                differing++;
                break;
            }
    EXPECT_LT(differing, chase.width * chase.height / 50) << "the free camera's first frame is not the chase view";
}

// A key bound in one run (an interned name) is not left in the bindings
// when the shut-down frees the names: a second start in this process
// looks the bindings up again and finds the keys they start with.
TEST_F(GameViews, ASecondStartFindsTheDefaultKeysAfterABindingWasChanged)
{
    start(WINDOW_640);
    if (IsSkipped() || HasFatalFailure())
        return;
    KeyBinding *throttle = find_binding_by_key("throttle_key");
    ASSERT_NE(throttle, nullptr);
    ASSERT_EQ(parse_binding(throttle, "q"), 1);
    shut_down_started_game();
    started = false;
    ASSERT_NE(throttle->key_name, nullptr);
    EXPECT_STREQ(throttle->key_name, "x");

    // The settings file written at the shut-down is replaced by one
    // without bindings: the start keeps the defaults and binds them.
    start(WINDOW_640);
    if (HasFatalFailure())
        return;
    ASSERT_NE(throttle->key_name, nullptr);
    EXPECT_STREQ(throttle->key_name, "x");
    int code = -1;
    ASSERT_EQ(parse_key_name(game_window, &code, "x"), 1);
    EXPECT_EQ(throttle->key_code, code);
}

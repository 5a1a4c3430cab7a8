// The views as the player meets them, in the real game started on the
// generated data and driven through its keys, each frame read back from
// the player's own screenshots: the chase camera draws the followed bike
// whole while the rider camera leaves out what the rider's eyes would not
// see, the map's arrow points the way the bike rides, the track camera's
// ticker and lap box show their boxes, the free camera starts where the
// chase view was and stays where it was left until a new race, a race the
// menus start while paused runs, and so does a time trial given up while
// paused, and the sky covers the top of every view at every field of view
// and window shape.
#include "app/bindings.h"
#include "app/camera_steering.h"
#include "app/default_data.h"
#include "app/game_main.h"
#include "app/graphics_settings.h"
#include "app/main_loop.h"
#include "app/menu.h"
#include "app/player_controls.h"
#include "app/race_screens.h"
#include "app/shell.h"
#include "app/widgets.h"
#include "bike/bike_getters.h"
#include "bike/bike_state.h"
#include "core/message.h"
#include "datagen/gamedata_fixture.h"
#include "net/console.h"
#include "platform/key_names.h"
#include "platform/time.h"
#include "platform/window.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "race/results.h"
#include "render/bike_draw.h"
#include "render/camera.h"
#include "render/camera_views.h"
#include "render/font.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/render_settings.h"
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

const char WINDOW_640[] = "video_mode=Windowed\nxres=640\nyres=480\n";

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

    // The robots' race of the start-up watched in the camera view, the HUD
    // hidden; the caller returns when the start was skipped or failed.
    void watch_from_camera_view()
    {
        start(WINDOW_640, {"--hidden-hud"});
        if (IsSkipped() || HasFatalFailure())
            return;
        press(menu_keys.esc);
        ASSERT_EQ(menu_state, MENU_NONE);
        press(KEY_TAB);
        press(KEY_TAB);
        ASSERT_EQ(main_loop.view, VIEW_CAMERA);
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

// Where nothing is drawn over the cleared frame: a colour neither the sky
// nor the fogged ground can have.
const uint8_t HOLE[3] = {255, 0, 255};

// A window shape and a field of view (0: the setting's default, else the
// widest it allows).
struct SkyCase {
    const char *name;
    int width, height;
    int widest;
};

void PrintTo(const SkyCase &c, std::ostream *out)
{
    *out << c.name;
}

// The start-up race of robots, paused, in a window of the case's size, with
// the frame cleared to HOLE: from the rider camera, the chase camera and
// the track's first camera, each looking level along 0, 45 and 90 degrees
// of yaw (the chase camera looks down at its bike), no pixel along the top
// edge and the upper half of the side edges shows the cleared frame.
struct SkyViews : GameViews, testing::WithParamInterface<SkyCase> {
    void check_sky(int width, int height, int widest)
    {
        std::string config = "video_mode=Windowed\nxres=" + std::to_string(width) +
                             "\nyres=" + std::to_string(height) + "\n";
        start(config, {"--hidden-hud", "--hidden-pause"});
        if (IsSkipped() || HasFatalFailure())
            return;
        press(menu_keys.esc);
        ASSERT_EQ(menu_state, MENU_NONE);
        pause();
        ASSERT_EQ(window_width, width);
        ASSERT_EQ(window_height, height);
        int slot = followed_slot;
        BikeState *bike = get_slot_bike(slot);
        ASSERT_NE(bike, nullptr);
        ASSERT_NE(rider_kind[slot], RIDER_LOCAL);
        ASSERT_GT(track_cameras.count, 0);
        ASSERT_GT(fog_settings.density, 0.0f);
        for (int i = 0; i < 3; i++)
            fog_settings.colour[i] = HOLE[i] / 255.0f;
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        dBodyID rider = get_rider_body(bike);
        ASSERT_NE(rider, nullptr);
        ASSERT_EQ(fov_slider.value, 110.0);
        const float fov = (float)(widest ? fov_slider.maximum : fov_slider.value);
        fov_slider.value = fov;

        struct View {
            const char *name;
            int mode;
            int top;   // rows of the ticker and lap box over the track camera
        } views[] = {{"rider", VIEW_RIDER, 0}, {"chase", VIEW_CHASE, 0}, {"track camera", VIEW_CAMERA, height / 12}};
        int frames = 0;
        for (const View &view : views)
            for (int degrees : {0, 45, 90}) {
                std::string where = std::string(view.name) + " at yaw " + std::to_string(degrees) + ", fov " +
                                    std::to_string((int)fov) + ", " + std::to_string(width) + "x" +
                                    std::to_string(height);
                SCOPED_TRACE(where);
                float yaw = (float)(degrees * M_PI / 180.0);
                float level[9];
                camera_matrix_from_angles(level, 0.0f, yaw);
                // The rider camera turns with the rider's body; the
                // chase camera stands behind its bike, opposite the way
                // it looks; the track camera is aimed.
                dMatrix3 turned = {level[0], level[1], level[2], 0, level[3], level[4], level[5], 0,
                                   level[6], level[7], level[8], 0};
                dBodySetRotation(rider, turned);
                main_loop.chase_yaw = wrap_angle(yaw + (float)M_PI);
                if (view.mode == VIEW_CAMERA) {
                    main_loop.view = VIEW_CAMERA;
                    press(FIRST_TRACK_CAMERA_KEY);
                    ASSERT_EQ(camera_index, 0);
                    CameraRecord *camera = (CameraRecord *)track_cameras.data;
                    camera->yaw = yaw;
                    camera->pitch = camera->yaw_rate = camera->pitch_rate = 0.0f;
                    camera->fov = fov;
                    camera->auto_fov_size = 0.0f;
                }
                main_loop.view = view.mode;
                Picture picture;
                screenshot(&picture);
                if (HasFatalFailure())
                    return;
                ASSERT_EQ(main_loop.view, view.mode);
                std::vector<std::pair<int, int>> points;
                for (int k = 0; k <= 8; k++)
                    points.push_back({(width - 1) * k / 8, view.top});
                for (int k = 0; k <= 8; k++) {
                    int y = view.top + (height / 2 - view.top) * k / 8;
                    points.push_back({0, y});
                    points.push_back({width - 1, y});
                }
                std::string holes;
                for (auto [x, y] : points)
                    if (near_colour(picture.at(x, y), HOLE, 8))
                        holes += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                EXPECT_TRUE(holes.empty()) << "the cleared frame shows at" << holes;
                frames++;
            }
        EXPECT_EQ(frames, 9);
    }
};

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
// white name box, right to the window's edge, and the lap box at the top
// right under the strip; then, the leader past the last lap, the lap
// box's chequered flag.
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
    // points inside the window. The black box's
    // lower half, sampled across the box, also passes under the "Paused"
    // banner, centred a line down on the banner's 30 lines a window: where
    // the ticker has scrolled to depends on the clock.
    const char *const names[4] = {"number box", "name box", "between the boxes", "black box"};
    struct Sample {
        int kind;
        float x, y;
        const uint8_t *colour;
    } samples[] = {{0, 3.2f, 0.25f, white},  {1, 21.2f, 0.25f, white}, {2, 6.25f, 0.25f, black},
                   {3, 1.5f, -1.0f, black},  {3, 10.75f, -1.0f, black}, {3, 20.0f, -1.0f, black}};
    const float banner_half = 0.5f * get_text_width("Paused") * 40.0f / 30.0f + 0.5f;
    int checked[4] = {0, 0, 0, 0};
    for (int i = 0; i < boxes; i++) {
        if (entries[i] < 0)
            continue;
        for (const Sample &sample : samples) {
            float x = xs[i] + sample.x;
            if (x < 0.1f || x > width - 0.1f)
                continue;
            if (sample.y < -0.2f && std::fabs(x - 0.5f * width) < banner_half)
                continue;
            EXPECT_TRUE(near_colour(pixel(ticker, x, sample.y), sample.colour, 8))
                << names[sample.kind] << " of entry " << entries[i] << " at " << x;
            checked[sample.kind]++;
        }
    }
    for (int k = 0; k < 4; k++)
        EXPECT_GT(checked[k], 0) << names[k];
    // The lap box, under the strip, 5 units wide at the right.
    OverlayBox lap_box = place_lap_box(width);
    EXPECT_LE(lap_box.y1, -1.25f) << "the lap box reaches up into the strip";
    int done = leader_laps_done();
    ASSERT_LT(done, race_settings.final_lap);
    const uint8_t *lap_colour = race_settings.final_lap == done + 1 ? white : green;
    for (float x : {lap_box.x0 + 0.2f, lap_box.x1 - 0.2f})
        EXPECT_TRUE(near_colour(pixel(ticker, x, lap_box.y0 + 0.5f), lap_colour, 8)) << "lap box at " << x;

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
        float x = lap_box.x0 + 1.25f * (float)square + 0.625f;
        // Black above in the first and third columns, below in the others.
        const uint8_t *top = square % 2 ? white : black, *bottom = square % 2 ? black : white;
        EXPECT_TRUE(near_colour(pixel(flag, x, lap_box.y0 + 0.75f), top, 8));
        EXPECT_TRUE(near_colour(pixel(flag, x, lap_box.y0 + 0.25f), bottom, 8));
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

// The free camera is taken up from the view only the first time in a race:
// aimed with /camangle from the chase view before that, it stands at the
// chase camera's eye aimed as asked; flown and turned, then Tab round
// through the rider and chase views, it is where it was left; aimed again
// from the chase view, it keeps its place and takes the aim; a new race
// takes it up from the chase view again.
TEST_F(GameViews, TheFreeCameraStaysWhereItWasLeftUntilANewRace)
{
    start(WINDOW_640, {"--hidden-hud"});
    if (IsSkipped() || HasFatalFailure())
        return;
    auto distance = [](const CameraRecord &a, const float *b) {
        return std::hypot(a.x - b[0], a.y - b[1], a.z - b[2]);
    };
    auto expect_at = [](const CameraRecord &camera, const float *place, float yaw, float pitch) {
        EXPECT_NEAR(camera.x, place[0], 1e-3f);
        EXPECT_NEAR(camera.y, place[1], 1e-3f);
        EXPECT_NEAR(camera.z, place[2], 1e-3f);
        EXPECT_NEAR(wrap_angle(camera.yaw - yaw), 0.0f, 1e-4f);
        EXPECT_NEAR(camera.pitch, pitch, 1e-4f);
    };
    auto degrees = [](double angle) { return (float)(angle * M_PI / 180); };
    press(menu_keys.esc);
    ASSERT_EQ(menu_state, MENU_NONE);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CHASE);
    passes(1);
    float eye[3];
    memcpy(eye, camera_position, sizeof eye);
    ASSERT_EQ(run_console_line("/camangle 30 -10"), 1);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CAMERA);
    ASSERT_EQ(camera_index, -1);
    {
        SCOPED_TRACE("aimed from the chase view before it was placed");
        expect_at(free_camera, eye, degrees(30), degrees(-10));
    }

    // Throttle and left held for three seconds, then let go until it stops.
    KeyBinding *throttle = find_binding_by_key("throttle_key"), *left = find_binding_by_key("left_key");
    ASSERT_NE(throttle, nullptr);
    ASSERT_NE(left, nullptr);
    const float yaw_before = free_camera.yaw;
    push_event_now(game_window, throttle->key_code, 1);
    push_event_now(game_window, left->key_code, 1);
    passes(3 * FRAMES_PER_SECOND);
    push_event_now(game_window, throttle->key_code, 0);
    push_event_now(game_window, left->key_code, 0);
    passes(1);
    for (int pass = 0; pass < 8 * FRAMES_PER_SECOND && (camera_fly_speed != 0.0f || free_camera.yaw_rate != 0.0f);
         pass++)
        passes(1);
    ASSERT_EQ(camera_fly_speed, 0.0f);
    ASSERT_EQ(free_camera.yaw_rate, 0.0f);
    const CameraRecord flown = free_camera;
    const float flown_at[3] = {flown.x, flown.y, flown.z};
    ASSERT_GT(distance(flown, eye), 20.0f) << "not flown";
    ASSERT_GT(std::fabs(wrap_angle(flown.yaw - yaw_before)), 0.2f) << "not turned";

    // Tab round: rider, chase, and back. The chase camera's eye is far from
    // where the free camera was flown, so a camera taken up again would show.
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_RIDER);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CHASE);
    passes(1);
    ASSERT_GT(distance(flown, camera_position), 20.0f);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CAMERA);
    {
        SCOPED_TRACE("flown, then Tab round");
        expect_at(free_camera, flown_at, flown.yaw, flown.pitch);
    }

    // Aimed again from the chase view, then into the camera view and round.
    press(KEY_TAB);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CHASE);
    ASSERT_EQ(run_console_line("/camangle -60 5"), 1);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CAMERA);
    {
        SCOPED_TRACE("aimed from the chase view once placed");
        expect_at(free_camera, flown_at, degrees(-60), degrees(5));
    }
    for (int i = 0; i < 3; i++)
        press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CAMERA);
    {
        SCOPED_TRACE("aimed, then Tab round");
        expect_at(free_camera, flown_at, degrees(-60), degrees(5));
    }

    // New Race, Start: the player's own race, from the rider view; the
    // chase view, then the free camera at the chase camera's eye, looking
    // its way.
    press(menu_keys.esc);
    ASSERT_EQ(menu_state, MENU_MAIN);
    press(menu_keys.enter);   // "New Race"
    press(menu_keys.down);
    press(menu_keys.enter);   // "Start"
    ASSERT_EQ(menu_state, MENU_NONE);
    ASSERT_EQ(rider_kind[followed_slot], RIDER_LOCAL);
    passes(1);
    ASSERT_EQ(main_loop.view, VIEW_RIDER);
    pause();
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CHASE);
    passes(1);
    memcpy(eye, camera_position, sizeof eye);
    const float forward[3] = {-camera_matrix[2], -camera_matrix[5], -camera_matrix[8]};
    ASSERT_GT(distance(flown, eye), 20.0f);
    press(KEY_TAB);
    ASSERT_EQ(main_loop.view, VIEW_CAMERA);
    SCOPED_TRACE("a new race");
    expect_at(free_camera, eye, atan2f(forward[0], forward[2]), asinf(forward[1]));
}

// The free camera shown while a new race starts: flown away over the robots'
// race and left following, then a race of robots only from the New Race
// screen (the view stays the free camera); it starts the race five feet
// over the followed bike, looking the way the bike faces, not where the
// last race left it.
TEST_F(GameViews, AFreeCameraShownThroughANewRaceStartsOverTheFollowedBike)
{
    watch_from_camera_view();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(camera_index, -1);
    KeyBinding *throttle = find_binding_by_key("throttle_key"), *dab = find_binding_by_key("dab_key");
    ASSERT_NE(throttle, nullptr);
    ASSERT_NE(dab, nullptr);
    push_event_now(game_window, throttle->key_code, 1);
    passes(3 * FRAMES_PER_SECOND);
    push_event_now(game_window, throttle->key_code, 0);
    press(dab->key_code);
    ASSERT_EQ(camera_follow, 1);
    passes(FRAMES_PER_SECOND);
    const CameraRecord left_at = free_camera;

    // New Race: Gate 20 (item 26) from Human to Robot, then Start.
    press(menu_keys.esc);
    ASSERT_EQ(menu_state, MENU_MAIN);
    press(menu_keys.enter);
    ASSERT_EQ(menu_state, MENU_NEW_RACE);
    for (int i = 0; i < 26; i++)
        press(menu_keys.down);
    press(menu_keys.right);
    ASSERT_EQ(gate_lists[19].selected, 2);
    for (int i = 0; i < 25; i++)
        press(menu_keys.up);
    ASSERT_EQ(menu_selection, 1);
    press(menu_keys.enter);
    ASSERT_EQ(menu_state, MENU_NONE);
    BikeState *bike = get_slot_bike(followed_slot);
    ASSERT_NE(bike, nullptr);
    ASSERT_EQ(rider_kind[followed_slot], RIDER_ROBOT);
    ASSERT_EQ(main_loop.view, VIEW_CAMERA);
    ASSERT_EQ(camera_index, -1);

    const dReal *p = dBodyGetPosition(bike->frame_body);
    const dReal *r = dBodyGetRotation(bike->frame_body);
    const float over[3] = {(float)p[0], (float)p[1] + 5.0f, (float)p[2]};
    ASSERT_GT(std::hypot(left_at.x - over[0], left_at.y - over[1], left_at.z - over[2]), 50.0f)
        << "the camera was not flown away from the start";
    EXPECT_NEAR(free_camera.x, over[0], 0.5f);
    EXPECT_NEAR(free_camera.y, over[1], 0.5f);
    EXPECT_NEAR(free_camera.z, over[2], 0.5f);
    // The bike faces along its frame's minus z axis; following, the camera
    // has turned a little since.
    EXPECT_LT(std::fabs(wrap_angle(free_camera.yaw - atan2f(-(float)r[2], -(float)r[10]))), 0.3f);
}

// A robot's race watched from a track camera, and the Sit/Dab key tapped as
// a quick press comes from the window: press and release with one stamp,
// both taken at the same pump. Follow turns on, and over the next seconds
// the track cameras keep the watched bike in the picture.
TEST_F(GameViews, ATappedFollowToggleKeepsTheWatchedRiderInThePicture)
{
    watch_from_camera_view();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_GT(track_cameras.count, 0);
    press(FIRST_TRACK_CAMERA_KEY);
    ASSERT_EQ(camera_index, 0);
    BikeState *bike = get_slot_bike(followed_slot);
    ASSERT_NE(bike, nullptr);
    ASSERT_NE(rider_kind[followed_slot], RIDER_LOCAL);
    const int dab = riding_bindings[BINDING_DAB].key_code;
    ASSERT_GE(dab, 0);
    ASSERT_EQ(camera_follow, 0);

    int seconds, microseconds;
    ASSERT_TRUE(get_time(&seconds, &microseconds));
    push_event(game_window, dab, 1, seconds, microseconds);
    push_event(game_window, dab, 0, seconds, microseconds);
    passes(1);
    ASSERT_EQ(camera_follow, 1) << "the tap did not turn follow on";

    // Eight seconds of the race, a frame each sixteenth: the bike's frame
    // body projected on to the frame each pass drew.
    const int frames = 8 * FRAMES_PER_SECOND;
    int inside = 0, first_outside = -1;
    for (int frame = 0; frame < frames; frame++) {
        passes(1);
        if (HasFatalFailure())
            return;
        const dReal *at = dBodyGetPosition(get_bike_body(bike));
        const double point[3] = {at[0], at[1], at[2]};
        float x, y;
        if (project(camera_position, camera_matrix, window_width, window_height, point, &x, &y) && x >= 0 &&
            y >= 0 && x < (float)window_width && y < (float)window_height)
            inside++;
        else if (first_outside < 0)
            first_outside = frame;
    }
    EXPECT_EQ(camera_follow, 1);
    EXPECT_GE(inside * 10, frames * 9) << inside << " of " << frames << " frames, the first outside " << first_outside;
}

// A pause holds the race it was pressed in: a race the menus start while
// paused (a new race, a time trial) runs from its first tic.
TEST_F(GameViews, ARaceStartedFromTheMenusWhilePausedRuns)
{
    start(WINDOW_640, {"--hidden-hud"});
    if (IsSkipped() || HasFatalFailure())
        return;
    press(menu_keys.esc);
    ASSERT_EQ(menu_state, MENU_NONE);
    const struct {
        const char *screen;
        int downs;   // from "New Race" on the main menu
    } starts[] = {{"New Race", 0}, {"Time Trial", 3}};
    for (const auto &s : starts) {
        SCOPED_TRACE(s.screen);
        pause();
        int held = current_tic;
        passes(4);
        ASSERT_EQ(current_tic, held) << "the pause holds the race";
        press(menu_keys.esc);
        ASSERT_EQ(menu_state, MENU_MAIN);
        for (int i = 0; i < s.downs; i++)
            press(menu_keys.down);
        press(menu_keys.enter);
        press(menu_keys.down);
        press(menu_keys.enter);   // "Start"
        ASSERT_EQ(menu_state, MENU_NONE);
        ASSERT_EQ(rider_kind[followed_slot], RIDER_LOCAL);
        EXPECT_EQ(main_loop.paused, 0);
        int first = current_tic;
        passes(4);
        EXPECT_GT(current_tic, first) << "the new race runs";
    }
}

// Backing up in a paused time trial: where it aborts the attempt the bike
// goes back to where the trial put it and the trial runs on from there;
// where it does not, the bike and the pause stay.
TEST_F(GameViews, BackingUpInAPausedTimeTrialAbortsIntoARunningTrial)
{
    start(WINDOW_640, {"--hidden-hud"});
    if (IsSkipped() || HasFatalFailure())
        return;
    KeyBinding *back_up = find_binding_by_key("back_up_key");
    KeyBinding *throttle = find_binding_by_key("throttle_key");
    ASSERT_TRUE(back_up && throttle);
    ASSERT_TRUE(back_up->key_code > 0 && throttle->key_code > 0);
    auto bike_at = [](const BikeState *bike, double *out) {
        const dReal *p = dBodyGetPosition(bike->frame_body);
        for (int k = 0; k < 3; k++)
            out[k] = p[k];
    };
    auto apart = [](const double *a, const double *b) { return std::hypot(a[0] - b[0], a[2] - b[2]); };
    const struct {
        int aborts;   // "Backing Up Aborts Attempt"
    } cases[] = {{1}, {0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.aborts);
        time_trial_abort_list.selected = c.aborts;
        if (menu_state == MENU_NONE)
            press(menu_keys.esc);
        ASSERT_EQ(menu_state, MENU_MAIN);
        for (int i = 0; i < 3; i++)
            press(menu_keys.down);
        press(menu_keys.enter);
        press(menu_keys.down);
        press(menu_keys.enter);   // "Start"
        ASSERT_EQ(menu_state, MENU_NONE);
        ASSERT_TRUE(time_trial_mode);
        BikeState *bike = bike_slots[0];
        ASSERT_NE(bike, nullptr);
        double placed[3], ridden[3], after[3];
        bike_at(bike, placed);
        push_event_now(game_window, throttle->key_code, 1);
        for (int pass = 0; pass < 4 * FRAMES_PER_SECOND; pass++) {
            passes(1);
            bike_at(bike, ridden);
            if (apart(ridden, placed) > 10.0)
                break;
        }
        push_event_now(game_window, throttle->key_code, 0);
        ASSERT_GT(apart(ridden, placed), 10.0) << "the bike did not ride off";
        pause();

        push_event_now(game_window, back_up->key_code, 1);
        passes(2);
        push_event_now(game_window, back_up->key_code, 0);
        passes(1);
        bike_at(bike, ridden);
        int held = current_tic;
        passes(4);
        bike_at(bike, after);
        if (c.aborts) {
            EXPECT_LT(apart(ridden, placed), 1.0) << "put back where the trial began";
            EXPECT_EQ(main_loop.paused, 0);
            EXPECT_GT(current_tic, held) << "the trial runs";
        } else {
            EXPECT_GT(apart(ridden, placed), 10.0);
            EXPECT_EQ(main_loop.paused, 1);
            EXPECT_EQ(current_tic, held) << "the pause holds";
            EXPECT_EQ(apart(after, ridden), 0.0);
            press(utility_bindings[PAUSE_BINDING].key_code);
        }
    }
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

// Window shapes from 4:3 to 21:9 at the default and the widest field of
// view: the sky box is seen whole in every direction.
TEST_P(SkyViews, NoHoleAtTheTopOfAnyView)
{
    check_sky(GetParam().width, GetParam().height, GetParam().widest);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SkyViews,
                         testing::Values(SkyCase{"Window4By3", 400, 300, 0}, SkyCase{"Window4By3Widest", 400, 300, 1},
                                         SkyCase{"Window16By9", 480, 270, 0},
                                         SkyCase{"Window16By9Widest", 480, 270, 1},
                                         SkyCase{"Window21By9", 630, 270, 0},
                                         SkyCase{"Window21By9Widest", 630, 270, 1}),
                         [](const testing::TestParamInfo<SkyCase> &info) { return std::string(info.param.name); });

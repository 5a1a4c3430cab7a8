// The default track's trackside cameras as a watcher meets them: each one,
// drawn by the game as it stands when the track loads (looking its fixed
// way), shows a good stretch of the course near enough to follow the
// riders on it. Each frame's depth is read back and every sampled pixel
// turned into the point of the world it shows. Following a robot round its
// lap, as the game steers them from gate to gate, they keep it in the
// picture and large enough to make out.
#include "default_track_model.h"
#include "gamedata_fixture.h"

#include "app/camera_steering.h"
#include "app/default_data.h"
#include "app/track_settings.h"
#include "bike/physics_world.h"
#include "platform/window.h"
#include "race/headless_race.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "render/bike_draw.h"
#include "render/camera_views.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "support/render_fixtures.h"
#include "tools/datagen/gen_track.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "track/timing.h"
#include "track/track.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

const int WIDTH = 1280, HEIGHT = 720;
const int STEP = 8;                 // pixels between samples, both ways
const float NEAR_ENOUGH = 300.0f;   // feet: a rider there is still a rider

struct TrackCameras : testing::Test {
    GameWindow *window = nullptr;
    TrackModel model = {};
    void SetUp() override
    {
        ASSERT_FALSE(gamedata_dir().empty()) << "RUTLINE_GAMEDATA is not set";
        use_game_data(gamedata_dir() + "/data");
        window = open_test_gl_window(WIDTH, HEIGHT);
        if (!window)
            GTEST_SKIP() << "no display";
        window_width = WIDTH;
        window_height = HEIGHT;
        ASSERT_NO_FATAL_FAILURE(load_default_track_with_model(&model));
    }
    void TearDown() override
    {
        free_default_track_with_model(&model);
        if (window)
            close_test_gl_window(window);
    }

    // The share of the frame (0..1) that shows the course's surface within
    // NEAR_ENOUGH of the eye, for the camera drawn as the game draws it.
    double course_share(const TrackCamera *camera)
    {
        float eye[3] = {camera->x, camera->y, camera->z}, rotation[9];
        camera_matrix_from_angles(rotation, camera->pitch, camera->yaw);
        render_scene(eye, rotation, camera->fov, -1);
        std::vector<float> depth((size_t)WIDTH * HEIGHT);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        const double n = track_lighting.near_plane, f = track_lighting.far_plane;
        int samples = 0, course = 0;
        for (int py = STEP / 2; py < HEIGHT; py += STEP)
            for (int px = STEP / 2; px < WIDTH; px += STEP) {
                samples++;
                double z = depth[(size_t)py * WIDTH + px];
                if (z >= 1.0)
                    continue;   // sky
                // Along the view: from the depth's projection back to feet.
                double d = 2.0 * n * f / ((f + n) - (2.0 * z - 1.0) * (f - n));
                double right = ((px + 0.5) / WIDTH * 2.0 - 1.0) * view_half_width * d;
                double up = ((py + 0.5) / HEIGHT * 2.0 - 1.0) * view_half_height * d;
                double world[3];
                for (int i = 0; i < 3; i++)
                    world[i] = eye[i] + rotation[3 * i] * right + rotation[3 * i + 1] * up - rotation[3 * i + 2] * d;
                double dx = world[0] - eye[0], dy = world[1] - eye[1], dz = world[2] - eye[2];
                if (dx * dx + dy * dy + dz * dz > (double)NEAR_ENOUGH * NEAR_ENOUGH)
                    continue;
                float lateral;
                int near = nearest_centre_point(&model, (float)world[0], (float)world[2], 40.0f, &lateral);
                course += near >= 0 && std::fabs(lateral) <= model.points[near].width * 0.5f;
            }
        return samples ? (double)course / samples : 0.0;
    }
};

}  // namespace

// Every camera of the cameras file: at least 6% of its picture is the
// course within 300 feet (a camera looking past the course, or at it only
// far off across the hills, shows next to none).
TEST_F(TrackCameras, EachCameraShowsAStretchOfTheCourseNearBy)
{
    ASSERT_GE(track_cameras.count, 4);
    for (int k = 0; k < track_cameras.count; k++) {
        const TrackCamera *camera = &((const TrackCamera *)track_cameras.data)[k];
        SCOPED_TRACE("camera " + std::to_string(k + 1));
        EXPECT_GE(course_share(camera), 0.06) << "at " << camera->x << ", " << camera->y << ", " << camera->z;
    }
}

namespace {

// Where a point of the world falls in the picture of a camera whose
// projection set_projection has set: x and y from -1 to 1 across it, and
// its depth along the view (negative: behind the camera).
struct PicturePoint {
    float x, y, depth;
};

PicturePoint project(const TrackCamera *camera, const float *rotation, const float *point)
{
    float d[3] = {point[0] - camera->x, point[1] - camera->y, point[2] - camera->z};
    float right = d[0] * rotation[0] + d[1] * rotation[3] + d[2] * rotation[6];
    float up = d[0] * rotation[1] + d[1] * rotation[4] + d[2] * rotation[7];
    float depth = -(d[0] * rotation[2] + d[1] * rotation[5] + d[2] * rotation[8]);
    if (!(depth > 0.0f))
        return {0.0f, 0.0f, depth};
    return {right / (depth * view_half_width), up / (depth * view_half_height), depth};
}

// Whether the ground stands between the camera and the point.
bool hidden_by_land(const TrackCamera *camera, const float *point)
{
    float d[3] = {point[0] - camera->x, point[1] - camera->y, point[2] - camera->z};
    int steps = (int)(std::hypot(d[0], d[2]) / 2.0f);
    for (int i = 1; i < steps; i++) {
        float u = (float)i / (float)steps;
        if (sample_ground_height(current_terrain, camera->x + d[0] * u, camera->z + d[2] * u) > camera->y + d[1] * u)
            return true;
    }
    return false;
}

struct FollowedLap : testing::Test {
    void SetUp() override
    {
        ASSERT_FALSE(gamedata_dir().empty()) << "RUTLINE_GAMEDATA is not set";
        use_game_data(gamedata_dir() + "/data");
        ASSERT_TRUE(create_physics_world());
        current_tic = 0;
        camera_follow = 0;
        camera_toggle_dab = 0.0f;
    }
    void TearDown() override
    {
        camera_follow = 0;
        camera_index = -1;
        free_race_world();
    }
};

}  // namespace

// A robot's lap watched with follow on, the track cameras steered each tic
// as the game steers them and projected as the game projects them (a 4:3
// picture, the narrowest the game draws): the bike is in the picture and
// in sight in at least 90% of its tics, and its wheels to its helmet stand
// at least 5% of the picture high in most of them.
TEST_F(FollowedLap, TheTrackCamerasKeepTheWatchedRobotInThePicture)
{
    HeadlessRace race{};
    race.track = DEFAULT_TRACK_FOLDER;
    race.slot_codes[0] = SLOT_ROBOT;
    race.laps = 1;
    race.skill = 1;
    ASSERT_TRUE(start_headless_race(&race));
    BikeState *bike = bike_slots[0];
    ASSERT_NE(bike, nullptr);
    ASSERT_GE(track_cameras.count, 4);
    // The watcher picks the first camera and turns following on.
    camera_index = 0;
    RiderControls watcher = {};
    watcher.dab = 1.0f;
    steer_camera(&watcher, bike, 0);
    watcher.dab = 0.0f;
    ASSERT_EQ(camera_follow, 1);

    int tics = 0, seen = 0, tall = 0, switches = 0, last_camera = camera_index;
    int limit = race_settings.start_tic + 8 * 60 * TIC_RATE;
    while (!bike->finished && bike->gates_passed < lap_gate_list.first_lap_count && current_tic < limit) {
        run_headless_tics(1, nullptr, nullptr);
        steer_camera(&watcher, bike, 0);
        if (current_tic < race_settings.start_tic)
            continue;
        switches += camera_index != last_camera;
        last_camera = camera_index;
        ASSERT_GE(camera_index, 0);
        ASSERT_LT(camera_index, track_cameras.count);
        const TrackCamera *camera = &((const TrackCamera *)track_cameras.data)[camera_index];
        float rotation[9];
        camera_matrix_from_angles(rotation, camera->pitch, camera->yaw);
        set_projection(1024.0f, 768.0f, camera->fov);
        tics++;
        const dReal *frame = dBodyGetPosition(bike->frame_body);
        float centre[3] = {(float)frame[0], (float)frame[1], (float)frame[2]};
        PicturePoint at = project(camera, rotation, centre);
        if (at.depth > 0.0f && std::fabs(at.x) <= 1.0f && std::fabs(at.y) <= 1.0f && !hidden_by_land(camera, centre))
            seen++;
        // From the wheels' lowest points to the helmet's top.
        float low = 1e9f, high = -1e9f;
        const std::pair<dBodyID, const WheelContact *> wheels[2] = {{bike->front_wheel_body, &bike->front_contact},
                                                                     {bike->rear_wheel_body, &bike->rear_contact}};
        for (const auto &[wheel, contact] : wheels) {
            const dReal *p = dBodyGetPosition(wheel);
            float bottom[3] = {(float)p[0], (float)p[1] - contact->rim_radius - contact->tyre_radius, (float)p[2]};
            PicturePoint q = project(camera, rotation, bottom);
            low = std::fmin(low, q.y), high = std::fmax(high, q.y);
        }
        float helmet[3], orientation[9];
        compute_helmet_pose(bike, helmet, orientation);
        helmet[1] += 0.5f;
        PicturePoint q = project(camera, rotation, helmet);
        low = std::fmin(low, q.y), high = std::fmax(high, q.y);
        tall += at.depth > 0.0f && (high - low) * 0.5f >= 0.05f;
    }
    ASSERT_TRUE(bike->finished || bike->gates_passed >= lap_gate_list.first_lap_count) << "the robot's lap did not end";
    ASSERT_GT(tics, 60 * TIC_RATE);
    EXPECT_GE(switches, 3) << "the gates switch the cameras";
    EXPECT_GE((double)seen / tics, 0.9) << seen << " of " << tics << " tics in the picture";
    EXPECT_GT((double)tall / tics, 0.5) << tall << " of " << tics << " tics at least 5% of the picture high";
}

// The clip planes of a view: the track's own planes where the ground keeps
// clear of the eye (as it does at the usual field of view), the near plane
// brought in at wide views just as far as every ray of the view needs to
// meet the ground behind it, the ground's distance measured on the height
// field; then the default track ridden flat out from the gate over its
// jumps at 110, 140 and 170 degrees in 4:3, 16:9 and 21:9 windows, from
// the rider camera (and the chase camera at the two wider): the bottom rows never show the clear
// colour, and wherever the height field lies under a bottom-row pixel
// something is drawn there.
#include "render/view_planes.h"

#include "app/default_data.h"
#include "app/graphics_settings.h"
#include "app/main_loop.h"
#include "bike/bike_getters.h"
#include "bike/bike_state.h"
#include "datagen/gamedata_fixture.h"
#include "race/headless_race.h"
#include "race/race_control.h"
#include "race/race_fixture.h"
#include "race/race_state.h"
#include "render/camera.h"
#include "render/camera_views.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "support/render_fixtures.h"
#include "support/test_support.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "track/track_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Shape {
    const char *name;
    float width, height;
};
const Shape SHAPES[] = {{"4:3", 168, 126}, {"16:9", 168, 94}, {"21:9", 168, 72}};
const float FIELDS_OF_VIEW[] = {110.0f, 140.0f, 170.0f};

double tangent_length(double x, double y)
{
    return sqrt(1.0 + x * x + y * y);
}

}  // namespace

TEST(ViewPlanes, TheTracksPlanesStandWhereTheGroundKeepsClear)
{
    // The rider's eye stands some 3 ft over the ground, the chase camera's
    // 5 ft or more: at the usual field of view neither moves a plane.
    for (double track_near : {1.0 / 1024, 0.25, 0.5})
        for (const Shape &shape : SHAPES)
            for (double clearance : {3.0, 5.0, (double)INFINITY}) {
                SCOPED_TRACE(std::string(shape.name) + " near " + std::to_string(track_near) + " clearance " +
                             std::to_string(clearance));
                double tx, ty, n, f;
                compute_view_tangents(shape.width, shape.height, 110.0f, &tx, &ty);
                choose_view_planes(track_near, 6000.0, tx, ty, clearance, &n, &f);
                EXPECT_EQ(n, track_near);
                EXPECT_EQ(f, 6000.0);
            }
    // The projection without an eye keeps the lighting's planes whatever
    // the view.
    track_lighting.near_plane = 0.5f;
    track_lighting.far_plane = 6000.0f;
    set_projection(336, 144, 170.0f);
    EXPECT_EQ(view_near_plane, 0.5f);
    EXPECT_EQ(view_far_plane, 6000.0f);
}

TEST(ViewPlanes, AtWideViewsTheNearPlaneComesInToTheGround)
{
    struct Tall {
        const char *name;
        float width, height;
    } shapes[] = {{"4:3", 400, 300}, {"16:9", 480, 270}, {"21:9", 630, 270}, {"tall", 300, 400}};
    int brought_in = 0;
    for (float fov : {110.0f, 140.0f, 170.0f, 179.0f})
        for (const Tall &shape : shapes)
            for (double clearance : {0.05, 0.5, 2.0, 4.0, 12.0}) {
                SCOPED_TRACE(std::string(shape.name) + " fov " + std::to_string(fov) + " clearance " +
                             std::to_string(clearance));
                double tx, ty, n, f;
                compute_view_tangents(shape.width, shape.height, fov, &tx, &ty);
                choose_view_planes(0.5, 6000.0, tx, ty, clearance, &n, &f);
                EXPECT_LE(n, 0.5);
                EXPECT_GE(n, VIEW_NEAR_PLANE_FLOOR);
                EXPECT_EQ(f, 6000.0);
                brought_in += n < 0.5;
                // A point of the ground at the clearance along any ray of
                // the view (corners, edges and inside) lies beyond the near
                // plane, unless the plane stands at its floor.
                if (n == VIEW_NEAR_PLANE_FLOOR)
                    continue;
                for (int i = 0; i <= 8; i++)
                    for (int j = 0; j <= 8; j++) {
                        double x = (i / 4.0 - 1.0) * tx, y = (j / 4.0 - 1.0) * ty;
                        double depth = clearance / tangent_length(x, y);
                        ASSERT_GE(depth, n) << "ray " << i << ", " << j;
                    }
            }
    EXPECT_GT(brought_in, 20);

    // Planes that make no frustum, or a clearance that is not a number.
    double n, f;
    choose_view_planes(0.5, 6000.0, 1.0, 0.75, NAN, &n, &f);
    EXPECT_EQ(n, VIEW_NEAR_PLANE_FLOOR);
    choose_view_planes(0.5, 6000.0, 1.0, 0.75, -3.0, &n, &f);
    EXPECT_EQ(n, VIEW_NEAR_PLANE_FLOOR);
    choose_view_planes(NAN, 0.1, 1.0, 0.75, INFINITY, &n, &f);
    EXPECT_EQ(n, 0.25);
    EXPECT_GT(f, n);
    // A track nearer than the floor keeps its own plane.
    choose_view_planes(1.0 / 1024, 6000.0, 11.4, 8.6, 0.01, &n, &f);
    EXPECT_EQ(n, 1.0 / 1024);
}

TEST(ViewPlanes, GroundClearanceOnTheHeightField)
{
    // A field with a slope, a flat shelf and a wall, 2 ft cells: x < 100
    // rises 1 in 2, then a shelf at 50 ft up to x 150, then a wall 20 ft
    // high.
    MemoryTerrain field(7, 2.0f, [](int column, int) {
        float x = (float)column * 2.0f;
        return x < 100.0f ? x * 0.5f : x < 150.0f ? 50.0f : 70.0f;
    });
    const Terrain *t = &field.terrain;
    struct Case {
        const char *name;
        float eye[3];
        double reach, clearance;
    } cases[] = {
        {"over the shelf, between its samples", {127, 54, 201}, 20.0, 4.0},
        {"over the slope: square to it", {41, 30, 200}, 20.0, 9.5 / sqrt(1.25)},
        {"beside the wall", {146, 52, 200}, 20.0, 2.0},
        {"at the wall's foot, nearer the shelf", {147, 51, 200}, 20.0, 1.0},
        {"high above: the reach", {126, 500, 200}, 20.0, 20.0},
        {"off the field beyond the reach", {-100, 0, -100}, 20.0, 20.0},
        {"off the field within reach", {-3, 0, 200}, 20.0, 3.0},
        {"reach held to 32 cells", {126, 500, 200}, 1000.0, 64.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(compute_ground_clearance(t, c.eye, c.reach), c.clearance, 1e-4);
    }
    const float eye[3] = {126, 54, 200}, lost[3] = {NAN, 54, 200};
    EXPECT_EQ(compute_ground_clearance(nullptr, eye, 7.0), 7.0);
    EXPECT_EQ(compute_ground_clearance(t, lost, 7.0), 7.0);
    EXPECT_EQ(compute_ground_clearance(t, eye, NAN), 0.0);
}

namespace {

// The chase camera behind and above the bike, as the shell places it.
void chase_view(BikeState *bike, float *eye, float *rotation)
{
    dBodyID body = get_bike_body(bike);
    dVector3 aim;
    dBodyGetRelPointPos(body, 0.0, 2.52, 0.52, aim);
    const dReal *v = dBodyGetLinearVel(body);
    const dReal *r = dBodyGetRotation(body);
    double speed = hypot(v[0], v[2]);
    float direction[3] = {(float)r[2], 0.0f, (float)r[10]};
    if (speed > 10.0) {
        direction[0] = (float)(-v[0] / speed);
        direction[2] = (float)(-v[2] / speed);
    }
    float length = hypotf(direction[0], direction[2]);
    direction[0] /= length;
    direction[2] /= length;
    const float point[3] = {(float)aim[0], (float)aim[1], (float)aim[2]};
    chase_eye(point, direction, (float)third_person_distance_slider.value, (float)third_person_height_slider.value,
              eye);
    look_at_rotation(eye, point, rotation);
}

// Where a ray from the eye first dips under the height field within 50 ft.
bool ray_meets_ground(const float *eye, const double *direction)
{
    for (double d = 0.25; d < 50.0; d += 0.25) {
        double x = eye[0] + direction[0] * d, y = eye[1] + direction[1] * d, z = eye[2] + direction[2] * d;
        if (y <= sample_ground_height(current_terrain, (float)x, (float)z))
            return true;
    }
    return false;
}

struct GroundInView : testing::Test {
    GameWindow *window = nullptr;
    void TearDown() override
    {
        free_race_world();
        if (window)
            close_test_gl_window(window);
    }
};

}  // namespace

TEST_F(GroundInView, TheBottomRowsShowGroundRidingFlatOutAtWideViews)
{
    std::string data = gamedata_dir();
    struct stat info;
    if (data.empty() || stat((data + "/manifest.txt").c_str(), &info) != 0)
        GTEST_SKIP() << "No generated game data (RUTLINE_GAMEDATA): build the gamedata target first";
    use_game_data(data + "/data");
    window = open_test_gl_window((int)SHAPES[0].width, (int)SHAPES[0].height);
    ASSERT_NE(window, nullptr);

    // The player at the gate New Race first offers, alone.
    HeadlessRace race{};
    race.track = DEFAULT_TRACK_FOLDER;
    race.slot_codes[19] = SLOT_PLAYER;
    race.laps = 3;
    ASSERT_EQ(start_headless_race(&race), 1);
    BikeState *bike = get_slot_bike(19);
    ASSERT_NE(bike, nullptr);
    // The fog's colour, and so the clear colour, one that nothing drawn has.
    ASSERT_GT(fog_settings.density, 0.0f);
    const float magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    memcpy(fog_settings.colour, magenta, sizeof magenta);
    apply_fog();
    const uint8_t clear[3] = {255, 0, 255};

    const dReal *start = dBodyGetPosition(bike->frame_body);
    dVector3 forward;
    dBodyVectorToWorld(bike->frame_body, 0, 0, -1, forward);
    Straight way = {start[0] + forward[0] * 3000.0, start[2] + forward[2] * 3000.0};
    run_headless_tics(race_settings.start_tic - current_tic + 1, nullptr, nullptr);

    const int ROWS = 2;
    std::vector<uint8_t> rgb((size_t)SHAPES[0].width * ROWS * 3);
    std::vector<float> depth((size_t)SHAPES[0].width * ROWS);
    std::string failures;
    int frames = 0, airborne = 0, track_planes_at_110 = 0, rider_frames_at_110 = 0;
    double lowest = INFINITY, highest = -INFINITY, nearest_at_110 = INFINITY;
    // Ten seconds from the drop: the start straight, its jumps and the
    // grass beyond, short of the rim.
    const int STEP = TIC_RATE / 4, STEPS = 10 * TIC_RATE / STEP;
    for (int step = 0; step < STEPS; step++) {
        run_headless_tics(STEP, flat_out, &way);
        ASSERT_EQ(bike->crash_timer, 0) << "fell at step " << step;
        const dReal *p = dBodyGetPosition(bike->frame_body);
        double ground = sample_ground_height(current_terrain, (float)p[0], (float)p[2]);
        lowest = std::min(lowest, ground);
        highest = std::max(highest, ground);
        airborne += p[1] - ground > 3.0;
        for (int view = 0; view < 2; view++)
            for (float fov : FIELDS_OF_VIEW)
                for (const Shape &shape : SHAPES) {
                    // The chase camera's eye stands higher: its ground comes
                    // near only at the widest views.
                    if (view == 1 && fov == 110.0f)
                        continue;
                    int width = (int)shape.width, height = (int)shape.height;
                    window_width = width;
                    window_height = height;
                    fov_slider.value = fov;
                    float eye[3], rotation[9];
                    if (view == 0) {
                        draw_rider_camera_view(get_rider_body(bike), 19);
                        memcpy(eye, camera_position, sizeof eye);
                        memcpy(rotation, camera_matrix, sizeof rotation);
                        if (fov == 110.0f) {
                            rider_frames_at_110++;
                            track_planes_at_110 += view_near_plane == track_lighting.near_plane;
                            nearest_at_110 = std::min(nearest_at_110, (double)view_near_plane);
                        }
                    } else {
                        chase_view(bike, eye, rotation);
                        render_scene(eye, rotation, fov, -1);
                    }
                    glPixelStorei(GL_PACK_ALIGNMENT, 1);
                    glReadPixels(0, 0, width, ROWS, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
                    glReadPixels(0, 0, width, ROWS, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
                    frames++;
                    int cleared = 0, open = 0;
                    for (int y = 0; y < ROWS; y++)
                        for (int x = 0; x < width; x++) {
                            size_t i = (size_t)y * width + x;
                            cleared += near_colour(&rgb[i * 3], clear, 8);
                            if (x % 6 != 0 || depth[i] < 1.0f)
                                continue;
                            // Nothing drawn: the ground must not lie under this ray.
                            double u = ((x + 0.5) / width * 2 - 1) * view_half_width;
                            double v = ((y + 0.5) / height * 2 - 1) * view_half_height, d[3];
                            for (int k = 0; k < 3; k++)
                                d[k] = rotation[3 * k] * u + rotation[3 * k + 1] * v - rotation[3 * k + 2];
                            double length = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                            for (double &c : d)
                                c /= length;
                            open += ray_meets_ground(eye, d);
                        }
                    if ((cleared || open) && failures.size() < 2000)
                        failures += std::string(view ? "chase" : "rider") + " " + std::to_string((int)fov) + " " +
                                    shape.name + " at step " + std::to_string(step) + ": " +
                                    std::to_string(cleared) + " clear, " + std::to_string(open) +
                                    " ground rays with nothing drawn\n";
                }
    }
    EXPECT_TRUE(failures.empty()) << failures;
    EXPECT_EQ(frames, STEPS * 15);
    // The ride went over uneven ground: off the ground over the jumps, and
    // up and down.
    EXPECT_GT(airborne, 2);
    EXPECT_GT(highest - lowest, 3.0);
    // At the usual field of view the track's own near plane, and with it
    // the depth precision, stands in most frames (it comes in only while
    // the eye is low over the ground, landing).
    EXPECT_GE(track_planes_at_110 * 4, rider_frames_at_110 * 3)
        << track_planes_at_110 << " of " << rider_frames_at_110 << ", the nearest " << nearest_at_110;
}

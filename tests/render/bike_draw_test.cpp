// Bike and rider drawing: which parts each draw mode draws (every part
// mesh has its own power-of-two triangle count, so the polygon counter
// names them), the bodies untouched by a draw that leans the rider back,
// and a ghost at alpha 0 that leaves the frame's colour as it was.
#include "render/bike_draw.h"

#include "bike/bike_create.h"
#include "bike/packed_state.h"
#include "race/lap_pool.h"
#include "render/camera_views.h"
#include "render/gl_extensions.h"
#include "render/model_draw.h"
#include "render/overlay.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "support/render_fixtures.h"
#include "support/test_support.h"
#include "tests/bike/bike_fixture.h"
#include "tests/core/file_fixtures.h"
#include "track/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An old-layout model of n small triangles side by side in the body's xy
// plane, within a foot of its origin.
std::string strip_model(int n)
{
    // The first line gives 3n vertices and n triangles. Every triangle has vertices of its own, so
    // the mesh has exactly n triangles.
    std::string text = std::to_string(3 * n) + " " + std::to_string(n) + "\n";
    char line[128];
    for (int k = 0; k < n; k++) {
        // The strip spans x from -0.5 to 0.5 whatever n is; for example n = 4 gives triangles
        // starting at -0.5, -0.25, 0 and 0.25.
        float x0 = (float)k / n - 0.5f, x1 = (float)(k + 1) / n - 0.5f;
        // Three vertex lines per triangle: two at y = -0.5 and one at y = 0.5, all at z = 0.
        snprintf(line, sizeof line, "%f -0.5 0 0 0 1 0 0\n%f -0.5 0 0 0 1 1 0\n%f 0.5 0 0 0 1 0 1\n", x0, x1, x0);
        text += line;
    }
    // Triangle k uses vertices 3k to 3k + 2, its own three.
    for (int k = 0; k < n; k++)
        text += std::to_string(3 * k) + " " + std::to_string(3 * k + 1) + " " + std::to_string(3 * k + 2) + "\n";
    return text;
}

// The part meshes of "cr125" and their triangle counts.
const struct {
    const char *name;
    int triangles;
} PART_MESHES[] = {
    {"cr125_frame.jm", 1},        {"cr125_fork_upper.jm", 2},  {"cr125_fork_lower.jm", 4},
    {"cr125_swingarm.jm", 8},     {"front_wheel.jm", 16},      {"rear_wheel.jm", 32},
    {"rider_body.jm", 64},        {"rider_body_fp.jm", 128},   {"rider_head.jm", 256},
    {"cr125_front_plate.jm", 512}, {"cr125_side_plates.jm", 1024}, {"rider_plate.jm", 2048},
};
// Each part's triangle count is a distinct power of two, so the total drawn is a bit mask of the
// parts, and these flags match PART_MESHES. A part drawn twice would carry into another bit, so an
// exact match also shows that each part was drawn once at most.
enum { FRAME = 1, FORK_UPPER = 2, FORK_LOWER = 4, SWINGARM = 8, FRONT_WHEEL = 16, REAR_WHEEL = 32,
       RIDER = 64, RIDER_FIRST_PERSON = 128, HELMET = 256, FRONT_PLATE = 512, SIDE_PLATES = 1024,
       RIDER_PLATE = 2048 };

struct BikeDrawing : BikeWorld {
    BikeState *bike = nullptr;

    void make_bike(bool first_person_model = true)
    {
        use_known_names({"@cr125.png", "@wheels.png", "@rider_body.png", "@rider_head.png"});
        for (const auto &part : PART_MESHES)
            write_file(test_data_dir() + part.name, strip_model(part.triangles));
        if (!first_person_model)
            remove((test_data_dir() + "rider_body_fp.jm").c_str());
        bike = create_bike("cr125", 2, 1, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bike, nullptr);
        ASSERT_NE(bike->frame_model, nullptr);
        // The first-person model exists exactly when its file does.
        ASSERT_EQ(bike->rider_body_fp_model != nullptr, first_person_model);
        window_width = window_height = 64;
    }

    int drawn_triangles(int mode)
    {
        const float eye[3] = {0, 3, 20};
        // The counter is zeroed first, so the result counts only this draw's triangles.
        model_polygon_count = 0;
        draw_bike(bike, mode, eye);
        return model_polygon_count;
    }
};

// Every body's pose and velocities, as bytes.
std::vector<uint8_t> body_bytes(const BikeState *bike)
{
    // The raw bytes of the dReal values are compared, so any change to a body's state shows, down
    // to a single bit.
    std::vector<uint8_t> out;
    for (dBodyID body : {bike->frame_body, bike->front_wheel_body, bike->rear_wheel_body, bike->fork_upper_body,
                         bike->fork_lower_body, bike->swingarm_body, bike->rider_body}) {
        auto add = [&](const dReal *p, int n) {
            out.insert(out.end(), (const uint8_t *)p, (const uint8_t *)(p + n));
        };
        add(dBodyGetPosition(body), 3);
        // A dMatrix3 holds twelve dReals: three rows of four.
        add(dBodyGetRotation(body), 12);
        add(dBodyGetQuaternion(body), 4);
        add(dBodyGetLinearVel(body), 3);
        add(dBodyGetAngularVel(body), 3);
    }
    return out;
}

}  // namespace

TEST_F(BikeDrawing, DrawModesChooseTheParts)
{
    make_bike();
    const int bike_parts = FRAME | FORK_UPPER | FORK_LOWER | FRONT_WHEEL | FRONT_PLATE | SIDE_PLATES;
    // The viewed modes leave out the swingarm, rear wheel, helmet and rider plate, and only the
    // plain viewed mode draws the first-person body. A crash timer of 40 brings back the swingarm
    // and rear wheel, while another rider is drawn the same either way.
    struct Case {
        const char *name;
        int mode, crash_timer, parts;
    } cases[] = {
        {"another rider: everything", BIKE_DRAW_OTHER, 0,
         bike_parts | SWINGARM | REAR_WHEEL | RIDER | HELMET | RIDER_PLATE},
        {"viewed, hidden: the bike without its back", BIKE_DRAW_VIEWED_HIDDEN, 0, bike_parts},
        {"viewed: the first-person body, no helmet", BIKE_DRAW_VIEWED, 0, bike_parts | RIDER_FIRST_PERSON},
        {"viewed, hidden, crashed: the whole bike", BIKE_DRAW_VIEWED_HIDDEN, 40, bike_parts | SWINGARM | REAR_WHEEL},
        {"viewed, crashed", BIKE_DRAW_VIEWED, 40, bike_parts | SWINGARM | REAR_WHEEL | RIDER_FIRST_PERSON},
        {"another rider, crashed", BIKE_DRAW_OTHER, 40,
         bike_parts | SWINGARM | REAR_WHEEL | RIDER | HELMET | RIDER_PLATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bike->crash_timer = c.crash_timer;
        EXPECT_EQ(drawn_triangles(c.mode), c.parts);
    }
}

TEST_F(BikeDrawing, WithoutAFirstPersonBodyTheViewedRiderUsesItsBody)
{
    make_bike(false);
    const int bike_parts = FRAME | FORK_UPPER | FORK_LOWER | FRONT_WHEEL | FRONT_PLATE | SIDE_PLATES;
    // With no first-person model, the viewed mode draws the ordinary rider body, still without the
    // helmet or rider plate.
    EXPECT_EQ(drawn_triangles(BIKE_DRAW_VIEWED), bike_parts | RIDER);
}

TEST_F(BikeDrawing, DrawingLeavesTheBodiesAsTheyWere)
{
    make_bike();
    // The rider turned and pushed forward until its shoulders are half a
    // foot from the grips, so the drawing leans it back; and some motion.
    dMatrix3 turn;
    // A turn of 0.4 radians about the axis (0.3, 1, 0.2).
    dRFromAxisAndAngle(turn, 0.3, 1.0, 0.2, 0.4);
    dBodySetRotation(bike->rider_body, turn);
    const float *figure = get_bike_state_model(bike)->rider_figure;
    dVector3 shoulder, grip;
    // The figure gives y and z at index + 1 and index + 2; x is taken as 0 for both the shoulder
    // and the grip.
    dBodyGetRelPointPos(bike->rider_body, 0, figure[FIGURE_LEFT_SHOULDER + 1], figure[FIGURE_LEFT_SHOULDER + 2],
                        shoulder);
    dBodyGetRelPointPos(bike->fork_upper_body, 0, figure[FIGURE_LEFT_HAND + 1], figure[FIGURE_LEFT_HAND + 2], grip);
    dReal gap[3] = {grip[0] - shoulder[0], grip[1] - shoulder[1], grip[2] - shoulder[2]};
    dReal length = sqrt(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]);
    const dReal *p = dBodyGetPosition(bike->rider_body);
    // Moving the rider by gap * (length - 0.5) / length leaves the shoulder 0.5 from the grip,
    // since the translation carries the shoulder point with it. For example, a gap of 2 moves the
    // rider 1.5.
    dReal scale = (length - 0.5) / length;
    dBodySetPosition(bike->rider_body, p[0] + gap[0] * scale, p[1] + gap[1] * scale, p[2] + gap[2] * scale);
    // Non-zero velocities, so the compared bytes include motion as well as pose.
    dBodySetLinearVel(bike->rider_body, 30.0, 2.0, -50.0);
    dBodySetAngularVel(bike->front_wheel_body, 40.0, 0.0, 0.0);
    BikeDrawPose pose;
    compute_bike_draw_pose(bike, &pose);
    // A positive lean_back confirms that the draws below take the lean-back path, which is what
    // could alter a body.
    ASSERT_GT(pose.lean_back, 0.0f);

    uint8_t before[PACKED_STATE_SIZE], after[PACKED_STATE_SIZE];
    pack_rider_state(bike, before);
    std::vector<uint8_t> bodies = body_bytes(bike);
    // All three modes are drawn between the two snapshots.
    for (int mode : {BIKE_DRAW_OTHER, BIKE_DRAW_VIEWED_HIDDEN, BIKE_DRAW_VIEWED})
        drawn_triangles(mode);
    pack_rider_state(bike, after);
    EXPECT_EQ(memcmp(before, after, sizeof before), 0);
    EXPECT_EQ(body_bytes(bike), bodies);
}

TEST_F(BikeDrawing, AGhostAtAlphaZeroLeavesTheColour)
{
    make_bike();
    track_lighting.near_plane = 0.5f;
    track_lighting.far_plane = 500.0f;
    // Looking along -z at the bike from 8 ft in front of its frame.
    const dReal *frame = dBodyGetPosition(bike->frame_body);
    // The eye sits 8 ft along +z from the frame's centre.
    const float eye[3] = {(float)frame[0], (float)frame[1], (float)frame[2] + 8.0f};
    float rotation[9];
    camera_matrix_from_angles(rotation, 0.0f, (float)M_PI);
    auto frame_pixels = [&](float alpha) {
        // The clear colour 0.2, 0.4, 0.6 reads back as the bytes 51, 102, 153, the values in
        // cleared.
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        set_projection(64, 64, 90.0f);
        const float view[16] = {rotation[0], rotation[1], rotation[2], 0, rotation[3], rotation[4], rotation[5], 0,
                                rotation[6], rotation[7], rotation[8], 0, 0, 0, 0, 1};
        glLoadMatrixf(view);
        glTranslatef(-eye[0], -eye[1], -eye[2]);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        // The alpha is set only for this draw and restored, so later draws are opaque.
        bike_alpha = alpha;
        draw_bike(bike, BIKE_DRAW_OTHER, eye);
        bike_alpha = 1.0f;
        std::vector<uint8_t> pixels(64 * 64 * 3);
        glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    std::vector<uint8_t> cleared(64 * 64 * 3);
    for (size_t i = 0; i < cleared.size(); i += 3) {
        cleared[i] = 51;
        cleared[i + 1] = 102;
        cleared[i + 2] = 153;
    }
    // Each call clears first, so the ghost is compared against the clear colour alone, with
    // nothing left from the solid draw.
    std::vector<uint8_t> solid = frame_pixels(1.0f), ghost = frame_pixels(0.0f);
    int changed = 0;
    for (size_t i = 0; i < solid.size(); i++)
        changed += solid[i] != cleared[i];
    EXPECT_GT(changed, 100);   // the bike shows when drawn whole
    EXPECT_EQ(ghost, cleared);
}

// The bike's own racing line at the highest debug level, seen from above
// with back faces culled as the game culls them: the current point's white
// square inside its black one, and another point's grey square.
TEST_F(BikeDrawing, RacingLineMarkersShowFromAbove)
{
    make_bike();
    track_lighting.near_plane = 0.5f;
    track_lighting.far_plane = 500.0f;
    // Two points on the ground well beside the bike, the first the current one.
    const dReal *frame = dBodyGetPosition(bike->frame_body);
    // The ground is 3 ft below the frame's centre.
    const float ground = (float)frame[1] - 3.0f;
    // Both points are at the frame's z, 10 and 14 ft along +x, away from the bike.
    const float points[2][2] = {{(float)frame[0] + 10.0f, (float)frame[2]}, {(float)frame[0] + 14.0f, (float)frame[2]}};
    for (const auto &p : points) {
        LineSample *sample = (LineSample *)append_to_growable_array(&bike->own_line);
        ASSERT_NE(sample, nullptr);
        *sample = {p[0], ground, p[1], 20.0f, 0.0f};
    }
    // Index 0 makes the first point the current one.
    bike->line_index = 0;
    debug_level = 2;
    // Straight down from 5 ft above the first point: 6.4 pixels a foot.
    const float eye[3] = {points[0][0], ground + 5.0f, points[0][1]};
    float rotation[9];
    // A pitch of -π/2 looks straight down.
    camera_matrix_from_angles(rotation, -(float)M_PI / 2, 0.0f);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // A 90° field of view at 5 ft shows 5 ft on each side of centre across 32 pixels, which gives
    // the 6.4.
    set_projection(64, 64, 90.0f);
    const float view[16] = {rotation[0], rotation[1], rotation[2], 0, rotation[3], rotation[4], rotation[5], 0,
                            rotation[6], rotation[7], rotation[8], 0, 0, 0, 0, 1};
    glLoadMatrixf(view);
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Culling on as in the game means a marker facing away from the camera would not show.
    glEnable(GL_CULL_FACE);
    draw_bike(bike, BIKE_DRAW_OTHER, eye);
    // Culling and the debug level are restored before reading back, so nothing later inherits
    // them.
    glDisable(GL_CULL_FACE);
    debug_level = 0;
    std::vector<uint8_t> pixels(64 * 64 * 3);
    glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    auto pixel = [&](float feet_right, float feet_up) {
        // Feet map to pixels from the centre 32. For example, 1.25 ft is 8 pixels, giving x 40,
        // outside the white square but inside the black one.
        int x = 32 + (int)lroundf(feet_right * 6.4f), y = 32 + (int)lroundf(feet_up * 6.4f);
        return &pixels[((size_t)y * 64 + x) * 3];
    };
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0}, grey[3] = {128, 128, 128};
    // The camera's right is the world's -x here, its up the world's +z.
    EXPECT_TRUE(near_colour(pixel(0, 0), white, 8));
    EXPECT_TRUE(near_colour(pixel(0.5f, 0.5f), white, 8));
    EXPECT_TRUE(near_colour(pixel(1.25f, 0), black, 8));
    EXPECT_TRUE(near_colour(pixel(0, -1.25f), black, 8));
    // -4 ft is -25.6 pixels, which rounds to x = 6.
    EXPECT_TRUE(near_colour(pixel(-4.0f, 0), grey, 8));   // the next point, 4 ft along +x
}

TEST(HelmetPose, DefinedFromDegenerateMotion)
{
    const BikeModel *model = get_bike_model(0);
    ASSERT_NE(model, nullptr);
    BodyPose upright{};
    // The identity rotation, with the rider 3 units up.
    upright.rotation[0] = upright.rotation[4] = upright.rotation[8] = 1.0;
    upright.position[1] = 3.0;
    BodyPose flat{};   // a rotation of zeros: no axes at all
    const double inf = INFINITY;
    // The cases include zero velocity, a velocity along the body's own z axis, one straight up,
    // NaN and infinite components, and a rotation of zeros; the position and orientation must stay
    // finite in each.
    struct Case {
        const char *name;
        const BodyPose *rider;
        double velocity[3];
    } cases[] = {
        {"at rest", &upright, {0, 0, 0}},
        {"riding forward", &upright, {0, 0, -40}},
        {"the velocity along the body's z axis exactly", &upright, {0, 0, 32}},
        {"straight up", &upright, {0, 50, 0}},
        {"velocity not a number", &upright, {NAN, 0, inf}},
        {"zero axes", &flat, {0, 0, -40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float position[3], orientation[9];
        compute_helmet_pose_from(model, c.rider, c.velocity, position, orientation);
        for (float v : position)
            ASSERT_TRUE(std::isfinite(v));
        for (float v : orientation)
            ASSERT_TRUE(std::isfinite(v));
        // Only the upright rider is checked for orthonormal columns; the flat one is only required
        // to be finite.
        if (c.rider == &upright) {
            // Unit, orthogonal columns.
            for (int a = 0; a < 3; a++)
                for (int b = 0; b < 3; b++) {
                    float dot = 0;
                    for (int i = 0; i < 3; i++)
                        dot += orientation[3 * i + a] * orientation[3 * i + b];
                    EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-4) << a << b;
                }
        }
    }
}

// The default track's trackside cameras as a watcher meets them: each one,
// drawn by the game as it stands when the track loads (looking its fixed
// way), shows a good stretch of the course near enough to follow the
// riders on it. Each frame's depth is read back and every sampled pixel
// turned into the point of the world it shows. Following a rider anywhere
// on the stretch of each gate, the gate's camera shows him clear of the
// hills and of every object the track loaded (trees, marshals, stakes,
// tape, the start gate). Following a robot round its lap, as the game
// steers them from gate to gate, they keep it in the picture and large
// enough to make out.
#include "default_track_model.h"
#include "gamedata_fixture.h"

#include "app/camera_steering.h"
#include "app/default_data.h"
#include "app/track_settings.h"
#include "bike/physics_world.h"
#include "race/headless_race.h"
#include "race/race_control.h"
#include "race/race_state.h"
#include "render/bike_draw.h"
#include "render/camera_views.h"
#include "render/gl_extensions.h"
#include "render/model.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "tools/datagen/gen_track.h"
#include "track/lighting.h"
#include "track/objects.h"
#include "track/terrain.h"
#include "track/timing.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int WIDTH = 1280, HEIGHT = 720;
const int STEP = 8;                 // pixels between samples, both ways
const float NEAR_ENOUGH = 300.0f;   // feet: a rider there is still a rider

struct TrackCameras : DefaultTrackWithModel {
    TrackCameras()
    {
        width = WIDTH;
        height = HEIGHT;
    }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DefaultTrackWithModel::SetUp());
        window_width = WIDTH;
        window_height = HEIGHT;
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
// in sight in at least 90% of its tics, and in as many it stands, its
// wheels to its helmet, at least 5% of the picture high.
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
        bool in_picture = at.depth > 0.0f && std::fabs(at.x) <= 1.0f && std::fabs(at.y) <= 1.0f &&
                          !hidden_by_land(camera, centre);
        seen += in_picture;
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
        tall += in_picture && (high - low) * 0.5f >= 0.05f;
    }
    ASSERT_TRUE(bike->finished || bike->gates_passed >= lap_gate_list.first_lap_count) << "the robot's lap did not end";
    ASSERT_GT(tics, 60 * TIC_RATE);
    EXPECT_GE(switches, 3) << "the gates switch the cameras";
    EXPECT_GE((double)seen / tics, 0.9) << seen << " of " << tics << " tics in the picture";
    // Zoomed by its autofovsize, a camera frames the rider at any distance;
    // at its fixed field of view alone only the nearer stretches would.
    EXPECT_GE((double)tall / tics, 0.9) << tall << " of " << tics
                                        << " tics in the picture and at least 5% of its height";
}

namespace {

// A loaded object by its bounding shape as the game draws it: a statue's
// model box in its own frame (position + orientation x point), or a
// billboard's card, which turns to the eye.
struct LoadedObject {
    const char *kind;
    int index;
    int card;
    float position[3], orientation[9], low[3], high[3];   // a statue
    float x, z, half_width, y0, y1;                       // a card
};

std::vector<LoadedObject> loaded_objects()
{
    std::vector<LoadedObject> objects;
    for (int i = 0; i < billboard_table.count; i++) {
        const Billboard *b = get_billboard(i);
        LoadedObject o = {};
        o.kind = "billboard", o.index = i, o.card = 1;
        // Drawn from y up `width` feet, `height` x `width` wide.
        o.x = b->x, o.z = b->z, o.half_width = b->height * b->width * 0.5f, o.y0 = b->y, o.y1 = b->y + b->width;
        objects.push_back(o);
    }
    for (int i = 0; i < statue_table.count; i++) {
        const Statue *st = get_statue(i);
        LoadedObject o = {};
        o.kind = "statue", o.index = i;
        for (int k = 0; k < 3; k++)
            o.low[k] = 1e30f, o.high[k] = -1e30f;
        for (const Model *m = st->model; m; m = m->next)
            for (int v = 0; v < m->vertex_count; v++)
                for (int k = 0; k < 3; k++) {
                    o.low[k] = std::fmin(o.low[k], m->positions[3 * v + k]);
                    o.high[k] = std::fmax(o.high[k], m->positions[3 * v + k]);
                }
        if (!(o.low[0] <= o.high[0]))
            continue;
        o.position[0] = st->x, o.position[1] = st->y, o.position[2] = st->z;
        memcpy(o.orientation, st->orientation, sizeof o.orientation);
        objects.push_back(o);
    }
    return objects;
}

// A following camera's picture of a rider, as the game takes it: turned
// onto him (yaw and pitch as it snaps), zoomed by its autofovsize, in a
// window of the size.
struct Picture {
    float eye[3], rotation[9], tx, ty, depth;
};

Picture follow_picture(const TrackCamera *camera, const float *target, int width, int height)
{
    Picture p;
    p.eye[0] = camera->x, p.eye[1] = camera->y, p.eye[2] = camera->z;
    float d[3] = {target[0] - p.eye[0], target[1] - p.eye[1], target[2] - p.eye[2]};
    float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    camera_matrix_from_angles(p.rotation, std::atan2(d[1], std::hypot(d[0], d[2])), std::atan2(d[0], d[2]));
    set_projection((float)width, (float)height,
                   2.0f * std::atan(camera->auto_fov_size / distance) * 180.0f / (float)M_PI);
    p.tx = view_half_width;
    p.ty = view_half_height;
    p.depth = distance;
    return p;
}

float depth_in(const Picture &p, const float *point)
{
    float d[3] = {point[0] - p.eye[0], point[1] - p.eye[1], point[2] - p.eye[2]};
    return -(d[0] * p.rotation[2] + d[1] * p.rotation[5] + d[2] * p.rotation[8]);
}

// The distance along a ray (origin, direction) at which it enters the
// object, or a negative value when it misses.
float ray_meets(const Picture &p, const LoadedObject &o, const float *origin, const float *direction)
{
    if (o.card) {
        // The card's plane holds the view's level right axis and the upright.
        float rx = p.rotation[0], rz = p.rotation[6], length = std::hypot(rx, rz);
        rx /= length, rz /= length;
        float nx = -rz, nz = rx;   // level, across the card
        float denominator = direction[0] * nx + direction[2] * nz;
        if (std::fabs(denominator) < 1e-9f)
            return -1.0f;
        float t = ((o.x - origin[0]) * nx + (o.z - origin[2]) * nz) / denominator;
        float hit[3] = {origin[0] + direction[0] * t, origin[1] + direction[1] * t, origin[2] + direction[2] * t};
        float across = (hit[0] - o.x) * rx + (hit[2] - o.z) * rz;
        return t > 0.0f && std::fabs(across) <= o.half_width && hit[1] >= o.y0 && hit[1] <= o.y1 ? t : -1.0f;
    }
    // Into the statue's frame: the orientation's columns are its axes.
    float e[3], d[3], r[3] = {origin[0] - o.position[0], origin[1] - o.position[1], origin[2] - o.position[2]};
    for (int k = 0; k < 3; k++) {
        e[k] = r[0] * o.orientation[k] + r[1] * o.orientation[3 + k] + r[2] * o.orientation[6 + k];
        d[k] = direction[0] * o.orientation[k] + direction[1] * o.orientation[3 + k] + direction[2] * o.orientation[6 + k];
    }
    float t0 = 0.0f, t1 = 1e30f;
    for (int k = 0; k < 3; k++) {
        if (std::fabs(d[k]) < 1e-9f) {
            if (e[k] < o.low[k] || e[k] > o.high[k])
                return -1.0f;
            continue;
        }
        float a = (o.low[k] - e[k]) / d[k], b = (o.high[k] - e[k]) / d[k];
        t0 = std::fmax(t0, std::fmin(a, b));
        t1 = std::fmin(t1, std::fmax(a, b));
        if (t0 > t1)
            return -1.0f;
    }
    return t0;
}

// The object's middle: a card's, or the statue's box's.
void object_middle(const LoadedObject &o, float *middle)
{
    if (o.card) {
        middle[0] = o.x, middle[1] = 0.5f * (o.y0 + o.y1), middle[2] = o.z;
        return;
    }
    float c[3];
    for (int k = 0; k < 3; k++)
        c[k] = 0.5f * (o.low[k] + o.high[k]);
    for (int k = 0; k < 3; k++)
        middle[k] = o.position[k] + o.orientation[3 * k] * c[0] + o.orientation[3 * k + 1] * c[1] +
                    o.orientation[3 * k + 2] * c[2];
}

// How an object spoils the picture of a rider standing on the ground
// point: it stands in a sight line to his chest or helmet (4.5 to 6.5 feet
// up, 3 feet wide; the tape may cross his legs), or, standing in front of
// him (its middle nearer than he is), it
// covers more than a 25th of the picture, counted over a grid of the
// picture's rays. Empty when it does neither.
std::string object_covers(const Picture &p, const LoadedObject &o, const float *ground)
{
    float rx = p.rotation[0], rz = p.rotation[6], length = std::hypot(rx, rz);
    for (int i = 0; i < 9; i++) {
        float side = (float)(i % 3 - 1) * 1.5f / length, height = 4.5f + 1.0f * (float)(i / 3);
        float body[3] = {ground[0] + side * rx, ground[1] + height, ground[2] + side * rz};
        float d[3] = {body[0] - p.eye[0], body[1] - p.eye[1], body[2] - p.eye[2]};
        float t = ray_meets(p, o, p.eye, d);
        if (t >= 0.0f && t <= 1.0f)
            return "hides the rider";
    }
    float middle[3];
    object_middle(o, middle);
    if (depth_in(p, middle) >= p.depth)
        return "";
    const int COLUMNS = 64, ROWS = 48;
    int hits = 0;
    for (int row = 0; row < ROWS; row++)
        for (int column = 0; column < COLUMNS; column++) {
            float x = ((float)column + 0.5f) / COLUMNS * 2.0f - 1.0f, y = ((float)row + 0.5f) / ROWS * 2.0f - 1.0f;
            float d[3];
            for (int k = 0; k < 3; k++)
                d[k] = p.rotation[3 * k] * x * p.tx + p.rotation[3 * k + 1] * y * p.ty - p.rotation[3 * k + 2];
            hits += ray_meets(p, o, p.eye, d) >= 0.0f;
        }
    float share = (float)hits / (COLUMNS * ROWS);
    if (share > 0.04f)
        return "covers " + std::to_string((int)(share * 100.0f + 0.5f)) + "% of the picture";
    return "";
}

}  // namespace

// With follow on, the camera of each gate follows a rider riding toward
// it: for a rider every 4 feet along that stretch, on the middle of the
// course and a quarter of its width to either side, the gate's camera
// (turned onto him and zoomed as the game does it, in a 4:3 and a 21:9
// window) sees him over the hills, and no tree, marshal, stake, tape or
// gate piece stands in front of him in its picture, hiding him or a good
// part of the picture.
TEST_F(TrackCameras, EachGatesCameraShowsItsStretchClearOfHillsAndObjects)
{
    ASSERT_GE(track_cameras.count, 4);
    ASSERT_GE(model.checkpoint_count, 4);
    std::vector<LoadedObject> objects = loaded_objects();
    ASSERT_GT(billboard_table.count, 50) << "the trees were not loaded";
    ASSERT_GT(statue_table.count, 100) << "the stakes and tape were not loaded";
    const int sizes[2][2] = {{1024, 768}, {2560, 1080}};
    int rider_places = 0;
    std::vector<int> spoiled(track_cameras.count, 0);
    std::vector<std::string> first(track_cameras.count);
    for (int k = 0; k < model.checkpoint_count; k++) {
        int index = gate_cameras[k];
        ASSERT_GE(index, 0) << "gate " << k << " has no camera";
        ASSERT_LT(index, track_cameras.count);
        const TrackCamera *camera = &((const TrackCamera *)track_cameras.data)[index];
        ASSERT_GT(camera->auto_fov_size, 0.0f);
        float s0 = model.checkpoints[(k + model.checkpoint_count - 1) % model.checkpoint_count].s;
        float s1 = model.checkpoints[k].s;
        float span = s1 > s0 ? s1 - s0 : s1 + model.length - s0;
        for (float along = 0.0f; along < span; along += 4.0f) {
            int i = (int)std::fmod(s0 + along, model.length);
            const CentrePoint *c = &model.points[std::min(std::max(i, 0), model.count - 1)];
            for (float share : {0.0f, -0.25f, 0.25f}) {
                float lateral = share * c->width;
                float ground[3] = {c->x + c->dz * lateral, 0.0f, c->z - c->dx * lateral};
                ground[1] = sample_ground_height(current_terrain, ground[0], ground[2]);
                float target[3] = {ground[0], ground[1] + 3.0f, ground[2]};
                rider_places++;
                std::string fault;
                if (hidden_by_land(camera, target))
                    fault = "a hill hides the rider";
                for (const auto &size : sizes) {
                    Picture p = follow_picture(camera, target, size[0], size[1]);
                    for (size_t n = 0; fault.empty() && n < objects.size(); n++) {
                        const LoadedObject &o = objects[n];
                        float middle[3];
                        object_middle(o, middle);
                        // Farther than the rider by more than any object is wide, or
                        // well off the picture's side: no part of it in front of him.
                        float depth = depth_in(p, middle);
                        float d[3] = {middle[0] - p.eye[0], middle[1] - p.eye[1], middle[2] - p.eye[2]};
                        float right = d[0] * p.rotation[0] + d[1] * p.rotation[3] + d[2] * p.rotation[6];
                        if (depth > p.depth + 40.0f || depth < -40.0f ||
                            std::fabs(right) > std::fmax(depth, 0.0f) * p.tx + 40.0f)
                            continue;
                        std::string how = object_covers(p, o, ground);
                        if (!how.empty())
                            fault = std::string(o.kind) + " " + std::to_string(o.index) + " " + how + " (" +
                                    std::to_string(size[0]) + "x" + std::to_string(size[1]) + ")";
                    }
                }
                if (!fault.empty() && spoiled[index]++ == 0)
                    first[index] = "gate " + std::to_string(k) + ", " + std::to_string((int)along) +
                                   " ft on, rider at " + std::to_string((int)ground[0]) + ", " +
                                   std::to_string((int)ground[2]) + ": " + fault;
            }
        }
    }
    EXPECT_GT(rider_places, 1000);
    for (int c = 0; c < track_cameras.count; c++)
        EXPECT_EQ(spoiled[c], 0) << "camera " << c + 1 << ": " << spoiled[c] << " spoiled pictures, first at "
                                 << first[c];
}

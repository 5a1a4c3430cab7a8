// The generated default track as the track camera of the start shows it
// at the start of a race of 20 riders, checked loosely: sky above the
// ground, the riding surface distinct from the grass beside it, the bikes
// at the gate in view. The picture is written into the build tree for a person to
// look at (pictures/default_track.png beside the generated data). Then its
// billboards as a rider sees things beside the track: trees and the
// starter standing as their pictures, the grass showing beside their feet.
#include "app/camera_steering.h"
#include "app/default_data.h"
#include "bike/bike_create.h"
#include "bike/bike_state.h"
#include "bike/physics_world.h"
#include "datagen/gamedata_fixture.h"
#include "race/headless_race.h"
#include "race/race_control.h"
#include "render/camera_views.h"
#include "render/font.h"
#include "render/gl_extensions.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "support/render_fixtures.h"
#include "support/test_support.h"
#include "track/lighting.h"
#include "track/objects.h"
#include "track/terrain.h"
#include "track/timing.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int WIDTH = 320, HEIGHT = 240, RIDERS = 20;

struct Frame {
    std::vector<uint8_t> rgb;
    std::vector<float> depth;
};

Frame read_frame()
{
    Frame f;
    f.rgb.resize((size_t)WIDTH * HEIGHT * 3);
    f.depth.resize((size_t)WIDTH * HEIGHT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, f.depth.data());
    return f;
}

// The ground point under a pixel, from its depth and the camera.
bool unproject(const Frame &f, int x, int y, const float *eye, const float *rotation, double *out)
{
    float d = f.depth[(size_t)y * WIDTH + x];
    if (!(d < 1.0f))
        return false;
    double n = track_lighting.near_plane, far = track_lighting.far_plane;
    double ndc = 2.0 * d - 1.0;
    double distance = 2.0 * n * far / (far + n - ndc * (far - n));   // along the view axis
    double sx = ((x + 0.5) / WIDTH * 2 - 1) * view_half_width;
    double sy = ((y + 0.5) / HEIGHT * 2 - 1) * view_half_height;
    // Camera coordinates (sx, sy, -1) times the distance, into the world.
    for (int i = 0; i < 3; i++)
        out[i] = eye[i] + distance * (rotation[3 * i] * sx + rotation[3 * i + 1] * sy - rotation[3 * i + 2]);
    return true;
}

void write_picture(const std::string &path, const Frame &f)
{
    std::vector<uint8_t> top_first(f.rgb.size());
    for (int y = 0; y < HEIGHT; y++)
        memcpy(&top_first[(size_t)y * WIDTH * 3], &f.rgb[(size_t)(HEIGHT - 1 - y) * WIDTH * 3], WIDTH * 3);
    std::string bytes = png_bytes(WIDTH, HEIGHT, 3, top_first);
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// A point of the world on the screen, in pixels with rows from the bottom
// as GL reads them; false behind the eye.
bool project(const float *eye, const float *rotation, const double *p, double *sx, double *sy)
{
    double v[3] = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]}, c[3];
    for (int k = 0; k < 3; k++)
        c[k] = v[0] * rotation[k] + v[1] * rotation[3 + k] + v[2] * rotation[6 + k];
    if (!(c[2] < 0.0))
        return false;
    *sx = (-c[0] / c[2] / view_half_width + 1) / 2 * WIDTH;
    *sy = (-c[1] / c[2] / view_half_height + 1) / 2 * HEIGHT;
    return true;
}

bool changed_pixel(const Frame &a, const Frame &b, int x, int y)
{
    const uint8_t *p = &a.rgb[((size_t)y * WIDTH + x) * 3], *q = &b.rgb[((size_t)y * WIDTH + x) * 3];
    return !near_colour(p, q, 6);
}

// The terrain stays below the straight line from a to b.
bool clear_sight(const float *a, const double *b)
{
    for (int i = 1; i < 64; i++) {
        double t = i / 64.0;
        double x = a[0] + (b[0] - a[0]) * t, y = a[1] + (b[1] - a[1]) * t, z = a[2] + (b[2] - a[2]) * t;
        if (sample_ground_height(current_terrain, (float)x, (float)z) > y - 0.25)
            return false;
    }
    return true;
}

// Horizontal distance from (x, z) to the segment from a to b.
double distance_to_segment(double x, double z, const float *a, const double *b)
{
    double ex = b[0] - a[0], ez = b[2] - a[2], fx = x - a[0], fz = z - a[2];
    double t = (ex * fx + ez * fz) / (ex * ex + ez * ez);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return hypot(fx - ex * t, fz - ez * t);
}

// What a billboard shows: its picture's paint in its upper part.
struct StandingBillboard {
    const char *what;
    int index;
    float tall;                              // feet above the ground it reaches at least
    bool (*paint)(const uint8_t *pixel);     // a pixel of its picture's paint
};

bool leaf(const uint8_t *c)
{
    return c[1] > c[0] + 8 && c[1] > c[2] + 8;
}

bool orange(const uint8_t *c)
{
    return c[0] > 150 && c[0] > c[1] + 50 && c[1] > c[2] + 20;
}

// The billboard from 40 ft away, the eye 5 ft above the ground as the
// chase camera's, looking at it 6 ft up, from the first side with nothing
// between, drawn and then hidden: where the two frames differ it stands
// up to its height in its paint, and the grass beside its foot (clear in
// its picture, but for a trunk or legs in the middle) shows as it does
// without it. Drawn with its two sizes the wrong way round it lies in the
// grass, a flat translucent wedge of its picture's average colour.
void expect_standing(const StandingBillboard &c, const std::string &picture)
{
    SCOPED_TRACE(c.what);
    Billboard *b = get_billboard(c.index);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->texture, 0);
    float eye[3], rotation[9];
    double ground = sample_ground_height(current_terrain, b->x, b->z);
    bool found = false;
    for (int k = 0; k < 16 && !found; k++) {
        double a = k * M_PI / 8;
        eye[0] = b->x + 40 * (float)sin(a);
        eye[2] = b->z + 40 * (float)cos(a);
        eye[1] = sample_ground_height(current_terrain, eye[0], eye[2]) + 5.0f;
        const double foot[3] = {b->x, ground + 0.5, b->z}, top[3] = {b->x, ground + c.tall, b->z};
        found = clear_sight(eye, foot) && clear_sight(eye, top);
        for (int i = 0; i < billboard_table.count && found; i++) {
            const Billboard *o = get_billboard(i);
            if (i != c.index && o->texture && o->colour[3] &&
                distance_to_segment(o->x, o->z, eye, foot) < fabs(o->width * o->height) / 2 + 3)
                found = false;
        }
        for (int slot = 0; slot < BIKE_SLOT_COUNT && found; slot++)
            if (BikeState *bike = get_slot_bike(slot)) {
                const dReal *p = dBodyGetPosition(bike->frame_body);
                found = distance_to_segment(p[0], p[2], eye, foot) > 5;
            }
    }
    ASSERT_TRUE(found) << "no side with a clear view";
    double dx = b->x - eye[0], dy = ground + 6 - eye[1], dz = b->z - eye[2];
    camera_matrix_from_angles(rotation, (float)atan2(dy, hypot(dx, dz)), (float)atan2(dx, dz));
    for (int i = 0; i < 2; i++)
        render_scene(eye, rotation, 90.0f, -1);
    Frame with = read_frame();
    write_picture(picture, with);
    uint8_t alpha = b->colour[3];
    b->colour[3] = 0;
    render_scene(eye, rotation, 90.0f, -1);
    Frame without = read_frame();
    b->colour[3] = alpha;

    // The billboard's upright axis and its right across the view.
    double foot[3] = {b->x, ground, b->z}, fx, fy;
    ASSERT_TRUE(project(eye, rotation, foot, &fx, &fy));
    double length = hypot(dx, dz), right[3] = {dz / length, 0, -dx / length};
    double half = fabs(b->width * b->height) / 2;
    double edge[3] = {b->x + half * right[0], ground, b->z + half * right[2]}, ex, ey;
    ASSERT_TRUE(project(eye, rotation, edge, &ex, &ey));
    double half_pixels = fabs(ex - fx);
    double up[3] = {b->x, ground + c.tall, b->z}, ux, uy;
    ASSERT_TRUE(project(eye, rotation, up, &ux, &uy));
    ASSERT_GT(uy, fy + 10) << "its height is well apart on the screen";

    // Up to its height, in its paint.
    int high = 0, upper = 0, painted = 0;
    for (int y = (int)ceil(uy); y < HEIGHT; y++)
        for (int x = (int)(fx - half_pixels); x <= (int)(fx + half_pixels); x++)
            if (x >= 0 && x < WIDTH && changed_pixel(with, without, x, y))
                high++;
    for (int y = (int)ceil((fy + uy) / 2); y < HEIGHT; y++)
        for (int x = (int)(fx - half_pixels); x <= (int)(fx + half_pixels); x++)
            if (x >= 0 && x < WIDTH && changed_pixel(with, without, x, y)) {
                upper++;
                painted += c.paint(&with.rgb[((size_t)y * WIDTH + x) * 3]);
            }
    EXPECT_GT(high, 10) << "nothing drawn above " << c.tall << " ft";
    EXPECT_GT(upper, 20) << "nothing drawn above half its height";
    EXPECT_GE(painted * 3, upper) << "its paint is not above half its height";

    // The grass beside its foot, up to 1.5 ft, as without it.
    int beside = 0, kept = 0;
    for (int i = 0; i <= 40; i++) {
        double u = (i < 20 ? -1 : 1) * half * (0.35 + 0.6 * (i % 20) / 19.0);
        for (int j = 0; j <= 6; j++) {
            double p[3] = {b->x + u * right[0], ground + 0.1 + 1.4 * j / 6.0, b->z + u * right[2]}, px, py;
            if (!project(eye, rotation, p, &px, &py) || px < 0 || py < 0 || px >= WIDTH || py >= HEIGHT)
                continue;
            beside++;
            kept += !changed_pixel(with, without, (int)px, (int)py);
        }
    }
    ASSERT_GT(beside, 100);
    EXPECT_GE(kept, beside * 95 / 100) << "the grass beside its foot is covered";
}

// The window, fonts and race of the picture go with the test, whether it
// passes or not.
struct DefaultTrackPicture : testing::Test {
    GameWindow *window = nullptr;

    void TearDown() override
    {
        camera_index = -1;
        free_race_world();
        free_fonts();
        if (window)
            close_test_gl_window(window);
    }
};

}  // namespace

TEST_F(DefaultTrackPicture, SkyTrackGrassBikesAndBillboards)
{
    std::string data = gamedata_dir();
    struct stat info;
    if (data.empty() || stat((data + "/manifest.txt").c_str(), &info) != 0)
        GTEST_SKIP() << "No generated game data (RUTLINE_GAMEDATA): build the gamedata target first";
    use_game_data(data + "/data");
    window = open_test_gl_window(WIDTH, HEIGHT);
    ASSERT_NE(window, nullptr);
    window_width = WIDTH;
    window_height = HEIGHT;
    load_fonts();

    HeadlessRace race{};
    race.track = DEFAULT_TRACK_FOLDER;
    race.slot_codes[0] = SLOT_PLAYER;
    for (int slot = 1; slot < RIDERS; slot++)
        race.slot_codes[slot] = SLOT_ROBOT;
    race.laps = 3;
    ASSERT_EQ(start_headless_race(&race), 1);
    ASSERT_NE(current_terrain, nullptr);
    ASSERT_GT(track_cameras.count, 0);
    int bikes = 0;
    double gate[3] = {0, 0, 0};
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++)
        if (BikeState *bike = get_slot_bike(slot)) {
            const dReal *p = dBodyGetPosition(bike->frame_body);
            for (int i = 0; i < 3; i++)
                gate[i] += p[i];
            bikes++;
        }
    ASSERT_EQ(bikes, RIDERS);
    for (double &g : gate)
        g /= bikes;

    // The track camera that follow mode shows at the start (the first one
    // when the table names none), turned toward the riders at the gate as
    // the shell turns it toward the followed rider.
    int shown = gate_camera_index(get_slot_bike(0));
    camera_index = shown >= 0 ? shown : 0;
    TrackCamera *camera = (TrackCamera *)track_cameras.data + camera_index;
    double dx = gate[0] - camera->x, dy = gate[1] - camera->y, dz = gate[2] - camera->z;
    camera->yaw = (float)atan2(dx, dz);
    camera->pitch = (float)atan2(dy, sqrt(dx * dx + dz * dz));
    // Frames enough for the camera windows of ground textures to fill.
    for (int i = 0; i < 24; i++)
        draw_keycam_view();
    Frame with_bikes = read_frame();
    const float eye[3] = {camera->x, camera->y, camera->z};
    float rotation[9];
    camera_matrix_from_angles(rotation, camera->pitch, camera->yaw);

    std::string folder = data + "/../pictures";
    mkdir(folder.c_str(), 0755);
    write_picture(folder + "/default_track.png", with_bikes);

    // Sky above the ground: the top rows are mostly open sky (nothing
    // drawn), the bottom rows ground.
    int top_sky = 0, bottom_sky = 0;
    for (int x = 0; x < WIDTH; x++) {
        top_sky += !(with_bikes.depth[(size_t)(HEIGHT - 1) * WIDTH + x] < 1.0f);
        bottom_sky += !(with_bikes.depth[x] < 1.0f);
    }
    EXPECT_GT(top_sky, WIDTH / 2);
    EXPECT_EQ(bottom_sky, 0);

    // The riding surface and the grass beside it, told apart by the tile
    // under each ground pixel, differ in colour.
    double track_sum[3] = {0, 0, 0}, grass_sum[3] = {0, 0, 0};
    int track_pixels = 0, grass_pixels = 0;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            double p[3];
            if (!unproject(with_bikes, x, y, eye, rotation, p))
                continue;
            // Only bare ground: the ground height there, not an object over it.
            if (fabs(p[1] - sample_ground_height(current_terrain, (float)p[0], (float)p[2])) > 0.5)
                continue;
            std::string name = terrain_tile_at(current_terrain, (float)p[0], (float)p[2])->name;
            const uint8_t *c = &with_bikes.rgb[((size_t)y * WIDTH + x) * 3];
            bool grass = name.rfind("grass", 0) == 0 && name.rfind("grass-dirt", 0) != 0;
            bool track = name.rfind("dirt", 0) == 0 || name.rfind("hardpack", 0) == 0;
            for (int i = 0; i < 3; i++) {
                grass_sum[i] += grass ? c[i] : 0;
                track_sum[i] += track ? c[i] : 0;
            }
            grass_pixels += grass;
            track_pixels += track;
        }
    ASSERT_GT(track_pixels, WIDTH * HEIGHT / 50);
    ASSERT_GT(grass_pixels, WIDTH * HEIGHT / 50);
    double difference = 0;
    for (int i = 0; i < 3; i++) {
        double d = track_sum[i] / track_pixels - grass_sum[i] / grass_pixels;
        difference += d * d;
    }
    EXPECT_GT(sqrt(difference), 20.0);

    // The bikes: the same frame without them differs around the gate.
    BikeState *hidden[BIKE_SLOT_COUNT];
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++) {
        hidden[slot] = bike_slots[slot];
        bike_slots[slot] = nullptr;
    }
    draw_keycam_view();
    Frame without = read_frame();
    for (int slot = 0; slot < BIKE_SLOT_COUNT; slot++)
        bike_slots[slot] = hidden[slot];
    // The gate's centre on the screen.
    double v[3] = {gate[0] - eye[0], gate[1] - eye[1], gate[2] - eye[2]}, c[3];
    for (int k = 0; k < 3; k++)
        c[k] = v[0] * rotation[k] + v[1] * rotation[3 + k] + v[2] * rotation[6 + k];
    ASSERT_LT(c[2], 0.0);
    double gate_x = (-c[0] / c[2] / view_half_width + 1) / 2 * WIDTH;
    double gate_y = (-c[1] / c[2] / view_half_height + 1) / 2 * HEIGHT;
    int changed = 0;
    double mean_x = 0, mean_y = 0;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            size_t i = (size_t)y * WIDTH + x;
            if (with_bikes.depth[i] == without.depth[i])
                continue;
            changed++;
            mean_x += x;
            mean_y += y;
        }
    ASSERT_GT(changed, 80);
    EXPECT_NEAR(mean_x / changed, gate_x, WIDTH / 10.0);
    EXPECT_NEAR(mean_y / changed, gate_y, HEIGHT / 10.0);

    // The first tree of the billboards file, the first of another kind, and
    // the starter in front of the gate.
    int first = billboard_file_start, other = -1;
    ASSERT_LT(first, billboard_table.count);
    for (int i = first + 1; i < billboard_table.count && other < 0; i++)
        if (get_billboard(i)->texture != get_billboard(first)->texture)
            other = i;
    ASSERT_GE(other, 0);
    const StandingBillboard cases[] = {
        {"a tree", first, 12.0f, leaf},
        {"a tree of the other kind", other, 12.0f, leaf},
        {"the starter", flagger_setup.billboard_a, 4.0f, orange},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        expect_standing(cases[i], folder + "/billboard_" + std::to_string(i) + ".png");
}

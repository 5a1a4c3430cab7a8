// Every file of a track folder, from its model: terrain.hf with the 16-bit
// terrain.png (as the editor saves them), shadows.pgm, shadingx2.ppm baked
// with the game's own shade_terrain_point under the lighting written here,
// tileinfo and tilemap, decals, lighting, timing_gates, statues,
// billboards, flaggers, cameras, desc and map.png.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "tools/datagen/gen_camera_sight.h"
#include "tools/datagen/gen_image.h"
#include "tools/datagen/gen_png.h"
#include "tools/datagen/gen_props.h"
#include "tools/datagen/gen_sky.h"
#include "tools/datagen/gen_textures.h"
#include "tools/datagen/gen_track.h"

namespace {

// The lighting every generated track is written with.
const float SUN_COLOUR[3] = {0.95f, 0.9f, 0.8f};
const float AMBIENT[3] = {0.42f, 0.44f, 0.48f};
const float GLOBAL_AMBIENT[3] = {0.3f, 0.3f, 0.32f};
const float FOG_COLOUR[3] = {0.74f, 0.8f, 0.88f};
const float FOG_DENSITY = 0.0004f;

struct TrackWriter {
    DataSet *set;
    TrackModel *track;
    ByteBuffer text;
    // The objects written, by their bounding shapes, for the cameras.
    SightObstacles *obstacles;
};

// The box a generated model fills, in its own frame.
int model_bounds(int (*build)(GenModel *, int), float *low, float *high)
{
    GenModel model;
    int ok = build(&model, 0);
    for (int i = 0; i < 3; i++)
        low[i] = 1e30f, high[i] = -1e30f;
    for (int m = 0; ok && m < model.mesh_count; m++)
        for (int v = 0; v < mesh_vertex_count(&model.meshes[m]); v++)
            for (int i = 0; i < 3; i++) {
                float c = mesh_vertex(&model.meshes[m], v)->position[i];
                low[i] = fminf(low[i], c), high[i] = fmaxf(high[i], c);
            }
    free_model_data(&model);
    return ok && low[0] <= high[0];
}

int build_start_gate_model(GenModel *model, int)
{
    return build_start_gate(model);
}

// How the game stands a statue at (x, z) turned by the yaw: its model's
// axes in the world, the up axis along the ground's normal there (or
// upright for a yaw of -2 pi and below), as the columns x, y, z.
void statue_axes(const TrackModel *t, float x, float z, float yaw, float (*axes)[3])
{
    float *ax = axes[0], *up = axes[1], *fw = axes[2];
    ax[0] = cosf(yaw), ax[1] = 0.0f, ax[2] = -sinf(yaw);
    up[0] = 0.0f, up[1] = 1.0f, up[2] = 0.0f;
    if (yaw > -6.283185307179586f) {
        float h0 = track_model_height(t, x, z);
        up[0] = -(track_model_height(t, x + 1.0f, z) - h0);
        up[2] = -(track_model_height(t, x, z + 1.0f) - h0);
    }
    auto normalise = [](float *v) {
        float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; i++)
            v[i] = l > 0.0f ? v[i] / l : 0.0f;
    };
    auto cross = [](const float *a, const float *b, float *out) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    normalise(up);
    cross(ax, up, fw);
    normalise(fw);
    cross(up, fw, ax);
    normalise(ax);
}

// A statue's box: the model's, stood on the ground at (x, z) as the game
// stands it, tilted with the ground. A long one (the tape) goes in pieces
// a couple of feet long; each piece is held in an upright box.
int add_statue_obstacle(TrackWriter *w, float x, float z, float yaw, const float *low, const float *high)
{
    const TrackModel *t = w->track;
    float axes[3][3];
    statue_axes(t, x, z, yaw, axes);
    float ground = track_model_height(t, x, z);
    // The upright box's own axis: the model's x axis, level.
    float level = hypotf(axes[0][0], axes[0][2]);
    float ax = level > 0.0f ? axes[0][0] / level : 1.0f, az = level > 0.0f ? axes[0][2] / level : 0.0f;
    int pieces = (int)ceilf((high[0] - low[0]) / 2.0f);
    pieces = pieces < 1 ? 1 : pieces;
    float length = (high[0] - low[0]) / (float)pieces;
    int ok = 1;
    for (int k = 0; ok && k < pieces; k++) {
        float corners[8][3], cx = 0.0f, cz = 0.0f;
        for (int i = 0; i < 8; i++) {
            float p[3] = {low[0] + length * (float)(k + (i & 1)), i & 2 ? high[1] : low[1], i & 4 ? high[2] : low[2]};
            corners[i][0] = x + axes[0][0] * p[0] + axes[1][0] * p[1] + axes[2][0] * p[2];
            corners[i][1] = ground + axes[0][1] * p[0] + axes[1][1] * p[1] + axes[2][1] * p[2];
            corners[i][2] = z + axes[0][2] * p[0] + axes[1][2] * p[1] + axes[2][2] * p[2];
            cx += corners[i][0] / 8.0f, cz += corners[i][2] / 8.0f;
        }
        SightObstacle o = {cx, cz, ax, az, 0.0f, 0.0f, 1e30f, -1e30f, 0};
        for (const float *c : corners) {
            o.along = fmaxf(o.along, fabsf((c[0] - cx) * ax + (c[2] - cz) * az));
            o.across = fmaxf(o.across, fabsf((c[0] - cx) * az - (c[2] - cz) * ax));
            o.y0 = fminf(o.y0, c[1]), o.y1 = fmaxf(o.y1, c[1]);
        }
        ok = add_sight_obstacle(w->obstacles, o);
    }
    return ok;
}

// An upright card (a billboard or a marshal) turned to the eye.
int add_card_obstacle(TrackWriter *w, float x, float y_offset, float z, float height, float width_factor)
{
    float ground = track_model_height(w->track, x, z);
    SightObstacle o = {x, z, 1.0f, 0.0f, 0.0f, 0.5f * height * width_factor, ground + y_offset,
                       ground + y_offset + height, 1};
    return add_sight_obstacle(w->obstacles, o);
}

int put(TrackWriter *w, const char *file)
{
    char name[DATA_PATH_MAX];
    snprintf(name, sizeof name, "%s/%s", w->track->design->folder, file);
    int ok = put_buffer_file(w->set, name, &w->text);
    free_buffer(&w->text);
    return ok;
}

int put_gzip(TrackWriter *w, const char *file, const void *bytes, size_t size)
{
    char name[DATA_PATH_MAX];
    snprintf(name, sizeof name, "%s/%s", w->track->design->folder, file);
    return put_gzip_data_file(w->set, name, bytes, size);
}

const CentrePoint *point_at(const TrackModel *track, float s)
{
    float wrapped = fmodf(s, track->length);
    if (wrapped < 0)
        wrapped += track->length;
    int index = (int)(wrapped / CENTRELINE_STEP);
    return &track->points[index < 0 ? 0 : index >= track->count ? track->count - 1 : index];
}

int write_terrain(TrackWriter *w)
{
    TrackModel *t = w->track;
    buffer_printf(&w->text, "%d %f %f %f\n", t->design->grid_exponent, t->design->cell, t->min_height, t->max_height);
    int ok = put(w, "terrain.hf");
    size_t samples = (size_t)t->side * t->side;
    uint16_t *values = (uint16_t *)checked_malloc(samples * sizeof(uint16_t));
    if (!values)
        return 0;
    double range = (double)t->max_height - (double)t->min_height;
    for (size_t i = 0; i < samples; i++) {
        double v = ((double)t->heights[i] - t->min_height) / range * 65535.0 + 0.5;
        values[i] = (uint16_t)(v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : (unsigned)v);
    }
    ByteBuffer png = {};
    ok = ok && encode_png(&png, values, t->side, t->side, PNG_GREY16, nullptr);
    char name[DATA_PATH_MAX];
    snprintf(name, sizeof name, "%s/terrain.png", t->design->folder);
    ok = ok && put_buffer_file(w->set, name, &png);
    free_buffer(&png);
    checked_free(values);
    return ok;
}

int write_shadows_and_shading(TrackWriter *w)
{
    TrackModel *t = w->track;
    int side = t->side;
    size_t samples = (size_t)side * side;
    ByteBuffer pgm = {};
    int ok = buffer_printf(&pgm, "P5\n%d %d\n255\n", side, side) && buffer_append(&pgm, t->light, samples) &&
             put_gzip(w, "shadows.pgm", pgm.data, pgm.size);
    free_buffer(&pgm);
    // The game's shading of every sample, on a terrain record holding just
    // what shading needs: heights, face normals and shadow amounts.
    Terrain terrain;
    memset(&terrain, 0, sizeof terrain);
    terrain.side = side;
    terrain.cell = t->design->cell;
    terrain.grid_exponent = t->design->grid_exponent;
    terrain.heights = t->heights;
    int triangles = 2 * (side - 1) * (side - 1);
    terrain.face_normals = (float *)checked_malloc(sizeof(float) * 3 * (size_t)triangles);
    terrain.triangle_dirty = allocate_terrain_bitmap(triangles, 1);
    terrain.shadows = (uint8_t *)checked_malloc(samples);
    uint8_t *shading = (uint8_t *)checked_malloc(samples * 3);
    ok = ok && terrain.face_normals && terrain.triangle_dirty && terrain.shadows && shading;
    if (ok) {
        for (size_t i = 0; i < samples; i++)
            terrain.shadows[i] = (uint8_t)(255 - t->light[i]);
        TrackLighting saved = track_lighting;
        float length = sqrtf(SUN_DIRECTION[0] * SUN_DIRECTION[0] + SUN_DIRECTION[1] * SUN_DIRECTION[1] +
                             SUN_DIRECTION[2] * SUN_DIRECTION[2]);
        for (int k = 0; k < 3; k++) {
            track_lighting.sun_direction[k] = SUN_DIRECTION[k] / length;
            track_lighting.sun_colour[k] = SUN_COLOUR[k];
            track_lighting.ambient[k] = AMBIENT[k];
        }
        for (int row = 0; row < side; row++)
            for (int column = 0; column < side; column++)
                shade_terrain_point(&terrain, column, row, shading + 3 * ((size_t)row * side + column));
        track_lighting = saved;
        ByteBuffer ppm = {};
        ok = encode_rgb_ppm(&ppm, shading, side, side) && put_gzip(w, "shadingx2.ppm", ppm.data, ppm.size);
        free_buffer(&ppm);
    }
    checked_free(terrain.face_normals);
    checked_free(terrain.triangle_dirty);
    checked_free(terrain.shadows);
    checked_free(shading);
    return ok;
}

int write_tiles(TrackWriter *w)
{
    int ok = encode_tileinfo(&w->text) && put(w, "tileinfo");
    int tiles = 1 << w->track->design->grid_exponent;
    return ok && put_gzip(w, "tilemap", w->track->tile_map, (size_t)tiles * tiles);
}

// The angle a bike faces when it travels along (dx, dz).
float facing_angle(float dx, float dz)
{
    return atan2f(-dx, -dz);
}

int write_decals(TrackWriter *w)
{
    const TrackModel *t = w->track;
    const CentrePoint *gate = point_at(t, t->gate_s);
    // The concrete pad: from the gate back past the second row, across the
    // start area. Its length runs along (cos a, -sin a): across the track.
    float across_x = gate->dz, across_z = -gate->dx;
    float angle = atan2f(-across_z, across_x);
    float depth = 17.0f;
    float cx = gate->x - gate->dx * 5.5f, cz = gate->z - gate->dz * 5.5f;
    buffer_printf(&w->text, "[%f %f] %f %f %f %s\n", cx, cz, angle, depth, (t->design->start_width + 2.0f) / depth,
                  CONCRETE_PAD_TEXTURE);
    return put(w, "decals");
}

int write_lighting(TrackWriter *w)
{
    const float *d = SUN_DIRECTION;
    buffer_printf(&w->text,
                  "sun_vector [ %f %f %f ]\nsun_color [ %g %g %g ]\nambient [ %g %g %g ]\n"
                  "global_ambient [ %g %g %g ]\nfog [ %g %g %g ] %g\nnear_plane 0.5\nfar_plane 6000\n",
                  d[0], d[1], d[2], SUN_COLOUR[0], SUN_COLOUR[1], SUN_COLOUR[2], AMBIENT[0], AMBIENT[1], AMBIENT[2],
                  GLOBAL_AMBIENT[0], GLOBAL_AMBIENT[1], GLOBAL_AMBIENT[2], FOG_COLOUR[0], FOG_COLOUR[1],
                  FOG_COLOUR[2], FOG_DENSITY);
    // The sun's flare: a glow on the sun, rings and spots along the line
    // through the middle of the view.
    struct Element {
        float b, size;
        int texture;
        float colour[3];
    };
    static const Element ELEMENTS[5] = {{1.0f, 0.35f, 0, {1.0f, 0.95f, 0.8f}},
                                        {0.55f, 0.07f, 2, {0.6f, 0.7f, 1.0f}},
                                        {0.2f, 0.12f, 1, {0.5f, 0.8f, 0.6f}},
                                        {-0.35f, 0.05f, 2, {1.0f, 0.7f, 0.5f}},
                                        {-0.8f, 0.18f, 1, {0.6f, 0.6f, 1.0f}}};
    for (const Element &e : ELEMENTS)
        buffer_printf(&w->text, "flare_element [ 0 %g ] [ %g %g %g ] %g %s\n", e.b, e.colour[0], e.colour[1],
                      e.colour[2], e.size, FLARE_TEXTURES[e.texture]);
    buffer_printf(&w->text, "flare_vector [ %f %f %f ]\n", d[0], d[1], d[2]);
    return put(w, "lighting");
}

int write_timing_gates(TrackWriter *w)
{
    const TrackModel *t = w->track;
    const TrackDesign *d = t->design;
    const CentrePoint *gate = point_at(t, t->gate_s);
    float angle = facing_angle(gate->dx, gate->dz);
    buffer_printf(&w->text, "startinggate:\n");
    // The pieces lift about their hinge (the x axis) as far as upright.
    float low[3], high[3];
    int ok = model_bounds(build_start_gate_model, low, high);
    high[1] = fmaxf(high[1], fmaxf(fabsf(low[2]), fabsf(high[2])));
    // Whichever way the piece turns: as wide as its widest, every way.
    float r = fmaxf(fmaxf(fabsf(low[0]), fabsf(high[0])), fmaxf(fabsf(low[2]), fabsf(high[2])));
    low[0] = low[2] = -r;
    high[0] = high[2] = r;
    // Across the start area, piece 0 on the right of the riders.
    for (int k = 0; ok && k < d->gate_pieces; k++) {
        float offset = ((float)k - (float)(d->gate_pieces - 1) * 0.5f) * d->gate_spacing;
        float x = gate->x - gate->dz * offset, z = gate->z + gate->dx * offset;
        buffer_printf(&w->text, "[ %f 0 %f ] %f\n", x, z, angle);
        ok = add_statue_obstacle(w, x, z, angle, low, high);
    }
    buffer_printf(&w->text, "checkpoints:\n");
    for (int k = 0; k < t->checkpoint_count; k++) {
        const Checkpoint *c = &t->checkpoints[k];
        buffer_printf(&w->text, "%f [ %f %f %f ] [ %f 0 %f ]\n", c->radius, c->x,
                      track_model_height(t, c->x, c->z), c->z, c->dx, c->dz);
    }
    for (int list = 0; list < 2; list++) {
        buffer_printf(&w->text, list ? "normallap:\n" : "firstlap:\n");
        for (int k = 0; k < t->checkpoint_count; k++)
            buffer_printf(&w->text, "%d%s", k, k + 1 < t->checkpoint_count ? " " : "\n");
    }
    return ok && put(w, "timing_gates");
}

// Stakes and tape along both edges, three feet outside the track: the tape
// runs from each stake to the next, exactly one tape length away.
int write_statues(TrackWriter *w)
{
    const TrackModel *t = w->track;
    int n = t->count;
    float stake_low[3], stake_high[3], tape_low[3], tape_high[3];
    int ok = model_bounds(build_stake, stake_low, stake_high) && model_bounds(build_tape, tape_low, tape_high);
    for (int side = -1; ok && side <= 1; side += 2) {
        auto edge = [&](int i, float *x, float *z) {
            const CentrePoint *p = &t->points[((i % n) + n) % n];
            float offset = (float)side * (p->width * 0.5f + 3.0f);
            *x = p->x + p->dz * offset;
            *z = p->z - p->dx * offset;
        };
        float px, pz;
        edge(0, &px, &pz);
        float first_x = px, first_z = pz;
        int i = 0;
        while (i < n) {
            // The next point of the edge a tape length away.
            float qx = px, qz = pz;
            int found = 0;
            for (int k = i + 1; k <= n && !found; k++) {
                float ax, az, bx, bz;
                edge(k - 1, &ax, &az);
                edge(k, &bx, &bz);
                if (k == n) {
                    bx = first_x;
                    bz = first_z;
                }
                float db = hypotf(bx - px, bz - pz);
                if (db >= TAPE_SEGMENT_LENGTH) {
                    // Solve |a + (b - a) u - p| = L on the segment.
                    float ex = bx - ax, ez = bz - az, fx = ax - px, fz = az - pz;
                    float A = ex * ex + ez * ez, B = 2 * (ex * fx + ez * fz), C = fx * fx + fz * fz -
                                                                                   TAPE_SEGMENT_LENGTH * TAPE_SEGMENT_LENGTH;
                    float disc = B * B - 4 * A * C;
                    float u = A > 0 && disc >= 0 ? (-B + sqrtf(disc)) / (2 * A) : 1.0f;
                    u = u < 0 ? 0 : u > 1 ? 1 : u;
                    qx = ax + ex * u;
                    qz = az + ez * u;
                    i = k - 1;
                    found = 1;
                }
            }
            // An upright stake; the tape follows the ground's slope.
            buffer_printf(&w->text, "[%f 0 %f] -7 %s %s null\n", px, pz, STAKE_MODEL, STAKE_TEXTURE);
            ok = ok && add_statue_obstacle(w, px, pz, -7.0f, stake_low, stake_high);
            if (!found)
                break;
            float yaw = atan2f(-(qz - pz), qx - px);
            buffer_printf(&w->text, "[%f 0 %f] %f %s %s null\n", px, pz, yaw, TAPE_MODEL, STAKE_TEXTURE);
            ok = ok && add_statue_obstacle(w, px, pz, yaw, tape_low, tape_high);
            px = qx;
            pz = qz;
        }
    }
    return ok && put(w, "statues");
}

// A tree of the billboards: where it stands, its drawn height, its width as
// a fraction of the height and its kind.
const float CREST_TREE_SPACING = 26.0f;
struct Tree {
    float x, z, height, width_factor;
    int kind;
};

// Whether ground within reach of (x, z) is too steep for a tree to stand
// on (it would stand out of the slope on one side).
int steep_near(const TrackModel *t, float x, float z, float reach)
{
    float cell = t->design->cell;
    int c0 = (int)floorf((x - reach) / cell), c1 = (int)ceilf((x + reach) / cell);
    int r0 = (int)floorf((z - reach) / cell), r1 = (int)ceilf((z + reach) / cell);
    for (int r = r0 < 0 ? 0 : r0; r <= r1 && r < t->side - 1; r++)
        for (int c = c0 < 0 ? 0 : c0; c <= c1 && c < t->side - 1; c++)
            if (cell_steepness(t, c, r) > GRASS_SLOPE_LIMIT * 0.8f)
                return 1;
    return 0;
}

// The trees of a track, the same every time: away from the course, thicker
// in groves and toward the borders, none on steep ground; and a broken row
// along the crest of the rim. The count placed is returned.
int place_trees(const TrackModel *t, Tree *trees, int capacity)
{
    const TrackDesign *d = t->design;
    GenRandom random;
    seed_gen_random(&random, d->seed * 7919ull + 13);
    int placed = 0;
    float centre = t->extent * 0.5f;
    for (int attempt = 0; attempt < d->trees * 200 && placed < d->trees && placed < capacity; attempt++) {
        float x = (float)gen_random_range(&random, 30.0, t->extent - 30.0);
        float z = (float)gen_random_range(&random, 30.0, t->extent - 30.0);
        float r = hypotf(x - centre, z - centre) / centre;
        float grove = (float)fractal_noise(x / 160.0, z / 160.0, d->seed + 99u, 3, 0.5, 0);
        float chance = (0.15f + 0.85f * fminf(1.0f, fmaxf(0.0f, (r - 0.35f) / 0.4f))) * (grove > 0.45f ? 1.0f : 0.15f);
        if (gen_random_unit(&random) > chance)
            continue;
        float lateral;
        int near = nearest_centre_point(t, x, z, 80.0f, &lateral);
        if (near >= 0 && fabsf(lateral) < t->points[near].width * 0.5f + 45.0f)
            continue;
        int kind = gen_random_unit(&random) < 0.6 ? 0 : 1;
        float height = (float)gen_random_range(&random, 22.0, 42.0) * (kind ? 0.8f : 1.0f);
        // The draws are made all the same, so the trees elsewhere stay
        // where they were.
        if (steep_near(t, x, z, 6.0f))
            continue;
        trees[placed++] = {x, z, height, kind ? 0.85f : 0.55f, kind};
    }
    if (!(d->rim_face > 0.0f))
        return placed;
    // Along the crest: out from the middle to the crest's top, then a few
    // feet on, every CREST_TREE_SPACING or so round the rim, with gaps.
    const int steps = (int)(8.0f * centre / CREST_TREE_SPACING);
    for (int k = 0; k < steps && placed < capacity; k++) {
        float a = (float)k * 2.0f * (float)M_PI / (float)steps + (float)gen_random_range(&random, -0.3, 0.3) / (float)steps;
        float dx = cosf(a), dz = sinf(a);
        float back = (float)gen_random_range(&random, 4.0, 34.0);
        int kind = gen_random_unit(&random) < 0.7 ? 0 : 1;
        float height = (float)gen_random_range(&random, 24.0, 46.0) * (kind ? 0.8f : 1.0f);
        float gap = (float)fractal_noise(dx * 6.0 + 40.0, dz * 6.0 + 40.0, d->seed + 101u, 2, 0.5, 0);
        if (gap < 0.38f)
            continue;
        for (float s = centre * 0.5f; s < centre * 1.45f; s += 2.0f) {
            float x = centre + dx * s, z = centre + dz * s;
            RimPlace place;
            rim_place(t, x, z, &place);
            if (place.part != RIM_CREST && place.part != RIM_BEYOND)
                continue;
            x += dx * back;
            z += dz * back;
            if (x > 10.0f && z > 10.0f && x < t->extent - 10.0f && z < t->extent - 10.0f && !steep_near(t, x, z, 4.0f))
                trees[placed++] = {x, z, height, kind ? 0.85f : 0.55f, kind};
            break;
        }
    }
    return placed;
}

const int MAX_TREES = 4096;

int write_billboards(TrackWriter *w)
{
    Tree *trees = (Tree *)checked_malloc(sizeof(Tree) * MAX_TREES);
    if (!trees)
        return 0;
    int count = place_trees(w->track, trees, MAX_TREES);
    // A billboard's two sizes: the drawn height, then the width as a
    // fraction of it.
    int ok = 1;
    for (int i = 0; i < count; i++) {
        buffer_printf(&w->text, "[ %f -0.4 %f ] %f %f %s\n", trees[i].x, trees[i].z, trees[i].height,
                      trees[i].width_factor, TREE_TEXTURES[trees[i].kind]);
        ok = ok && add_card_obstacle(w, trees[i].x, -0.4f, trees[i].z, trees[i].height, trees[i].width_factor);
    }
    checked_free(trees);
    return ok && put(w, "billboards");
}

int write_flaggers(TrackWriter *w)
{
    const TrackModel *t = w->track;
    const TrackDesign *d = t->design;
    const CentrePoint *gate = point_at(t, t->gate_s + 14.0f);
    float half = d->start_width * 0.5f;
    // The starter: in front of the gate, walking off to the side once it drops.
    float ax = gate->x - gate->dz * -(half - 6.0f), az = gate->z + gate->dx * -(half - 6.0f);
    float bx = gate->x - gate->dz * -(half + 10.0f), bz = gate->z + gate->dx * -(half + 10.0f);
    // Marshals 6.5 ft tall and half as wide (their pictures are 1:2), the
    // height first as in the billboards file.
    buffer_printf(&w->text, "[ %f 0 %f ] [ %f 0 %f ] 6.5 0.5 2.5\n", ax, az, bx, bz);
    // Wherever the starter walks on the way: a box from one end to the other.
    float walk = hypotf(bx - ax, bz - az), half_width = 6.5f * 0.5f * 0.5f;
    SightObstacle starter = {0.5f * (ax + bx), 0.5f * (az + bz), walk > 0.0f ? (bx - ax) / walk : 1.0f,
                             walk > 0.0f ? (bz - az) / walk : 0.0f, 0.5f * walk + half_width, half_width,
                             fminf(track_model_height(t, ax, az), track_model_height(t, bx, bz)),
                             fmaxf(track_model_height(t, ax, az), track_model_height(t, bx, bz)) + 6.5f, 0};
    int ok = add_sight_obstacle(w->obstacles, starter);
    for (const char *texture : START_FLAGGER_TEXTURES)
        buffer_printf(&w->text, "%s\n", texture);
    // The lap flagger beside the finish line.
    const Checkpoint *finish = &t->checkpoints[t->checkpoint_count - 1];
    float offset = finish->radius + 4.0f;
    buffer_printf(&w->text, "[ %f 0 %f ] 6.5 0.5\n", finish->x + finish->dz * offset, finish->z - finish->dx * offset);
    ok = ok && add_card_obstacle(w, finish->x + finish->dz * offset, 0.0f, finish->z - finish->dx * offset, 6.5f, 0.5f);
    for (const char *texture : LAP_FLAGGER_TEXTURES)
        buffer_printf(&w->text, "%s\n", texture);
    // Corner marshals at the jumps, watching the checkpoints before and after.
    int placed = 0;
    for (int f = 0; f < d->feature_count && placed < d->corner_flaggers; f++) {
        if (d->features[f].kind == FEATURE_SAND)
            continue;
        float s0, s1;
        feature_span(t, f, &s0, &s1);
        const CentrePoint *p = point_at(t, (s0 + s1) * 0.5f);
        int before = -1, after = -1;
        for (int k = 0; k < t->checkpoint_count; k++) {
            float s = t->checkpoints[k].s;
            if (s <= s0 && (before < 0 || s > t->checkpoints[before].s))
                before = k;
            if (s >= s1 && (after < 0 || s < t->checkpoints[after].s))
                after = k;
        }
        float side = placed % 2 ? 1.0f : -1.0f;
        float out = p->width * 0.5f + 9.0f;
        buffer_printf(&w->text, "[ %f 0 %f ] 6.2 0.5 %d %d -1 -1 %s %s\n", p->x + p->dz * out * side,
                      p->z - p->dx * out * side, before, after, FLAGGER_TEXTURES[0], FLAGGER_TEXTURES[1]);
        ok = ok && add_card_obstacle(w, p->x + p->dz * out * side, 0.0f, p->z - p->dx * out * side, 6.2f, 0.5f);
        placed++;
    }
    return ok && put(w, "flaggers");
}

// Trackside cameras. A camera of the cameras file looks one fixed way
// (along +z, level) until a watcher makes the cameras follow the rider:
// then the camera of the gate the rider rides toward turns after him and
// zooms so that CAMERA_FRAME feet at his distance fill the picture's
// width. So the cameras stand where together they see the whole lap from
// near enough, each gate goes to the camera that sees its stretch best,
// and every camera's fixed view holds some of the course too.
const float CAMERA_FOV = 55.0f;                // degrees, across a 4:3 picture
const float CAMERA_FRAME = 24.0f;              // autofovsize: a rider stands a tenth of the picture high
const float CAMERA_HEIGHTS[4] = {12.0f, 20.0f, 28.0f, 36.0f};
const float CAMERA_CLEARANCE = 25.0f;          // from the track's edge
const float CAMERA_NEAREST = 40.0f;            // nearer, a rider crosses the picture too fast to follow
const float CAMERA_REACH = 320.0f;             // the farthest course it watches
const float CAMERA_GRID = 24.0f;               // feet between the places tried
const float COURSE_STEP = 8.0f;                // feet between the course points looked at
const float CLEAR_STEP = 4.0f;                 // the same, for a clear view of a gate's stretch
const int MAX_CAMERAS = 9;                     // as many as the camera keys pick
const float FIXED_VIEW_SHARE = 0.1f;           // of its fixed view's picture, the course at the least
// The windows a following camera's picture must be clear in: 4:3 and the
// widest the game fits (21:9).
const float PICTURE_ASPECTS[2] = {4.0f / 3.0f, 64.0f / 27.0f};
// Across the course, where a rider may be: the middle and a quarter of the
// width to each side.
const float RIDER_LINES[3] = {0.0f, -0.25f, 0.25f};

struct CameraView {
    const TrackModel *track;
    SightObstacles *obstacles;
    float tx, ty;               // the fixed view's tangents: a 4:3 picture
};

// Whether the ground stands between the eye and the point.
int ground_in_way(const TrackModel *t, const float *eye, const float *point)
{
    float dx = point[0] - eye[0], dy = point[1] - eye[1], dz = point[2] - eye[2];
    int steps = (int)(hypotf(dx, dz) / 4.0f);
    for (int i = 1; i < steps; i++) {
        float u = (float)i / (float)steps;
        if (track_model_height(t, eye[0] + dx * u, eye[2] + dz * u) > eye[1] + dy * u - 0.5f)
            return 1;
    }
    return 0;
}

// Whether a camera at the eye, following a rider on the course at ground
// (the surface under him), shows him clearly: no hill hides him, and in
// its picture, in every window shape, no object stands in front of him.
int rider_in_clear_view(const CameraView *v, const float *eye, const float *ground)
{
    float target[3] = {ground[0], ground[1] + 3.0f, ground[2]};
    if (ground_in_way(v->track, eye, target))
        return 0;
    FollowPicture pictures[2];
    for (int i = 0; i < 2; i++)
        aim_follow_picture(eye, target, CAMERA_FRAME, PICTURE_ASPECTS[i], &pictures[i]);
    return pictures_clear_of_obstacles(v->obstacles, pictures, 2, ground);
}

// Whether a place may hold a camera: on the terrain, clear of the track,
// of trees and of steep ground, inside the hollow.
int camera_place_allowed(const CameraView *v, float x, float z)
{
    const TrackModel *t = v->track;
    if (x < 40.0f || z < 40.0f || x > t->extent - 40.0f || z > t->extent - 40.0f)
        return 0;
    RimPlace place;
    rim_place(t, x, z, &place);
    if (place.part != RIM_HOLLOW && place.part != RIM_APRON)
        return 0;
    float lateral;
    int near = nearest_centre_point(t, x, z, t->design->start_width + CAMERA_CLEARANCE + 10.0f, &lateral);
    if (near >= 0 && fabsf(lateral) < t->points[near].width * 0.5f + CAMERA_CLEARANCE)
        return 0;
    const SightObstacle *objects = (const SightObstacle *)v->obstacles->list.data;
    for (int i = 0; i < v->obstacles->list.count; i++)
        if (hypotf(objects[i].x - x, objects[i].z - z) < 15.0f)
            return 0;
    return !steep_near(t, x, z, 3.0f);
}

// How well a camera at the eye watches a course point, given whether it
// shows a rider there clearly: 0 when not, or out of reach, 1 from a good
// distance, less when near (it must turn fast) or far (the picture,
// zoomed, flattens).
float watch_quality(const float *eye, const float *point, int clear)
{
    float d = hypotf(point[0] - eye[0], point[2] - eye[2]);
    if (d < CAMERA_NEAREST || d > CAMERA_REACH || !clear)
        return 0.0f;
    if (d < 70.0f)
        return 0.6f + 0.4f * (d - CAMERA_NEAREST) / (70.0f - CAMERA_NEAREST);
    if (d > 220.0f)
        return 1.0f - 0.4f * (d - 220.0f) / (CAMERA_REACH - 220.0f);
    return 1.0f;
}

// Whether the point lies in the fixed view: ahead along +z, inside the
// picture a level camera looking that way takes.
int in_fixed_view(const CameraView *v, const float *eye, const float *point)
{
    float dx = point[0] - eye[0], dy = point[1] - eye[1], dz = point[2] - eye[2];
    return dz > 20.0f && dx * dx + dz * dz < 300.0f * 300.0f && fabsf(dx) < dz * v->tx * 0.9f &&
           fabsf(dy) < dz * v->ty * 0.9f;
}

// The share of the fixed view's picture a piece of the course
// COURSE_STEP long at the point fills: its area, foreshortened by the
// angle the eye looks down at it, over the solid angle of the picture.
float fixed_view_share(const CameraView *v, const float *eye, const float *point, float width)
{
    float dx = point[0] - eye[0], dy = eye[1] - (point[1] - 3.0f), dz = point[2] - eye[2];
    float d2 = dx * dx + dy * dy + dz * dz;
    float d = sqrtf(d2);
    return width * COURSE_STEP * (fmaxf(dy, 0.0f) / d) / d2 / (4.0f * v->tx * v->ty);
}

struct CameraPlace {
    float x, z, height;
    float *scores;   // one per gate: the share of its stretch watched, weighted
    int8_t *clear;   // one per gate: 1 a rider anywhere on it is in clear view, 0 not, -1 not yet looked at
};

// The stretch of gate k: the course a rider rides toward checkpoint k,
// from the checkpoint before it (for the first, the finish line's).
void gate_stretch(const TrackModel *t, int k, float *s0, float *s1)
{
    *s0 = t->checkpoints[(k + t->checkpoint_count - 1) % t->checkpoint_count].s;
    *s1 = t->checkpoints[k].s;
}

// The place's score for a gate once a rider anywhere on the gate's
// stretch, on any of the riders' lines every CLEAR_STEP feet, is found in
// clear view from it (looked at once, when first asked); 0 when one is
// not.
float clear_score(const CameraView *v, CameraPlace *place, int k)
{
    const TrackModel *t = v->track;
    if (place->clear[k] < 0) {
        float eye[3] = {place->x, track_model_height(t, place->x, place->z) + place->height, place->z};
        float s0, s1;
        gate_stretch(t, k, &s0, &s1);
        float span = s1 > s0 ? s1 - s0 : s1 + t->length - s0;
        int clear = 1;
        for (float along = 0.0f; clear && along < span; along += CLEAR_STEP) {
            const CentrePoint *p = point_at(t, s0 + along);
            for (int line = 0; clear && line < 3; line++) {
                float lateral = RIDER_LINES[line] * p->width;
                float ground[3] = {p->x + p->dz * lateral, 0.0f, p->z - p->dx * lateral};
                ground[1] = track_model_height(t, ground[0], ground[2]);
                clear = rider_in_clear_view(v, eye, ground);
            }
        }
        place->clear[k] = (int8_t)clear;
    }
    return place->clear[k] ? place->scores[k] : 0.0f;
}

int write_cameras(TrackWriter *w)
{
    const TrackModel *t = w->track;
    int gates = t->checkpoint_count;
    GrowableArray places;
    if (!init_growable_array(&places, sizeof(CameraPlace)))
        return 0;
    float half = CAMERA_FOV * 0.5f * (float)M_PI / 180.0f;
    CameraView view = {t, w->obstacles, tanf(half), 0.75f * tanf(half)};
    int ok = bin_sight_obstacles(w->obstacles, t->extent);
    // The course points looked at, each in the stretch of one gate.
    int samples = (int)(t->length / COURSE_STEP);
    int *sample_gate = (int *)checked_calloc((size_t)samples + 1, sizeof(int));
    ok = ok && sample_gate;
    float min_x = t->extent, max_x = 0.0f, min_z = t->extent, max_z = 0.0f;
    for (int i = 0; ok && i < samples; i++) {
        const CentrePoint *p = point_at(t, (float)i * COURSE_STEP);
        min_x = fminf(min_x, p->x), max_x = fmaxf(max_x, p->x);
        min_z = fminf(min_z, p->z), max_z = fmaxf(max_z, p->z);
        sample_gate[i] = -1;
        for (int k = 0; k < gates; k++) {
            float s0, s1;
            gate_stretch(t, k, &s0, &s1);
            if (s1 >= s0 ? p->s >= s0 && p->s < s1 : p->s >= s0 || p->s < s1)
                sample_gate[i] = k;
        }
    }
    // Every allowed place near the course, at each height, scored for
    // every gate's stretch by what it sees of it over the hills.
    for (float z = min_z - 240.0f; ok && z <= max_z + 240.0f; z += CAMERA_GRID)
        for (float x = min_x - 240.0f; ok && x <= max_x + 240.0f; x += CAMERA_GRID) {
            if (!camera_place_allowed(&view, x, z))
                continue;
            for (float height : CAMERA_HEIGHTS) {
                float eye[3] = {x, track_model_height(t, x, z) + height, z};
                float *scores = (float *)checked_calloc((size_t)gates, sizeof(float));
                int *counts = (int *)checked_calloc((size_t)gates, sizeof(int));
                float fixed = 0.0f;
                ok = scores && counts;
                for (int i = 0; ok && i < samples; i++) {
                    const CentrePoint *p = point_at(t, (float)i * COURSE_STEP);
                    float point[3] = {p->x, track_model_height(t, p->x, p->z) + 3.0f, p->z};
                    float quality = watch_quality(eye, point, !ground_in_way(t, eye, point));
                    if (quality > 0.0f && in_fixed_view(&view, eye, point))
                        fixed += fixed_view_share(&view, eye, point, p->width);
                    if (sample_gate[i] >= 0) {
                        scores[sample_gate[i]] += quality;
                        counts[sample_gate[i]]++;
                    }
                }
                for (int k = 0; ok && k < gates; k++)
                    scores[k] = counts[k] ? scores[k] / (float)counts[k] : 0.0f;
                checked_free(counts);
                // Unfollowed, it shows a good stretch of the course ahead.
                int8_t *clear = ok && fixed >= FIXED_VIEW_SHARE ? (int8_t *)checked_malloc((size_t)gates) : nullptr;
                CameraPlace *place = clear ? (CameraPlace *)append_to_growable_array(&places) : nullptr;
                if (place) {
                    memset(clear, -1, (size_t)gates);
                    *place = {x, z, height, scores, clear};
                } else {
                    ok = ok && fixed < FIXED_VIEW_SHARE;
                    checked_free(scores);
                    checked_free(clear);
                }
            }
        }
    // Cameras one at a time, each the place that adds most to how well the
    // chosen ones together watch every gate's stretch, counting only the
    // stretches it shows clear of hills and objects. That is looked at
    // only for the places whose gain could still be the best.
    CameraPlace *all = (CameraPlace *)places.data;
    int chosen[MAX_CAMERAS], count = 0;
    float *best = (float *)checked_calloc((size_t)gates, sizeof(float));
    ok = ok && best;
    while (ok && count < MAX_CAMERAS) {
        int pick = -1;
        float gain_best = 0.01f;
        for (;;) {
            // The place with the largest gain before looking at its views.
            int next = -1;
            float bound_best = gain_best;
            for (int c = 0; c < places.count; c++) {
                float bound = 0.0f;
                for (int k = 0; k < gates; k++)
                    if (all[c].clear[k] != 0)
                        bound += fmaxf(0.0f, all[c].scores[k] - best[k]);
                int looked = 1;
                for (int k = 0; k < gates && looked; k++)
                    looked = all[c].clear[k] >= 0 || all[c].scores[k] <= best[k];
                if (bound > bound_best && !looked) {
                    bound_best = bound;
                    next = c;
                } else if (bound > gain_best && looked) {
                    gain_best = bound;
                    pick = c;
                }
            }
            if (next < 0)
                break;
            for (int k = 0; k < gates; k++)
                if (all[next].scores[k] > best[k])
                    clear_score(&view, &all[next], k);
        }
        if (pick < 0)
            break;
        chosen[count++] = pick;
        for (int k = 0; k < gates; k++)
            best[k] = fmaxf(best[k], clear_score(&view, &all[pick], k));
    }
    // A gate no chosen camera sees clearly is told, not hidden.
    for (int k = 0; ok && k < gates; k++)
        if (!(best[k] > 0.0f))
            fprintf(stderr, "datagen: %s: no camera has a clear view of the stretch to gate %d\n", t->design->folder, k);
    // Each gate to the chosen camera that watches its stretch best; each
    // camera written after its gates.
    for (int n = 0; ok && n < count; n++) {
        CameraPlace *place = &all[chosen[n]];
        buffer_printf(&w->text, "gate");
        for (int k = 0; k < gates; k++) {
            int owner = 0;
            for (int m = 1; m < count; m++)
                if (clear_score(&view, &all[chosen[m]], k) > clear_score(&view, &all[chosen[owner]], k))
                    owner = m;
            if (owner == n)
                buffer_printf(&w->text, " %d", k);
        }
        buffer_printf(&w->text, "\nfov %g\nautofovsize %g\naddcamera %f %g %f\n", CAMERA_FOV, CAMERA_FRAME, place->x,
                      place->height, place->z);
    }
    for (int c = 0; c < places.count; c++) {
        checked_free(all[c].scores);
        checked_free(all[c].clear);
    }
    free_growable_array(&places);
    checked_free(best);
    checked_free(sample_gate);
    return ok && count > 0 && put(w, "cameras");
}

int write_map(TrackWriter *w)
{
    const TrackModel *t = w->track;
    const int S = 256;
    GenImage image;
    if (!create_image(&image, S, S, rgba(0, 0, 0, 0)))
        return 0;
    float scale = (float)S / t->extent;
    // Outline then surface: a quad for every few feet of the line.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < t->count; i += 2) {
            const CentrePoint *a = &t->points[i], *b = &t->points[(i + 3) % t->count];
            float half = (a->width * 0.5f + (pass ? 0.0f : 5.0f)) * scale;
            half = fmaxf(half, pass ? 1.6f : 2.6f);
            float quad[8] = {a->x * scale + a->dz * half, a->z * scale - a->dx * half,
                             b->x * scale + b->dz * half, b->z * scale - b->dx * half,
                             b->x * scale - b->dz * half, b->z * scale + b->dx * half,
                             a->x * scale - a->dz * half, a->z * scale + a->dx * half};
            fill_polygon(&image, quad, 4, pass ? rgba(0.9f, 0.82f, 0.65f, 1) : rgba(0.1f, 0.08f, 0.06f, 0.9f));
        }
    const CentrePoint *gate = point_at(t, t->gate_s);
    float half = t->design->start_width * 0.5f * scale;
    float gx = gate->x * scale, gz = gate->z * scale;
    stroke_line(&image, gx + gate->dz * half, gz - gate->dx * half, gx - gate->dz * half, gz + gate->dx * half, 2.0f,
                rgba(0.9f, 0.1f, 0.1f, 1));
    ByteBuffer png = {};
    char name[DATA_PATH_MAX];
    snprintf(name, sizeof name, "%s/map.png", t->design->folder);
    int ok = encode_image_png(&png, &image, 4, nullptr) && put_buffer_file(w->set, name, &png);
    free_buffer(&png);
    free_image(&image);
    return ok;
}

}  // namespace

int write_track_files(DataSet *set, TrackModel *track)
{
    SightObstacles obstacles;
    TrackWriter w = {set, track, {}, &obstacles};
    int ok = init_sight_obstacles(&obstacles) && write_terrain(&w) && write_shadows_and_shading(&w) &&
             write_tiles(&w) && write_decals(&w) && write_lighting(&w) && write_timing_gates(&w) &&
             write_statues(&w) && write_billboards(&w) && write_flaggers(&w) && write_cameras(&w) && write_map(&w);
    if (ok) {
        buffer_printf(&w.text, "%s\n", track->design->long_name);
        ok = put(&w, "desc");
    }
    free_buffer(&w.text);
    free_sight_obstacles(&obstacles);
    return ok;
}
